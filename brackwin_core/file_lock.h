#pragma once
// An advisory lock file between threads and processes: created exclusively, holding
// the pid, polled every 5 ms, taken over when older than 10 s or after waiting 20 s.
// Take it around one read-change-write of the guarded file and drop it right after.

#include <filesystem>
#include <string>

namespace brackwin_core::file_lock {

class FileLock {
 public:
  // Blocks (polling) until the lock is taken, about 20 s at most; never fails. After
  // 20 s of failures other than an existing file the guard comes back unheld.
  static FileLock acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Removes the lock file when this guard holds it and the file is still its own.
  ~FileLock();

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return held_; }

 private:
  FileLock(std::filesystem::path path, bool held, std::string token);

  std::filesystem::path path_;
  bool held_ = false;
  std::string token_;  // random per acquisition; proves the file on disk is still ours
};

}  // namespace brackwin_core::file_lock
