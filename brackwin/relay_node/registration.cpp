/*
 * Announces this machine to the account service by posting a small JSON description of it under
 * the account's bearer token. The heartbeat loop in relay_node.cpp runs post_register on the
 * node's pool once per period, so a call may block, and a failed one is only logged because the
 * next beat tries again.
 */
#include "brackwin/relay_node/registration.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "agent/account_token_source.h"
#include "auth/account.h"
#include "base/http.h"
#include "brackwin/relay_node/log_target.h"
#include "braklog/braklog.h"

namespace brackwin::relay_node {

namespace {

std::string host_name() {
  // The buffer is zeroed and one byte is held back from the call, so a name cut short still ends
  // in NUL.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string machine() {
  struct utsname u {};
  if (::uname(&u) != 0) return "";
  return u.machine;
}

}  // namespace

std::string registration_base() {
  // A variable set to empty text still counts and yields "", which makes run_node skip
  // registration.
  if (const char* v = std::getenv("BRACKWIN_BILLING")) return v;
  if (const char* v = std::getenv("BILLING_URL")) return v;
  return auth::default_base();
}

base::json::Json registration_body(const std::string& node_id) {
  base::json::Json body = base::json::Json::object();
  body["node"] = node_id;
  body["name"] = host_name();
  body["os"] = "linux";
  body["platform"] = machine();
  body["appVersion"] = std::string(kAppVersion);
  return body;
}

void post_register(const std::string& node_id, const Registration& registration) {
  auto tokens = registration.tokens ? registration.tokens : agent::AccountTokenSource::runtime();
  auto token = tokens->access_token_at(auth::now_ms());
  if (!token) return;
  // Asked again on each call, whereas run_node checks for an empty base just once, before the
  // heartbeat starts.
  std::string base = registration.base ? registration.base() : registration_base();
  auto request = base::http::json_post(base + "/relay/register", base::json::compact(registration_body(node_id)));
  request.headers.emplace_back("authorization", "Bearer " + *token);
  request.timeouts.connect = registration.connect_timeout;
  request.timeouts.overall = registration.total_timeout;
  request.body_cap = 0;
  auto response = base::http::fetch(request);
  if (!response) {
    BRAKLOG_WARN(kLogTarget, "relay register 실패: {}", response.error().outermost());
  } else if (response->status >= 400) {
    BRAKLOG_WARN(kLogTarget, "relay register 실패: HTTP status {}", response->status);
  }
}

}  // namespace brackwin::relay_node
