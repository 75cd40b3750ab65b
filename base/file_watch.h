#pragma once
// A watch on one file by name: a thread of its own waits on the kernel's file
// notifications for the file's folder and calls `changed` whenever a file of that name
// is written, created, moved in or out, or removed. A file replaced by a rename (as
// atomic writes do) is seen as well, since the folder, not the file, is watched.
//
// `changed` runs on the watch's thread and must only note the change (set a flag, wake
// a loop). The watch ends when the object is destroyed (the destructor joins the
// thread).
//
//   auto watch = base::FileWatch::start(path, [flag] { flag->store(true); });
//   if (!watch) ... fall back to checking the file now and then ...

#include <sys/inotify.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace base {

// Reads every event waiting on a non-blocking inotify descriptor, through `buffer`,
// and hands each to `each` (an event's `name` is empty when `len` is 0). The read loop
// of every watch built on the kernel's notifications.
void drain_inotify(int fd, std::vector<char>& buffer, const std::function<void(const inotify_event&)>& each);

class FileWatch {
 public:
  // Fails when the folder cannot be watched (missing, no notifications available).
  static Result<std::unique_ptr<FileWatch>> start(const std::filesystem::path& file, std::function<void()> changed);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

 private:
  FileWatch(UniqueFd inotify_fd, UniqueFd stop_fd, std::string name, std::function<void()> changed);
  void run();

  UniqueFd inotify_fd_;
  UniqueFd stop_fd_;
  std::string name_;
  std::function<void()> changed_;
  std::thread thread_;
};

}  // namespace base
