#include "file_tree/project_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "base/file_watch.h"
#include "base/unique_fd.h"

namespace file_tree {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What a folder's watch reports: entries made, removed or renamed in it, files written
// or touched in it, and the folder itself going away.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                   IN_EXCL_UNLINK;
constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kWriteEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;

bool inside_git(std::string_view rel) {
  for (size_t start = 0; start <= rel.size();) {
    const size_t slash = rel.find('/', start);
    const std::string_view part = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
    if (part == ".git") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

// The folders of `tree` to watch: every folder row but git's own, and the root ("").
std::vector<std::string> folders_of(const FileTree& tree) {
  std::vector<std::string> out{""};
  for (const Node& n : tree.nodes) {
    if (n.is_dir && !inside_git(n.rel)) out.push_back(n.rel);
  }
  return out;
}

bool same_rows(const FileTree& a, const FileTree& b) {
  if (a.nodes.size() != b.nodes.size()) return false;
  for (size_t i = 0; i < a.nodes.size(); ++i) {
    const Node& x = a.nodes[i];
    const Node& y = b.nodes[i];
    if (x.rel != y.rel || x.name != y.name || x.is_dir != y.is_dir || x.depth != y.depth) return false;
  }
  return true;
}

}  // namespace

struct ProjectWatch::Impl {
  base::UniqueFd inotify;
  base::UniqueFd wake;
  // Asked by the owner, applied by the worker (under the owner's mutex).
  struct Request {
    fs::path root;
    std::vector<std::string> folders;
    FileTree tree;  // the rows the request was made from: the worker's base for comparing
  };
  std::optional<Request> request;
  bool clear = false;
  bool stop = false;
  uint64_t asked = 0;
  uint64_t applied = 0;

  // The worker's own state.
  fs::path root;
  FileTree last;
  std::map<int, std::string> folder_of;  // watch descriptor → folder (relative)
  bool active = false;                   // a root is watched
  bool root_was_there = false;           // the root itself took a watch: it existed then
  // While the root is missing: a watch on its parent for a folder of its name made or
  // moved there, after which the root is scanned and watched again.
  int parent_wd = -1;

  void signal() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
  }
};

ProjectWatch::ProjectWatch(size_t max_rows, std::chrono::milliseconds coalesce, size_t watch_limit)
    : max_rows_(max_rows), coalesce_(coalesce), watch_limit_(watch_limit), impl_(std::make_unique<Impl>()) {
  impl_->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  impl_->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  // Without inotify (its instance limit reached) nothing is followed: the owner falls
  // back to rescanning at its own moments, as when the watch limit is reached.
  if (!impl_->inotify) exhausted_ = true;
  if (impl_->wake) worker_ = std::thread([this] { run(); });
}

ProjectWatch::~ProjectWatch() {
  {
    std::lock_guard lock(mutex_);
    impl_->stop = true;
  }
  impl_->signal();
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ProjectWatch::watch(const fs::path& root, const FileTree& tree) {
  {
    std::lock_guard lock(mutex_);
    impl_->request = Impl::Request{root, folders_of(tree), tree};
    impl_->clear = false;
    ++impl_->asked;
    // A change of the old root that was not taken yet says nothing about this one.
    if (pending_ && pending_->root != root) pending_.reset();
  }
  impl_->signal();
}

void ProjectWatch::clear() {
  {
    std::lock_guard lock(mutex_);
    impl_->request.reset();
    impl_->clear = true;
    ++impl_->asked;
    pending_.reset();
  }
  impl_->signal();
}

std::optional<ProjectChange> ProjectWatch::take() {
  std::lock_guard lock(mutex_);
  std::optional<ProjectChange> out = std::move(pending_);
  pending_.reset();
  return out;
}

void ProjectWatch::wait_applied() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return impl_->stop || !worker_.joinable() || impl_->applied >= impl_->asked; });
}

void ProjectWatch::run() {
  Impl& s = *impl_;
  const int ino = s.inotify.get();

  // Watches exactly `folders` below `root`: new ones added first, so that a folder
  // that was renamed (the same descriptor under a new name) keeps its watch.
  auto apply = [&](const fs::path& root, const std::vector<std::string>& folders) {
    std::map<int, std::string> next;
    bool refused = false;
    bool root_there = false;
    if (ino >= 0) {
      for (const std::string& rel : folders) {
        if (next.size() >= watch_limit_) {
          refused = true;
          break;
        }
        const fs::path path = rel.empty() ? root : root / rel;
        const int wd = ::inotify_add_watch(ino, path.c_str(), kFolderEvents);
        if (wd < 0) {
          if (errno == ENOSPC || errno == ENOMEM) refused = true;
          continue;
        }
        next.emplace(wd, rel);
        if (rel.empty()) root_there = true;
      }
      for (const auto& [wd, rel] : s.folder_of) {
        if (!next.contains(wd)) ::inotify_rm_watch(ino, wd);
      }
    }
    s.folder_of = std::move(next);
    s.root_was_there = root_there;
    watched_ = s.folder_of.size();
    if (refused) exhausted_ = true;
  };

  std::optional<ProjectChange> batch;
  Clock::time_point deadline{};
  std::vector<char> buffer(64 * 1024);

  // Scans the root anew for `change`: a tree when its rows differ from the last ones.
  // A root that cannot be listed gives no tree at all, never an empty one: its scan
  // would say nothing about what it holds, and the rows last shown stay. It is asked
  // after the scan, so that a root taken away while it was walked (or just before)
  // never passes its partial or empty rows off as what it holds.
  auto stop_parent_watch = [&] {
    if (s.parent_wd >= 0 && ino >= 0) ::inotify_rm_watch(ino, s.parent_wd);
    s.parent_wd = -1;
  };
  auto rescan = [&](ProjectChange& change) {
    FileTree tree = FileTree::scan(s.root, max_rows_);
    if (!listable(s.root)) {
      change.root_missing = s.root_was_there;
      // The folder may be made again (a checkout, a restore): its parent says when.
      if (s.root_was_there && s.parent_wd < 0 && ino >= 0 && s.root.has_parent_path()) {
        s.parent_wd = ::inotify_add_watch(ino, s.root.parent_path().c_str(),
                                          IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW);
      }
      return;
    }
    // Back after it was gone: every folder is watched anew (the old watches ended with
    // it) and its rows are news even when they look as before.
    const bool root_watched =
        std::any_of(s.folder_of.begin(), s.folder_of.end(), [](const auto& entry) { return entry.second.empty(); });
    const bool back = s.parent_wd >= 0 || !root_watched;
    stop_parent_watch();
    if (same_rows(tree, s.last) && !back) return;
    apply(s.root, folders_of(tree));
    s.last = tree;
    change.tree = std::move(tree);
  };

  auto publish = [&] {
    ProjectChange change = std::move(*batch);
    batch.reset();
    if (change.entries || change.overflow) rescan(change);
    if (change.root_missing) {
      // Nothing of a root that is gone is news but that it is gone.
      change.files.clear();
      change.overflow = false;
    }
    if (!change.tree && change.files.empty() && !change.overflow && !change.root_missing) return;
    {
      std::lock_guard lock(mutex_);
      // A watch of another root asked meanwhile makes this change stale.
      if (s.request && s.request->root != change.root) return;
      if (s.clear) return;
      if (pending_) {
        // Not taken yet: the newer tree replaces the older, the written files add up,
        // and whether the root is there is what the newer change found.
        if (change.tree) pending_->tree = std::move(change.tree);
        pending_->root_missing = change.root_missing;
        pending_->entries = pending_->entries || change.entries;
        pending_->overflow = pending_->overflow || change.overflow;
        pending_->files.merge(change.files);
      } else {
        pending_ = std::move(change);
      }
      ++generation_;
    }
    if (on_change) on_change();
  };

  while (true) {
    int timeout = -1;
    if (batch) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = static_cast<int>(std::max<int64_t>(0, left));
    }
    pollfd fds[2] = {{s.wake.get(), POLLIN, 0}, {ino, POLLIN, 0}};
    const int ready = ::poll(fds, ino >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) return;

    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(s.wake.get(), &count, sizeof count);
      std::unique_lock lock(mutex_);
      if (s.stop) return;
      const uint64_t asked = s.asked;
      if (s.clear) {
        s.clear = false;
        s.active = false;
        lock.unlock();
        stop_parent_watch();
        apply(s.root, {});
        batch.reset();
      } else if (s.request) {
        Impl::Request request = std::move(*s.request);
        s.request.reset();
        lock.unlock();
        if (request.root != s.root) batch.reset();
        s.root = std::move(request.root);
        s.last = std::move(request.tree);
        s.active = true;
        stop_parent_watch();
        apply(s.root, request.folders);
        // The owner scanned before these watches were in place, and what was made or
        // removed in between raised no event: the rows are checked once now.
        if (!batch) {
          batch.emplace();
          batch->root = s.root;
          deadline = Clock::now();
        }
        batch->entries = true;
      } else {
        lock.unlock();
      }
      lock.lock();
      s.applied = std::max(s.applied, asked);
      lock.unlock();
      cv_.notify_all();
    }

    if (ino >= 0 && (fds[1].revents & POLLIN)) {
      base::drain_inotify(ino, buffer, [&](const inotify_event& event) {
        if (!s.active) return;
        if (!batch) {
          batch.emplace();
          batch->root = s.root;
          deadline = Clock::now() + coalesce_;
        }
        if (event.mask & IN_Q_OVERFLOW) {
          batch->overflow = true;
          return;
        }
        if (s.parent_wd >= 0 && event.wd == s.parent_wd) {
          // Something was made beside the missing root: when it is the root, the scan
          // of this batch finds it there again.
          if (event.len && s.root.filename() == event.name) batch->entries = true;
          return;
        }
        auto folder = s.folder_of.find(event.wd);
        if (folder == s.folder_of.end()) return;
        if (event.mask & IN_IGNORED) {
          s.folder_of.erase(folder);
          watched_ = s.folder_of.size();
          return;
        }
        const std::string name = event.len ? std::string(event.name) : std::string();
        if (name == ".git" && !(event.mask & kEntryEvents)) return;
        if (event.mask & kEntryEvents) batch->entries = true;
        // A file written in place, or replaced whole by a rename onto its name (as
        // careful writers save), or made or removed: its contents are news either way.
        if ((event.mask & (kWriteEvents | kEntryEvents)) && !(event.mask & IN_ISDIR) && !name.empty()) {
          batch->files.insert(folder->second.empty() ? name : folder->second + "/" + name);
        }
      });
    }

    if (batch && Clock::now() >= deadline) publish();
  }
}

}  // namespace file_tree
