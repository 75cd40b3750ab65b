#pragma once
// The two threads every agent process gets: the stdout reader, which turns each line
// into events and makes sure a turn never ends silently, and the stderr watcher, which
// logs the agent's complaints and turns a few kinds into visible notices. Both are
// detached, own their pipe, and share only a channel sender (and, for Claude's stderr,
// the resume-failed flag) with the bridge.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/bridge/channel.h"
#include "agent/bridge/types.h"
#include "base/piped_child.h"
#include "base/process.h"
#include "base/unique_fd.h"

namespace agent::bridge {

using EventSender = Sender<BridgeEvent>;
using EventReceiver = Receiver<BridgeEvent>;

struct ReaderLimits {
  // A longer stdout line is dropped up to its "\n" with one warning.
  size_t max_stdout_line = size_t{64} << 20;
  // A longer stderr line is cut.
  size_t max_stderr_line = size_t{64} << 10;
  // When the output ends, how long the stdout reader waits for the standard error to
  // close and the process to exit before it ends the turn with what it knows. Both
  // normally happen together with the end of the output. With the process's exit
  // descriptor the readers stop at its exit whoever else holds the pipes (a process the
  // agent left behind), so the limit only matters for an agent that closed its output
  // and goes on running.
  std::chrono::milliseconds end_wait{5000};
};

// How the readers split an agent's output into lines, over bytes fed in any pieces:
// each line (without "\n" and a "\r" before it) is made valid UTF-8; a line longer than
// `max_line` bytes goes to the over-long handler once, cut at a character boundary, and
// the rest of it up to its "\n" is skipped.
class OutputLines {
 public:
  using Handler = base::process::LineSplitter::Handler;

  explicit OutputLines(size_t max_line) : splitter_(max_line) {}

  // False when a handler asked to stop.
  bool feed(std::string_view bytes, const Handler& on_line, const Handler& on_overlong);
  // The end of the output: a last line without "\n" goes to `on_line`.
  bool finish(const Handler& on_line);

 private:
  base::process::LineSplitter splitter_;
};

// How one agent process ended, for its stdout reader to tell when the output ends
// without a turn end: the last non-empty line its stderr watcher read and, when the
// bridge hands over the process's exit descriptor (a pidfd), its exit status. Shared by
// the two threads of one process.
class ProcessEnd {
 public:
  // The reason quoted from standard error is cut to this many bytes.
  static constexpr size_t kMaxReasonBytes = 300;

  explicit ProcessEnd(base::UniqueFd exit_fd = {});

  // The process's owner ends it (a stop, a restart, the pane or application closing):
  // the end of its output is then no failure of the agent's.
  void mark_ended_by_owner() { ended_by_owner_.store(true, std::memory_order_relaxed); }
  bool ended_by_owner() const { return ended_by_owner_.load(std::memory_order_relaxed); }

  // Called by the stderr watcher for each line it read (`shown`: the line went to the
  // window as a notice of its own), and once when it has read all the process wrote
  // (its standard error closed, or the process exited and what it had written was read).
  void stderr_line(std::string_view line, bool shown = false);
  void stderr_closed();

  // The process's exit descriptor (readable once it exited), or -1.
  int exit_fd() const { return exit_fd_.get(); }

  struct Seen {
    std::string last_stderr_line;  // trimmed, cut at kMaxReasonBytes; empty when none
    bool last_line_shown = false;  // that line was already shown as a notice
    bool exited = false;           // the process has exited (known only with the exit descriptor)
    std::optional<base::process::ExitStatus> exit;  // none when not known in time
  };
  // Waits at most `limit` for the standard error to close and the process to exit. The
  // process is not reaped: its owner still does that.
  Seen wait(std::chrono::milliseconds limit);
  // Without waiting: how the process ended, once its standard error has closed and it
  // has exited (its status unknown when its owner reaped it already); none before.
  std::optional<Seen> ended();

 private:
  // The process has exited, or does before `deadline` (exit descriptor held).
  bool exited_within(std::chrono::steady_clock::time_point deadline);
  std::optional<base::process::ExitStatus> exit_status();

  std::mutex mu_;
  std::condition_variable cv_;
  std::string last_line_;
  bool last_line_shown_ = false;
  bool stderr_closed_ = false;
  std::atomic<bool> ended_by_owner_{false};
  base::UniqueFd exit_fd_;
};

// The error text of a turn whose process ended without a turn end: "세션 종료됨",
// followed by ": " and why when the bridge knows why (see process_end_reason).
std::string session_ended_text(std::string_view last_stderr_line);

// Why a process ended: its last stderr line unless that was already shown as a notice,
// else its exit status in the bridge's own words (own_text: ended by a signal, or exited
// with a status other than 0), else "" (a clean exit, or nothing known).
std::string process_end_reason(const ProcessEnd::Seen& seen, Provider provider);
// The bridge's own words for an exit status: the signal that ended the process, else
// its exit code (also 0).
std::string exit_status_text(const base::process::ExitStatus& status, Provider provider);

// The error text of a turn whose agent closed its output and went on running.
std::string output_closed_text(Provider provider);

// `end`, shared with the process's stderr watcher, tells the stdout reader how the
// process ended; without it the reader knows only whether output came.
void spawn_reader(base::UniqueFd stdout_pipe, EventSender tx, Provider provider, ReaderLimits limits = {},
                  std::shared_ptr<ProcessEnd> end = nullptr);
void spawn_stderr_logger(base::UniqueFd stderr_pipe, Provider provider,
                         std::shared_ptr<std::atomic<bool>> resume_failed, EventSender tx,
                         ReaderLimits limits = {}, std::shared_ptr<ProcessEnd> end = nullptr);

// Whether a stderr line is a timestamped log record ("2026-01-31T12:00:00Z ERROR …").
bool is_log_record(std::string_view line);

// The stderr watcher's test for a certificate problem (on the lower-cased line).
bool is_certificate_problem(std::string_view lower_line);

}  // namespace agent::bridge
