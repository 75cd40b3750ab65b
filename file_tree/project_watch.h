#pragma once
// Follows a project's folders on disk, so that what other programs do there (a shell,
// an editor in the terminal, a CLI agent) shows in the window without an in-app action.
//
// One inotify watch per folder row of the project tree (the tree's row cap bounds the
// watch set, however large the project), plus the root. Events are gathered over a
// short window and then published as one change: when entries were made, removed or
// renamed, the worker scans the tree anew itself and hands over the finished tree, so
// that the window's thread only swaps it in; every file an event was about is named, for
// the views that show contents (Review, an open file).
//
// A change only ever carries a scan of the root it is about. A root that can no longer
// be listed (removed or renamed away from outside) never yields an empty tree: the
// change says the root is missing, and the rows the owner shows stay what they were.
// What was made or removed between the owner's scan and the watches being in place
// raised no event: the worker checks the rows once when the watches are set.
//
// Git's own folder is never watched: every git command the window runs rewrites its
// index, and a watch there would feed each review read into the next.
//
// Threading: a `ProjectWatch` is owned and called by one thread (the UI thread); the
// watching and the scans run on one worker thread it owns. `on_change` runs on that
// worker and must only wake the owner (post to its loop).
//
//   ProjectWatch watch(2000);
//   watch.on_change = [&app] { app.post(...); };
//   watch.watch(root);
//   if (auto change = watch.take()) { if (change->tree) swap_in(*change->tree); ... }

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "file_tree/file_tree.h"

namespace file_tree {

struct ProjectChange {
  // The root this change is about.
  std::filesystem::path root;
  // The tree scanned anew after entries were made, removed or renamed; none when only
  // contents changed (or the scan gave the rows the last one gave).
  std::optional<FileTree> tree;
  // Some entry of a watched folder was made, removed or renamed.
  bool entries = false;
  // Paths (relative to the root, "/"-joined, as the file system names them) of the
  // files of a watched folder that were written, touched, made, removed or renamed.
  std::set<std::string> files;
  // Events were lost (the kernel's queue overflowed): anything may have changed.
  bool overflow = false;
  // The root, which was there when it was watched, can no longer be listed: no tree
  // comes with this change, and the rows shown before are the best there is.
  bool root_missing = false;
};

class ProjectWatch {
 public:
  // `max_rows`: the tree's row cap, which the worker's scans use too. `coalesce`: how
  // long events are gathered after the first one before they are published.
  // `watch_limit`: at most this many folders are watched (the system's own per-user
  // limit applies as well); past it the watch counts as exhausted.
  explicit ProjectWatch(size_t max_rows, std::chrono::milliseconds coalesce = std::chrono::milliseconds(250),
                        size_t watch_limit = SIZE_MAX);
  // Stops the worker, which ends within one wake-up, and closes every watch.
  ~ProjectWatch();
  ProjectWatch(const ProjectWatch&) = delete;
  ProjectWatch& operator=(const ProjectWatch&) = delete;

  // Watches `root` and the folder rows of `tree` (its scan of `root`), replacing what
  // was watched before. Returns at once; the watches are set up on the worker, which then
  // scans `root` once and publishes a tree when its rows are no longer those of `tree`.
  void watch(const std::filesystem::path& root, const FileTree& tree);
  // Stops watching (a window without a project).
  void clear();

  // What changed since the last call, or none.
  std::optional<ProjectChange> take();
  // Grows with every published change, so that a tick can tell cheaply whether to take.
  uint64_t generation() const { return generation_.load(); }
  // The system refused a watch (its per-user limit is reached): some folders are not
  // followed, and the owner must rescan at other moments instead.
  bool exhausted() const { return exhausted_.load(); }
  // How many folders are watched now (tests, the probe).
  size_t watched() const { return watched_.load(); }
  // Blocks until the worker has applied every `watch`/`clear` asked so far (tests).
  void wait_applied();

  // Runs on the worker after each published change; set before the first `watch`.
  std::function<void()> on_change;

 private:
  struct Impl;
  void run();

  const size_t max_rows_;
  const std::chrono::milliseconds coalesce_;
  const size_t watch_limit_;
  std::unique_ptr<Impl> impl_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<ProjectChange> pending_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> exhausted_{false};
  std::atomic<size_t> watched_{0};
  std::thread worker_;
};

}  // namespace file_tree
