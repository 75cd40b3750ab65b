/*
 * Moves bytes between this process and its children's pipes, either on the caller's thread under
 * deadlines or on one thread per pipe. The first way waits in poll and keeps child output in a
 * buffer that later reads consume, so a write can empty the output pipes as it goes. The second
 * passes data through a queue under a mutex, and a byte in a self-pipe gets its thread out of poll
 * at destruction. A dropped child that still runs has its pipes closed and its group signalled,
 * and a single background thread then waits for it.
 */
#include "base/piped_child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace base::process {
namespace {

// Milliseconds for poll(): -1 without a deadline, 0 once it passed.
int poll_ms(const Deadline& deadline) {
  if (!deadline) return -1;
  // The cast cuts off a part of a millisecond, so one is added to keep poll from returning before
  // the deadline: 2.7 ms left becomes 2, then 3. The upper bound keeps the value within int.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

bool passed(const Deadline& deadline) { return deadline && SteadyClock::now() >= *deadline; }

Error timeout_error(const char* what) { return Error(std::string(what) + " timed out", ErrorKind::Timeout); }

Error end_of_output() { return Error("unexpected end of output", ErrorKind::Io); }

void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A self-pipe that wakes a thread blocked in poll().
bool make_wake_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// The reaper: one thread for the whole process that waits for killed children, so
// that dropping a child never blocks its owner and no zombie stays behind.
class Reaper {
 public:
  static Reaper& get() {
    // Leaked on purpose: children may be handed over during static destruction.
    static Reaper* reaper = new Reaper;
    return *reaper;
  }

  // Sends the signal on the caller's thread, so children already queued do not delay it; only the
  // waiting is left to run().
  void adopt(Child child, std::chrono::milliseconds grace = std::chrono::milliseconds(0)) {
    child.stdin_pipe().reset();
    child.stdout_pipe().reset();
    child.stderr_pipe().reset();
    if (child.reaped() || child.try_wait()) return;
    child.kill_group(grace.count() > 0 ? SIGTERM : SIGKILL);
    std::lock_guard lock(mu_);
    queue_.push_back(Entry{std::move(child), grace});
    // The thread starts with the first child that needs it. It can be detached because the Reaper
    // it points to is never destroyed.
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    cv_.notify_one();
  }

  size_t pending() {
    std::lock_guard lock(mu_);
    // The child being waited for has left queue_, so busy_ counts it: two queued and one in hand
    // give 3.
    return queue_.size() + (busy_ ? 1 : 0);
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      Entry entry = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      // The waits below can take long; with the mutex free, adopt() and pending() need not wait
      // for them.
      lock.unlock();
      // A child asked to end gets its grace; one still running then is killed with its
      // group. Children queued behind it only wait to be reaped meanwhile.
      if (entry.grace.count() > 0 && !entry.child.wait_for(entry.grace)) entry.child.kill_group(SIGKILL);
      entry.child.wait();
      lock.lock();
      busy_ = false;
    }
  }

  struct Entry {
    Child child;
    std::chrono::milliseconds grace;
  };

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Entry> queue_;
  bool started_ = false;
  bool busy_ = false;
};

}  // namespace

void reap_in_background(Child child) { Reaper::get().adopt(std::move(child)); }

void terminate_in_background(Child child, std::chrono::milliseconds grace) {
  Reaper::get().adopt(std::move(child), std::max(grace, std::chrono::milliseconds(1)));
}

size_t reaper_pending() { return Reaper::get().pending(); }

// ---- BufferedReader ----

BufferedReader::BufferedReader(UniqueFd fd, size_t chunk) : fd_(std::move(fd)), chunk_(chunk) {}

// Drops consumed bytes lazily: an emptied buffer is just cleared, but unread bytes are moved to
// the front only once at least chunk_ bytes before them were consumed, so many short lines share
// one move.
void BufferedReader::compact() {
  if (begin_ == 0) return;
  if (begin_ == buf_.size()) {
    buf_.clear();
  } else if (begin_ >= chunk_) {
    buf_.erase(0, begin_);
  } else {
    return;
  }
  begin_ = 0;
}

// May move begin_ and reallocate buf_, so views from buffered() do not survive a call; offsets
// counted from begin_ do.
Result<size_t> BufferedReader::fill(Deadline deadline) {
  if (eof_ || !fd_.valid()) return size_t{0};
  compact();
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    const int rc = poll(&p, 1, poll_ms(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("wait for output", errno);
    }
    if (rc == 0) return timeout_error("read");
    const size_t old = buf_.size();
    buf_.resize(old + chunk_);
    const ssize_t got = ::read(fd_.get(), buf_.data() + old, chunk_);
    // Saved first, because the resize below may change errno.
    const int err = errno;
    // Cuts the room made for a full chunk down to what arrived: 100 old bytes and a read of 30
    // leave 130, a failed read leaves 100.
    buf_.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) {
      eof_ = true;
      return size_t{0};
    }
    if (err == EINTR || err == EAGAIN) continue;
    return Error::from_errno("read output", err);
  }
}

Status BufferedReader::drain_available() {
  while (!eof_ && fd_.valid()) {
    pollfd p{fd_.get(), POLLIN, 0};
    const int rc = poll(&p, 1, 0);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return ok_status();
    // poll has just reported data or a closed end, so this does not wait although it has no
    // deadline.
    auto got = fill(std::nullopt);
    if (!got.ok()) return std::move(got).error();
    if (*got < chunk_) return ok_status();
  }
  return ok_status();
}

Result<std::optional<std::string>> BufferedReader::read_line(Deadline deadline, size_t max) {
  size_t scanned = 0;  // bytes after begin_ already known to hold no line feed
  for (;;) {
    const size_t nl = buf_.find('\n', begin_ + scanned);
    // A line feed counts only if the line including it fits in `max`. With max 4, "abc\n" comes
    // back whole, while "abcd\n" gives "abcd" and then "\n".
    if (nl != std::string::npos && nl - begin_ < max) {
      std::string line = buf_.substr(begin_, nl + 1 - begin_);
      begin_ = nl + 1;
      return std::optional<std::string>(std::move(line));
    }
    if (buf_.size() - begin_ >= max) {
      std::string head = buf_.substr(begin_, max);
      begin_ += max;
      return std::optional<std::string>(std::move(head));
    }
    if (eof_ || !fd_.valid()) {
      if (begin_ == buf_.size()) return std::optional<std::string>();
      std::string rest = buf_.substr(begin_);
      begin_ = buf_.size();
      return std::optional<std::string>(std::move(rest));
    }
    // Only new bytes are searched next time. Being relative to begin_, the count stays right when
    // fill() compacts the buffer.
    scanned = buf_.size() - begin_;
    TRY(fill(deadline));
  }
}

// Consumes nothing until all `n` bytes are there: after a time-out or an early end, what did
// arrive stays buffered.
Result<std::string> BufferedReader::read_exact(size_t n, Deadline deadline) {
  while (buf_.size() - begin_ < n) {
    if (eof_ || !fd_.valid()) return end_of_output();
    TRY_ASSIGN(got, fill(deadline));
    if (got == 0 && eof_) return end_of_output();
  }
  std::string out = buf_.substr(begin_, n);
  begin_ += n;
  return out;
}

Result<std::string> BufferedReader::read_to_end(Deadline deadline) {
  while (!eof_ && fd_.valid()) TRY(fill(deadline));
  std::string out = buf_.substr(begin_);
  begin_ = buf_.size();
  return out;
}

// ---- writing ----

Status write_all(int fd, std::string_view data, Deadline deadline, std::initializer_list<BufferedReader*> drain) {
  // Otherwise ::write could block on a full pipe, where neither the deadline nor the readers get a
  // turn. The mode stays set after the return.
  set_nonblocking(fd);
  while (!data.empty()) {
    // Tried before the deadline is checked, so data that fits goes out even when the deadline has
    // passed.
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put > 0) {
      data.remove_prefix(static_cast<size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return Error::from_errno("write to child", errno);
    // The pipe is full: wait for room, and meanwhile take what the child writes so it
    // can go on reading.
    if (passed(deadline)) return timeout_error("write");
    pollfd fds[3];
    BufferedReader* readers[3] = {};
    nfds_t n = 0;
    // Slot 0 is the pipe being written, which leaves two for readers; readers[i] belongs to
    // fds[i]. A reader whose input ended is left out, as its closed pipe would make every poll
    // return at once.
    fds[n++] = pollfd{fd, POLLOUT, 0};
    for (BufferedReader* r : drain) {
      if (r && r->fd() >= 0 && !r->input_ended() && n < 3) {
        readers[n] = r;
        fds[n++] = pollfd{r->fd(), POLLIN, 0};
      }
    }
    // A time-out needs no handling here: the loop tries the write once more, and the deadline
    // check ends it if the pipe is still full.
    const int rc = poll(fds, n, poll_ms(deadline));
    if (rc < 0 && errno != EINTR) return Error::from_errno("wait to write to child", errno);
    for (nfds_t i = 1; i < n; ++i) {
      if (fds[i].revents) TRY(readers[i]->drain_available());
    }
  }
  return ok_status();
}

// ---- PipedChild ----

PipedChild::PipedChild(Child child) : child_(std::move(child)) {
  stdin_ = std::move(child_.stdin_pipe());
  if (child_.stdout_pipe()) out_ = BufferedReader(std::move(child_.stdout_pipe()));
  if (child_.stderr_pipe()) err_ = BufferedReader(std::move(child_.stderr_pipe()));
}

Result<PipedChild> PipedChild::spawn(const Command& command) {
  TRY_ASSIGN(child, Child::spawn(command));
  return PipedChild(std::move(child));
}

// Also runs before a move assignment overwrites the members, so the previous child goes to the
// reaper instead of being lost.
void PipedChild::release() {
  stdin_.reset();
  out_ = BufferedReader();
  err_ = BufferedReader();
  if (!child_.reaped()) reap_in_background(std::move(child_));
}

PipedChild& PipedChild::operator=(PipedChild&& other) noexcept {
  if (this != &other) {
    release();
    child_ = std::move(other.child_);
    stdin_ = std::move(other.stdin_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

PipedChild::~PipedChild() { release(); }

Status PipedChild::write(std::string_view data, Deadline deadline) {
  if (!stdin_) return Error("write to child: stdin is closed", ErrorKind::Io, EPIPE);
  return write_all(stdin_.get(), data, deadline, {&out_, &err_});
}

// Leaves an empty reader behind, which write() skips when draining, so it does not compete with
// the new owner for the output. Bytes already buffered go with the old reader.
UniqueFd PipedChild::take_stdout() { return std::exchange(out_, BufferedReader()).take_fd(); }

UniqueFd PipedChild::take_stderr() { return std::exchange(err_, BufferedReader()).take_fd(); }

// ---- PipeWriter ----

PipeWriter::PipeWriter(UniqueFd fd) : fd_(std::move(fd)) {
  // The wake pipe and the non-blocking mode must be set up before the thread starts, as run() uses
  // both without the lock.
  make_wake_pipe(wake_read_, wake_write_);
  if (fd_) set_nonblocking(fd_.get());
  thread_ = std::thread([this] { run(); });
}

PipeWriter::~PipeWriter() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  // The thread may be waiting in either of two places: this reaches it on the condition variable,
  // the byte below in poll on a full pipe.
  cv_.notify_all();
  if (wake_write_) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &c, 1);
  }
  if (thread_.joinable()) thread_.join();
}

bool PipeWriter::send(std::string data) {
  std::lock_guard lock(mu_);
  if (error_ || closing_ || stop_ || !fd_) return false;
  queue_.push_back(std::move(data));
  cv_.notify_all();
  return true;
}

void PipeWriter::close() {
  std::lock_guard lock(mu_);
  // Only a flag: run() acts on it once the queue is empty, so earlier data is still written while
  // send() refuses more.
  closing_ = true;
  cv_.notify_all();
}

bool PipeWriter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // run() takes a piece off the queue before writing it, so without busy_ an empty queue would
  // report success too early. An error ends the wait and gives false.
  return cv_.wait_for(lock, timeout, [&] { return (queue_.empty() && !busy_) || error_.has_value(); }) &&
         !error_;
}

std::optional<Error> PipeWriter::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

void PipeWriter::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty() || closing_; });
    // Tested before the queue, so a stop drops what is queued, whereas closing_ lets it drain.
    if (stop_) break;
    if (queue_.empty()) {  // closing with nothing left
      fd_.reset();
      break;
    }
    std::string data = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Writing unlocked keeps send() from waiting on a full pipe. fd_ can be used without the lock
    // because only this thread resets it while it runs.
    lock.unlock();
    std::optional<Error> failed;
    std::string_view rest(data);
    while (!rest.empty()) {
      const ssize_t put = ::write(fd_.get(), rest.data(), rest.size());
      if (put > 0) {
        rest.remove_prefix(static_cast<size_t>(put));
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN) {
        failed = Error::from_errno("write to child", errno);
        break;
      }
      pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {wake_read_.get(), POLLIN, 0}};
      poll(fds, wake_read_ ? 2 : 1, -1);
      // The wake byte is never read back, so it ends the wait even when it was written before poll
      // began.
      if (fds[1].revents) {
        failed = Error("write to child: writer stopped", ErrorKind::Cancelled);
        break;
      }
    }
    lock.lock();
    busy_ = false;
    if (failed) {
      error_ = std::move(failed);
      queue_.clear();
      fd_.reset();
      cv_.notify_all();
      break;
    }
    cv_.notify_all();
  }
  cv_.notify_all();
}

// ---- LineReader ----

// ---- line splitting ----

bool LineSplitter::feed(std::string_view bytes, const Handler& on_line, const Handler& on_overlong) {
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    if (!skipping_) {
      // Cannot wrap around, since line_ never exceeds max_line_. With a limit of 4, "abcd" fits;
      // "abcde" hands "abcd" to on_overlong and the rest is skipped.
      const size_t room = max_line_ - line_.size();
      if (piece.size() > room) {
        line_.append(piece.substr(0, room));
        const bool go_on = on_overlong(line_);
        line_.clear();
        if (!go_on) return false;
        skipping_ = true;
      } else {
        line_.append(piece);
      }
    }
    // No line feed yet: line_ and skipping_ carry the state into the next call.
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
    if (skipping_) {
      skipping_ = false;
      continue;
    }
    // Removed only once the line feed is seen, so a "\r" and "\n" arriving in separate calls still
    // match.
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    const bool go_on = on_line(line_);
    // The handler may have moved the string away; clear() makes it a known empty string again.
    line_.clear();
    if (!go_on) return false;
  }
  return true;
}

// A final "\r" is kept here, as no "\n" followed it. Both fields are reset on every path.
bool LineSplitter::finish(const Handler& on_line) {
  const bool had = !line_.empty() && !skipping_;
  skipping_ = false;
  if (!had) {
    line_.clear();
    return true;
  }
  const bool go_on = on_line(line_);
  line_.clear();
  return go_on;
}

LineReader::LineReader(UniqueFd fd, Limits limits) : limits_(std::move(limits)), fd_(std::move(fd)) {
  make_wake_pipe(wake_read_, wake_write_);
  thread_ = std::thread([this] { run(); });
}

LineReader::~LineReader() {
  // One byte is enough, because the thread waits for input only in poll and never on cv_.
  if (wake_write_) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &c, 1);
  }
  if (thread_.joinable()) thread_.join();
}

void LineReader::run() {
  LineSplitter splitter(limits_.max_line);
  char buf[8192];
  // `keep` runs before the lock is taken, so a slow filter does not hold up next(). Both handlers
  // return true in every case, which is why feed's result can be ignored below.
  const LineSplitter::Handler deliver = [&](std::string& line) {
    if (limits_.keep && !limits_.keep(line)) return true;
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
    return true;
  };
  const LineSplitter::Handler drop = [&](std::string& head) {
    if (limits_.on_dropped) limits_.on_dropped(head);
    return true;
  };
  while (fd_) {
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    const int rc = poll(fds, wake_read_ ? 2 : 1, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before reading, so a peer that keeps writing cannot delay the stop.
    if (fds[1].revents) break;
    const ssize_t got = ::read(fd_.get(), buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A read error ends the input just as a closed pipe does; next() does not tell them apart.
    if (got <= 0) break;
    splitter.feed(std::string_view(buf, static_cast<size_t>(got)), deliver, drop);
  }
  // Must come before eof_ is set: a waiting next() that saw the end with no lines queued would
  // report the input finished and miss the last line.
  splitter.finish(deliver);
  std::lock_guard lock(mu_);
  eof_ = true;
  cv_.notify_all();
}

Result<std::optional<std::string>> LineReader::next(Deadline deadline) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !lines_.empty() || eof_; };
  if (deadline) {
    // The predicate also decides at the deadline, so a line already queued is returned even when
    // the time has passed.
    if (!cv_.wait_until(lock, *deadline, ready)) return timeout_error("read line");
  } else {
    cv_.wait(lock, ready);
  }
  if (lines_.empty()) return std::optional<std::string>();
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return std::optional<std::string>(std::move(line));
}

std::vector<std::string> LineReader::take_available() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  return out;
}

bool LineReader::at_end() const {
  std::lock_guard lock(mu_);
  return eof_ && lines_.empty();
}

}  // namespace base::process
