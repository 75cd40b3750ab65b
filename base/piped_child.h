#pragma once
// Long-lived children with pipes, on top of process::Child.
//
//   PipedChild    a started child whose stdout/stderr are read through buffered readers
//                 with deadlines, and whose stdin is written without ever deadlocking
//                 against a child that is writing at the same time (the write polls
//                 both pipes and keeps what the child printed meanwhile). Dropping it
//                 kills the whole group and hands the child to the process-wide
//                 reaper, so the caller never blocks on a drop.
//   PipeWriter    a writer thread over one pipe, for callers (the UI thread) that must
//                 not block at all when a child stops reading.
//   LineReader    a reader thread that splits a pipe into lines, for callers that poll
//                 (the window tick) or wait with a time-out.
//
// Typical use by a request/response peer (language server, MCP server):
//   TRY_ASSIGN(child, PipedChild::spawn(command));        // stdin+stdout piped
//   TRY(child.write(frame, deadline_in(30s)));
//   TRY_ASSIGN(line, child.out().read_line(deadline_in(30s)));

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace base::process {

using SteadyClock = std::chrono::steady_clock;
// A point in time after which a wait fails with ErrorKind::Timeout; nullopt waits for
// ever.
using Deadline = std::optional<SteadyClock::time_point>;

inline Deadline deadline_in(std::chrono::milliseconds d) { return SteadyClock::now() + d; }

// Kills the child's whole group (when it still runs) and reaps it on the process-wide
// reaper thread. Returns at once.
void reap_in_background(Child child);
// Asks the child's whole group to end (SIGTERM) and returns at once; the reaper ends
// the group with SIGKILL once `grace` has passed without the child ending, and reaps it.
void terminate_in_background(Child child, std::chrono::milliseconds grace);
// Children handed to the reaper and not yet reaped (for tests and shutdown checks).
size_t reaper_pending();

// A read buffer over one pipe. Bytes read ahead stay for the next call.
class BufferedReader {
 public:
  BufferedReader() = default;
  explicit BufferedReader(UniqueFd fd, size_t chunk = 8192);

  bool valid() const { return fd_.valid() || begin_ < buf_.size(); }
  int fd() const { return fd_.get(); }
  // True once the writer closed its end and everything buffered was consumed.
  bool at_end() const { return eof_ && begin_ == buf_.size(); }
  // True once the writer closed its end (bytes may still be buffered).
  bool input_ended() const { return eof_; }
  std::string_view buffered() const { return std::string_view(buf_).substr(begin_); }
  // Gives up the pipe (bytes already buffered stay here).
  UniqueFd take_fd() { return std::move(fd_); }

  // Reads once from the pipe, waiting until `deadline`: the number of bytes added, 0 at
  // the end of input. Fails with ErrorKind::Timeout when nothing came in time.
  Result<size_t> fill(Deadline deadline);
  // Takes whatever the pipe holds right now without waiting. Used while writing to
  // the child so that it never blocks on a full output pipe.
  Status drain_available();

  // One line including its "\n"; the last line of the input may lack it. nullopt at the
  // end of input with nothing buffered. A line that has no "\n" within `max` bytes is
  // cut there: its first `max` bytes come back without a "\n" while the input goes on
  // (at_end() false), and the rest stays buffered. `max` must be above 0.
  Result<std::optional<std::string>> read_line(Deadline deadline, size_t max = SIZE_MAX);
  // Exactly `n` bytes; an end of input before them is an error.
  Result<std::string> read_exact(size_t n, Deadline deadline);
  // Everything up to the end of input.
  Result<std::string> read_to_end(Deadline deadline);

 private:
  void compact();

  UniqueFd fd_;
  size_t chunk_ = 8192;
  std::string buf_;
  size_t begin_ = 0;
  bool eof_ = false;
};

// Writes all of `data` to a pipe (made non-blocking here). While the pipe is full, the
// readers given are drained into their buffers, so a child that writes while we write
// never deadlocks against us. Fails at the deadline (ErrorKind::Timeout) or when the
// child closed its end (EPIPE, as SIGPIPE is ignored in our process).
Status write_all(int fd, std::string_view data, Deadline deadline,
                 std::initializer_list<BufferedReader*> drain = {});

class PipedChild {
 public:
  // Starts `command` with its stdio modes (typically stdin and stdout piped).
  static Result<PipedChild> spawn(const Command& command);

  PipedChild(PipedChild&&) noexcept = default;
  PipedChild& operator=(PipedChild&& other) noexcept;
  // Kills the group of a running child and reaps it without blocking the caller.
  ~PipedChild();

  pid_t pid() const { return child_.pid(); }
  Child& child() { return child_; }

  // The child's stdout and stderr (invalid readers when not piped).
  BufferedReader& out() { return out_; }
  BufferedReader& err() { return err_; }

  // Writes to the child's stdin, draining its stdout and stderr meanwhile.
  Status write(std::string_view data, Deadline deadline = std::nullopt);
  // End of input for the child.
  void close_stdin() { stdin_.reset(); }
  bool stdin_open() const { return stdin_.valid(); }
  // Hands the stdin pipe to someone else, e.g. a PipeWriter.
  UniqueFd take_stdin() { return std::move(stdin_); }
  // Hand the output pipes to someone else (e.g. a LineReader), before reading from them.
  UniqueFd take_stdout();
  UniqueFd take_stderr();

  void kill_group(int sig) { child_.kill_group(sig); }
  std::optional<ExitStatus> try_wait() { return child_.try_wait(); }
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout) { return child_.wait_for(timeout); }
  ExitStatus wait() { return child_.wait(); }

 private:
  explicit PipedChild(Child child);
  void release();

  Child child_;
  UniqueFd stdin_;
  BufferedReader out_;
  BufferedReader err_;
};

// A writer thread over one pipe: `send` queues and returns at once.
class PipeWriter {
 public:
  explicit PipeWriter(UniqueFd fd);
  // Stops the thread; data still queued is dropped and the pipe closed.
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  // Queues `data`; false once the pipe failed or was closed (the data is dropped).
  bool send(std::string data);
  // Closes the pipe once everything queued was written.
  void close();
  // Waits until the queue is empty (true) or the time-out passed (false).
  bool flush(std::chrono::milliseconds timeout);
  // The write error that stopped the writer, if any.
  std::optional<Error> error() const;

 private:
  void run();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool busy_ = false;
  bool closing_ = false;
  bool stop_ = false;
  std::optional<Error> error_;
  UniqueFd fd_;
  UniqueFd wake_read_, wake_write_;  // interrupts a write blocked on a full pipe at drop
  std::thread thread_;
};

// Splits bytes, fed in any pieces, into lines (without "\n"; a "\r" before it is
// removed). A line longer than `max_line` bytes (a "\r" before its "\n" counted) goes
// to the over-long handler once, as its first `max_line` bytes, and the rest of it up
// to its "\n" is skipped, so a peer that never ends its line costs no more than
// `max_line` bytes of memory.
class LineSplitter {
 public:
  // Each handler may take the line it is given; returning false stops the splitting.
  using Handler = std::function<bool(std::string&)>;

  explicit LineSplitter(size_t max_line) : max_line_(max_line) {}

  // False when a handler asked to stop.
  bool feed(std::string_view bytes, const Handler& on_line, const Handler& on_overlong);
  // The end of the input: a last line without "\n" goes to `on_line` as it is (one
  // being skipped does not).
  bool finish(const Handler& on_line);

 private:
  size_t max_line_;
  std::string line_;
  bool skipping_ = false;
};

// What a LineReader keeps of a line: a longer line is dropped up to its "\n", and
// `on_dropped` (when given) is told once per dropped line, on the reader thread, with
// the line's first `max_line` bytes.
struct LineLimits {
  static constexpr size_t kMaxLine = size_t{64} << 20;
  size_t max_line = kMaxLine;
  std::function<void(std::string_view head)> on_dropped;
  // Lines for which this is false are dropped as they are read, never queued: a reader
  // whose peer sends what nobody waits for (a server's notifications between calls)
  // then holds only what will be taken. Null keeps every line.
  std::function<bool(std::string_view line)> keep;
};

// A reader thread that splits one pipe into lines (without "\n"; a "\r" before it is
// removed). A last line without "\n" is delivered at the end of input.
class LineReader {
 public:
  using Limits = LineLimits;

  explicit LineReader(UniqueFd fd, Limits limits = {});
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line; nullopt at the end of input; ErrorKind::Timeout at the deadline.
  Result<std::optional<std::string>> next(Deadline deadline);
  // Every line read so far, without waiting.
  std::vector<std::string> take_available();
  // True when the input ended and every line was taken.
  bool at_end() const;

 private:
  void run();

  Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool eof_ = false;
  UniqueFd fd_;
  UniqueFd wake_read_, wake_write_;
  std::thread thread_;
};

}  // namespace base::process
