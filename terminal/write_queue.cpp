/*
 * Gathers bytes in one string under a mutex and signals an eventfd once they are appended, so a
 * writer can sleep in poll. The writer then takes the whole backlog in a single swap. It must call
 * clear_wake() before take(): in the other order, a push landing between the two would lose its
 * signal while its bytes stay queued.
 */
#include "terminal/write_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "terminal/detail/log.h"

namespace terminal {

WriteQueue::WriteQueue(size_t capacity) : capacity_(capacity) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

WriteQueue::~WriteQueue() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void WriteQueue::push(std::string_view bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    size_t room = capacity_ > pending_.size() ? capacity_ - pending_.size() : 0;
    if (bytes.size() > room) {
      if (!warned_) {
        detail::warn("terminal input queue full: dropping bytes the shell has not read");
        warned_ = true;
      }
      // With a capacity of 10 and 8 bytes pending, a push of 5 keeps its first 2.
      bytes = bytes.substr(0, room);
      if (bytes.empty()) return;
    }
    pending_.append(bytes);
  }
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
}

std::string WriteQueue::take() {
  std::lock_guard lock(mu_);
  std::string out;
  out.swap(pending_);
  return out;
}

void WriteQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  pending_.clear();
  pending_.shrink_to_fit();
}

bool WriteQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

size_t WriteQueue::pending() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

void WriteQueue::clear_wake() {
  uint64_t value;
  [[maybe_unused]] ssize_t n = ::read(wake_fd_, &value, sizeof value);
}

}  // namespace terminal
