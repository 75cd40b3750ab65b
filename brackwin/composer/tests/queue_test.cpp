// Approvals between two built-in panes, stopping, the permission mode, and the queued
// prompt's operations, with real worker threads over scripted models.
#include "brackwin/composer/queue.h"

#include "agent/worker.h"
#include "braklog/braklog.h"
#include "brackwin/composer/send.h"
#include "brackwin/composer/tests/composer_fixture.h"
#include "brackwin/panes/pane_modes.h"

namespace brackwin {
namespace {

using namespace brackwin::testing;
using agent_test::answer;
using agent_test::FakeLlm;
using brackwin_core::state::ChatRole;
using brackwin_core::state::PermissionMode;

// Every turn asks to run "echo <pane>" with "bash", then answers "done".
agent::LlmFactory bash_asking_llm() {
  return [](std::string_view, const std::string&) -> base::Result<std::unique_ptr<agent::Llm>> {
    agent::LlmResponse use{{agent::tool_use_block("t1", "bash", agent::Json{{"command", "echo hi"}})},
                           agent::StopReason::tool_use()};
    agent_test::ScriptedTurn first;
    first.response = use;
    return std::unique_ptr<agent::Llm>(
        std::make_unique<FakeLlm>(std::vector<agent_test::ScriptedTurn>{first, answer({agent::text_block("done")})}));
  };
}

// Starts a turn on pane `pane` and waits until its request is the pending one.
std::optional<agent::PendingRequest> start_asking(ComposerFixture& f, PaneWindow& pw, size_t pane) {
  const size_t focused = f.model.active_pane;
  focus_pane_no_scan(pw, pane);
  auto w = f.cw(pw);
  f.model.set_draft("run it");
  send_to_ai(w);
  focus_pane_no_scan(pw, focused);
  std::optional<agent::PendingRequest> got;
  wait_until([&] {
    got = agent::pending_numbered(*f.perm);
    return got && got->pane == pane;
  });
  return got;
}

TEST(Approvals, AnAnswerActsOnlyOnTheRequestItNames) {
  ComposerFixture f(2);
  f.cseams.make_llm = bash_asking_llm();
  f.model.permission_mode = PermissionMode::AcceptEdits;
  auto pw = f.w();
  auto w = f.cw(pw);
  const auto first = start_asking(f, pw, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "echo hi");

  // A stale number (a late remote answer or an old dock click) changes nothing.
  EXPECT_FALSE(resolve_permission(w, true, first->number - 1));
  EXPECT_EQ(agent::pending_numbered(*f.perm)->number, first->number);

  // A stop of pane 1 leaves pane 0's request pending.
  focus_pane_no_scan(pw, 1);
  stop_agent(w);
  focus_pane_no_scan(pw, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_TRUE(agent::pending_numbered(*f.perm));
  EXPECT_EQ(agent::pending_numbered(*f.perm)->number, first->number);

  EXPECT_TRUE(resolve_permission(w, true, first->number));
  ASSERT_TRUE(f.idle(0));
  EXPECT_EQ(f.model.messages[1].text.find("⏹"), std::string::npos);
  // The worker noted the answer in its reply.
  EXPECT_NE(f.pane(0).shared.stream->snapshot().find("✓ 승인됨 — 실행: echo hi"), std::string::npos);
  EXPECT_FALSE(f.model.pending_permission);
  // Answered once: a second answer with the same number is stale.
  EXPECT_FALSE(resolve_permission(w, false, first->number));
}

TEST(Approvals, TheNoteStandsInTheReplyBetweenTheToolAndItsOutput) {
  ComposerFixture f;
  // Streams a first part and asks to run "echo hi"; once allowed, streams the rest.
  f.cseams.make_llm = [](std::string_view, const std::string&) -> base::Result<std::unique_ptr<agent::Llm>> {
    agent_test::ScriptedTurn ask;
    ask.pieces = {"Let me ", "run it."};
    ask.response = agent::LlmResponse{{agent::text_block("Let me run it."),
                                       agent::tool_use_block("t1", "bash", agent::Json{{"command", "echo hi"}})},
                                      agent::StopReason::tool_use()};
    return std::unique_ptr<agent::Llm>(std::make_unique<FakeLlm>(std::vector<agent_test::ScriptedTurn>{
        ask, answer({agent::text_block(" It printed hi.⟦suggest⟧Run it again⟦/suggest⟧")},
                    {" It printed ", "hi.", "⟦suggest⟧Run it again⟦/suggest⟧"})}));
  };
  f.model.permission_mode = PermissionMode::AcceptEdits;
  auto pw = f.w();
  auto w = f.cw(pw);
  const auto pending = start_asking(f, pw, 0);
  ASSERT_TRUE(pending);
  // The window tick shows the first part while the request waits.
  sync_ai_stream(pw);
  ASSERT_EQ(f.model.messages.size(), 2u);
  const std::string partial = f.model.messages[1].text;
  EXPECT_NE(partial.find("Let me run it."), std::string::npos) << partial;

  EXPECT_TRUE(resolve_permission(w, true, pending->number));
  // The tick keeps copying the stream while the turn runs on, then once more at its end.
  ASSERT_TRUE(wait_until([&] {
    sync_ai_stream(pw);
    return !f.pane(0).shared.running->load();
  }));
  sync_ai_stream(pw);

  const std::string whole = f.pane(0).shared.stream->snapshot();
  const auto& m = f.model.messages;
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].role, ChatRole::User);
  EXPECT_EQ(m[0].text, "run it");
  // The reply once, whole, in the message its turn began with: its text, the tool's
  // card, the note of the answer, the tool's output, then the rest of the answer.
  EXPECT_EQ(m[1].role, ChatRole::Assistant);
  EXPECT_EQ(m[1].text, whole);
  EXPECT_TRUE(whole.starts_with(partial)) << whole;
  size_t at = 0;
  for (const char* piece : {"Let me run it.", "\n🔧 bash(echo hi)\n", "\n✓ 승인됨 — 실행: echo hi\n", "⟦tool_out⟧hi⟦/tool_out⟧",
                            "It printed hi."}) {
    const size_t found = whole.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " after " << at << " in " << whole;
    at = found;
  }

  // At the turn's end the suggestion block comes off the reply.
  take_turn_suggestions(pw, 0);
  EXPECT_EQ(m[1].text, whole.substr(0, whole.find("⟦suggest")));
  EXPECT_EQ(f.model.suggestions, std::vector<std::string>{"Run it again"});
}

TEST(Approvals, TheSecondPaneWaitsForTheFirstAndAStopDeniesOnlyItsOwn) {
  ComposerFixture f(2);
  f.cseams.make_llm = bash_asking_llm();
  auto pw = f.w();
  auto w = f.cw(pw);
  const auto first = start_asking(f, pw, 0);
  ASSERT_TRUE(first);
  // Pane 1 asks too; it waits for a free slot.
  focus_pane_no_scan(pw, 1);
  f.model.set_draft("run it");
  send_to_ai(w);
  focus_pane_no_scan(pw, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(agent::pending_numbered(*f.perm)->pane, 0u);

  // Stopping pane 0 denies its own request and ends its turn; pane 1 then posts.
  const auto stopped_at = std::chrono::steady_clock::now();
  stop_agent(w);
  ASSERT_TRUE(f.idle(0));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
  ASSERT_TRUE(wait_until([&] {
    auto p = agent::pending_numbered(*f.perm);
    return p && p->pane == 1;
  }));
  const auto second = agent::pending_numbered(*f.perm);
  EXPECT_GT(second->number, first->number);
  EXPECT_FALSE(resolve_permission(w, true, first->number));
  focus_pane_no_scan(pw, 1);
  EXPECT_TRUE(resolve_permission(w, false, second->number));
  ASSERT_TRUE(f.idle(1));
}

TEST(PermissionMode, CyclesIntoTheModelAndTheHandshakeAndSaves) {
  ComposerFixture f;
  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.permission_mode = PermissionMode::BypassPermissions;
  const PermissionMode want[] = {PermissionMode::AcceptEdits, PermissionMode::Plan, PermissionMode::BypassPermissions};
  for (size_t i = 0; i < 3; ++i) {
    cycle_permission_mode(w);
    EXPECT_EQ(f.model.permission_mode, want[i]);
    std::lock_guard lock(f.perm->mu);
    EXPECT_EQ(f.perm->mode, want[i]);
  }
  EXPECT_EQ(f.chost.settings_saves, 3);
}

TEST(PermissionMode, AWaitingWorkerKeepsWaitingAfterACycle) {
  ComposerFixture f;
  f.cseams.make_llm = bash_asking_llm();
  f.model.permission_mode = PermissionMode::AcceptEdits;
  auto pw = f.w();
  auto w = f.cw(pw);
  const auto first = start_asking(f, pw, 0);
  ASSERT_TRUE(first);
  f.model.permission_mode = PermissionMode::BypassPermissions;
  cycle_permission_mode(w);  // to acceptEdits, but even bypass would not settle it
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(agent::pending_numbered(*f.perm));
  EXPECT_TRUE(f.pane(0).shared.running->load());
}

TEST(Stop, ACliPaneIsInterruptedWithoutTouchingTheBuiltInState) {
  ComposerFixture f;
  agent::bridge::testing::FakeAgents fakes;
  f.seams.cli_host = fakes.host();
  f.seams.cli_installed = [](Provider) { return true; };
  f.model.pane_roots[0] = fakes.cwd().string();
  fakes.script(Provider::Claude, "readall");
  auto pw = f.w();
  set_pane_mode(pw, 0, PaneMode::Claude);
  ASSERT_TRUE(f.pane(0).bridge);
  // Switching the mode stopped the (idle) built-in agent; start from a clear flag.
  f.pane(0).shared.stop->store(false);
  auto w = f.cw(pw);
  {
    std::lock_guard lock(f.perm->mu);
    f.perm->pending = "other";
    f.perm->request = 7;
  }
  stop_agent(w);
  EXPECT_TRUE(f.pane(0).cli_interrupted);
  EXPECT_FALSE(f.pane(0).shared.stop->load());
  {
    std::lock_guard lock(f.perm->mu);
    EXPECT_EQ(f.perm->answer, agent::kAnswerNone);
    f.perm->pending.reset();
  }
  EXPECT_TRUE(wait_until([&] { return fakes.stdin_of(Provider::Claude, 1).find("interrupt") != std::string::npos; }))
      << fakes.stdin_of(Provider::Claude, 1);
}

// A built-in reply cut by Stop keeps the mark a stopped CLI reply gets, also when the
// next prompt follows before the window's tick took the turn's end, and with the next
// turn's reply after it.
TEST(Stop, ABuiltInReplyKeepsItsStopMarkAfterTheNextPrompt) {
  for (const bool tick_between : {true, false}) {
    SCOPED_TRACE(tick_between ? "the tick took the end" : "the prompt came first");
    ComposerFixture f;
    auto pw = f.w();
    auto w = f.cw(pw);
    f.model.set_draft("first");
    send_to_ai(w);
    ASSERT_TRUE(wait_until([&] { return f.gate->turns() == 1; }));
    stop_agent(w);
    ASSERT_TRUE(f.idle(0));
    if (tick_between) sync_ai_stream(pw);
    f.gate->release();
    f.model.set_draft("second");
    send_to_ai(w);
    ASSERT_TRUE(wait_until([&] { return f.gate->turns() == 2; }));
    ASSERT_TRUE(f.idle(0));
    sync_ai_stream(pw);
    ASSERT_EQ(f.model.messages.size(), 4u);
    EXPECT_EQ(f.model.messages[1].text, "Hello" + std::string(agent::kStoppedText));
    EXPECT_EQ(f.model.messages[3].text, "Hello");
  }
}

TEST(ForceSend, ABusyPaneQueuesTheDraftAndStopsThenTheTextGoesAsOnePrompt) {
  ComposerFixture f;
  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.set_draft("first");
  send_to_ai(w);
  ASSERT_TRUE(wait_until([&] { return f.gate->turns() == 1; }));
  f.pane(0).queued = "q";
  f.model.set_draft(" d ");
  force_send_queued(w);
  EXPECT_EQ(f.pane(0).queued, "q\nd");
  EXPECT_TRUE(f.pane(0).shared.stop->load());
  EXPECT_EQ(f.model.draft, "");
  ASSERT_TRUE(f.idle(0));
  // What the window tick does when it sees the turn ended.
  f.model.set_draft(*f.pane(0).queued);
  f.pane(0).queued.reset();
  send_to_ai(w);
  ASSERT_TRUE(wait_until([&] { return f.gate->turns() == 2; }));
  std::lock_guard lock(f.gate->mu);
  const auto& last = f.gate->histories.back().back();
  EXPECT_EQ(agent::Message::text(last), "q\nd");
}

TEST(ForceSend, IdlePanesSendAndABlankQueueIsDropped) {
  {
    ComposerFixture f;
    f.gate->release();
    auto pw = f.w();
    auto w = f.cw(pw);
    f.model.set_draft("  now ");
    force_send_queued(w);
    ASSERT_EQ(f.model.messages.size(), 2u);
    EXPECT_EQ(f.model.messages[0].text, "now");
    ASSERT_TRUE(f.idle(0));
  }
  {
    ComposerFixture f;
    auto pw = f.w();
    auto w = f.cw(pw);
    f.pane(0).queued = "  ";
    f.model.set_draft(" ");
    force_send_queued(w);
    EXPECT_FALSE(f.pane(0).queued);
    EXPECT_EQ(f.model.draft, " ");
    EXPECT_TRUE(f.model.messages.empty());
  }
}

TEST(QueuedPrompt, EditMovesItIntoTheComposerAndCancelDropsIt) {
  struct Row {
    const char* draft;
    const char* want;
  };
  for (const Row& row : {Row{"   ", "q"}, Row{"x", "q\nx"}}) {
    ComposerFixture f;
    auto pw = f.w();
    f.pane(0).queued = "q";
    f.model.editor_focus = true;
    f.model.composer_focus = false;
    f.model.set_draft(row.draft);
    f.model.composer_insert("z");
    f.model.composer_delete_backward();
    edit_queued(pw);
    EXPECT_EQ(f.model.draft, row.want);
    EXPECT_EQ(f.model.draft_caret(), f.model.draft.size());
    EXPECT_TRUE(f.model.composer_focus);
    EXPECT_FALSE(f.model.editor_focus);
    EXPECT_FALSE(f.pane(0).queued);
    f.model.composer_undo();
    EXPECT_EQ(f.model.draft, row.want);
  }
  ComposerFixture f;
  auto pw = f.w();
  f.pane(0).queued = "q";
  cancel_queued(pw);
  EXPECT_FALSE(f.pane(0).queued);
}

}  // namespace
}  // namespace brackwin
