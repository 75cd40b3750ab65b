// The bounded read: a prefix of a regular file, and nothing at all from anything else.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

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
