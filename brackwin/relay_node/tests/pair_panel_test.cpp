// The pair button's sequence over the window's pairing fields, with its outside calls
// recorded; and the one start that ignores settings.json.
#include <gtest/gtest.h>

#include <thread>

#include "braklog/braklog.h"
#include "brackwin/relay_node/relay_node.h"
#include "brackwin_settings/settings.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"
#include "brackwin/relay_node/tests/node_fakes.h"

namespace {

using namespace brackwin::relay_node;
using namespace brackwin::relay_node::testing;
using namespace std::chrono_literals;

// The fields refer to this object's own members, which is how the tests see what the sequence
// changed. The code starts as "OLD1" so that clearing it can be observed.
struct Window {
  bool modal_open = false;
  std::string code = "OLD1";
  std::shared_ptr<PairCodeSlot> slot = std::make_shared<PairCodeSlot>();
  bool remote_access = false;
  PairPanelFields fields() { return {modal_open, code, slot, remote_access}; }
};

// Counts the outside calls in place of making them. The callbacks capture `this`, so the record
// must outlive the calls it hands out. The request callback ignores its slot, so nothing is ever
// filled in.
struct Recorded {
  int persist = 0;
  int start_node = 0;
  int render = 0;
  std::vector<std::string> requests;  // node ids
  PairPanelCalls calls() {
    PairPanelCalls c;
    c.persist_settings = [this] { ++persist; };
    c.start_node = [this] { ++start_node; };
    c.start_request = [this](const std::string& id, std::shared_ptr<PairCodeSlot>) { requests.push_back(id); };
    c.render = [this] { ++render; };
    return c;
  }
};

// Reads a copy under the lock and leaves the text in place, unlike the tick further down, which
// takes it out.
std::optional<std::string> panel_slot_text(const std::shared_ptr<PairCodeSlot>& slot) {
  std::lock_guard lock(slot->mutex);
  return slot->text;
}

TEST(OpenPairPanel, TurnsRemoteAccessOnAndStartsARequest) {
  Window w;
  {
    // The inner block releases the lock before the sequence runs and before the slot is read
    // again, which takes the same mutex.
    std::lock_guard lock(w.slot->mutex);
    w.slot->text = "OLD2";
  }
  // The gate belongs to the process, not to the window, so each test that depends on it sets it
  // first.
  set_remote_allowed(false);
  Recorded r;
  open_pair_panel(w.fields(), r.calls());

  EXPECT_TRUE(w.modal_open);
  EXPECT_EQ(w.code, "");
  EXPECT_EQ(panel_slot_text(w.slot), std::nullopt);
  EXPECT_TRUE(w.remote_access);
  EXPECT_EQ(r.persist, 1);
  EXPECT_EQ(r.start_node, 1);
  EXPECT_TRUE(remote_allowed());
  EXPECT_EQ(r.requests.size(), 1u);
  EXPECT_EQ(r.render, 1);
}

TEST(OpenPairPanel, RemoteAccessOnButGateClosedOnlyOpensTheGate) {
  NODE_ID.set(std::string(64, 'e'));
  Window w;
  w.remote_access = true;
  set_remote_allowed(false);
  Recorded r;
  open_pair_panel(w.fields(), r.calls());

  // With the setting already on there is nothing to store and no node to start; only the gate has
  // to change.
  EXPECT_EQ(r.persist, 0);
  EXPECT_EQ(r.start_node, 0);
  EXPECT_TRUE(remote_allowed());
  ASSERT_EQ(r.requests.size(), 1u);
  EXPECT_EQ(r.requests[0], NODE_ID.get());
  EXPECT_EQ(r.requests[0].size(), 64u);
}

TEST(OpenPairPanel, ANewRequestClosesTheEarlierAdmissionWindow) {
  install_admission(testsupport::test_home());
  open_admission();
  // Without this check the test would also pass if the window had never opened.
  ASSERT_TRUE(admission_open());
  Window w;
  Recorded r;
  open_pair_panel(w.fields(), r.calls());
  EXPECT_FALSE(admission_open());
}

// The window tick: while the modal waits, whatever the slot holds becomes the code.
void tick(Window& w) {
  // A code that is already there is never replaced. An empty text taken from the slot leaves the
  // code empty, so the modal goes on waiting.
  if (!w.modal_open || !w.code.empty()) return;
  std::lock_guard lock(w.slot->mutex);
  if (w.slot->text) w.code = std::move(*w.slot->text);
  // Moving the string out leaves the optional engaged, so without the reset a later tick would
  // take the leftover for a new answer.
  w.slot->text.reset();
}

TEST(OpenPairPanel, ReopeningDiscardsAnEarlierCodeButTakesTheNextToArrive) {
  braklog::init();
  // Answers hang until released, so two requests are under way at once.
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by the mutex. Request n waits until this reaches n, so release(1) lets the first
  // answer go and holds the second until release(2).
  int released = 0;
  std::atomic<int> seen{0};
  testsupport::HttpServer server([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    // Requests are numbered by arrival, and the number picks the answer: 1 gets "FIRST", later
    // ones "SECOND".
    int n = ++seen;
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return released >= n; });
    c.respond(200, n == 1 ? R"({"code":"FIRST"})" : R"({"code":"SECOND"})");
  });
  auto release = [&](int n) {
    std::lock_guard lock(mu);
    released = n;
    cv.notify_all();
  };
  auto wait_slot = [](Window& w) {
    // Gives up after about five seconds (500 waits of 10 ms) without failing; the check after the
    // call reports the missing text.
    for (int i = 0; i < 500; ++i) {
      if (panel_slot_text(w.slot)) return;
      std::this_thread::sleep_for(10ms);
    }
  };

  Window w;
  // With remote access already on, the sequence neither persists settings nor starts a node, so
  // those two calls can stay unset.
  w.remote_access = true;
  PairPanelCalls calls;
  calls.start_request = [&](const std::string&, std::shared_ptr<PairCodeSlot> slot) {
    PairCodeOptions o;
    o.tokens = std::make_shared<FakeTokens>();
    o.base = [url = server.url()] { return url; };
    o.node_id = [] { return std::string(64, 'e'); };
    o.on_code = [](const std::string&) {};
    request_pair_code(std::move(slot), o);
  };
  open_pair_panel(w.fields(), calls);
  // The first request must be at the server before the second is made, or the numbering of the
  // answers would not be certain.
  for (int i = 0; i < 500 && seen.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  w.modal_open = false;  // the close click
  release(1);            // the first answer arrives while the modal is closed
  wait_slot(w);
  ASSERT_EQ(panel_slot_text(w.slot), "FIRST");

  open_pair_panel(w.fields(), calls);  // the reopening drops it
  EXPECT_EQ(panel_slot_text(w.slot), std::nullopt);
  // The modal is open and its code empty, so this tick would pick up "FIRST" had the reopening
  // left it in the slot.
  tick(w);
  EXPECT_EQ(w.code, "");
  for (int i = 0; i < 500 && seen.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  release(2);
  wait_slot(w);
  tick(w);
  EXPECT_EQ(w.code, "SECOND");
}

TEST(OpenPairPanel, StartsTheNodeEvenWhenTheSettingsFileSaysOff) {
  braklog::init();
  testsupport::ScopedEnv relay_env("BRACKWIN_RELAY", std::nullopt);
  brackwin_settings::Settings off;
  off.remote_access = false;
  // Saved as off before the panel opens, so the start cannot owe anything to the file.
  ASSERT_TRUE(off.save(brackwin_settings::default_settings_file()).ok());
  testsupport::HttpServer server([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.respond(200, R"({"code":"K7Q2"})", {}, "application/json");
  });

  Window w;
  PairPanelCalls calls;
  calls.persist_settings = [] {};  // a secondary window writes nothing
  calls.start_node = [] {
    NodeConfig config;
    config.registration.base = [] { return std::string(); };
    spawn_wanted(config);
  };
  calls.start_request = [&](const std::string&, std::shared_ptr<PairCodeSlot> slot) {
    PairCodeOptions o;
    // The node id source is left at its default, so the request has to wait for the id of the node
    // started above; the body check below compares it with that id.
    o.tokens = std::make_shared<FakeTokens>();
    o.base = [url = server.url()] { return url; };
    request_pair_code(std::move(slot), o);
  };
  open_pair_panel(w.fields(), calls);
  // Allows about ten seconds, since the node has to bind before the code can even be requested.
  for (int i = 0; i < 1000 && !panel_slot_text(w.slot); ++i) std::this_thread::sleep_for(10ms);

  EXPECT_EQ(panel_slot_text(w.slot), "K7Q2");
  std::string id = NODE_ID.get();
  ASSERT_EQ(id.size(), 64u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"nodeId":")" + id + R"("})");
  // The file still says off: turning remote access on in this window did not write it.
  EXPECT_FALSE(brackwin_settings::Settings::load(brackwin_settings::default_settings_file()).remote_access);
}

}  // namespace
