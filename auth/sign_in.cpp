#include "auth/sign_in.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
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
struct PollStop {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
};

PollStop& poll_stop() {
  static PollStop* stop = new PollStop();
  return *stop;
}

// Sleeps `interval`, or less when the polls are stopped; true when they are.
bool stopped_during(std::chrono::nanoseconds interval) {
  auto& s = poll_stop();
  std::unique_lock lock(s.mu);
  return s.cv.wait_for(lock, interval, [&] { return s.stopped; });
}

// `error` is the Korean text (logs and probes read it); the window words `key` with
// `arg` in its own language.
void finish(LoginSlot& slot, std::string status, std::string error = "", std::string key = "",
            std::string arg = "") {
  std::lock_guard lock(slot.mutex);
  slot.ui.busy = false;
  slot.ui.status = std::move(status);
  slot.ui.error = std::move(error);
  slot.ui.error_key = std::move(key);
  slot.ui.error_arg = std::move(arg);
}

void fail(LoginSlot& slot, std::string_view korean_prefix, std::string key, std::string arg) {
  finish(slot, "failed", std::string(korean_prefix) + arg, std::move(key), arg);
}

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

bool begin_sign_in(LoginSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (slot.ui.busy) return false;
  slot.ui.user_code.clear();
  slot.ui.verify_url.clear();
  slot.ui.error.clear();
  slot.ui.error_key.clear();
  slot.ui.error_arg.clear();
  slot.ui.status = "starting";
  slot.ui.busy = true;
  return true;
}

void start_sign_in(const SharedLogin& slot, SignInEnv env) {
  if (!begin_sign_in(*slot)) return;
  std::thread([slot, env = std::move(env)] { run_sign_in(*slot, env); }).detach();
}

void run_sign_in(LoginSlot& slot, const SignInEnv& env) {
  Account account = env.account ? env.account() : Account::runtime();
  auto start = account.device_start();
  if (!start.ok()) {
    BRAKLOG_WARN("auth", "sign-in start failed: {}", start.error().chain());
    fail(slot, "로그인 시작 실패: ", "login.start_failed", start.error().outermost());
    return;
  }
  std::string url = openable_verify_url(start->verify_url);
  {
    std::lock_guard lock(slot.mutex);
    slot.ui.user_code = start->user_code;
    slot.ui.verify_url = url;
    slot.ui.status = "pending";
  }
  if (env.open_url && !url.empty()) env.open_url(url);

  auto interval = std::chrono::seconds(std::clamp<uint64_t>(start->interval_sec, 1, 60));
  auto now = [&] { return env.now ? env.now() : std::chrono::steady_clock::now(); };
  const auto began = now();
  for (;;) {
    if (now() - began >= kSignInDeadline) {
      fail(slot, "승인 실패: ", "login.denied", "expired");
      return;
    }
    if (env.sleep) {
      env.sleep(interval);
      if (stopped_during(std::chrono::nanoseconds(0))) return;
    } else if (stopped_during(interval)) {
      return;
    }
    PollOutcome outcome = account.device_poll(start->device_code);
    // An answer that comes after quitting began is not acted on: the process is ending.
    if (stopped_during(std::chrono::nanoseconds(0))) return;
    switch (outcome.kind) {
      case PollOutcome::Kind::Pending:
        continue;
      case PollOutcome::Kind::Approved:
        BRAKLOG_INFO("auth", "device sign-in approved");
        finish(slot, "approved");
        return;
      case PollOutcome::Kind::Terminal:
        fail(slot, "승인 실패: ", "login.denied", outcome.word);
        return;
      case PollOutcome::Kind::Failed:
        BRAKLOG_WARN("auth", "sign-in poll failed: {}", outcome.error->chain());
        fail(slot, "폴링 오류: ", "login.poll_failed", outcome.error->outermost());
        return;
    }
  }
}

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
