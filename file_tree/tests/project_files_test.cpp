#include "file_tree/project_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
  for (size_t i : file_tree::search_files(list, query, limit)) out.push_back(list.files[i]);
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
  EXPECT_EQ(list.files.size(), 2500u + 2);  // the corpus, .gitignore and root_view.h
  EXPECT_TRUE(std::is_sorted(list.files.begin(), list.files.end(), file_tree::tree_order_less));
  EXPECT_EQ(found(list, "root_view.h"), std::vector<std::string>{"brackwin/root_view.h"});
  EXPECT_TRUE(found(list, "out.h").empty());
  EXPECT_TRUE(found(list, "x.o").empty());

  const FileList capped = file_tree::list_project_files(t.path(), 100);
  EXPECT_TRUE(capped.cut);
  EXPECT_EQ(capped.files.size(), 100u);
}

TEST(ProjectFiles, SearchRanksLikeTheTreeAndSkipsPathsMissingACharacter) {
  // Rows that each say why they are there; the expected order is the tree search's.
  FileList list;
  for (const char* f : {"src/main.rs", "srcmain.rs", "lib/a", "lib/b", "docs/MAIN.md", "x/ünïcode.txt"}) {
    list.files.push_back(f);
  }
  std::sort(list.files.begin(), list.files.end(), file_tree::tree_order_less);
  for (const auto& f : list.files) list.classes.push_back(file_tree::char_classes(f));
  file_tree::FileTree tree;
  for (const auto& f : list.files) tree.nodes.push_back(file_tree::Node{f, f, 0, false});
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

TEST(ProjectFiles, RefreshPublishesANewListOffTheCallingThread) {
  TempDir t;
  write_file(t / "a/one.txt", "");
  ProjectFiles files;
  EXPECT_EQ(files.current(t.path()), nullptr);
  files.refresh(t.path());
  files.wait_idle();
  auto first = files.current(t.path());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->files, std::vector<std::string>{"a/one.txt"});
  const uint64_t generation = files.generation();

  // A file made since is listed after the next refresh; the old list stays as it was.
  write_file(t / "two.txt", "");
  files.refresh(t.path());
  files.wait_idle();
  EXPECT_GT(files.generation(), generation);
  EXPECT_EQ(files.current(t.path())->files, (std::vector<std::string>{"a/one.txt", "two.txt"}));
  EXPECT_EQ(first->files, std::vector<std::string>{"a/one.txt"});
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
  EXPECT_EQ(list->files, std::vector<std::string>{"f.txt"});
}

}  // namespace
