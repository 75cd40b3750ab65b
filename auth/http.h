#pragma once
// The account service's HTTP client. Account talks to the service only through this
// interface, so tests can put a recording double in its place.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace auth {

// The outermost messages of the client's failures, as logs and records keep them.
inline constexpr std::string_view kGetFailed = "빌링 서버 GET 실패";
inline constexpr std::string_view kRequestFailed = "빌링 서버 요청 실패";
inline constexpr std::string_view kReplyUnreadable = "빌링 응답 파싱 실패";

// Why an exchange with the account service failed, for a window to word in its own
// language; `detail` is the system's own text.
struct ServiceFailure {
  enum class Kind : uint8_t {
    Unreachable,  // no answer came: `detail` is the network error
    Status,       // the service answered with an error status: `detail` is its number
    Unreadable,   // the answer is no JSON reply: `detail` says why
  };
  Kind kind = Kind::Unreachable;
  std::string detail;
  bool operator==(const ServiceFailure&) const = default;
};

// The failure of an error that a client of this kind made; nullopt for any other error.
std::optional<ServiceFailure> service_failure(const base::Error& error);

class Http {
 public:
  virtual ~Http() = default;
  // GET; a bearer token goes into "authorization". Failures: kGetFailed (transport or
  // status >= 400, the client's error as cause; a status is also the cause's code),
  // kReplyUnreadable.
  virtual base::Result<base::json::Json> get_json(const std::string& url,
                                                  const std::optional<std::string>& bearer) = 0;
  // POST of compact JSON. Failures: kRequestFailed, kReplyUnreadable.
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
