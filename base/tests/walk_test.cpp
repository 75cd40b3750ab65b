/*
 * Builds small trees in temporary directories, walks them and compares the reported entries with
 * the expected ones. It covers three presets, file_tree, search and structural, which differ in
 * whether they show hidden entries, need a repository before git rules count, and read rules above
 * the root. Most tests go through walked, which sorts the entries; tests about order, depth or
 * stopping pass their own visitor, whose return value decides if the walk goes on. The last tests
 * settle which ignore source wins and where git's global ignore file is looked up.
 */
#include "base/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

// Every reported entry, directories with a trailing "/", sorted.
std::vector<std::string> walked(const fs::path& root, const base::WalkOptions& o) {
  std::vector<std::string> out;
  base::walk(root, o, [&](const base::WalkEntry& e) {
    out.push_back(std::string(e.rel) + (e.type == base::WalkType::Dir ? "/" : ""));
    return true;
  });
  // Sorting hides the visiting order, so tests that care about order collect entries themselves.
  std::sort(out.begin(), out.end());
  return out;
}

// Matches the whole string, so a directory is found only with its trailing slash.
bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A .git directory is left out at every level, here the root and sub, while another hidden name
// such as .env is listed.
TEST(Walk, FileTreeIncludesHiddenButNeverGitDirectory) {
  TempDir t;
  write_file(t / ".env", "X=1");
  write_file(t / ".git/HEAD", "ref: refs/heads/main\n");
  write_file(t / ".git/objects/ab/cdef", "x");
  write_file(t / "sub/.git/config", "");
  write_file(t / "sub/f.txt", "");
  auto rows = walked(t.path(), base::WalkOptions::file_tree());
  EXPECT_EQ(rows, (std::vector<std::string>{".env", "sub/", "sub/f.txt"}));
}

// Without a .git directory the .gitignore files are listed but not obeyed. With one at the root,
// "*.tmp" also reaches down and drops sub/c.tmp.
TEST(Walk, FileTreeAppliesGitRulesOnlyInsideARepository) {
  struct Case {
    const char* name;
    // "." stands for the walk root itself.
    std::vector<std::string> git_dirs;  // where `.git` directories stand
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no repository", {}, {".gitignore", "a.log", "sub/", "sub/.gitignore", "sub/b.log", "sub/c.tmp"}},
      {"repository at the root", {"."}, {".gitignore", "sub/", "sub/.gitignore"}},
      // Only sub's own rules apply inside sub; the root's file lies outside that repository.
      {"repository in sub", {"sub"}, {".gitignore", "a.log", "sub/", "sub/.gitignore", "sub/c.tmp"}},
  };
  for (const Case& c : cases) {
    TempDir t;
    write_file(t / ".gitignore", "*.log\n*.tmp\n");
    write_file(t / "a.log", "");
    write_file(t / "sub/.gitignore", "*.log\n");
    write_file(t / "sub/b.log", "");
    write_file(t / "sub/c.tmp", "");
    // An empty .git directory is enough to make the place a repository for the walker.
    for (const auto& g : c.git_dirs) fs::create_directories(t / g / ".git");
    EXPECT_EQ(walked(t.path(), base::WalkOptions::file_tree()), c.expected) << c.name;
  }
}

// The pattern has no slash, so it matches at every depth: secret.txt and d/secret both go, and d
// stays because d/open is in it.
TEST(Walk, DotIgnoreAppliesWithOrWithoutRepository) {
  for (bool repo : {false, true}) {
    TempDir t;
    if (repo) fs::create_directories(t / ".git");
    write_file(t / ".ignore", "secret*\n");
    write_file(t / "secret.txt", "");
    write_file(t / "d/secret", "");
    write_file(t / "d/open", "");
    EXPECT_EQ(walked(t.path(), base::WalkOptions::file_tree()),
              (std::vector<std::string>{".ignore", "d/", "d/open"}))
        << "repo " << repo;
  }
}

TEST(Walk, FileTreeReadsNothingAboveTheRoot) {
  TempDir t;
  // With the repository and both rule files above proj, a walk of proj that looked upwards would
  // drop both of its files.
  fs::create_directories(t / ".git");
  write_file(t / ".gitignore", "*.log\n");
  write_file(t / ".ignore", "*.tmp\n");
  write_file(t / "proj/a.log", "");
  write_file(t / "proj/a.tmp", "");
  EXPECT_EQ(walked(t / "proj", base::WalkOptions::file_tree()), (std::vector<std::string>{"a.log", "a.tmp"}));
  // Searching does read the ancestors' rules and finds the repository above.
  EXPECT_TRUE(walked(t / "proj", base::WalkOptions::search()).empty());
}

// The link appears as an entry of its own type, and no link/inner.txt follows it. That leaves
// three entries in all.
TEST(Walk, SymbolicLinksAreReportedButNotFollowed) {
  TempDir t;
  write_file(t / "real/inner.txt", "");
  fs::create_directory_symlink(t / "real", t / "link");
  std::vector<std::pair<std::string, base::WalkType>> seen;
  base::walk(t.path(), base::WalkOptions::file_tree(), [&](const base::WalkEntry& e) {
    seen.emplace_back(std::string(e.rel), e.type);
    return true;
  });
  std::sort(seen.begin(), seen.end());
  // An ASSERT, because the lines below index into the vector.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("link"), base::WalkType::Symlink));
  EXPECT_EQ(seen[1], std::make_pair(std::string("real"), base::WalkType::Dir));
  EXPECT_EQ(seen[2], std::make_pair(std::string("real/inner.txt"), base::WalkType::File));
}

// Another process keeps exchanging a folder with a link to a folder outside the root:
// the walk, depth-first for search or breadth-first for the file tree, lists and reads
// only what is inside.
TEST(Walk, StaysInsideTheRootWhileAFolderIsSwappedForALink) {
  for (const auto& [order, options] : {std::pair{"depth-first", base::WalkOptions::search()},
                                       std::pair{"breadth-first", base::WalkOptions::file_tree()}}) {
    SCOPED_TRACE(order);
    TempDir tmp;
    // Both folders have a "deeper" directory but different file names and contents, so a walk that
    // strays outside shows up by name or by text.
    write_file(tmp / "root/sub/deeper/in.txt", "in");
    write_file(tmp / "out/deeper/out.txt", "out");
    fs::create_symlink("../out", tmp / "root/link");
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      // The parent is opened once, and both names in the exchange are relative to this descriptor.
      // The exchange is atomic, so "sub" always exists, either as the folder or as the link.
      int dir = ::open((tmp / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      while (!stop.load()) swaps += ::renameat2(dir, "sub", dir, "link", RENAME_EXCHANGE) == 0 ? 1 : 0;
      ::close(dir);
    });
    while (swaps.load() == 0) std::this_thread::yield();  // every walk below races it
    // The swaps are not synchronized with the walk, so many rounds are needed to hit different
    // moments: before a folder is opened, between its levels and before a file is read.
    for (int i = 0; i < 300; ++i) {
      base::walk(tmp / "root", options, [&](const base::WalkEntry& e) {
        EXPECT_NE(e.name, "out.txt") << e.rel;
        if (e.type == base::WalkType::File) {
          // A read may fail when the swap lands between listing and opening, and that is accepted.
          // Only text that was actually returned has to come from inside.
          auto text = base::read_entry(e);
          if (text.ok()) {
            EXPECT_EQ(*text, "in") << e.rel;
          }
        }
        return true;
      });
    }
    // The flag must be set before the join, or the swapper would loop forever. The join must come
    // before the end of the scope, since the thread uses tmp, stop and swaps by reference.
    stop = true;
    swapper.join();
  }
}

// Depth counts from zero at the root's direct children, so a is at 0, a/b at 1 and a/b/c.txt at 2.
// The root itself is not reported.
TEST(Walk, DirectoryComesBeforeItsContentsAndDepthCounts) {
  TempDir t;
  write_file(t / "a/b/c.txt", "");
  write_file(t / "top.txt", "");
  std::vector<std::string> order;
  base::walk(t.path(), base::WalkOptions::search(), [&](const base::WalkEntry& e) {
    order.push_back(std::string(e.rel) + "@" + std::to_string(e.depth));
    // The full path is the given root joined with the relative one, and the name is the last
    // component.
    EXPECT_EQ(e.path, (t.path() / std::string(e.rel)).string());
    EXPECT_EQ(e.name, fs::path(std::string(e.rel)).filename().string());
    return true;
  });
  // A string that is not found gives order.size(), which is 4 here. The last check of this test
  // therefore means that top.txt was reported at depth 0.
  auto pos = [&](const std::string& s) { return std::find(order.begin(), order.end(), s) - order.begin(); };
  ASSERT_EQ(order.size(), 4u);
  EXPECT_LT(pos("a@0"), pos("a/b@1"));
  EXPECT_LT(pos("a/b@1"), pos("a/b/c.txt@2"));
  EXPECT_NE(pos("top.txt@0"), 4);
}

// The two rule files remove deep.log and the whole of b/skip, so the comparison also shows that
// rules reach deeper levels when the walk goes level by level.
TEST(Walk, BreadthFirstGivesEachDepthWholeBeforeTheNextWithTheSameRules) {
  TempDir t;
  write_file(t / ".git/HEAD", "ref: refs/heads/main\n");
  write_file(t / ".gitignore", "*.log\n");
  write_file(t / "b/c/d/deep.txt", "");
  write_file(t / "b/c/d/deep.log", "");
  write_file(t / "b/.ignore", "skip/\n");
  write_file(t / "b/skip/x.txt", "");
  write_file(t / "a/one.txt", "");
  write_file(t / "z.txt", "");
  base::WalkOptions depth_first = base::WalkOptions::file_tree();
  // Only the order is changed; the other options stay those of the file tree.
  depth_first.breadth_first = false;
  // The same entries either way.
  EXPECT_EQ(walked(t.path(), base::WalkOptions::file_tree()), walked(t.path(), depth_first));
  std::vector<std::string> order;
  base::walk(t.path(), base::WalkOptions::file_tree(), [&](const base::WalkEntry& e) {
    order.push_back(std::string(e.rel) + "@" + std::to_string(e.depth));
    EXPECT_EQ(e.path, (t.path() / std::string(e.rel)).string());
    return true;
  });
  // Within one depth the entries come in name order, and the children of a come before those of b.
  // The .git directory is missing, although it makes the .gitignore apply.
  EXPECT_EQ(order, (std::vector<std::string>{".gitignore@0", "a@0", "b@0", "z.txt@0", "a/one.txt@1", "b/.ignore@1",
                                             "b/c@1", "b/c/d@2", "b/c/d/deep.txt@3"}));
  // Stopping early keeps the shallowest entries.
  std::vector<std::string> first;
  // The visitor records the entry before it answers, so the fourth one is kept and then ends the
  // walk.
  base::walk(t.path(), base::WalkOptions::file_tree(), [&](const base::WalkEntry& e) {
    first.emplace_back(e.rel);
    return first.size() < 4;
  });
  EXPECT_EQ(first, (std::vector<std::string>{".gitignore", "a", "b", "z.txt"}));
}

// The tree has 20 entries. The fifth call returns false, and a count of exactly 5 shows that the
// visitor is not called again, not even for the directories still waiting.
TEST(Walk, VisitorCanStopTheWalk) {
  TempDir t;
  for (int i = 0; i < 10; ++i) write_file(t / ("d" + std::to_string(i)) / "f", "");
  int count = 0;
  base::walk(t.path(), base::WalkOptions::search(), [&](const base::WalkEntry&) { return ++count < 5; });
  EXPECT_EQ(count, 5);
}

// A root that is missing or is a regular file gives an empty walk, and the visitor is not called.
TEST(Walk, MissingRootYieldsNothing) {
  TempDir t;
  EXPECT_TRUE(walked(t / "nope", base::WalkOptions::search()).empty());
  write_file(t / "file", "");
  EXPECT_TRUE(walked(t / "file", base::WalkOptions::search()).empty());
}

// A hidden directory is skipped with its contents, so a.rs is not reported although its own name
// is not hidden.
TEST(Walk, StructuralSearchSkipsHiddenEntries) {
  TempDir t;
  write_file(t / ".hidden/a.rs", "");
  write_file(t / ".b.rs", "");
  write_file(t / "c.rs", "");
  EXPECT_EQ(walked(t.path(), base::WalkOptions::structural()), (std::vector<std::string>{"c.rs"}));
}

// There is no .git directory here, yet "*.log" applies. The file tree preset would list a.log in
// the same place.
TEST(Walk, SearchAppliesGitRulesOutsideRepository) {
  TempDir t;
  write_file(t / ".gitignore", "*.log\n");
  write_file(t / "a.log", "");
  write_file(t / "b.txt", "");
  EXPECT_EQ(walked(t.path(), base::WalkOptions::search()), (std::vector<std::string>{".gitignore", "b.txt"}));
}

// The negated line cannot bring build/keep back, because its parent is ignored and never opened.
// The rule "build/" needs the whole name, so buildfile is unaffected.
TEST(Walk, IgnoredDirectoryIsNotEntered) {
  TempDir t;
  fs::create_directories(t / ".git");
  write_file(t / ".gitignore", "build/\n!build/keep\n");
  write_file(t / "build/keep", "");
  write_file(t / "buildfile/keep", "");
  EXPECT_EQ(walked(t.path(), base::WalkOptions::search()),
            (std::vector<std::string>{".gitignore", "buildfile/", "buildfile/keep"}));
}

TEST(Walk, IgnoreFilesThatAreNotRegularFilesAreNotRead) {
  TempDir t;
  write_file(t / "elsewhere/rules", "*.log\n");
  write_file(t / "a/x.log", "");
  write_file(t / "b/x.log", "");
  // A planted FIFO would block a reader forever; a linked ignore file is refused as git
  // refuses it.
  ASSERT_EQ(::mkfifo((t / "a/.gitignore").c_str(), 0644), 0);
  // The target holds "*.log", so x.log would vanish from b if the link were followed.
  fs::create_symlink(t / "elsewhere/rules", t / "b/.ignore");
  // For this directory the walk has to return at all: the FIFO has no writer, so a blocking open
  // for reading would hang.
  auto rows = walked(t / "a", base::WalkOptions::search());
  EXPECT_TRUE(has(rows, "x.log"));
  rows = walked(t / "b", base::WalkOptions::search());
  EXPECT_TRUE(has(rows, "x.log"));
}

// Which source decides when several match the same entry.
TEST(Walk, IgnoreSourcePrecedence) {
  struct Case {
    const char* name;
    const char* global;
    const char* exclude;
    const char* root_gitignore;
    // In one directory this file outranks .gitignore in both directions: "!x" here keeps sub/x
    // against an "x" there, and "x" here drops it against a "!x" there.
    const char* root_ignore;
    const char* sub_gitignore;
    bool kept;  // is sub/x reported
  };
  const Case cases[] = {
      {"global alone", "x\n", "", "", "", "", false},
      {"exclude beats global", "x\n", "!x\n", "", "", "", true},
      {"gitignore beats exclude", "", "x\n", "!x\n", "", "", true},
      {"ignore beats gitignore in one directory", "", "", "x\n", "!x\n", "", true},
      {"gitignore beats ignore in the same directory, reversed", "", "", "!x\n", "x\n", "", false},
      {"deeper gitignore beats shallower ignore", "", "", "", "x\n", "!x\n", true},
      {"last line wins within a file", "", "", "x\n!x\nx\n", "", "", false},
  };
  for (const Case& c : cases) {
    TempDir t;
    testsupport::ScopedEnv home("HOME", (t / "home").string());
    // With this variable unset, the global rules are found below HOME, at .config/git/ignore.
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    // Each source is written in every case, and an empty string gives a file without rules. Home
    // lies beside repo, not in it, so its files are not part of the walk.
    write_file(t / "home/.config/git/ignore", c.global);
    // Writing this file also creates the .git directory that makes repo a repository.
    write_file(t / "repo/.git/info/exclude", c.exclude);
    write_file(t / "repo/.gitignore", c.root_gitignore);
    write_file(t / "repo/.ignore", c.root_ignore);
    write_file(t / "repo/sub/.gitignore", c.sub_gitignore);
    write_file(t / "repo/sub/x", "");
    auto rows = walked(t / "repo", base::WalkOptions::search());
    EXPECT_EQ(has(rows, "sub/x"), c.kept) << c.name;
  }
}

// Only the path is looked up. The ignore files it names are not created here, so a result does not
// mean that the file exists.
TEST(Walk, GlobalExcludesFileLookup) {
  TempDir t;
  std::string home = (t / "home").string();
  std::string xdg = (t / "xdg").string();
  struct Case {
    const char* name;
    bool set_xdg;
    // A null pointer in these three fields means that the file is not created.
    const char* xdg_config;   // $XDG_CONFIG_HOME/git/config
    const char* dot_config;   // ~/.config/git/config
    const char* gitconfig;    // ~/.gitconfig
    std::string expected;
  };
  // The config cases show the parsing rules: section and key ignore case, quotes are removed, a
  // comment after the value is dropped and "~/" becomes the home directory. When no config sets
  // the key, the answer falls back to git/ignore below the XDG directory, or below ~/.config
  // without one.
  const Case cases[] = {
      {"default without XDG", false, nullptr, nullptr, nullptr, home + "/.config/git/ignore"},
      {"default with XDG", true, nullptr, nullptr, nullptr, xdg + "/git/ignore"},
      {"gitconfig", false, nullptr, nullptr, "[core]\n\texcludesFile = ~/my-ignore\n", home + "/my-ignore"},
      {"quoted with comment", false, nullptr, nullptr, "[Core]\n  ExcludesFile = \"/x y/ign\" # mine\n", "/x y/ign"},
      {"subsection is not core", false, nullptr, nullptr, "[core \"x\"]\nexcludesfile = /nope\n",
       home + "/.config/git/ignore"},
      {"dot config", false, nullptr, "[core]\nexcludesfile=/from-dot-config\n", nullptr, "/from-dot-config"},
      {"gitconfig wins over XDG config", true, "[core]\nexcludesfile=/xdg\n", nullptr, "[core]\nexcludesfile=/home\n",
       "/home"},
      {"XDG config replaces dot config", true, "[core]\nexcludesfile=/xdg\n", "[core]\nexcludesfile=/dot\n", nullptr,
       "/xdg"},
  };
  for (const Case& c : cases) {
    // Config files left by an earlier case would otherwise take part in this one.
    fs::remove_all(t / "home");
    fs::remove_all(t / "xdg");
    if (c.xdg_config) write_file(t / "xdg/git/config", c.xdg_config);
    if (c.dot_config) write_file(t / "home/.config/git/config", c.dot_config);
    if (c.gitconfig) write_file(t / "home/.gitconfig", c.gitconfig);
    testsupport::ScopedEnv h("HOME", home);
    // An empty optional stands for an unset variable, so the lookup turns to ~/.config.
    testsupport::ScopedEnv x("XDG_CONFIG_HOME", c.set_xdg ? std::optional<std::string>(xdg) : std::nullopt);
    auto got = base::git_global_excludes_file();
    // Must stop the test on an empty result, since the next line dereferences it.
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->string(), c.expected) << c.name;
  }
}

}  // namespace
