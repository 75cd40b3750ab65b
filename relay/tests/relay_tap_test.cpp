/*
 * Checks an in-process event channel: RelayTap handles publish, and each Receiver reads the events
 * in order at its own pace. A receiver that falls behind gets a Lagged count in place of the
 * events it lost, and Closed once the last handle is gone and the rest is read. Tests subscribe,
 * publish with the emit calls and then read with try_recv or the blocking recv_for; a wake hook
 * may be given when subscribing. The RELAY_TAP slot can be set once per process, so a single test
 * uses it.
 */
#include "relay/transport/relay_tap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace relay::transport;
using namespace std::chrono_literals;

// The result refers into r, which is often a temporary from try_recv(). Use it within the same
// expression or copy it into an Event, as the callers here do.
const relay::Event& event_of(const std::optional<Received>& r) {
  EXPECT_TRUE(r.has_value());
  EXPECT_TRUE(std::holds_alternative<relay::Event>(*r));
  return std::get<relay::Event>(*r);
}

TEST(RelayTap, SlotIsEmptyUntilSetAndIsWrittenOnce) {
  // Producers publish only through a tap from the slot; before the node starts there is
  // none, so nothing is built or sent.
  EXPECT_FALSE(RELAY_TAP.get().has_value());
  RelayTap first;
  RelayTap second;
  EXPECT_TRUE(RELAY_TAP.set(first));
  EXPECT_FALSE(RELAY_TAP.set(second));
  auto rx = first.subscribe();
  // Publishing through the slot reaches a subscriber of first, so the slot holds a handle to the
  // same channel and the refused set did not replace it.
  RELAY_TAP.get()->emit_delta("s", "via slot");
  EXPECT_EQ(event_of(rx.try_recv()).text, "via slot");
}

TEST(RelayTap, EventsBeforeSubscribeAreNotSeen) {
  RelayTap tap;
  tap.emit_delta("s", "lost");
  auto rx = tap.subscribe();
  EXPECT_FALSE(rx.try_recv().has_value());
  tap.emit_delta("s", "seen");
  EXPECT_EQ(event_of(rx.try_recv()).text, "seen");
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(RelayTap, TwoReceiversReadTheSameEventsInOrder) {
  RelayTap tap;
  auto a = tap.subscribe();
  auto b = tap.subscribe();
  tap.emit_delta("s1", "hello");
  tap.emit_permission("s1", "p7", "run ls?");
  tap.emit_done("s1");
  // Both receivers find all three events, so reading through one takes nothing from the other.
  for (Receiver* rx : {&a, &b}) {
    const relay::Event d = event_of(rx->try_recv());
    EXPECT_EQ(d.session_id, "s1");
    EXPECT_EQ(d.text, "hello");
    EXPECT_FALSE(d.permission.has_value());
    EXPECT_FALSE(d.done);
    const relay::Event p = event_of(rx->try_recv());
    EXPECT_EQ(p.text, "");
    ASSERT_TRUE(p.permission.has_value());
    EXPECT_EQ(p.permission->permission_id, "p7");
    EXPECT_EQ(p.permission->prompt, "run ls?");
    EXPECT_FALSE(p.done);
    const relay::Event e = event_of(rx->try_recv());
    EXPECT_EQ(e.text, "");
    EXPECT_FALSE(e.permission.has_value());
    EXPECT_TRUE(e.done);
    EXPECT_FALSE(rx->try_recv().has_value());
  }
}

TEST(RelayTap, SlowReceiverGetsLagReportThenTheRingOldestFirst) {
  RelayTap tap;
  auto rx = tap.subscribe();
  // The ring keeps 1024 events, so of 1030 the first six, 0 to 5, are overwritten. The receiver is
  // told of 6 missed and then reads 6 to 1029.
  for (int i = 0; i < 1030; ++i) tap.emit_delta("s", std::to_string(i));
  auto first = rx.try_recv();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(std::holds_alternative<Lagged>(*first));
  EXPECT_EQ(std::get<Lagged>(*first).missed, 6u);
  for (int i = 6; i < 1030; ++i) ASSERT_EQ(event_of(rx.try_recv()).text, std::to_string(i));
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(RelayTap, ClosesWhenTheLastHandleIsDroppedAfterEverythingIsRead) {
  std::optional<Receiver> rx;
  {
    RelayTap tap;
    // A copy is another handle to the same channel. Both go at the end of this block, while the
    // optional outside lets the receiver outlive them.
    RelayTap clone = tap;
    rx.emplace(tap.subscribe());
    clone.emit_done("s");
  }
  EXPECT_TRUE(event_of(rx->try_recv()).done);
  auto end = rx->try_recv();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(std::holds_alternative<Closed>(*end));
}

TEST(RelayTap, BlockingReceiveWakesOnPublishAndTimesOut) {
  RelayTap tap;
  auto rx = tap.subscribe();
  EXPECT_FALSE(rx.recv_for(10ms).has_value());
  // The event may be published before or during the wait below; either way recv_for must return
  // it.
  std::thread producer([tap] { tap.emit_delta("s", "later"); });
  auto got = rx.recv_for(10s);
  producer.join();
  EXPECT_EQ(event_of(got).text, "later");
}

TEST(RelayTap, PublishersDoNotWaitForAStalledReceiver) {
  RelayTap tap;
  auto stalled = tap.subscribe();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([tap, t] {
      for (int i = 0; i < 2000; ++i) tap.emit_delta("s" + std::to_string(t), "x");
    });
  }
  for (auto& th : threads) th.join();
  auto first = stalled.try_recv();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(std::holds_alternative<Lagged>(*first));
  // Eight threads publish 2000 events each and nobody reads, so all but the last kTapCapacity of
  // the 16000 are missed.
  EXPECT_EQ(std::get<Lagged>(*first).missed, 16000u - kTapCapacity);
}

TEST(RelayTap, WakeHookRunsOncePerPublishWithTheEventAlreadyReadable) {
  RelayTap tap;
  std::vector<std::string> seen_in_hook;
  // Declared before the hook that reads through it. It is an optional because the receiver exists
  // only after subscribe returns, and nothing is published until then.
  std::optional<Receiver> rx;
  rx.emplace(tap.subscribe([&] {
    auto got = rx->try_recv();
    seen_in_hook.push_back(got ? event_of(got).text : "<nothing>");
  }));
  auto plain = tap.subscribe();  // a receiver without a hook adds no calls
  tap.emit_delta("s", "one");
  tap.emit_permission("s", "p", "ok?");
  tap.emit_delta("s", "two");
  // The hook has run by the time emit returns, so no waiting is needed. The empty string in the
  // middle is the permission event, which carries no text.
  EXPECT_EQ(seen_in_hook, (std::vector<std::string>{"one", "", "two"}));

  // Dropping the receiver also ends its hook, so the count stays at three after another publish.
  rx.reset();
  tap.emit_delta("s", "after drop");
  EXPECT_EQ(seen_in_hook.size(), 3u);
  EXPECT_EQ(event_of(plain.try_recv()).text, "one");
}

TEST(RelayTap, WakeHookRunsOnPublishesFromOtherThreadsAndWhenTheChannelCloses) {
  // Atomic because the hook runs for publishes from four threads. They make 400 events, which fit
  // in the ring, so none is lost to lag.
  std::atomic<int> wakes{0};
  std::optional<Receiver> rx;
  {
    RelayTap tap;
    rx.emplace(tap.subscribe([&] { wakes.fetch_add(1); }));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([tap] {
        for (int i = 0; i < 100; ++i) tap.emit_delta("s", "x");
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wakes.load(), 400);
  }
  // The last handle is gone: one more wake, so that a loop reads the rest and the end.
  EXPECT_EQ(wakes.load(), 401);
  int events = 0;
  std::optional<Received> got;
  while ((got = rx->try_recv()) && std::holds_alternative<relay::Event>(*got)) ++events;
  EXPECT_EQ(events, 400);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<Closed>(*got));
}

TEST(RelayTap, BlockingReceiverWakesWhenTheLastHandleGoes) {
  std::optional<RelayTap> tap(std::in_place);
  auto rx = tap->subscribe();
  // This destroys the only handle. The receiver must return Closed then, not sit out its ten
  // seconds.
  std::thread dropper([&] { tap.reset(); });
  auto got = rx.recv_for(10s);
  dropper.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<Closed>(*got));
}

}  // namespace
