#pragma once
// The whole file list of a project, for finding files by name: every file the project
// tree's walk reports (its ignore rules, breadth first), without the tree's row cap,
// gathered on a thread of its own so that a large project never stalls the window.
//
// Threading: a `ProjectFiles` is owned and called by one thread (the UI thread); its
// scans run on one worker thread it owns. A finished list is immutable and shared, so a
// reader keeps a list alive as long as it holds the pointer, whatever scans follow.
//
//   ProjectFiles files;
//   files.refresh(root);                       // after every rescan of the tree
//   if (auto list = files.current(root)) {     // the latest finished list of `root`
//     for (size_t i : search_files(*list, "rootview", 30)) use(list->path(i));
//   }

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace file_tree {

// A project's list holds at most this many files.
inline constexpr size_t kProjectFilesLimit = 200'000;

struct FileList {
  std::filesystem::path root;
  // Paths relative to the root, "/"-joined, the names' own bytes (as `Node::rel`), in
  // tree order, one after another: path i is `text[starts[i], starts[i + 1])`. One block keeps a search
  // over every path reading memory in order; with a string of its own per path, nearly
  // every path read was a cache miss.
  std::string text;
  std::vector<uint32_t> starts{0};
  // Per file: the character classes its path holds (see `char_classes`), so that a
  // query can pass over most paths without matching them.
  std::vector<uint64_t> classes;
  // The walk stopped at the limit: files beyond it are not listed.
  bool cut = false;

  size_t size() const { return classes.size(); }
  std::string_view path(size_t i) const { return std::string_view(text).substr(starts[i], starts[i + 1] - starts[i]); }
  // Every path, in order (tests, callers that want copies).
  std::vector<std::string> paths() const;
  // The list of `paths` under `root`, put in tree order.
  static FileList of(std::filesystem::path root, std::vector<std::string> paths);
};

// The classes of the characters of `text`, ASCII letters folded to lowercase. A text
// with a character outside ASCII holds every class, since such a character may fold
// to any other.
uint64_t char_classes(std::string_view text);

// Lists the files below `root` in tree order, at most `limit`. `cancel`, when given and
// set, ends the walk early; the list is then incomplete and marked `cut`.
FileList list_project_files(const std::filesystem::path& root, size_t limit,
                            const std::atomic<bool>* cancel = nullptr);

// The indices of up to `limit` files matching `query`, best first: higher fuzzy score,
// then shorter path, then tree order (the same ranking as `FileTree::search`).
std::vector<size_t> search_files(const FileList& list, std::string_view query, size_t limit);

// The same search, asked again and again of one list as the user types. It keeps every
// path each prefix of the query matched: a path that matches a query also matches the
// query's prefixes, so one more character looks again only at the paths its prefix
// matched, and deleting one finds the shorter query's paths kept. The same query asked
// again (a redraw, a move of the selection) is answered from the last result.
class FileSearch {
 public:
  std::vector<size_t> find(const std::shared_ptr<const FileList>& list, std::string_view query, size_t limit);

 private:
  struct Step {
    std::string query;
    std::vector<uint32_t> matched;  // every path `query` matches, in list order
  };
  // The list searched, not kept alive by the search.
  std::weak_ptr<const FileList> list_;
  // Each step's query is a prefix of the next one's.
  std::vector<Step> steps_;
  std::string last_query_;
  size_t last_limit_ = 0;
  std::vector<size_t> last_;
};

class ProjectFiles {
 public:
  explicit ProjectFiles(size_t limit = kProjectFilesLimit);
  // Cancels a scan in flight and waits for the worker, which ends within one entry.
  ~ProjectFiles();
  ProjectFiles(const ProjectFiles&) = delete;
  ProjectFiles& operator=(const ProjectFiles&) = delete;

  // Scans `root` anew off the calling thread. A scan in flight is abandoned; until the
  // new one finishes, `current` keeps giving the last finished list.
  void refresh(const std::filesystem::path& root);
  // The latest finished list of `root`, or null when none was finished for it.
  std::shared_ptr<const FileList> current(const std::filesystem::path& root) const;
  // Grows each time a scan finishes; lets a view notice a new list.
  uint64_t generation() const;
  // Blocks until no scan is pending or running (tests, benchmarks).
  void wait_idle();

 private:
  void run();

  const size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::filesystem::path> request_;
  bool busy_ = false;
  bool stop_ = false;
  std::atomic<bool> cancel_{false};
  std::shared_ptr<const FileList> current_;
  std::atomic<uint64_t> generation_{0};
  std::thread worker_;
};

}  // namespace file_tree
