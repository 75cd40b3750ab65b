#include "base/root_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using base::ErrorKind;
using base::RootDir;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The kernel's lookup with the walk behind it, and the walk alone (older kernels).
const RootDir::Options kModes[] = {{.use_openat2 = true}, {.use_openat2 = false}};

struct Tree {
  TempDir tmp;
  fs::path root = tmp / "root";
  Tree() {
    write_file(root / "src/a.txt", "alpha");
    write_file(root / "src/deep/b.txt", "beta");
    write_file(tmp / "outside.txt", "secret");
    fs::create_symlink("src/a.txt", root / "rel_in");
    fs::create_symlink(root / "src/a.txt", root / "abs_in");
    fs::create_symlink(root / "src", root / "abs_dir");
    fs::create_symlink("deep/..", root / "src/up");          // back to src, through a real ".."
    fs::create_symlink("../a.txt", root / "src/deep/a_up");  // one level up, still inside
    fs::create_symlink("rel_in", root / "chain");
    fs::create_symlink("../outside.txt", root / "rel_out");
    fs::create_symlink(tmp / "outside.txt", root / "abs_out");
    fs::create_symlink("..", root / "parent");
    fs::create_symlink("nothing", root / "dangling");
    fs::create_symlink("loop", root / "loop");
    fs::create_symlink("/proc/self/cwd", root / "magic");
  }
};

TEST(RootDir, FollowsLinksThatStayInsideAndRefusesTheRest) {
  Tree t;
  const std::string abs_inside = (t.root / "src/a.txt").string();
  const std::string abs_outside = (t.tmp / "outside.txt").string();
  const std::string abs_sibling = (t.tmp / "root2/x").string();
  struct Case {
    std::string path;
    std::string content;  // when read
    ErrorKind kind = ErrorKind::Other;  // when refused
  };
  const std::vector<Case> cases = {
      {"src/a.txt", "alpha"},
      {"./src//a.txt", "alpha"},
      {"src/a.txt/.", "alpha"},  // a trailing "." names what is before it
      {"rel_in", "alpha"},
      {"chain", "alpha"},                // a link to a link
      {"abs_in", "alpha"},               // absolute, but beneath the root
      {"abs_dir/deep/b.txt", "beta"},    // an absolute link to a folder on the way
      {"src/up/a.txt", "alpha"},
      {"src/deep/a_up", "alpha"},
      {"src/deep/../a.txt", "alpha"},
      {abs_inside, "alpha"},             // the root's own path in front
      {"rel_out", "", ErrorKind::Outside},
      {"abs_out", "", ErrorKind::Outside},
      {"parent/outside.txt", "", ErrorKind::Outside},
      {"../outside.txt", "", ErrorKind::Outside},
      {"src/../../outside.txt", "", ErrorKind::Outside},
      {abs_outside, "", ErrorKind::Outside},
      {abs_sibling, "", ErrorKind::Outside},  // "root2" only begins like "root"
      {"magic/x", "", ErrorKind::Outside},
      {"dangling", "", ErrorKind::Outside},  // nothing there to show it stays inside
      {"", "", ErrorKind::Outside},
      {".", "", ErrorKind::Outside},
      {"src/", "", ErrorKind::Outside},
      {"src/..", "", ErrorKind::Outside},
      {"src/missing.txt", "", ErrorKind::NotFound},
      {"loop", "", ErrorKind::Io},
  };
  for (const auto& mode : kModes) {
    auto root = RootDir::open(t.root, mode);
    ASSERT_TRUE(root.ok());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + (mode.use_openat2 ? " (openat2)" : " (walk)"));
      auto read = root->read_file(c.path);
      if (c.content.empty()) {
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().kind(), c.kind) << read.error().chain();
      } else {
        ASSERT_TRUE(read.ok()) << read.error().chain();
        EXPECT_EQ(*read, c.content);
      }
    }

    // Folders: the root itself, links to folders inside, nothing above it.
    for (std::string ok : {"", ".", "src", "abs_dir", "src/up", "src/deep/..", "abs_dir/deep"}) {
      EXPECT_TRUE(root->open_dir(ok).ok()) << ok;
    }
    for (std::string out : {"..", "parent", "src/../..", "magic"}) {
      auto dir = root->open_dir(out);
      ASSERT_FALSE(dir.ok()) << out;
      EXPECT_EQ(dir.error().kind(), ErrorKind::Outside) << out;
    }
  }
}

TEST(RootDir, ReplacesTheLinkTargetKeepingItsMode) {
  for (const auto& mode : kModes) {
    Tree t;
    auto root = RootDir::open(t.root, mode);
    ASSERT_TRUE(root.ok());
    ::chmod((t.root / "src/a.txt").c_str(), 0750);
    ASSERT_TRUE(root->replace_file("abs_in", "changed").ok());
    EXPECT_EQ(read_file(t.root / "src/a.txt"), "changed");
    EXPECT_TRUE(fs::is_symlink(t.root / "abs_in"));
    EXPECT_EQ(fs::status(t.root / "src/a.txt").permissions() & fs::perms::all, static_cast<fs::perms>(0750));

    ASSERT_TRUE(root->replace_file("src/deep/new.txt", "new").ok());
    EXPECT_EQ(read_file(t.root / "src/deep/new.txt"), "new");

    for (std::string out : {"abs_out", "rel_out", "parent/outside.txt", "dangling", "missing/new.txt"}) {
      auto written = root->replace_file(out, "x");
      EXPECT_FALSE(written.ok()) << out;
    }
    EXPECT_EQ(read_file(t.tmp / "outside.txt"), "secret");
    EXPECT_FALSE(fs::exists(t.root / "nothing"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.root / "src")) ++entries;
    EXPECT_EQ(entries, 3u);  // a.txt, deep, up and no temporary file
  }
}

// Another process swaps a folder of the path with a link to a folder outside, over and
// over: every lookup lands inside or is refused.
TEST(RootDir, StaysBeneathTheRootWhileAFolderIsSwappedForALink) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.use_openat2 ? "openat2" : "walk");
    TempDir tmp;
    write_file(tmp / "root/sub/f.txt", "in");
    write_file(tmp / "out/f.txt", "out");
    fs::create_symlink("../out", tmp / "root/link");
    const std::string root_path = (tmp / "root").string();
    auto root = RootDir::open(tmp / "root", mode);
    ASSERT_TRUE(root.ok());

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      int dir = ::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      while (!stop.load()) swaps += ::renameat2(dir, "sub", dir, "link", RENAME_EXCHANGE) == 0 ? 1 : 0;
      ::close(dir);
    });
    while (swaps.load() == 0) std::this_thread::yield();  // the lookups below all race it
    int read_inside = 0;
    // At least 2,000 lookups, and on until one has found the real folder: the swapper may
    // sit descheduled with the link in place for all of the first ones.
    for (int i = 0; i < 2000 || (read_inside == 0 && i < 1000000); ++i) {
      auto text = root->read_file("sub/f.txt");
      if (text.ok()) {
        EXPECT_EQ(*text, "in");
        ++read_inside;
      }
      auto written = root->replace_file("sub/f.txt", "in");
      if (!written.ok()) {
        EXPECT_EQ(written.error().kind(), ErrorKind::Outside);
      }
    }
    stop = true;
    swapper.join();
    EXPECT_GT(read_inside, 0);
    EXPECT_EQ(read_file(tmp / "out/f.txt"), "out");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp / "out")) ++entries;
    EXPECT_EQ(entries, 1u);
  }
}

}  // namespace
