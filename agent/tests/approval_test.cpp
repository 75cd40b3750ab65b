// The window's approval handshake as workers see it: permission modes, one pending
// request per window, answers, and stops.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "agent/approval.h"

namespace {

using namespace agent;
using namespace std::chrono_literals;

// Handed to each approver as its wait slice. The tests raise a stop by storing to the flag without
// notifying anyone, so a short slice keeps them quick.
constexpr auto kSlice = 5ms;

// One pane's approver with its handshake state and stop flag. `approver` is built from the two
// members above it, so it must stay declared after them. Each case makes a new one, so no mode,
// request or answer carries over.
struct Window {
  std::shared_ptr<PermState> state = std::make_shared<PermState>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  GuiApprover approver{state, stop, kSlice};
};

// Polls until the window sees `preview` pending (the test's own timeout guards hangs).
void wait_pending(PermState& s, const std::string& preview) {
  while (pending_request(s) != std::optional<std::string>(preview)) std::this_thread::sleep_for(1ms);
}

TEST(Approval, ModesAnswerAtOnceWithoutPosting) {
  struct Case {
    PermissionMode mode;
    const char* tool;
    bool result;
  } cases[] = {
      {PermissionMode::Plan, "bash", false},
      {PermissionMode::Plan, "edit_file", false},
      {PermissionMode::Plan, "write_file", false},
      {PermissionMode::BypassPermissions, "bash", true},
      {PermissionMode::BypassPermissions, "edit_file", true},
      {PermissionMode::AcceptEdits, "write_file", true},
      {PermissionMode::AcceptEdits, "edit_file", true},
  };
  for (const Case& c : cases) {
    Window w;
    set_permission_mode(*w.state, c.mode);
    // Called on the test's own thread: nobody would answer a posted request, so returning at all
    // already shows that the mode decided.
    EXPECT_EQ(w.approver.approve(c.tool, "p"), c.result) << c.tool;
    EXPECT_FALSE(pending_request(*w.state));
  }
}

// A command asks under AcceptEdits, while the MCP consent asks in all three modes, including the
// two that settle the other tools by themselves.
TEST(Approval, AskingRequestsWaitForTheUser) {
  struct Case {
    PermissionMode mode;
    const char* tool;
    bool answer;
  } cases[] = {
      {PermissionMode::AcceptEdits, "bash", true},
      {PermissionMode::AcceptEdits, "bash", false},
      {PermissionMode::Plan, "mcp_servers", true},
      {PermissionMode::BypassPermissions, "mcp_servers", false},
      {PermissionMode::AcceptEdits, "mcp_servers", true},
  };
  for (const Case& c : cases) {
    Window w;
    set_permission_mode(*w.state, c.mode);
    // approve blocks until it is answered, so it needs a real thread. With a deferred launch it
    // would not start before get(), and wait_pending would spin forever.
    auto result = std::async(std::launch::async, [&] { return w.approver.approve(c.tool, "preview"); });
    wait_pending(*w.state, "preview");
    EXPECT_EQ(result.wait_for(20ms), std::future_status::timeout) << "answered before the user";
    resolve_permission(*w.state, c.answer);
    EXPECT_EQ(result.get(), c.answer) << c.tool;
    EXPECT_FALSE(pending_request(*w.state));
    // `answer` is read directly, so its mutex is taken. It must be back at kAnswerNone, or the
    // next request could find an answer meant for this one.
    std::lock_guard lock(w.state->mu);
    EXPECT_EQ(w.state->answer, kAnswerNone);
  }
}

// The MCP servers' consent is posted as what it is, and the user's answer leaves no
// note in the reply (it belongs to no tool call, and the reply goes on to the model);
// a command's answer leaves its note.
TEST(Approval, TheMcpConsentIsMarkedAndLeavesNoNoteInTheReply) {
  struct Case {
    const char* tool;
    bool consent;
    std::string note;
  } cases[] = {
      {"mcp_servers", true, ""},
      {"bash", false, "\n✓ 승인됨 — 실행: a: run\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    auto state = std::make_shared<PermState>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::string reply;
    // The callback runs while approve is working on the other thread. `reply` is compared only
    // after result.get(), which orders those writes before the read.
    GuiApprover approver(state, stop, kSlice, 0, [&](std::string_view text) { reply += text; });
    auto result = std::async(std::launch::async, [&] { return approver.approve(c.tool, "a: run"); });
    wait_pending(*state, "a: run");
    const auto pending = pending_numbered(*state);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->consent, c.consent);
    resolve_permission(*state, true);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(reply, c.note);
  }
}

TEST(Approval, SecondWorkerWaitsForTheFirstToBeSettled) {
  Window w;
  auto stop_b = std::make_shared<std::atomic<bool>>(false);
  // Both approvers share one state, as two panes of a window do, but each has its own stop flag.
  GuiApprover other_pane(w.state, stop_b, kSlice);
  auto a = std::async(std::launch::async, [&] { return w.approver.approve("bash", "first"); });
  wait_pending(*w.state, "first");
  auto b = std::async(std::launch::async, [&] { return other_pane.approve("bash", "second"); });
  EXPECT_EQ(b.wait_for(30ms), std::future_status::timeout);
  // The second request must neither replace the first nor be shown beside it; it appears only once
  // the first has been answered.
  EXPECT_EQ(pending_request(*w.state), "first");
  resolve_permission(*w.state, true);
  EXPECT_TRUE(a.get());
  wait_pending(*w.state, "second");
  resolve_permission(*w.state, false);
  EXPECT_FALSE(b.get());
}

TEST(Approval, AnswerWithoutRequestIsDiscardedByTheNextRequest) {
  Window w;
  // Stray answers are approvals while the real one below is a refusal, so a leftover cannot pass
  // for the user's decision.
  resolve_permission(*w.state, true);
  resolve_permission(*w.state, true);
  auto r = std::async(std::launch::async, [&] { return w.approver.approve("bash", "ls"); });
  wait_pending(*w.state, "ls");
  // Still waiting here is the proof: had a stray approval been kept, approve would have returned
  // true at once.
  EXPECT_EQ(r.wait_for(20ms), std::future_status::timeout);
  resolve_permission(*w.state, false);
  EXPECT_FALSE(r.get());
}

TEST(Approval, StopWhileWaitingForTheAnswerClearsTheRequest) {
  Window w;
  auto r = std::async(std::launch::async, [&] { return w.approver.approve("bash", "sleep 9"); });
  wait_pending(*w.state, "sleep 9");
  // No answer is ever given in this test, so the stop alone must end the wait. It counts as a
  // refusal and takes the request off the window.
  w.stop->store(true);
  EXPECT_FALSE(r.get());
  EXPECT_FALSE(pending_request(*w.state));
}

TEST(Approval, StopWhileWaitingForTheSlotPostsNothing) {
  Window w;
  auto stop_b = std::make_shared<std::atomic<bool>>(false);
  GuiApprover other_pane(w.state, stop_b, kSlice);
  auto a = std::async(std::launch::async, [&] { return w.approver.approve("bash", "first"); });
  wait_pending(*w.state, "first");
  auto b = std::async(std::launch::async, [&] { return other_pane.approve("bash", "second"); });
  // The second worker may not have reached its wait yet. Either way it has to return false without
  // touching the first pane's request, whose own flag stays clear.
  stop_b->store(true);
  EXPECT_FALSE(b.get());
  EXPECT_EQ(pending_request(*w.state), "first");
  resolve_permission(*w.state, true);
  EXPECT_TRUE(a.get());
}

TEST(Approval, ModeChangeAppliesToLaterRequests) {
  Window w;
  auto r = std::async(std::launch::async, [&] { return w.approver.approve("bash", "make"); });
  wait_pending(*w.state, "make");
  // Switching to bypass does not settle the request already on screen: it goes on waiting, and the
  // user's refusal still holds.
  set_permission_mode(*w.state, PermissionMode::BypassPermissions);
  EXPECT_EQ(r.wait_for(20ms), std::future_status::timeout);
  resolve_permission(*w.state, false);
  EXPECT_FALSE(r.get());
  // The same approver and command now pass without a request, because the mode is looked at anew
  // for each call.
  EXPECT_TRUE(w.approver.approve("bash", "make"));
}

}  // namespace
