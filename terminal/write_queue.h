#pragma once
// Bytes on their way to the program. Callers append and return at once; one writer
// thread drains the queue into the pseudo-terminal, so a program that stops reading
// never blocks the UI thread.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace terminal {

class WriteQueue {
 public:
  static constexpr size_t kDefaultCapacity = size_t(64) << 20;

  explicit WriteQueue(size_t capacity = kDefaultCapacity);
  ~WriteQueue();
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Appends bytes in order. Bytes beyond the capacity are dropped (one warning per
  // queue); after close() everything is dropped silently.
  void push(std::string_view bytes);
  // Takes every pending byte.
  std::string take();
  void close();
  bool closed() const;
  size_t pending() const;

  // Readable while bytes may be pending; the writer polls it and calls clear_wake().
  int wake_fd() const { return wake_fd_; }
  void clear_wake();

 private:
  mutable std::mutex mu_;
  std::string pending_;
  size_t capacity_;
  bool closed_ = false;
  bool warned_ = false;
  int wake_fd_ = -1;
};

}  // namespace terminal
