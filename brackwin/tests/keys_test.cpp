// The window's key handler through the window's own key dispatch: each case sets a
// state, sends keys (flags + name) and checks the model, the settings file and what
// the neighbour fakes saw.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "brackwin/shell/chords.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/window_state.h"
#include "brackwin_settings/settings.h"
#include "terminal/pty_terminal.h"

namespace brackwin {
namespace {

namespace state = brackwin_core::state;
using brackwin_core::keybind::Chord;
using brackwin_core::keybind::KeyAction;
using brackwin_core::split::SplitLayout;
using state::FileEditor;
using state::Shell;
using state::WorkspaceTab;
using testing::Calls;
using testing::WindowHarness;
using Keybinds = std::vector<std::pair<std::string, std::string>>;

using testing::key_event;

// A case runs in a fixed order: change table() if a fake must behave differently, call open() to
// get a window in a known state, then press() keys and look at the model, the settings on disk and
// the call log. Changes to the table have to come first, because open() hands it to the harness
// before the window is made. Cases that need a fresh application for each row build their own
// WindowHarness and leave the fixture's window closed.
class Keys : public ::testing::Test {
 protected:
  // The recording table, with the changes a case needs.
  Neighbours& table() {
    // Made at the first call and shared from then on, so several changes land in one table. It
    // logs into the harness's own call list, which is what log() reads. A case that never calls
    // this keeps the harness's default table.
    if (!table_) table_ = std::make_shared<Neighbours>(testing::recording_neighbours(h.calls));
    return *table_;
  }
  ui::Window* open(const std::function<void(RootView&)>& setup = {}) {
    // Without a custom table the options stay as the harness set them.
    if (table_) h.options.neighbours = table_;
    // A new window reads its key bindings from this file, so one left by an earlier case or loop
    // pass would change what the keys do.
    std::filesystem::remove(brackwin_settings::default_settings_file());
    w = h.open_main();
    h.with_view(w, [&](RootView& v, RootCx&) {
      // Onboarding is switched off and the composer focused before the case's own setup runs, so
      // the setup can override either.
      v.settings.onboarding = false;
      v.model.composer_focus = true;
      if (setup) setup(v);
    });
    // Opening the window and running the setup may call neighbours too. Clearing here leaves only
    // what the keys cause in the log.
    h.calls->log.clear();
    return w;
  }
  void press(std::string_view text, ui::Window* window = nullptr) {
    (window ? window : w)->dispatch_key_down(key_event(text));
    // Some keys only queue their effect, as opening a new window does, so the queue is drained
    // before the test looks.
    h.app().run_until_idle();
  }
  void press_all(std::initializer_list<std::string_view> texts) {
    for (auto t : texts) press(t);
  }
  RootView& v() { return h.view(w); }
  const std::vector<std::string>& log() { return h.calls->log; }
  // Loads the file anew at each call, so a check sees what was written to disk and not what the
  // view holds in memory.
  brackwin_settings::Settings saved() { return brackwin_settings::Settings::load(v().shell.settings_path); }

  WindowHarness h;
  ui::Window* w = nullptr;
  std::shared_ptr<Neighbours> table_;
};

// The text is handed in, so no case needs the file at that path to exist.
FileEditor file(std::string text, bool read_only = false) {
  auto f = FileEditor::create("a.txt", "/p/a.txt", text, read_only);
  return f;
}

// ---- Rebinding and recording ----

TEST_F(Keys, AReboundPaletteAnswersOnlyToItsNewChord) {
  // The fields of a Chord are the key, then command, Alt and Shift, so this one is cmd+k.
  open([](RootView& v) { v.shell.key_overrides[KeyAction::Palette] = Chord{"k", true, false, false}; });
  const struct {
    const char* key;
    bool open;
  } steps[] = {
      {"cmd+k", true},        // the override
      {"cmd+shift+p", true},  // the default chord is gone
      {"cmd+K", false},       // ASCII letters match in either case
      {"ctrl+k", true},       // Ctrl is the command key: a chord recorded with Super works with it
      {"cmd+alt+k", true},    // another modifier set does not match
  };
  // The steps share one window, and each expected value builds on the step before. The palette
  // opens, stays open under its old default chord, closes, opens again, and stays open under the
  // chord with the extra Alt.
  for (const auto& s : steps) {
    press(s.key);
    EXPECT_EQ(v().model.palette_open, s.open) << s.key;
  }
}

TEST_F(Keys, RecordingTakesOnlyAChordWithCmdOrAlt) {
  open([](RootView& v) { v.shell.chord_recording = KeyAction::Palette; });
  // Neither a lone modifier nor a chord with only Shift ends the recording, so the user can go on
  // to press a full chord.
  press("cmd");
  press("shift+x");
  EXPECT_TRUE(v().shell.chord_recording.has_value());
  EXPECT_TRUE(v().shell.key_overrides.empty());
  press("cmd+shift+x");
  EXPECT_FALSE(v().shell.chord_recording.has_value());
  EXPECT_EQ(v().shell.key_overrides.at(KeyAction::Palette), (Chord{"x", true, false, true}));
  // The settings file stores the action and chord as text, here palette with cmd+shift+x.
  EXPECT_EQ(saved().keybinds, (Keybinds{{"palette", "cmd+shift+x"}}));
}

TEST_F(Keys, RecordingTheDefaultRemovesTheOverrideAndEscapeSavesNothing) {
  open([](RootView& v) {
    v.shell.key_overrides[KeyAction::Palette] = Chord{"k", true, false, false};
    v.shell.chord_recording = KeyAction::Palette;
  });
  // This is the palette's default chord, so recording it drops the cmd+k override instead of
  // storing an entry equal to the default.
  press("cmd+shift+p");
  EXPECT_FALSE(v().shell.chord_recording.has_value());
  EXPECT_FALSE(v().is_overridden(KeyAction::Palette));
  EXPECT_EQ(saved().keybinds, Keybinds{});

  h.with_view(w, [](RootView& v, RootCx&) { v.shell.chord_recording = KeyAction::Search; });
  // The first half wrote this file. With it gone, its absence after Escape shows that cancelling
  // writes nothing.
  std::filesystem::remove(v().shell.settings_path);
  press("escape");
  EXPECT_FALSE(v().shell.chord_recording.has_value());
  EXPECT_FALSE(std::filesystem::exists(v().shell.settings_path));
}

// A chord another action answers to asks before it moves: Replace gives it to the
// recorded action and leaves the other without one (saved so, and kept at the next
// start); Cancel changes nothing. A fixed window chord is never recorded.
TEST_F(Keys, RecordingATakenChordAsksAndReplaceLeavesTheOtherUnbound) {
  // Each pass opens a new window through open(), which also removes the settings file, so the two
  // answers do not affect each other.
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "cancel");
    open([](RootView& v) { v.shell.chord_recording = KeyAction::LeftPanel; });
    // The quit chord neither quits nor is taken while recording, and the recording waits for
    // another chord.
    press("ctrl+q");
    EXPECT_FALSE(h.app().quitting());
    EXPECT_TRUE(v().shell.chord_recording.has_value());
    // The chord belongs to the file picker. It is held as a conflict for now: no override is
    // stored and the picker does not open.
    press("ctrl+p");
    ASSERT_TRUE(v().shell.chord_conflict.has_value());
    EXPECT_EQ(v().shell.chord_conflict->holder, KeyAction::FilePicker);
    EXPECT_TRUE(v().shell.key_overrides.empty());
    EXPECT_FALSE(v().model.file_picker_open);
    // Enter answers Replace and Escape answers Cancel. Both end the conflict and the recording
    // together.
    press(replace ? "enter" : "escape");
    EXPECT_FALSE(v().shell.chord_conflict.has_value());
    EXPECT_FALSE(v().shell.chord_recording.has_value());
    // Pressing the chord once more shows who owns it now. The panel's state is noted first because
    // the chord toggles it.
    const bool left = v().model.left_panel_open;
    press("ctrl+p");
    if (replace) {
      EXPECT_NE(v().model.left_panel_open, left);
      EXPECT_FALSE(v().model.file_picker_open);
      EXPECT_EQ(action_chord(v(), KeyAction::FilePicker), "");
      EXPECT_EQ(saved().keybinds, (Keybinds{{"left_panel", "cmd+p"}, {"file_picker", ""}}));
      // The next window reads the same bindings: the picker stays unbound.
      auto* next = h.open_main();
      // An empty Chord means that no key reaches the action. If the unbound state were not saved,
      // the new window would fall back to the picker's default.
      EXPECT_EQ(h.view(next).effective_chord(KeyAction::FilePicker), Chord{});
      EXPECT_EQ(h.view(next).effective_chord(KeyAction::LeftPanel), (Chord{"p", true, false, false}));
    } else {
      EXPECT_TRUE(v().model.file_picker_open);
      EXPECT_TRUE(v().shell.key_overrides.empty());
    }
  }
}

// Every hint and list reads the binding the action has now, and every list shows the
// same fixed chords, the terminal's own included.
TEST(ShortcutLabels, HintsAndListsFollowARebindingAndListTheSameChords) {
  // This case needs no fixture: it uses the default neighbours in place of the recording ones, so
  // that the real header, help, settings and guide are drawn.
  WindowHarness h;
  h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
  std::filesystem::remove(brackwin_settings::default_settings_file());
  auto* w = h.open_main();
  // Changes the view, asks for a redraw and lets it happen, so that drawn_text afterwards reads
  // the new screen.
  auto show = [&](const std::function<void(RootView&)>& f) {
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
    h.advance(50);
  };
  show([](RootView& v) {
    v.settings.onboarding = false;
    v.model.shell = Shell::Workbench;
    v.model.left_panel_open = true;
    // The override is stored as cmd with Alt and shown as Ctrl+Alt+L. The checks also look for the
    // old Ctrl+B, which would betray a label that was written out by hand.
    v.shell.key_overrides[KeyAction::LeftPanel] = Chord{"l", true, true, false};
    v.settings.help = true;
  });
  const std::string header = testing::drawn_text(*w, "collapse-left");
  EXPECT_NE(header.find("Ctrl+Alt+L"), std::string::npos) << header;
  EXPECT_EQ(header.find("Ctrl+B"), std::string::npos) << header;
  const std::string help = testing::drawn_text(*w, "help-shortcuts");
  for (const char* text : {"Ctrl+Alt+L", "Ctrl+`", "Ctrl+Shift+O", "Ctrl+Shift+P", "Ctrl+Shift+C"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text << " in " << help;
  }
  EXPECT_EQ(help.find("Ctrl+B"), std::string::npos) << help;
  show([](RootView& v) {
    v.settings.help = false;
    v.model.settings_open = true;
    v.model.settings_page = 2;
  });
  // The same five labels are looked for as in the help above, so the two lists cannot drift apart
  // in these chords.
  const std::string listed = testing::drawn_text(*w, "settings-keybinds");
  for (const char* text : {"Ctrl+Alt+L", "Ctrl+`", "Ctrl+Shift+O", "Ctrl+Shift+P", "Ctrl+Shift+C"}) {
    EXPECT_NE(listed.find(text), std::string::npos) << text << " in " << listed;
  }
  show([](RootView& v) {
    v.model.settings_open = false;
    v.settings.onboarding = true;
    v.settings.onboarding_step = 2;
  });
  const std::string guide = testing::drawn_text(*w, "onboarding");
  for (const char* text : {"Ctrl+Alt+L", "Ctrl+`", "Ctrl+Shift+O"}) {
    EXPECT_NE(guide.find(text), std::string::npos) << text << " in " << guide;
  }
}

TEST_F(Keys, AChordTheSettingsCannotStoreIsNotRecorded) {
  open([](RootView& v) { v.shell.chord_recording = KeyAction::Palette; });
  std::filesystem::remove(v().shell.settings_path);
  // The saved form joins its parts with a plus sign, as in cmd+shift+x, and here the key itself is
  // a plus. The recording stays open, and neither an override nor a settings file appears.
  press("cmd++");
  EXPECT_TRUE(v().shell.chord_recording.has_value());
  EXPECT_TRUE(v().shell.key_overrides.empty());
  EXPECT_FALSE(std::filesystem::exists(v().shell.settings_path));
}

// ---- Fixed chords and windows ----

TEST_F(Keys, CmdWClosesTheFileThenTheWindow) {
  open([](RootView& v) {
    v.model.open_editor(file("x"));
    // The composer starts without focus, so finding it focused after the first close shows that
    // closing the file gave it the keyboard.
    v.model.composer_focus = false;
  });
  // The second window keeps the application at a count that can be checked: 2 while the file
  // closes, 1 once the window has gone.
  h.open_new(std::nullopt);
  ASSERT_EQ(h.app().window_count(), 2u);
  press("cmd+w");
  EXPECT_FALSE(v().model.editor.has_value());
  EXPECT_TRUE(v().model.composer_focus);
  EXPECT_FALSE(v().model.editor_focus);
  EXPECT_EQ(h.app().window_count(), 2u);
  // The same chord now finds no open file and so closes the window. The view must not be read
  // through w after this.
  press("cmd+w");
  h.advance(50);
  EXPECT_EQ(h.app().window_count(), 1u);
}

TEST_F(Keys, CmdQFromOneWindowSavesEveryWindow) {
  open([](RootView& v) {
    v.model.messages = {state::ChatMessage{state::ChatRole::User, "conversation A"}};
  });
  auto* second = h.open_new(std::nullopt);
  h.with_view(second, [](RootView& v, RootCx&) {
    v.model.messages = {state::ChatMessage{state::ChatRole::User, "conversation B"}};
  });
  // The id is copied out before the quit, as it is needed afterwards to find the window's file.
  const auto state_id = *h.view(second).shell.window_id;
  // The chord is sent to the second window, so finding conversation A on disk shows that the first
  // one was saved as well. The main window saves to the current session file, the other to a file
  // named by its id.
  press("cmd+q", second);
  EXPECT_TRUE(h.app().quitting());
  EXPECT_NE(testsupport::read_file(brackwin_core::session::current_session_file()).find("conversation A"),
            std::string::npos);
  EXPECT_NE(testsupport::read_file(brackwin_core::window_state::window_file(state_id)).find("conversation B"),
            std::string::npos);
}

TEST_F(Keys, TheNewWindowOpensAfterTheKeyNotDuringIt) {
  open();
  h.with_view(w, [&](RootView& v, RootCx& cx) {
    // The handler is called directly while the view is being changed. The count is still 1 inside
    // the callback and 2 once it has returned, so the window is opened from the queue and not
    // within the handler.
    v.handle_key(key_event("cmd+shift+n"), *w, cx);
    EXPECT_EQ(h.app().window_count(), 1u);
  });
  EXPECT_EQ(h.app().window_count(), 2u);
}

// Escape closes the layer in front only: the palette over the file, then the file.
TEST_F(Keys, EscapeClosesThePaletteBeforeTheOpenFile) {
  open([](RootView& v) {
    v.model.open_editor(file("x"));
    v.model.palette_open = true;
  });
  // The first Escape must leave the editor alone, which is why the file is checked after each
  // press.
  press("escape");
  EXPECT_FALSE(v().model.palette_open);
  EXPECT_TRUE(v().model.editor.has_value());
  press("escape");
  EXPECT_FALSE(v().model.editor.has_value());
}

// ---- Default chords ----

TEST_F(Keys, SearchKeyByShellFocusAndTerminal) {
  const struct {
    const char* name;
    std::function<void(RootView&)> setup;
    bool opens;
    bool terminal;
  } rows[] = {
      {"workspace, terminal closed",
       [](RootView& v) { v.model.shell = Shell::Workspace; }, false, false},
      {"workbench, composer focused", [](RootView& v) { v.model.composer_focus = true; }, true, false},
      {"terminal open, composer not focused",
       [](RootView& v) {
         v.model.terminal_open = true;
         v.model.composer_focus = false;
       },
       true, true},
  };
  for (const auto& row : rows) {
    // Every row gets its own application, so an open bar or a changed focus does not carry over to
    // the next row.
    WindowHarness own;
    auto* win = own.open_main();
    own.with_view(win, [&](RootView& v, RootCx&) {
      v.settings.onboarding = false;
      row.setup(v);
      // The old query works as a marker: it survives when the key does nothing and is cleared when
      // the bar opens.
      v.model.search_query = "old";
    });
    win->dispatch_key_down(key_event("cmd+f"));
    own.app().run_until_idle();
    const auto& m = own.view(win).model;
    EXPECT_EQ(m.search_open, row.opens) << row.name;
    if (!row.opens) {
      EXPECT_EQ(m.search_query, "old") << row.name;
      continue;
    }
    // With the terminal panel open and the composer without focus, the bar searches the terminal.
    // With the composer focused it searches the conversation.
    EXPECT_EQ(m.search_terminal, row.terminal) << row.name;
    EXPECT_EQ(m.search_query, "") << row.name;
    // The same key pressed again closes the bar.
    win->dispatch_key_down(key_event("cmd+f"));
    own.app().run_until_idle();
    EXPECT_FALSE(own.view(win).model.search_open) << row.name;
  }
}

TEST_F(Keys, TheFilePickerClosesThePaletteAndSearch) {
  open([](RootView& v) {
    v.model.palette_open = true;
    v.model.palette_query = "pq";
    v.model.search_open = true;
    v.model.search_query = "sq";
    // The picker's index and the current search hit start away from zero, so the resets checked
    // below are visible.
    v.model.file_picker_index = 4;
    // Two hits, the second current.
    v.workbench.term_search.recompute("x", {"x", "-", "x"}, 1);
    v.workbench.term_search.set_index(1);
  });
  press("cmd+p");
  const auto& m = v().model;
  EXPECT_TRUE(m.file_picker_open);
  EXPECT_FALSE(m.palette_open);
  EXPECT_FALSE(m.search_open);
  EXPECT_EQ(m.palette_query, "");
  EXPECT_EQ(m.search_query, "");
  EXPECT_EQ(m.file_picker_index, 0u);
  EXPECT_TRUE(v().workbench.term_search.hits().empty());
  EXPECT_EQ(v().workbench.term_search.index(), 0u);
}

TEST_F(Keys, ComposerChordsSettingsAndShells) {
  open();
  press("cmd+enter");
  EXPECT_EQ(log(), std::vector<std::string>{"force_send_queued"});
  press("cmd+,");
  EXPECT_TRUE(v().model.settings_open);
  // Settings are closed by hand so that the second chord has to open them itself.
  h.with_view(w, [](RootView& v, RootCx&) { v.model.settings_open = false; });
  press("cmd+shift+,");
  EXPECT_TRUE(v().model.settings_open);
  // Switching the shell is also written to the settings at once, so both the model and the file
  // are checked after each chord.
  press("cmd+1");
  EXPECT_EQ(v().model.shell, Shell::Workspace);
  EXPECT_EQ(saved().active_shell, "workspace");
  press("cmd+2");
  EXPECT_EQ(v().model.shell, Shell::Workbench);
  EXPECT_EQ(saved().active_shell, "workbench");
}

TEST_F(Keys, CtrlGraveTogglesTheTerminalPanel) {
  open();
  press("ctrl+`");
  EXPECT_TRUE(v().model.terminal_open);
  // The key may arrive under either name, and both mean the same toggle. The terminal is asked for
  // once, when the panel opens and not when it closes.
  press("ctrl+grave");
  EXPECT_FALSE(v().model.terminal_open);
  EXPECT_EQ(h.calls->count("ensure_terminal"), 1u);
}

// ---- The editor ----

TEST_F(Keys, TheActiveEditorTakesItsKeys) {
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "editable");
    WindowHarness own;
    auto* win = own.open_main();
    own.with_view(win, [&](RootView& v, RootCx&) {
      v.settings.onboarding = false;
      v.model.open_editor(FileEditor::create("a.txt", "/p/a.txt", "one two", read_only));
      v.model.editor_focus = true;
      v.model.composer_focus = false;
      v.model.set_draft("draft");
    });
    auto send = [&](std::string_view k) {
      win->dispatch_key_down(key_event(k));
      own.app().run_until_idle();
    };
    // The reference stays good because none of the keys below closes the file.
    auto& b = own.view(win).model.editor->buffer;
    send("home");
    // The caret is already at the start, so moving a word to the left has nowhere to go and must
    // leave it at 0.
    send("alt+left");
    if (!read_only) {
      EXPECT_EQ(b.caret(), 0u);
      // Back to the end, position 7 of "one two", so that the next key deletes the word "two" and
      // leaves "one" with its space.
      b.move_to(b.text.size(), false);
    }
    send("alt+backspace");
    // Tab inserts four spaces in the editor. With the space left after the deleted word, five
    // follow "one" in the expected text.
    send("tab");
    send("cmd+s");
    send("cmd+z");
    send("cmd+shift+z");
    // A letter's key press adds nothing here, neither to the buffer nor to the draft behind it. In
    // the read-only pass the text has to come through all of these keys unchanged.
    send("x");
    if (read_only) {
      EXPECT_EQ(b.text, "one two");
      EXPECT_EQ(own.calls->count("save_editor"), 0u);
    } else {
      EXPECT_EQ(b.text, "one     ");  // the word deleted, four spaces, undone and redone
      EXPECT_EQ(own.calls->count("save_editor"), 1u);
      EXPECT_EQ(own.view(win).model.draft, "draft");
    }
  }
}

// ---- Permission mode and suggestion chips ----

TEST_F(Keys, ShiftTabCyclesTheFocusedPanesPermissionMode) {
  for (PaneMode mode : {PaneMode::Brak, PaneMode::Codex}) {
    WindowHarness own;
    auto* win = own.open_main();
    own.with_view(win, [&](RootView& v, RootCx&) {
      v.settings.onboarding = false;
      v.panes.panes[0].mode = mode;
    });
    own.calls->log.clear();
    win->dispatch_key_down(key_event("shift+tab"));
    own.app().run_until_idle();
    // One key has two routes: a built-in pane cycles its own permission mode, and a CLI pane goes
    // through the CLI's call. Checking both counts rules out that one press triggers both.
    const bool built_in = mode == PaneMode::Brak;
    EXPECT_EQ(own.calls->count("cycle_permission_mode"), built_in ? 1u : 0u);
    EXPECT_EQ(own.calls->count("cycle_cli_perm"), built_in ? 0u : 1u);
  }
}

TEST_F(Keys, TabFillsAnEmptyDraftWithTheFirstChip) {
  open([](RootView& v) {
    // A draft of spaces only counts as empty, so the chip replaces it.
    v.model.set_draft("  ");
    v.model.suggestions = {"a", "b"};
    v.model.composer_focus = false;
    // No file is open, so the editor does not take the Tab although the model gives it the focus.
    // The key fills the draft and moves the focus to the composer.
    v.model.editor_focus = true;
  });
  press("tab");
  EXPECT_EQ(v().model.draft, "a");
  EXPECT_TRUE(v().model.composer_focus);
  EXPECT_FALSE(v().model.editor_focus);
  // The draft now has text, so a second Tab neither changes it nor steps on to chip b.
  press("tab");
  EXPECT_EQ(v().model.draft, "a");
}

// ---- Panels and navigation ----

TEST_F(Keys, PanelChordsToggleAndSaveUnlessRebound) {
  open([](RootView& v) {
    v.model.left_panel_open = true;
    v.model.side_panel_open = true;
  });
  press("cmd+b");
  press("cmd+alt+b");
  EXPECT_FALSE(v().model.left_panel_open);
  EXPECT_FALSE(v().model.side_panel_open);
  // Both toggles are on disk already, so the layout does not wait for the window to close to be
  // saved.
  EXPECT_FALSE(saved().left_panel_open);
  EXPECT_FALSE(saved().side_panel_open);

  // Once rebound, the old chord must do nothing, so the panel stays closed until cmd+l opens it.
  h.with_view(w, [](RootView& v, RootCx&) { v.shell.key_overrides[KeyAction::LeftPanel] = Chord{"l", true}; });
  press("cmd+b");
  EXPECT_FALSE(v().model.left_panel_open);
  press("cmd+l");
  EXPECT_TRUE(v().model.left_panel_open);
}

TEST_F(Keys, WorkspaceTabsStepAndWrap) {
  open([](RootView& v) {
    v.model.shell = Shell::Workspace;
    v.model.workspace_tabs_open = {WorkspaceTab::Todo, WorkspaceTab::Kanban, WorkspaceTab::Calendar};
    v.model.workspace_tab = WorkspaceTab::Kanban;
  });
  press("cmd+alt+right");
  EXPECT_EQ(v().model.workspace_tab, WorkspaceTab::Calendar);
  press("cmd+alt+right");
  EXPECT_EQ(v().model.workspace_tab, WorkspaceTab::Todo);
  press("cmd+alt+left");
  EXPECT_EQ(v().model.workspace_tab, WorkspaceTab::Calendar);

  // No open tab: the key is used and nothing changes.
  h.with_view(w, [](RootView& v, RootCx&) { v.model.workspace_tabs_open.clear(); });
  press("cmd+alt+right");
  press("cmd+alt+left");
  EXPECT_EQ(v().model.workspace_tab, WorkspaceTab::Calendar);
  // The same chords move the pane focus in the workbench. An empty log shows that they do not fall
  // through to that here.
  EXPECT_TRUE(log().empty());
}

TEST_F(Keys, PaneFocusMovesToTheNeighbour) {
  open([](RootView& v) {
    v.model.set_split_layout(SplitLayout::Quad);
    // The new layout's panes get their state before any key is sent. This happens in the setup, so
    // it is not in the log that the test reads.
    v.nb().ensure_pane_state(v);
    v.model.active_pane = 0;
  });
  // The panes form two rows, 0 and 1 above 2 and 3. Right goes from 0 to 1 and down from 1 to 3.
  // The second down has no neighbour below and so logs nothing.
  press("cmd+alt+right");
  press("cmd+alt+down");
  press("cmd+alt+down");
  EXPECT_EQ(log(), (std::vector<std::string>{"focus_pane 1", "focus_pane 3"}));
  EXPECT_EQ(v().model.draft, "");
}

// ---- The palette ----

TEST_F(Keys, PaletteEnterWithNoMatchOnlyCloses) {
  open([](RootView& v) {
    v.model.palette_open = true;
    v.model.palette_query = "zzzz";
    v.model.palette_index = 3;
  });
  // Counts the session saves from here on, so saves made while the window opened do not matter.
  auto saves = testing::count_saves(v());
  const auto before = v().model;
  press("enter");
  // Saves run in the background. Without this wait a late one would be missed and the zero below
  // would prove nothing.
  v().sessions->wait_idle();
  EXPECT_FALSE(v().model.palette_open);
  EXPECT_EQ(saves->load(), 0);
  EXPECT_EQ(v().model.session_label, before.session_label);
  EXPECT_EQ(v().model.terminal_open, before.terminal_open);
  EXPECT_EQ(v().model.settings_open, before.settings_open);
  EXPECT_TRUE(log().empty());
}

TEST_F(Keys, PaletteSelectionIsClampedToTheLastMatch) {
  // Replaces the fake with one that only logs its name, and must do so before open() puts the
  // table into use.
  table().stop_agent = [calls = h.calls](RootView&) { calls->log.push_back("stop_agent"); };
  open([](RootView& v) {
    v.model.palette_open = true;
    // The index is far past the end. With two matches, Enter has to run the one at index 1 instead
    // of reading beyond the list.
    v.model.palette_index = 9;
    v.model.session_label = "old";
  });
  // "세" matches the two session commands only: whichever is last runs, and both
  // show in the call log.
  h.with_view(w, [](RootView& v, RootCx&) { v.model.palette_query = "세"; });
  const auto matches = v().model.palette_matches();
  ASSERT_EQ(matches.size(), 2u);
  press("enter");
  EXPECT_FALSE(v().model.palette_open);
  EXPECT_EQ(log(), (std::vector<std::string>{"stop_agent", "conversation_replaced 0 built-in"}));
}

TEST_F(Keys, PaletteNewSessionRestartsACliPaneFresh) {
  table().stop_agent = [calls = h.calls](RootView& v) {
    // The label is logged as it stands at the moment of the call. Finding "old" in the log shows
    // that the agent was stopped before the session got its new label.
    calls->log.push_back("stop_agent " + v.model.session_label);
  };
  open([](RootView& v) {
    // The pane carries everything a running CLI conversation leaves behind: a queued message, an
    // id to resume and the running flag.
    v.panes.panes[0].mode = PaneMode::Codex;
    v.panes.panes[0].queued = "later";
    v.panes.panes[0].resume = "thread-1";
    v.panes.panes[0].shared.running->store(true);
    v.model.session_label = "old";
    v.model.palette_open = true;
    v.model.palette_index = 0;
  });
  auto saves = testing::count_saves(v());
  ASSERT_EQ(v().model.palette_matches().front(), state::kPaletteNewSession);
  press("enter");
  v().sessions->wait_idle();
  // The order matters: stop the old agent, announce the replaced conversation, then set the pane's
  // mode again to start the CLI.
  EXPECT_EQ(log(), (std::vector<std::string>{"stop_agent old", "conversation_replaced 0 cli", "set_pane_mode 0 1"}));
  EXPECT_NE(v().model.session_label, "old");
  // A queued message or resume id left in place would carry the old conversation into the new
  // session.
  EXPECT_FALSE(v().panes.panes[0].queued.has_value());
  EXPECT_FALSE(v().panes.panes[0].resume.has_value());
  EXPECT_EQ(saves->load(), 2);
}

TEST_F(Keys, PaletteForkOnABuiltInPane) {
  table().stop_agent = [calls = h.calls](RootView& v) {
    calls->log.push_back("stop_agent " + v.model.session_label);
  };
  open([](RootView& v) {
    v.model.session_label = "old";
    v.model.palette_open = true;
  });
  h.with_view(w, [](RootView& v, RootCx&) {
    const auto m = v.model.palette_matches();
    // The command's place in the list is looked up, so the test keeps working when commands are
    // added or reordered. It relies on the fork command being in the unfiltered list.
    v.model.palette_index = static_cast<size_t>(std::find(m.begin(), m.end(), state::kPaletteFork) - m.begin());
  });
  auto saves = testing::count_saves(v());
  press("enter");
  v().sessions->wait_idle();
  // Unlike the CLI case above, a built-in pane has no program to start again, so no set_pane_mode
  // follows.
  EXPECT_EQ(log(), (std::vector<std::string>{"stop_agent old", "conversation_replaced 0 built-in"}));
  EXPECT_NE(v().model.session_label, "old");
  EXPECT_EQ(saves->load(), 2);
}

// ---- Search bar, file picker and overlays ----

TEST_F(Keys, SearchBarAndPickerKeys) {
  open([](RootView& v) {
    v.model.search_open = true;
    v.model.search_query = "ab";
  });
  press_all({"enter", "shift+enter", "backspace", "x"});
  // Enter, Shift+Enter and Backspace each scroll to a match, which makes three entries. The x adds
  // none, and it reaches neither the query nor the draft.
  EXPECT_EQ(log(), (std::vector<std::string>{"scroll_to_search_match", "scroll_to_search_match",
                                             "scroll_to_search_match"}));
  EXPECT_EQ(v().model.search_query, "a");
  EXPECT_EQ(v().model.draft, "");

  // The terminal's bar, in its panel.
  h.with_view(w, [](RootView& v, RootCx&) {
    v.model.terminal_open = true;
    v.model.search_open = true;
    v.model.search_terminal = true;
  });
  h.calls->log.clear();
  press_all({"enter", "shift+enter", "up", "backspace"});
  // Enter steps forward, Shift+Enter and Up step back. Backspace changes the query, so the hits
  // are computed again before the view scrolls to one.
  EXPECT_EQ(log(), (std::vector<std::string>{"term_search_move 1", "term_search_move -1", "term_search_move -1",
                                             "recompute_term_search", "scroll_to_term_match"}));

  h.with_view(w, [](RootView& v, RootCx&) {
    // The search bar is closed first, so that the keys go to the picker.
    v.model.search_open = false;
    v.model.file_picker_open = true;
  });
  h.calls->log.clear();
  press_all({"down", "enter", "x"});
  EXPECT_EQ(log(), (std::vector<std::string>{"file_picker_move 1", "open_file_picker_selection"}));
  EXPECT_EQ(v().model.draft, "");
}

TEST_F(Keys, ClosingTheSearchBarKeepsItsQueryUntilItOpensAgain) {
  open([](RootView& v) {
    v.model.search_open = true;
    v.model.search_query = "foo";
    v.model.search_marked = state::Range{0, 2};
  });
  press("escape");
  EXPECT_FALSE(v().model.search_open);
  EXPECT_EQ(v().model.search_query, "foo");
  // Closing drops the marked range but keeps the text. The query is only cleared when cmd+f opens
  // the bar again.
  EXPECT_FALSE(v().model.search_marked.has_value());
  press("cmd+f");
  EXPECT_TRUE(v().model.search_open);
  EXPECT_EQ(v().model.search_query, "");
}

// Escape closes the overlay drawn in front: the help over the pairing, then the pairing.
TEST_F(Keys, EscapeClosesHelpThenPairing) {
  open([](RootView& v) {
    v.relay.pairing = true;
    v.settings.help = true;
  });
  press("escape");
  EXPECT_FALSE(v().settings.help);
  EXPECT_TRUE(v().relay.pairing);
  // Closing the help must not end the pairing behind it. Admission is closed once, by the Escape
  // that closes the pairing itself.
  EXPECT_EQ(h.calls->count("close_admission"), 0u);
  press("escape");
  EXPECT_FALSE(v().relay.pairing);
  EXPECT_EQ(h.calls->count("close_admission"), 1u);
}

TEST_F(Keys, EscapeFinishesOnboardingOnlyWhenSignedIn) {
  for (bool signed_in : {true, false}) {
    WindowHarness own;
    auto* win = own.open_main();
    own.with_view(win, [&](RootView& v, RootCx&) {
      v.settings.onboarding = true;
      v.settings.signed_in = signed_in;
    });
    // With the file gone, its absence afterwards shows that nothing was saved.
    std::filesystem::remove(own.view(win).shell.settings_path);
    win->dispatch_key_down(key_event("escape"));
    own.app().run_until_idle();
    // Signed in, Escape ends onboarding and records that it was shown. Signed out, the key leaves
    // it open and writes nothing.
    EXPECT_EQ(own.view(win).settings.onboarding, !signed_in);
    if (signed_in) {
      EXPECT_TRUE(brackwin_settings::Settings::load(own.view(win).shell.settings_path).onboarding_shown);
    } else {
      EXPECT_FALSE(std::filesystem::exists(own.view(win).shell.settings_path));
    }
  }
}

// ---- Copy, terminal keys ----

TEST_F(Keys, CmdCCopiesTheTerminalSelectionFirst) {
  table().copy_terminal_selection = [calls = h.calls](RootView&, ui::App&) {
    calls->log.push_back("copy_terminal_selection");
    // Returning true reports that the terminal had something to copy, and no other neighbour is
    // called after that.
    return true;
  };
  open();
  press("cmd+c");
  EXPECT_EQ(log(), std::vector<std::string>{"copy_terminal_selection"});
}

TEST_F(Keys, KeysGoToARunningTerminalWithoutComposerFocus) {
  // "a" gives a marker no shell start-up prints; other keys give nothing.
  table().keystroke_to_bytes = [](const ui::KeyDownEvent& e) -> std::optional<std::string> {
    // Only the plain letter gives bytes. With cmd held the result is empty, so the chords below
    // are not written to the shell.
    if (e.key == "a" && !e.modifiers.cmd) return "kbd-marker";
    return std::nullopt;
  };
  open([](RootView& v) {
    auto term = terminal::PtyTerminal::spawn("/bin/sh", std::nullopt, 24, 80);
    // A failed assertion leaves only this lambda, not the test, but it does keep a failed spawn
    // from being dereferenced.
    ASSERT_TRUE(term.ok());
    v.workbench.terminal.emplace(std::move(*term));
    v.model.composer_focus = false;
    v.model.terminal_open = true;
    v.workbench.terminal_focus = true;  // its output was clicked last
  });
  ui::App& app = h.app();
  app.clipboard().write_text("pasted");
  press("a");
  press("cmd+v");
  // The paste goes through a recording fake, so the clipboard text never reaches the shell and
  // cannot mix with the marker.
  EXPECT_EQ(log(), std::vector<std::string>{"paste_to_terminal"});
  EXPECT_EQ(v().workbench.terminal->scroll_offset(), 0u);
  // The terminal echoes the written bytes (before or after the shell's prompt).
  auto screen = [&] {
    const auto snap = v().workbench.terminal->snapshot();
    std::string text;
    for (uint16_t r = 0; r < snap.rows; ++r) {
      for (uint16_t c = 0; c < snap.cols; ++c) text += snap.at(r, c).contents;
      text += "\n";
    }
    return text;
  };
  bool echoed = false;
  // The shell is a separate process that answers in its own time, so the screen is read up to 1000
  // times with 10 ms pauses, about ten seconds at most.
  for (int i = 0; i < 1000 && !echoed; ++i) {
    echoed = screen().find("kbd-marker") != std::string::npos;
    if (!echoed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(echoed) << screen();
  EXPECT_EQ(v().model.draft, "");
}

// The keys the terminal is given are logged as "to terminal <key>" (and write nothing).
TEST_F(Keys, TheTerminalWithTheKeyboardGetsEveryKeyButTheWindowChordsAndKeepsIt) {
  table().keystroke_to_bytes = [calls = h.calls](const ui::KeyDownEvent& e) -> std::optional<std::string> {
    calls->log.push_back("to terminal " + e.key);
    // No bytes are returned, so the real shell behind the panel never acts on the keys that are
    // logged.
    return std::nullopt;
  };
  open([](RootView& v) {
    auto term = terminal::PtyTerminal::spawn("/bin/sh", std::nullopt, 24, 80);
    ASSERT_TRUE(term.ok());
    v.workbench.terminal.emplace(std::move(*term));
    // Escape would normally close an open file. Keeping one open shows that the terminal takes the
    // key before the editor does.
    v.model.open_editor(file("kept"));  // a file open above the terminal
    v.model.terminal_open = true;
    v.model.composer_focus = false;
    v.model.editor_focus = false;
    v.workbench.terminal_focus = true;
  });
  // vim's insert, Escape and ":wq" Enter: every key to the terminal.
  press_all({"i", "escape", "shift+;", "w", "q", "enter", "tab", "backspace", "up"});
  EXPECT_EQ(log(), (std::vector<std::string>{"to terminal i", "to terminal escape", "to terminal ;", "to terminal w",
                                             "to terminal q", "to terminal enter", "to terminal tab",
                                             "to terminal backspace", "to terminal up"}));
  ASSERT_TRUE(v().model.editor.has_value());
  EXPECT_EQ(v().model.editor->buffer.text, "kept");
  EXPECT_FALSE(v().model.composer_focus);
  EXPECT_FALSE(v().model.editor_focus);
  EXPECT_EQ(v().model.draft, "");
  // The window's own chords still act.
  const bool left = v().model.left_panel_open;
  press("cmd+b");
  EXPECT_NE(v().model.left_panel_open, left);
  press("cmd+p");
  EXPECT_TRUE(v().model.file_picker_open);
}

// In the terminal a Ctrl+Shift chord reaches the window: as it is when it is a window
// chord (the palette's, the picker's second one), else without Shift; plain Ctrl chords
// stay the program's.
TEST_F(Keys, InTheTerminalCtrlShiftChordsReachTheWindowEachMeaningOneThing) {
  table().keystroke_to_bytes = [calls = h.calls](const ui::KeyDownEvent& e) -> std::optional<std::string> {
    calls->log.push_back("to terminal " + e.key);
    return std::nullopt;
  };
  const struct {
    const char* chord;
    std::function<bool(const RootView&)> opened;
  } rows[] = {
      {"ctrl+shift+p", [](const RootView& v) { return v.model.palette_open && !v.model.file_picker_open; }},
      {"ctrl+shift+o", [](const RootView& v) { return v.model.file_picker_open && !v.model.palette_open; }},
      {"ctrl+shift+f", [](const RootView& v) { return v.model.search_open && v.model.search_terminal; }},
      {"ctrl+p", [](const RootView& v) { return !v.model.file_picker_open && !v.model.palette_open; }},
  };
  // Each pass opens a new window with the same table, so nothing opened by one chord is still
  // there for the next. The last row is the opposite case: plain Ctrl+P opens neither the picker
  // nor the palette.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.chord);
    open([](RootView& v) {
      auto term = terminal::PtyTerminal::spawn("/bin/sh", std::nullopt, 24, 80);
      ASSERT_TRUE(term.ok());
      v.workbench.terminal.emplace(std::move(*term));
      v.model.shell = Shell::Workbench;
      v.model.terminal_open = true;
      v.model.composer_focus = false;
      v.workbench.terminal_focus = true;
    });
    press(row.chord);
    EXPECT_TRUE(row.opened(v()));
    // Escape closes what opened, and the keys are the terminal's again.
    press("escape");
    EXPECT_TRUE(v().terminal_has_keys());
    EXPECT_EQ(v().input_layers().front(), brackwin_core::state::InputLayer::Terminal);
  }
}

TEST_F(Keys, KeysReachTheTerminalOnlyWhileItsPanelIsShownAndItHasTheKeyboard) {
  const struct {
    const char* name;
    std::function<void(RootView&)> change;
  } rows[] = {
      {"panel hidden", [](RootView& v) { v.model.terminal_open = false; }},
      {"output never clicked", [](RootView& v) { v.workbench.terminal_focus = false; }},
      {"the composer took the keyboard", [](RootView& v) { v.model.composer_focus = true; }},
      {"the editor took the keyboard",
       [](RootView& v) {
         v.model.open_editor(file("x"));
         v.model.editor_focus = true;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WindowHarness own;
    // The fixture's table logs into another harness, so each row builds one that is tied to its
    // own call list.
    auto n = std::make_shared<Neighbours>(testing::recording_neighbours(own.calls));
    n->keystroke_to_bytes = [calls = own.calls](const ui::KeyDownEvent& e) -> std::optional<std::string> {
      calls->log.push_back("to terminal " + e.key);
      return std::nullopt;
    };
    own.options.neighbours = n;
    auto* win = own.open_main();
    own.with_view(win, [&](RootView& v, RootCx&) {
      v.settings.onboarding = false;
      auto term = terminal::PtyTerminal::spawn("/bin/sh", std::nullopt, 24, 80);
      ASSERT_TRUE(term.ok());
      v.workbench.terminal.emplace(std::move(*term));
      v.model.terminal_open = true;
      v.model.composer_focus = false;
      v.model.editor_focus = false;
      v.workbench.terminal_focus = true;
      // The lines above give the terminal all it needs to receive keys. Applied last, each row
      // takes away one condition, so that condition alone must stop the keys.
      row.change(v);
    });
    for (const char* key : {"enter", "a", "escape"}) {
      win->dispatch_key_down(key_event(key));
      own.app().run_until_idle();
    }
    // The keys may rightly cause other calls, so only entries that begin with "to terminal" are
    // ruled out. Searching backwards from position 0 can match only at the start of the entry.
    for (const auto& entry : own.calls->log) EXPECT_EQ(entry.rfind("to terminal", 0), std::string::npos) << entry;
  }
}

// ---- Composer popups and keys ----

TEST_F(Keys, TabCompletesAMentionWithAnAbsolutePath) {
  open([](RootView& v) {
    std::filesystem::create_directories(v.shell.project_root / "src");
    testsupport::write_file(v.shell.project_root / "src" / "main.rs", "fn main() {}\n");
    // The tree is scanned again after the file is written, so that the completion can find it
    // there.
    v.sidebar.tree = file_tree::FileTree::scan(v.shell.project_root, kProjectTreeLimit);
    v.model.set_draft("see @mai");
  });
  press("tab");
  const std::string absolute = std::filesystem::absolute(v().shell.project_root / "src" / "main.rs").string();
  // The draft shows the short name followed by a space, while the attachment keeps the absolute
  // path, which still finds the file whatever the working directory is.
  EXPECT_EQ(v().model.draft, "see @main.rs ");
  EXPECT_EQ(v().model.attachments, std::vector<std::string>{absolute});
}

TEST_F(Keys, SlashPopupsTakeArrowsAndEnter) {
  // With the CLI's popup reported as open, the arrow and Enter belong to it and the built-in popup
  // is not touched.
  table().cli_slash_open = [](RootView&) { return true; };
  open();
  press("down");
  press("enter");
  EXPECT_EQ(log(), (std::vector<std::string>{"cli_slash_move 1", "cli_slash_apply"}));

  WindowHarness own;
  auto* win = own.open_main();
  own.with_view(win, [](RootView& v, RootCx&) {
    v.settings.onboarding = false;
    v.model.set_draft("/");
  });
  own.calls->log.clear();
  ASSERT_TRUE(own.view(win).model.slash_open());
  win->dispatch_key_down(key_event("down"));
  win->dispatch_key_down(key_event("enter"));
  own.app().run_until_idle();
  EXPECT_EQ(own.view(win).model.slash_index, 1u);
  // For each of the two keys the CLI's popup is asked about first. It is closed here, so Down
  // moves the built-in list from 0 to 1 and Enter applies that entry.
  EXPECT_EQ(own.calls->log, (std::vector<std::string>{"cli_slash_open", "cli_slash_open", "apply_brak_slash"}));
}

TEST_F(Keys, EnterAddsAPlannerItemOrSendsAndShiftEnterBreaksTheLine) {
  open([](RootView& v) {
    v.model.shell = Shell::Workspace;
    v.model.set_draft("q");
  });
  press("enter");
  press("shift+enter");
  // In the workspace the Shift makes no difference: both presses add an item.
  EXPECT_EQ(h.calls->count("add_workspace_item"), 2u);
  h.with_view(w, [](RootView& v, RootCx&) { v.model.shell = Shell::Workbench; });
  h.calls->log.clear();
  press("enter");
  EXPECT_EQ(h.calls->count("send_to_ai 0 q"), 1u);
  press("shift+enter");
  // The recording fake does not clear the draft when it sends, so the q is still there and
  // Shift+Enter adds the line break after it.
  EXPECT_EQ(v().model.draft, "q\n");
}

TEST_F(Keys, WithoutComposerFocusOnlyEnterAndBackspaceReachTheDraft) {
  open([](RootView& v) {
    v.model.set_draft("ab");
    v.model.composer_focus = false;
  });
  // Left must not move the caret. If it did, the Backspace that follows would delete a and leave
  // b.
  press("left");
  press("backspace");
  EXPECT_EQ(v().model.draft, "a");
  EXPECT_EQ(v().model.draft_caret(), 1u);
  press("enter");
  EXPECT_EQ(h.calls->count("send_to_ai 0 a"), 1u);
}

}  // namespace
}  // namespace brackwin
