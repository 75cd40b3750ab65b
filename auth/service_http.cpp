#include "auth/http.h"

#include <fmt/format.h>

#include "base/http.h"

namespace auth {

namespace json = base::json;

namespace {

base::Result<json::Json> exchange(base::http::Request request,
                                  const std::optional<std::string>& bearer,
                                  std::chrono::milliseconds timeout, const char* failure) {
  if (bearer) request.headers.emplace_back("authorization", "Bearer " + *bearer);
  request.timeouts.overall = timeout;
  request.max_redirects = 0;
  // One byte past the cap tells a long body from one that just fits.
  request.body_cap = ServiceHttp::kBodyCap + 1;
  auto response = base::http::fetch(request);
  if (!response.ok()) return std::move(response).error().context(failure);
  if (response->status >= 400) {
    return base::Error(fmt::format("HTTP status {}", response->status)).context(failure);
  }
  if (response->truncated || response->body.size() > ServiceHttp::kBodyCap) {
    return base::Error("reply body longer than 1 MiB", base::ErrorKind::InvalidData)
        .context("빌링 응답 파싱 실패");
  }
  return json::parse(response->body).context("빌링 응답 파싱 실패");
}

}  // namespace

base::Result<json::Json> ServiceHttp::get_json(const std::string& url,
                                               const std::optional<std::string>& bearer) {
  base::http::Request request;
  request.url = url;
  return exchange(std::move(request), bearer, timeout_, "빌링 서버 GET 실패");
}

base::Result<json::Json> ServiceHttp::post_json(const std::string& url, const json::Json& body,
                                                const std::optional<std::string>& bearer) {
  base::http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("content-type", "application/json");
  request.body = json::compact(body);
  return exchange(std::move(request), bearer, timeout_, "빌링 서버 요청 실패");
}

}  // namespace auth
