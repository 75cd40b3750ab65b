#include "file_tree/project_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file_tree/file_tree.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using file_tree::FileList;
using file_tree::ProjectFiles;
using testsupport::TempDir;
using testsupport::write_file;

std::vector<std::string> found(const FileList& list, std::string_view query, size_t limit = 30) {
  std::vector<std::string> out;
  for (size_t i : file_tree::search_files(list, query, limit)) out.emplace_back(list.path(i));
  return out;
}

TEST(ProjectFiles, ListsEveryFileBeyondTheTreeCapWithTheTreeIgnoreRules) {
  TempDir t;
  write_file(t / ".git/HEAD", "ref: refs/heads/main\n");
  write_file(t / ".gitignore", "build/\n*.o\n");
  for (int f = 0; f < 2500; ++f) write_file(t / "corpus" / ("c" + std::to_string(f)), "");
  write_file(t / "brackwin/root_view.h", "");
  write_file(t / "brackwin/shell/x.o", "");
  write_file(t / "build/out.h", "");
  const FileList list = file_tree::list_project_files(t.path(), file_tree::kProjectFilesLimit);
  EXPECT_FALSE(list.cut);
  const std::vector<std::string> paths = list.paths();
  EXPECT_EQ(paths.size(), 2500u + 2);  // the corpus, .gitignore and root_view.h
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end(), file_tree::tree_order_less));
  EXPECT_EQ(found(list, "root_view.h"), std::vector<std::string>{"brackwin/root_view.h"});
  EXPECT_TRUE(found(list, "out.h").empty());
  EXPECT_TRUE(found(list, "x.o").empty());

  const FileList capped = file_tree::list_project_files(t.path(), 100);
  EXPECT_TRUE(capped.cut);
  EXPECT_EQ(capped.size(), 100u);
}

// The picker's list holds each file's own bytes, as the tree's rows do: what it opens
// is the file it found, never another one whose name reads alike.
TEST(ProjectFiles, PathsAreTheNamesOwnBytes) {
  TempDir t;
  const std::string bad = std::string("x\xFE") + "y.txt";
  write_file(t / "notes\\todo.txt", "");
  write_file(t / "notes/todo.txt", "");
  write_file(t / bad, "");
  const FileList list = file_tree::list_project_files(t.path(), file_tree::kProjectFilesLimit);
  EXPECT_EQ(list.paths(), (std::vector<std::string>{"notes/todo.txt", "notes\\todo.txt", bad}));
  EXPECT_EQ(found(list, "xy"), std::vector<std::string>{bad});
  EXPECT_EQ(found(list, "notes\\"), std::vector<std::string>{"notes\\todo.txt"});
}

TEST(ProjectFiles, SearchRanksLikeTheTreeAndSkipsPathsMissingACharacter) {
  // Rows that each say why they are there; the expected order is the tree search's.
  const FileList list =
      FileList::of("/p", {"src/main.rs", "srcmain.rs", "lib/a", "lib/b", "docs/MAIN.md", "x/ünïcode.txt"});
  file_tree::FileTree tree;
  for (const auto& f : list.paths()) tree.nodes.push_back(file_tree::Node{f, f, 0, false});
  struct Case {
    const char* query;
    size_t limit;
  };
  const Case cases[] = {
      {"main", 30},      // case folds: "MAIN.md" matches
      {"srcmain", 30},   // a run beats a separator hop
      {"lib", 1},        // the limit keeps the best, ties in tree order
      {"code", 30},      // a path with a character outside ASCII is never passed over
      {"ÜNÏ", 30},       // a query outside ASCII folds too
      {"zzz", 30},       // no path holds "z": nothing
      {"", 3},           // the empty query matches every path
  };
  for (const Case& c : cases) {
    std::vector<std::string> want;
    for (const auto* n : tree.search(c.query, c.limit)) want.push_back(n->rel);
    EXPECT_EQ(found(list, c.query, c.limit), want) << c.query;
  }
  EXPECT_EQ(found(list, "ÜNÏ"), std::vector<std::string>{"x/ünïcode.txt"});
  EXPECT_TRUE(found(list, "main", 0).empty());
}

TEST(ProjectFiles, TypingNarrowsTheLastMatchesAndFindsWhatAFreshSearchFinds) {
  // Paths in every case, with separators, humps and characters outside ASCII, many
  // matching each short query, so that the kept results of one query hold far more
  // than the shown ones.
  std::vector<std::string> paths;
  const char* words[] = {"root", "View", "shell", "ünï", "rOOt_view", "panes", "Über", "walk"};
  for (size_t i = 0; i < 3000; ++i) {
    paths.push_back(std::string(words[i % 8]) + "/" + words[(i / 8) % 8] + "_" + std::to_string(i % 97) + "." +
                    words[(i / 64) % 8]);
  }
  auto list = std::make_shared<const FileList>(FileList::of("/p", paths));
  file_tree::FileSearch search;
  // Each sequence is typed, deleted and retyped as the picker's field would send it.
  const std::vector<std::vector<std::string>> sequences = {
      {"r", "ro", "roo", "root", "rootv", "rootvi", "rootview"},  // typing, one character a time
      {"rootview", "rootvie", "rootvi", "root", "r", ""},          // deleting back to nothing
      {"ro", "rox", "ro", "row"},                                  // a miss, then another branch
      {"w", "wa", "s", "sh"},                                      // a query replaced by another
      {"ü", "üb", "Üb", "übe"},                                    // outside ASCII, and its case
      {"\xc3", "\xc3\xbc", "\xc3\xbcn"},                            // a character typed byte by byte
      {"1", "12", "12", "1", "12"},                                // the same query again
  };
  for (const auto& typed : sequences) {
    for (const std::string& q : typed) {
      for (size_t limit : {size_t{30}, size_t{5}}) {
        EXPECT_EQ(search.find(list, q, limit), file_tree::search_files(*list, q, limit)) << q << " " << limit;
      }
    }
  }
  // Another list answers from its own paths, even to the query just asked.
  EXPECT_TRUE(search.find(list, "qq", 30).empty());
  paths.push_back("qq/new.txt");
  auto next = std::make_shared<const FileList>(FileList::of("/p", paths));
  const auto found_next = search.find(next, "qq", 30);
  ASSERT_EQ(found_next.size(), 1u);
  EXPECT_EQ(next->path(found_next.front()), "qq/new.txt");
  EXPECT_EQ(search.find(next, "rootview", 30), file_tree::search_files(*next, "rootview", 30));
  EXPECT_TRUE(search.find(nullptr, "r", 30).empty());
}

TEST(ProjectFiles, RefreshPublishesANewListOffTheCallingThread) {
  TempDir t;
  write_file(t / "a/one.txt", "");
  ProjectFiles files;
  EXPECT_EQ(files.current(t.path()), nullptr);
  files.refresh(t.path());
  files.wait_idle();
  auto first = files.current(t.path());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->paths(), std::vector<std::string>{"a/one.txt"});
  const uint64_t generation = files.generation();

  // A file made since is listed after the next refresh; the old list stays as it was.
  write_file(t / "two.txt", "");
  files.refresh(t.path());
  files.wait_idle();
  EXPECT_GT(files.generation(), generation);
  EXPECT_EQ(files.current(t.path())->paths(), (std::vector<std::string>{"a/one.txt", "two.txt"}));
  EXPECT_EQ(first->paths(), std::vector<std::string>{"a/one.txt"});
  // Another project's list is never handed out for this one.
  EXPECT_EQ(files.current(t / "a"), nullptr);
}

TEST(ProjectFiles, TheLastOfManyRefreshesWins) {
  TempDir t;
  for (int d = 0; d < 20; ++d) write_file(t / ("p" + std::to_string(d)) / "f.txt", "");
  ProjectFiles files;
  for (int d = 0; d < 20; ++d) files.refresh(t / ("p" + std::to_string(d)));
  files.wait_idle();
  auto list = files.current(t / "p19");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->paths(), std::vector<std::string>{"f.txt"});
}

}  // namespace
