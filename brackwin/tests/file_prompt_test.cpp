// The files menu's name prompt in a temporary project: typing, the commit's outcomes,
// and keys that never reach a text field while the prompt or chord recording holds
// the keyboard.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "brackwin/file_ops.h"
#include "brackwin/tests/harness.h"
#include "brackwin_settings/settings.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
using brackwin_core::keybind::KeyAction;
using brackwin_core::state::FileEditor;
using testing::WindowHarness;

// Gives the event text only for a one-byte key name without cmd or ctrl. Named keys such as
// "enter" therefore carry no key_char, while alt+x still carries "x", so refusing that text is
// left to the code under test.
ui::KeyDownEvent key(std::string name, ui::KeyModifiers m = {}) {
  ui::KeyDownEvent e;
  e.key = std::move(name);
  e.modifiers = m;
  if (!m.cmd && !m.ctrl && e.key.size() == 1) e.key_char = e.key;
  return e;
}

// Each test gets its own harness, window and project folder. A test puts the prompt into the
// view's state with prompt(), drives it with send() or type_keys(), then reads input(), status()
// and the disk.
class FilePrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removed before the window opens, so that no settings file left by an earlier test exists at
    // that point.
    fs::remove(brackwin_settings::default_settings_file());
    w = h.open_main();
    // Links in the temporary path are resolved once here, because later checks compare full paths,
    // such as the open editor's path, as plain strings.
    root = fs::canonical(h.workdir());
    h.with_view(w, [&](RootView& v, RootCx&) {
      v.settings.onboarding = false;
      v.shell.project_root = root;
      // The outcomes are checked as a Korean window words them.
      v.model.lang = brackwin_core::i18n::Lang::Korean;
    });
    fs::create_directories(root / "src");
  }
  // Sets the prompt directly instead of going through the menu. For a new file the target is the
  // folder, with "" for the root; for a rename it is the file. The call log is emptied last, so it
  // holds only what the test does next.
  void prompt(std::string target, bool rename, std::string input = "") {
    h.with_view(w, [&](RootView& v, RootCx&) { v.sidebar.file_name_prompt = FileNamePrompt{target, rename, input}; });
    h.calls->log.clear();
  }
  // Runs the app until idle, so that work the key has queued is done before the test looks at the
  // result.
  void send(const ui::KeyDownEvent& e) {
    w->dispatch_key_down(e);
    h.app().run_until_idle();
  }
  // Sends one key per byte, so the text must be ASCII. Characters such as "é" go through h.type()
  // as a commit instead.
  void type_keys(std::string_view text) {
    for (char c : text) send(key(std::string(1, c)));
  }
  RootView& v() { return h.view(w); }
  std::string input() { return v().sidebar.file_name_prompt ? v().sidebar.file_name_prompt->input : "<closed>"; }
  // Checks on each read that the toast and the status line say the same. It is an EXPECT because
  // an ASSERT can't be used in a function that returns a value.
  std::string status() {
    EXPECT_EQ(v().shell.toast, v().shell.status_message);
    return v().shell.status_message;
  }

  WindowHarness h;
  ui::Window* w = nullptr;
  fs::path root;
};

TEST_F(FilePrompt, TypingTakesPlainTextOnly) {
  prompt("", false);
  type_keys("a/b");
  h.type(w, "c/d");  // an input-method commit with a refused character
  send(key("v", {.cmd = true}));
  send(key("x", {.alt = true}));
  // The typed "/" is dropped alone, but the commit "c/d" is refused whole: taking out only its
  // slash would give "abcd". Alt+x carries text and must still add nothing.
  EXPECT_EQ(input(), "ab");
  h.type(w, "é");
  EXPECT_EQ(input(), "abé");
  // "é" is two bytes in UTF-8, and one backspace has to remove both, or half a character would
  // stay behind.
  send(key("backspace"));
  EXPECT_EQ(input(), "ab");
  send(key("backspace"));
  send(key("backspace"));
  // The third backspace meets an empty input and must change nothing.
  send(key("backspace"));
  EXPECT_EQ(input(), "");
  EXPECT_EQ(v().model.draft, "");
}

TEST_F(FilePrompt, ABlankNameIsRefusedAndNothingIsWritten) {
  prompt("", false);
  type_keys("  ");
  send(key("enter"));
  // The message ends right after the colon and its space, so the two typed spaces were trimmed
  // before the name was judged and shown.
  EXPECT_EQ(status(), "잘못된 이름: ");
  // A refusal closes the prompt too; the name is not kept for another try.
  EXPECT_FALSE(v().sidebar.file_name_prompt.has_value());
  EXPECT_TRUE(h.calls->log.empty());
}

TEST_F(FilePrompt, NewFileNeverReplacesAnything) {
  testsupport::write_file(root / "src" / "x", "kept");
  prompt("src", false);
  type_keys("x");
  send(key("enter"));
  EXPECT_EQ(status(), "이미 있음: x");
  EXPECT_EQ(testsupport::read_file(root / "src" / "x"), "kept");

  // The first file has to go, since create_symlink fails on a path that exists.
  fs::remove(root / "src" / "x");
  // The link's target doesn't exist. A check that follows links would find the name free, and
  // creating through the link would then make root/nowhere.
  fs::create_symlink(root / "nowhere", root / "src" / "x");
  prompt("src", false);
  type_keys("x");
  send(key("enter"));
  EXPECT_EQ(status(), "이미 있음: x");
  EXPECT_FALSE(fs::exists(root / "nowhere"));
}

TEST_F(FilePrompt, AFileThatAppearsAfterTheCheckIsNotTruncated) {
  h.with_view(w, [&](RootView& v, RootCx&) {
    // The hook runs between the check for an existing name and the change on disk. The creation
    // itself must therefore refuse an existing file, because the earlier check has already passed.
    v.options.before_file_change = [this] { testsupport::write_file(root / "src" / "late", "theirs"); };
  });
  prompt("src", false, "late");
  send(key("enter"));
  EXPECT_EQ(status(), "이미 있음: late");
  EXPECT_EQ(testsupport::read_file(root / "src" / "late"), "theirs");
}

TEST_F(FilePrompt, NewFileIsCreatedScannedAndOpened) {
  prompt("src", false);
  type_keys("n.txt");
  send(key("enter"));
  EXPECT_EQ(status(), "새 파일: n.txt");
  EXPECT_TRUE(fs::is_regular_file(root / "src" / "n.txt"));
  EXPECT_EQ(fs::file_size(root / "src" / "n.txt"), 0u);
  // Comparing the whole log shows one call and no other, with the path given relative to the
  // project root.
  EXPECT_EQ(h.calls->log, std::vector<std::string>{"open_file_in_viewer src/n.txt"});
  // The test asks for no scan, so the new node shows that the commit refreshed the tree itself.
  const auto& nodes = v().sidebar.tree.nodes;
  EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const auto& n) { return n.rel == "src/n.txt"; }));
}

TEST_F(FilePrompt, NoFileIsCreatedThroughALinkLeavingTheRoot) {
  testsupport::TempDir outside;
  fs::create_symlink(outside.path(), root / "out");
  prompt("out", false, "n");
  send(key("enter"));
  // "n" alone is a good name. The folder is what fails, because it resolves outside the root, and
  // it is reported with the same words as a bad name.
  EXPECT_EQ(status(), "잘못된 이름: n");
  EXPECT_FALSE(fs::exists(outside.path() / "n"));
}

TEST_F(FilePrompt, AFolderThatIsAFileGivesTheSystemsText) {
  testsupport::write_file(root / "plain", "");
  prompt("plain", false, "n");
  send(key("enter"));
  // The path passes the checks and the system call fails, since "plain" is no folder. The wanted
  // text is built with strerror to match the wording of the C library in use.
  EXPECT_EQ(status(), std::string("생성 실패: ") + std::strerror(ENOTDIR));
}

// The open file follows its new name without being read again: its edits stay.
TEST_F(FilePrompt, RenamingTheOpenFileKeepsItOpenUnderItsNewName) {
  testsupport::write_file(root / "src" / "a.txt", "A");
  h.with_view(w, [&](RootView& v, RootCx&) {
    v.model.open_editor(FileEditor::create("src/a.txt", (root / "src" / "a.txt").string(), "A", false));
  });
  prompt("src/a.txt", true, "b.txt");
  send(key("enter"));
  EXPECT_EQ(status(), "이름 변경: b.txt");
  EXPECT_FALSE(fs::exists(root / "src" / "a.txt"));
  EXPECT_EQ(testsupport::read_file(root / "src" / "b.txt"), "A");
  // An empty log means the viewer was not asked to open the file, which would have been a second
  // read.
  EXPECT_TRUE(h.calls->log.empty());
  ASSERT_TRUE(h.view(w).model.editor);
  EXPECT_EQ(h.view(w).model.editor->path, (root / "src" / "b.txt").string());
}

TEST_F(FilePrompt, RenameNeverOverwrites) {
  // c_exists is applied before the prompt opens; create_late and delete_source act inside the
  // hook, after the checks have passed.
  const struct {
    const char* name;
    bool c_exists;
    bool create_late;
    bool delete_source;
    std::string want;
  } rows[] = {
      {"onto an existing file", true, false, false, "이미 있음: c.txt"},
      {"onto a file created after the check", false, true, false, "이미 있음: c.txt"},
      {"of a source deleted meanwhile", false, false, true, std::string("이름 변경 실패: ") + std::strerror(ENOENT)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty folder, or the c.txt of one row would decide the next.
    fs::remove_all(root / "src");
    fs::create_directories(root / "src");
    testsupport::write_file(root / "src" / "a.txt", "A");
    if (row.c_exists) testsupport::write_file(root / "src" / "c.txt", "C");
    h.with_view(w, [&](RootView& v, RootCx&) {
      // The hook refers to the loop's row, so it is set anew in each turn, and send() has run it
      // before the turn ends.
      v.options.before_file_change = [&] {
        if (row.create_late) testsupport::write_file(root / "src" / "c.txt", "C");
        if (row.delete_source) fs::remove(root / "src" / "a.txt");
      };
    });
    prompt("src/a.txt", true, "c.txt");
    send(key("enter"));
    EXPECT_EQ(status(), row.want);
    // The row that deletes the source leaves neither file to read. In the others both keep their
    // own content, so nothing was moved or replaced.
    if (!row.delete_source) {
      EXPECT_EQ(testsupport::read_file(root / "src" / "a.txt"), "A");
      EXPECT_EQ(testsupport::read_file(root / "src" / "c.txt"), "C");
    }
    EXPECT_TRUE(h.calls->log.empty());
  }
}

TEST_F(FilePrompt, EscapeDropsTheInput) {
  testsupport::write_file(root / "src" / "a.txt", "A");
  prompt("src/a.txt", true);
  type_keys("zz");
  send(key("escape"));
  EXPECT_FALSE(v().sidebar.file_name_prompt.has_value());
  EXPECT_EQ(v().shell.status_message, "");
  EXPECT_TRUE(fs::exists(root / "src" / "a.txt"));
  EXPECT_FALSE(fs::exists(root / "src" / "zz"));
}

// A composer input handler as the input-method bridge builds it: it declines text
// while the shell holds the keys.
struct ComposerInput : ui::InputHandler {
  // Set each time the canvas is built, before the handler is handed to the window. The insert
  // methods use it without a null check.
  RootView* view = nullptr;
  std::optional<std::string> text_for_range(ui::Utf16Range, ui::Utf16Range*) override { return std::nullopt; }
  std::optional<ui::SelectedRange> selected_text_range() override { return std::nullopt; }
  std::optional<ui::Utf16Range> marked_text_range() override { return std::nullopt; }
  void unmark_text() override {}
  void replace_text_in_range(std::optional<ui::Utf16Range>, const std::string& t) override {
    view->model.composer_insert(t);
  }
  void replace_and_mark_text_in_range(std::optional<ui::Utf16Range>, const std::string& t,
                                      std::optional<ui::Utf16Range>) override {
    view->model.composer_insert(t);
  }
  std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range, ui::Bounds b) override { return b; }
  std::optional<size_t> character_index_for_point(ui::Point) override { return std::nullopt; }
  // The insert methods don't look at the held keys themselves; this answer is what keeps text out
  // of the draft.
  bool accepts_text_input() override { return !view->keys_held_by_shell(); }
};

TEST(HeldKeys, NoTextReachesTheComposerWhileThePromptOrRecordingIsOpen) {
  WindowHarness h;
  auto handler = std::make_shared<ComposerInput>();
  auto n = std::make_shared<Neighbours>(testing::recording_neighbours(h.calls));
  n->ime_input_canvas = [handler](RootView& v, ui::Window& window, RootCx&) -> ui::AnyElement {
    handler->view = &v;
    ui::Window* win = &window;
    ui::FocusHandle focus = v.shell.focus;
    // Painting runs after the builder has returned, so the closure holds its own copies of the
    // window pointer, the focus handle and the shared handler.
    return ui::canvas([win, handler, focus](ui::Bounds b, ui::Painter&) { win->handle_input(focus, b, handler); })
        .h(ui::px(4))
        .w_full();
  };
  // The table must be in the options before open_main, which opens the window with them.
  h.options.neighbours = n;
  auto* w = h.open_main();
  h.with_view(w, [](RootView& v, RootCx&) { v.settings.onboarding = false; });
  h.type(w, "a");
  // Without this the later checks for an unchanged draft would pass even if no handler were
  // connected.
  ASSERT_EQ(h.view(w).model.draft, "a");  // the handler is live

  // The prompt: typed keys and commits go to the prompt only; a chord's text nowhere.
  h.with_view(w, [&](RootView& v, RootCx&) { v.sidebar.file_name_prompt = FileNamePrompt{"", false, ""}; });
  EXPECT_EQ(w->active_input_handler(), nullptr);
  w->dispatch_key_down(key("b"));
  w->dispatch_key_down(key("x", {.alt = true}));
  h.type(w, "ç");
  // "b" came as a key and "ç" as a commit, so both ways lead to the prompt, while the "x" of alt+x
  // is missing.
  EXPECT_EQ(h.view(w).sidebar.file_name_prompt->input, "bç");
  w->dispatch_key_down(key("escape"));
  h.app().run_until_idle();
  EXPECT_EQ(h.view(w).model.draft, "a");

  // Recording: ignored keys and commits type nothing, and neither does the text of
  // the chord that ends the recording.
  h.with_view(w, [&](RootView& v, RootCx&) { v.shell.chord_recording = KeyAction::Palette; });
  EXPECT_EQ(w->active_input_handler(), nullptr);
  // Shift+x carries the text "x" but doesn't end the recording; alt+x below does.
  w->dispatch_key_down(key("x", {.shift = true}));
  h.type(w, "ç");
  w->dispatch_key_down(key("x", {.alt = true}));
  h.app().run_until_idle();
  EXPECT_FALSE(h.view(w).shell.chord_recording.has_value());
  EXPECT_EQ(h.view(w).model.draft, "a");

  EXPECT_NE(w->active_input_handler(), nullptr);
  h.type(w, "c");
  // "ac" shows that typing works again and that nothing held back earlier was delivered late.
  EXPECT_EQ(h.view(w).model.draft, "ac");
}

// ---- Names and paths ----

TEST(FileNames, RefusedAndAcceptedNames) {
  // U+0085 is a control character of two bytes, so the check has to decode UTF-8. Judging single
  // bytes would also refuse "한글.txt", whose first letter holds the bytes 95 and 9C.
  for (std::string_view bad : {"", ".", "..", "a\tb", "a\u0085", "a\"", "a*", "a/b", "a:b", "a<", "a>", "a?", "a\\b",
                               "a|b", "\x7f"}) {
    EXPECT_FALSE(file_name_ok(bad)) << bad;
  }
  // "..." is accepted: only the exact names "." and ".." are special, not every name made of dots.
  for (std::string_view good : {"ok name", "한글.txt", ".env", "..."}) EXPECT_TRUE(file_name_ok(good)) << good;
}

TEST(FileNames, ChildPathStaysBelowTheRoot) {
  testsupport::TempDir dir;
  const fs::path r = dir.path() / "r";
  fs::create_directories(r / "sub");
  // "r2" begins with the text of "r", so comparing paths as strings would wrongly count it as
  // below the root.
  fs::create_directories(dir.path() / "r2");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_symlink(dir.path() / "elsewhere", r / "away");
  fs::create_symlink(r / "sub", r / "inner");

  EXPECT_EQ(child_path(r, r, "n"), r / "n");
  EXPECT_EQ(child_path(r, r / "sub", "n"), r / "sub" / "n");
  EXPECT_EQ(child_path(r, r / "inner", "n"), r / "inner" / "n");  // the folder as given
  EXPECT_EQ(child_path(r, dir.path() / "r2", "n"), std::nullopt);
  EXPECT_EQ(child_path(r, r / "away", "n"), std::nullopt);
  // The two steps up from r/sub end at the parent of r, so the folder has to be resolved before it
  // is compared.
  EXPECT_EQ(child_path(r, r / "sub" / ".." / "..", "n"), std::nullopt);
  // A root that doesn't exist can't be resolved, and the answer is no path rather than an
  // exception.
  EXPECT_EQ(child_path(dir.path() / "missing", r, "n"), std::nullopt);
}

}  // namespace
}  // namespace brackwin
