#include "base/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace base {

Result<std::unique_ptr<FileWatch>> FileWatch::start(const std::filesystem::path& file, std::function<void()> changed) {
  const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return Error(std::string("inotify_init1: ") + std::strerror(errno));
  const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR;
  if (::inotify_add_watch(fd, folder.c_str(), mask) < 0) {
    const int err = errno;
    ::close(fd);
    return Error("inotify_add_watch " + folder.string() + ": " + std::strerror(err));
  }
  const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    const int err = errno;
    ::close(fd);
    return Error(std::string("eventfd: ") + std::strerror(err));
  }
  std::unique_ptr<FileWatch> watch(new FileWatch(fd, stop, file.filename().string(), std::move(changed)));
  watch->thread_ = std::thread([w = watch.get()] { w->run(); });
  return watch;
}

FileWatch::FileWatch(int inotify_fd, int stop_fd, std::string name, std::function<void()> changed)
    : inotify_fd_(inotify_fd), stop_fd_(stop_fd), name_(std::move(name)), changed_(std::move(changed)) {}

FileWatch::~FileWatch() {
  const uint64_t one = 1;
  // An eventfd write fails only on overflow, which one write a watch's life cannot reach.
  while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  ::close(inotify_fd_);
  ::close(stop_fd_);
}

void FileWatch::run() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    bool ours = false;
    for (;;) {
      const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An overflowed queue lost events, ours perhaps among them.
        if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && name_ == event->name)) ours = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (ours) changed_();
  }
}

}  // namespace base
