#pragma once
// The built-in agent's two web tools: `web_search` (the public result pages of two
// search engines, no API keys) and `web_fetch` (one page or document as readable
// text). `web_fetch` resolves every host itself, refuses internal addresses on every
// redirect hop and pins the connection to the addresses it checked.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model/model.h"
#include "base/http.h"
#include "base/result.h"

namespace agent::web {

// Where the engines live and who we say we are; the one place to change them.
inline constexpr const char* kDuckDuckGoBase = "https://html.duckduckgo.com";
inline constexpr const char* kBingBase = "https://www.bing.com";
// Bing's click-through links carry this domain followed by "/ck/".
inline constexpr const char* kBingClickDomain = "bing.com";
inline constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; brackwin/1.0; +https://brackwin.app)";

inline constexpr size_t kFetchBodyCap = 5242880;
inline constexpr size_t kSearchBodyCap = 10485760;

struct Hit {
  std::string title;
  std::string url;
  std::string snippet;
  bool operator==(const Hit&) const = default;
};

struct ParsedUrl {
  std::string host;
  bool https = false;
  uint16_t port = 0;
  bool operator==(const ParsedUrl&) const = default;
};

ToolOutput search(const Json& arguments);
ToolOutput fetch(const Json& arguments);

// The page text of one search response, or the failure text (right side).
struct SearchBody {
  std::optional<std::string> page;
  std::string failure;
};
SearchBody search_body(const base::Result<base::http::Response>& outcome);

std::string html_to_text(std::string_view html);
// An IPv4 or IPv6 address in its usual text form; text that is no address is blocked.
bool is_blocked_ip(std::string_view address);
std::optional<ParsedUrl> parse_url(std::string_view url);

// The hits of one engine's result page, at most `limit`.
std::vector<Hit> duckduckgo_hits(std::string_view page, size_t limit);
std::vector<Hit> bing_hits(std::string_view page, size_t limit);

// Name resolution: the addresses of host:port in the resolver's order, as text.
using Resolver = std::function<base::Result<std::vector<std::string>>(const std::string& host, uint16_t port)>;
base::Result<std::vector<std::string>> system_resolve(const std::string& host, uint16_t port);

// What the tools reach. search()/fetch() always use the constants and the system's
// resolver above; the tests' fixture servers come in only through these calls.
struct WebEnv {
  std::string duckduckgo_base = kDuckDuckGoBase;
  std::string bing_base = kBingBase;
  Resolver resolve = system_resolve;
  std::function<bool(std::string_view)> blocked = is_blocked_ip;
};
ToolOutput search_with(const Json& arguments, const WebEnv& env);
ToolOutput fetch_with(const Json& arguments, const WebEnv& env);

}  // namespace agent::web
