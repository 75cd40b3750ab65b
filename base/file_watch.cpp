/*
 * Turns a folder's inotify events into calls of one callback for a single file name.
 * FileWatch::start opens the inotify descriptor and a stop eventfd and then launches the thread;
 * run sleeps in poll on both, drains the queue and calls back at most once per drain, however many
 * events matched. The destructor writes the eventfd and joins.
 */
#include "base/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace base {

void drain_inotify(int fd, std::vector<char>& buffer, const std::function<void(const inotify_event&)>& each) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // An empty queue makes the non-blocking read return -1, which is the normal way out.
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      // Events vary in size: the header is followed by len bytes of name, so the step must count
      // both.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      each(*event);
    }
  }
}

Result<std::unique_ptr<FileWatch>> FileWatch::start(const std::filesystem::path& file, std::function<void()> changed) {
  const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!fd) return Error(std::string("inotify_init1: ") + std::strerror(errno));
  const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR;
  if (::inotify_add_watch(fd.get(), folder.c_str(), mask) < 0) {
    return Error("inotify_add_watch " + folder.string() + ": " + std::strerror(errno));
  }
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) return Error(std::string("eventfd: ") + std::strerror(errno));
  std::unique_ptr<FileWatch> watch(
      new FileWatch(std::move(fd), std::move(stop), file.filename().string(), std::move(changed)));
  // Started only once the object is complete, since run uses its descriptors, name and callback
  // from the first moment.
  watch->thread_ = std::thread([w = watch.get()] { w->run(); });
  return watch;
}

FileWatch::FileWatch(UniqueFd inotify_fd, UniqueFd stop_fd, std::string name, std::function<void()> changed)
    : inotify_fd_(std::move(inotify_fd)),
      stop_fd_(std::move(stop_fd)),
      name_(std::move(name)),
      changed_(std::move(changed)) {}

FileWatch::~FileWatch() {
  const uint64_t one = 1;
  // An eventfd write fails only on overflow, which one write a watch's life cannot reach.
  while (::write(stop_fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  // Joining before the members go keeps the descriptors and callback alive while run still uses
  // them; changed_ must therefore not destroy the watch.
  if (thread_.joinable()) thread_.join();
}

void FileWatch::run() {
  std::vector<char> buffer(4096);
  for (;;) {
    pollfd fds[2] = {{inotify_fd_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    bool ours = false;
    drain_inotify(inotify_fd_.get(), buffer, [&](const inotify_event& event) {
      // An overflowed queue lost events, ours perhaps among them.
      if ((event.mask & IN_Q_OVERFLOW) || (event.len > 0 && name_ == event.name)) ours = true;
    });
    if (ours) changed_();
  }
}

}  // namespace base
