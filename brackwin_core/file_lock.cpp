#include "brackwin_core/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/unique_fd.h"

namespace brackwin_core::file_lock {
namespace fs = std::filesystem;

namespace {

uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Unpredictable across processes (seeded from the OS once), distinct within one.
std::string new_token() {
  static const uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }();
  static std::atomic<uint64_t> counter{0};
  return fmt::format("{:016x}", splitmix64(seed + counter.fetch_add(1)));
}

void remove_quietly(int dir, const fs::path& path) { ::unlinkat(dir, path.c_str(), 0); }

// The file's modification time; nullopt when the file is gone, and the epoch when it
// cannot be read otherwise. A link counts as a file of its own (its own time), so one
// put in the lock's place ages out like a lock file instead of being followed.
std::optional<std::chrono::system_clock::time_point> modification_time(int dir, const fs::path& path,
                                                                        bool& unreadable) {
  unreadable = false;
  struct stat st;
  if (::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    unreadable = errno != ENOENT;
    return std::nullopt;
  }
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// The second line of the lock file, or nullopt when it cannot be read.
std::optional<std::string> token_on_disk(int dir, const fs::path& path) {
  base::UniqueFd fd(::openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  char buf[128];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  std::string_view text(buf, static_cast<size_t>(n));
  const size_t first = text.find('\n');
  if (first == std::string_view::npos) return std::string();
  text.remove_prefix(first + 1);
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

const LockClock& LockClock::system() {
  static const LockClock clock{
      [] { return std::chrono::steady_clock::now(); },
      [] { return std::chrono::system_clock::now(); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
  return clock;
}

FileLock::FileLock(base::UniqueFd dir, fs::path path, bool held, std::string token)
    : dir_(std::move(dir)), path_(std::move(path)), held_(held), token_(std::move(token)) {}

FileLock::FileLock(FileLock&& other) noexcept
    : dir_(std::move(other.dir_)), path_(std::move(other.path_)), held_(std::exchange(other.held_, false)),
      token_(std::move(other.token_)) {}

int FileLock::dir_fd() const { return dir_ ? dir_.get() : AT_FDCWD; }

FileLock FileLock::acquire(const fs::path& path) { return acquire(path, LockClock::system()); }

FileLock FileLock::acquire(const fs::path& path, const LockClock& clock) {
  return acquire_in(base::UniqueFd(), path, clock);
}

FileLock FileLock::acquire_at(int dir, const std::string& name) {
  return acquire_at(dir, name, LockClock::system());
}

FileLock FileLock::acquire_at(int dir, const std::string& name, const LockClock& clock) {
  base::UniqueFd own(::fcntl(dir, F_DUPFD_CLOEXEC, 3));
  // Without a descriptor of its own the guard could not release through the same
  // directory: it comes back unheld, as after a long failure.
  if (!own) return FileLock(base::UniqueFd(), name, false, {});
  return acquire_in(std::move(own), name, clock);
}

FileLock FileLock::acquire_in(base::UniqueFd dir_fd, fs::path path, const LockClock& clock) {
  const int dir = dir_fd ? dir_fd.get() : AT_FDCWD;
  const auto start = clock.monotonic();
  auto waited_long_enough = [&] {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - start) >= kTakeOverAfter;
  };
  for (;;) {
    // 1. Exclusive creation.
    base::UniqueFd fd(::openat(dir, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd) {
      // 2. Ours: the pid on the first line, this acquisition's token on the second.
      std::string token = new_token();
      const std::string content = fmt::format("{}\n{}\n", ::getpid(), token);
      const ssize_t n = ::write(fd.get(), content.data(), content.size());
      if (n != static_cast<ssize_t>(content.size())) token.clear();
      return FileLock(std::move(dir_fd), std::move(path), true, std::move(token));
    }
    if (errno == EEXIST) {
      // 3a. Unreadable: clear it away and try again at once. A file that has just
      // vanished (its holder released it) is not removed: by now the name may belong
      // to a new holder, whose file would be lost.
      bool unreadable = false;
      const auto mtime = modification_time(dir, path, unreadable);
      if (!mtime) {
        if (unreadable) remove_quietly(dir, path);
        continue;
      }
      // 3b. Stale: the holder has had more than its 10 s. A time in the future is fresh.
      if (clock.wall() - *mtime > kStaleAfter) {
        remove_quietly(dir, path);
        continue;
      }
      // 3c. Waited 20 s: take it over, whoever holds it now.
      if (waited_long_enough()) {
        remove_quietly(dir, path);
        continue;
      }
      // 3d.
      clock.sleep(kPollInterval);
      continue;
    }
    // 4. Any other failure, as a rule a missing directory (created only for a lock
    // named by path: an open directory exists). A folder that refuses new files (no
    // permission, a read-only mount) refuses every party's lock file alike: waiting 20 s
    // for it only holds up the write, which then fails with the real reason.
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      return FileLock(std::move(dir_fd), std::move(path), false, {});
    }
    if (!dir_fd) {
      // Lock files live beside the user's records: the folders made for them are private.
      (void)base::make_folders(path.parent_path(), true);
    }
    if (waited_long_enough()) return FileLock(std::move(dir_fd), std::move(path), false, {});
    clock.sleep(kPollInterval);
  }
}

FileLock::~FileLock() {
  if (!held_) return;
  if (!token_.empty()) {
    // Taken over meanwhile (our file aged past 10 s or a waiter gave up waiting): the
    // file now belongs to someone else and stays.
    const auto on_disk = token_on_disk(dir_fd(), path_);
    if (on_disk && *on_disk != token_) return;
  }
  remove_quietly(dir_fd(), path_);
}

}  // namespace brackwin_core::file_lock
