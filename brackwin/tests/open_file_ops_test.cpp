// The Files tab's operations on the file the editor shows with unsaved edits, on the
// real key and click path: a rename carries the edits to the new name, a move to the
// Trash asks first, and a failure's message stays readable in a small window.

#include <gtest/gtest.h>

#include "brackwin/file_ops.h"
#include "brackwin/neighbours.h"
#include "brackwin/shell/frame.h"
#include "brackwin/tests/harness.h"
#include "brackwin/workbench/side_panel.h"
#include "braklog/braklog.h"
#include "file_tree/file_tree.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;

class OpenFileOps : public ::testing::Test, public testing::WindowSteps {
 protected:
  void SetUp() override {
    braklog::init();
    root = fs::canonical(project.path());
    testsupport::write_file(root / "notes.txt", "first\nsecond\n");
    h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
    w = h.open_main();
    set([&](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.shell = brackwin_core::state::Shell::Workbench;
      v.model.side_panel_open = true;
      v.shell.project_root = root.string();
      v.sidebar.tree = file_tree::FileTree::scan(root, kProjectTreeLimit);
    });
    ASSERT_TRUE(click("ft/0"));  // opens notes.txt, the caret on line 1
    h.type(w, "typed ");
    ASSERT_TRUE(editor().unsaved());
  }
  const brackwin_core::state::FileEditor& editor() { return *view().model.editor; }
  void press(std::string_view chord) {
    w->dispatch_key_down(testing::key_event(chord));
    h.app().run_until_idle();
  }
  std::string disk(const char* name) { return testsupport::read_file(root / name); }

  testsupport::TempDir project;
  fs::path root;
};

TEST_F(OpenFileOps, ARenameCarriesTheUnsavedEditsToTheNewName) {
  const size_t caret = editor().buffer.caret();
  right_click("ft/0");
  ASSERT_TRUE(click("fm-rename"));
  for (size_t i = 0; i < std::string("notes.txt").size(); ++i) press("backspace");
  h.type(w, "renamed notes.txt");
  press("enter");

  // Renamed on disk; the editor shows the new name with the edits, still unsaved, and
  // nothing asked about the old name or wrote it back.
  EXPECT_FALSE(fs::exists(root / "notes.txt"));
  EXPECT_EQ(disk("renamed notes.txt"), "first\nsecond\n");
  EXPECT_FALSE(view().shell.unsaved_prompt.has_value());
  EXPECT_EQ(editor().name, "renamed notes.txt");
  EXPECT_EQ(editor().path, (root / "renamed notes.txt").native());
  EXPECT_EQ(editor().buffer.text, "typed first\nsecond\n");
  EXPECT_EQ(editor().buffer.caret(), caret);
  EXPECT_TRUE(editor().unsaved());

  // The undo history came along; the edits then go back in and are saved under the
  // new name only.
  press("cmd+z");
  EXPECT_EQ(editor().buffer.text, "first\nsecond\n");
  press("cmd+shift+z");
  EXPECT_EQ(editor().buffer.text, "typed first\nsecond\n");
  press("cmd+s");
  EXPECT_EQ(disk("renamed notes.txt"), "typed first\nsecond\n");
  EXPECT_FALSE(fs::exists(root / "notes.txt"));
  EXPECT_FALSE(editor().unsaved());
}

struct TrashHome {
  testsupport::TempDir home;
  testsupport::ScopedEnv h{"HOME", home.path().string()};
  testsupport::ScopedEnv x{"XDG_DATA_HOME", (home / "share").string()};
  fs::path trash = home / "share" / "Trash";
};

TEST_F(OpenFileOps, TrashingTheOpenUnsavedFileAsksAndCancelChangesNothing) {
  REQUIRE_PEER("gio");
  TrashHome t;
  set([&](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::English; });
  right_click("ft/0");
  ASSERT_TRUE(click("fm-delete"));
  ASSERT_TRUE(has("trash-prompt"));
  EXPECT_EQ(text("trash-title"), "Move notes.txt to the Trash?");
  EXPECT_TRUE(fs::exists(root / "notes.txt"));
  // Enter takes neither answer, so neither button is drawn as the default one.
  for (const char* id : {"trash-confirm", "trash-cancel"}) {
    const auto button = w->find(id);
    ASSERT_TRUE(button) << id;
    EXPECT_FALSE(button->style.background == theme(14)) << id;
  }

  // Cancel, then Escape: the file, its edits and the keyboard stay.
  ASSERT_TRUE(click("trash-cancel"));
  EXPECT_FALSE(has("trash-prompt"));
  right_click("ft/0");
  ASSERT_TRUE(click("fm-delete"));
  press("escape");
  EXPECT_FALSE(has("trash-prompt"));
  // Enter answers nothing: only the button that says what is lost does.
  right_click("ft/0");
  ASSERT_TRUE(click("fm-delete"));
  press("enter");
  ASSERT_TRUE(has("trash-prompt"));
  press("escape");
  EXPECT_TRUE(fs::exists(root / "notes.txt"));
  EXPECT_EQ(editor().buffer.text, "typed first\nsecond\n");
  EXPECT_TRUE(view().model.editor_focus);
  h.type(w, "more ");
  EXPECT_EQ(editor().buffer.text, "typed more first\nsecond\n");

  // Confirmed: the file goes to the Trash with its saved text, the editor closes.
  right_click("ft/0");
  ASSERT_TRUE(click("fm-delete"));
  ASSERT_TRUE(click("trash-confirm"));
  EXPECT_FALSE(fs::exists(root / "notes.txt"));
  EXPECT_EQ(testsupport::read_file(t.trash / "files" / "notes.txt"), "first\nsecond\n");
  EXPECT_FALSE(view().model.editor.has_value());
  EXPECT_FALSE(has("trash-prompt"));
}

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ToastName, LongNamesAreCutInTheMiddle) {
  struct Case {
    const char* why;
    std::string name;
    std::string shown;
  };
  const std::string long_ascii = std::string(100, 'b') + ".txt";
  const Case cases[] = {
      {"a name that fits is whole", "notes.txt", "notes.txt"},
      {"exactly at the limit", std::string(48, 'a'), std::string(48, 'a')},
      {"one over: both ends kept", std::string(24, 'a') + "X" + std::string(24, 'z'),
       std::string(23, 'a') + "\u2026" + std::string(24, 'z')},
      {"the extension stays visible", long_ascii, std::string(23, 'b') + "\u2026" + std::string(20, 'b') + ".txt"},
      {"cut between characters, never inside one", repeat("가", 60), repeat("가", 23) + "\u2026" + repeat("가", 24)},
  };
  for (const auto& c : cases) EXPECT_EQ(toast_name(c.name), c.shown) << c.why;
}

// A move to the Trash that fails on a 255-byte name in the smallest window: the words
// that say it failed are on screen, inside the window.
TEST(ToastFits, AFailureOnALongNameStaysReadableInTheSmallestWindow) {
  testsupport::TempDir bin;
  testsupport::write_file(bin / "gio", "#!/bin/sh\nexit 1\n");
  fs::permissions(bin / "gio", fs::perms::owner_all);
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  testsupport::TempDir project;
  const std::string name = std::string(251, 'b') + ".txt";
  testsupport::write_file(project / name, "x");
  testing::WindowSteps s;
  s.h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
  s.w = s.h.open_main();
  s.w->resize(ui::Size{960, 600});
  s.set([&](RootView& v) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    v.model.lang = brackwin_core::i18n::Lang::English;
    v.shell.project_root = project.path().string();
    workbench::on_file_menu_click(v, "fm-delete", name);
  });
  const std::string shown = s.text("toast");
  EXPECT_NE(shown.find("Couldn't delete: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\u2026"), std::string::npos) << shown;
  const ui::Bounds toast = s.at("toast");
  EXPECT_GE(toast.x, 0);
  EXPECT_LE(toast.x + toast.width, 960);
  EXPECT_TRUE(fs::exists(project / name));
}

}  // namespace
}  // namespace brackwin
