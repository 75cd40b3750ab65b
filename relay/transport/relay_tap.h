#pragma once
// The relay event bus: producers anywhere in the application (agent workers, the CLI
// bridge synchronisation, the window tick) publish streamed text, permission prompts
// and turn ends; each subscription of a paired device reads them through its own
// receiver.
//
// A broadcast ring of kTapCapacity events behind one short mutex. Publishing never
// waits for a receiver: with no receiver the event is dropped (not kept for a later
// subscriber); with receivers it takes the next ring slot, overwriting the oldest, and
// a receiver that fell behind by more than the ring holds reads a lag report first.
//
// Handles are cheap to copy and all copies share one channel; the channel closes for
// its receivers when the last handle is dropped.
//
// A receiver served by an event loop rather than a blocked thread takes a wake-up hook
// at subscribe: it runs on the publishing thread after each publish (and once when the
// channel closes), outside the ring lock, when the event is already readable. It must
// not block; a coalesced eventfd write or a post to the loop is what it is for.
//
// The process-wide tap sits in RELAY_TAP, filled once when the relay node starts.
// Until then there is no tap and producers publish nothing:
//
//   if (auto tap = relay::transport::RELAY_TAP.get()) tap->emit_delta(session, text);

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "relay/event.h"

namespace relay::transport {

inline constexpr size_t kTapCapacity = 1024;

namespace detail {
struct Channel;
}

// `missed` events were overwritten before this receiver read them.
struct Lagged {
  uint64_t missed = 0;
};
// Every handle of the channel is gone and everything published has been read.
struct Closed {};
using Received = std::variant<Event, Lagged, Closed>;

// Runs after each publish and when the channel closes. It may still run once shortly
// after its receiver was dropped (a publish already under way), so it should own, or
// share ownership of, whatever it touches.
using WakeHook = std::function<void()>;

class Receiver {
 public:
  Receiver(Receiver&& other) noexcept;
  Receiver& operator=(Receiver&& other) noexcept;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver();

  // The next item, or nullopt when nothing new has been published.
  std::optional<Received> try_recv();
  // Waits up to `timeout` for the next item; nullopt when none came.
  std::optional<Received> recv_for(std::chrono::milliseconds timeout);

 private:
  friend class RelayTap;
  Receiver(std::shared_ptr<detail::Channel> channel, WakeHook wake);
  std::optional<Received> take_locked();
  void release();
  std::shared_ptr<detail::Channel> channel_;
  std::shared_ptr<const WakeHook> wake_;
  uint64_t next_ = 0;  // sequence number of the next event to read
};

class RelayTap {
 public:
  // A new channel with no receiver yet.
  RelayTap();
  RelayTap(const RelayTap& other);
  RelayTap& operator=(const RelayTap& other);
  ~RelayTap();

  void emit_delta(std::string_view session_id, std::string_view text) const;
  void emit_permission(std::string_view session_id, std::string_view permission_id, std::string_view prompt) const;
  void emit_done(std::string_view session_id) const;
  // A receiver that sees only events published after this call.
  Receiver subscribe() const;
  // The same, with a hook run after every later publish (see WakeHook).
  Receiver subscribe(WakeHook wake) const;

 private:
  void publish(Event event) const;
  std::shared_ptr<detail::Channel> channel_;
};

// A once-written slot; reading never blocks.
class TapSlot {
 public:
  // Stores the tap; false (and nothing changes) when the slot is already set.
  bool set(const RelayTap& tap);
  // A handle of the stored tap, or nullopt before the relay node started.
  std::optional<RelayTap> get() const;

 private:
  std::atomic<RelayTap*> tap_{nullptr};
};

extern TapSlot RELAY_TAP;

}  // namespace relay::transport
