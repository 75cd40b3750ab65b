/*
 * Checks how an AppState takes text: which field receives it, how composer edits and undo steps
 * behave, and how byte offsets map to UTF-16. No state is carried over between tests or table
 * rows. Input goes through input_target(), which picks one field from the open layers and focus
 * flags; ime_splice() writes to that field and the offset conversions read it. Many tests set
 * those flags directly, so they must be in place before the splice whose result is read back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "brackwin_core/state.h"

namespace brackwin_core::state {
namespace {

TEST(AppState, Defaults) {
  AppState s;
  // ASSERT ends the test here when the count is wrong, because the next line indexes element 0,
  // which is undefined on an empty vector.
  ASSERT_EQ(s.pane_roots.size(), 1u);
  EXPECT_FALSE(s.pane_roots[0].has_value());
  EXPECT_EQ(s.session_label, "");
  EXPECT_EQ(s.workspace_tabs(), (std::vector<WorkspaceTab>{WorkspaceTab::Calendar, WorkspaceTab::Todo,
                                                           WorkspaceTab::Kanban, WorkspaceTab::Dashboard}));
  EXPECT_EQ(s.workspace_tab, WorkspaceTab::Calendar);
  EXPECT_TRUE(s.side_panel_open);
  EXPECT_TRUE(s.left_panel_open);
  EXPECT_EQ(s.shell, Shell::Workbench);
  EXPECT_TRUE(s.composer_focus);
  EXPECT_FALSE(s.editor_focus);
  EXPECT_EQ(s.terminal_tabs, std::vector<std::string>{"zsh"});
  EXPECT_EQ(s.split_layout, SplitLayout::Single);
  EXPECT_EQ(s.mode, ModelMode::Flow);
  EXPECT_EQ(s.permission_mode, PermissionMode::AcceptEdits);
  EXPECT_EQ(s.lang, Lang::English);
  EXPECT_TRUE(s.notifications);
  EXPECT_FALSE(s.sound);
  EXPECT_EQ(s.input_target(), InputTarget::Composer);
}

TEST(AppState, SettingsWords) {
  EXPECT_EQ(key(PermissionMode::BypassPermissions), "bypassPermissions");
  EXPECT_EQ(permission_mode_from_key("plan"), PermissionMode::Plan);
  EXPECT_EQ(model_mode_from_key("architect"), ModelMode::Architect);
  EXPECT_EQ(workspace_tab_from_key("kanban"), WorkspaceTab::Kanban);
  // Lookup is case-sensitive, and a word that doesn't match gives an empty optional rather than a
  // default value.
  EXPECT_FALSE(workspace_tab_from_key("Kanban").has_value());
}

// Passing false moves the caret without extending a selection. The caret is a byte offset; the
// deletion table passes 6, the end of "abc\nde".
AppState with_draft(std::string text, size_t caret) {
  AppState s;
  s.set_draft(std::move(text));
  s.composer_move_to(caret, false);
  return s;
}

// Both deletions reach across the newline to the end or start of the whole draft. In "abc\nde" a
// kill at 2 drops "c\nde" and leaves "ab"; a delete at 5 drops "abc\nd" and leaves "e" with the
// caret at 0. With 1 to 3 selected, the kill starts at the moving end, 3, so "bc" survives and the
// selection collapses.
TEST(AppState, ComposerWholeDraftDeletions) {
  struct Case {
    std::string name;
    std::function<void(AppState&)> setup_and_run;
    std::string after;
    size_t caret;
  };
  const std::vector<Case> cases = {
      {"kill after b takes the second line too",
       [](AppState& s) { s.composer_move_to(2, false); s.composer_kill_to_line_end(); }, "ab", 2},
      {"delete to line start after d removes everything before",
       [](AppState& s) { s.composer_move_to(5, false); s.composer_delete_to_line_start(); }, "e", 0},
      {"kill with selection keeps the selected text",
       [](AppState& s) { s.composer_move_to(1, false); s.composer_move_to(3, true); s.composer_kill_to_line_end(); },
       "abc", 3},
      {"kill at the end does nothing", [](AppState& s) { s.composer_kill_to_line_end(); }, "abc\nde", 6},
      {"delete to line start at 0 does nothing",
       [](AppState& s) { s.composer_move_to(0, false); s.composer_delete_to_line_start(); }, "abc\nde", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState s = with_draft("abc\nde", 6);
    c.setup_and_run(s);
    EXPECT_EQ(s.draft, c.after);
    EXPECT_EQ(s.draft_caret(), c.caret);
    EXPECT_EQ(s.draft_sel_start, s.draft_sel_end);
    // A deletion has to be one undo step, since a single undo must restore the full draft. Rows
    // that remove nothing must leave the stack empty, which also shows that set_draft and caret
    // moves record no step.
    if (s.draft != "abc\nde") {
      s.composer_undo();
      EXPECT_EQ(s.draft, "abc\nde");
    } else {
      EXPECT_TRUE(s.draft_undo.empty());
    }
  }
}

TEST(AppState, ComposerSharesEditBufferRules) {
  AppState s;
  s.composer_insert("foo");
  s.composer_insert(" bar");
  // The argument true extends the selection: the caret goes from 7 back to 4, so the space before
  // "bar" stays outside it.
  s.composer_word_left(true);
  EXPECT_EQ(s.composer_selected_text(), "bar");
  s.composer_delete_backward();
  EXPECT_EQ(s.draft, "foo ");
  // The deletion is a step apart from the typing before it, so one undo returns "bar" without
  // taking any typed text away.
  s.composer_undo();
  EXPECT_EQ(s.draft, "foo bar");
  s.composer_redo();
  EXPECT_EQ(s.draft, "foo ");
  // Clearing drops both histories along with the text, so undo can't bring a cleared draft back.
  s.composer_clear();
  EXPECT_EQ(s.draft, "");
  EXPECT_TRUE(s.draft_undo.empty());
  EXPECT_TRUE(s.draft_redo.empty());
}

TEST(AppState, SetDraftThenUndoChangesNothing) {
  AppState s;
  s.composer_insert("typed");
  // Replacing the draft discards the typing history: the undo below neither returns "typed" nor
  // moves the caret, which set_draft leaves at the end, 10 bytes in.
  s.set_draft("suggestion");
  EXPECT_EQ(s.draft_caret(), 10u);
  s.composer_undo();
  EXPECT_EQ(s.draft, "suggestion");
  EXPECT_EQ(s.draft_caret(), 10u);
}

// The rows fix an order of precedence: palette, file picker, search, editor, composer. The editor
// needs an open file and editor_focus, and loses the text to the composer under settings or in the
// Workspace shell.
TEST(AppState, InputRouting) {
  struct Case {
    std::string name;
    std::function<void(AppState&)> setup;
    InputTarget target;
  };
  auto editable = [](AppState& s) {
    s.editor = FileEditor::create("a.txt", "/p/a.txt", "hi", false);
    s.editor_focus = true;
  };
  // Both helpers set editor_focus but leave composer_focus at its default of true, whereas
  // open_editor() clears it. With both flags set, an editable file takes the text and a read-only
  // one leaves it to the composer.
  auto read_only = [](AppState& s) {
    s.editor = FileEditor::create("a.txt", "/p/a.txt", "hi", true);
    s.editor_focus = true;
  };
  // The [&] rows hold references to the two helpers above, so this table must not outlive the
  // function.
  const std::vector<Case> cases = {
      {"nothing open", [](AppState&) {}, InputTarget::Composer},
      {"editable file with focus", editable, InputTarget::Editor},
      {"palette wins over the editor", [&](AppState& s) { editable(s); s.palette_open = true; }, InputTarget::Palette},
      {"editor without focus", [&](AppState& s) { editable(s); s.editor_focus = false; }, InputTarget::Composer},
      {"editor in the workspace shell", [&](AppState& s) { editable(s); s.shell = Shell::Workspace; },
       InputTarget::Composer},
      {"editor under settings", [&](AppState& s) { editable(s); s.settings_open = true; }, InputTarget::Composer},
      {"focus without editor", [](AppState& s) { s.editor_focus = true; }, InputTarget::Composer},
      {"read-only: picker in front of search",
       [&](AppState& s) { read_only(s); s.search_open = true; s.file_picker_open = true; }, InputTarget::FilePicker},
      {"read-only: search", [&](AppState& s) { read_only(s); s.search_open = true; }, InputTarget::Search},
      {"read-only: file picker", [&](AppState& s) { read_only(s); s.file_picker_open = true; },
       InputTarget::FilePicker},
      {"read-only: composer", read_only, InputTarget::Composer},
      // The layers over the open file take the text the file would otherwise get.
      {"search in front of the editor", [&](AppState& s) { editable(s); s.search_open = true; }, InputTarget::Search},
      {"picker in front of the editor", [&](AppState& s) { editable(s); s.file_picker_open = true; },
       InputTarget::FilePicker},
      {"palette in front of the picker", [&](AppState& s) { s.file_picker_open = true; s.palette_open = true; },
       InputTarget::Palette},
      // The terminal's bar lives in its panel: hidden with it, it takes nothing.
      {"terminal search in front of the editor",
       [&](AppState& s) { editable(s); s.terminal_open = s.search_open = s.search_terminal = true; },
       InputTarget::Search},
      {"terminal search with the panel hidden",
       [&](AppState& s) { editable(s); s.search_open = s.search_terminal = true; }, InputTarget::Editor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState s;
    c.setup(s);
    EXPECT_EQ(s.input_target(), c.target);
    // Text typed now lands in that field and nowhere else.
    s.ime_splice(0, 0, "Z", false);
    // Built after the splice because the pairs hold copies of the text. The editor is read only if
    // present, as some rows open no file.
    const std::vector<std::pair<InputTarget, std::string>> fields = {
        {InputTarget::Palette, s.palette_query},
        {InputTarget::Editor, s.editor ? s.editor->buffer.text : ""},
        {InputTarget::Search, s.search_query},
        {InputTarget::FilePicker, s.file_picker_query},
        {InputTarget::Composer, s.draft},
    };
    for (const auto& [target, text] : fields) {
      // No field starts with "Z" before the splice, so the prefix shows where it landed. Comparing
      // the two booleans checks both directions: the target has it and the other four don't. The
      // printed number tells which field failed.
      EXPECT_EQ(text.starts_with("Z"), target == c.target) << static_cast<int>(target);
    }
  }
}

TEST(AppState, OpeningAFileMovesTheKeyboard) {
  // Read-only or not, the file just opened has the keys: a read-only one moves and is
  // searched with them, and takes no typed text.
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "editable");
    AppState s;
    s.composer_focus = true;
    s.set_draft("draft");
    s.open_editor(FileEditor::create("f", "/f", "x", read_only));
    EXPECT_TRUE(s.editor_focus);
    EXPECT_FALSE(s.composer_focus);
    EXPECT_EQ(s.input_target(), InputTarget::Editor);
    // Text aimed at a read-only file is dropped, not passed on to the composer, so "x" and "draft"
    // both stay as they were.
    s.ime_splice(1, 1, "y", false);
    EXPECT_EQ(s.editor->buffer.text, read_only ? "x" : "xy");
    EXPECT_EQ(s.draft, "draft");
  }
}

// The palette lies over a focused editor, so only the query changes. The marked "c" covers bytes 2
// to 3, end exclusive, and the edit sends palette_index from 3 back to 0.
TEST(AppState, ImeSpliceIntoPaletteRecordsNoUndo) {
  AppState s;
  s.editor = FileEditor::create("a.txt", "/p/a.txt", "hi", false);
  s.editor_focus = true;
  s.palette_open = true;
  s.palette_query = "ab";
  s.palette_index = 3;
  s.ime_splice(2, 2, "c", true);
  EXPECT_EQ(s.palette_query, "abc");
  EXPECT_EQ(s.palette_marked, (Range{2, 3}));
  EXPECT_EQ(s.palette_index, 0u);
  EXPECT_EQ(s.editor->buffer.text, "hi");
  EXPECT_TRUE(s.editor->buffer.undo_stack.empty());
  EXPECT_TRUE(s.draft_undo.empty());
}

TEST(AppState, ImeCompositionIsOneUndoEntry) {
  AppState s;
  s.composer_insert("x");
  const size_t before = s.draft_undo.size();
  // Three marked updates and a commit over the marked range.
  s.ime_splice(1, 1, "ㅎ", true);
  // Each update replaces the range marked by the one before; "ㅎ" takes three bytes, so the first
  // range is 1 to 4. The optional is dereferenced unchecked and must have been set by the previous
  // splice.
  s.ime_splice(s.draft_marked->start, s.draft_marked->end, "하", true);
  s.ime_splice(s.draft_marked->start, s.draft_marked->end, "한", true);
  EXPECT_EQ(s.draft_caret(), s.draft.size());
  s.ime_splice(s.draft_marked->start, s.draft_marked->end, "한", false);
  EXPECT_EQ(s.draft, "x한");
  EXPECT_FALSE(s.draft_marked.has_value());
  EXPECT_EQ(s.draft_undo.size(), before + 1);
  EXPECT_EQ(s.draft_caret(), s.draft.size());
  // One undo removes the composed syllable whole, without stopping at "하" or "ㅎ".
  s.composer_undo();
  EXPECT_EQ(s.draft, "x");

  // The editor follows the same rule.
  s.editor = FileEditor::create("a.txt", "/p/a.txt", "", false);
  s.editor_focus = true;
  // Passing a fixed time keeps the grouping independent of how fast the test runs. "b" replaces
  // the marked "a" and "c" follows at the same instant, giving "bc" in one entry; "d" comes a
  // millisecond past kTypingPause and opens the second.
  const auto t0 = brackwin_core::editbuffer::Clock::now();
  s.ime_splice(0, 0, "a", true, t0);
  s.ime_splice(0, 1, "b", false, t0);
  s.ime_splice(1, 1, "c", false, t0);  // typed on at once: the same step
  EXPECT_EQ(s.editor->buffer.undo_stack.size(), 1u);
  // Typed text after a pause: its own step.
  s.ime_splice(2, 2, "d", false, t0 + brackwin_core::editbuffer::kTypingPause + std::chrono::milliseconds(1));
  EXPECT_EQ(s.editor->buffer.text, "bcd");
  EXPECT_EQ(s.editor->buffer.undo_stack.size(), 2u);
  EXPECT_EQ(s.editor->buffer.caret(), 3u);
}

TEST(AppState, ImeOffsetConversions) {
  AppState s;
  s.set_draft("\xf0\x9f\x98\x80");  // one character above U+FFFF
  // The character takes four UTF-8 bytes and two UTF-16 units. An offset past the end clamps, so
  // 100 gives 2; unit 1 falls between the surrogates and rounds up to byte 4, which avoids
  // splitting the character.
  EXPECT_EQ(s.ime_utf16_from_utf8(4), 2u);
  EXPECT_EQ(s.ime_utf16_from_utf8(100), 2u);
  EXPECT_EQ(s.ime_utf8_from_utf16(1), 4u);
  EXPECT_EQ(s.ime_utf8_from_utf16(0), 0u);

  s.set_draft("a\xea\xb0\x80\xf0\x9f\x98\x80z");
  // Characters end at bytes 1, 4, 8 and 9 and at units 1, 2, 4 and 5. Unit 3 is inside the
  // surrogate pair and rounds up to byte 8.
  EXPECT_EQ(s.ime_utf16_from_utf8(4), 2u);
  EXPECT_EQ(s.ime_utf16_from_utf8(8), 4u);
  EXPECT_EQ(s.ime_utf8_from_utf16(2), 4u);
  EXPECT_EQ(s.ime_utf8_from_utf16(3), 8u);
  EXPECT_EQ(s.ime_utf8_from_utf16(4), 8u);
  EXPECT_EQ(s.ime_utf8_from_utf16(99), 9u);

  // Long ASCII runs around wide characters.
  s.set_draft(std::string(21, 'a') + "\xf0\x9f\x98\x80" + std::string(19, 'b'));
  // The draft is 21 + 4 + 19 = 44 bytes and 21 + 2 + 19 = 42 units. Unit 30 is seven past the wide
  // character's end at 23, hence byte 25 + 7 = 32.
  EXPECT_EQ(s.ime_utf16_from_utf8(25), 23u);
  EXPECT_EQ(s.ime_utf16_from_utf8(44), 42u);
  EXPECT_EQ(s.ime_utf8_from_utf16(20), 20u);
  EXPECT_EQ(s.ime_utf8_from_utf16(22), 25u);
  EXPECT_EQ(s.ime_utf8_from_utf16(30), 32u);
  EXPECT_EQ(s.ime_utf8_from_utf16(SIZE_MAX), 44u);

  s.set_draft("");
  EXPECT_EQ(s.ime_utf16_from_utf8(0), 0u);
  EXPECT_EQ(s.ime_utf8_from_utf16(5), 0u);

  // Conversions follow the input target.
  s.search_open = true;
  s.search_query = "\xea\xb0\x80";
  // The draft is empty here, so 1 can only come from search_query, whose single character is three
  // bytes and one unit.
  EXPECT_EQ(s.ime_utf16_from_utf8(3), 1u);
}

}  // namespace
}  // namespace brackwin_core::state
