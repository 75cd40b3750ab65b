// persist_settings and finish_onboarding.

#include <gtest/gtest.h>

#include "brackwin/tests/harness.h"
#include "brackwin_settings/settings.h"

namespace brackwin {
namespace {

using brackwin_core::keybind::Chord;
using brackwin_core::keybind::KeyAction;
using testing::WindowHarness;

TEST(PersistSettings, ANonDefaultWindowSurvivesASaveAndARestart) {
  testsupport::write_file(brackwin_settings::default_settings_file(), R"({
    "mode": "architect", "lang": "ko", "font_size": 18, "split_layout": "left_right",
    "pane_roots": ["/w/a", "/w/b"], "permission_mode": "plan", "left_panel_open": false,
    "pane_model_mode": ["architect", "logic"], "workspace_tabs": ["todo", "kanban"],
    "workspace_tab": "kanban", "active_shell": "workspace", "onboarding_shown": true,
    "archived_cli_sessions": ["s1"], "keybinds": [["search", "cmd+shift+k"], ["palette", "cmd+k"]]
  })");
  const auto before = brackwin_settings::Settings::load(brackwin_settings::default_settings_file());
  {
    WindowHarness h;
    h.with_view(h.open_main(), [](RootView& v, RootCx&) { v.persist_settings(); });
  }
  const auto first = brackwin_settings::Settings::load(brackwin_settings::default_settings_file());
  EXPECT_EQ(first.mode, before.mode);
  EXPECT_EQ(first.lang, "ko");
  EXPECT_EQ(first.font_size, 18);
  EXPECT_EQ(first.pane_roots, before.pane_roots);
  EXPECT_EQ(first.pane_model_mode, before.pane_model_mode);
  EXPECT_EQ(first.workspace_tabs, before.workspace_tabs);
  EXPECT_EQ(first.active_shell, "workspace");
  EXPECT_EQ(first.archived_cli_sessions, before.archived_cli_sessions);
  // Overrides come out in the fixed action order.
  EXPECT_EQ(first.keybinds, (std::vector<std::pair<std::string, std::string>>{{"palette", "cmd+k"},
                                                                              {"search", "cmd+shift+k"}}));
  {
    WindowHarness h;
    h.with_view(h.open_main(), [](RootView& v, RootCx&) { v.persist_settings(); });
  }
  EXPECT_EQ(brackwin_settings::Settings::load(brackwin_settings::default_settings_file()), first);
}

TEST(PersistSettings, ASecondaryWindowNeverWritesTheSettingsFile) {
  WindowHarness h;
  auto* w = h.open_new(std::nullopt);
  h.with_view(w, [](RootView& v, RootCx&) {
    v.shell.font_size = 20;
    v.persist_settings();
  });
  EXPECT_FALSE(std::filesystem::exists(brackwin_settings::default_settings_file()));
}

TEST(FinishOnboarding, ClearsTheFlagSavesAndRendersOnce) {
  WindowHarness h;
  auto* w = h.open_main();
  h.with_view(w, [](RootView& v, RootCx&) { v.model.composer_focus = false; });
  h.advance(100);
  ASSERT_TRUE(h.view(w).settings.onboarding);
  const auto before = w->render_count();
  h.with_view(w, [](RootView& v, RootCx& cx) { v.finish_onboarding(cx); });
  EXPECT_EQ(w->render_count() - before, 1u);
  EXPECT_FALSE(h.view(w).settings.onboarding);
  EXPECT_NE(testsupport::read_file(brackwin_settings::default_settings_file()).find("\"onboarding_shown\": true"),
            std::string::npos);
}

}  // namespace
}  // namespace brackwin
