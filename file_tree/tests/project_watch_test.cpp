#include "file_tree/project_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "file_tree/file_tree.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using file_tree::FileTree;
using file_tree::ProjectChange;
using file_tree::ProjectWatch;
using testsupport::TempDir;
using testsupport::write_file;
using namespace std::chrono_literals;

constexpr size_t kRows = 2000;

// A watch on `root` whose changes are waited for through `on_change`, not by polling.
struct Watched {
  // `meanwhile` runs between the owner's scan and the watch it asks for.
  explicit Watched(const fs::path& root, size_t limit = SIZE_MAX, const std::function<void()>& meanwhile = {})
      : root(root), watch(kRows, 20ms, limit) {
    watch.on_change = [this] {
      std::lock_guard lock(mutex);
      ++changes;
      cv.notify_all();
    };
    tree = FileTree::scan(root, kRows);
    if (meanwhile) meanwhile();
    watch.watch(root, tree);
    watch.wait_applied();
  }

  // Waits for changes until `done` holds of the merged change (the tree follows the
  // newest one); fails after a generous bound, which only a fault reaches.
  ProjectChange until(const std::function<bool(const ProjectChange&)>& done) {
    ProjectChange merged;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      {
        std::unique_lock lock(mutex);
        cv.wait_until(lock, give_up, [&] { return changes > seen; });
        seen = changes;
      }
      if (auto c = watch.take()) {
        if (c->tree) {
          tree = *c->tree;
          merged.tree = std::move(c->tree);
        }
        merged.entries = merged.entries || c->entries;
        merged.root_missing = c->root_missing;
        merged.files.merge(c->files);
      }
      if (done(merged)) return merged;
    }
    ADD_FAILURE() << "no such change came";
    return merged;
  }

  bool has_row(const std::string& rel) const {
    return std::any_of(tree.nodes.begin(), tree.nodes.end(), [&](const auto& n) { return n.rel == rel; });
  }

  fs::path root;
  ProjectWatch watch;
  FileTree tree;
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t changes = 0;
  uint64_t seen = 0;
};

TEST(ProjectWatch, TheTreeFollowsWhatOtherProgramsDoWithoutARescanByTheOwner) {
  TempDir t;
  write_file(t / "keep.txt", "k\n");
  write_file(t / "old.txt", "o\n");
  write_file(t / "gone.txt", "g\n");
  write_file(t / "src/a.c", "a\n");
  Watched w(t.path());
  EXPECT_EQ(w.watch.watched(), 2u);  // the root and src

  // Each step is done as a shell or an agent would do it, and its rows are checked in
  // the tree the worker handed over.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Step steps[] = {
      {"a new file", [&] { write_file(t / "new.txt", ""); }, {"new.txt"}, {}},
      {"a rename", [&] { fs::rename(t / "old.txt", t / "renamed.txt"); }, {"renamed.txt"}, {"old.txt"}},
      {"a removal", [&] { fs::remove(t / "gone.txt"); }, {}, {"gone.txt"}},
      {"a new folder", [&] { fs::create_directories(t / "lib"); }, {"lib"}, {}},
      {"a file in a watched subfolder", [&] { write_file(t / "src/b.c", ""); }, {"src/b.c"}, {}},
      // The new folder became a watched folder with the change that showed it.
      {"a file in the new folder", [&] { write_file(t / "lib/x.h", ""); }, {"lib/x.h"}, {}},
      {"a folder moved away", [&] { fs::rename(t / "src", t / "moved"); }, {"moved/a.c", "moved/b.c"}, {"src", "src/a.c"}},
      {"a file in the moved folder", [&] { write_file(t / "moved/c.c", ""); }, {"moved/c.c"}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    w.until([&](const ProjectChange&) {
      return std::all_of(step.present.begin(), step.present.end(), [&](const auto& r) { return w.has_row(r); }) &&
             std::none_of(step.absent.begin(), step.absent.end(), [&](const auto& r) { return w.has_row(r); });
    });
  }
  EXPECT_TRUE(w.has_row("keep.txt"));
  EXPECT_FALSE(w.watch.exhausted());
}

// What other programs did between the owner's scan and the watches being set raised no
// event: the worker's own look at the rows finds it.
TEST(ProjectWatch, WhatChangedBeforeTheWatchesWereSetIsFound) {
  TempDir t;
  write_file(t / "scanned.txt", "");
  Watched w(t.path(), SIZE_MAX, [&] {
    write_file(t / "made_meanwhile.txt", "");
    fs::remove(t / "scanned.txt");
  });
  w.until([&](const ProjectChange&) { return w.has_row("made_meanwhile.txt") && !w.has_row("scanned.txt"); });
}

// A root removed or renamed away never hands over an empty tree: the change says the
// root is missing, and the owner keeps the rows it has.
TEST(ProjectWatch, ARootGoneFromDiskIsReportedWithoutATree) {
  for (const auto& c : testsupport::ways_a_folder_leaves_disk()) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const fs::path root = t / "project";
    write_file(root / "a.txt", "");
    write_file(root / "dir/b.txt", "");
    Watched w(root);
    c.act(root);
    const ProjectChange change = w.until([](const ProjectChange& c) { return c.root_missing; });
    EXPECT_FALSE(change.tree.has_value());
    EXPECT_TRUE(w.has_row("a.txt") && w.has_row("dir/b.txt")) << "the rows of the last scan stay";
  }
}

TEST(ProjectWatch, ContentChangesNameTheirFilesAndLeaveTheTreeAlone) {
  TempDir t;
  write_file(t / "a.txt", "1\n");
  write_file(t / "dir/b.txt", "1\n");
  Watched w(t.path());
  const auto rows = [](const FileTree& tree) {
    std::vector<std::string> r;
    for (const auto& n : tree.nodes) r.push_back(n.rel);
    return r;
  };
  const std::vector<std::string> before = rows(w.tree);

  // Written in place, and replaced whole through a rename onto the name (how careful
  // writers save): both are news about that file.
  write_file(t / "a.txt", "2\n");
  write_file(t / "dir/.b.tmp", "2\n");
  fs::rename(t / "dir/.b.tmp", t / "dir/b.txt");
  const ProjectChange c = w.until([](const ProjectChange& c) { return c.files.contains("a.txt") && c.files.contains("dir/b.txt"); });
  // When the temporary file and its rename fall into two gatherings (a loaded machine),
  // the tree briefly held the temporary file's row; the newest tree is the first again.
  if (c.tree) {
    EXPECT_EQ(rows(*c.tree), before) << "the rows did not change";
  }
}

TEST(ProjectWatch, ManyEventsArriveAsFewChangesAndGitsOwnFolderIsNotWatched) {
  TempDir t;
  fs::create_directories(t / ".git/objects/ab");
  write_file(t / ".git/HEAD", "ref: refs/heads/main\n");
  write_file(t / "src/main.c", "");
  Watched w(t.path());
  EXPECT_EQ(w.watch.watched(), 2u) << "the root and src, nothing of .git";

  for (int i = 0; i < 500; ++i) write_file(t / "src" / ("f" + std::to_string(i)), "");
  w.until([&](const ProjectChange&) { return w.has_row("src/f499"); });
  // 500 files made as fast as they can be: gathered, not one change each.
  EXPECT_LT(w.watch.generation(), 100u);
}

TEST(ProjectWatch, AWatchLimitIsReportedAndAnotherRootReplacesTheWatches) {
  TempDir t;
  for (const char* d : {"a", "b", "c", "d"}) fs::create_directories(t / d);
  Watched w(t.path(), /*limit=*/3);
  EXPECT_TRUE(w.watch.exhausted());
  EXPECT_EQ(w.watch.watched(), 3u);

  TempDir other;
  write_file(other / "x.txt", "");
  w.watch.watch(other.path(), FileTree::scan(other.path(), kRows));
  w.watch.wait_applied();
  EXPECT_EQ(w.watch.watched(), 1u);
  write_file(other / "y.txt", "");
  const ProjectChange c = w.until([](const ProjectChange& c) { return c.files.contains("y.txt"); });
  EXPECT_EQ(c.tree ? c.tree->nodes.size() : 0u, 2u);

  w.watch.clear();
  w.watch.wait_applied();
  EXPECT_EQ(w.watch.watched(), 0u);
}

}  // namespace
