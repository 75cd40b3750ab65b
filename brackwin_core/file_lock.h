#pragma once
// An advisory lock file between threads and processes: created exclusively, holding
// the pid, polled every 5 ms, taken over when older than 10 s or after waiting 20 s.
// Take it around one read-change-write of the guarded file and drop it right after.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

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
  // Random per acquisition and written as the file's second line, so that a guard
  // whose lock was taken over does not remove the new holder's file. Empty when it
  // could not be written; the release then removes the file unconditionally.
  std::string token_;
};

}  // namespace brackwin_core::file_lock
