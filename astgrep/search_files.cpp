#include "astgrep/search_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/file_io.h"

namespace astgrep {
namespace {

constexpr size_t kNoStop = SIZE_MAX;

// Files queued at most while the walk has not read them: names only, so the walk may run
// far ahead and the largest files be started first.
constexpr size_t kMaxQueuedNames = 8192;

// The size a file will be searched at: its bytes when the walk read them, else what the
// file system says (0 when it cannot say; the read then reports the trouble).
uint64_t queued_file_size(const FileToSearch& file) {
  if (file.content) return file.content->ok() ? (*file.content)->size() : 0;
  struct stat st {};
  return ::stat(file.path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// What the walk, the workers and the collector share, behind one mutex.
//
// Without a limit every file is searched, and the time is the longest chain of work on
// one worker: the largest queued file is taken first, so that a big file found late
// does not run on alone after the others are done. With a limit, files are taken in
// walk order, so that the first matches come from the first files and the search can
// stop early.
class Pool {
 public:
  Pool(size_t limit, size_t queue_cap) : limit_(limit), queue_cap_(queue_cap), by_size_(limit == SIZE_MAX) {
    if (limit_ == 0) stop_after_ = 0;  // nothing is wanted, not even the first file
  }

  // The walk's side: false once the limit is certain. Waits while the queue is full, so
  // a walk that reads the files itself holds only a few of them at a time.
  bool offer(FileToSearch file) {
    const bool read = file.content.has_value();
    const uint64_t size = by_size_ ? queued_file_size(file) : 0;
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return has_room(read) || limit_reached(); });
    if (limit_reached()) return false;
    if (read) ++queued_read_;
    queue_.push_back(Queued{files_++, size, std::move(file)});
    if (by_size_) std::push_heap(queue_.begin(), queue_.end(), smaller_first_);
    wake_.notify_one();
    return true;
  }

  void walk_ended() {
    std::lock_guard lock(mu_);
    walk_ended_ = true;
    wake_.notify_all();
  }

  // The next file to search, or none when there is nothing more to search.
  std::optional<std::pair<size_t, FileToSearch>> take() {
    std::unique_lock lock(mu_);
    wake_.wait(lock, [&] { return !queue_.empty() || walk_ended_ || limit_reached(); });
    if (queue_.empty()) return std::nullopt;
    Queued next;
    if (by_size_) {
      // No limit, so no stop: every queued file is searched.
      std::pop_heap(queue_.begin(), queue_.end(), smaller_first_);
      next = std::move(queue_.back());
      queue_.pop_back();
    } else {
      if (queue_.front().index > stop_after_) return std::nullopt;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    if (next.file.content) --queued_read_;
    room_.notify_one();
    return std::make_pair(next.index, std::move(next.file));
  }
  // A worker's result for file `index` (empty for a failure). Results wait until every
  // file before them is in, then join the output in walk order.
  void finish(size_t index, std::vector<Match> matches) {
    std::lock_guard lock(mu_);
    done_.emplace(index, std::move(matches));
    for (auto it = done_.begin(); it != done_.end() && it->first == collected_; it = done_.erase(it)) {
      if (!limit_reached()) {
        for (auto& m : it->second) {
          if (out_.size() >= limit_) break;
          out_.push_back(std::move(m));
        }
        if (out_.size() >= limit_) {
          // Files after this one are not reported, whatever they hold.
          stop_after_ = collected_;
          wake_.notify_all();
          room_.notify_all();
        }
      }
      ++collected_;
    }
  }

  SearchOutcome outcome() {
    std::lock_guard lock(mu_);
    return SearchOutcome{std::move(out_), files_};
  }

 private:
  struct Queued {
    size_t index = 0;
    uint64_t size = 0;
    FileToSearch file;
  };

  bool limit_reached() const { return stop_after_ != kNoStop; }
  bool has_room(bool read) const {
    if (!by_size_) return queue_.size() < queue_cap_;
    return queue_.size() < kMaxQueuedNames && (!read || queued_read_ < queue_cap_);
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable room_;
  const size_t limit_;
  const size_t queue_cap_;  // files the walk has read, or any file in walk order
  const bool by_size_;
  // A heap by size (ties by walk order) when by_size_, else in walk order.
  std::deque<Queued> queue_;
  size_t queued_read_ = 0;
  static constexpr auto smaller_first_ = [](const Queued& a, const Queued& b) {
    return a.size != b.size ? a.size < b.size : a.index > b.index;
  };
  size_t files_ = 0;
  bool walk_ended_ = false;
  size_t stop_after_ = kNoStop;  // index of the file that reached the limit
  std::map<size_t, std::vector<Match>> done_;
  size_t collected_ = 0;
  std::vector<Match> out_;
};

base::Result<std::vector<Match>> search_one(FileSearcher* searcher, const base::Result<CompiledPattern>& compiled,
                                            FileToSearch& file) {
  // The file's own read failure comes first, as for a search of that one file; then a
  // pattern that did not compile.
  TRY_ASSIGN(text, source_text(file.content ? std::move(*file.content) : base::read_whole_file(file.path), file.path));
  if (!searcher) return compiled.error();
  return searcher->search_source(text, file.path, file.shown);
}

void work(Pool& pool, const base::Result<CompiledPattern>& compiled, const FailureSink& on_failure) {
  std::unique_ptr<FileSearcher> searcher;
  if (compiled.ok()) searcher = std::make_unique<FileSearcher>(*compiled);
  while (auto next = pool.take()) {
    auto& [index, file] = *next;
    std::vector<Match> matches;
    try {
      auto found = search_one(searcher.get(), compiled, file);
      if (found.ok()) {
        matches = std::move(*found);
      } else if (on_failure) {
        on_failure(file, found.error());
      }
    } catch (const std::exception& e) {
      // One file's trouble (memory, most likely) must not take the search down.
      if (on_failure) on_failure(file, base::Error(e.what()));
    }
    pool.finish(index, std::move(matches));
  }
}

}  // namespace

size_t worker_count(const SearchOptions& options) {
  if (options.workers > 0) return options.workers;
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

SearchOutcome search_files(std::string_view pattern, const TSLanguage* language, const FileSource& files,
                           const SearchOptions& options, const FailureSink& on_failure) {
  const auto compiled = compile_pattern(pattern, language);
  const size_t n = worker_count(options);
  Pool pool(options.limit, std::max<size_t>(16, 4 * n));
  std::vector<std::thread> workers;
  workers.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    workers.emplace_back([&] { work(pool, compiled, on_failure); });
  }
  // The walk runs here, while the workers search what it has found so far. Whatever
  // way it ends, the workers are told and joined before the shared state goes away.
  struct Join {
    Pool& pool;
    std::vector<std::thread>& workers;
    ~Join() {
      pool.walk_ended();
      for (auto& t : workers) t.join();
    }
  };
  {
    Join join{pool, workers};
    files([&](FileToSearch file) { return pool.offer(std::move(file)); });
  }
  return pool.outcome();
}

}  // namespace astgrep
