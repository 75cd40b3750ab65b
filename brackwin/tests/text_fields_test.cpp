// The editing keys every text field shares, pressed as a Linux user presses them
// (Ctrl is the command key), through the window's own key and text dispatch with the
// production clipboard operations.

#include <gtest/gtest.h>

#include <functional>

#include "brackwin/tests/harness.h"
#include "brackwin_core/file_editor.h"
#include "brackwin_settings/settings.h"

namespace brackwin {
namespace {

using brackwin_core::editbuffer::FieldCursor;
using testing::key_event;
using testing::WindowHarness;

// A field's text and caret as the model holds them.
struct FieldState {
  std::string text;
  size_t caret = 0;
};

// The selection comes back as an ordered range, so at_start has to say which end moves. With
// "hello world" selected from 5 to 11 by a motion to the right, at_start is false and the caret is
// 11; the same range selected leftwards gives 5.
size_t cursor_caret(const std::string& text, const FieldCursor& c) {
  bool at_start = false;
  const auto r = c.selection(text, &at_start);
  return at_start ? r.start : r.end;
}

// One row of the table the shared test walks: how to reach a field, how to read it and how to type
// into it.
struct Field {
  const char* name;
  // Gives the field the keyboard.
  std::function<void(RootView&)> focus;
  // Runs only after focus: the editor and prompt rows dereference an optional that focus fills.
  std::function<FieldState(const RootView&)> read;
  // The prompt takes typed keys, the others the window's text input.
  bool typed_as_keys = false;
};

const Field kFields[] = {
    {"composer", [](RootView& v) { v.model.composer_focus = true; },
     [](const RootView& v) {
       return FieldState{v.model.draft, v.model.draft_caret()};
     }},
    {"editor",
     [](RootView& v) {
       v.model.open_editor(brackwin_core::state::FileEditor::create("a.txt", "/nowhere/a.txt", "", false));
     },
     [](const RootView& v) {
       return FieldState{v.model.editor->buffer.text, v.model.editor->buffer.caret()};
     }},
    {"palette query", [](RootView& v) { v.run_key_action(brackwin_core::keybind::KeyAction::Palette); },
     [](const RootView& v) {
       return FieldState{v.model.palette_query, cursor_caret(v.model.palette_query, v.model.palette_cursor)};
     }},
    {"file picker query", [](RootView& v) { v.run_key_action(brackwin_core::keybind::KeyAction::FilePicker); },
     [](const RootView& v) {
       return FieldState{v.model.file_picker_query,
                         cursor_caret(v.model.file_picker_query, v.model.file_picker_cursor)};
     }},
    {"search query", [](RootView& v) { v.run_key_action(brackwin_core::keybind::KeyAction::Search); },
     [](const RootView& v) {
       return FieldState{v.model.search_query, cursor_caret(v.model.search_query, v.model.search_cursor)};
     }},
    {"file-name prompt",
     [](RootView& v) {
       // The field's cursor is replaced together with the prompt, so it never points into an
       // earlier prompt's text.
       v.sidebar.file_name_prompt = FileNamePrompt{"", false, ""};
       v.sidebar.file_name_field = {};
     },
     [](const RootView& v) {
       const auto& p = *v.sidebar.file_name_prompt;
       return FieldState{p.input, cursor_caret(p.input, v.sidebar.file_name_field.cursor)};
     },
     true},
};

class TextFields : public ::testing::Test {
 protected:
  // The neighbour table and the removal of the stored settings come before open_main, so the
  // window starts with the production operations and without settings left by an earlier test.
  void SetUp() override {
    h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
    std::filesystem::remove(brackwin_settings::default_settings_file());
    w = h.open_main();
    h.with_view(w, [](RootView& v, RootCx&) { v.settings.onboarding = false; });
  }
  // Draining the loop after each chord lets the next assertion see its finished effect.
  void press(std::string_view chord) {
    w->dispatch_key_down(key_event(chord));
    h.app().run_until_idle();
  }
  // Each char becomes one key event, so the text must be single-byte characters. The space goes by
  // its key name, while key_char carries the character itself.
  void type(const Field& f, const std::string& text) {
    if (!f.typed_as_keys) return h.type(w, text);
    for (char c : text) {
      ui::KeyDownEvent e = key_event(c == ' ' ? "space" : std::string_view(&c, 1));
      e.key_char = std::string(1, c);
      w->dispatch_key_down(e);
      h.app().run_until_idle();
    }
  }
  FieldState state(const Field& f) {
    FieldState s;
    h.with_view(w, [&](RootView& v, RootCx&) { s = f.read(v); });
    return s;
  }

  WindowHarness h;
  ui::Window* w = nullptr;
};

// All rows share one window and one clipboard, so each must end with its field closed or emptied.
TEST_F(TextFields, EveryFieldCutsPastesUndoesAndMovesByWordWithCtrl) {
  for (const Field& f : kFields) {
    SCOPED_TRACE(f.name);
    h.with_view(w, [&](RootView& v, RootCx&) { f.focus(v); });
    type(f, "hello world");
    EXPECT_EQ(state(f).text, "hello world");
    press("ctrl+a");
    press("ctrl+x");
    EXPECT_EQ(state(f).text, "");
    EXPECT_EQ(h.app().clipboard().read_text(), "hello world");
    press("ctrl+v");
    EXPECT_EQ(state(f).text, "hello world");
    // The paste is undone as a single step, back to the empty text the cut left.
    press("ctrl+z");
    EXPECT_EQ(state(f).text, "");
    press("ctrl+shift+z");
    EXPECT_EQ(state(f).text, "hello world");
    EXPECT_EQ(state(f).caret, 11u);
    // Leftward motion stops at word starts, 11 to 6 to 0, while rightward motion stops at the
    // word's end, 5, before the space.
    press("ctrl+left");
    EXPECT_EQ(state(f).caret, 6u);
    press("ctrl+left");
    EXPECT_EQ(state(f).caret, 0u);
    press("ctrl+right");
    EXPECT_EQ(state(f).caret, 5u);
    // Shift with a motion selects; the copy leaves the text alone.
    press("ctrl+shift+right");
    // The selection runs from 5 to 11, which is why the copied text begins with the space.
    press("ctrl+c");
    EXPECT_EQ(h.app().clipboard().read_text(), " world");
    // End drops the selection and puts the caret at 11, so the next chord deletes the word before
    // it, not a selected range.
    press("end");
    press("ctrl+backspace");
    EXPECT_EQ(state(f).text, "hello ");
    press("ctrl+y");  // nothing to redo after an edit
    press("ctrl+z");
    EXPECT_EQ(state(f).text, "hello world");
    press("home");
    // From 0 this removes up to the word's end at 5, so the space stays.
    press("ctrl+delete");
    EXPECT_EQ(state(f).text, " world");
    // Leave the field as the next row finds the window.
    h.with_view(w, [](RootView& v, RootCx&) {
      v.model.palette_open = v.model.file_picker_open = v.model.search_open = false;
      v.model.editor.reset();
      v.model.editor_focus = false;
      v.sidebar.file_name_prompt.reset();
      v.model.composer_clear();
    });
  }
}

TEST_F(TextFields, TheSameChordsWorkWithSuperTheAlias) {
  h.with_view(w, [](RootView& v, RootCx&) { v.model.composer_focus = true; });
  h.type(w, "one two");
  press("super+a");
  press("super+x");
  EXPECT_EQ(h.view(w).model.draft, "");
  press("super+z");
  EXPECT_EQ(h.view(w).model.draft, "one two");
}

TEST_F(TextFields, APastedNameWithARefusedCharacterIsLeftOut) {
  h.app().clipboard().write_text("a/b");
  h.with_view(w, [](RootView& v, RootCx&) {
    // The name already holds "x", so a refused paste can be told from one that cleared the field.
    // The slash refuses the whole paste; "ab" is not inserted.
    v.sidebar.file_name_prompt = FileNamePrompt{"", false, "x"};
    v.sidebar.file_name_field = {};
  });
  press("ctrl+v");
  EXPECT_EQ(h.view(w).sidebar.file_name_prompt->input, "x");
  // The "\r\n" pair counts as one break and gives one space, not two.
  h.app().clipboard().write_text("line one\r\nline two\n");
  press("ctrl+v");
  // A name is one line: its line breaks become spaces, the last one goes.
  EXPECT_EQ(h.view(w).sidebar.file_name_prompt->input, "xline one line two");
}

}  // namespace
}  // namespace brackwin
