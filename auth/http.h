#pragma once
// The account service's HTTP client. Account talks to the service only through this
// interface, so tests can put a recording double in its place.

#include <chrono>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace auth {

class Http {
 public:
  virtual ~Http() = default;
  // GET; a bearer token goes into "authorization". Failures: "빌링 서버 GET 실패"
  // (transport or status >= 400, the client's error as cause), "빌링 응답 파싱 실패".
  virtual base::Result<base::json::Json> get_json(const std::string& url,
                                                  const std::optional<std::string>& bearer) = 0;
  // POST of compact JSON. Failures: "빌링 서버 요청 실패", "빌링 응답 파싱 실패".
  virtual base::Result<base::json::Json> post_json(const std::string& url,
                                                   const base::json::Json& body,
                                                   const std::optional<std::string>& bearer) = 0;
};

// The production client: http and https only, no redirects (a bearer token must never
// travel to another host), a 30 s limit on the whole exchange, bodies up to 1 MiB.
class ServiceHttp : public Http {
 public:
  static constexpr size_t kBodyCap = 1 << 20;

  explicit ServiceHttp(std::chrono::milliseconds timeout = std::chrono::seconds(30))
      : timeout_(timeout) {}

  base::Result<base::json::Json> get_json(const std::string& url,
                                          const std::optional<std::string>& bearer) override;
  base::Result<base::json::Json> post_json(const std::string& url, const base::json::Json& body,
                                           const std::optional<std::string>& bearer) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace auth
