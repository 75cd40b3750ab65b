// The file editor pane in a headless window: what it shows (tree and pixels), its keys
// through the window's key dispatch, the mouse on its lines, save and clipboard.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "brackwin/shell/frame.h"
#include "brackwin/tests/workbench_support.h"
#include "brackwin/workbench/file_open.h"
#include "braklog/braklog.h"
#include "testsupport/as_root.h"
#include "ui/headless.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
using testing::count_pixels;
using testing::WorkbenchWindow;

constexpr uint32_t kYellow = 0xffd000ff;  // theme colour 14 of the dark theme
constexpr uint32_t kPanel = 0x1e1e1eff;   // theme colour 1

class EditorPane : public WorkbenchWindow {
 protected:
  void SetUp() override {
    braklog::init();
    WorkbenchWindow::SetUp();
  }
  std::optional<ui::ElementInfo> line(size_t k) { return w->find(ui::ElementId("editor-line", k).to_string()); }
};

TEST_F(EditorPane, CrlfFileShowsLfAndSavesEachLineWithItsOwnEnd) {
  const auto path = open_file("f", "a\r\nb\nc\r\n");
  EXPECT_EQ(buffer().text, "a\nb\nc\n");
  EXPECT_EQ(buffer().caret(), 0u);  // on the first line, where the view starts
  for (size_t k = 0; k < 4; ++k) ASSERT_TRUE(line(k)) << k;
  EXPECT_FALSE(line(4));
  EXPECT_EQ(testing::drawn_text(*w, "editor-line/3"), " ");  // the empty last line keeps its height
  EXPECT_FALSE(w->find("editor-unsaved"));

  press("cmd+up");
  h.type(w, "x");
  EXPECT_TRUE(w->find("editor-unsaved"));
  press("cmd+s");
  EXPECT_EQ(testsupport::read_file(path), "xa\r\nb\nc\r\n");
  EXPECT_FALSE(w->find("editor-unsaved"));

  // A lone CR is an ordinary character, in the text and on disk.
  const auto lone = open_file("g", "a\rb");
  EXPECT_EQ(buffer().text, "a\rb");
  h.type(w, "!");
  press("cmd+s");
  EXPECT_EQ(testsupport::read_file(lone), "!a\rb");
}

TEST_F(EditorPane, ACharacterTypedInAMixedFileChangesOnlyItsLine) {
  // CRLF, LF and lone CR lines; the character goes on the LF line "two".
  const std::string head = "one\r\n";
  const std::string line = "two\n";
  const std::string rest = "three\rstill three\r\nfour\n\r\nfive\rsix";
  const auto path = open_file("mixed.txt", head + line + rest);
  press("cmd+up");
  press("down");
  h.type(w, "!");
  press("cmd+s");
  const std::string disk = testsupport::read_file(path);
  ASSERT_EQ(disk.size(), head.size() + line.size() + rest.size() + 1);
  EXPECT_EQ(disk.substr(0, head.size()), head);
  EXPECT_EQ(disk.substr(head.size(), line.size() + 1), "!two\n");
  EXPECT_EQ(disk.substr(head.size() + line.size() + 1), rest);
  EXPECT_FALSE(w->find("editor-unsaved"));

  // Enter splits the CRLF line: the new line ends as the line it came from.
  press("cmd+up");
  press("right");
  press("enter");
  press("cmd+s");
  EXPECT_EQ(testsupport::read_file(path), "o\r\nne\r\n!two\n" + rest);
}

// A file past the excerpt limit opens read-only with the keyboard: the navigation keys
// move through it, the editing keys and typed text change nothing, and Ctrl+F searches
// the file itself.
TEST_F(EditorPane, AHugeFileOpensReadOnlyAndItsKeysMoveAndSearchIt) {
  std::string big;
  for (size_t i = 0; big.size() < 1'000'000; ++i) {
    big += i == 20000 ? "the needle is here\n" : "line " + std::to_string(i) + "\n";
  }
  testsupport::write_file(h.workdir() / "big.log", big);
  change([&](RootView& view) {
    view.shell.project_root = h.workdir();
    view.model.composer_focus = true;
    view.model.set_draft("draft");
    workbench::open_file_in_viewer(view, "big.log");
  });
  ASSERT_TRUE(v().model.editor);
  ASSERT_TRUE(v().model.editor->read_only);
  const std::string shown = buffer().text;
  const size_t last = static_cast<size_t>(std::count(shown.begin(), shown.end(), '\n'));
  press("cmd+home");
  EXPECT_TRUE(line(0));
  EXPECT_FALSE(line(last));

  press("cmd+end");
  EXPECT_EQ(buffer().caret(), shown.size());
  EXPECT_TRUE(line(last)) << "the last line is drawn";
  EXPECT_FALSE(line(0));
  press("pageup");
  EXPECT_LT(buffer().caret(), shown.size());
  const size_t after_page = buffer().caret();
  for (const char* k : {"up", "left", "home"}) press(k);
  EXPECT_LT(buffer().caret(), after_page);
  press("pagedown");
  press("end");
  // Nothing edits it and nothing typed reaches the composer behind it.
  for (const char* k : {"backspace", "delete", "enter", "tab", "cmd+z", "alt+backspace"}) press(k);
  h.type(w, "x");
  EXPECT_EQ(buffer().text, shown);
  EXPECT_EQ(v().model.draft, "draft");

  // Ctrl+F searches the file: the hit is selected and its line drawn.
  press("cmd+f");
  EXPECT_TRUE(v().model.search_open);
  EXPECT_TRUE(v().model.search_file);
  h.type(w, "needle");
  EXPECT_EQ(v().model.search_query, "needle");
  EXPECT_EQ(buffer().selected_text(), "needle");
  EXPECT_TRUE(line(20000));
  // Escape gives the keys back to the file.
  press("escape");
  EXPECT_FALSE(v().model.search_open);
  press("cmd+end");
  EXPECT_EQ(buffer().caret(), shown.size());
}

// A NUL byte is drawn as a mark in its own place, and the rest of its line still shows.
TEST_F(EditorPane, ANulByteShowsAsAMarkAndHidesNothingAfterIt) {
  const std::string content = std::string("ab\0", 3) + "wwwwwwwwwwwwwwwwwwww\nnext";
  open_file("nul.bin", content);
  EXPECT_EQ(buffer().text, content);
  EXPECT_EQ(testing::drawn_text(*w, "editor-line/0"), "ab0wwwwwwwwwwwwwwwwwwww");
  const auto row = line(0)->bounds;
  const uint32_t bg = w->pixel(static_cast<int>(row.right()) - 2, static_cast<int>(row.y + row.height / 2));
  size_t inked = 0;
  for (int y = static_cast<int>(row.y); y < static_cast<int>(row.bottom()); ++y) {
    for (int x = static_cast<int>(row.x + 60); x < static_cast<int>(row.x + 160); ++x) inked += w->pixel(x, y) != bg;
  }
  EXPECT_GT(inked, 50u) << "the letters after the NUL are drawn";
  // The caret after the mark is where the byte offset says.
  press("cmd+home");
  press("right");
  press("right");
  press("shift+right");
  EXPECT_EQ(buffer().selected_text(), std::string(1, '\0'));
}

// Where the rows start: at every line, and inside a long line every kEditorRowBytes at
// most, on a character boundary, after a space when one is near.
TEST(EditorRows, ALongLineIsCutIntoRows) {
  const size_t n = kEditorRowBytes;
  std::string words;
  while (words.size() < 3 * n) words += "word ";
  std::string korean;
  while (korean.size() < 2 * n) korean += "가";
  std::string numbers;
  for (int i = 1000; numbers.size() < n + 200; ++i) numbers += std::to_string(i) + ",";
  struct Case {
    const char* why;
    std::string text;
    std::vector<size_t> starts;
  };
  const std::vector<Case> cases = {
      {"short lines", "a\nbc\n\nd", {0, 2, 5, 6}},
      {"a line of exactly the bound stays whole", std::string(n, 'x') + "\ny", {0, n + 1}},
      {"letters without a space: cut at the bound", std::string(n + 1, 'x'), {0, n}},
      // 1024 is a multiple of 5: the space before the bound ends the row.
      {"words: cut after a space", words.substr(0, 2 * n), {0, n - 4, 2 * n - 8}},
      // "1000,1001,…": after the last separator before the bound, never before one.
      {"a list without spaces: cut after a comma", numbers, {0, numbers.rfind(',', n - 1) + 1}},
      // Three bytes a character: 1023 is the last boundary at or before 1024.
      {"characters: cut on a boundary", korean, {0, 1023, 2046}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(row_starts_of(c.text), c.starts);
  }
}

// A long line shows as rows laid out alone: together they show the whole line, and a
// key typed in its middle lands where the caret is.
TEST_F(EditorPane, ALongLineIsShownInRows) {
  std::string text;
  for (int i = 0; text.size() < 5000; ++i) text += "w" + std::to_string(i) + " ";
  open_file("long.txt", text + "\nend");
  const auto starts = row_starts_of(buffer().text);
  ASSERT_GT(starts.size(), 5u);
  std::string shown;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    ASSERT_TRUE(line(k)) << k;
    const std::string row = testing::drawn_text(*w, ui::ElementId("editor-line", k).to_string());
    EXPECT_LE(row.size(), kEditorRowBytes);
    shown += row;
  }
  EXPECT_EQ(shown, text);
  EXPECT_EQ(testing::drawn_text(*w, ui::ElementId("editor-line", starts.size() - 1).to_string()), "end");
  change([&](RootView& view) { view.model.editor->buffer.move_to(2500, false); });
  h.type(w, "Z");
  EXPECT_EQ(buffer().text.substr(2499, 3), text.substr(2499, 1) + "Z" + text.substr(2500, 1));
  ASSERT_TRUE(w->find("editor-caret"));
}

// The read-only excerpt of a file of NUL bytes: rows of marks, each laid out alone.
TEST_F(EditorPane, AFileOfNulBytesShowsRowsOfMarks) {
  open_file("zeros.bin", std::string(400000, '\0'), true);
  ASSERT_TRUE(line(0));
  EXPECT_EQ(testing::drawn_text(*w, "editor-line/0"), std::string(kEditorRowBytes, '0'));
  // The marks are drawn inverse: the row is mostly the marks' colour, not the pane's
  // (its padding at the right edge).
  const auto row = line(0)->bounds;
  const uint32_t bg = w->pixel(static_cast<int>(row.right()) - 2, static_cast<int>(row.y + row.height / 2));
  size_t plain = 0, all = 0;
  for (int y = static_cast<int>(row.y); y < static_cast<int>(row.bottom()); ++y) {
    for (int x = static_cast<int>(row.x + 20); x < static_cast<int>(row.right() - 20); ++x, ++all) plain += w->pixel(x, y) == bg;
  }
  EXPECT_LT(plain, all / 2);
}

TEST_F(EditorPane, ExternalChangeStopsTheFirstSaveOnly) {
  const auto path = open_file("f", "one\n");
  h.type(w, "two");
  testsupport::write_file(path, "one\nz\n");  // another program appends
  press("cmd+s");
  EXPECT_EQ(testsupport::read_file(path), "one\nz\n");
  ASSERT_TRUE(w->find("editor-external"));
  EXPECT_EQ(testing::drawn_text(*w, "editor-external"), "⚠ Changed externally — Ctrl+S again to overwrite");
  EXPECT_FALSE(w->find("editor-unsaved"));
  EXPECT_EQ(testing::logged("파일 외부 변경 감지: f — 다시 Ctrl+S 누르면 덮어씀"), 1u);

  press("cmd+s");
  EXPECT_EQ(testsupport::read_file(path), "twoone\n");
  EXPECT_FALSE(w->find("editor-external"));
  EXPECT_GE(testing::logged("파일 저장: f"), 1u);

  // Deleted on disk: the read fails and the save recreates the file.
  fs::remove(path);
  h.type(w, "!");
  press("cmd+s");
  EXPECT_EQ(testsupport::read_file(path), "two!one\n");
}

TEST_F(EditorPane, AFailedSaveChangesNothing) {
  const auto path = open_file("f", "kept\n");
  h.type(w, "!");
  change([](RootView& view) {
    view.workbench.save_options.create_temp = [](int, const char*, mode_t) {
      errno = ENOSPC;
      return -1;
    };
  });
  press("cmd+s");
  EXPECT_EQ(testsupport::read_file(path), "kept\n");
  EXPECT_TRUE(w->find("editor-unsaved"));
  EXPECT_EQ(v().model.editor->saved, "kept\n");
  EXPECT_EQ(v().model.editor->buffer.text, "!kept\n");
  EXPECT_EQ(testing::logged("파일 저장 실패 f: "), 1u);
  // Shown where the user looks, with the system's reason, in the window's language.
  EXPECT_EQ(testing::drawn_text(*w, "editor-save-failed"), "⚠ Save failed: No space left on device");
  change([](RootView& view) { view.model.lang = brackwin_core::i18n::Lang::Korean; });
  EXPECT_EQ(testing::drawn_text(*w, "editor-save-failed"), "⚠ 저장 실패: No space left on device");
  change([](RootView& view) { view.model.lang = brackwin_core::i18n::Lang::English; });

  // A folder refusing new files on a full disk: no room for the longer text, so the
  // file is not touched.
  change([](RootView& view) {
    view.workbench.save_options.create_temp = [](int, const char*, mode_t) {
      errno = EACCES;
      return -1;
    };
    view.workbench.save_options.reserve = [](int, off_t) { return ENOSPC; };
  });
  press("cmd+s");
  EXPECT_EQ(testsupport::read_file(path), "kept\n");
  EXPECT_TRUE(w->find("editor-unsaved"));
  EXPECT_TRUE(w->find("editor-save-failed"));
  EXPECT_EQ(testing::logged("파일 저장 실패 f: "), 2u);

  // Room again in that folder: saved in place, and the failed saves did not count as
  // a change on disk.
  change([](RootView& view) { view.workbench.save_options.reserve = nullptr; });
  press("cmd+s");
  EXPECT_EQ(testsupport::read_file(path), "!kept\n");
  EXPECT_FALSE(w->find("editor-unsaved"));
  EXPECT_FALSE(w->find("editor-save-failed"));
  EXPECT_FALSE(w->find("editor-external"));
}

// The same on a real full disk: a 1 MB tmpfs, a folder of mode 0555 (root's bypass of
// permissions dropped for this thread, which runs the window), a 221,184-byte file.
TEST_F(EditorPane, AFullDiskKeepsTheFileAndTheEditsUntilThereIsRoom) {
  if (!testsupport::is_root()) GTEST_SKIP() << "needs root to mount a 1 MB tmpfs; skipped";
  testsupport::SmallTmpfs disk(1 << 20);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  const fs::path folder = disk / "project";
  fs::create_directories(folder);
  std::string original;
  for (size_t k = 0; original.size() < 221184; ++k) original += "line " + std::to_string(k) + "\n";
  original.resize(221184);
  const fs::path path = folder / "big.txt";
  testsupport::write_file(path, original);
  change([&](RootView& view) {
    view.model.open_editor(brackwin_core::state::FileEditor::create("big.txt", path.string(), original, false));
    view.workbench.editor_list_items = kEditorListUnset;
  });
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  ASSERT_GT(testsupport::fill_disk(disk / "filler"), 0u);
  testsupport::WithoutPermissionBypass unprivileged;
  ASSERT_TRUE(unprivileged.ok()) << unprivileged.error();

  press("cmd+up");
  h.type(w, "123456789");
  press("cmd+s");
  EXPECT_TRUE(testsupport::read_file(path) == original);
  EXPECT_EQ(testing::drawn_text(*w, "editor-save-failed"), "⚠ Save failed: No space left on device");
  EXPECT_TRUE(w->find("editor-unsaved"));
  EXPECT_EQ(v().model.editor->buffer.text, "123456789" + original);

  fs::remove(disk / "filler");
  press("cmd+s");
  EXPECT_FALSE(w->find("editor-external"));
  EXPECT_FALSE(w->find("editor-save-failed"));
  EXPECT_FALSE(w->find("editor-unsaved"));
  EXPECT_TRUE(testsupport::read_file(path) == "123456789" + original);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(EditorPane, HeaderFollowsTheEditState) {
  open_file("f", "a");
  EXPECT_EQ(testing::drawn_text(*w, "editor-title"), "📄 f");
  EXPECT_EQ(testing::drawn_text(*w, "editor-save"), "Save Ctrl+S");
  EXPECT_EQ(w->find("editor-save")->style.background, theme(4));
  EXPECT_EQ(testing::drawn_text(*w, "editor-close"), "✕ Close");
  h.type(w, "b");
  EXPECT_TRUE(w->find("editor-unsaved"));
  EXPECT_EQ(testing::drawn_text(*w, "editor-unsaved"), "● Unsaved");
  EXPECT_EQ(w->find("editor-save")->style.background, theme(14));
  press("cmd+z");
  EXPECT_FALSE(w->find("editor-unsaved"));
  EXPECT_EQ(w->find("editor-save")->style.background, theme(4));

  // A read-only excerpt: the notice, no save button, no caret, no input canvas.
  open_file("big", "excerpt\n", true);
  EXPECT_EQ(testing::drawn_text(*w, "editor-readonly"), "Read only");
  EXPECT_FALSE(w->find("editor-save"));
  EXPECT_FALSE(w->find("editor-caret"));
  for (const auto& c : w->find_all(kImeCanvasId)) EXPECT_EQ(c.id_path.find("editor-body"), std::string::npos);
  ASSERT_TRUE(h.click(w, "editor-close"));
  EXPECT_FALSE(v().model.editor);
  EXPECT_TRUE(v().model.composer_focus);
}

TEST_F(EditorPane, RowsHaveTheirHeightAndAnEmptyFileTakesAClickAtZero) {
  open_file("e", "");
  ASSERT_TRUE(line(0));
  EXPECT_EQ(testing::drawn_text(*w, "editor-line/0"), " ");
  EXPECT_EQ(line(0)->bounds.height, 23);
  change([](RootView& view) {
    view.model.editor->buffer.sel_start = view.model.editor->buffer.sel_end = 0;
    view.model.editor_focus = false;
    view.model.composer_focus = true;
  });
  ui::headless::click(*w, line(0)->bounds.center());
  h.app().run_until_idle();
  EXPECT_TRUE(v().model.editor_focus);
  EXPECT_FALSE(v().model.composer_focus);
  EXPECT_EQ(buffer().caret(), 0u);

  change([](RootView& view) { view.shell.font_size = 17; });
  EXPECT_EQ(line(0)->bounds.height, 26);  // 25.5 away from zero
}

TEST_F(EditorPane, ThreeLineSelectionAndCaretBlink) {
  open_file("s", "abcd\nefgh\nijkl");
  change([](RootView& view) {
    auto& b = view.model.editor->buffer;
    b.sel_start = 2;  // "cd", all of "efgh", "ij"
    b.sel_end = 12;
  });
  EXPECT_FALSE(w->find("editor-caret"));
  const auto l0 = line(0)->bounds, l1 = line(1)->bounds, l2 = line(2)->bounds;
  const float mid = l0.x + l0.width / 2;
  // Each row's yellow lies in its highlighted part only (the padding is 0.75 rem and a
  // character well under 12 px wide).
  const float pad = 11.25f;
  auto yellow = [&](ui::Bounds row, float x0, float x1) {
    return count_pixels(*w, ui::Bounds{x0, row.y, x1 - x0, row.height}, kYellow);
  };
  EXPECT_EQ(yellow(l0, l0.x, l0.x + pad + 10), 0u);    // "ab" is not selected
  EXPECT_GT(yellow(l0, l0.x + pad + 16, mid), 0u);     // "cd" is
  EXPECT_GT(yellow(l1, l1.x + pad, l1.x + pad + 10), 0u);
  EXPECT_GT(yellow(l2, l2.x + pad, l2.x + pad + 8), 0u);
  EXPECT_EQ(yellow(l2, l2.x + pad + 20, mid), 0u);     // "kl" is not

  // The caret: colour 14 for 300 ms from the last key or click, then colour 1.
  change([&](RootView& view) {
    auto& b = view.model.editor->buffer;
    b.sel_start = b.sel_end = 0;
    view.shell.caret_blink->since = h.app().now_ms();
  });
  ASSERT_TRUE(w->find("editor-caret"));
  const ui::Bounds caret_area{l0.x + pad - 1, l0.y, 4, l0.height};
  for (double ago : {0.0, 299.0, 300.0, 599.0, 600.0}) {
    change([&](RootView& view) { view.shell.caret_blink->since = h.app().now_ms() - ago; });
    const bool lit = static_cast<int>(ago / 300) % 2 == 0;
    EXPECT_EQ(count_pixels(*w, caret_area, kYellow) > 0, lit) << ago;
    if (!lit) {
      EXPECT_GT(count_pixels(*w, caret_area, kPanel), 0u) << ago;
    }
  }
  // The window tick redraws the active editor when the phase changes.
  change([&](RootView& view) { view.shell.caret_blink->since = h.app().now_ms(); });
  ASSERT_GT(count_pixels(*w, caret_area, kYellow), 0u);
  h.advance(300);
  EXPECT_EQ(count_pixels(*w, caret_area, kYellow), 0u);
}

TEST_F(EditorPane, EditingKeys) {
  struct Case {
    const char* name;
    std::string text;
    size_t caret;
    std::vector<std::string> keys;
    std::string want_text;
    size_t want_start, want_end;
  };
  const std::vector<Case> cases = {
      {"home goes to the line start", "ab\ncd", 4, {"home"}, "ab\ncd", 3, 3},
      {"ctrl+a selects all", "ab\ncd", 4, {"ctrl+a"}, "ab\ncd", 0, 5},
      {"super+a selects all too", "ab\ncd", 4, {"super+a"}, "ab\ncd", 0, 5},
      {"tab inserts four spaces", "ab", 1, {"tab"}, "a    b", 5, 5},
      {"enter inserts a line feed", "ab", 1, {"enter"}, "a\nb", 2, 2},
      {"alt+backspace deletes a word", "one two", 7, {"alt+backspace"}, "one ", 4, 4},
      {"ctrl+backspace deletes a word", "ab\ncd ef", 8, {"ctrl+backspace"}, "ab\ncd ", 6, 6},
      {"ctrl+shift+backspace deletes to the line start", "ab\ncd", 5, {"ctrl+shift+backspace"}, "ab\n", 3, 3},
      {"ctrl+shift+delete deletes to the line end", "ab\ncd", 1, {"ctrl+shift+delete"}, "a\ncd", 1, 1},
      {"ctrl+z undoes, ctrl+shift+z redoes", "ab", 2, {"backspace", "ctrl+z", "ctrl+shift+z"}, "a", 1, 1},
      {"ctrl+y redoes", "ab", 2, {"backspace", "ctrl+z", "ctrl+y"}, "a", 1, 1},
      {"ctrl+left goes a word back", "ab cd", 5, {"ctrl+left"}, "ab cd", 3, 3},
      {"ctrl+shift+home selects to the text's start", "ab\ncd", 4, {"ctrl+shift+home"}, "ab\ncd", 0, 4},
      {"shift extends the arrows", "abc", 3, {"shift+left", "shift+left"}, "abc", 1, 3},
  };
  for (const auto& c : cases) {
    open_file("k", c.text);
    change([&](RootView& view) {
      auto& b = view.model.editor->buffer;
      b.sel_start = b.sel_end = c.caret;
    });
    for (const auto& k : c.keys) press(k);
    EXPECT_EQ(buffer().text, c.want_text) << c.name;
    EXPECT_EQ(buffer().sel_start, c.want_start) << c.name;
    EXPECT_EQ(buffer().sel_end, c.want_end) << c.name;
  }

  // With the palette or the settings open the editor takes no key and shows no caret.
  open_file("k", "ab");
  for (auto flag : {&AppState::palette_open, &AppState::settings_open}) {
    change([&](RootView& view) { view.model.*flag = true; });
    EXPECT_FALSE(w->find("editor-caret"));
    press("backspace");
    EXPECT_EQ(buffer().text, "ab");
    change([&](RootView& view) { view.model.*flag = false; });
  }
}

TEST_F(EditorPane, MouseSelectsInEditableAndReadOnlyFiles) {
  open_file("m", "hello world");
  const auto row = line(0)->bounds;
  const float pad = 11.25f;
  // A mono character is the same width everywhere: measure it from the caret's place.
  change([](RootView& view) {
    auto& b = view.model.editor->buffer;
    b.sel_start = b.sel_end = 6;
  });
  auto at = [&](size_t column) {
    // The middle of the gap before `column`, a quarter character in.
    const float char_width = 6.77f;
    return ui::Point{row.x + pad + char_width * static_cast<float>(column) + 1, row.y + row.height / 2};
  };
  ui::headless::click(*w, at(2), ui::MouseButton::Left, ui::Modifiers{.shift = true});
  h.app().run_until_idle();
  EXPECT_EQ(buffer().sel_start, 2u);
  EXPECT_EQ(buffer().sel_end, 6u);
  EXPECT_TRUE(buffer().reversed);

  // A drag from 1 to 4.
  w->dispatch_mouse_down(at(1), ui::MouseButton::Left, {});
  w->dispatch_mouse_move(at(4), ui::button_bit(ui::MouseButton::Left), {});
  w->dispatch_mouse_up(at(4), ui::MouseButton::Left, {});
  h.app().run_until_idle();
  EXPECT_EQ(buffer().sel_start, 1u);
  EXPECT_EQ(buffer().sel_end, 4u);
  EXPECT_FALSE(buffer().reversed);

  // A read-only file: the click gives the focus and, as in an editable file, puts the
  // caret where it was; a drag selects and Ctrl+C copies that selection.
  open_file("r", "read only", true);
  change([](RootView& view) { view.model.composer_focus = true; });
  w->dispatch_mouse_down(at(1), ui::MouseButton::Left, {});
  w->dispatch_mouse_move(at(4), ui::button_bit(ui::MouseButton::Left), {});
  w->dispatch_mouse_up(at(4), ui::MouseButton::Left, {});
  h.app().run_until_idle();
  EXPECT_TRUE(v().model.editor_focus);
  EXPECT_FALSE(v().model.composer_focus);
  EXPECT_EQ(buffer().sel_start, 1u);
  EXPECT_EQ(buffer().sel_end, 4u);
}

// A read-only excerpt of a 1 MB file: a mouse drag over its lines selects, and Ctrl+C
// copies that selection, not one made before it.
TEST_F(EditorPane, ADragInALargeReadOnlyFileSelectsWhatCtrlCCopies) {
  std::string big;
  for (size_t i = 0; big.size() < 1'000'000; ++i) big += "row " + std::to_string(i) + " of the log\n";
  testsupport::write_file(h.workdir() / "big.log", big);
  change([&](RootView& view) {
    view.shell.project_root = h.workdir();
    workbench::open_file_in_viewer(view, "big.log");
  });
  ASSERT_TRUE(v().model.editor && v().model.editor->read_only);
  // An older selection, which the copy must not take.
  change([](RootView& view) {
    auto& b = view.model.editor->buffer;
    b.sel_start = 0;
    b.sel_end = 3;
  });
  const auto first = line(1)->bounds;
  const auto second = line(2)->bounds;
  const ui::Point from{first.x + 1, first.y + first.height / 2};
  const ui::Point to{second.right() - 1, second.y + second.height / 2};
  w->dispatch_mouse_down(from, ui::MouseButton::Left, {});
  w->dispatch_mouse_move(to, ui::button_bit(ui::MouseButton::Left), {});
  w->dispatch_mouse_up(to, ui::MouseButton::Left, {});
  h.app().run_until_idle();
  EXPECT_EQ(buffer().selected_text(), "row 1 of the log\nrow 2 of the log");
  press("cmd+c");
  EXPECT_EQ(h.app().clipboard().read_text(), "row 1 of the log\nrow 2 of the log");
}

TEST_F(EditorPane, Clipboard) {
  open_file("c", "xy");
  press("cmd+down");  // the paste goes after the text
  h.app().clipboard().write_text("a\r\nb\rc");
  press("cmd+v");
  EXPECT_EQ(buffer().text, "xya\nb\nc");
  press("cmd+a");
  press("cmd+c");
  EXPECT_EQ(h.app().clipboard().read_text(), "xya\nb\nc");
  press("shift+left");  // the selection from 0 to the end
  change([](RootView& view) {
    auto& b = view.model.editor->buffer;
    b.sel_start = 0;
    b.sel_end = 2;
  });
  press("cmd+x");
  EXPECT_EQ(buffer().text, "a\nb\nc");
  EXPECT_EQ(h.app().clipboard().read_text(), "xy");

  // Cut on a read-only excerpt only copies.
  open_file("r", "keep", true);
  change([](RootView& view) {
    auto& b = view.model.editor->buffer;
    b.sel_start = 0;
    b.sel_end = 2;
  });
  h.with_view(w, [&](RootView& view, RootCx&) { view.nb().cut_editor(view, h.app()); });
  EXPECT_EQ(buffer().text, "keep");
  EXPECT_EQ(h.app().clipboard().read_text(), "ke");
}

// 20,000 numbered lines.
std::string numbered_lines(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += "line " + std::to_string(i) + (i + 1 < n ? "\n" : "");
  return text;
}

TEST_F(EditorPane, TheViewFollowsTheCaretAfterEveryMoveAndEdit) {
  open_file("big", numbered_lines(20000));
  press("cmd+up");
  EXPECT_TRUE(line(0));
  // The end of the text: its line is drawn inside the body, and typed text shows there.
  press("cmd+down");
  auto shown = [&](size_t k) {
    const auto row = line(k);
    const auto body = w->find("editor-body");
    return row && body && row->bounds.y >= body->bounds.y - 0.5f && row->bounds.bottom() <= body->bounds.bottom() + 0.5f;
  };
  EXPECT_TRUE(shown(19999));
  h.type(w, "END");
  EXPECT_TRUE(shown(19999));
  EXPECT_EQ(testing::drawn_text(*w, "editor-line/19999"), "line 19999END");
  // Back to the top by keys, then one line down: the view moves just enough.
  press("cmd+up");
  EXPECT_TRUE(shown(0));
  const size_t top = v().workbench.editor_list.logical_scroll_top().item;
  EXPECT_EQ(top, 0u);
  press("down");
  EXPECT_EQ(v().workbench.editor_list.logical_scroll_top().item, 0u);
}

TEST_F(EditorPane, PageKeysMoveTheCaretByAPageAndTheWheelThreeLinesPerNotch) {
  open_file("big", numbered_lines(20000));
  press("cmd+up");
  const auto body = w->find("editor-body");
  ASSERT_TRUE(body);
  const size_t rows = static_cast<size_t>(v().workbench.editor_list.viewport_bounds()->height / 23.0f);
  ASSERT_GT(rows, 3u);
  for (int i = 0; i < 3; ++i) press("pagedown");
  auto caret_line = [&] {
    const auto& b = buffer();
    return static_cast<size_t>(std::count(b.text.begin(), b.text.begin() + static_cast<long>(b.caret()), '\n'));
  };
  EXPECT_EQ(caret_line(), 3 * rows);
  const size_t top = v().workbench.editor_list.logical_scroll_top().item;
  EXPECT_LE(top, 3 * rows);
  EXPECT_GE(top + rows, 3 * rows);
  press("shift+pageup");
  EXPECT_EQ(caret_line(), 2 * rows);
  EXPECT_EQ(buffer().sel_end - buffer().sel_start > 0, true);

  // Ten notches down from the top: thirty lines.
  press("cmd+up");
  const ui::Point over{body->bounds.x + 40, body->bounds.y + 40};
  for (int i = 0; i < 10; ++i) ui::headless::wheel(*w, over, -1);
  h.app().run_until_idle();
  EXPECT_EQ(v().workbench.editor_list.logical_scroll_top().item, 30u);
  // The caret did not move, so the view stays where the wheel put it.
  EXPECT_EQ(caret_line(), 0u);
}

TEST_F(EditorPane, LineIndexFollowsTheRevisionAndIsNotRebuiltIdly) {
  std::string text(200, 'a');
  text[100] = '\n';  // far from the five sampled bytes (0, 50, 100 is sampled: use 120)
  text[100] = 'a';
  text[120] = '\n';
  open_file("l", text);
  ASSERT_TRUE(line(1));
  const uint64_t builds = v().workbench.line_index_builds;
  change([](RootView&) {});
  change([](RootView&) {});
  EXPECT_EQ(v().workbench.line_index_builds, builds);

  // The same length and the same sampled bytes: only the revision tells.
  const uint64_t before = text_fingerprint(buffer().text);
  change([](RootView& view) {
    auto& b = view.model.editor->buffer;
    b.sel_start = 120;
    b.sel_end = 121;
    b.insert("x");
  });
  EXPECT_EQ(text_fingerprint(buffer().text), before);
  EXPECT_FALSE(line(1));
  EXPECT_EQ(v().workbench.line_index_builds, builds + 1);

  // A new file starts at its top, and a new line keeps the view where it was.
  std::string many;
  for (int i = 0; i < 80; ++i) many += "row " + std::to_string(i) + "\n";
  open_file("many", many);
  const float top = w->find("editor-body")->bounds.y;
  ASSERT_TRUE(line(0));
  EXPECT_EQ(line(0)->bounds.y, top);
  press("cmd+up");
  press("enter");
  ASSERT_TRUE(line(0));
  EXPECT_EQ(line(0)->bounds.y, top);
}

}  // namespace
}  // namespace brackwin
