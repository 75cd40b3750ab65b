// Keys and typed text go to the layer in front, through the window's own key dispatch
// and text input: each layer over an open file with unsaved edits takes the letters,
// Escape closes exactly that layer, and the file's text never changes behind it.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "brackwin/tests/harness.h"
#include "brackwin/workbench/side_panel.h"
#include "brackwin_settings/settings.h"

namespace brackwin {
namespace {

namespace state = brackwin_core::state;
using state::InputLayer;
using testing::key_event;
using testing::WindowHarness;

constexpr const char* kSaved = "first line\nsecond line\n";

// A window with a.txt open and an unsaved edit at its first line.
struct FileRig {
  FileRig() {
    h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
    std::filesystem::remove(brackwin_settings::default_settings_file());
    testsupport::write_file(h.workdir() / "a.txt", kSaved);
    testsupport::write_file(h.workdir() / "notes.md", "notes\n");
    w = h.open_main();
    set([](RootView& v) {
      v.settings.onboarding = false;
      v.settings.signed_in = true;
      v.model.shell = state::Shell::Workbench;
      v.model.terminal_open = false;
      v.nb().open_file_in_viewer(v, "a.txt");
    });
    // The file opens with its caret on the first line.
    type("Z");
    EXPECT_EQ(file_text(), std::string("Z") + kSaved);
  }
  void press(std::string_view chord) {
    w->dispatch_key_down(key_event(chord));
    h.app().run_until_idle();
  }
  // A letter as the platform delivers it: the key, then its text.
  void type(std::string_view letters) {
    for (char c : letters) press(std::string_view(&c, 1));
  }
  void set(const std::function<void(RootView&)>& f) {
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
    h.app().run_until_idle();
  }
  RootView& v() { return h.view(w); }
  std::string file_text() { return v().model.editor ? v().model.editor->buffer.text : "<closed>"; }
  InputLayer front() { return v().input_layers().front(); }

  WindowHarness h;
  ui::Window* w = nullptr;
};

TEST(InputLayers, EachLayerOverAnUnsavedFileTakesTheLettersAndEscapeClosesOnlyIt) {
  const std::string edited = std::string("Z") + kSaved;
  auto composer_below = [](RootView& v) {
    v.model.editor_focus = false;
    v.model.composer_focus = true;
  };
  const struct Row {
    const char* name;
    InputLayer layer;
    std::function<void(FileRig&)> open;
    // The layer's own text (null: a layer without a field).
    std::function<std::string(const RootView&)> field;
    InputLayer below;
  } rows[] = {
      {"palette", InputLayer::Palette, [](FileRig& t) { t.press("ctrl+shift+p"); },
       [](const RootView& v) { return v.model.palette_query; }, InputLayer::Editor},
      {"file picker", InputLayer::FilePicker, [](FileRig& t) { t.press("ctrl+p"); },
       [](const RootView& v) { return v.model.file_picker_query; }, InputLayer::Editor},
      {"file menu", InputLayer::Menu, [](FileRig& t) { t.set([](RootView& v) { v.sidebar.file_menu = "a.txt"; }); },
       nullptr, InputLayer::Editor},
      {"slash popover", InputLayer::Popover,
       [&](FileRig& t) {
         t.set(composer_below);
         t.type("/");
       },
       [](const RootView& v) { return v.model.draft; }, InputLayer::Composer},
      {"search from the composer (over the open file)", InputLayer::Search,
       [&](FileRig& t) {
         t.set(composer_below);
         t.press("ctrl+f");
       },
       [](const RootView& v) { return v.model.search_query; }, InputLayer::Composer},
      {"terminal search", InputLayer::Search,
       [](FileRig& t) {
         t.set([](RootView& v) {
           v.model.terminal_open = true;
           v.model.search_open = true;
           v.model.search_terminal = true;
           v.model.search_query.clear();
         });
       },
       [](const RootView& v) { return v.model.search_query; }, InputLayer::Editor},
      {"unsaved prompt", InputLayer::UnsavedPrompt, [](FileRig& t) { t.press("escape"); }, nullptr,
       InputLayer::Editor},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FileRig t;
    auto v = [&t]() -> RootView& { return t.v(); };
    auto front = [&t] { return t.front(); };
    auto file_text = [&t] { return t.file_text(); };
    auto type = [&t](std::string_view s) { t.type(s); };
    auto press = [&t](std::string_view s) { t.press(s); };
    const std::string draft_before = v().model.draft;
    row.open(t);
    ASSERT_EQ(front(), row.layer);
    const std::string field_before = row.field ? row.field(v()) : "";
    // Letters a slash command's name holds, so that the popover stays open.
    type("re");
    EXPECT_EQ(front(), row.layer);
    EXPECT_EQ(file_text(), edited);
    if (row.field) {
      EXPECT_EQ(row.field(v()), field_before + "re");
    } else {
      EXPECT_EQ(v().model.draft, draft_before);
    }
    press("escape");
    EXPECT_EQ(front(), row.below);
    EXPECT_EQ(file_text(), edited);
    ASSERT_TRUE(v().model.editor.has_value());
    EXPECT_TRUE(v().model.editor->unsaved());
    type("c");
    if (row.below == InputLayer::Editor) {
      EXPECT_EQ(file_text(), "Zc" + std::string(kSaved));
    } else {
      EXPECT_EQ(file_text(), edited);
      EXPECT_TRUE(v().model.draft.ends_with("c")) << v().model.draft;
    }
  }
}

class InputLayersOverAFile : public ::testing::Test, public FileRig {};

// The picker over an unsaved file: the name typed goes to its query, and Enter opens the
// chosen file only after the unsaved edits were answered for; no newline reaches either
// file.
TEST_F(InputLayersOverAFile, ThePickerOverAnUnsavedFileOpensTheOtherFileAndTypesNothingIntoEither) {
  press("ctrl+p");
  type("notes");
  EXPECT_EQ(v().model.file_picker_query, "notes");
  EXPECT_EQ(file_text(), std::string("Z") + kSaved);
  press("enter");
  // The edits are asked about; Don't save drops them and the picked file opens.
  ASSERT_TRUE(v().shell.unsaved_prompt.has_value());
  EXPECT_EQ(front(), InputLayer::UnsavedPrompt);
  h.with_view(w, [](RootView& view, RootCx& cx) { view.answer_unsaved(UnsavedAnswer::DontSave, cx); });
  h.app().run_until_idle();
  ASSERT_TRUE(v().model.editor.has_value());
  EXPECT_EQ(v().model.editor->name, "notes.md");
  EXPECT_EQ(file_text(), "notes\n");
  EXPECT_EQ(testsupport::read_file(h.workdir() / "a.txt"), kSaved);
  type("N");
  EXPECT_EQ(file_text(), "Nnotes\n");
}

// The palette opened and closed over the file: the letters after it reach the file, and
// Ctrl+S writes them.
TEST_F(InputLayersOverAFile, AfterThePaletteClosesTheLettersReachTheFileAndCtrlSWritesThem) {
  press("ctrl+shift+p");
  press("escape");
  EXPECT_EQ(front(), InputLayer::Editor);
  type("Y");
  press("ctrl+s");
  EXPECT_EQ(testsupport::read_file(h.workdir() / "a.txt"), std::string("ZY") + kSaved);
}

// The file menu closes on a click in the editor, and that click does not also move the
// caret; a window chord over it opens its layer in front of it.
TEST_F(InputLayersOverAFile, AClickOutsideTheFileMenuClosesItAndDoesNothingElse) {
  set([](RootView& v) { v.sidebar.file_menu = "a.txt"; });
  const size_t caret = v().model.editor->buffer.caret();
  ASSERT_TRUE(h.click(w, "menu-backdrop"));
  EXPECT_FALSE(v().sidebar.file_menu.has_value());
  EXPECT_EQ(v().model.editor->buffer.caret(), caret);
  EXPECT_EQ(front(), InputLayer::Editor);

  set([](RootView& v) { v.sidebar.file_menu = "a.txt"; });
  press("ctrl+p");
  EXPECT_EQ(front(), InputLayer::FilePicker);
  EXPECT_FALSE(v().sidebar.file_menu.has_value());
}

// A window chord that opens a layer: an overlay in front of it gives way, a question or
// a modal prompt keeps the front and the layer does not open behind it (nothing drawn
// under it to pop up later); chords that open nothing still work there.
TEST_F(InputLayersOverAFile, AWindowChordOpensItsLayerInFrontOrNotAtAllBehindAPrompt) {
  const struct Row {
    const char* name;
    std::function<void(RootView&)> open;
    InputLayer layer;
    bool gives_way;
  } rows[] = {
      {"help", [](RootView& v) { v.settings.help = true; }, InputLayer::Help, true},
      {"views modal", [](RootView& v) { v.planner.views_modal = true; }, InputLayer::ViewsModal, true},
      {"palette", [](RootView& v) { v.model.palette_open = true; }, InputLayer::Palette, true},
      {"onboarding", [](RootView& v) { v.settings.onboarding = true; }, InputLayer::Onboarding, false},
      {"pairing", [](RootView& v) { v.relay.pairing = true; }, InputLayer::Pairing, false},
      {"unsaved prompt", [](RootView& v) { v.shell.unsaved_prompt = UnsavedPrompt{}; }, InputLayer::UnsavedPrompt,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set(row.open);
    ASSERT_EQ(front(), row.layer);
    press("ctrl+p");
    EXPECT_EQ(front(), row.gives_way ? InputLayer::FilePicker : row.layer);
    EXPECT_EQ(v().model.file_picker_open, row.gives_way);
    EXPECT_EQ(v().input_layers().contains(row.layer), !row.gives_way);
    // Ctrl+B opens no layer: it works over either. Ctrl+` shows the terminal and hides
    // it again, the keys going back to the file, which stays open under the prompt.
    const bool left = v().model.left_panel_open;
    press("ctrl+b");
    EXPECT_NE(v().model.left_panel_open, left);
    press("ctrl+`");
    EXPECT_TRUE(v().model.terminal_open);
    press("ctrl+`");
    EXPECT_FALSE(v().model.terminal_open);
    EXPECT_EQ(file_text(), std::string("Z") + kSaved);
    set([](RootView& v) {
      v.settings.help = v.settings.onboarding = v.relay.pairing = v.planner.views_modal = false;
      v.shell.unsaved_prompt.reset();
      v.model.palette_open = v.model.file_picker_open = false;
    });
    ASSERT_EQ(front(), InputLayer::Editor);
  }
}

// A tree click on another file asks about the open file's edits first; after Cancel the
// highlight stays on the file still open, and after Don't save it moves with the file.
TEST_F(InputLayersOverAFile, TheTreeHighlightFollowsTheFileActuallyOpen) {
  set([](RootView& v) {
    v.sidebar.tree = file_tree::FileTree::scan(v.shell.project_root, kProjectTreeLimit);
    v.sidebar.selected = "a.txt";
  });
  const auto rows = v().sidebar.tree.visible();
  const auto it = std::find_if(rows.begin(), rows.end(), [](const auto* n) { return n->rel == "notes.md"; });
  ASSERT_NE(it, rows.end());
  const size_t index = static_cast<size_t>(it - rows.begin());
  for (UnsavedAnswer answer : {UnsavedAnswer::Cancel, UnsavedAnswer::DontSave}) {
    set([&](RootView& view) { workbench::on_file_row_click(view, index); });
    ASSERT_TRUE(v().shell.unsaved_prompt.has_value());
    EXPECT_EQ(v().sidebar.selected, "a.txt");
    h.with_view(w, [&](RootView& view, RootCx& cx) { view.answer_unsaved(answer, cx); });
    h.app().run_until_idle();
    const std::string open = answer == UnsavedAnswer::Cancel ? "a.txt" : "notes.md";
    EXPECT_EQ(v().model.editor->name, open);
    EXPECT_EQ(v().sidebar.selected, open);
  }
}

}  // namespace
}  // namespace brackwin
