// Saving a user's file: a failed write leaves the file as it was, a link survives, the
// mode is kept, and a folder that refuses new files still lets a writable file be saved.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace base
