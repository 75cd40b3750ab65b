// What paired devices send reaches the right pane and the right prompt.

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "agent/approval.h"
#include "braklog/braklog.h"
#include "brackwin/relay_node/inbox.h"
#include "agent/tests/bridge_fakes.h"
#include "brackwin/tests/harness.h"

namespace brackwin {
namespace {

using testing::logged;
using testing::WindowHarness;
namespace relay_node = brackwin::relay_node;

// Keeps the logged calls whose names show a prompt or a mode change reaching a pane, in the order
// they were made. Other calls are left out, so a test can compare the whole list and so also
// notice an extra or misplaced send.
std::vector<std::string> sends(const testing::Calls& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls.log) {
    if (c.starts_with("send_to_ai") || c.starts_with("send_prompt") || c.starts_with("set_pane_mode")) {
      out.push_back(c);
    }
  }
  return out;
}

class RemotePrompts : public ::testing::Test {
 protected:
  void SetUp() override {
    braklog::init();
    relay_node::install_inboxes();
    relay_node::set_remote_allowed(true);
  }
};

// Pane 0 is bound to no session here, so it is switched over first and gets the prompt second; the
// compared list fixes that order. The pane then keeps the full id, "claude:" included, as its
// resume value.
TEST_F(RemotePrompts, AnUnknownClaudeSessionIsTakenOverByTheFocusedPane) {
  WindowHarness h;
  auto* w = h.open_main();
  // A draft is in place beforehand to show that a remote prompt does not pass through, or clear,
  // what the user is typing.
  h.with_view(w, [](RootView& v, RootCx&) { v.model.set_draft("my draft"); });
  ASSERT_TRUE(relay_node::queue_prompt("claude:abc", "hello").ok());
  h.advance(50);
  EXPECT_EQ(sends(*h.calls), (std::vector<std::string>{"set_pane_mode 0 0", "send_prompt 0 hello"}));
  EXPECT_EQ(h.view(w).panes.panes[0].resume, "claude:abc");
  EXPECT_EQ(h.view(w).model.draft, "my draft");
}

TEST_F(RemotePrompts, ABoundSessionGoesToItsPaneAndTheFocusComesBack) {
  agent::bridge::testing::FakeAgents fakes;
  WindowHarness h;
  auto* w = h.open_main();
  // The three-column layout must be set and the pane state filled in before index 2 is used.
  h.with_view(w, [&](RootView& v, RootCx&) {
    v.model.set_split_layout(brackwin_core::split::SplitLayout::ThreeColumn);
    v.nb().ensure_pane_state(v);
    auto& pane = v.panes.panes[2];
    pane.mode = PaneMode::Claude;
    pane.resume = "claude:abc";
    // The bridge takes the bare session id "abc", while the pane's resume value carries the
    // provider prefix, "claude:abc". The pane counts as bound with both in place.
    auto bridge = agent::bridge::CliBridge::spawn(agent::bridge::Provider::Claude, fakes.cwd().string(),
                                                  std::nullopt, agent::bridge::kClaudeDefaultPerm, "abc",
                                                  fakes.host());
    ASSERT_TRUE(bridge.ok());
    pane.bridge = std::move(*bridge);
  });
  // Drops whatever the setup logged, so the list below holds just what the prompt caused: one send
  // to pane 2 and no mode change.
  h.calls->log.clear();
  ASSERT_TRUE(relay_node::queue_prompt("claude:abc", "hi").ok());
  h.advance(50);
  EXPECT_EQ(sends(*h.calls), (std::vector<std::string>{"send_prompt 2 hi"}));
  EXPECT_EQ(h.view(w).model.active_pane, 0u);
}

// Queueing accepts all three prompts; they are dropped at delivery, on the tick. The ids fail for
// a leading dash and for a space.
TEST_F(RemotePrompts, BlankAndUnsafeIdsAreDropped) {
  WindowHarness h;
  h.open_main();
  ASSERT_TRUE(relay_node::queue_prompt("claude:abc", "   ").ok());
  ASSERT_TRUE(relay_node::queue_prompt("claude:-x", "hi").ok());
  ASSERT_TRUE(relay_node::queue_prompt("codex:a b", "hi").ok());
  h.advance(50);
  EXPECT_TRUE(sends(*h.calls).empty());
  EXPECT_EQ(logged("원격 send 세션 불일치 — 드롭(req=claude:-x)"), 1u);
  EXPECT_EQ(logged("원격 send 세션 불일치 — 드롭(req=codex:a b)"), 1u);
}

TEST_F(RemotePrompts, APromptForAWindowsCurrentSessionReachesThatWindow) {
  WindowHarness h;
  auto* a = h.open_main();
  auto* b = h.open_new(std::nullopt);
  // Gives the second window a session of its own; the assertion below makes sure the two ids
  // differ, or the routing would prove nothing.
  h.with_view(b, [](RootView& v, RootCx&) {
    v.model.new_session();
    v.model.adopt_session();
  });
  const std::string b_session = h.view(b).current_session_id();
  ASSERT_NE(b_session, h.view(a).current_session_id());
  h.advance(50);  // both publish their routes
  ASSERT_TRUE(relay_node::queue_prompt(b_session, "for b").ok());
  ASSERT_TRUE(relay_node::queue_prompt("0123456789abcdef", "nobody").ok());
  h.advance(100);
  EXPECT_EQ(h.calls->count("send_prompt 0 for b"), 1u);
  // The prompt nobody routes stays queued for the node to expire.
  auto left = relay_node::take_inbox([](const std::string&, const std::string&) { return true; });
  // The filter above accepts everything, so a single leftover also shows that the prompt for the
  // second window was taken out of the inbox.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].first, "0123456789abcdef");
}

class RemotePermissions : public RemotePrompts {};

// The approver blocks on its own thread, a tick emits the request with a session and an id, and
// the answer comes back through the inbox under the same pair. Choice 0 approves and 1 denies.
TEST_F(RemotePermissions, AnswersSettleOnlyTheRequestTheyWereGivenFor) {
  WindowHarness h;
  auto* w = h.open_main();
  std::vector<std::tuple<std::string, std::string, std::string>> emitted;
  auto calls = h.calls;
  Neighbours n = testing::recording_neighbours(calls);
  n.emit_permission = [&](const std::string& s, const std::string& id, const std::string& text) {
    emitted.emplace_back(s, id, text);
  };
  // The options are replaced before the window is opened again, so that the window used from here
  // on reports its requests to the hook above.
  h.options.neighbours = std::make_shared<const Neighbours>(n);
  w = h.open_main();
  // The approver and the window share this state: a request raised on the worker thread is what
  // the window's tick finds and emits.
  auto perm = h.view(w).composer.perm;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  agent::GuiApprover approver(perm, stop, std::chrono::milliseconds(5));

  auto ask = [&](const std::string& text) {
    // The text is copied into the task because the caller's string may be gone before the thread
    // reads it. The approver is taken by reference and must outlive the future.
    return std::async(std::launch::async, [&approver, text] { return approver.approve("bash", text); });
  };
  // Waits at most about 2 s (400 times 5 ms) and does not fail by itself; if no request came, the
  // check on the emitted count does.
  auto wait_pending = [&] {
    for (int i = 0; i < 400 && !agent::pending_request(*perm); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };

  auto first = ask("rm -rf build");
  wait_pending();
  h.advance(50);
  ASSERT_EQ(emitted.size(), 1u);
  const std::string id1 = std::get<1>(emitted[0]);
  EXPECT_TRUE(std::regex_match(id1, std::regex("^[0-9a-f]{32}$"))) << id1;
  ASSERT_TRUE(relay_node::queue_perm_answer(std::get<0>(emitted[0]), id1, 7).ok());
  h.advance(50);
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // 7 does nothing
  ASSERT_TRUE(relay_node::queue_perm_answer(std::get<0>(emitted[0]), id1, 0).ok());
  h.advance(50);
  EXPECT_TRUE(first.get());

  auto second = ask("rm -rf build");  // same text: a new prompt all the same
  wait_pending();
  h.advance(50);
  ASSERT_EQ(emitted.size(), 2u);
  const std::string id2 = std::get<1>(emitted[1]);
  EXPECT_NE(id2, id1);
  // An answer carrying the first id settles nothing now.
  (void)relay_node::queue_perm_answer(std::get<0>(emitted[1]), id1, 0);
  h.advance(50);
  // Still waiting: a late answer to the first prompt must not approve the second, even though both
  // show the same text.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_TRUE(relay_node::queue_perm_answer(std::get<0>(emitted[1]), id2, 1).ok());
  h.advance(50);
  EXPECT_FALSE(second.get());
}

}  // namespace
}  // namespace brackwin
