#pragma once
// Registration of the node with the account service, so that it can direct the user's
// paired devices to this desktop.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "agent/model/token_source.h"
#include "base/json.h"

namespace brackwin::relay_node {

inline constexpr std::string_view kAppVersion = "0.2.85";

struct Registration {
  std::shared_ptr<agent::TokenSource> tokens;  // null: the signed-in account
  // The service's base address; unset: BRACKWIN_BILLING, else BILLING_URL, verbatim,
  // else the built-in default.
  std::function<std::string()> base;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{20000};
  std::chrono::milliseconds period{30000};
};

std::string registration_base();
// {"node","name","os","platform","appVersion"} in that order.
base::json::Json registration_body(const std::string& node_id);

// One blocking POST "{base}/relay/register". Signed out: nothing is sent or logged.
// A failure or a status of 400 or above logs "relay register 실패: {}".
void post_register(const std::string& node_id, const Registration& registration);


}  // namespace brackwin::relay_node
