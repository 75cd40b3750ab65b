/*
 * Gives an upload its address, its bearer token and one blocking JSON post. The address comes from
 * the environment on each call, the token from a source built by a replaceable factory, the one
 * piece of shared state here, kept under a mutex. A token that cannot be had becomes an empty
 * string, which the post turns into a request without an authorization header.
 */
#include "brackwin/startup/telemetry.h"

#include <stdlib.h>

#include <mutex>

#include "agent/account_token_source.h"
#include "auth/account.h"
#include "base/http.h"
#include "base/utf8.h"

namespace brackwin::telemetry {

namespace {

std::mutex g_factory_mu;
TokenSourceFactory g_factory;

int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string telemetry_base() {
  std::string chosen;
  const char* billing = ::getenv("BRACKWIN_BILLING");
  const char* fallback = ::getenv("BILLING_URL");
  if (billing && base::utf8::is_valid(billing)) {
    chosen = billing;
  } else if (fallback && base::utf8::is_valid(fallback)) {
    chosen = fallback;
  }
  // The default is filled in before the trim, so "/" ends as an empty address and not as the
  // built-in one.
  if (chosen.empty()) chosen = auth::default_base();
  while (!chosen.empty() && chosen.back() == '/') chosen.pop_back();
  return chosen;
}

void set_token_source_factory(TokenSourceFactory factory) {
  std::lock_guard lock(g_factory_mu);
  g_factory = std::move(factory);
}

std::string current_token() {
  std::shared_ptr<agent::TokenSource> source;
  {
    // The factory runs under this lock, so it must not call set_token_source_factory itself. The
    // token is fetched after the release.
    std::lock_guard lock(g_factory_mu);
    source = g_factory ? g_factory() : agent::AccountTokenSource::runtime();
  }
  if (!source) return "";
  auto token = source->access_token_at(epoch_ms());
  return token ? *token : std::string();
}

base::Result<int> post_json(const std::string& url, const std::string& json_body, const std::string& token) {
  base::http::Request request = base::http::json_post(url, json_body);
  if (!token.empty()) request.headers.emplace_back("authorization", "Bearer " + token);
  request.timeouts.connect = kConnectTimeout;
  request.timeouts.overall = kOverallTimeout;
  request.body_cap = 64 * 1024;
  // A transport failure returns here as an error; an HTTP status such as 503 is still a successful
  // result.
  TRY_ASSIGN(response, base::http::fetch(request));
  return response.status;
}

}  // namespace brackwin::telemetry
