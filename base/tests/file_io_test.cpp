// Saving a user's file, and reading a bounded prefix of one: a failed write leaves the file as it was (also written in
// place, where a folder refuses new files, and on a disk that fills up part-way), a link survives, the mode is kept.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "base/unique_fd.h"
#include "testsupport/as_root.h"
#include "testsupport/scoped_umask.h"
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

// A disk that is full after `room` more bytes: writes through the hook stop there with
// ENOSPC, once; later writes (putting old bytes back) go through.
ReplaceOptions filling_up(size_t room, std::shared_ptr<size_t> writes) {
  ReplaceOptions options;
  auto left = std::make_shared<std::optional<size_t>>(room);
  options.write_at = [left, writes](int fd, const char* data, size_t size, off_t offset) -> ssize_t {
    ++*writes;
    if (!*left) return ::pwrite(fd, data, size, offset);
    if (**left == 0) {
      left->reset();
      errno = ENOSPC;
      return -1;
    }
    const ssize_t n = ::pwrite(fd, data, std::min(size, **left), offset);
    if (n > 0) **left -= static_cast<size_t>(n);
    return n;
  };
  return options;
}

TEST(SaveUserFile, ADiskFillingUpPartWayLeavesTheOldBytes) {
  const std::string old_text = std::string(3000, 'o') + "\n";
  struct Case {
    std::string why;
    bool folder_refuses;  // no temporary file: written in place
    int reserve_error;    // what reserving the space says (0: room enough)
    size_t room;          // bytes written before the disk is full
    std::string text;
  };
  const std::vector<Case> cases = {
      {"temporary file, the disk fills up in its middle", false, 0, 1000, std::string(5000, 'n')},
      {"in place, no room for the longer text: nothing is written", true, ENOSPC, 1000, std::string(5000, 'n')},
      {"in place, room reserved, the write fails anyway: the old bytes go back", true, 0, 1000,
       std::string(5000, 'n')},
      {"in place, a shorter text fails half-way: old bytes and length come back", true, 0, 2, "short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::TempDir dir;
    const fs::path file = dir.path() / "f";
    testsupport::write_file(file, old_text);
    auto writes = std::make_shared<size_t>(0);
    ReplaceOptions options = filling_up(c.room, writes);
    options.sync = true;
    if (c.folder_refuses) {
      options.create_temp = [](int, const char*, mode_t) {
        errno = EACCES;
        return -1;
      };
    }
    options.reserve = [&c](int, off_t) { return c.reserve_error; };
    auto saved = save_user_file(file, c.text, options);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code(), ENOSPC) << saved.error().chain();
    EXPECT_EQ(testsupport::read_file(file), old_text);
    EXPECT_EQ(entries(dir.path()), 1u);
    if (c.reserve_error != 0) {
      EXPECT_EQ(*writes, 0u);  // nothing touched
    }

    // With room again the same save writes the whole text, in place or not.
    options.write_at = nullptr;
    options.reserve = nullptr;
    ASSERT_TRUE(save_user_file(file, c.text, options).ok());
    EXPECT_EQ(testsupport::read_file(file), c.text);
    EXPECT_EQ(entries(dir.path()), 1u);
  }
}

// The real thing, on a 1 MB file system of its own that is full: the folder refuses new
// files (root's bypass of permissions dropped), so the file can only be written in place.
TEST(SaveUserFile, AFullDiskAndAFolderRefusingNewFilesLeaveTheFileByteIdentical) {
  if (!testsupport::is_root()) GTEST_SKIP() << "needs root to mount a 1 MB tmpfs; skipped";
  testsupport::SmallTmpfs disk(1 << 20);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  const fs::path folder = disk / "project";
  fs::create_directories(folder);
  const fs::path file = folder / "big.txt";
  std::string original;
  for (size_t line = 0; original.size() < 221184; ++line) original += "line " + std::to_string(line) + (line % 2 ? "\r\n" : "\n");
  original.resize(221184);
  testsupport::write_file(file, original);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  ASSERT_GT(testsupport::fill_disk(disk / "filler"), 0u);
  std::string edited = original;
  edited.insert(edited.size() / 2, "123456789");

  testsupport::WithoutPermissionBypass unprivileged;
  ASSERT_TRUE(unprivileged.ok()) << unprivileged.error();
  ASSERT_LT(::open((folder / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), 0);
  ASSERT_EQ(errno, EACCES);  // the folder really refuses new files

  auto saved = save_user_file(file, edited, ReplaceOptions{.sync = true, .create_temp = nullptr});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code(), ENOSPC) << saved.error().chain();
  EXPECT_TRUE(testsupport::read_file(file) == original);  // byte-identical, not a mix
  EXPECT_EQ(entries(folder), 1u);

  fs::remove(disk / "filler");
  ASSERT_TRUE(save_user_file(file, edited, ReplaceOptions{.sync = true, .create_temp = nullptr}).ok());
  EXPECT_TRUE(testsupport::read_file(file) == edited);
  EXPECT_EQ(entries(folder), 1u);
}


mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Every way a name can lead to the file a save must write: the link stays a link and
// the file it names takes the bytes, its temporary file made beside that file.
TEST(SaveFile, FollowsEveryLinkToTheFileItNamesAndKeepsTheLink) {
  struct Case {
    const char* why;
    std::vector<std::pair<std::string, std::string>> links;  // name -> target, created in order
    std::string target;                                     // the file that must hold the bytes
    bool exists;                                            // the target is there before the save
  };
  const std::vector<Case> cases = {
      {"relative link into another folder", {{"rec.json", "synced/rec.json"}}, "synced/rec.json", true},
      {"absolute link", {{"rec.json", "@/synced/rec.json"}}, "synced/rec.json", true},
      {"chain of two links", {{"mid.json", "synced/rec.json"}, {"rec.json", "mid.json"}}, "synced/rec.json", true},
      {"link from a linked folder", {{"rec.json", "../data/synced/rec.json"}}, "synced/rec.json", true},
      {"no link, a new file", {}, "rec.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data / "synced");
    if (c.exists) testsupport::write_file(data / c.target, "old");
    for (const auto& [name, target] : c.links) {
      const std::string resolved = target.rfind("@", 0) == 0 ? (data.string() + target.substr(1)) : target;
      fs::create_symlink(resolved, data / name);
    }
    ASSERT_TRUE(save_file(data / "rec.json", "new").ok());
    EXPECT_EQ(testsupport::read_file(data / c.target), "new");
    for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(data / link.first)) << link.first;
    EXPECT_EQ(entries(data / "synced"), c.exists ? 1u : 0u);  // no temporary file left anywhere
  }
}

TEST(SaveFile, ADanglingLinkOrALoopIsAClearErrorAndTheLinkStays) {
  struct Case {
    const char* why;
    std::vector<std::pair<std::string, std::string>> links;
    int code;
  };
  const std::vector<Case> cases = {
      {"dangling", {{"rec.json", "synced/gone.json"}}, ENOENT},
      {"dangling at the end of a chain", {{"mid.json", "nowhere.json"}, {"rec.json", "mid.json"}}, ENOENT},
      {"loop of two", {{"a.json", "rec.json"}, {"rec.json", "a.json"}}, ELOOP},
      {"link to itself", {{"rec.json", "rec.json"}}, ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "synced");
    for (const auto& [name, target] : c.links) fs::create_symlink(target, dir.path() / name);
    const size_t before = entries(dir.path());
    for (bool user_file : {false, true}) {
      auto saved = user_file ? save_user_file(dir.path() / "rec.json", "new") : save_file(dir.path() / "rec.json", "new");
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error().code(), c.code) << saved.error().chain();
      EXPECT_NE(saved.error().chain().find("rec.json"), std::string::npos) << saved.error().chain();
      EXPECT_TRUE(fs::is_symlink(dir.path() / "rec.json"));
      EXPECT_EQ(entries(dir.path()), before);
      EXPECT_EQ(entries(dir.path() / "synced"), 0u);
    }
  }
}

// Owner-only files and the folders made for them keep other accounts out whatever the
// umask; other files keep the mode their owner gave them.
TEST(SaveFile, OwnerOnlyModesHoldUnderAnOpenUmask) {
  testsupport::ScopedUmask open_umask(022);
  testsupport::TempDir dir;
  ReplaceOptions owner_only;
  owner_only.owner_only = true;
  owner_only.create_folders = true;
  const fs::path fresh = dir.path() / "data" / "sessions" / "proj" / "s.json";
  ASSERT_TRUE(save_file(fresh, "x", owner_only).ok());
  EXPECT_EQ(mode_of(fresh), 0600u);
  for (const fs::path& folder : {dir.path() / "data", dir.path() / "data" / "sessions", fresh.parent_path()}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  // An existing record written 0644 by an older build is narrowed by its next save.
  const fs::path old = dir.path() / "data" / "workspace.json";
  testsupport::write_file(old, "{}");
  ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
  ASSERT_TRUE(save_file(old, "{ }", owner_only).ok());
  EXPECT_EQ(mode_of(old), 0600u);
  // A record kept through a link in a folder of the user's keeps the mode they gave it.
  const fs::path synced = dir.path() / "synced" / "plans.json";
  fs::create_directories(synced.parent_path());
  testsupport::write_file(synced, "{}");
  ASSERT_EQ(::chmod(synced.c_str(), 0664), 0);
  const fs::path linked = dir.path() / "data" / "linked.json";
  fs::create_symlink(synced, linked);
  ASSERT_TRUE(save_file(linked, "{ }", owner_only).ok());
  EXPECT_EQ(testsupport::read_file(synced), "{ }");
  EXPECT_EQ(mode_of(synced), 0664u);
  EXPECT_TRUE(fs::is_symlink(linked));

  // The user's own file keeps its mode; a new one gets the umask's.
  const fs::path project = dir.path() / "project";
  fs::create_directories(project);
  testsupport::write_file(project / "kept.txt", "a");
  ASSERT_EQ(::chmod((project / "kept.txt").c_str(), 0664), 0);
  ASSERT_TRUE(save_user_file(project / "kept.txt", "b").ok());
  EXPECT_EQ(mode_of(project / "kept.txt"), 0664u);
  ASSERT_TRUE(save_user_file(project / "new.txt", "c").ok());
  EXPECT_EQ(mode_of(project / "new.txt"), 0644u);
  EXPECT_EQ(mode_of(project), 0755u);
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

// Whole reads go straight into a string sized by the file: the rest of a file read
// part-way, a file larger than one read, an empty one, and a pipe that says no size.
TEST(ReadWholeFd, ReadsTheRestOfFilesOfAnySizeAndOfPipes) {
  testsupport::TempDir dir;
  const std::string big = std::string(300000, 'x') + "tail";
  testsupport::write_file(dir / "big", big);
  testsupport::write_file(dir / "empty", "");
  testsupport::write_file(dir / "short", "abcdef");
  EXPECT_EQ(*base::read_whole_file(dir / "big"), big);
  EXPECT_EQ(*base::read_whole_file(dir / "empty"), "");
  {
    base::UniqueFd fd(::open((dir / "short").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(::lseek(fd.get(), 2, SEEK_SET), 2);
    EXPECT_EQ(*base::read_whole_fd(fd.get()), "cdef");
  }
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string piped = std::string(150000, 'p') + "end";  // more than one read and the pipe's buffer
  std::thread writer([&] {
    size_t at = 0;
    while (at < piped.size()) {
      const ssize_t n = ::write(ends[1], piped.data() + at, piped.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(ends[1]);
  });
  auto got = base::read_whole_fd(ends[0]);
  writer.join();
  ::close(ends[0]);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, piped);
}

}  // namespace
}  // namespace base
