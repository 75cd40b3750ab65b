/*
 * Publishers and receivers meet in one shared Channel, whose mutex guards the ring, the tail
 * number, the sender count and the hook list. An emit method builds an Event, publish swaps it
 * into the ring under the lock, and the condition variable and the hooks then announce it with the
 * lock released. A Receiver keeps its own next_ number and compares it with tail to tell a new
 * event, a lag or nothing new. Handle and receiver counts follow construction and destruction, and
 * the last handle to go closes the channel.
 */
#include "relay/transport/relay_tap.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace relay::transport {

namespace detail {

// Event n lives in slot n % kTapCapacity and tail only grows, so the readable events are the last
// kTapCapacity numbers below tail.
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> ring = std::vector<Event>(kTapCapacity);
  uint64_t tail = 0;  // sequence number the next published event gets
  size_t senders = 0;
  // Read without the lock by publishers, so that a publish with nobody listening
  // costs neither the lock nor the copy.
  std::atomic<size_t> receivers{0};
  // Replaced as a whole under `mu`, never changed in place, so a publisher can take the
  // current list under the lock and run it after releasing it.
  using Hooks = std::vector<std::shared_ptr<const WakeHook>>;
  std::shared_ptr<const Hooks> hooks;
};

// Call it with `mu` released: a hook may read its receiver, which locks the same non-recursive
// mutex.
void run_hooks(const std::shared_ptr<const Channel::Hooks>& hooks) {
  if (!hooks) return;
  for (const auto& hook : *hooks) (*hook)();
}

}  // namespace detail

TapSlot RELAY_TAP;

RelayTap::RelayTap() : channel_(std::make_shared<detail::Channel>()) { channel_->senders = 1; }

RelayTap::RelayTap(const RelayTap& other) : channel_(other.channel_) {
  std::lock_guard<std::mutex> lock(channel_->mu);
  ++channel_->senders;
}

RelayTap& RelayTap::operator=(const RelayTap& other) {
  if (this != &other) {
    // The copy counts itself on the new channel first; after the swap its destructor gives up the
    // old one, closing it if this was the last handle.
    RelayTap copy(other);
    std::swap(channel_, copy.channel_);
  }
  return *this;
}

RelayTap::~RelayTap() {
  if (!channel_) return;
  std::shared_ptr<const detail::Channel::Hooks> hooks;
  {
    std::lock_guard<std::mutex> lock(channel_->mu);
    if (--channel_->senders != 0) return;
    hooks = channel_->hooks;
  }
  // Receivers waiting in a loop must learn that the channel closed.
  channel_->cv.notify_all();
  detail::run_hooks(hooks);
}

void RelayTap::publish(Event event) const {
  detail::Channel& ch = *channel_;
  std::shared_ptr<const detail::Channel::Hooks> hooks;
  {
    std::lock_guard<std::mutex> lock(ch.mu);
    // Checked again because the last receiver may have left since the emit method looked.
    if (ch.receivers.load(std::memory_order_relaxed) == 0) return;
    // With tail at 1030 the event goes to slot 6, replacing event 6.
    std::swap(ch.ring[ch.tail % kTapCapacity], event);
    ++ch.tail;
    hooks = ch.hooks;
  }
  ch.cv.notify_all();
  detail::run_hooks(hooks);
  // `event` now holds the overwritten one, freed outside the lock.
}

void RelayTap::emit_delta(std::string_view session_id, std::string_view text) const {
  if (channel_->receivers.load(std::memory_order_relaxed) == 0) return;
  publish(Event{std::string(session_id), std::string(text), std::nullopt, false});
}

void RelayTap::emit_permission(std::string_view session_id, std::string_view permission_id,
                               std::string_view prompt) const {
  if (channel_->receivers.load(std::memory_order_relaxed) == 0) return;
  publish(Event{std::string(session_id), std::string(), Permission{std::string(permission_id), std::string(prompt)},
                false});
}

void RelayTap::emit_done(std::string_view session_id) const {
  if (channel_->receivers.load(std::memory_order_relaxed) == 0) return;
  publish(Event{std::string(session_id), std::string(), std::nullopt, true});
}

Receiver RelayTap::subscribe() const { return Receiver(channel_, nullptr); }

Receiver RelayTap::subscribe(WakeHook wake) const { return Receiver(channel_, std::move(wake)); }

Receiver::Receiver(std::shared_ptr<detail::Channel> channel, WakeHook wake) : channel_(std::move(channel)) {
  if (wake) wake_ = std::make_shared<const WakeHook>(std::move(wake));
  std::lock_guard<std::mutex> lock(channel_->mu);
  // Start number, count and hook are set under one lock, so a publish falls wholly before this
  // receiver or wholly after it.
  next_ = channel_->tail;
  channel_->receivers.fetch_add(1, std::memory_order_relaxed);
  if (wake_) {
    auto hooks = channel_->hooks ? std::make_shared<detail::Channel::Hooks>(*channel_->hooks)
                                 : std::make_shared<detail::Channel::Hooks>();
    hooks->push_back(wake_);
    channel_->hooks = std::move(hooks);
  }
}

// The receiver count stays as it is. `other` is left with a null channel, so its release does
// nothing, and it must not be read unless it is assigned again.
Receiver::Receiver(Receiver&& other) noexcept
    : channel_(std::move(other.channel_)), wake_(std::move(other.wake_)), next_(other.next_) {}

Receiver& Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
    wake_ = std::move(other.wake_);
    next_ = other.next_;
  }
  return *this;
}

Receiver::~Receiver() { release(); }

void Receiver::release() {
  if (!channel_) return;
  std::shared_ptr<const detail::Channel::Hooks> old_hooks;  // freed outside the lock
  {
    std::lock_guard<std::mutex> lock(channel_->mu);
    channel_->receivers.fetch_sub(1, std::memory_order_relaxed);
    if (wake_ && channel_->hooks) {
      auto hooks = std::make_shared<detail::Channel::Hooks>(*channel_->hooks);
      hooks->erase(std::remove(hooks->begin(), hooks->end(), wake_), hooks->end());
      old_hooks = std::move(channel_->hooks);
      if (!hooks->empty()) channel_->hooks = std::move(hooks);
    }
  }
  // Only after the unlock, since this may be the last reference to the channel and its mutex.
  channel_.reset();
  wake_.reset();
}

std::optional<Received> Receiver::take_locked() {
  detail::Channel& ch = *channel_;
  if (next_ < ch.tail) {
    // With next_ at 10 and tail at 1100, oldest is 76: the caller gets Lagged with 66 missed, and
    // reading goes on from event 76.
    uint64_t oldest = ch.tail > kTapCapacity ? ch.tail - kTapCapacity : 0;
    if (next_ < oldest) {
      Lagged lag{oldest - next_};
      next_ = oldest;
      return Received(lag);
    }
    // Copied, not moved: other receivers read the same slot.
    return Received(ch.ring[next_++ % kTapCapacity]);
  }
  if (ch.senders == 0) return Received(Closed{});
  return std::nullopt;
}

std::optional<Received> Receiver::try_recv() {
  std::lock_guard<std::mutex> lock(channel_->mu);
  return take_locked();
}

std::optional<Received> Receiver::recv_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(channel_->mu);
  std::optional<Received> got;
  // The predicate itself takes the item, so a wake-up with nothing new leaves `got` empty and the
  // wait goes on.
  channel_->cv.wait_for(lock, timeout, [&] { return (got = take_locked()).has_value(); });
  return got;
}

bool TapSlot::set(const RelayTap& tap) {
  auto* fresh = new RelayTap(tap);
  RelayTap* expected = nullptr;
  if (!tap_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    delete fresh;
    return false;
  }
  // Kept for the life of the process, as the slot is never cleared.
  return true;
}

std::optional<RelayTap> TapSlot::get() const {
  // Pairs with the release in set, so the handle is seen fully built. The copy returned below
  // counts as one more sender.
  RelayTap* tap = tap_.load(std::memory_order_acquire);
  if (!tap) return std::nullopt;
  return *tap;
}

}  // namespace relay::transport
