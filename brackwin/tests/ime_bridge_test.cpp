// The input-method bridge of a headless window: which field takes text, compositions,
// UTF-16 offsets, where the candidate window goes, and when no field takes text.

#include <gtest/gtest.h>

#include "brackwin/tests/workbench_support.h"

namespace brackwin {
namespace {

using brackwin_core::state::InputTarget;
using testing::WorkbenchWindow;

// Drives a headless window with typed text and compositions and checks which model field receives
// them. A test sets flags on the view inside change(), sends input with h.type or compose, then
// reads back the buffer, the draft or a query, the drawn elements and the window's active input
// handler. The bridge, owned by the view's workbench, is called directly for range queries and to
// show that it refuses text while the shell holds the keys.
class ImeBridgeTest : public WorkbenchWindow {
 protected:
  ui::InputHandler& bridge() {
    EXPECT_TRUE(v().workbench.ime_bridge);
    return *v().workbench.ime_bridge;
  }
  // Each call replaces the text marked by the one before, and an empty string removes it. Running
  // the app until idle lets the effects settle before a test reads the model.
  void compose(const std::string& text) {
    w->dispatch_composition(text);
    h.app().run_until_idle();
  }
};

TEST_F(ImeBridgeTest, TheTargetFollowsTheFlags) {
  open_file("f", "");
  struct Row {
    const char* name;
    std::function<void(RootView&)> set;
    InputTarget target;
  };
  // The read-only rows take the editor out of the running while its focus flag stays set, so the
  // next candidate shows. Rows that raise several flags pin the precedence: with both the picker
  // and the terminal search open, the picker wins.
  const std::vector<Row> rows = {
      {"the palette before the active editor", [](RootView& x) { x.model.palette_open = true; }, InputTarget::Palette},
      {"the active editor", [](RootView&) {}, InputTarget::Editor},
      {"read-only: the terminal's search bar",
       [](RootView& x) {
         x.model.editor->read_only = true;
         x.model.terminal_open = true;
         x.model.search_open = true;
         x.model.search_terminal = true;
       },
       InputTarget::Search},
      {"read-only: the picker in front of the search bar",
       [](RootView& x) {
         x.model.editor->read_only = true;
         x.model.terminal_open = true;
         x.model.search_open = true;
         x.model.search_terminal = true;
         x.model.file_picker_open = true;
       },
       InputTarget::FilePicker},
      {"read-only: the picker",
       [](RootView& x) {
         x.model.editor->read_only = true;
         x.model.file_picker_open = true;
       },
       InputTarget::FilePicker},
      {"read-only: the composer",
       [](RootView& x) {
         x.model.editor->read_only = true;
         x.model.composer_focus = true;
       },
       InputTarget::Composer},
  };
  for (const auto& row : rows) {
    change([&](RootView& x) {
      // All rows share one window and one file, so flags set by the previous row must be cleared
      // before row.set; otherwise an open palette would win in every later row.
      x.model.palette_open = x.model.search_open = x.model.file_picker_open = false;
      x.model.terminal_open = x.model.search_terminal = false;
      x.model.editor->read_only = false;
      x.model.editor_focus = true;
      x.model.composer_focus = false;
      row.set(x);
    });
    EXPECT_EQ(v().model.input_target(), row.target) << row.name;
    h.type(w, "q");
    const auto& m = v().model;
    // Queries and buffer are not emptied between rows, so the check is on the last letter and not
    // on the whole text.
    const std::string typed = row.target == InputTarget::Palette      ? m.palette_query
                              : row.target == InputTarget::Editor     ? m.editor->buffer.text
                              : row.target == InputTarget::Search     ? m.search_query
                              : row.target == InputTarget::FilePicker ? m.file_picker_query
                                                                      : m.draft;
    EXPECT_TRUE(typed.ends_with("q")) << row.name << ": " << typed;
    if (row.target == InputTarget::Palette) {
      EXPECT_FALSE(w->find("editor-caret")) << row.name;
    }
  }
  // A read-only file with the focus, the composer without it and nothing open: no field.
  change([](RootView& x) {
    // The loop leaves editor_focus true, so it is read_only alone that keeps the editor from
    // taking text here.
    x.model.editor->read_only = true;
    x.model.file_picker_open = false;
    x.model.composer_focus = false;
  });
  EXPECT_FALSE(accepts_text_input(v()));
  EXPECT_EQ(w->active_input_handler(), nullptr);
}

TEST_F(ImeBridgeTest, ACompositionIsOneUndoStep) {
  open_file("f", "");
  for (const char* step : {"ㅎ", "하", "한"}) compose(step);
  EXPECT_EQ(buffer().text, "한");
  EXPECT_TRUE(buffer().marked);
  // Committing replaces the marked syllable instead of adding to it: the text stays one "한", not
  // "한한", and the mark is gone.
  h.type(w, "한");
  EXPECT_EQ(buffer().text, "한");
  EXPECT_FALSE(buffer().marked);
  // One undo skips the intermediate "ㅎ" and "하" and lands on the text from before the composition.
  press("cmd+z");
  EXPECT_EQ(buffer().text, "");

  // The composer keeps its own history.
  change([](RootView& x) {
    // Without an editor the composer is the target; the draft "a" is the state that a single undo
    // must return to.
    x.model.editor.reset();
    x.model.editor_focus = false;
    x.model.composer_focus = true;
    x.model.set_draft("a");
  });
  for (const char* step : {"ㅎ", "하", "한"}) compose(step);
  h.type(w, "한");
  EXPECT_EQ(v().model.draft, "a한");
  h.with_view(w, [](RootView& x, RootCx&) { x.model.composer_undo(); });
  EXPECT_EQ(v().model.draft, "a");

  // An empty composition removes the marked text only.
  compose("ㄱ");
  EXPECT_EQ(v().model.draft, "aㄱ");
  compose("");
  EXPECT_EQ(v().model.draft, "a");
  EXPECT_FALSE(v().model.draft_marked);
}

TEST_F(ImeBridgeTest, Utf16Offsets) {
  h.type(w, "😀");
  auto selected = bridge().selected_text_range();
  ASSERT_TRUE(selected);
  // The emoji is one code point but two UTF-16 units, so the caret after it is at 2, not 1
  // (characters) or 4 (UTF-8 bytes).
  EXPECT_EQ(selected->range, (ui::Utf16Range{2, 2}));
  h.type(w, "a");
  struct Row {
    ui::Utf16Range asked;
    std::string text;
    ui::Utf16Range used;
  };
  // The text is now "😀a", three units long: the emoji fills 0..2 and the letter 2..3. Asking for
  // 1..3 starts between the two halves of the emoji, so the start moves to 2 and only "a" comes
  // back.
  for (const auto& row : std::vector<Row>{
           {{1, 3}, "a", {2, 3}},     // inside the emoji: snaps forward
           {{0, 2}, "😀", {0, 2}},
           {{2, 99}, "a", {2, 3}},    // past the end: clamped
           {{3, 1}, "", {3, 3}},      // reversed: empty
       }) {
    ui::Utf16Range used;
    EXPECT_EQ(bridge().text_for_range(row.asked, &used), row.text) << row.asked.start << ".." << row.asked.end;
    EXPECT_EQ(used, row.used) << row.asked.start << ".." << row.asked.end;
  }
  EXPECT_EQ(bridge().bounds_for_range({0, 1}, ui::Bounds{1, 2, 3, 4}), (ui::Bounds{1, 2, 3, 4}));
  EXPECT_EQ(bridge().character_index_for_point({5, 5}), std::nullopt);
}

TEST_F(ImeBridgeTest, TheCandidateWindowGoesToTheEditorBody) {
  open_file("f", "text");
  const auto canvases = w->find_all(kImeCanvasId);
  // Must be an ASSERT, since the lines below index the first canvas.
  ASSERT_EQ(canvases.size(), 1u);
  EXPECT_NE(canvases[0].id_path.find("editor-body"), std::string::npos);
  ASSERT_TRUE(w->text_input_rect());
  EXPECT_EQ(*w->text_input_rect(), canvases[0].bounds);
  EXPECT_EQ(canvases[0].bounds, w->find("editor-body")->bounds);
}

TEST_F(ImeBridgeTest, KeysHeldByTheShellTypeNowhere) {
  open_file("f", "");
  for (int held = 0; held < 2; ++held) {
    change([held](RootView& x) {
      if (held == 0) x.sidebar.file_name_prompt = FileNamePrompt{"", false, ""};
      if (held == 1) x.shell.chord_recording = brackwin_core::keybind::KeyAction::Palette;
    });
    EXPECT_FALSE(accepts_text_input(v()));
    EXPECT_EQ(w->active_input_handler(), nullptr);
    h.type(w, "z");
    // Calls the bridge directly, past the window's missing handler, so the refusal has to come
    // from the bridge itself.
    bridge().replace_text_in_range(std::nullopt, "y");
    EXPECT_EQ(buffer().text, "");
    EXPECT_EQ(v().model.draft, "");
    if (held == 0) {
      // Exactly "z": the key typed through the window reaches the prompt, while the bridge's "y"
      // does not.
      EXPECT_EQ(v().sidebar.file_name_prompt->input, "z");
    }
    change([](RootView& x) {
      x.sidebar.file_name_prompt.reset();
      x.shell.chord_recording.reset();
    });
  }
}

TEST_F(ImeBridgeTest, OnlyDrawnCanvasesOfTheFocusedViewTakeText) {
  // The canvas sits in the open search bar and the active editor, never in a closed bar
  // or a read-only editor.
  change([](RootView& x) {
    x.model.composer_focus = false;
    x.model.search_open = true;
  });
  // Searches the window afresh on each call, because the set of drawn canvases changes with every
  // step below.
  auto hosts = [&] {
    std::vector<std::string> out;
    for (const auto& c : w->find_all(kImeCanvasId)) out.push_back(c.id_path);
    return out;
  };
  ASSERT_EQ(hosts().size(), 1u);
  EXPECT_NE(hosts()[0].find("search-bar"), std::string::npos);
  change([](RootView& x) { x.model.search_open = false; });
  EXPECT_TRUE(hosts().empty());
  EXPECT_EQ(w->active_input_handler(), nullptr);  // no field drawn with its canvas
  open_file("r", "x", true);
  EXPECT_TRUE(hosts().empty());

  // Another focus handle holds the focus: the canvas registers nothing.
  open_file("f", "");
  // Shows that a handler was registered beforehand, so the null after the focus moves is due to
  // the other handle and not to a missing field.
  ASSERT_NE(w->active_input_handler(), nullptr);
  change([&](RootView&) {});
  ui::FocusHandle other = h.app().focus_handle();
  other.focus(*w);
  EXPECT_EQ(w->active_input_handler(), nullptr);
}

}  // namespace
}  // namespace brackwin
