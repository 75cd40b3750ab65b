#include "auth/sign_in.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "braklog/braklog.h"

namespace auth {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 as a dotted quad.
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t end = host.find('.', i);
    if (end == std::string::npos) end = host.size();
    std::string part = host.substr(i, end - i);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit)) return false;
    if (std::stoi(part) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    i = end + 1;
  }
  return parts == 4;
}

// Set once, when the process quits: polls end at their next wait instead of going on.
// Cancelling an attempt wakes its waiting thread through the same condition.
struct PollStop {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
};

PollStop& poll_stop() {
  static PollStop* stop = new PollStop();
  return *stop;
}

void wake_waiting_threads() {
  auto& s = poll_stop();
  // Taken and let go between the change and the notification: a thread that checked
  // its attempt just before the change is then already waiting, and wakes.
  { std::lock_guard lock(s.mu); }
  s.cv.notify_all();
}

// One attempt's thread and the record it writes to while it is the record's attempt.
class Attempt {
 public:
  Attempt(LoginSlot& slot, const SignInEnv& env, uint64_t id) : slot_(slot), env_(env), id_(id) {}

  // Over: the process quits, or the attempt was cancelled (or another began).
  bool over() const { return ended_during(std::chrono::nanoseconds(0)); }
  // Sleeps `interval`, or less when the attempt is over meanwhile; true when it is.
  bool ended_during(std::chrono::nanoseconds interval) const {
    auto& s = poll_stop();
    std::unique_lock lock(s.mu);
    return s.cv.wait_for(lock, interval, [&] { return s.stopped || slot_.attempt.load() != id_; });
  }

  // Changes the record unless the attempt is no longer the record's; then tells.
  template <typename F>
  void write(F&& change) {
    {
      std::lock_guard lock(slot_.mutex);
      if (slot_.attempt.load() != id_) return;
      change(slot_.ui);
    }
    if (env_.changed) env_.changed();
  }

  // `error` is the Korean text (logs and probes read it); the window words `key` with
  // `arg` in its own language.
  void finish(std::string status, std::string error = "", std::string key = "", std::string arg = "",
              std::optional<ServiceFailure> cause = std::nullopt) {
    write([&](LoginUi& ui) {
      ui.busy = false;
      ui.status = std::move(status);
      ui.error = std::move(error);
      ui.error_key = std::move(key);
      ui.error_arg = std::move(arg);
      ui.error_cause = std::move(cause);
    });
  }

  void fail(std::string_view korean_prefix, std::string key, std::string arg,
            std::optional<ServiceFailure> cause = std::nullopt) {
    finish("failed", std::string(korean_prefix) + arg, std::move(key), arg, std::move(cause));
  }

  // A request that failed: a service that did not answer in time is said as such;
  // anything else with the step's own words and the error's reason, which the window
  // words itself when the service's client made it.
  void fail_request(std::string_view korean_prefix, std::string key, const base::Error& error) {
    if (error.kind() == base::ErrorKind::Timeout) key = "login.timed_out";
    fail(korean_prefix, std::move(key), error.outermost(), service_failure(error));
  }

 private:
  LoginSlot& slot_;
  const SignInEnv& env_;
  const uint64_t id_;
};

void run_attempt(LoginSlot& slot, const SignInEnv& env, uint64_t id);

}  // namespace

std::string openable_verify_url(const std::string& url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return "";
  }
  size_t colon = url.find("://");
  if (colon == std::string::npos) return "";
  std::string scheme = lower(url.substr(0, colon));
  if (scheme != "https" && scheme != "http") return "";
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.empty() || authority.find('@') != std::string::npos ||
      authority.find('\\') != std::string::npos) {
    return "";
  }
  if (scheme == "https") return url;
  // Drop the port.
  std::string host = authority;
  size_t port = host.rfind(':');
  if (port != std::string::npos && host.find(']', port) == std::string::npos) {
    std::string digits = host.substr(port + 1);
    if (!std::all_of(digits.begin(), digits.end(), ::isdigit)) return "";
    host.resize(port);
  }
  return is_loopback_host(lower(host)) ? url : "";
}

void stop_sign_in_polls() {
  auto& s = poll_stop();
  {
    std::lock_guard lock(s.mu);
    s.stopped = true;
  }
  s.cv.notify_all();
}

namespace {

// Steps 1–2 of starting, giving the new attempt's number.
std::optional<uint64_t> begin_attempt(LoginSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (slot.ui.busy) return std::nullopt;
  slot.ui.user_code.clear();
  slot.ui.verify_url.clear();
  slot.ui.error.clear();
  slot.ui.error_key.clear();
  slot.ui.error_arg.clear();
  slot.ui.error_cause.reset();
  slot.ui.notice_key.clear();
  slot.ui.status = "starting";
  slot.ui.busy = true;
  return ++slot.attempt;
}

}  // namespace

bool begin_sign_in(LoginSlot& slot) { return begin_attempt(slot).has_value(); }

bool cancel_sign_in(LoginSlot& slot) {
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.ui.busy) return false;
    slot.ui = LoginUi{};
    ++slot.attempt;
  }
  wake_waiting_threads();
  return true;
}

void start_sign_in(const SharedLogin& slot, SignInEnv env) {
  const auto id = begin_attempt(*slot);
  if (!id) return;
  ++slot->threads;
  std::thread([slot, env = std::move(env), id = *id] {
    run_attempt(*slot, env, id);
    --slot->threads;
  }).detach();
}

void run_sign_in(LoginSlot& slot, const SignInEnv& env) {
  ++slot.threads;
  run_attempt(slot, env, slot.attempt.load());
  --slot.threads;
}

namespace {

void run_attempt(LoginSlot& slot, const SignInEnv& env, uint64_t id) {
  Attempt attempt(slot, env, id);
  Account account = env.account ? env.account() : Account::runtime();
  auto start = account.device_start();
  if (attempt.over()) return;
  if (!start.ok()) {
    BRAKLOG_WARN("auth", "sign-in start failed: {}", start.error().chain());
    if (start.error().outermost() == kServiceDisabled) {
      attempt.finish("failed", "로그인 시작 실패: " + std::string(kServiceDisabled), std::string(kAnswerKey), "disabled");
    } else {
      attempt.fail_request("로그인 시작 실패: ", "login.start_failed", start.error());
    }
    return;
  }
  std::string url = openable_verify_url(start->verify_url);
  attempt.write([&](LoginUi& ui) {
    ui.user_code = start->user_code;
    ui.verify_url = url;
    ui.status = "pending";
  });
  if (env.open_url && !url.empty()) env.open_url(url);

  auto interval = std::chrono::seconds(std::clamp<uint64_t>(start->interval_sec, 1, 60));
  auto now = [&] { return env.now ? env.now() : std::chrono::steady_clock::now(); };
  const auto began = now();
  for (;;) {
    if (now() - began >= kSignInDeadline) {
      attempt.fail("승인 실패: ", std::string(kAnswerKey), "expired");
      return;
    }
    if (env.sleep) {
      env.sleep(interval);
      if (attempt.over()) return;
    } else if (attempt.ended_during(interval)) {
      return;
    }
    PollOutcome outcome = account.device_poll(start->device_code);
    // An answer that comes after quitting began, or after the attempt was cancelled, is
    // not acted on.
    if (attempt.over()) {
      // Approved while cancelled: the tokens the poll stored go again, so that an
      // attempt the user gave up on never leaves the app signed in.
      if (outcome.kind == PollOutcome::Kind::Approved && slot.attempt.load() != id) {
        if (auto forgot = account.logout(); !forgot.ok()) {
          BRAKLOG_WARN("auth", "forgetting a cancelled sign-in failed: {}", forgot.error().chain());
        }
      }
      return;
    }
    switch (outcome.kind) {
      case PollOutcome::Kind::Pending:
        if (outcome.word == "slow_down") {
          // Five seconds more between polls, as the device-authorisation flow asks.
          interval = std::min<std::chrono::seconds>(interval + std::chrono::seconds(5), std::chrono::seconds(60));
          attempt.write([](LoginUi& ui) { ui.notice_key = "login.answer.slow_down"; });
        }
        continue;
      case PollOutcome::Kind::Approved:
        BRAKLOG_INFO("auth", "device sign-in approved");
        attempt.finish("approved");
        return;
      case PollOutcome::Kind::Terminal:
        attempt.fail("승인 실패: ", std::string(kAnswerKey), outcome.word);
        return;
      case PollOutcome::Kind::Failed:
        BRAKLOG_WARN("auth", "sign-in poll failed: {}", outcome.error->chain());
        attempt.fail_request("폴링 오류: ", "login.poll_failed", *outcome.error);
        return;
    }
  }
}

}  // namespace

bool pick_up_sign_in(LoginSlot& slot, Account& account) {
  bool approved;
  {
    std::lock_guard lock(slot.mutex);
    approved = slot.ui.status == "approved";
  }
  return approved && account.status().signed_in;
}

base::Status sign_out(SharedLogin& slot, Account& account) {
  auto result = account.logout();
  slot = std::make_shared<LoginSlot>();
  if (!result.ok()) BRAKLOG_WARN("brackwin", "sign-out failed: {}", result.error().chain());
  return result;
}

}  // namespace auth
