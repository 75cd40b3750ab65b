#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/process.h"
#include "brackwin_core/file_lock.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using brackwin_core::file_lock::FileLock;
using brackwin_core::file_lock::LockClock;
using namespace std::chrono_literals;

// Time that passes only when the lock sleeps: every sleep moves the monotonic clock
// (and, when asked, the wall clock) forward by its duration.
struct FakeTime {
  std::chrono::steady_clock::time_point mono0 = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point wall0 = std::chrono::system_clock::now();
  std::chrono::milliseconds elapsed{0};
  bool wall_moves = true;
  int sleeps = 0;

  LockClock clock() {
    return LockClock{
        [this] { return mono0 + elapsed; },
        [this] { return wall_moves ? wall0 + elapsed : wall0; },
        [this](std::chrono::milliseconds d) {
          ++sleeps;
          elapsed += d;
        },
    };
  }
};

void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  const timespec times[2] = {ts, ts};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n') + 1); }

TEST(FileLock, HeldLockFileHoldsPidThenTokenAndIsRemovedOnDrop) {
  testsupport::TempDir dir;
  const fs::path path = dir / "made" / "on" / "demand.lock";
  {
    FakeTime t;
    FileLock lock = FileLock::acquire(path, t.clock());
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(t.sleeps, 1);  // the missing directory costs one round
    const std::string content = testsupport::read_file(path);
    EXPECT_EQ(first_line(content), std::to_string(getpid()) + "\n");
    EXPECT_EQ(content.size(), first_line(content).size() + 17);  // 16 hex digits and a line feed
    FileLock moved(std::move(lock));
    EXPECT_FALSE(lock.held());  // NOLINT: the moved-from guard releases nothing
  }
  EXPECT_FALSE(fs::exists(path));

  // Two acquisitions never share a token.
  std::string a, b;
  {
    FileLock l = FileLock::acquire(path);
    a = testsupport::read_file(path);
  }
  {
    FileLock l = FileLock::acquire(path);
    b = testsupport::read_file(path);
    fs::remove(path);  // gone before the drop: the drop does nothing visible
  }
  EXPECT_NE(a, b);
  EXPECT_FALSE(fs::exists(path));
}

TEST(FileLock, StaleFileIsRemovedAtTheFirstAttempt) {
  testsupport::TempDir dir;
  const fs::path path = dir / "x.lock";
  testsupport::write_file(path, "999999\n");
  FakeTime t;
  set_mtime(path, t.wall0 - 11s);
  FileLock lock = FileLock::acquire(path, t.clock());
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(t.sleeps, 0);
  EXPECT_EQ(first_line(testsupport::read_file(path)), std::to_string(getpid()) + "\n");
}

TEST(FileLock, UnreleasedFileIsTakenOnceMoreThanTenSecondsOld) {
  testsupport::TempDir dir;
  const fs::path path = dir / "x.lock";
  testsupport::write_file(path, "999999\n");
  FakeTime t;
  set_mtime(path, t.wall0 - 2s);
  FileLock lock = FileLock::acquire(path, t.clock());
  EXPECT_TRUE(lock.held());
  // Polls every 5 ms until the file is strictly more than 10 s old: 8.005 s.
  EXPECT_EQ(t.sleeps, 1601);
  EXPECT_EQ(t.elapsed, 8005ms);
}

TEST(FileLock, UncreatableDirectoryGivesUnheldGuardAfterTwentySeconds) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "file", "in the way");
  FakeTime t;
  {
    FileLock lock = FileLock::acquire(dir / "file" / "sub" / "x.lock", t.clock());
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(t.elapsed, 20000ms);
    EXPECT_EQ(t.sleeps, 4000);
  }
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(testsupport::read_file(dir / "file"), "in the way");
}

TEST(FileLock, AfterTwentySecondsEveryFoundFileIsRemovedWithoutSleeping) {
  testsupport::TempDir dir;
  const fs::path path = dir / "x.lock";
  testsupport::write_file(path, "1\n");
  // Other parties keep taking the lock: whenever the file is missing, one creates it.
  std::atomic<bool> done{false};
  std::atomic<int> recreated{0};
  std::thread others([&] {
    while (!done && recreated < 2000) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) {
        ::close(fd);
        ++recreated;
      }
    }
  });
  FakeTime t;
  t.wall_moves = false;  // the files never age
  FileLock lock = FileLock::acquire(path, t.clock());
  done = true;
  others.join();
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(t.sleeps, 4000);  // only before the 20 s were up
  EXPECT_EQ(first_line(testsupport::read_file(path)), std::to_string(getpid()) + "\n");
}

TEST(FileLock, TakenOverGuardLeavesTheNewHoldersFile) {
  testsupport::TempDir dir;
  const fs::path path = dir / "x.lock";
  std::optional<FileLock> a(FileLock::acquire(path));
  ASSERT_TRUE(a->held());
  set_mtime(path, std::chrono::system_clock::now() - 11s);  // A overstayed its 10 s
  std::optional<FileLock> b(FileLock::acquire(path));
  ASSERT_TRUE(b->held());
  const std::string b_content = testsupport::read_file(path);
  a.reset();
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(testsupport::read_file(path), b_content);
  EXPECT_EQ(first_line(b_content), std::to_string(getpid()) + "\n");
  b.reset();
  EXPECT_FALSE(fs::exists(path));
}

// A lock taken through a directory descriptor stays in that directory when the folder
// is swapped for a link between opening it and locking, and a link at the lock's name
// is never followed: nothing outside is created or removed.
TEST(FileLock, LockInAnOpenDirectoryIgnoresASwappedFolderAndLinks) {
  testsupport::TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(dir / "proj" / ".brackwin");
  const int opened = ::open((dir / "proj" / ".brackwin").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  fs::rename(dir / "proj" / ".brackwin", dir / "proj" / "moved");
  fs::create_directory_symlink(outside, dir / "proj" / ".brackwin");
  {
    FileLock lock = FileLock::acquire_at(opened, "memory.md.lock");
    ::close(opened);  // the guard holds a descriptor of its own
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(fs::exists(dir / "proj" / "moved" / "memory.md.lock"));
    EXPECT_TRUE(fs::is_empty(outside));
  }
  EXPECT_FALSE(fs::exists(dir / "proj" / "moved" / "memory.md.lock"));

  // A fresh link at the name counts as someone's lock file; once it is stale it is
  // removed as a link, and its target is never made.
  const int moved = ::open((dir / "proj" / "moved").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(moved, 0);
  fs::create_symlink(outside / "target", dir / "proj" / "moved" / "x.lock");
  {
    FakeTime t;
    FileLock lock = FileLock::acquire_at(moved, "x.lock", t.clock());
    EXPECT_TRUE(lock.held());
    EXPECT_GT(t.elapsed, 5s);  // counted as a fresh lock file until it aged
    EXPECT_FALSE(fs::is_symlink(dir / "proj" / "moved" / "x.lock"));
    EXPECT_TRUE(fs::is_empty(outside));
  }
  ::close(moved);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "proj" / "moved" / "x.lock")));
}

TEST(FileLock, ExcludesSeparateProcesses) {
  testsupport::TempDir dir;
  const fs::path lock = dir / "counter.lock";
  const fs::path counter = dir / "counter";
  base::process::Command c(
      {testsupport::bwprobe_path().string(), "lock", lock.string(), "0", counter.string(), "1000"});
  auto first = base::process::Child::spawn(c);
  auto second = base::process::Child::spawn(c);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(first->wait().success());
  EXPECT_TRUE(second->wait().success());
  EXPECT_EQ(testsupport::read_file(counter), "2000");
  EXPECT_FALSE(fs::exists(lock));

  auto once = base::process::run(base::process::Command({testsupport::bwprobe_path().string(), "lock", lock.string(), "1"}));
  ASSERT_TRUE(once.ok());
  EXPECT_TRUE(once->status.success());
  EXPECT_EQ(once->out.rfind("held ", 0), 0u) << once->out;
  EXPECT_FALSE(fs::exists(lock));
}

}  // namespace
