// The `bash` tool: one shell command in the project folder, its output collected from
// both pipes and capped, killed with its whole process group at the time limit.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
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

// One stream's reader hands its text over when the pipe closes, or earlier when asked:
// a background job the command left running may hold the pipe open long after the
// shell has exited, and what the shell printed before it exited is still the answer.
struct Channel {
  std::mutex mutex;
  std::condition_variable cv;
  bool sent = false;   // the pipe closed: `text` is the whole stream
  bool taken = false;  // asked before the pipe closed: `text` is what came until then
  detail::BoundedText text;
};

// Reads whatever the pipe holds now without blocking; false once it has ended (end of
// file or a read error, which keeps what was read).
bool drain(int fd, detail::BoundedText& text, std::string& buf) {
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      text.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// `ask` becomes readable (or hung up) when the collector wants what came so far; the
// reader then drains the pipe first, so every byte written before the request is in
// the answer. After answering it goes on reading until the pipe closes, so that the
// background job never writes into a closed pipe.
void read_pipe(base::UniqueFd fd, base::UniqueFd ask, std::shared_ptr<Channel> channel) {
  detail::BoundedText text;
  std::string buf(65536, '\0');
  const int flags = ::fcntl(fd.get(), F_GETFL);
  const bool polled = flags >= 0 && ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) == 0;
  for (bool open = true; open;) {
    if (!polled) {
      // Without a non-blocking pipe, plain blocking reads until the end.
      const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
      continue;
    }
    pollfd fds[2] = {{fd.get(), POLLIN, 0}, {ask.get(), POLLIN, 0}};
    const int ready = ::poll(fds, ask.valid() ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    open = drain(fd.get(), text, buf);
    if (open && ask.valid() && fds[1].revents != 0) {
      ask.reset();
      detail::BoundedText so_far = text;
      so_far.finish();
      std::lock_guard lock(channel->mutex);
      channel->text = std::move(so_far);
      channel->taken = true;
      channel->cv.notify_all();
    }
  }
  text.finish();
  fd.reset();
  std::lock_guard lock(channel->mutex);
  if (!channel->taken) channel->text = std::move(text);
  channel->sent = true;
  channel->cv.notify_all();
}

// A reader with the pipe that asks it for what came so far.
struct Reader {
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();
  base::UniqueFd ask;
};

Reader start_reader(base::UniqueFd fd) {
  Reader reader;
  int ends[2];
  base::UniqueFd ask_read;
  if (::pipe2(ends, O_CLOEXEC) == 0) {
    ask_read.reset(ends[0]);
    reader.ask.reset(ends[1]);
  }
  std::thread(read_pipe, std::move(fd), std::move(ask_read), reader.channel).detach();
  return reader;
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

  Reader out_reader = start_reader(std::move(child.stdout_pipe()));
  Reader err_reader = start_reader(std::move(child.stderr_pipe()));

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

  // A stream still open after the wait is held by something the command left running:
  // its reader hands over what came so far (it answers at once) and the loss note
  // follows it.
  bool lost = false;
  auto collect = [&](Reader& reader) {
    Channel& channel = *reader.channel;
    std::unique_lock lock(channel.mutex);
    if (!channel.cv.wait_for(lock, milliseconds(shell_timings_.collect_wait_ms), [&] { return channel.sent; })) {
      lost = true;
      if (!reader.ask.valid()) return detail::BoundedText{};
      reader.ask.reset();
      channel.cv.wait(lock, [&] { return channel.sent || channel.taken; });
    }
    return std::move(channel.text);
  };
  detail::BoundedText out = collect(out_reader);
  detail::BoundedText err = collect(err_reader);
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
