// persist_settings and finish_onboarding.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>

#include "base/json.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/session_persistence.h"
#include "brackwin_core/theme.h"
#include "brackwin_core/window_state.h"
#include "brackwin_settings/settings.h"
#include "braklog/braklog.h"
#include "testsupport/without_permission_bypass.h"

namespace brackwin {
namespace {

using brackwin_core::keybind::Chord;
using brackwin_core::keybind::KeyAction;
using testing::WindowHarness;
using brackwin_core::split::SplitLayout;
using brackwin_core::state::ModelMode;
using brackwin_core::state::PermissionMode;
using brackwin_core::state::Shell;
using brackwin_core::state::WorkspaceTab;
namespace fs = std::filesystem;
namespace json = base::json;

// The process-wide theme back at "dark" when a test ends.
struct ThemeReset {
  // A destructor also runs when an ASSERT returns early from the test, so a failing test does not
  // leave its theme to the ones after it. Index 0 is the "dark" entry.
  ~ThemeReset() { brackwin_core::theme::detail::store_index(0); }
};

// The file the main window writes after `change`.
std::string saved_after(const std::function<void(RootView&)>& change) {
  // Each call opens a fresh window, which starts from whatever settings file is already on disk.
  // The harness is still alive when the file is read below, so the main window's save has to reach
  // the disk without waiting for the window to close.
  WindowHarness h;
  h.with_view(h.open_main(), [&](RootView& v, RootCx&) {
    // The change and the save run in one view callback, so the file shows the state exactly as
    // `change` left it.
    change(v);
    v.persist_settings();
  });
  return testsupport::read_file(brackwin_settings::default_settings_file());
}

// One member of the written object, compact.
std::string member_of(const std::string& text, const std::string& key) {
  auto doc = json::parse(text);
  // The bracketed results are not valid JSON, so they can never equal an expected value, and a
  // failed comparison prints the reason. A key that is present but null gives "null", while a key
  // that is not there gives "<absent key>".
  if (!doc.ok()) return "<not json>";
  const json::Json* m = json::member(*doc, key);
  return m ? json::compact(*m) : "<absent " + key + ">";
}

TEST(PersistSettings, EachValueIsWrittenWithItsStoredWord) {
  ThemeReset theme;
  struct Case {
    const char* what;
    std::function<void(RootView&)> change;
    std::vector<std::pair<std::string, std::string>> written;  // key, compact JSON
  };
  const std::vector<Case> cases = {
      {"model modes",
       [](RootView& v) {
         v.model.mode = ModelMode::Architect;
         // The panes must exist before they are indexed. The saved array has one entry per pane in
         // pane order, so two panes give exactly ["logic","flow"].
         v.panes.panes.resize(2);
         v.panes.panes[0].model_mode = ModelMode::Logic;
         v.panes.panes[1].model_mode = ModelMode::Flow;
       },
       {{"mode", R"("architect")"}, {"pane_model_mode", R"(["logic","flow"])"}}},
      {"theme 8", [](RootView&) { brackwin_core::theme::detail::store_index(8); }, {{"theme", R"("nord")"}}},
      {"theme past the table", [](RootView&) { brackwin_core::theme::detail::store_index(99); },
       {{"theme", R"("latte")"}}},
      {"language and font size",
       [](RootView& v) {
         v.model.lang = brackwin_core::i18n::Lang::from_value(5);
         // 16.5 has an exact binary form, so it prints as 16.5. A value such as 16.1f could show
         // extra digits once widened to double.
         v.shell.font_size = 16.5f;
       },
       {{"lang", R"("zh-hant")"}, {"font_size", "16.5"}}},
      {"split layout and roots",
       [](RootView& v) {
         v.model.split_layout = SplitLayout::LeftStackRight;
         // A pane without a root is written as null rather than left out, so the position in the
         // array still names the pane.
         v.model.pane_roots = {"/p", std::nullopt};
       },
       {{"split_layout", R"("left_stack_right")"}, {"pane_roots", R"(["/p",null])"}}},
      {"permission mode", [](RootView& v) { v.model.permission_mode = PermissionMode::BypassPermissions; },
       {{"permission_mode", R"("bypassPermissions")"}}},
      {"pane modes and resume targets",
       [](RootView& v) {
         v.panes.panes.resize(4);
         // The values 0 to 3 are written as claude, codex, brak and codex. Values 1 and 3 share
         // one stored word, so the file alone cannot tell them apart.
         for (uint8_t i = 0; i < 4; ++i) v.panes.panes[i].mode = static_cast<PaneMode>(i);
         v.panes.panes[0].resume = "claude:ab";
         // Cleared by hand, so that the three expected nulls do not depend on what a new pane
         // starts with.
         for (size_t i = 1; i < 4; ++i) v.panes.panes[i].resume.reset();
       },
       {{"pane_mode", R"(["claude","codex","brak","codex"])"},
        {"pane_cli_session", R"(["claude:ab",null,null,null])"}}},
      {"workspace tabs and shell",
       [](RootView& v) {
         v.model.workspace_tabs_open = {WorkspaceTab::Calendar, WorkspaceTab::Dashboard};
         v.model.workspace_tab = WorkspaceTab::Dashboard;
         v.model.shell = Shell::Workspace;
       },
       {{"workspace_tabs", R"(["calendar","dashboard"])"},
        {"workspace_tab", R"("dashboard")"},
        {"active_shell", R"("workspace")"}}},
      {"overrides in recording order",
       [](RootView& v) {
         v.shell.key_overrides.clear();
         // The three flags after the key are cmd, alt and shift: {"k", true, false, true} is
         // stored as "cmd+shift+k", and {"1", false, true, false} as "alt+1". Palette is set first
         // here yet workspace is written first, so the order of assignment does not reach the
         // file.
         v.shell.key_overrides[KeyAction::Palette] = Chord{"k", true, false, true};
         v.shell.key_overrides[KeyAction::Workspace] = Chord{"1", false, true, false};
       },
       {{"keybinds", R"([["workspace","alt+1"],["palette","cmd+shift+k"]])"}}},
      {"no overrides", [](RootView& v) { v.shell.key_overrides.clear(); }, {{"keybinds", "[]"}}},
      {"archived ids as a sorted list",
       [](RootView& v) {
         v.panes.archived_cli_sessions = {"b", "a"};
         v.panes.pinned_cli_sessions = {"z", "\xc3\xa9", "A"};
       },
       {{"archived_cli_sessions", R"(["a","b"])"}, {"pinned_cli_sessions", "[\"A\",\"z\",\"\xc3\xa9\"]"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The theme index belongs to the process and not to the harness, so it is put back before each
    // case. ThemeReset runs only once, after the last of them.
    brackwin_core::theme::detail::store_index(0);
    const std::string text = saved_after(c.change);
    // Only the listed keys are compared. The cases share one settings file, so other members may
    // still hold what an earlier case saved, and a case has to set every value it checks.
    for (const auto& [key, value] : c.written) EXPECT_EQ(member_of(text, key), value) << key;
  }
}

TEST(PersistSettings, AFullNonDefaultStateMatchesTheGoldenFileByteForByte) {
  ThemeReset theme;
  const std::string text = saved_after([](RootView& v) {
    brackwin_core::theme::detail::store_index(8);
    v.model.mode = ModelMode::Logic;
    v.model.lang = brackwin_core::i18n::Lang::Korean;
    v.shell.font_size = 16.5f;
    v.model.notifications = false;
    v.model.sound = true;
    v.model.usage_analytics = false;
    v.model.split_layout = SplitLayout::LeftRight;
    v.model.pane_roots = {"/w/app", std::nullopt};
    v.model.split_show_all = true;
    v.model.remote_access = true;
    v.settings.pane_hint_shown = true;
    v.settings.onboarding_shown = true;
    v.model.permission_mode = PermissionMode::Plan;
    v.model.left_panel_open = false;
    v.model.side_panel_open = true;
    v.panes.panes.resize(2);
    v.panes.panes[0].mode = PaneMode::Claude;
    v.panes.panes[0].resume = "claude:s-1";
    v.panes.panes[0].model_mode = ModelMode::Architect;
    v.panes.panes[1].mode = PaneMode::Codex;
    v.panes.panes[1].resume.reset();
    v.panes.panes[1].model_mode = ModelMode::Logic;
    // Given out of order on purpose for the comparison: ids are sorted when saved, so
    // "claude:gone" comes before "codex:old" in the file.
    v.panes.archived_cli_sessions = {"codex:old", "claude:gone"};
    v.panes.pinned_cli_sessions = {"claude:s-1"};
    v.model.claude_enabled = false;
    v.model.codex_enabled = true;
    v.model.workspace_tabs_open = {WorkspaceTab::Kanban, WorkspaceTab::Todo};
    v.model.workspace_tab = WorkspaceTab::Todo;
    v.model.shell = Shell::Workspace;
    v.shell.key_overrides.clear();
    v.shell.key_overrides[KeyAction::Search] = Chord{"f", true, true, false};
    v.shell.key_overrides[KeyAction::Workbench] = Chord{"2", false, true, false};
  });
  // The whole text is compared, so key order, indentation and the end of the file count as well as
  // the values. Adding a setting or changing the writer's format means updating the golden file
  // too.
  EXPECT_EQ(text, testsupport::read_file(testsupport::source_dir() / "brackwin/tests/data/settings-full.json"));
}

TEST(PersistSettings, KeysTheRecordDoesNotKnowAreGoneAfterOneSave) {
  // Written before the window opens, so the window loads it. "mode" comes back because it was read
  // into the view and saved again, while "x" has nowhere to be held and drops out.
  testsupport::write_file(brackwin_settings::default_settings_file(), R"({"x": 1, "mode": "logic"})");
  const std::string text = saved_after([](RootView&) {});
  EXPECT_EQ(member_of(text, "x"), "<absent x>");
  EXPECT_EQ(member_of(text, "mode"), R"("logic")");
}

TEST(PersistSettings, ASecondaryWindowRewritesOnlyItsStateFileAndItsThemeReachesTheMainWindow) {
  ThemeReset theme;
  WindowHarness h;
  auto* main = h.open_main();
  h.with_view(main, [](RootView& v, RootCx&) {
    v.settings.signed_in = true;
    // Saves once from the main window, so there is a settings file to compare with after the
    // second window's save.
    v.persist_settings();
  });
  const auto settings_file = brackwin_settings::default_settings_file();
  const std::string before = testsupport::read_file(settings_file);
  auto* second = h.open_new(std::nullopt);
  std::string id;
  h.with_view(second, [&](RootView& v, RootCx&) {
    // The id names the second window's own state file, which is loaded by it further down.
    id = *v.shell.window_id;
    v.model.mode = ModelMode::Architect;
    brackwin_core::theme::set_theme("nord");
    brackwin_core::theme::bump_generation();
    v.persist_settings();
  });
  // Pending session writes must be finished before the files are read. Otherwise the state file
  // might not be there yet, and an unchanged settings file would prove nothing.
  ASSERT_TRUE(brackwin_core::session::SessionPersistence::flush());
  EXPECT_EQ(testsupport::read_file(settings_file), before);
  const auto saved = brackwin_core::window_state::load(id);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->mode, "architect");
  // The theme is the process's: the main window draws it at its next frame.
  h.with_view(main, [](RootView&, RootCx& cx) { cx.notify(); });
  h.advance(50);
  const auto nord = brackwin_core::theme::themes()[8].colors.slots()[0];
  const std::string tree = main->dump_tree();
  // Cuts the dump at the end of the #root line, so a child element further down that happens to
  // use the same colour cannot satisfy the check.
  const std::string root = tree.substr(0, tree.find('\n', tree.find("#root [")));
  // Turns a channel from 0..1 into 0..255, rounding to the nearest: 0.5 gives 127.5, which becomes
  // 128 and prints as 80 in hex.
  auto byte = [](float v) { return static_cast<unsigned>(std::lround(v * 255)); };
  EXPECT_NE(root.find(fmt::format("bg=#{:02x}{:02x}{:02x}", byte(nord.r), byte(nord.g), byte(nord.b))),
            std::string::npos)
      << root;
}

TEST(PersistSettings, AnUnusableSettingsFolderKeepsTheChangeLogsEachCallAndTheNextCallWritesAll) {
  braklog::init();
  const auto file = brackwin_settings::default_settings_file();
  fs::remove_all(file.parent_path());
  // A plain file now stands where the folder should be, so creating the folder fails whatever the
  // user's permissions, even for root.
  testsupport::write_file(file.parent_path(), "not a folder");
  WindowHarness h;
  auto* w = h.open_main();
  // Each call logs its failure (the first also that the change is kept to be tried again).
  const auto before = testing::logged("settings save failed: 설정 디렉터리 생성 실패");
  h.with_view(w, [](RootView& v, RootCx&) {
    v.model.mode = ModelMode::Architect;
    v.persist_settings();
    v.shell.font_size = 19;
    v.persist_settings();
  });
  EXPECT_EQ(testing::logged("settings save failed: 설정 디렉터리 생성 실패"), before + 2);
  EXPECT_EQ(h.view(w).model.mode, ModelMode::Architect);
  fs::remove(file.parent_path());
  // Nothing is changed here: one more save, now that the path is free, must write both the mode
  // and the font size kept from the failed calls.
  h.with_view(w, [](RootView& v, RootCx&) { v.persist_settings(); });
  const auto saved = brackwin_settings::Settings::load(file);
  EXPECT_EQ(saved.mode, "architect");
  EXPECT_EQ(saved.font_size, 19);
}

TEST(PersistSettings, ASettingsFileThatCannotBeReadIsToldOnceAndNeverWrittenOver) {
  braklog::init();
  // Run as root, the window would read and replace the file whatever its mode.
  testsupport::WithoutPermissionBypass plain;
  ASSERT_TRUE(plain.ok()) << plain.error();
  const auto file = brackwin_settings::default_settings_file();
  const std::string mine = R"({"lang": "ko", "sound": true, "left_panel_open": true})";
  testsupport::write_file(file, mine);
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  // Counted before the window opens, because the message is logged at start. The later check for
  // exactly one more covers the start and both saves together.
  const auto told_before = testing::logged("settings file cannot be read");

  WindowHarness h;
  auto* w = h.open_main();
  h.advance(50);
  // Said at start, in the window, with the path (the defaults speak English).
  EXPECT_NE(testing::drawn_text(*w, "toast").find(file.string()), std::string::npos) << w->dump_tree();
  EXPECT_NE(testing::drawn_text(*w, "toast").find("cannot be read"), std::string::npos);
  // Two preference changes through the window: kept in memory, not written, not told again.
  h.with_view(w, [](RootView& v, RootCx&) {
    v.model.shell = Shell::Workspace;
    v.persist_settings();
    v.shell.font_size = 19;
    v.persist_settings();
  });
  EXPECT_EQ(h.view(w).model.shell, Shell::Workspace);
  EXPECT_EQ(testing::logged("settings file cannot be read"), told_before + 1);
  EXPECT_EQ(h.view(w).shell.font_size, 19);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. A mode still at 0 shows that the file was not swapped for a
  // new one with ordinary permissions, and the listing below shows that no temporary or backup
  // file was left beside it.
  EXPECT_EQ(st.st_mode & 07777, 0u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(testsupport::read_file(file), mine);
}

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
    // The inner scope closes this window before the next one opens, so the second window can get
    // its state only from the file.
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
  // The second save must change nothing, so the whole record is compared. The first could not be
  // compared this way with the handwritten file, whose keybinds list search before palette.
  EXPECT_EQ(brackwin_settings::Settings::load(brackwin_settings::default_settings_file()), first);
}

// With no main window open, a secondary window's preference change is stored in the
// settings file (the application's), its own layout never.
TEST(PersistSettings, ASecondaryWindowWritesOnlyItsPreferencesToTheSettingsFile) {
  WindowHarness h;
  auto* w = h.open_new(std::nullopt);
  h.with_view(w, [](RootView& v, RootCx&) {
    v.shell.font_size = 20;
    // A layout value changed together with a preference: the font size must reach the settings
    // file, while the layout must still read as the default there.
    v.model.split_layout = SplitLayout::LeftRight;
    v.persist_settings();
  });
  h.advance(1);
  const auto saved = brackwin_settings::Settings::load(brackwin_settings::default_settings_file());
  EXPECT_EQ(saved.font_size, 20);
  EXPECT_EQ(saved.split_layout, brackwin_settings::Settings{}.split_layout);
}

TEST(FinishOnboarding, ClearsTheFlagSavesAndRendersOnce) {
  WindowHarness h;
  auto* w = h.open_main();
  h.with_view(w, [](RootView& v, RootCx&) { v.model.composer_focus = false; });
  h.advance(100);
  // The flag must be set beforehand, or the check that it was cleared would pass without
  // finish_onboarding doing anything.
  ASSERT_TRUE(h.view(w).settings.onboarding);
  // Taken after the clock has advanced, so frames still due from opening the window are not
  // counted as the one render expected below.
  const auto before = w->render_count();
  h.with_view(w, [](RootView& v, RootCx& cx) { v.finish_onboarding(cx); });
  EXPECT_EQ(w->render_count() - before, 1u);
  EXPECT_FALSE(h.view(w).settings.onboarding);
  // Searches the raw text, so the match also depends on the writer putting one space after the
  // colon.
  EXPECT_NE(testsupport::read_file(brackwin_settings::default_settings_file()).find("\"onboarding_shown\": true"),
            std::string::npos);
}

}  // namespace
}  // namespace brackwin
