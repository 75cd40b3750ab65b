#pragma once
// An unbounded queue with many senders and one receiver. A send fails once the
// receiving end is gone, which is how output threads of an abandoned agent process
// learn that nobody listens any more. A receiver that does not poll may be told of
// each send (the channel's `on_send`, called on the sender's thread after the value is
// queued).

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace agent::bridge {

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mu;
  std::deque<T> queue;
  bool receiver_alive = true;
  std::function<void()> on_send;
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // False when the receiver is gone (or this sender was never connected); the value
  // is dropped then.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mu);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    if (state_->on_send) state_->on_send();
    return true;
  }
  bool connected() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Everything queued so far, in send order, without waiting.
  std::vector<T> drain() {
    std::vector<T> out;
    if (!state_) return out;
    std::lock_guard lock(state_->mu);
    if (state_->queue.empty()) return out;
    out.reserve(state_->queue.size());
    for (auto& v : state_->queue) out.push_back(std::move(v));
    state_->queue.clear();
    return out;
  }

 private:
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::function<void()> on_send = {}) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->on_send = std::move(on_send);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace agent::bridge
