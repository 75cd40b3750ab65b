#include "agent/bridge/readers.h"

#include <poll.h>
#include <string.h>  // sigabbrev_np
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "agent/bridge/claude_events.h"
#include "agent/bridge/codex_events.h"
#include "base/piped_child.h"
#include "base/utf8.h"
#include "braklog/braklog.h"
#include "brackwin_core/i18n/i18n.h"

namespace agent::bridge {

namespace {

constexpr size_t kReadBuffer = 8192;

// How a reading of one of an agent's pipes ended.
enum class ReadEnd {
  Input,    // the end of the input, or a read error
  Exit,     // the process exited and what it had written was read; the pipe may stay
            // open (a process it started holds it)
  Stopped,  // a handler asked to stop
};

// After the process exited only what it left behind still writes; this much of that is
// still read as its own output before the reading stops.
constexpr size_t kReadAfterExit = size_t{1} << 20;

// Reads a pipe through OutputLines until the input ends, a read fails, a handler
// returns false, or, with the process's exit descriptor (`exit_fd` >= 0), the process
// has exited and the pipe holds nothing more: whatever the process wrote before it
// exited is in the pipe by then. One wait covers both, so a process that ends while a
// child of its own keeps the pipe open is seen at once.
ReadEnd read_lines(int fd, int exit_fd, size_t max_line, const OutputLines::Handler& on_line,
                   const OutputLines::Handler& on_overlong) {
  char buf[kReadBuffer];
  OutputLines lines(max_line);
  bool exited = false;
  size_t after_exit = 0;
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {exit_fd, POLLIN, 0}};
    const nfds_t n = exit_fd >= 0 && !exited ? 2 : 1;
    const int ready = ::poll(p, n, exited ? 0 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (n == 2 && p[1].revents != 0) exited = true;
    if (p[0].revents == 0) {
      if (exited) {
        lines.finish(on_line);
        return ReadEnd::Exit;
      }
      continue;
    }
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (!lines.feed(std::string_view(buf, static_cast<size_t>(got)), on_line, on_overlong)) return ReadEnd::Stopped;
    if (exited && (after_exit += static_cast<size_t>(got)) >= kReadAfterExit) {
      lines.finish(on_line);
      return ReadEnd::Exit;
    }
  }
  lines.finish(on_line);
  return ReadEnd::Input;
}

// A pipe whose process has exited but that something it left behind still holds: read
// and dropped until that one closes it too, so that a server a tool started never
// fails on a broken pipe for writing its log. Nobody waits for this.
void drain_abandoned(int fd) {
  char buf[kReadBuffer];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
  }
}

void run_reader(base::UniqueFd fd, EventSender tx, Provider provider, ReaderLimits limits,
                std::shared_ptr<ProcessEnd> end) {
  const std::string_view name = provider_name(provider);
  bool turn_end_sent = false;
  // Output since the last turn end: a long-lived process answers many prompts, so what
  // its end means depends on the turn it cut, not on whether some turn ever ended.
  bool output_since_end = false;
  bool channel_gone = false;
  auto parse = provider == Provider::Codex ? parse_codex_event : parse_claude_event;
  const ReadEnd how = read_lines(
      fd.get(), end ? end->exit_fd() : -1, limits.max_stdout_line,
      [&](std::string& line) {
        for (BridgeEvent& e : parse(line)) {
          const bool is_end = std::holds_alternative<event::TurnDone>(e);
          const bool is_output = is_output_event(e);
          if (!tx.send(std::move(e))) {
            channel_gone = true;
            return false;
          }
          if (is_end) output_since_end = false;
          turn_end_sent = turn_end_sent || is_end;
          output_since_end = output_since_end || is_output;
        }
        return true;
      },
      [&](std::string&) {
        BRAKLOG_WARN(kLogTarget, "[{}] stdout 줄이 {} bytes 를 넘어 버립니다", name, limits.max_stdout_line);
        return true;
      });
  if (how != ReadEnd::Exit) fd.reset();
  if (channel_gone) return;
  // The end of the output always ends a turn: whether one is open (a prompt was sent
  // after the last turn end) only the bridge knows, and its turn-end rule drops this
  // end when none is. How the process ended decides whether it failed and why.
  ProcessEnd::Seen seen;
  if (end) seen = end->wait(limits.end_wait);
  const bool failed_exit = seen.exit && (seen.exit->signal != 0 || seen.exit->code != 0);
  if (end && end->ended_by_owner()) {
    // Its owner knows why it ended it: nothing to report.
    BRAKLOG_INFO(kLogTarget, "[{}] stdout EOF (ended by the application)", name);
    tx.send(event::TurnDone{std::nullopt, event::TurnEnd::Exit});
  } else if (end && end->exit_fd() >= 0 && !seen.exited) {
    // The agent closed its output and goes on running: whatever it does now reaches
    // nobody, so the turn ends here and the bridge ends the process.
    BRAKLOG_WARN(kLogTarget, "[{}] stdout 닫힘 — 프로세스는 계속 실행 중; 종료합니다", name);
    tx.send(event::TurnDone{output_closed_text(provider), event::TurnEnd::OutputClosed});
  } else if (turn_end_sent && !output_since_end && (!failed_exit || provider == Provider::Codex)) {
    // A Codex process is one turn: once that turn ended, how it exits tells nothing new
    // (its failures are already the turn's own end).
    BRAKLOG_DEBUG(kLogTarget, "[{}] stdout EOF (정상 — turn 완료 후 종료)", name);
    tx.send(event::TurnDone{std::nullopt, event::TurnEnd::Exit});
  } else if (output_since_end && !failed_exit) {
    BRAKLOG_DEBUG(kLogTarget, "[{}] stdout EOF (정상 — 산출물 후 종료, TurnDone 합성)", name);
    tx.send(event::TurnDone{std::nullopt, event::TurnEnd::Exit});
  } else if (output_since_end || turn_end_sent) {
    BRAKLOG_WARN(kLogTarget, "[{}] stdout EOF — turn 끝 없이 종료 ({}). stderr 로그 확인.", name,
                 process_end_reason(seen, provider));
    tx.send(event::TurnDone{session_ended_text(process_end_reason(seen, provider)), event::TurnEnd::Exit});
  } else {
    BRAKLOG_WARN(kLogTarget, "[{}] stdout EOF — 산출물 없이 종료(크래시·로그아웃·rate-limit?). stderr 로그 확인.", name);
    tx.send(event::TurnDone{session_ended_text(process_end_reason(seen, provider)), event::TurnEnd::Exit});
  }
  if (how == ReadEnd::Exit) {
    // The process is gone but something it started still holds its output.
    tx = EventSender();
    end.reset();
    drain_abandoned(fd.get());
  }
}

bool has_any(std::string_view s, std::initializer_list<std::string_view> markers) {
  for (std::string_view m : markers) {
    if (s.find(m) != std::string_view::npos) return true;
  }
  return false;
}

void run_stderr(base::UniqueFd fd, Provider provider, std::shared_ptr<std::atomic<bool>> resume_failed,
                EventSender tx, ReaderLimits limits, std::shared_ptr<ProcessEnd> end) {
  const std::string_view name = provider_name(provider);
  bool certificate_notice_sent = false;
  // Whether a line goes to the window as a notice of its own.
  auto notice = [&](const std::string& line) {
    if (resume_failed && line.find("No conversation found") != std::string::npos) {
      resume_failed->store(true, std::memory_order_relaxed);
    }
    BRAKLOG_WARN(kLogTarget, "[{}] stderr: {}", name, line);
    const std::string lower = base::utf8::to_lower(line);
    if (is_certificate_problem(lower)) {
      if (!certificate_notice_sent) {
        tx.send(event::AgentNotice{own_text("cli.tls_roots_missing", provider)});
        certificate_notice_sent = true;
      }
      return false;
    }
    if (has_any(lower, {"rmcp", "transport channel closed", "mcp client", "write_stdin failed", "unknown process id"})) {
      return false;
    }
    // A timestamped log record repeats, in the agent's internal words, a failure that
    // its output already reports as an event: it stays in the log.
    if (is_log_record(line)) return false;
    if (line.find("ERROR") == std::string::npos && lower.find("verification failed") == std::string::npos &&
        !is_usage_limit(line) && !is_overloaded(line)) {
      return false;
    }
    tx.send(event::AgentNotice{std::string(base::utf8::trim(line))});
    return true;
  };
  auto handle = [&](std::string& line) {
    if (base::utf8::trim(line).empty()) return true;
    const bool shown = notice(line);
    // A process that ends right after such a line does not quote it again as its reason.
    if (end) end->stderr_line(line, shown);
    return true;
  };
  // An over-long line is handled by its first 64 KiB.
  const ReadEnd how = read_lines(fd.get(), end ? end->exit_fd() : -1, limits.max_stderr_line, handle, handle);
  if (how != ReadEnd::Exit) fd.reset();
  if (end) end->stderr_closed();
  if (how == ReadEnd::Exit) {
    // What the process wrote has been read; a process it started still holds the pipe.
    tx = EventSender();
    resume_failed.reset();
    end.reset();
    drain_abandoned(fd.get());
  }
}

}  // namespace

namespace {

// The length of a line's head cut at the cap without the start of a character the cut
// went through (which lossy decoding would otherwise turn into U+FFFD).
size_t whole_characters(std::string_view head) {
  const size_t last = base::utf8::prev_boundary(head, head.size());
  if (last == head.size()) return last;
  const auto lead = static_cast<unsigned char>(head[last]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
  return head.size() - last < need ? last : head.size();
}

}  // namespace

bool OutputLines::feed(std::string_view bytes, const Handler& on_line, const Handler& on_overlong) {
  const Handler line = [&](std::string& text) {
    if (!base::utf8::is_valid(text)) text = base::utf8::lossy(text);
    return on_line(text);
  };
  const Handler overlong = [&](std::string& head) {
    head.resize(whole_characters(head));
    if (!base::utf8::is_valid(head)) head = base::utf8::lossy(head);
    return on_overlong(head);
  };
  return splitter_.feed(bytes, line, overlong);
}

bool OutputLines::finish(const Handler& on_line) {
  return splitter_.finish([&](std::string& text) {
    if (!base::utf8::is_valid(text)) text = base::utf8::lossy(text);
    return on_line(text);
  });
}

bool is_log_record(std::string_view line) {
  // "2026-01-31T12:00:00.000000Z ERROR target: message"
  line = base::utf8::trim_start(line);
  if (line.size() < 11) return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  return line[4] == '-' && line[7] == '-' && line[10] == 'T';
}

bool is_certificate_problem(std::string_view lower) {
  if (has_any(lower, {"root ca", "native root", "trust settings", "unable to get local issuer", "self-signed certificate",
                      "self signed certificate"})) {
    return true;
  }
  return lower.find("certificate") != std::string_view::npos && has_any(lower, {"error", "fail", "unable"});
}

ProcessEnd::ProcessEnd(base::UniqueFd exit_fd) : exit_fd_(std::move(exit_fd)) {}

void ProcessEnd::stderr_line(std::string_view line, bool shown) {
  const std::string_view trimmed = base::utf8::trim(line);
  if (trimmed.empty()) return;
  std::string kept = base::utf8::is_valid(trimmed) ? std::string(trimmed) : base::utf8::lossy(trimmed);
  kept.resize(base::utf8::floor_boundary(kept, std::min(kept.size(), kMaxReasonBytes)));
  std::lock_guard lock(mu_);
  last_line_ = std::move(kept);
  last_line_shown_ = shown;
}

void ProcessEnd::stderr_closed() {
  {
    std::lock_guard lock(mu_);
    stderr_closed_ = true;
  }
  cv_.notify_all();
}

ProcessEnd::Seen ProcessEnd::wait(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  Seen seen;
  {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return stderr_closed_; });
    seen.last_stderr_line = last_line_;
    seen.last_line_shown = last_line_shown_;
  }
  if (!exit_fd_ || !exited_within(deadline)) return seen;
  seen.exited = true;
  seen.exit = exit_status();
  return seen;
}

std::optional<ProcessEnd::Seen> ProcessEnd::ended() {
  Seen seen;
  {
    std::lock_guard lock(mu_);
    if (!stderr_closed_) return std::nullopt;
    seen.last_stderr_line = last_line_;
    seen.last_line_shown = last_line_shown_;
  }
  if (exit_fd_) {
    if (!exited_within(std::chrono::steady_clock::now())) return std::nullopt;
    seen.exited = true;
    seen.exit = exit_status();
  }
  return seen;
}

bool ProcessEnd::exited_within(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{exit_fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

std::optional<base::process::ExitStatus> ProcessEnd::exit_status() {
  // WNOWAIT leaves the process to be reaped by its owner; when the owner has reaped it
  // already the status is simply not known.
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(exit_fd_.get()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid == 0) {
    return std::nullopt;
  }
  base::process::ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

std::string output_closed_text(Provider provider) {
  // In the one form every reader shares (the catalogue's Korean row); the window says
  // it in its own language.
  return own_text("cli.output_closed", provider);
}

std::string exit_status_text(const base::process::ExitStatus& status, Provider provider) {
  if (status.signal == 0) return own_text("cli.exited_with_status", provider, std::to_string(status.code));
  // "SIGTERM": the name a user can look up; a signal without one keeps its number.
  const char* abbrev = ::sigabbrev_np(status.signal);
  return own_text("cli.ended_by_signal", provider,
                  abbrev ? fmt::format("SIG{}", abbrev) : std::to_string(status.signal));
}

std::string process_end_reason(const ProcessEnd::Seen& seen, Provider provider) {
  if (!seen.last_stderr_line.empty() && !seen.last_line_shown) return seen.last_stderr_line;
  if (!seen.exit || seen.exit->success()) return {};
  return exit_status_text(*seen.exit, provider);
}

std::string session_ended_text(std::string_view last_stderr_line) {
  std::string text = "세션 종료됨";
  if (!last_stderr_line.empty()) {
    text += ": ";
    text += last_stderr_line;
  }
  return text;
}

void spawn_reader(base::UniqueFd stdout_pipe, EventSender tx, Provider provider, ReaderLimits limits,
                  std::shared_ptr<ProcessEnd> end) {
  std::thread(run_reader, std::move(stdout_pipe), std::move(tx), provider, limits, std::move(end)).detach();
}

void spawn_stderr_logger(base::UniqueFd stderr_pipe, Provider provider, std::shared_ptr<std::atomic<bool>> resume_failed,
                         EventSender tx, ReaderLimits limits, std::shared_ptr<ProcessEnd> end) {
  std::thread(run_stderr, std::move(stderr_pipe), provider, std::move(resume_failed), std::move(tx), limits,
              std::move(end))
      .detach();
}

}  // namespace agent::bridge
