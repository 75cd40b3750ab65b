// A damaged record kept aside: its bytes under "<name>.corrupt-<ms>" beside it, one warn
// line, and a second record kept in the same millisecond never replacing the first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "braklog/braklog.h"
#include "braklog/keep_aside.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

// Directory iteration has no defined order, so the names are sorted to let a caller compare the
// whole vector.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(KeepAside, RenamesBesideKeepsTheBytesAndLogsOnce) {
  braklog::init();
  testsupport::TempDir dir;
  const fs::path a = dir.path() / "a.json";
  const fs::path b = dir.path() / "b.json";
  const fs::path c = dir.path() / "c.json";
  testsupport::write_file(a, "{tru");
  testsupport::write_file(b, "first");

  auto kept = braklog::keep_aside(a, "brackwin_core::session");
  // An ASSERT leaves the test on failure, so the dereferences of `kept` below never touch an error
  // result.
  ASSERT_TRUE(kept.ok()) << kept.error().chain();
  EXPECT_EQ(kept->parent_path(), dir.path());
  // Milliseconds since 1970 take 13 digits from 2001 until 2286. The full match also rules out
  // extra text after them when the name is free.
  EXPECT_TRUE(std::regex_match(kept->filename().string(), std::regex(R"(a\.json\.corrupt-\d{13})")))
      << *kept;
  EXPECT_EQ(testsupport::read_file(*kept), "{tru");
  EXPECT_FALSE(fs::exists(a));
  const auto lines = braklog::recent_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("WARN  brackwin_core::session] damaged " + a.string() + " kept as " + kept->string()),
            std::string::npos)
      << lines.back();

  // Twice the same name (as when the same store is damaged again at once): both kept.
  const auto first = braklog::keep_aside(b, "agent");
  // The first call moved `b` away, so this creates a new file at the old path. The two calls may
  // or may not share a millisecond; the checks below hold either way.
  testsupport::write_file(b, "second");
  const auto second = braklog::keep_aside(b, "agent");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(testsupport::read_file(*first), "first");
  EXPECT_EQ(testsupport::read_file(*second), "second");

  // Nothing to move: the error says why and nothing is logged or created.
  const std::string last = braklog::recent_lines().back();
  const auto missing = braklog::keep_aside(c, "agent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), ENOENT);
  EXPECT_EQ(braklog::recent_lines().back(), last);
  // The three are the kept copy of `a` and the two of `b`; `c` never existed and the originals
  // were renamed.
  EXPECT_EQ(names_in(dir.path()).size(), 3u);
}

TEST(KeepAside, OnADirectoryDescriptorTheEntryStaysInThatDirectory) {
  braklog::init();
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "project" / ".brackwin");
  // The byte 0xff is never valid UTF-8, so the read at the end shows that the content is not
  // re-encoded.
  testsupport::write_file(dir.path() / "project" / ".brackwin" / "memory.md", "- a\xff\n");
  const int fd = ::open((dir.path() / "project" / ".brackwin").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto kept = braklog::keep_aside_at(fd, "memory.md", ".brackwin/memory.md", "agent");
  ::close(fd);
  // The descriptor is already closed here, since a failing ASSERT returns at once and would leak
  // it.
  ASSERT_TRUE(kept.ok()) << kept.error().chain();
  EXPECT_TRUE(kept->starts_with("memory.md.corrupt-")) << *kept;
  // Comparing the whole listing proves both that the original entry is gone and that nothing else
  // was left behind.
  EXPECT_EQ(names_in(dir.path() / "project" / ".brackwin"), std::vector<std::string>{*kept});
  EXPECT_EQ(testsupport::read_file(dir.path() / "project" / ".brackwin" / *kept), "- a\xff\n");
}

}  // namespace
