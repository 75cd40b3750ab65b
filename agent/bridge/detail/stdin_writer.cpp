/*
 * Moves lines from the calling threads to an agent's stdin through one queue and one thread.
 * `send` and `send_built` push items under `mu_`, and `run` pops them one at a time and writes
 * each in full before taking the next. The pipe is non-blocking, so a full pipe parks the thread
 * in `poll`, where the destructor can still reach it through a second pipe. After the first failed
 * write, items go to the shared `FailureBox` instead of the queue.
 */
#include "agent/bridge/detail/stdin_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace agent::bridge::detail {

StdinWriter::StdinWriter(base::UniqueFd fd, uint64_t id, std::shared_ptr<FailureBox> failures)
    : id_(id), failures_(std::move(failures)), fd_(std::move(fd)) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_.reset(pipe_fds[0]);
    wake_write_.reset(pipe_fds[1]);
  }
  // Without O_NONBLOCK a full pipe would hold the thread inside `write`, where the wake pipe
  // cannot reach it.
  if (fd_.valid()) ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

StdinWriter::~StdinWriter() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  // The notify wakes a thread waiting for work; the byte wakes one in `poll`, and stays readable
  // if that `poll` starts later.
  cv_.notify_all();
  if (wake_write_.valid()) {
    char c = 1;
    (void)!::write(wake_write_.get(), &c, 1);
  }
  thread_.join();
}

void StdinWriter::send(LineKind kind, std::string line) { enqueue(Item{kind, std::move(line), nullptr}); }

void StdinWriter::send_built(LineKind kind, std::function<std::string()> build) {
  enqueue(Item{kind, std::string(), std::move(build)});
}

void StdinWriter::enqueue(Item item) {
  {
    std::lock_guard lock(mu_);
    if (!broken_) {
      queue_.push_back(std::move(item));
      cv_.notify_one();
      return;
    }
  }
  failures_->add(WriteFailure{id_, item.kind, item.take()});
}

StdinWriter::Progress StdinWriter::progress(LineKind kind) const {
  std::lock_guard lock(mu_);
  Progress p;
  p.pending = busy_ && busy_kind_ == kind;
  for (const auto& item : queue_) p.pending = p.pending || item.kind == kind;
  p.blocked = blocked_;
  p.written = written_;
  return p;
}

void StdinWriter::run() {
  for (;;) {
    LineKind kind;
    std::string line;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      busy_kind_ = kind = item.kind;
      lock.unlock();
      // Taken after the unlock, so a slow builder holds up neither `send` nor `progress`; `busy_`
      // is already set, so the line still counts as pending.
      line = item.take();
    }
    // Whole line or failure: a short write goes on where it stopped, EINTR retries,
    // a zero-byte write or any other error counts as a broken pipe.
    bool ok = fd_.valid();
    size_t done = 0;
    while (ok && done < line.size()) {
      ssize_t n = ::write(fd_.get(), line.data() + done, line.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        std::lock_guard lock(mu_);
        written_ += static_cast<uint64_t>(n);
        blocked_ = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        {
          std::lock_guard lock(mu_);
          blocked_ = true;
        }
        pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {wake_read_.get(), POLLIN, 0}};
        int r = ::poll(fds, wake_read_.valid() ? 2 : 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) return;  // stopping
        continue;
      }
      ok = false;
    }
    std::lock_guard lock(mu_);
    busy_ = false;
    blocked_ = false;
    if (stop_) return;
    if (!ok) {
      // Set under the same lock that drains the queue: a concurrent `enqueue` either gets its item
      // in before the drain or sees `broken_` and reports it itself.
      broken_ = true;
      fd_.reset();
      failures_->add(WriteFailure{id_, kind, std::move(line)});
      while (!queue_.empty()) {
        failures_->add(WriteFailure{id_, queue_.front().kind, queue_.front().take()});
        queue_.pop_front();
      }
    }
  }
}

}  // namespace agent::bridge::detail
