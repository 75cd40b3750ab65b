/*
 * Checks the project tree in two ways: by scanning folders written to a temporary directory, and
 * by building rows in memory where only expansion or search matters. The scan tests pin down row
 * order, ignore rules, symbolic links, unusable roots, the row cap and the bytes of odd names.
 * Most expectations compare the full list of relative paths, so a missing row, an extra row and a
 * wrong order all fail alike.
 */
#include "file_tree/file_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using file_tree::FileTree;
using file_tree::Node;
using testsupport::TempDir;
using testsupport::write_file;

// Reduces rows to their relative paths, so that one comparison covers both content and order.
std::vector<std::string> rels(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const Node& n : nodes) out.push_back(n.rel);
  return out;
}

// The same for row pointers, as `search` returns them.
std::vector<std::string> rels(const std::vector<const Node*>& nodes) {
  std::vector<std::string> out;
  for (const Node* n : nodes) out.push_back(n->rel);
  return out;
}

// A tree built from paths in tree order; a trailing "/" marks a directory.
FileTree tree_of(const std::vector<std::string>& paths) {
  FileTree t;
  // Taken by value, because the trailing slash is cut from it below. Parents are not filled in: a
  // caller lists each directory itself, ahead of what it holds.
  for (std::string p : paths) {
    Node n;
    n.is_dir = !p.empty() && p.back() == '/';
    // Cut before the depth is counted, or "a/" would land at depth 1 instead of 0. With it gone,
    // "a/b/" gives rel "a/b", depth 1 and name "b".
    if (n.is_dir) p.pop_back();
    n.rel = p;
    n.depth = static_cast<size_t>(std::count(p.begin(), p.end(), '/'));
    n.name = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
    t.nodes.push_back(n);
  }
  return t;
}

// Comparing whole strings would put "docs.md" before "docs/x.md", since '.' sorts below '/'. The
// expected order keeps a directory's rows right behind it.
TEST(FileTree, ScanOrdersRowsAndTogglesDirectories) {
  TempDir t;
  write_file(t / "docs/x.md", "");
  write_file(t / "docs.md", "");
  FileTree tree = FileTree::scan(t.path(), 2000);
  ASSERT_EQ(rels(tree.nodes), (std::vector<std::string>{"docs", "docs/x.md", "docs.md"}));
  EXPECT_TRUE(tree.nodes[0].is_dir);
  EXPECT_EQ(tree.nodes[1].depth, 1u);
  EXPECT_EQ(tree.nodes[1].name, "x.md");
  EXPECT_TRUE(tree.expanded.empty());

  EXPECT_EQ(rels(tree.visible()), (std::vector<std::string>{"docs", "docs.md"}));
  tree.toggle("docs");
  EXPECT_EQ(rels(tree.visible()), (std::vector<std::string>{"docs", "docs/x.md", "docs.md"}));
  tree.toggle("docs");
  EXPECT_EQ(rels(tree.visible()), (std::vector<std::string>{"docs", "docs.md"}));
  // Neither a file row nor an unknown path may enter the expanded set.
  tree.toggle("docs.md");
  tree.toggle("nowhere");
  EXPECT_TRUE(tree.expanded.empty());
  EXPECT_TRUE(FileTree().visible().empty());
}

// Collapsing "a" hides "a/b" without forgetting that it was open, so reopening "a" brings back
// "a/b/c.txt" with no second toggle.
TEST(FileTree, NestedExpansionSurvivesCollapsingTheParent) {
  FileTree tree = tree_of({"a/", "a/b/", "a/b/c.txt", "z"});
  tree.toggle("a");
  tree.toggle("a/b");
  EXPECT_EQ(rels(tree.visible()), (std::vector<std::string>{"a", "a/b", "a/b/c.txt", "z"}));
  tree.toggle("a");
  EXPECT_EQ(rels(tree.visible()), (std::vector<std::string>{"a", "z"}));
  tree.toggle("a");
  EXPECT_EQ(rels(tree.visible()), (std::vector<std::string>{"a", "a/b", "a/b/c.txt", "z"}));
}

TEST(FileTree, ScanHonoursIgnoreRulesAsAProjectTree) {
  struct Case {
    const char* name;
    std::vector<std::string> git_dirs;
    std::vector<std::string> expected;
  };
  // A `.gitignore` counts only inside a repository. With one in "sub" alone, "a.log" stays
  // although the root's file names "*.log", while "sub/b.log" goes; with none, both logs stay.
  const Case cases[] = {
      {"no repository", {}, {".env", ".gitignore", "a.log", "sub", "sub/.gitignore", "sub/b.log"}},
      {"repository at the root", {"."}, {".env", ".gitignore", "sub", "sub/.gitignore"}},
      {"repository in sub", {"sub"}, {".env", ".gitignore", "a.log", "sub", "sub/.gitignore"}},
  };
  for (const Case& c : cases) {
    TempDir t;
    write_file(t / ".env", "KEY=1\n");
    write_file(t / ".gitignore", "*.log\n");
    write_file(t / "a.log", "");
    write_file(t / "sub/.gitignore", "*.log\n");
    write_file(t / "sub/b.log", "");
    // A file deep inside `.git` makes the folder a repository and also gives the scan something it
    // must not list.
    for (const auto& g : c.git_dirs) write_file(t / g / ".git/objects/aa/bbbb", "x");
    FileTree tree = FileTree::scan(t.path(), 2000);
    EXPECT_EQ(rels(tree.nodes), c.expected) << c.name;
    for (const Node& n : tree.nodes) {
      EXPECT_NE(n.rel.rfind(".git/", 0), 0u) << n.rel;
      EXPECT_EQ(n.rel.find("/.git/"), std::string::npos) << n.rel;
    }
  }
}

// An `.ignore` file needs no repository: "b.tmp" is dropped by the one in "proj", while "a.log"
// stays.
TEST(FileTree, DotIgnoreAndRootBelowRepository) {
  TempDir t;
  fs::create_directories(t / ".git");
  write_file(t / ".gitignore", "*.log\n");
  write_file(t / "proj/.ignore", "*.tmp\n");
  write_file(t / "proj/a.log", "");
  write_file(t / "proj/b.tmp", "");
  // The repository's `.git` lies above the root: its rules are not looked at.
  FileTree tree = FileTree::scan(t / "proj", 2000);
  EXPECT_EQ(rels(tree.nodes), (std::vector<std::string>{".ignore", "a.log"}));
}

// The link is listed but not followed, so "inner.txt" shows up once, under "real", and a link back
// to a parent could not make the walk loop.
TEST(FileTree, SymbolicLinkToDirectoryIsAFileRowWithNothingBelow) {
  TempDir t;
  write_file(t / "real/inner.txt", "");
  fs::create_directory_symlink(t / "real", t / "link");
  FileTree tree = FileTree::scan(t.path(), 2000);
  ASSERT_EQ(rels(tree.nodes), (std::vector<std::string>{"link", "real", "real/inner.txt"}));
  EXPECT_FALSE(tree.nodes[0].is_dir);
  EXPECT_TRUE(tree.nodes[1].is_dir);
}

// Three ways to get an empty tree without an error: a root that does not exist, a root that is a
// file, and a cap of 0 on a folder that does hold an entry.
TEST(FileTree, MissingRootGivesNoRows) {
  TempDir t;
  EXPECT_TRUE(FileTree::scan(t / "missing", 2000).nodes.empty());
  write_file(t / "f", "");
  EXPECT_TRUE(FileTree::scan(t / "f", 2000).nodes.empty());
  EXPECT_TRUE(FileTree::scan(t.path(), 0).nodes.empty());
}

TEST(FileTree, CapKeepsEveryRowsParent) {
  TempDir t;
  // 2,500 entries: 50 directories of 49 files each.
  for (int d = 0; d < 50; ++d) {
    for (int f = 0; f < 49; ++f) {
      write_file(t / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"), "");
    }
  }
  FileTree tree = FileTree::scan(t.path(), 2000);
  // Exactly the cap: all 50 directories and 1,950 of the 2,450 files.
  ASSERT_EQ(tree.nodes.size(), 2000u);
  std::set<std::string> dirs;
  for (const Node& n : tree.nodes) {
    if (n.is_dir) dirs.insert(n.rel);
  }
  // A row without its parent could not be reached by expanding, so each nested row's parent must
  // be among the directories kept.
  for (const Node& n : tree.nodes) {
    if (n.depth == 0) continue;
    EXPECT_TRUE(dirs.count(n.rel.substr(0, n.rel.rfind('/')))) << n.rel;
  }
  // Tree order: each directory's rows follow it directly.
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    if (!tree.nodes[i].is_dir) continue;
    std::string prefix = tree.nodes[i].rel + "/";
    // `j` first runs over the rows below the directory; past that block no row may carry its
    // prefix again, which would mean the subtree was split.
    size_t j = i + 1;
    while (j < tree.nodes.size() && tree.nodes[j].rel.rfind(prefix, 0) == 0) ++j;
    for (; j < tree.nodes.size(); ++j) EXPECT_NE(tree.nodes[j].rel.rfind(prefix, 0), 0u) << tree.nodes[j].rel;
  }
}

TEST(FileTree, CapDropsTheDeepestEntriesAndKeepsEveryTopLevelEntry) {
  TempDir t;
  // "aaa/" sorts first and holds 3,000 entries below it; the later top-level entries
  // must still be listed, and a depth is only cut once the shallower ones are all in.
  for (int f = 0; f < 1500; ++f) write_file(t / "aaa/deep" / ("f" + std::to_string(f)), "");
  for (int f = 0; f < 1500; ++f) write_file(t / "aaa" / ("g" + std::to_string(f)), "");
  write_file(t / "base/result.h", "");
  write_file(t / "brackwin/root_view.h", "");
  write_file(t / "CMakeLists.txt", "");
  write_file(t / "zz.txt", "");
  FileTree tree = FileTree::scan(t.path(), 2000);
  ASSERT_EQ(tree.nodes.size(), 2000u);
  std::set<std::string> rows;
  size_t deepest = 0;
  for (const Node& n : tree.nodes) {
    rows.insert(n.rel);
    deepest = std::max(deepest, n.depth);
  }
  for (const char* top : {"aaa", "base", "brackwin", "CMakeLists.txt", "zz.txt"}) EXPECT_TRUE(rows.count(top)) << top;
  // Depth 1 holds 1,503 entries: all of them are in, the rest of the cap goes to depth 2.
  for (const char* second : {"aaa/deep", "aaa/g1499", "base/result.h", "brackwin/root_view.h"}) {
    EXPECT_TRUE(rows.count(second)) << second;
  }
  // Depth 2 must be reached as well: the cap leaves 2000 - 5 - 1503 = 492 rows for the 1,500 files
  // in "aaa/deep".
  EXPECT_EQ(deepest, 2u);
  EXPECT_EQ(std::count_if(tree.nodes.begin(), tree.nodes.end(), [](const Node& n) { return n.depth == 2; }),
            2000 - 5 - 1503);
}

// A row's path is the file's own bytes: a backslash is part of a name (never a
// separator, so "notes\todo.txt" and "notes/todo.txt" are two rows) and invalid UTF-8
// stays, so that the row opens the file it names; only the drawn text is replaced.
TEST(FileTree, RowsKeepTheNamesOwnBytes) {
  TempDir t;
  write_file(t / "notes\\todo.txt", "");
  write_file(t / "notes/todo.txt", "");
  // The byte 0xFF never occurs in valid UTF-8, so this name cannot be drawn as it is.
  const std::string bad = std::string("bad\xFF") + "name";
  write_file(t / bad, "");
  FileTree tree = FileTree::scan(t.path(), 2000);
  EXPECT_EQ(rels(tree.nodes), (std::vector<std::string>{bad, "notes", "notes/todo.txt", "notes\\todo.txt"}));
  const Node& backslash = tree.nodes[3];
  EXPECT_EQ(backslash.name, "notes\\todo.txt");
  EXPECT_EQ(backslash.depth, 0u);
  EXPECT_FALSE(backslash.is_dir);
  // EF BF BD is U+FFFD, the replacement character. It appears in `name` and in `display_path`,
  // while `rel` keeps the raw 0xFF needed to open the file.
  EXPECT_EQ(tree.nodes[0].name, "bad\xEF\xBF\xBDname");
  EXPECT_EQ(file_tree::display_path(tree.nodes[0].rel), "bad\xEF\xBF\xBDname");
  EXPECT_EQ(file_tree::display_path("notes\\todo.txt"), "notes\\todo.txt");
  // The search matches what is drawn, and gives the row with its own bytes.
  EXPECT_EQ(rels(tree.search("badname", 30)), (std::vector<std::string>{bad}));
  EXPECT_EQ(rels(tree.search("todo", 30)), (std::vector<std::string>{"notes/todo.txt", "notes\\todo.txt"}));
}

// Names compare by byte, so "B" comes before "a". Whole paths would sort as "a-b", "a.c", "a/x",
// because '-' and '.' are below '/'; going component by component keeps "a/x" directly under "a".
TEST(FileTree, SortIsByComponents) {
  TempDir t;
  write_file(t / "a-b", "");
  write_file(t / "a/x", "");
  write_file(t / "a.c", "");
  write_file(t / "B", "");
  FileTree tree = FileTree::scan(t.path(), 2000);
  EXPECT_EQ(rels(tree.nodes), (std::vector<std::string>{"B", "a", "a/x", "a-b", "a.c"}));
}

TEST(FileTree, SearchRanksFileRows) {
  FileTree tree = tree_of({"src/", "src/main.rs", "src/zzzzzz.rs", "srcmain.rs", "lib/", "lib/a", "lib/b", "m.rs", "m2.rs",
                           "x", "y", "z", "w", "v", "u", "t"});
  // Empty query: the shortest paths, tree order among equal lengths; no directories.
  EXPECT_EQ(rels(tree.search("", 8)), (std::vector<std::string>{"x", "y", "z", "w", "v", "u", "t", "m.rs"}));
  EXPECT_TRUE(tree.search("", 0).empty());
  // Ties on score go to the shorter path.
  auto hits = tree.search("main", 30);
  ASSERT_GE(hits.size(), 2u);
  for (const Node* n : hits) EXPECT_FALSE(n->is_dir);
  // The query's letters need not be adjacent: "src/main.rs" matches across its slash, but comes
  // after the path that holds them unbroken and is one character shorter.
  EXPECT_EQ(rels(tree.search("srcmain", 30)), (std::vector<std::string>{"srcmain.rs", "src/main.rs"}));
  // The "lib" directory matches by name yet is no result. Its two files have equal length and stay
  // in tree order.
  EXPECT_EQ(rels(tree.search("lib", 30)), (std::vector<std::string>{"lib/a", "lib/b"}));
  EXPECT_TRUE(tree.search("qqq", 30).empty());
}

}  // namespace
