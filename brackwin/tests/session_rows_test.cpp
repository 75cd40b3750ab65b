// A window's conversation belongs to a session from its first turn: after a start
// again, in a window opened anew or restored, every turn is stored in the session's own
// file (its index entry in step), and a click on the session row that is shown changes
// nothing. The turns go to a stand-in gateway on 127.0.0.1.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/account_token_source.h"
#include "agent/tests/bridge_fakes.h"
#include "agent/tests/fake_gateway.h"
#include "brackwin/root_view.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/project_name.h"
#include "brackwin_core/session_persistence.h"

namespace brackwin {
namespace {

namespace session = brackwin_core::session;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;
using testing::WindowHarness;

constexpr const char* kReply = "stored reply";

// Every turn is answered with kReply.
agent_test::FakeGateway answering_gateway() { return agent_test::FakeGateway(agent_test::FakeGateway::answering(kReply)); }

// The real send road with no account service, the sidebar shown.
void prepare(WindowHarness& h, ui::Window* w) {
  h.with_view(w, [](RootView& v, RootCx&) {
    v.composer.tokens = std::make_shared<agent::AccountTokenSource>(
        std::make_shared<auth::Account>(v.shell.project_root / "account.json", "", nullptr));
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    v.model.shell = brackwin_core::state::Shell::Workbench;
    v.model.left_panel_open = true;
  });
  h.advance(50);
}

// Types `text`, sends it and lets the window's tick run until the reply is in.
void send_turn(WindowHarness& h, ui::Window* w, const std::string& text) {
  const size_t before = h.view(w).model.messages.size();
  h.type(w, text);
  h.key(w, "enter");
  ASSERT_TRUE(agent::bridge::testing::wait_until([&] {
    h.advance(50);
    const RootView& v = h.view(w);
    return !v.panes.panes[0].shared.running->load() && v.model.messages.size() == before + 2 &&
           v.model.messages.back().text == kReply;
  }));
  h.advance(50);
}

std::string project_of(const std::filesystem::path& folder) {
  return brackwin_core::state::project_name_from_root(folder.string());
}

// The id of the row of the session the window shows, which must be drawn highlighted.
std::string shown_row(WindowHarness& h, ui::Window* w, const std::string& project) {
  const RootView& v = h.view(w);
  for (size_t i = 0; i < v.model.projects.size(); ++i) {
    if (v.model.projects[i].name != project) continue;
    const auto& labels = v.model.projects[i].sessions;
    for (size_t j = 0; j < labels.size(); ++j) {
      if (labels[j] != v.model.session_label) continue;
      const std::string id = fmt::format("session/{}/{}", i, j);
      const auto row = w->find(id);
      EXPECT_TRUE(row && row->style.background.has_value()) << id << " is not highlighted\n" << w->dump_tree();
      return id;
    }
  }
  ADD_FAILURE() << "no row for \"" << v.model.session_label << "\"\n" << w->dump_tree();
  return "";
}

// A turn, then a click on the highlighted row: the pane and the session's own file both
// hold every turn, and the index counts them.
void turn_then_click_the_shown_row(WindowHarness& h, ui::Window* w, const std::string& project) {
  send_turn(h, w, "the turn after the start");
  const Conversation shown = h.view(w).model.messages;
  const std::string label = h.view(w).model.session_label;
  ASSERT_FALSE(label.empty()) << "the conversation belongs to no session";
  // The rows are found by the model's project order: let the window draw that order
  // first, as it does before any click a user can make.
  h.with_view(w, [](RootView&, RootCx& cx) { cx.notify(); });
  h.advance(50);
  const std::string row = shown_row(h, w, project);
  ASSERT_FALSE(row.empty());
  ASSERT_TRUE(h.click(w, row));
  h.advance(50);
  EXPECT_EQ(h.view(w).model.messages, shown);
  EXPECT_EQ(h.view(w).model.session_label, label);
  ASSERT_TRUE(session::SessionPersistence::flush());
  EXPECT_EQ(session::load_one_by_label(project, label), shown);
  bool listed = false;
  for (const auto& e : session::load_index()) {
    if (e.project != project || e.label != label) continue;
    listed = true;
    EXPECT_EQ(e.msg_count, shown.size());
  }
  EXPECT_TRUE(listed);
}

Conversation earlier_turns() {
  return {ChatMessage{ChatRole::User, "the turn before the start"}, ChatMessage{ChatRole::Assistant, "its reply"}};
}

TEST(SessionRows, AfterAStartTheShownConversationKeepsItsTurnsInItsSession) {
  // What the last run left: the conversation in the window's own file, and a session
  // that holds it (as saved now) or one that never got its turns (as saved before).
  const struct {
    const char* what;
    std::optional<std::string> label;  // the session that holds the turns, if any
  } cases[] = {
      {"a session holds the conversation", "the turn before the start"},
      {"the session file never got the turns", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto gateway = answering_gateway();
    WindowHarness h;
    const std::string project = project_of(h.workdir());
    ASSERT_TRUE(session::save_one_session(project, c.label.value_or("old"), c.label ? earlier_turns() : Conversation{})
                    .ok());
    ASSERT_TRUE(session::save_panes(session::default_sessions_file(), {earlier_turns()}).ok());
    // Written without owners, as before panes kept theirs: the previous case's owners
    // (another folder) must not decide where this file's conversation goes.
    std::filesystem::remove(session::default_pane_owners_file());
    h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
    auto* w = h.open_main();
    EXPECT_EQ(h.view(w).model.messages, earlier_turns());
    if (c.label) {
      EXPECT_EQ(h.view(w).model.session_label, *c.label);
    }
    prepare(h, w);
    turn_then_click_the_shown_row(h, w, project);
    if (c.label) {
      EXPECT_EQ(h.view(w).model.session_label, *c.label);
    }
  }
}

TEST(SessionRows, ASecondWindowStoresItsTurnsInItsSession) {
  auto gateway = answering_gateway();
  WindowHarness h;
  const std::string project = project_of(h.workdir());
  h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
  h.open_main();
  {
    SCOPED_TRACE("opened anew (Ctrl+Shift+N)");
    auto* w = h.open_new(std::nullopt);
    prepare(h, w);
    turn_then_click_the_shown_row(h, w, project);
  }
  {
    SCOPED_TRACE("restored at start");
    brackwin_core::window_state::WindowState saved;
    saved.pane_roots = {h.workdir().string()};
    saved.panes_messages = {earlier_turns()};
    auto* w = h.open_restored("w-restored", saved);
    prepare(h, w);
    turn_then_click_the_shown_row(h, w, project);
  }
}

}  // namespace
}  // namespace brackwin
