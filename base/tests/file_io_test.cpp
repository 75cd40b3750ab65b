// Saving a user's file, and reading a bounded prefix of one: a failed write leaves the file as it was, a link survives, the
// mode is kept, and a folder that refuses new files still lets a writable file be saved.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "testsupport/testsupport.h"

namespace base {
namespace {

namespace fs = std::filesystem;

size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(SaveUserFile, AWriteCutShortLeavesTheFileWhole) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "f";
  const std::string original(50, 'o');
  testsupport::write_file(file, original);
  // A child whose file size limit stops the write after 100 bytes (SIGXFSZ ignored, so
  // the write fails with EFBIG instead of killing it).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto saved = save_user_file(file, std::string(1000, 'n'), ReplaceOptions{.sync = true, .create_temp = nullptr});
    _exit(saved.ok() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);  // reported as a failure
  EXPECT_EQ(testsupport::read_file(file), original);
  EXPECT_EQ(entries(dir.path()), 1u);  // no temporary file left
}

TEST(SaveUserFile, FollowsALinkAndKeepsTheMode) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "real");
  const fs::path target = dir.path() / "real" / "t";
  testsupport::write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const fs::path link = dir.path() / "link";
  fs::create_symlink("real/t", link);

  ASSERT_TRUE(save_user_file(link, "new").ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testsupport::read_file(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir.path() / "real"), 1u);
}

TEST(SaveUserFile, AFolderRefusingTheTemporaryFileFallsBackToTheDirectWrite) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "f";
  testsupport::write_file(file, "old");
  ReplaceOptions refuse;
  refuse.create_temp = [](int, const char*, mode_t) {
    errno = EACCES;
    return -1;
  };
  ASSERT_TRUE(save_user_file(file, "new", refuse).ok());
  EXPECT_EQ(testsupport::read_file(file), "new");

  // Without a file to write there is nothing to fall back on; other errors do not fall back.
  EXPECT_FALSE(save_user_file(dir.path() / "missing", "x", refuse).ok());
  ReplaceOptions full;
  full.create_temp = [](int, const char*, mode_t) {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_FALSE(save_user_file(file, "newer", full).ok());
  EXPECT_EQ(testsupport::read_file(file), "new");
}

TEST(ReadFilePrefix, ReadsAtMostTheLimitOfRegularFilesOnly) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "short", "abc");
  testsupport::write_file(dir / "long", std::string(200000, 'x') + "tail");
  testsupport::write_file(dir / "empty", "");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  fs::create_directories(dir / "folder");

  struct Case {
    std::string name;
    size_t max;
    std::optional<std::string> bytes;  // none: an error
  };
  const std::vector<Case> cases = {
      {"short", 10, "abc"},
      {"short", 3, "abc"},
      {"short", 2, "ab"},
      {"long", 150000, std::string(150000, 'x')},
      {"long", 1 << 20, std::string(200000, 'x') + "tail"},
      {"empty", 10, ""},
      {"pipe", 10, std::nullopt},  // no writer: would block a plain read
      {"folder", 10, std::nullopt},
      {"missing", 10, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.max));
    auto got = base::read_file_prefix(dir / c.name, c.max);
    ASSERT_EQ(got.ok(), c.bytes.has_value());
    if (got.ok()) {
      EXPECT_EQ(*got, *c.bytes);
    }
  }
  EXPECT_EQ(base::read_file_prefix(dir / "missing", 1).error().kind(), base::ErrorKind::NotFound);
  EXPECT_EQ(base::read_file_prefix(dir / "pipe", 1).error().kind(), base::ErrorKind::Io);
}

}  // namespace
}  // namespace base
