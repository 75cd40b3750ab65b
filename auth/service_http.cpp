/*
 * Carries out the account service's JSON requests and sorts their errors afterwards. Both methods
 * fill in a request and pass it to exchange(), which puts a fixed message outermost on each
 * failure. service_failure() later recognises an error by that message and by the number of causes
 * under it, so a change to how exchange() builds errors must be matched there.
 */
#include "auth/http.h"

#include <fmt/format.h>

#include "base/http.h"

namespace auth {

namespace json = base::json;

namespace {

// The status is checked before the body, so a 500 with an HTML or oversized page is reported as a
// status and not as unreadable. `failure` words only transport and status errors.
base::Result<json::Json> exchange(base::http::Request request,
                                  const std::optional<std::string>& bearer,
                                  std::chrono::milliseconds timeout, std::string_view failure) {
  // A present but empty token still sends the header; only nullopt leaves it out.
  if (bearer) request.headers.emplace_back("authorization", "Bearer " + *bearer);
  request.timeouts.overall = timeout;
  request.max_redirects = 0;
  // One byte past the cap tells a long body from one that just fits.
  request.body_cap = ServiceHttp::kBodyCap + 1;
  auto response = base::http::fetch(request);
  if (!response.ok()) return std::move(response).error().context(std::string(failure));
  if (response->status >= 400) {
    return base::Error(fmt::format("HTTP status {}", response->status), base::ErrorKind::Other, response->status)
        .context(std::string(failure));
  }
  // A body of 1,048,576 bytes passes; one of 1,048,577 is refused before parsing.
  if (response->truncated || response->body.size() > ServiceHttp::kBodyCap) {
    return base::Error("reply body longer than 1 MiB", base::ErrorKind::InvalidData)
        .context(std::string(kReplyUnreadable));
  }
  return json::parse(response->body).context(std::string(kReplyUnreadable));
}

// The causes below the outermost message, as the log would join them.
std::string causes(const base::Error& error) {
  std::string out;
  const auto& messages = error.messages();
  // Starts at 1 to skip the outermost message: "A", "B", "C" gives "B: C", and a lone message
  // gives "".
  for (size_t i = 1; i < messages.size(); ++i) {
    if (!out.empty()) out += ": ";
    out += messages[i];
  }
  return out;
}

}  // namespace

std::optional<ServiceFailure> service_failure(const base::Error& error) {
  using Kind = ServiceFailure::Kind;
  // Needs the error as the client returned it: further context added by a caller would hide the
  // known message and give nullopt.
  const std::string& outer = error.outermost();
  if (outer == kReplyUnreadable) return ServiceFailure{Kind::Unreadable, causes(error)};
  if (outer != kRequestFailed && outer != kGetFailed) return std::nullopt;
  // An error status is the only cause made here, with nothing below it.
  if (error.messages().size() == 2 && error.kind() == base::ErrorKind::Other && error.code() >= 400 &&
      error.code() <= 999) {
    // A 503 arrives as the outer message plus "HTTP status 503" with code 503, and gives "503".
    return ServiceFailure{Kind::Status, std::to_string(error.code())};
  }
  return ServiceFailure{Kind::Unreachable, causes(error)};
}

base::Result<json::Json> ServiceHttp::get_json(const std::string& url,
                                               const std::optional<std::string>& bearer) {
  base::http::Request request;
  request.url = url;
  return exchange(std::move(request), bearer, timeout_, kGetFailed);
}

base::Result<json::Json> ServiceHttp::post_json(const std::string& url, const json::Json& body,
                                                const std::optional<std::string>& bearer) {
  base::http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("content-type", "application/json");
  request.body = json::compact(body);
  return exchange(std::move(request), bearer, timeout_, kRequestFailed);
}

}  // namespace auth
