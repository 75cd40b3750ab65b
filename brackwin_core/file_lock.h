#pragma once
// An advisory lock file between threads and processes: created exclusively, holding
// the pid, polled every 5 ms, taken over when older than 10 s or after waiting 20 s.
// Take it around one read-change-write of the guarded file and drop it right after.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/unique_fd.h"

namespace brackwin_core::file_lock {

// How long a lock file counts as fresh, how long a waiter waits before taking the
// lock over, and how often it looks again.
inline constexpr std::chrono::seconds kStaleAfter{10};
inline constexpr std::chrono::seconds kTakeOverAfter{20};
inline constexpr std::chrono::milliseconds kPollInterval{5};

// The time sources of acquisition. The system one reads the real clocks and sleeps;
// tests pass their own so that waits of seconds run in microseconds.
struct LockClock {
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<std::chrono::system_clock::time_point()> wall;  // compared with file mtimes
  std::function<void(std::chrono::milliseconds)> sleep;

  static const LockClock& system();
};

class FileLock {
 public:
  // Blocks (polling) until the lock is taken, about 20 s at most; never fails. After
  // 20 s of failures other than an existing file the guard comes back unheld.
  static FileLock acquire(const std::filesystem::path& path);
  static FileLock acquire(const std::filesystem::path& path, const LockClock& clock);
  // The same for the file `name` in the open directory `dir` (duplicated and held by the
  // guard): every step, the release included, goes through that descriptor, so a folder
  // of the path renamed or replaced by a link meanwhile cannot move the lock file
  // elsewhere. A link at `name` is never followed.
  static FileLock acquire_at(int dir, const std::string& name);
  static FileLock acquire_at(int dir, const std::string& name, const LockClock& clock);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Removes the lock file when this guard holds it and the file is still its own.
  ~FileLock();

  // The lock file's path (for acquire_at, its name in the directory).
  const std::filesystem::path& path() const { return path_; }
  bool held() const { return held_; }

 private:
  // Where the lock file is: `path_` from the working directory when `dir_` is not
  // valid, else `path_` in that directory.
  static FileLock acquire_in(base::UniqueFd dir, std::filesystem::path path, const LockClock& clock);
  FileLock(base::UniqueFd dir, std::filesystem::path path, bool held, std::string token);
  int dir_fd() const;

  base::UniqueFd dir_;
  std::filesystem::path path_;
  bool held_ = false;
  // Random per acquisition and written as the file's second line, so that a guard
  // whose lock was taken over does not remove the new holder's file. Empty when it
  // could not be written; the release then removes the file unconditionally.
  std::string token_;
};

}  // namespace brackwin_core::file_lock
