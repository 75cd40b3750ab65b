// The window tick on the virtual clock, with the recording neighbour table.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <filesystem>
#include <chrono>

#include "agent/approval.h"
#include "auth/account.h"
#include "auth/tests/fake_account_service.h"
#include "braklog/braklog.h"
#include "brackwin/composer/send.h"
#include "brackwin/composer/view/composer_views.h"
#include "brackwin/composer_entries.h"
#include "brackwin/relay_node/inbox.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/startup/health.h"
#include "brackwin/tests/harness.h"
#include "brackwin/tests/workbench_support.h"
#include "brackwin/workbench/sidebar.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/file_editor.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/project_name.h"
#include "brackwin_core/workspace_store.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using testing::WindowHarness;

// A window with nothing going on: no running pane, no toast, closed terminal, composer
// without focus.
ui::Window* idle_window(WindowHarness& h) {
  auto* w = h.open_main();
  h.with_view(w, [](RootView& v, RootCx&) { v.model.composer_focus = false; });
  h.advance(200);
  return w;
}

uint64_t renders_during(WindowHarness& h, ui::Window* w, double ms) {
  const uint64_t before = w->render_count();
  h.advance(ms);
  return w->render_count() - before;
}

TEST(WindowTick, AnIdleWindowIsNotDrawnAgain) {
  WindowHarness h;
  auto* w = idle_window(h);
  EXPECT_EQ(renders_during(h, w, 10'000), 0u);
}

uint64_t paints_during(WindowHarness& h, ui::Window* w, double ms) {
  const uint64_t before = w->paint_count();
  h.advance(ms);
  return w->paint_count() - before;
}

// The carets as the window draws them: the composer's and the editor's own views.
void with_carets(WindowHarness& h) {
  Neighbours n = testing::workbench_table(h.calls);
  install_composer_views(n);
  h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
}

TEST(WindowTick, AFocusedComposersCaretBlinksEvery300MsWithoutARender) {
  WindowHarness h;
  with_carets(h);
  auto* w = idle_window(h);
  h.with_view(w, [&](RootView& v, RootCx& cx) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    v.model.composer_focus = true;
    v.shell.caret_blink->since = h.app().now_ms();
    cx.notify();
  });
  h.advance(50);
  ASSERT_TRUE(w->find("draft-caret"));
  const uint64_t renders = w->render_count();
  // 9 s of 300 ms phases: a paint at each change of phase, and no element tree.
  const auto paints = paints_during(h, w, 9'000);
  EXPECT_GE(paints, 29u);
  EXPECT_LE(paints, 31u);
  EXPECT_EQ(w->render_count(), renders);
}

TEST(WindowTick, AnActiveEditorsCaretBlinksEvery300MsWithoutARender) {
  WindowHarness h;
  with_carets(h);
  auto* w = idle_window(h);
  double since = 0;
  h.with_view(w, [&](RootView& v, RootCx& cx) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    v.model.open_editor(brackwin_core::state::FileEditor::create("a.txt", "/tmp/a.txt", "x", false));
    v.model.editor_focus = true;
    v.model.composer_focus = false;
    since = v.shell.caret_blink->since = h.app().now_ms();
    cx.notify();
  });
  h.app().run_until_idle();
  ASSERT_TRUE(w->find("editor-caret"));
  const uint64_t renders = w->render_count();
  std::vector<double> painted_at;
  for (int t = 1; t <= 18; ++t) {
    const auto before = w->paint_count();
    h.advance(50);
    if (w->paint_count() > before) painted_at.push_back(h.app().now_ms() - since);
  }
  EXPECT_EQ(painted_at, (std::vector<double>{300, 600, 900}));
  EXPECT_EQ(w->render_count(), renders);
}

// With nothing going on, the tick sleeps until a duty is due or something wakes it:
// after three quiet seconds an unfocused idle window ticks only at the turn of a
// wall-clock minute (its nudges' duty); a click wakes it at once, and so does another
// process's change to the planner file, which the window then reads.
TEST(WindowTick, AnIdleWindowsTickSleepsUntilADutyIsDueOrSomethingWakesIt) {
  WindowHarness h;
  h.options.tick_rest_after_ms = kTickRestAfterMs;
  // Ten seconds past a minute, for as long as the test runs: the minute's turn is always
  // 50 s after the tick that plans it.
  const auto minute = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
  h.options.wall_clock = [at = minute + std::chrono::seconds(10)] { return at; };
  // The planner file's folder is there, so the window watches the file.
  const auto planner_file = brackwin_core::workspace_store::default_workspace_file();
  std::filesystem::create_directories(planner_file.parent_path());
  auto* w = idle_window(h);
  ASSERT_TRUE(h.view(w).planner.watch);
  h.advance(kTickRestAfterMs + 100);

  const uint64_t rested = h.view(w).shell.tick;
  h.advance(40'000);
  EXPECT_EQ(h.view(w).shell.tick, rested) << "nothing was due";
  h.advance(15'000);
  EXPECT_EQ(h.view(w).shell.tick, rested + 1) << "the minute's turn";

  w->dispatch_mouse_down({700, 450}, ui::MouseButton::Left, {});
  w->dispatch_mouse_up({700, 450}, ui::MouseButton::Left, {});
  const uint64_t clicked = h.view(w).shell.tick;
  h.advance(500);
  EXPECT_GE(h.view(w).shell.tick - clicked, 9u);
  h.advance(kTickRestAfterMs + 1'000);

  // Another process adds a todo; the watch's thread wakes the loop, whose clock stands.
  const uint64_t before_file = h.view(w).shell.tick;
  brackwin_core::workspace_store::WorkspaceStore theirs;
  theirs.todos = {{"From elsewhere", false, std::nullopt, std::nullopt, 0}};
  ASSERT_TRUE(brackwin_core::workspace_store::save(planner_file, theirs));
  bool read = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!read && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    h.app().run_until_idle();
    h.with_view(w, [&](RootView& v, RootCx&) {
      std::lock_guard lock(v.planner.store->mutex);
      read = v.planner.store->store.todos.size() == 1;
    });
  }
  EXPECT_TRUE(read);
  EXPECT_GT(h.view(w).shell.tick, before_file);
}

TEST(WindowTick, TheStatusBarIsDrawnAgainOnlyWhenItsFiguresChange) {
  WindowHarness h;
  auto* w = idle_window(h);
  auto health = std::make_shared<health::SharedHealth>();
  health->value.sampled = true;
  health->value.cpu_percent = 3.2f;
  health->value.memory_mb = 120;
  h.with_view(w, [&](RootView& v, RootCx& cx) {
    v.shell.health = health;
    cx.notify();
  });
  h.app().run_until_idle();
  ASSERT_TRUE(w->find("status-cpu"));
  // A new sample that rounds to the same figures draws nothing.
  {
    std::lock_guard lock(health->mu);
    health->value.cpu_percent = 2.9f;
  }
  EXPECT_EQ(renders_during(h, w, 1'000), 0u);
  // A new figure: one frame, in which the status bar alone is rendered again (the rest of
  // the window is neither built nor laid out) and its figures alone are drawn.
  {
    std::lock_guard lock(health->mu);
    health->value.cpu_percent = 7.0f;
  }
  const uint64_t parts = w->part_render_count();
  EXPECT_EQ(renders_during(h, w, 1'000), 0u);
  EXPECT_EQ(w->part_render_count(), parts + 1);
  EXPECT_EQ(testing::drawn_text(*w, "status-cpu"), "CPU 7%");
  const ui::Bounds internet = w->find("status-internet")->bounds;
  const ui::Bounds ram = w->find("status-ram")->bounds;
  const ui::Bounds figures{internet.x, internet.y, ram.right() - internet.x, internet.height};
  ASSERT_FALSE(w->last_damage().empty());
  for (const ui::Bounds& d : w->last_damage()) {
    EXPECT_GE(d.x, figures.x - 2);
    EXPECT_LE(d.right(), figures.right() + 2);
    EXPECT_GE(d.y, figures.y - 4);
    EXPECT_LE(d.bottom(), figures.bottom() + 4);
  }
  EXPECT_EQ(renders_during(h, w, 1'000), 0u);
}

TEST(WindowTick, OneRenderForEachOneOffEvent) {
  WindowHarness h;
  auto* w = idle_window(h);
  // A refresh the dashboard reports finished.
  h.calls->dashboard_done_next = true;
  EXPECT_EQ(renders_during(h, w, 1'000), 1u);
  // The stutter mark, cleared 1.5 s after it was set.
  h.with_view(w, [&](RootView& v, RootCx&) { v.shell.last_stutter = h.app().now_ms(); });
  EXPECT_EQ(renders_during(h, w, 1'400), 0u);
  EXPECT_EQ(renders_during(h, w, 600), 1u);
  EXPECT_FALSE(h.view(w).shell.last_stutter.has_value());
  // A change of the sign-in status.
  h.with_view(w, [](RootView& v, RootCx&) {
    std::lock_guard lock(v.settings.login->mutex);
    v.settings.login->ui.status = "pending";
  });
  EXPECT_EQ(renders_during(h, w, 1'000), 1u);
}

TEST(WindowTick, AFinishedSignInIsPickedUpWithOneRender) {
  auth::testing::FakeAccountService service;
  testsupport::ScopedEnv billing("BRACKWIN_BILLING", service.url());
  testsupport::ScopedEnv no_keychain("BRACKWIN_NO_KEYCHAIN", "1");
  WindowHarness h;
  auto* w = idle_window(h);
  ASSERT_FALSE(h.view(w).settings.signed_in);
  // What the sign-in thread leaves behind: the account record and the "approved" status.
  const std::string token = auth::testing::mint_token("u1", "u1@example.invalid", auth::now_ms() / 1000 + 3600);
  ASSERT_TRUE(auth::Account::runtime().write(auth::to_stored(token, "refresh", std::nullopt)).ok());
  h.with_view(w, [](RootView& v, RootCx&) {
    std::lock_guard lock(v.settings.login->mutex);
    v.settings.login->ui.status = "approved";
  });
  EXPECT_EQ(renders_during(h, w, 1'000), 1u);
  EXPECT_TRUE(h.view(w).settings.signed_in);
}

TEST(WindowTick, QueuedTextsOfOtherPanesAreSentInPaneOrderAndSavedOnce) {
  WindowHarness h;
  auto* w = h.open_main();
  std::shared_ptr<std::atomic<int>> saves;
  h.with_view(w, [&](RootView& v, RootCx&) {
    saves = testing::count_saves(v);
    v.model.set_split_layout(brackwin_core::split::SplitLayout::ThreeColumn);
    v.nb().ensure_pane_state(v);
    v.panes.panes[1].queued = "q1";
    v.panes.panes[2].queued = "q2";
    v.panes.panes[1].shared.running->store(true);
    v.panes.panes[2].shared.running->store(true);
  });
  h.advance(50);
  h.calls->log.clear();
  h.with_view(w, [&](RootView& v, RootCx&) {
    v.panes.panes[1].shared.running->store(false);
    v.panes.panes[2].shared.running->store(false);
  });
  h.advance(50);
  h.view(w).sessions->wait_idle();
  std::vector<std::string> sends;
  for (const auto& c : h.calls->log) {
    if (c.starts_with("send_prompt") || c.starts_with("send_to_ai")) sends.push_back(c);
  }
  EXPECT_EQ(sends, (std::vector<std::string>{"send_prompt 1 q1", "send_prompt 2 q2"}));
  EXPECT_EQ(h.view(w).model.active_pane, 0u);
  EXPECT_EQ(*saves, 1);
}

TEST(WindowTick, AQueuedPromptGoesOutAndTheDraftTypedMeanwhileStays) {
  WindowHarness h;
  auto* w = h.open_main();
  h.with_view(w, [&](RootView& v, RootCx&) {
    v.nb().ensure_pane_state(v);
    auto& pane = v.panes.panes[0];
    pane.queued = "next";
    pane.queued_attachments = {"/queued.txt"};
    pane.shared.running->store(true);
    v.model.set_draft("keep");
    v.model.composer_insert(" me");
    v.model.attachments = {"/mine.txt"};
  });
  h.advance(50);
  h.calls->log.clear();
  h.with_view(w, [](RootView& v, RootCx&) { v.panes.panes[0].shared.running->store(false); });
  h.advance(50);
  RootView& v = h.view(w);
  EXPECT_EQ(h.calls->count("send_prompt 0 next +/queued.txt"), 1u);
  EXPECT_EQ(h.calls->count("send_to_ai"), 0u);
  EXPECT_FALSE(v.panes.panes[0].queued);
  EXPECT_EQ(v.model.draft, "keep me");
  EXPECT_EQ(v.model.attachments, std::vector<std::string>{"/mine.txt"});
  v.model.composer_undo();
  EXPECT_EQ(v.model.draft, "keep");
}

// Queued prompts that their panes no longer take when the turn ends (here: the panes
// have no folder) are never dropped: the focused pane's comes back into the composer ahead of
// what was typed meanwhile, another pane's stays in its queue, each pane with its reason.
TEST(WindowTick, AQueuedPromptThePaneRefusesStaysWithTheReason) {
  WindowHarness h;
  Neighbours n = testing::recording_neighbours(h.calls);
  install_composer_logic(n);
  h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
  auto* w = h.open_main();
  h.with_view(w, [&](RootView& v, RootCx&) {
    v.model.set_split_layout(brackwin_core::split::SplitLayout::LeftRight);
    v.model.pane_roots = {std::nullopt, std::nullopt};
    v.nb().ensure_pane_state(v);
    for (size_t i = 0; i < 2; ++i) {
      auto& pane = v.panes.panes[i];
      pane.queued = "q" + std::to_string(i);
      pane.queued_attachments = {"/q" + std::to_string(i) + ".txt"};
      pane.shared.running->store(true);
      pane.was_running = true;
    }
    v.model.set_draft("typed meanwhile");
    v.model.attachments = {"/mine.txt"};
  });
  h.with_view(w, [](RootView& v, RootCx&) {
    for (size_t i = 0; i < 2; ++i) v.panes.panes[i].shared.running->store(false);
  });
  h.advance(50);
  RootView& v = h.view(w);
  EXPECT_EQ(v.model.draft, "q0\ntyped meanwhile");
  EXPECT_EQ(v.model.attachments, (std::vector<std::string>{"/mine.txt", "/q0.txt"}));
  EXPECT_FALSE(v.panes.panes[0].queued);
  EXPECT_EQ(v.panes.panes[1].queued, "q1");
  EXPECT_EQ(v.panes.panes[1].queued_attachments, std::vector<std::string>{"/q1.txt"});
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(v.panes.panes[i].send_refused, std::optional<std::string>(kSendNoFolderKey)) << i;
    EXPECT_FALSE(v.panes.panes[i].shared.running->load()) << i;
  }
  EXPECT_TRUE(v.model.messages.empty());
}

TEST(WindowTick, TheAutomaticTitleMovesTheSessionSoItIsStoredAndListedOnce) {
  namespace session = brackwin_core::session;
  WindowHarness h;
  auto* w = h.open_main();
  std::string project;
  std::string first_label;
  h.with_view(w, [&](RootView& v, RootCx&) {
    // A new session, as its first send names it.
    v.model.new_session();
    v.model.adopt_session();
    first_label = v.model.session_label;
    project = brackwin_core::state::project_name_from_root(*v.focused_root());
    // What a send leaves: the prompt and an empty reply, saved under the new session's name.
    v.model.messages = {ChatMessage{ChatRole::User, "Fix the parser"}, ChatMessage{ChatRole::Assistant, ""}};
    v.save_session();
    auto& pane = v.panes.panes[0];
    pane.turn_origin = TurnOrigin{project, v.model.session_label};
    pane.shared.running->store(true);
  });
  h.advance(50);
  h.view(w).sessions->wait_idle();
  ASSERT_TRUE(brackwin_core::state::is_default_session_name(first_label)) << first_label;
  h.with_view(w, [](RootView& v, RootCx&) {
    v.model.messages.back().text = "Done.";
    v.panes.panes[0].shared.running->store(false);
  });
  h.advance(50);
  h.view(w).sessions->wait_idle();

  std::vector<std::string> labels;
  for (const auto& entry : session::load_index()) {
    if (entry.project == project) labels.push_back(entry.label);
  }
  EXPECT_EQ(labels, std::vector<std::string>{"Fix the parser"});
  const auto folder = session::session_path(project, "x").parent_path();
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::filesystem::path>{session::session_uuid(project, "Fix the parser") + ".json"});
  EXPECT_TRUE(session::load_one_by_label(project, first_label).empty());

  // Half a minute later the sidebar's list, reconciled with the index, names it once.
  h.advance(31'000);
  RootView& v = h.view(w);
  workbench::reconcile_with_index(v.model);
  bool listed = false;
  for (const auto& p : v.model.projects) {
    listed |= p.name == project;
    if (p.name != project) continue;
    EXPECT_EQ(std::count(p.sessions.begin(), p.sessions.end(), "Fix the parser"), 1);
    EXPECT_EQ(std::count(p.sessions.begin(), p.sessions.end(), first_label), 0);
  }
  EXPECT_TRUE(listed);
}

// The reply streamed in with a suggestion block at its end loses the block when the
// turn ends, and keeps it lost: the ticks after, and every save after, hold the answer
// alone, in the session's file and in the window's own.
TEST(WindowTick, TheSuggestionBlockLeavesTheStoredReplyForGood) {
  namespace session = brackwin_core::session;
  WindowHarness h;
  Neighbours n = testing::recording_neighbours(h.calls);
  install_composer_logic(n);
  h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
  auto* w = h.open_main();
  std::string project;
  h.with_view(w, [&](RootView& v, RootCx&) {
    v.model.new_session();
    // The turn's session, as a sent prompt claims it.
    v.model.adopt_session();
    project = brackwin_core::state::project_name_from_root(*v.focused_root());
    v.model.messages = {ChatMessage{ChatRole::User, "Fix the parser"}, ChatMessage{ChatRole::Assistant, ""}};
    auto& pane = v.panes.panes[0];
    pane.turn_origin = TurnOrigin{project, v.model.session_label};
    pane.shared.stream->append("Done.\n\n⟦suggest⟧run the tests|ship⟦/suggest⟧\n");
    pane.shared.running->store(true);
  });
  h.advance(50);
  ASSERT_NE(h.view(w).model.messages.back().text.find("⟦suggest"), std::string::npos);
  h.with_view(w, [](RootView& v, RootCx&) { v.panes.panes[0].shared.running->store(false); });
  for (int tick = 0; tick < 5; ++tick) h.advance(50);
  h.with_view(w, [](RootView& v, RootCx&) { v.save_session(); });
  h.view(w).sessions->wait_idle();
  RootView& v = h.view(w);
  EXPECT_EQ(v.model.messages.back().text, "Done.");
  EXPECT_EQ(v.model.suggestions, std::vector<std::string>{"run the tests"});
  const auto stored = session::load_one_by_label(project, v.model.session_label);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.back().text, "Done.");
  const auto window_file = testsupport::read_file(session::current_session_file());
  EXPECT_NE(window_file.find("Done."), std::string::npos);
  EXPECT_EQ(window_file.find("⟦suggest"), std::string::npos);
}

TEST(WindowTick, AFinishedFocusedTurnGetsItsTitleAndChipsOnlyInItsOwnSession) {
  for (bool same_session : {true, false}) {
    WindowHarness h;
    auto* w = h.open_main();
    h.with_view(w, [&](RootView& v, RootCx&) {
      v.model.new_session();
      v.model.adopt_session();
      v.model.messages = {ChatMessage{ChatRole::User, "Fix the parser"},
                          ChatMessage{ChatRole::Assistant, "Done.\n⟦suggest⟧run the tests⟦/suggest⟧"}};
      v.model.suggestions = {"old"};
      auto& pane = v.panes.panes[0];
      pane.turn_origin = TurnOrigin{brackwin_core::state::project_name_from_root(*v.focused_root()),
                                    same_session ? v.model.session_label : std::string("other")};
      pane.shared.running->store(true);
    });
    h.advance(50);
    h.with_view(w, [](RootView& v, RootCx&) { v.panes.panes[0].shared.running->store(false); });
    h.advance(50);
    RootView& v = h.view(w);
    if (same_session) {
      EXPECT_FALSE(brackwin_core::state::is_default_session_name(v.model.session_label));
      EXPECT_EQ(v.model.messages.back().text.find("⟦suggest"), std::string::npos);
      EXPECT_NE(v.model.suggestions, (std::vector<std::string>{"old"}));
    } else {
      EXPECT_TRUE(v.model.suggestions.empty());
    }
  }
}

TEST(WindowTick, SuggestionsAreCutFromTheReplyOfEveryFinishedTurn) {
  // The focused pane's turn had an approval (its note stands inside the reply) and the
  // other pane's turn ended unseen: both replies lose their block; only the focused
  // pane's chips are offered.
  WindowHarness h;
  auto* w = h.open_main();
  h.with_view(w, [&](RootView& v, RootCx&) {
    v.model.set_split_layout(brackwin_core::split::SplitLayout::LeftRight);
    v.nb().ensure_pane_state(v);
    v.model.messages = {ChatMessage{ChatRole::User, "run it"},
                        ChatMessage{ChatRole::Assistant,
                                    "Let me.\n🔧 bash(ls)\n\n✓ 승인됨 — 실행: ls\n⟦tool_out⟧a⟦/tool_out⟧\nDone."
                                    "⟦suggest⟧again⟦/suggest⟧"}};
    v.panes.panes[1].messages = {ChatMessage{ChatRole::User, "other"},
                                 ChatMessage{ChatRole::Assistant, "Fine.⟦suggest⟧elsewhere⟦/suggest⟧"}};
    for (size_t i : {0u, 1u}) {
      auto& pane = v.panes.panes[i];
      pane.reply_at = 1;
      pane.stream_epoch = pane.conversation_epoch;
      pane.shared.running->store(true);
    }
    v.panes.panes[0].turn_origin =
        TurnOrigin{brackwin_core::state::project_name_from_root(*v.focused_root()), v.model.session_label};
  });
  h.advance(50);
  h.with_view(w, [](RootView& v, RootCx&) {
    for (size_t i : {0u, 1u}) v.panes.panes[i].shared.running->store(false);
  });
  h.advance(50);
  RootView& v = h.view(w);
  EXPECT_EQ(v.model.messages[1].text, "Let me.\n🔧 bash(ls)\n\n✓ 승인됨 — 실행: ls\n⟦tool_out⟧a⟦/tool_out⟧\nDone.");
  EXPECT_EQ(v.model.suggestions, std::vector<std::string>{"again"});
  EXPECT_EQ(v.panes.panes[1].messages[1].text, "Fine.");
}

TEST(WindowTick, ARunningFocusedTurnIsSavedAtOnceThenEveryThirtySeconds) {
  WindowHarness h;
  auto* w = h.open_main();
  std::shared_ptr<std::atomic<int>> saves;
  h.with_view(w, [&](RootView& v, RootCx&) {
    saves = testing::count_saves(v);
    v.panes.panes[0].shared.running->store(true);
  });
  h.advance(70'000);
  h.with_view(w, [](RootView& v, RootCx&) { v.panes.panes[0].shared.running->store(false); });
  h.advance(100);
  h.view(w).sessions->wait_idle();
  EXPECT_EQ(*saves, 4);
}

TEST(WindowTick, PairingCodeIsTakenFromItsSlotAndTheOverlayAnimates) {
  WindowHarness h;
  auto* w = idle_window(h);
  h.with_view(w, [](RootView& v, RootCx&) {
    v.relay.pairing = true;
    std::lock_guard lock(v.relay.pairing_slot->mutex);
    v.relay.pairing_slot->text = "K7Q2XW";
  });
  EXPECT_EQ(renders_during(h, w, 50), 1u);
  EXPECT_EQ(h.view(w).relay.pairing_text, "K7Q2XW");
  EXPECT_EQ(renders_during(h, w, 500), 10u);
}

TEST(WindowTick, OneUpdateCheckPerProcessAndOneRenderPerWindowWhenItFindsOne) {
  int loops = 0;
  std::shared_ptr<updater::AvailableSlot> slot;
  process_services().make_check_loop = [&](std::shared_ptr<updater::AvailableSlot> s) {
    ++loops;
    slot = s;
    return std::unique_ptr<updater::CheckLoop>();
  };
  WindowHarness h;
  auto* a = idle_window(h);
  auto* b = h.open_new(std::nullopt);
  h.with_view(b, [](RootView& v, RootCx&) { v.model.composer_focus = false; });
  h.advance(200);
  ASSERT_EQ(loops, 1);
  ASSERT_TRUE(slot);
  {
    std::lock_guard lock(slot->mutex);
    slot->value = updater::Available{"9.9.9", {}};
  }
  EXPECT_EQ(renders_during(h, a, 1'000), 1u);
  EXPECT_EQ(h.view(a).nb().update_info(h.view(a))->version, "9.9.9");
  EXPECT_EQ(h.view(b).nb().update_info(h.view(b))->version, "9.9.9");
  h.open_new(std::nullopt);
  EXPECT_EQ(loops, 1);
}

// The agents' version check answers on its own thread, maybe long after the window came
// to rest: the window is woken and shows the offer without any input.
TEST(WindowTick, AnAgentUpdateFoundAfterTheWindowRestedIsShown) {
  std::promise<void> go;
  std::shared_future<void> answer = go.get_future().share();
  std::atomic<bool> answered = false;
  process_services().run_cli_version_check = [answer, &answered](CliUpdatesSlot& slot) {
    answer.wait();
    std::lock_guard lock(slot.mutex);
    slot.offers.push_back({Provider::Claude, "1.0.0", "2.0.0"});
    answered = true;
  };
  WindowHarness h;
  with_carets(h);
  h.options.tick_rest_after_ms = kTickRestAfterMs;
  auto* w = idle_window(h);
  h.with_view(w, [](RootView& v, RootCx& cx) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    cx.notify();
  });
  h.advance(kTickRestAfterMs * 4);
  EXPECT_FALSE(w->find("cli-update-row/0"));
  const uint64_t ticks = h.view(w).shell.tick;
  go.set_value();
  // No time passes on the window's clock: only a wake can run its tick now.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!w->find("cli-update-row/0") && std::chrono::steady_clock::now() < give_up) {
    h.app().run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(answered);
  EXPECT_GT(h.view(w).shell.tick, ticks);
  EXPECT_TRUE(w->find("cli-update-row/0"));
}

}  // namespace
}  // namespace brackwin
