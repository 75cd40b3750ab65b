// The `bash` tool: one shell command in the project folder, its output collected from
// both pipes and capped, killed with its whole process group at the time limit.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/child_env.h"
#include "agent/detail/bounded_output.h"
#include "agent/fs_tools.h"
#include "agent/output_cap.h"
#include "base/json.h"
#include "base/process.h"
#include "base/utf8.h"

namespace agent {

namespace {

// One stream's reader hands its text over once, when the pipe closes.
struct Channel {
  std::mutex mutex;
  std::condition_variable cv;
  bool sent = false;
  detail::BoundedText text;
};

void read_pipe(base::UniqueFd fd, std::shared_ptr<Channel> channel) {
  detail::BoundedText text;
  std::string buf(65536, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a read error keeps what was read
    text.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  text.finish();
  fd.reset();
  std::lock_guard lock(channel->mutex);
  channel->text = std::move(text);
  channel->sent = true;
  channel->cv.notify_all();
}

}  // namespace

ShellInvocation shell_invocation(const std::optional<std::string>& shell_env) {
  ShellInvocation inv;
  inv.shell = shell_env && !shell_env->empty() && base::utf8::is_valid(*shell_env) ? *shell_env : "/bin/sh";
  std::string_view name = inv.shell;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  inv.flag = (name.empty() || name == "sh" || name == "dash") ? "-c" : "-lc";
  return inv;
}

uint64_t shell_timeout_ms(const Json& arguments) {
  auto value = base::json::get_count(arguments, "timeout_ms");
  if (!value) return 120000;
  return std::clamp<uint64_t>(*value, 1000, 600000);
}

ToolOutput FsTools::bash(const Json& args) const {
  using namespace std::chrono;
  auto command = base::json::get_string(args, "command");
  if (!command) return {"command 누락", true};
  const uint64_t timeout = shell_timeout_ms(args);
  const ShellInvocation inv = shell_invocation(base::process::child_getenv("SHELL"));

  base::process::Command cmd({inv.shell, inv.flag, *command});
  cmd.cwd = root_;
  cmd.stdin_mode = base::process::Stdio::Null;
  auto spawned = base::process::Child::spawn(cmd);
  if (!spawned.ok()) return {fmt::format("실행 실패: {}", spawned.error().outermost()), true};
  base::process::Child child = std::move(*spawned);

  auto out_channel = std::make_shared<Channel>();
  auto err_channel = std::make_shared<Channel>();
  std::thread(read_pipe, std::move(child.stdout_pipe()), out_channel).detach();
  std::thread(read_pipe, std::move(child.stderr_pipe()), err_channel).detach();

  const auto start = steady_clock::now();
  enum class End { Exited, TimedOut, Unknown } end = End::Unknown;
  std::optional<base::process::ExitStatus> status;
  for (;;) {
    status = child.try_wait();
    if (status) {
      end = End::Exited;
      break;
    }
    if (steady_clock::now() - start > milliseconds(timeout)) {
      child.kill_group(SIGKILL);
      const auto kill_start = steady_clock::now();
      while (!child.try_wait() && steady_clock::now() - kill_start < milliseconds(shell_timings_.kill_wait_ms)) {
        std::this_thread::sleep_for(milliseconds(shell_timings_.kill_poll_ms));
      }
      end = End::TimedOut;
      break;
    }
    std::this_thread::sleep_for(milliseconds(shell_timings_.poll_ms));
  }

  bool lost = false;
  auto collect = [&](Channel& channel) {
    std::unique_lock lock(channel.mutex);
    if (!channel.cv.wait_for(lock, milliseconds(shell_timings_.collect_wait_ms), [&] { return channel.sent; })) {
      lost = true;
      return detail::BoundedText{};
    }
    return std::move(channel.text);
  };
  detail::BoundedText out = collect(*out_channel);
  detail::BoundedText err = collect(*err_channel);
  const std::string_view note =
      lost ? "\n(일부 출력 유실 — 백그라운드 자식이 파이프를 잡고 있습니다. 출력이 필요한 명령은 `&` 백그라운드로 돌리지 마세요.)"
           : "";
  std::string text = detail::capped_combination(out, err, note);

  switch (end) {
    case End::TimedOut:
      return {fmt::format("⏱ 타임아웃({}s) — 명령을 강제 종료했습니다. 오래 도는 명령(서버 기동 등)은 백그라운드(`cmd &`)로 "
                          "띄우거나 timeout_ms 를 올리거나 더 짧게 나누세요.\n{}",
                          timeout / 1000, text),
              true};
    case End::Exited:
      return {std::move(text), !status->success()};
    case End::Unknown:
      break;
  }
  return {fmt::format("명령 상태 확인 실패\n{}", text), true};
}

}  // namespace agent
