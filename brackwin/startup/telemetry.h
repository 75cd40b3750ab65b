#pragma once
// What crash reports and feature events share on their way to the account service:
// the base address, the bearer token and one JSON post with bounded time-outs.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/model/token_source.h"
#include "base/result.h"

namespace brackwin::telemetry {

inline constexpr std::string_view kAppVersion = "0.2.85";
inline constexpr std::string_view kPlatform = "desktop-native";
inline constexpr std::string_view kOs = "linux";

// A post never holds its thread for long when the service or the network hangs.
inline constexpr std::chrono::seconds kConnectTimeout{5};
inline constexpr std::chrono::seconds kOverallTimeout{15};

// BRACKWIN_BILLING when set and valid text, else BILLING_URL the same way; an empty
// chosen value (or none) gives the built-in account service address. Blank text is
// kept as it is, and an empty BRACKWIN_BILLING does not fall through. Every trailing
// "/" is removed.
std::string telemetry_base();

using TokenSourceFactory = std::function<std::shared_ptr<agent::TokenSource>()>;
// Where the bearer token comes from; by default the signed-in account. Built anew for
// each upload and released after it.
void set_token_source_factory(TokenSourceFactory factory);
// The signed-in user's access token now, or "" when there is none.
std::string current_token();

// POSTs `json_body` to `url` with "content-type: application/json" and, when `token`
// is not empty, "authorization: Bearer <token>". The answer's status, or the transport
// error.
base::Result<int> post_json(const std::string& url, const std::string& json_body, const std::string& token);

}  // namespace brackwin::telemetry
