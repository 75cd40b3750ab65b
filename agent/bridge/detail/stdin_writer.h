#pragma once
// One writer thread per Claude process: lines are queued by the UI thread and written
// whole, in call order, so the UI never waits on a pipe the agent does not read. A line
// that cannot be written is reported back with its kind; every later line then fails too.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace agent::bridge::detail {

enum class LineKind { Prompt, PromptRetry, Permission, Answer, Interrupt, PermMode };

struct WriteFailure {
  uint64_t writer_id = 0;
  LineKind kind = LineKind::Prompt;
  std::string line;
};

// Where every writer of one bridge reports its failures; drained by `poll`.
class FailureBox {
 public:
  void add(WriteFailure f) {
    std::lock_guard lock(mu_);
    failures_.push_back(std::move(f));
    any_.store(true, std::memory_order_release);
  }
  bool any() const { return any_.load(std::memory_order_acquire); }
  std::vector<WriteFailure> take() {
    std::lock_guard lock(mu_);
    any_.store(false, std::memory_order_release);
    return std::exchange(failures_, {});
  }

 private:
  std::mutex mu_;
  std::vector<WriteFailure> failures_;
  std::atomic<bool> any_{false};
};

class StdinWriter {
 public:
  StdinWriter(base::UniqueFd fd, uint64_t id, std::shared_ptr<FailureBox> failures);
  // Stops at once: a write blocked on a full pipe is abandoned, queued lines are dropped.
  ~StdinWriter();
  StdinWriter(const StdinWriter&) = delete;
  StdinWriter& operator=(const StdinWriter&) = delete;

  uint64_t id() const { return id_; }
  void send(LineKind kind, std::string line);
  // The line is built on the writer thread (a prompt with images reads and encodes
  // the files there, off the UI thread).
  void send_built(LineKind kind, std::function<std::string()> build);
  struct Progress {
    bool pending = false;  // a line of the asked kind is queued or being written
    bool blocked = false;  // waiting for the agent to make room in the pipe
    uint64_t written = 0;  // bytes written so far
  };
  Progress progress(LineKind kind) const;

 private:
  void run();

  const uint64_t id_;
  std::shared_ptr<FailureBox> failures_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  struct Item {
    LineKind kind;
    std::string line;
    std::function<std::string()> build;
    std::string take() { return build ? build() : std::move(line); }
  };
  void enqueue(Item item);
  std::deque<Item> queue_;
  bool busy_ = false;
  LineKind busy_kind_ = LineKind::Prompt;
  bool blocked_ = false;
  uint64_t written_ = 0;
  bool broken_ = false;
  bool stop_ = false;
  base::UniqueFd fd_;
  base::UniqueFd wake_read_, wake_write_;
  std::thread thread_;
};

}  // namespace agent::bridge::detail
