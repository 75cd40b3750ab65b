/*
 * Answers HTTP requests from a server inside the test process with canned JSON. The server
 * callback hands each request to answer(), which copies the test's settings under the mutex, waits
 * as told, then uses a replaced handler or the built-in refresh, device start and device poll
 * replies. The mutex guards both the settings and the two counters, since a test may change
 * settings while a request is being answered.
 */
#include "auth/tests/fake_account_service.h"

#include <thread>

#include "base/json.h"

namespace auth::testing {

namespace json = base::json;

// Between bytes `count` is the number of low bits of `bits` not yet written: 0, 2 or 4. Older bits
// simply shift out of the unsigned word.
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(kAlphabet[(bits >> count) & 63]);
    }
  }
  // Pads the last 2 or 4 bits with zeros on the right. For "f" (01100110) the loop writes 011001 =
  // 25, 'Z'; the left-over 10 becomes 100000 = 32, 'g', giving "Zg".
  if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 63]);
  return out;
}

// `exp` is in seconds since the epoch. The signature part is the fixed text "sig", so the token
// suits only code that reads the claims without verifying them.
std::string mint_token(const std::optional<std::string>& sub, const std::optional<std::string>& email,
                       std::optional<int64_t> exp) {
  json::Json payload = json::Json::object();
  if (sub) payload["sub"] = *sub;
  if (email) payload["email"] = *email;
  if (exp) payload["exp"] = *exp;
  return base64url(R"({"alg":"none"})") + "." + base64url(json::compact(payload)) + ".sig";
}

// The server is the last member, so the mutex and settings exist before its callback can run and
// outlive it on destruction.
FakeAccountService::FakeAccountService(int approve_after, std::chrono::seconds token_ttl)
    : approve_after_(approve_after),
      ttl_(token_ttl),
      server_([this](const testsupport::HttpRequest& request, testsupport::HttpConnection& c) {
        Reply reply = answer(request);
        c.respond(reply.status, reply.body, {}, "application/json");
      }) {}

// Compares the whole request target, so a query string makes it a different path.
size_t FakeAccountService::count(const std::string& path) const {
  size_t n = 0;
  for (const auto& r : server_.requests()) n += r.target == path ? 1 : 0;
  return n;
}

// An empty handler (nullptr) brings the built-in answer back, because answer() skips a handler
// that is not set.
void FakeAccountService::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

void FakeAccountService::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void FakeAccountService::set_hold(std::function<bool()> hold) {
  std::lock_guard lock(mutex_);
  hold_ = std::move(hold);
}

void FakeAccountService::set_approval(std::function<bool()> approved) {
  std::lock_guard lock(mutex_);
  approved_ = std::move(approved);
}

void FakeAccountService::set_final_word(std::string word) {
  std::lock_guard lock(mutex_);
  final_word_ = std::move(word);
}

FakeAccountService::Reply FakeAccountService::answer(const testsupport::HttpRequest& request) {
  Handler handler;
  std::chrono::milliseconds delay;
  std::function<bool()> hold;
  std::function<bool()> approved;
  {
    std::lock_guard lock(mutex_);
    delay = delay_;
    hold = hold_;
    approved = approved_;
    if (auto it = handlers_.find(request.target); it != handlers_.end()) handler = it->second;
  }
  // The waiting and the handler run on copies, outside the lock, so a test can still call the
  // setters while an answer is held back.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  while (hold && hold()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (handler) return handler(request);

  // Takes the mutex itself, so it must be called without it held.
  auto fresh_tokens = [&](json::Json& reply) {
    int n;
    {
      std::lock_guard lock(mutex_);
      n = ++minted_;
    }
    int64_t exp = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch() + ttl_)
                      .count();
    // The running number goes after ".sig", so two tokens minted in the same second still differ
    // while their claims stay readable.
    reply["accessToken"] = mint_token("u1", "user@example.test", exp) + std::to_string(n);
    reply["refreshToken"] = "refresh-" + std::to_string(n);
  };
  json::Json reply = json::Json::object();
  if (request.method == "POST" && request.target == "/auth/refresh") {
    fresh_tokens(reply);
  } else if (request.method == "POST" && request.target == "/auth/device/start") {
    reply["deviceCode"] = "device-1";
    reply["userCode"] = "WXYZ-1234";
    reply["verifyUrl"] = server_.url() + "/device?c=WXYZ-1234";
    reply["intervalSec"] = 1;
  } else if (request.method == "POST" && request.target == "/auth/device/poll") {
    int poll;
    std::string final_word;
    {
      std::lock_guard lock(mutex_);
      poll = ++polls_;
      final_word = final_word_;
    }
    // With `approve_after` 3, polls 1 and 2 answer "pending" and poll 3 and later ones get the
    // final word. The count is never reset, so a second sign-in on the same service is approved at
    // once.
    if (approved ? approved() : poll >= approve_after_) {
      reply["status"] = final_word;
      if (final_word == "approved") fresh_tokens(reply);
    } else {
      reply["status"] = "pending";
    }
  } else {
    return {404, R"({"error":"not_found"})"};
  }
  return {200, json::compact(reply)};
}

}  // namespace auth::testing
