// The unsaved-changes prompt on a headless window: every way of closing or replacing a
// file with unsaved edits asks first, and each answer does what it says.

#include <gtest/gtest.h>

#include "brackwin/shell/frame.h"
#include "brackwin/tests/workbench_support.h"
#include "brackwin/workbench/file_open.h"
#include "braklog/braklog.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;

// Each test starts with one main window whose project root is the harness's work directory, with
// a.txt open and unedited and b.txt only on disk. A test types an edit, tries to leave the file by
// key, click or open(), then checks three separate things: the drawn prompt, the text in the
// editor model and the bytes on disk.
class UnsavedPrompt : public ::testing::Test {
  // Public: the rows of the table tests act on the fixture.
 public:
  void SetUp() override {
    braklog::init();
    // The opener is put in while the table is still a local value, because the options hold it as
    // const from then on.
    Neighbours n = testing::workbench_table(h.calls);
    n.open_file_in_viewer = workbench::open_file_in_viewer;
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    w = h.open_main();
    h.with_view(w, [this](RootView& v, RootCx&) {
      v.settings.onboarding = false;
      v.settings.signed_in = true;
      v.shell.project_root = h.workdir();
    });
    testsupport::write_file(h.workdir() / "a.txt", "alpha\n");
    testsupport::write_file(h.workdir() / "b.txt", "beta\n");
    open("a.txt");
  }
  RootView& v() { return h.view(w); }
  // Runs the app until idle after the key, so a check on the next line sees the finished result.
  void press(std::string_view chord) {
    w->dispatch_key_down(testing::key_event(chord));
    h.app().run_until_idle();
  }
  // With unsaved edits this returns while the old file is still open and the prompt is up, so a
  // caller must not assume that `name` is now open.
  void open(const std::string& name) {
    h.with_view(w, [&](RootView& view, RootCx& cx) {
      view.nb().open_file_in_viewer(view, name);
      cx.notify();
    });
    h.app().run_until_idle();
  }
  // "(none)" stands for no editor, so closing and replacing can both be checked as a plain string.
  std::string open_name() { return v().model.editor ? v().model.editor->name : std::string("(none)"); }
  std::string disk(const char* name) { return testsupport::read_file(h.workdir() / name); }

  testing::WindowHarness h;
  ui::Window* w = nullptr;
};

TEST_F(UnsavedPrompt, EveryWayOfClosingOrReplacingAnUnsavedFileAsksAndEachAnswerDoesWhatItSays) {
  struct Way {
    const char* name;
    std::function<void(UnsavedPrompt&)> leave;
    const char* after;  // the file open once the edits are settled
  };
  // An ASSERT inside a row's lambda returns from that lambda only. A missing button is recorded as
  // a failure and the loop still goes on to its next check.
  const std::vector<Way> ways = {
      {"escape", [](UnsavedPrompt& t) { t.press("escape"); }, "(none)"},
      {"cmd+w", [](UnsavedPrompt& t) { t.press("cmd+w"); }, "(none)"},
      {"close button", [](UnsavedPrompt& t) { ASSERT_TRUE(t.h.click(t.w, "editor-close")); }, "(none)"},
      {"another file from the tree or the picker", [](UnsavedPrompt& t) { t.open("b.txt"); }, "b.txt"},
  };
  // `left` and `on_disk` are separate because discarding leaves the file yet keeps "alpha\n" on
  // disk.
  struct Answer {
    const char* name;
    std::function<void(UnsavedPrompt&)> give;
    bool left;          // the close or the replacement happened
    const char* on_disk;
  };
  const std::vector<Answer> answers = {
      {"Cancel (Escape) keeps the text", [](UnsavedPrompt& t) { t.press("escape"); }, false, "alpha\n"},
      {"Cancel button", [](UnsavedPrompt& t) { ASSERT_TRUE(t.h.click(t.w, "unsaved-cancel")); }, false, "alpha\n"},
      {"Don't save discards", [](UnsavedPrompt& t) { ASSERT_TRUE(t.h.click(t.w, "unsaved-discard")); }, true,
       "alpha\n"},
      {"Save (Enter, the default) writes", [](UnsavedPrompt& t) { t.press("enter"); }, true, "EDITalpha\n"},
      {"Save button", [](UnsavedPrompt& t) { ASSERT_TRUE(t.h.click(t.w, "unsaved-save")); }, true, "EDITalpha\n"},
  };
  // Four ways times five answers give 20 runs on the same window. In the escape / Escape run the
  // first press raises the prompt and the second one cancels it.
  for (const auto& way : ways) {
    for (const auto& answer : answers) {
      SCOPED_TRACE(std::string(way.name) + " / " + answer.name);
      // A Save run leaves "EDITalpha\n" on disk. Without this rewrite the next run would start
      // from that text, and typing would give "EDITEDITalpha\n".
      testsupport::write_file(h.workdir() / "a.txt", "alpha\n");
      open("a.txt");
      h.type(w, "EDIT");
      ASSERT_EQ(v().model.editor->buffer.text, "EDITalpha\n");

      way.leave(*this);
      ASSERT_TRUE(w->find("unsaved-prompt"));
      EXPECT_EQ(testing::drawn_text(*w, "unsaved-title"), "Save changes to a.txt?");
      // Even when b.txt was asked for, a.txt has to stay open until the question is answered.
      EXPECT_EQ(open_name(), "a.txt");

      answer.give(*this);
      EXPECT_FALSE(w->find("unsaved-prompt"));
      EXPECT_EQ(disk("a.txt"), answer.on_disk);
      if (answer.left) {
        EXPECT_EQ(open_name(), way.after);
      } else {
        ASSERT_EQ(open_name(), "a.txt");
        EXPECT_EQ(v().model.editor->buffer.text, "EDITalpha\n");
      }
      // Whatever is open now is clean: the next test row starts fresh.
      if (v().model.editor) {
        // Dropping the editor directly asks nothing. After a Cancel run the edits are still there,
        // and opening a.txt again would keep them, so the next run would type on top of them.
        h.with_view(w, [](RootView& view, RootCx&) { view.model.editor.reset(); });
      }
    }
  }
}

TEST_F(UnsavedPrompt, ACleanFileClosesAndIsReplacedWithoutAsking) {
  press("escape");
  EXPECT_FALSE(w->find("unsaved-prompt"));
  EXPECT_EQ(open_name(), "(none)");
  open("a.txt");
  open("b.txt");
  EXPECT_FALSE(w->find("unsaved-prompt"));
  EXPECT_EQ(open_name(), "b.txt");
}

TEST_F(UnsavedPrompt, AFailedSaveKeepsTheFileOpenAndTheQuestionAsked) {
  h.type(w, "!");
  h.with_view(w, [](RootView& view, RootCx&) {
    // Fails the way a system call does, with -1 and errno set. The ENOSPC text is what the prompt
    // shows further down.
    view.workbench.save_options.create_temp = [](int, const char*, mode_t) {
      errno = ENOSPC;
      return -1;
    };
  });
  press("escape");
  press("enter");
  EXPECT_TRUE(w->find("unsaved-prompt"));
  EXPECT_TRUE(w->find("unsaved-failed"));
  EXPECT_EQ(testing::drawn_text(*w, "unsaved-failed"), "Could not save: No space left on device — the file stays open.");
  EXPECT_EQ(open_name(), "a.txt");
  EXPECT_EQ(v().model.editor->buffer.text, "!alpha\n");
  EXPECT_EQ(disk("a.txt"), "alpha\n");
  // Cancel leaves the edits in the open file.
  press("escape");
  // The failed save must not block Cancel: the prompt closes and the typed "!" is still in the
  // buffer.
  EXPECT_FALSE(w->find("unsaved-prompt"));
  EXPECT_EQ(v().model.editor->buffer.text, "!alpha\n");
}

// A save stopped because another program changed the file says so, and that Save
// again overwrites; the second Save does.
TEST_F(UnsavedPrompt, ASaveStoppedByAnOutsideChangeSaysWhyAndSaveAgainOverwrites) {
  // The edit is typed before the file changes on disk, so the buffer still comes from the old
  // 6-byte text while the disk then holds 18 bytes.
  h.type(w, "!");
  // Another size, so the change is seen whatever the clock's grain.
  testsupport::write_file(h.workdir() / "a.txt", "changed elsewhere\n");
  press("escape");
  press("enter");
  ASSERT_TRUE(w->find("unsaved-failed"));
  EXPECT_EQ(testing::drawn_text(*w, "unsaved-failed"),
            "Not saved: the file was changed on disk since it was opened. Save again to overwrite that change.");
  // The first Save must write nothing, so the other program's text is still whole here.
  EXPECT_EQ(disk("a.txt"), "changed elsewhere\n");
  press("enter");
  EXPECT_FALSE(w->find("unsaved-prompt"));
  EXPECT_EQ(disk("a.txt"), "!alpha\n");
}

TEST_F(UnsavedPrompt, NothingTypedWhileItAsksReachesTheFile) {
  h.type(w, "x");
  press("cmd+w");
  ASSERT_TRUE(w->find("unsaved-prompt"));
  // Letters that got through would give "xzzzalpha\n", and a backspace alone would remove the "x",
  // so either leak changes the buffer.
  h.type(w, "zzz");
  press("backspace");
  EXPECT_EQ(v().model.editor->buffer.text, "xalpha\n");
  EXPECT_TRUE(w->find("unsaved-prompt"));
}

TEST_F(UnsavedPrompt, ClickingTheOpenFileAgainKeepsItsEdits) {
  h.type(w, "x");
  // A reload would bring back "alpha\n" and lose the "x".
  open("a.txt");
  EXPECT_FALSE(w->find("unsaved-prompt"));
  EXPECT_EQ(v().model.editor->buffer.text, "xalpha\n");
}

// Cmd+W in a secondary window with unsaved edits asks once; Save and Don't save then
// close the window (the question was the close's), Cancel keeps it with the edits.
TEST_F(UnsavedPrompt, CmdWInASecondaryWindowClosesItAfterSaveOrDontSave) {
  struct Case {
    const char* answer;
    bool closed;
    const char* on_disk;
  };
  const Case cases[] = {
      {"unsaved-save", true, "EDITalpha\n"},
      {"unsaved-discard", true, "alpha\n"},
      {"unsaved-cancel", false, "alpha\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    testsupport::write_file(h.workdir() / "a.txt", "alpha\n");
    ui::Window* s = h.open_new(h.workdir().string());
    ASSERT_NE(s, nullptr);
    // The id is kept because `s` must not be used once its window has closed. The count is taken
    // with `s` already open, so closing it gives exactly one less.
    const ui::WindowId id = s->id();
    const size_t windows = h.app().window_count();
    // SetUp prepared only the main window's view, so each new window needs the same settings and
    // root.
    h.with_view(s, [this](RootView& view, RootCx& cx) {
      view.settings.onboarding = false;
      view.settings.signed_in = true;
      view.shell.project_root = h.workdir();
      view.nb().open_file_in_viewer(view, "a.txt");
      cx.notify();
    });
    h.app().run_until_idle();
    h.type(s, "EDIT");
    ASSERT_EQ(h.view(s).model.editor->buffer.text, "EDITalpha\n");
    // press() sends keys to the main window, so this chord goes to `s` directly.
    s->dispatch_key_down(testing::key_event("cmd+w"));
    h.app().run_until_idle();
    ASSERT_TRUE(s->find("unsaved-prompt"));
    ASSERT_TRUE(h.click(s, c.answer));
    h.app().run_until_idle();
    EXPECT_EQ(disk("a.txt"), c.on_disk);
    if (c.closed) {
      EXPECT_EQ(h.app().window(id), nullptr);
      EXPECT_EQ(h.app().window_count(), windows - 1);
      continue;
    }
    // Confirms the window still exists before `s` is used again below.
    ASSERT_NE(h.app().window(id), nullptr);
    EXPECT_FALSE(s->find("unsaved-prompt"));
    EXPECT_EQ(h.view(s).model.editor->buffer.text, "EDITalpha\n");
  }
}

}  // namespace
}  // namespace brackwin
