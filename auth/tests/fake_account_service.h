#pragma once
// A fake account service on 127.0.0.1 for tests and the developer probe: mints tokens,
// records every request and answers the refresh and device sign-in requests, each of
// which a test can replace with its own answer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/http_server.h"

namespace auth::testing {

// A token `h.<payload>.sig` whose header is {"alg":"none"}; absent claims are left out.
std::string mint_token(const std::optional<std::string>& sub, const std::optional<std::string>& email,
                       std::optional<int64_t> exp);
// base64url without padding.
std::string base64url(std::string_view bytes);

class FakeAccountService {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };
  using Handler = std::function<Reply(const testsupport::HttpRequest&)>;

  // Device sign-in is approved at poll number `approve_after` (from 1); minted tokens
  // expire `token_ttl` after minting.
  explicit FakeAccountService(int approve_after = 1,
                              std::chrono::seconds token_ttl = std::chrono::hours(1));

  std::string url() const { return server_.url(); }
  uint16_t port() const { return server_.port(); }
  std::vector<testsupport::HttpRequest> requests() const { return server_.requests(); }
  size_t count(const std::string& path) const;

  // Replaces the answer for one path.
  void on(const std::string& path, Handler handler);
  // Every answer waits this long first.
  void set_delay(std::chrono::milliseconds delay);
  // Every answer also waits while `hold` says so; while `approved` is set, polls answer
  // "pending" until it says yes (in place of the poll count). A test on a loaded machine
  // then sees each state of the sign-in for as long as it needs, not for a set time.
  void set_hold(std::function<bool()> hold);
  void set_approval(std::function<bool()> approved);
  // The status word of the poll that ends the sign-in ("approved" by default: with
  // tokens); any other word ("denied", "expired") is answered without tokens.
  void set_final_word(std::string word);

 private:
  Reply answer(const testsupport::HttpRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::chrono::milliseconds delay_{0};
  std::function<bool()> hold_;
  std::function<bool()> approved_;
  std::string final_word_ = "approved";
  int approve_after_;
  std::chrono::seconds ttl_;
  int polls_ = 0;
  int minted_ = 0;
  testsupport::HttpServer server_;
};

}  // namespace auth::testing
