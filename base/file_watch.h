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

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "base/result.h"

namespace base {

class FileWatch {
 public:
  // Fails when the folder cannot be watched (missing, no notifications available).
  static Result<std::unique_ptr<FileWatch>> start(const std::filesystem::path& file, std::function<void()> changed);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

 private:
  FileWatch(int inotify_fd, int stop_fd, std::string name, std::function<void()> changed);
  void run();

  int inotify_fd_;
  int stop_fd_;
  std::string name_;
  std::function<void()> changed_;
  std::thread thread_;
};

}  // namespace base
