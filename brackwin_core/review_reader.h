#pragma once
// Review's git runs, off the window's thread: the changed-file list and the diff of
// one file are each read on a worker thread of their own, so that a slow git (a huge
// changed file, thousands of changes, a hung network file system) never stops the
// window drawing or taking keys.
//
// A newer question of a kind supersedes an older one: a question not yet started is
// replaced, one that is running is told to stop (its reads of a file stop between two
// pieces) and its answer is dropped when it comes. The reader's end tells the same. The
// owner polls for the answer to its latest question (the window does at every tick).
//
// Threading: owned and asked by one thread; git runs on the workers it owns. The
// destructor waits for a git in flight, which its time-out bounds.
//
//   ReviewReader reader;
//   reader.ask_list(root);
//   ...
//   if (auto answer = reader.take_list()) show(answer->list);

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "brackwin_core/git_review.h"

namespace brackwin_core::state {

// One question of one kind at a time, on a worker of its own; the answer to the
// latest question only.
template <typename Answer>
class LatestRun {
 public:
  LatestRun() = default;
  LatestRun(const LatestRun&) = delete;
  LatestRun& operator=(const LatestRun&) = delete;
  ~LatestRun() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  // Whether the question being answered is no longer wanted.
  using Cancelled = std::function<bool()>;

  void ask(std::function<Answer(const Cancelled&)> work) {
    std::lock_guard lock(mutex_);
    request_ = std::move(work);
    ++asked_;
    answer_.reset();
    if (!worker_.joinable()) worker_ = std::thread([this] { serve(); });
    wake_.notify_all();
  }
  // The answer to the latest question, once it is there; given out once.
  std::optional<Answer> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(answer_, std::nullopt);
  }
  // Blocks until no question is waiting or running (tests, benchmarks).
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return !request_ && !running_; });
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return stop_ || request_; });
      if (stop_) return;
      auto work = std::move(*request_);
      request_.reset();
      const uint64_t ticket = asked_;
      running_ = true;
      lock.unlock();
      const Cancelled cancelled = [this, ticket] { return stop_ || asked_ != ticket; };
      Answer answer = work(cancelled);
      lock.lock();
      running_ = false;
      if (ticket == asked_) answer_ = std::move(answer);
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::optional<std::function<Answer(const Cancelled&)>> request_;
  std::optional<Answer> answer_;
  // Written under the lock, read without it by `cancelled`.
  std::atomic<uint64_t> asked_ = 0;
  bool running_ = false;
  std::atomic<bool> stop_ = false;
  std::thread worker_;
};

class ReviewReader {
 public:
  using ListFn = std::function<ReviewList(const std::filesystem::path& root)>;
  using DiffFn = std::function<FileDiff(const std::filesystem::path& root, const ReviewFile& file)>;
  // Null list and diff: `git_review` and `git_file_diff`, whose reads of a file stop
  // when their question is superseded or the reader ends.
  explicit ReviewReader(ListFn list = nullptr, DiffFn diff = nullptr);

  struct ListAnswer {
    std::filesystem::path root;
    ReviewList list;
  };
  struct DiffAnswer {
    std::filesystem::path root;
    ReviewFile file;
    FileDiff diff;
  };

  void ask_list(std::filesystem::path root);
  void ask_diff(std::filesystem::path root, ReviewFile file);
  std::optional<ListAnswer> take_list() { return lists_.take(); }
  std::optional<DiffAnswer> take_diff() { return diffs_.take(); }
  void wait_idle() {
    lists_.wait_idle();
    diffs_.wait_idle();
  }

 private:
  ListFn list_;
  DiffFn diff_;
  // Declared last: their workers end before the functions they call go.
  LatestRun<ListAnswer> lists_;
  LatestRun<DiffAnswer> diffs_;
};

}  // namespace brackwin_core::state
