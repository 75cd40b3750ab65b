/*
 * Checks the default log path, opening for append, the rotation limit and the case where no file
 * can be opened. The tests that write records capture standard error first, because the tee sends
 * each record there as well as to the file. Files are made in temporary directories.
 */
#include <gtest/gtest.h>

#include <string>

#include "braklog/file_sink.h"
#include "braklog/tests/stderr_capture.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using braklog::file_sink::FileTee;

// An empty or relative XDG_DATA_HOME falls through to HOME, and without HOME the path starts at
// ".". BRACKWIN_DATA_DIR is set for all cases to show that it has no effect.
TEST(LogFile, DefaultLocationIgnoresTheDataDirectory) {
  struct Case {
    std::optional<std::string> xdg, home;
    fs::path expected;
  } cases[] = {
      {"/x", "/h", "/x/brackwin/brackwin.log"},
      {std::nullopt, "/h", "/h/.local/share/brackwin/brackwin.log"},
      {"", "/h", "/h/.local/share/brackwin/brackwin.log"},
      {"relative/dir", "/h", "/h/.local/share/brackwin/brackwin.log"},
      {std::nullopt, std::nullopt, "./.local/share/brackwin/brackwin.log"},
  };
  testsupport::ScopedEnv data("BRACKWIN_DATA_DIR", "/d");
  for (const auto& c : cases) {
    testsupport::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    testsupport::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(braklog::file_sink::default_log_file(), c.expected);
  }
}

TEST(LogFile, OpenAppendCreatesDirectoriesAndReportsSize) {
  testsupport::TempDir dir;
  auto fresh = braklog::file_sink::open_append(dir / "a" / "b" / "x.log");
  EXPECT_TRUE(fresh.file.valid());
  EXPECT_EQ(fresh.size, 0u);
  testsupport::write_file(dir / "y.log", "12345");
  EXPECT_EQ(braklog::file_sink::open_append(dir / "y.log").size, 5u);
  // A regular file stands where a directory is needed, so neither the parent folder nor the log
  // can be created.
  testsupport::write_file(dir / "file", "");
  auto blocked = braklog::file_sink::open_append(dir / "file" / "z.log");
  EXPECT_FALSE(blocked.file.valid());
  EXPECT_EQ(blocked.size, 0u);
}

TEST(LogFile, RotatesOnlyPastFourMebibytes) {
  testsupport::TempDir dir;
  const fs::path log = dir / "brackwin.log";
  const fs::path old = dir / "brackwin.log.1";
  const std::string record = "123456789\n";
  braklog_test::StderrCapture capture;

  // Exactly 4 MiB after the record: appended.
  testsupport::write_file(log, std::string(4194294, 'a'));
  {
    FileTee tee(log);
    // 4194294 + 10 = 4194304, which equals kMaxLogBytes, and only a larger total rotates.
    EXPECT_EQ(tee.write(record), record.size());
    EXPECT_EQ(tee.written(), 4194304u);
  }
  EXPECT_EQ(fs::file_size(log), 4194304u);
  EXPECT_FALSE(fs::exists(old));

  // One byte more: the file moves to .1 (replacing an older one) first.
  testsupport::write_file(log, std::string(4194300, 'b'));
  testsupport::write_file(old, "older");
  {
    FileTee tee(log);
    // 4194300 + 10 = 4194310 is past the limit, so the file is renamed over "older" and the record
    // starts an empty one.
    tee.write(record);
    EXPECT_EQ(tee.written(), record.size());
    tee.write(record);
  }
  EXPECT_EQ(testsupport::read_file(log), record + record);
  EXPECT_EQ(fs::file_size(old), 4194300u);
  // One record came from the first tee and two from the second; rotation does not touch standard
  // error.
  EXPECT_EQ(capture.text(), record + record + record);
}

TEST(LogFile, UnwritableLocationStillReachesStderr) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "file", "");
  braklog_test::StderrCapture capture;
  FileTee tee(dir / "file" / "brackwin" / "brackwin.log");
  EXPECT_FALSE(tee.has_file());
  EXPECT_EQ(tee.write("one\n"), 4u);
  // The result is the length of the standard error text, 6, not the 5 bytes meant for the file.
  EXPECT_EQ(tee.write("plain\n", "file\n"), 6u);
  EXPECT_EQ(capture.text(), "one\nplain\n");
}

}  // namespace
