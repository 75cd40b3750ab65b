#include "astgrep/search_files.h"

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

// What the walk, the workers and the collector share, behind one mutex.
class Pool {
 public:
  Pool(size_t limit, size_t queue_cap) : limit_(limit), queue_cap_(queue_cap) {
    if (limit_ == 0) stop_after_ = 0;  // nothing is wanted, not even the first file
  }

  // The walk's side: false once the limit is certain. Waits while the queue is full, so
  // a walk that reads the files itself holds only a few of them at a time.
  bool offer(FileToSearch file) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return queue_.size() < queue_cap_ || limit_reached(); });
    if (limit_reached()) return false;
    queue_.emplace_back(files_++, std::move(file));
    wake_.notify_one();
    return true;
  }

  void walk_ended() {
    std::lock_guard lock(mu_);
    walk_ended_ = true;
    wake_.notify_all();
  }

  // The next file in walk order, or none when there is nothing more to search.
  std::optional<std::pair<size_t, FileToSearch>> take() {
    std::unique_lock lock(mu_);
    wake_.wait(lock, [&] { return !queue_.empty() || walk_ended_ || limit_reached(); });
    if (queue_.empty() || queue_.front().first > stop_after_) return std::nullopt;
    auto next = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return next;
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
  bool limit_reached() const { return stop_after_ != kNoStop; }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable room_;
  const size_t limit_;
  const size_t queue_cap_;
  std::deque<std::pair<size_t, FileToSearch>> queue_;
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
