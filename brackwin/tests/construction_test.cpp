// Building a window from what an earlier run left on disk.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/tests/bridge_fakes.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/project_name.h"
#include "brackwin_core/session.h"
#include "brackwin_settings/settings.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
using brackwin_core::keybind::KeyAction;
using brackwin_core::split::SplitLayout;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using brackwin_core::state::ModelMode;
using brackwin_core::state::PermissionMode;
using brackwin_core::state::WorkspaceTab;
using testing::WindowHarness;

// Puts settings, session, model-cache and environment state in place, opens windows through a
// WindowHarness, and checks the RootView that comes out. The order matters: a view reads this
// state while it is being built, so a file written after the window opens would not show in the
// values checked. Tests on agent start-up go further and advance the harness until the tick has
// done its work. Others open a second window to show what belongs to the main window alone, or to
// its own folder.
void write_settings(const std::string& json) {
  testsupport::write_file(brackwin_settings::default_settings_file(), json);
}

// The root a pane is expected to get when no saved root is usable, as with no settings at all or
// an unknown layout.
std::string cwd_text() { return fs::current_path().string(); }

TEST(RootViewConstruction, MissingSettingsGiveOneBuiltInPaneAtTheWorkingDirectory) {
  WindowHarness h;
  auto* w = h.open_main();
  RootView& v = h.view(w);
  ASSERT_EQ(v.panes.panes.size(), 1u);
  EXPECT_EQ(v.panes.panes[0].mode, PaneMode::Brak);
  ASSERT_EQ(v.model.pane_roots.size(), 1u);
  EXPECT_EQ(v.model.pane_roots[0], cwd_text());
  EXPECT_EQ(v.model.split_layout, SplitLayout::Single);
  // The built-in size, which the table below also expects for saved sizes outside the range.
  EXPECT_EQ(v.shell.font_size, 15.0f);
  EXPECT_TRUE(v.shell.key_overrides.empty());
  EXPECT_EQ(v.shell.project_root, fs::path(cwd_text()));
  EXPECT_TRUE(v.settings.onboarding);
}

struct SettingsCase {
  const char* why;
  const char* json;
  // Returns void, as the ASSERT macros need. A failing ASSERT leaves only the lambda, which does
  // no harm because the test body has nothing after the call.
  std::function<void(RootView&)> check;
};

class SettingsRows : public ::testing::TestWithParam<SettingsCase> {};

// The file is written before the harness opens the window, so the row's JSON is what construction
// reads.
TEST_P(SettingsRows, AreReadAtConstruction) {
  write_settings(GetParam().json);
  WindowHarness h;
  auto* w = h.open_main();
  GetParam().check(h.view(w));
}

// Rows are named by index because gtest allows only letters, digits and underscores in test names,
// and the texts in the rows contain spaces. A row put in the middle therefore renames those after
// it. The font rows show that a bad size is replaced, not clamped: 10 gives 15 rather than 11, and
// 25 gives 15 rather than 24, while the ends 11 and 24 are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsRows,
    ::testing::Values(
        SettingsCase{"font below the range", R"({"font_size": 10})", [](RootView& v) { EXPECT_EQ(v.shell.font_size, 15); }},
        SettingsCase{"font above the range", R"({"font_size": 25})", [](RootView& v) { EXPECT_EQ(v.shell.font_size, 15); }},
        SettingsCase{"font at the low end", R"({"font_size": 11})", [](RootView& v) { EXPECT_EQ(v.shell.font_size, 11); }},
        SettingsCase{"font at the high end", R"({"font_size": 24})", [](RootView& v) { EXPECT_EQ(v.shell.font_size, 24); }},
        SettingsCase{"unknown tab skipped; active tab not open falls back to the first",
                     R"({"workspace_tabs": ["kanban", "x", "todo"], "workspace_tab": "calendar"})",
                     [](RootView& v) {
                       // "x" is dropped and the other two keep their saved order.
                       EXPECT_EQ(v.model.workspace_tabs_open,
                                 (std::vector<WorkspaceTab>{WorkspaceTab::Kanban, WorkspaceTab::Todo}));
                       // "calendar" is not among the open tabs, so the first one left after the
                       // filtering, Kanban, becomes active.
                       EXPECT_EQ(v.model.workspace_tab, WorkspaceTab::Kanban);
                     }},
        SettingsCase{"unknown layout ignores the saved roots",
                     R"({"split_layout": "zzz", "pane_roots": ["/a", "/b"]})",
                     [](RootView& v) {
                       // Both "/a" and "/b" are dropped along with the layout "zzz", and the
                       // single pane gets the working directory.
                       EXPECT_EQ(v.model.pane_roots, (std::vector<std::optional<std::string>>{cwd_text()}));
                       EXPECT_EQ(v.panes.panes.size(), 1u);
                     }},
        SettingsCase{"roots beyond the layout's panes are ignored",
                     R"({"split_layout": "quad", "pane_roots": ["/a", null, "/c", "/d", "/e"]})",
                     [](RootView& v) {
                       // Quad has four panes, so the fifth root "/e" goes. The null keeps its
                       // place as nullopt; if it were skipped, "/c" would move from the third pane
                       // to the second.
                       EXPECT_EQ(v.model.pane_roots,
                                 (std::vector<std::optional<std::string>>{"/a", std::nullopt, "/c", "/d"}));
                       EXPECT_EQ(v.panes.panes.size(), 4u);
                     }},
        SettingsCase{"only complete key overrides are taken",
                     R"({"keybinds": [["palette", "cmd+k"], ["nope", "cmd+x"], ["search", "cmd+alt"]]})",
                     [](RootView& v) {
                       // "nope" names no action and "cmd+alt" has modifiers but no key, which
                       // leaves the palette entry. Stopping here on a wrong size also keeps the
                       // lookup below from throwing on an empty map.
                       ASSERT_EQ(v.shell.key_overrides.size(), 1u);
                       EXPECT_EQ(v.shell.key_overrides.at(KeyAction::Palette).key, "k");
                     }},
        SettingsCase{"bypass", R"({"permission_mode": "bypassPermissions"})",
                     [](RootView& v) { EXPECT_EQ(v.model.permission_mode, PermissionMode::BypassPermissions); }},
        SettingsCase{"plan", R"({"permission_mode": "plan"})",
                     [](RootView& v) { EXPECT_EQ(v.model.permission_mode, PermissionMode::Plan); }},
        SettingsCase{"accept edits", R"({"permission_mode": "acceptEdits"})",
                     [](RootView& v) { EXPECT_EQ(v.model.permission_mode, PermissionMode::AcceptEdits); }},
        SettingsCase{"per-pane model modes over the window's",
                     R"({"mode": "logic", "pane_model_mode": ["architect"], "split_layout": "left_right"})",
                     [](RootView& v) {
                       // Two panes but one saved pane mode: pane 0 takes "architect", and pane 1
                       // has no entry and falls back to the window's "logic".
                       ASSERT_EQ(v.panes.panes.size(), 2u);
                       EXPECT_EQ(v.panes.panes[0].model_mode, ModelMode::Architect);
                       EXPECT_EQ(v.panes.panes[1].model_mode, ModelMode::Logic);
                       // The window's own mode ends up as that of pane 0, not the saved "logic".
                       EXPECT_EQ(v.model.mode, ModelMode::Architect);
                     }}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST(RootViewConstruction, CodexModelListComesFromTheCacheElseTheFallback) {
  {
    // The inner block ends this harness before the cache file is written, so the second harness
    // below builds a fresh view that can see it.
    WindowHarness h;
    EXPECT_EQ(h.view(h.open_main()).panes.codex_models,
              (std::vector<std::string>{"gpt-5.5", "gpt-5.4", "gpt-5.4-mini", "default"}));
  }
  // The entries are listed against their priorities on purpose: m-two comes first in the file with
  // 2, m-one second with 1. The expected result is in ascending priority, with "default" after the
  // cached names.
  testsupport::write_file(testsupport::test_home() / ".codex" / "models_cache.json",
                          R"({"models": [{"slug": "m-two", "visibility": "list", "priority": 2},
                                          {"slug": "m-one", "visibility": "list", "priority": 1}]})");
  WindowHarness h;
  EXPECT_EQ(h.view(h.open_main()).panes.codex_models, (std::vector<std::string>{"m-one", "m-two", "default"}));
}

TEST(RootViewConstruction, KeepsThePanesConversationsOfTheLastRun) {
  write_settings(R"({"split_layout": "left_right"})");
  const std::vector<brackwin_core::state::Conversation> saved{{ChatMessage{ChatRole::User, "m1"}},
                                                              {ChatMessage{ChatRole::User, "m2"}}};
  ASSERT_TRUE(brackwin_core::session::save_panes(brackwin_core::session::default_sessions_file(), saved).ok());
  // The current-session file gets the same conversation as pane 0, so the window's messages and
  // the first pane's agree after loading.
  ASSERT_TRUE(brackwin_core::session::atomic_write_json(brackwin_core::session::current_session_file(), brackwin_core::state::to_json(saved[0])).ok());
  WindowHarness h;
  RootView& v = h.view(h.open_main());
  EXPECT_EQ(v.panes.panes[0].messages, saved[0]);
  EXPECT_EQ(v.panes.panes[1].messages, saved[1]);
  EXPECT_EQ(v.model.messages, saved[0]);
  // Loading must not use the files up; both are still there once the window is open.
  EXPECT_TRUE(fs::exists(brackwin_core::session::default_sessions_file()));
  EXPECT_TRUE(fs::exists(brackwin_core::session::current_session_file()));
}

TEST(RootViewConstruction, OnlyTheMainWindowStartsTheSavedCliPanes) {
  write_settings(R"({"pane_mode": ["claude"], "pane_cli_session": ["claude:abc"]})");
  WindowHarness h;
  auto* main = h.open_main();
  EXPECT_EQ(h.calls->count("restore_cli_panes claude"), 1u);
  EXPECT_EQ(h.view(main).panes.panes[0].resume, "claude:abc");
  h.open_new(std::nullopt);
  // The text without a pane mode would count a call from the second window whatever its panes
  // held. The total stays at the one call made for the main window.
  EXPECT_EQ(h.calls->count("restore_cli_panes"), 1u);
}

TEST(RootViewConstruction, TheSavedClaudePaneResumesItsSessionInTheMainWindowOnly) {
  using agent::bridge::Provider;
  // Declared before the harness, so it is destroyed after it and the fake host outlives the
  // windows that use it.
  agent::bridge::testing::FakeAgents fakes;
  write_settings(R"({"pane_mode": ["claude"], "pane_cli_session": ["claude:abc"]})");
  WindowHarness h;
  // The default neighbours carry out the start for real, against the fake host, where the test
  // above only looks at recorded calls.
  h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
  h.options.cli_host = fakes.host();
  h.options.cli_installed = [](Provider) { return true; };
  auto* main = h.open_main();
  // The agent starts after the first frame, from the tick, off the UI thread.
  ASSERT_TRUE(agent::bridge::testing::wait_until([&] {
    // Each pass moves the harness on, because the start hangs on the tick and would not come from
    // waiting alone.
    h.advance(50);
    return fakes.has_run(Provider::Claude, 1);
  }));
  const auto argv = fakes.argv(Provider::Claude, 1);
  const auto resume = std::find(argv.begin(), argv.end(), "--resume");
  ASSERT_NE(resume, argv.end());
  // Guards the dereference below in case "--resume" is the last argument.
  ASSERT_NE(resume + 1, argv.end());
  // The saved value is "claude:abc"; the agent is given the part after the provider prefix.
  EXPECT_EQ(*(resume + 1), "abc");
  EXPECT_EQ(h.view(main).panes.panes[0].mode, PaneMode::Claude);
  h.open_new(std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fakes.has_run(Provider::Claude, 2));
}

TEST(RootViewConstruction, AMissingAgentOpensTheInstallPromptInstead) {
  write_settings(R"({"pane_mode": ["codex"]})");
  WindowHarness h;
  h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
  // Reports each provider as not installed, which sends the start of the saved codex pane to the
  // prompt.
  h.options.cli_installed = [](agent::bridge::Provider) { return false; };
  RootView& v = h.view(h.open_main());
  // Found missing once its start is under way, after the first frame.
  ASSERT_TRUE(agent::bridge::testing::wait_until([&] {
    h.advance(50);
    return v.panes.install_prompt.has_value();
  }));
  EXPECT_EQ(v.panes.install_prompt, agent::bridge::Provider::Codex);
  EXPECT_EQ(v.panes.install_prompt_pane, 0u);
  // The pane was saved as "codex" but drops back to the built-in mode while the prompt is open.
  EXPECT_EQ(v.panes.panes[0].mode, PaneMode::Brak);
}

// Draws a view's timeline list in a window of its own (the frame that draws it in the
// main window comes later).
struct TimelineHost {
  // A copy of the view's list state that still shares its scrolling: the test scrolls this window
  // and sees the view's messages change.
  ui::ListState list;
  ui::AnyElement render(ui::Window&, ui::Context<TimelineHost>&) {
    // The zero minimum height lets the list be smaller than its rows. 30 rows of 40 px make 1200
    // px in a window 300 px high, which leaves something to scroll.
    return ui::div().size_full().flex().flex_col().child(
        ui::list(list, [](size_t i, ui::Window&, ui::App&) -> ui::AnyElement {
          return ui::div().h(ui::px(40)).child("row " + std::to_string(i));
        }).flex_1().min_h(ui::px(0)));
  }
};

TEST(RootViewConstruction, TimelineAtItsFirstRowLoadsOlderMessages) {
  WindowHarness h;
  auto* w = h.open_main();
  h.with_view(w, [](RootView& v, RootCx&) {
    v.model.composer_focus = false;
    for (int i = 0; i < 30; ++i) v.model.hidden_messages.push_back(ChatMessage{ChatRole::User, "old"});
    for (int i = 0; i < 30; ++i) v.model.messages.push_back(ChatMessage{ChatRole::User, "new"});
    // The list counts the 30 shown messages; the 30 hidden ones are not rows until they are
    // loaded.
    v.messages.timeline.reset(30);
  });
  ui::WindowOptions o;
  o.bounds = ui::Bounds{0, 0, 400, 300};
  auto host = h.app().open_window<TimelineHost>(o, [&](ui::Window&, ui::App& a) {
    return a.new_entity<TimelineHost>(TimelineHost{h.view(w).messages.timeline});
  });
  ASSERT_TRUE(host.ok());
  // Lets the list be laid out before the first wheel event reaches it.
  h.app().run_until_idle();
  // A little way up: not the first row, nothing moves.
  (*host)->dispatch_wheel({200, 150}, 0, 2, false, {});
  h.app().run_until_idle();
  EXPECT_EQ(h.view(w).model.hidden_messages.size(), 30u);
  // To the first row: 20 older messages come back and the view draws again.
  const auto before = w->render_count();
  (*host)->dispatch_wheel({200, 150}, 0, 200, false, {});
  h.app().run_until_idle();
  // 30 hidden less 20 leaves 10, and the 20 join the 30 shown to make 50.
  EXPECT_EQ(h.view(w).model.hidden_messages.size(), 10u);
  EXPECT_EQ(h.view(w).model.messages.size(), 50u);
  // The count is that of the main window, though the wheel went to the other one, so loading must
  // itself ask the view to redraw. More than one redraw is accepted.
  EXPECT_GE(w->render_count(), before + 1);
}

TEST(RootViewConstruction, AccountServiceDecidesTheSignInGate) {
  if (auth::default_base().empty()) {  // a build without a service of its own
    WindowHarness h;
    EXPECT_TRUE(h.view(h.open_main()).settings.signed_in);
  }
  {
    // With "/" the gate stays open, as it does for a build with no service. The variable is set
    // before the harness exists, since the view settles this while it is built.
    testsupport::ScopedEnv billing("BRACKWIN_BILLING", "/");
    WindowHarness h;
    EXPECT_TRUE(h.view(h.open_main()).settings.signed_in);
  }
  testsupport::ScopedEnv billing("BRACKWIN_BILLING", "http://127.0.0.1:9");
  WindowHarness h;
  // With a service address set and no sign-in done, the window starts signed out.
  EXPECT_FALSE(h.view(h.open_main()).settings.signed_in);
}

// A second window opened on another folder lists its own project first, with that
// project's saved sessions, whatever the first window shows.
TEST(RootViewConstruction, ASecondWindowListsItsOwnProjectFirst) {
  const fs::path a = testsupport::test_home() / "projA";
  const fs::path b = testsupport::test_home() / "projB";
  fs::create_directories(a);
  fs::create_directories(b);
  // The sessions are saved under the name derived from the folder, the same name the window is
  // expected to list for that root.
  const std::string project_a = brackwin_core::state::project_name_from_root(a.string());
  const std::string project_b = brackwin_core::state::project_name_from_root(b.string());
  const brackwin_core::state::Conversation talk = {{brackwin_core::state::ChatRole::User, "q"}};
  ASSERT_TRUE(brackwin_core::session::save_one_session(project_a, "talk A", talk).ok());
  ASSERT_TRUE(brackwin_core::session::save_one_session(project_b, "talk B", talk).ok());
  // Doubled braces are literal in the format string; the single pair takes the path.
  write_settings(fmt::format(R"({{"split_layout": "single", "pane_roots": ["{}"]}})", a.string()));
  WindowHarness h;
  RootView& first = h.view(h.open_main());
  ASSERT_FALSE(first.model.projects.empty());
  EXPECT_EQ(first.model.projects.front().name, project_a);

  // The folder passed here wins over the saved pane root, which still names projA.
  RootView& second = h.view(h.open_new(b.string()));
  ASSERT_FALSE(second.model.projects.empty());
  EXPECT_EQ(second.model.projects.front().name, project_b);
  // Compares the whole list, so "talk A" turning up under the second project would fail.
  EXPECT_EQ(second.model.projects.front().sessions, std::vector<std::string>{"talk B"});
}

}  // namespace
}  // namespace brackwin
