// The window following what other programs do in its project: rows of Files, the
// picker's whole list and Review follow files made, renamed and removed from outside,
// and the open file follows the disk (read again when clean, a prompt under edits).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <thread>

#include <fmt/format.h>

#include "base/file_io.h"
#include "braklog/braklog.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes_entries.h"
#include "brackwin/tests/harness.h"
#include "brackwin/tests/workbench_support.h"
#include "brackwin/workbench/editor_follow.h"
#include "brackwin/workbench/editor_pane.h"
#include "brackwin/workbench/file_open.h"
#include "brackwin_core/i18n/i18n.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
using testing::WindowHarness;
using testsupport::write_file;

// A window on a small git project, with the real editor entries.
struct Followed {
  testsupport::TempDir dir;
  WindowHarness h;
  ui::Window* w = nullptr;

  Followed() {
    write_file(dir / "README.md", "# readme\n");
    write_file(dir / "src/main.c", "int main(void) { return 0; }\n");
    testing::git(dir.path(), {"init", "-q"});
    testing::git(dir.path(), {"-c", "user.name=t", "-c", "user.email=t@t", "add", "."});
    testing::git(dir.path(), {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "start"});
    h.options.neighbours = std::make_shared<const Neighbours>(testing::workbench_table(h.calls));
    w = h.open_main();
    h.with_view(w, [&](RootView& v, RootCx&) {
      v.settings.onboarding = false;
      v.settings.signed_in = true;
      v.rescan_project(dir.path().string());
      // A write before the watches are in place would raise no event.
      v.sidebar.watch->wait_applied();
    });
    h.advance(50);
  }

  RootView& v() { return h.view(w); }

  // Lets the window run (virtual ticks, real time for the watch's worker) until `done`
  // holds; a generous bound that only a fault reaches. No in-app action is taken.
  bool until(const std::function<bool(RootView&)>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      h.advance(50);
      if (done(v())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static bool has_row(const RootView& v, const std::string& rel) {
    const auto& nodes = v.sidebar.tree.nodes;
    return std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.rel == rel; });
  }
  static bool picker_lists(const RootView& v, const std::string& rel) {
    if (!v.sidebar.project_files) return false;
    const auto list = v.sidebar.project_files->current(v.shell.project_root);
    if (!list) return false;
    for (size_t i = 0; i < list->size(); ++i) {
      if (list->path(i) == rel) return true;
    }
    return false;
  }
  static bool reviews(const RootView& v, const std::string& rel) {
    const auto& files = v.model.review_files;
    return std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.path == rel; });
  }
};

TEST(DiskFollow, FilesThePickerAndReviewFollowChangesMadeOutside) {
  Followed f;
  f.h.with_view(f.w, [](RootView& v, RootCx& cx) {
    v.model.side_panel_open = true;
    v.model.review_open = true;
    cx.notify();
  });
  f.h.advance(50);

  struct Step {
    const char* what;
    std::function<void()> act;
    std::function<bool(RootView&)> shows;
  };
  const Step steps[] = {
      {"a file made by a shell", [&] { write_file(f.dir / "new.txt", "n\n"); },
       [](RootView& v) { return Followed::has_row(v, "new.txt") && Followed::picker_lists(v, "new.txt"); }},
      {"a rename", [&] { fs::rename(f.dir / "new.txt", f.dir / "renamed.txt"); },
       [](RootView& v) {
         return Followed::has_row(v, "renamed.txt") && !Followed::has_row(v, "new.txt") &&
                Followed::picker_lists(v, "renamed.txt");
       }},
      {"a removal", [&] { fs::remove(f.dir / "renamed.txt"); },
       [](RootView& v) { return !Followed::has_row(v, "renamed.txt") && !Followed::picker_lists(v, "renamed.txt"); }},
      {"a new folder with a file", [&] { write_file(f.dir / "lib/util.c", ""); },
       [](RootView& v) { return Followed::has_row(v, "lib") && Followed::has_row(v, "lib/util.c"); }},
      {"a tracked file changed in place", [&] { write_file(f.dir / "src/main.c", "int main(void) { return 1; }\n"); },
       [](RootView& v) { return Followed::reviews(v, "src/main.c"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_TRUE(f.until(step.shows));
  }
}

// Focusing another pane shows its folder through the panes' own scan: the folder then
// followed is that one, and the rows of the folder left behind never come back.
TEST(DiskFollow, TheFocusedPanesFolderIsTheOneFollowed) {
  Followed f;
  testsupport::TempDir other;
  write_file(other / "b.txt", "b\n");
  f.h.with_view(f.w, [&](RootView& v, RootCx& cx) {
    v.model.set_split_layout(brackwin_core::split::SplitLayout::LeftRight);
    v.model.pane_roots = {f.dir.path().string(), other.path().string()};
    v.nb().ensure_pane_state(v);
    focus_pane(ViewPanes(v).window(), 1);
    cx.notify();
  });
  f.h.advance(50);
  ASSERT_EQ(f.v().shell.project_root, other.path());
  ASSERT_TRUE(Followed::has_row(f.v(), "b.txt"));

  write_file(f.dir / "left_behind.txt", "");
  write_file(other / "made_outside.txt", "");
  EXPECT_TRUE(f.until([](RootView& v) { return Followed::has_row(v, "made_outside.txt"); }));
  EXPECT_TRUE(Followed::has_row(f.v(), "b.txt"));
  EXPECT_FALSE(Followed::has_row(f.v(), "left_behind.txt"));
  EXPECT_FALSE(Followed::has_row(f.v(), "README.md"));
}

// A window on a project folder of its own ("project" in a temporary folder), its watch
// in place.
struct WatchedFolder {
  testsupport::TempDir parent;
  fs::path root = parent / "project";
  WindowHarness h;
  ui::Window* w = nullptr;

  explicit WatchedFolder(const std::vector<std::string>& files) {
    for (const auto& f : files) write_file(root / f, "");
    h.options.neighbours = std::make_shared<const Neighbours>(testing::workbench_table(h.calls));
    w = h.open_main();
    h.with_view(w, [&](RootView& v, RootCx&) {
      v.settings.onboarding = false;
      v.settings.signed_in = true;
      v.rescan_project(root.string());
      v.sidebar.watch->wait_applied();
    });
    h.advance(50);
  }
  RootView& v() { return h.view(w); }
  // Lets the window run until `done` holds (see `Followed::until`).
  bool until(const std::function<bool(RootView&)>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      h.advance(50);
      if (done(v())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// A project folder removed or renamed away by another program: the rows stay as they
// were and the window says why, instead of turning into an empty list.
TEST(DiskFollow, AProjectFolderGoneFromDiskKeepsItsRowsAndSaysSo) {
  for (const auto& c : testsupport::ways_a_folder_leaves_disk()) {
    SCOPED_TRACE(c.what);
    WatchedFolder f({"README.md", "src/main.c"});
    c.act(f.root);
    const std::string told =
        brackwin_core::i18n::tf(brackwin_core::i18n::Lang::English, "files.root_missing", f.root.string());
    f.until([&](RootView& v) { return v.shell.toast == told; });
    EXPECT_EQ(f.v().shell.toast, told);
    EXPECT_TRUE(Followed::has_row(f.v(), "README.md"));
    EXPECT_TRUE(Followed::has_row(f.v(), "src/main.c"));
  }
}

// The project folder removed (or renamed away) and made again with other files: Files
// follows it again, its new files show and open.
TEST(DiskFollow, AProjectFolderMadeAgainIsScannedAndWatchedAgain) {
  for (const auto& c : testsupport::ways_a_folder_leaves_disk()) {
    SCOPED_TRACE(c.what);
    WatchedFolder f({"README.md"});
    c.act(f.root);
    ASSERT_TRUE(f.until([](RootView& v) { return v.sidebar.root_missing_told; }));
    write_file(f.root / "again.txt", "made again\n");
    write_file(f.root / "src/new.c", "int n;\n");
    ASSERT_TRUE(f.until([](RootView& v) { return Followed::has_row(v, "again.txt") && Followed::has_row(v, "src"); }));
    EXPECT_FALSE(Followed::has_row(f.v(), "README.md"));
    // Watched again: a file made after the folder came back shows too.
    write_file(f.root / "later.txt", "later\n");
    EXPECT_TRUE(f.until([](RootView& v) { return Followed::has_row(v, "later.txt"); }));
    f.h.with_view(f.w, [](RootView& v, RootCx&) { workbench::open_file_in_viewer(v, "again.txt"); });
    ASSERT_TRUE(f.v().model.editor.has_value());
    EXPECT_EQ(f.v().model.editor->buffer.text, "made again\n");
  }
}

// The open, clean file follows its project folder removed and made again: it says it
// is no longer on disk while there is none, then shows the new file's text.
TEST(DiskFollow, TheOpenFileFollowsItsFolderMadeAgain) {
  for (const auto& c : testsupport::ways_a_folder_leaves_disk()) {
    SCOPED_TRACE(c.what);
    WatchedFolder f({"a.txt"});
    f.h.with_view(f.w, [](RootView& v, RootCx&) { workbench::open_file_in_viewer(v, "a.txt"); });
    ASSERT_TRUE(f.v().model.editor.has_value());
    const std::string before = f.v().model.editor->buffer.text;
    c.act(f.root);
    ASSERT_TRUE(f.until([](RootView& v) { return v.sidebar.root_missing_told; }));
    EXPECT_TRUE(f.until([](RootView& v) { return v.model.editor && v.model.editor->disk_gone; }));
    EXPECT_EQ(f.v().model.editor->buffer.text, before);
    write_file(f.root / "a.txt", "the new a\n");
    ASSERT_TRUE(f.until([](RootView& v) { return v.model.editor && v.model.editor->buffer.text == "the new a\n"; }));
    EXPECT_FALSE(f.v().model.editor->disk_gone);
    EXPECT_FALSE(f.v().model.editor->external_changed);
    EXPECT_FALSE(f.v().model.editor->unsaved());
  }
}

TEST(DiskFollow, ACleanOpenFileReadsTheDiskAndEditsUnderAChangeAsk) {
  Followed f;
  const fs::path path = f.dir / "notes.txt";
  write_file(path, "one\ntwo\nthree\n");
  f.h.with_view(f.w, [&](RootView& v, RootCx& cx) {
    v.model.open_editor(brackwin_core::state::FileEditor::create("notes.txt", path.string(), "one\ntwo\nthree\n", false));
    v.model.editor->buffer.move_to(5, false);  // line 2, column 1
    v.workbench.editor_list_items = kEditorListUnset;
    cx.notify();
  });
  // Clean: an agent rewrites the file; the editor shows it, the caret stays on line 2.
  write_file(path, "ONE\nTWO\nTHREE\nfour\n");
  ASSERT_TRUE(f.until([](RootView& v) { return v.model.editor->buffer.text == "ONE\nTWO\nTHREE\nfour\n"; }));
  EXPECT_EQ(f.v().model.editor->buffer.caret(), 5u);
  EXPECT_FALSE(f.v().model.editor->unsaved());

  // Under unsaved edits the editor asks, and each answer does what it says.
  struct Case {
    const char* answer;
    void (*act)(RootView&);
    const char* disk;
    const char* after;  // the editor's text after the answer
    bool unsaved;
  };
  const Case cases[] = {
      {"Reload", reload_from_disk, "from disk 1\n", "from disk 1\n", false},
      {"Keep mine", keep_mine, "from disk 2\n", "mine\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    f.h.with_view(f.w, [](RootView& v, RootCx& cx) {
      auto& b = v.model.editor->buffer;
      b.edit().replace(0, b.text.size(), "mine\n");
      cx.notify();
    });
    write_file(path, c.disk);
    ASSERT_TRUE(f.until([](RootView& v) { return v.model.editor->external_changed; }));
    f.h.advance(50);
    EXPECT_TRUE(f.w->find("editor-reload").has_value());
    EXPECT_TRUE(f.w->find("editor-keep-mine").has_value());
    EXPECT_EQ(f.v().model.editor->buffer.text, "mine\n") << "the edits are never replaced unasked";
    f.h.with_view(f.w, [&](RootView& v, RootCx& cx) {
      c.act(v);
      cx.notify();
    });
    f.h.advance(50);
    EXPECT_EQ(f.v().model.editor->buffer.text, c.after);
    EXPECT_EQ(f.v().model.editor->unsaved(), c.unsaved);
    EXPECT_FALSE(f.w->find("editor-reload").has_value());
  }
  // Keeping mine: the next save writes them without asking again.
  f.h.with_view(f.w, [](RootView& v, RootCx&) { v.nb().save_editor(v); });
  EXPECT_EQ(*base::read_whole_file(path), "mine\n");
}

// Another program's change to an open file "one\ntwo\nthree\n", and what the disk then
// holds.
struct OutsideChange {
  enum Kind { Text, NotText, Gone, SameBytes };
  const char* what;
  void (*act)(const fs::path& file);
  Kind kind;
  std::string disk;  // the file's bytes after it (Text, NotText)
};

const std::string kLatin1 = "caf\xe9 cr\xe8me\nna\xefve\n";

const std::vector<OutsideChange>& outside_changes() {
  static const std::vector<OutsideChange> changes = {
      {"append",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "four\n"; },
       OutsideChange::Text, "one\ntwo\nthree\nfour\n"},
      {"in-place rewrite", [](const fs::path& p) { write_file(p, "ONE\nTWO\nTHREE\n"); }, OutsideChange::Text,
       "ONE\nTWO\nTHREE\n"},
      {"rename over",
       [](const fs::path& p) {
         write_file(p.string() + ".new", "uno\ndos\n");
         fs::rename(p.string() + ".new", p);
       },
       OutsideChange::Text, "uno\ndos\n"},
      {"Latin-1 rewrite", [](const fs::path& p) { write_file(p, kLatin1); }, OutsideChange::NotText, kLatin1},
      {"delete", [](const fs::path& p) { fs::remove(p); }, OutsideChange::Gone, ""},
      {"rename away", [](const fs::path& p) { fs::rename(p, p.string() + ".moved"); }, OutsideChange::Gone, ""},
  };
  return changes;
}

constexpr const char* kOriginal = "one\ntwo\nthree\n";

// The line the caret is on.
size_t caret_line(const RootView& v) {
  const auto& b = v.model.editor->buffer;
  return static_cast<size_t>(std::count(b.text.begin(), b.text.begin() + static_cast<long>(b.caret()), '\n'));
}

// A desktop opener first on PATH that records what it was given; set before any window
// thread starts.
struct FakeOpener {
  testsupport::TempDir bin;
  fs::path opened_log = bin / "opened.log";
  std::optional<testsupport::ScopedEnv> path;

  FakeOpener() {
    write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + opened_log.string() + "'\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    path.emplace("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  }
};

// A window on a project with the fake opener, and keys sent as the user types them.
struct Outside : FakeOpener, Followed {
  int files = 0;

  Outside() { braklog::init(); }  // the save's warnings are read back

  void press(std::string_view chord) {
    w->dispatch_key_down(testing::key_event(chord));
    h.app().run_until_idle();
    h.advance(50);
  }
  // A new file of the project, opened as the tree opens one, the caret on its second
  // line: as left there (clean), or after typing "mine " at its start (unsaved).
  fs::path open_new(bool unsaved) {
    const std::string rel = fmt::format("f{}.txt", files++);
    const fs::path file = dir / rel;
    write_file(file, kOriginal);
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      workbench::open_file_in_viewer(v, rel);
      v.model.editor->buffer.move_to(5, false);
      if (unsaved) {
        v.model.editor->buffer.move_to(4, false);
        v.model.editor->buffer.insert("mine ");
      }
      cx.notify();
    });
    h.advance(50);
    return file;
  }
  std::string text(const std::string& id) { return testing::drawn_text(*w, id); }
  bool shown(const std::string& id) { return w->find(id).has_value(); }
};

// A file the user made longer than the editor reads of a file is compared whole with
// what the save wrote: a later touch is no change, and the next save asks nothing.
TEST(DiskFollow, ASavedFileLongerThanTheEditorsReadIsComparedWhole) {
  Outside o;
  const fs::path file = o.open_new(false);
  o.h.with_view(o.w, [&](RootView& v, RootCx& cx) {
    v.model.editor->buffer.insert(std::string(workbench::kReadLimit + 1000, 'x'));
    cx.notify();
  });
  o.press("cmd+s");
  ASSERT_GT(fs::file_size(file), workbench::kReadLimit);
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(10));
  o.h.with_view(o.w, [&](RootView& v, RootCx& cx) {
    v.model.editor->buffer.insert("y");
    cx.notify();
  });
  o.press("cmd+s");
  EXPECT_FALSE(o.shown("editor-external"));
  EXPECT_EQ(testsupport::read_file(file), o.v().model.editor->bytes_to_save());
}

// Every outside change of an open file, clean and under unsaved edits, as the watch
// finds it: text follows a clean file (the caret keeps its line); otherwise the header
// says what happened, the first Ctrl+S writes nothing and says why, the second
// overwrites; Reload takes the disk's bytes; a file gone from disk is written again.
TEST(DiskFollow, EveryOutsideChangeIsToldAndOnlyASecondSaveOverwritesIt) {
  Outside o;
  const std::string told = "⚠ Changed externally — Reload or Keep mine";
  const std::string refused = "⚠ Changed externally — Ctrl+S again to overwrite";
  for (const OutsideChange& c : outside_changes()) {
    for (const bool unsaved : {false, true}) {
      for (const bool reload : {false, true}) {
        // Nothing to read back from a file gone: no Reload is offered.
        if (c.kind == OutsideChange::Gone && reload) continue;
        SCOPED_TRACE(fmt::format("{}, {}, {}", c.what, unsaved ? "unsaved edits" : "clean", reload ? "Reload" : "Ctrl+S"));
        const fs::path file = o.open_new(unsaved);
        const std::string mine = o.v().model.editor->bytes_to_save();
        c.act(file);
        if (c.kind == OutsideChange::Gone) {
          ASSERT_TRUE(o.until([](RootView& v) { return v.model.editor->disk_gone; }));
          EXPECT_EQ(o.text("editor-gone"), "⚠ No longer on disk — Ctrl+S writes it again");
          EXPECT_FALSE(o.shown("editor-reload"));
          EXPECT_FALSE(o.shown("editor-external"));
          EXPECT_EQ(o.v().model.editor->bytes_to_save(), mine);
          o.press("cmd+s");
          EXPECT_EQ(testsupport::read_file(file), mine) << "written again, as the user asked";
          EXPECT_FALSE(o.shown("editor-gone"));
          continue;
        }
        if (c.kind == OutsideChange::Text && !unsaved) {
          // Nothing to lose: the editor shows the disk's text, the caret on its line.
          ASSERT_TRUE(o.until([&](RootView& v) { return v.model.editor->bytes_to_save() == c.disk; }));
          EXPECT_EQ(caret_line(o.v()), 1u);
          EXPECT_FALSE(o.shown("editor-external"));
          EXPECT_FALSE(o.v().model.editor->unsaved());
          o.press("cmd+s");
          EXPECT_EQ(testsupport::read_file(file), c.disk);
          continue;
        }
        ASSERT_TRUE(o.until([](RootView& v) { return v.model.editor->external_changed; }));
        o.h.advance(50);
        EXPECT_EQ(o.text("editor-external"), told);
        EXPECT_TRUE(o.shown("editor-reload"));
        EXPECT_TRUE(o.shown("editor-keep-mine"));
        EXPECT_EQ(o.v().model.editor->bytes_to_save(), mine) << "the editor's text is never replaced unasked";
        if (!reload) {
          const size_t warned = testing::logged("파일 외부 변경 감지: ");
          o.press("cmd+s");
          EXPECT_EQ(testsupport::read_file(file), c.disk) << "the watch's notice is not the first save";
          EXPECT_EQ(o.text("editor-external"), refused);
          EXPECT_EQ(testing::logged("파일 외부 변경 감지: "), warned + 1);
          o.press("cmd+s");
          EXPECT_EQ(testsupport::read_file(file), mine);
          EXPECT_FALSE(o.shown("editor-external"));
          continue;
        }
        ASSERT_TRUE(o.h.click(o.w, "editor-reload"));
        o.h.advance(50);
        if (c.kind == OutsideChange::NotText) {
          // Opened as the editor opens any file that is not text: by the desktop.
          EXPECT_FALSE(o.v().model.editor.has_value());
          const fs::path opened = o.opened_log;
          EXPECT_TRUE(o.until([&](RootView&) { return testsupport::read_file(opened) == file.string() + "\n"; }));
          fs::remove(o.opened_log);
          continue;
        }
        EXPECT_EQ(o.v().model.editor->bytes_to_save(), c.disk);
        EXPECT_FALSE(o.v().model.editor->unsaved());
        EXPECT_EQ(caret_line(o.v()), 1u);
        EXPECT_FALSE(o.shown("editor-external"));
      }
    }
  }
}

// Told of a change and refused once, the user is told again of a later change: the
// next save still writes nothing.
TEST(DiskFollow, AChangeAfterARefusedSaveIsToldAgain) {
  Outside o;
  const fs::path file = o.open_new(true);
  write_file(file, "first\n");
  ASSERT_TRUE(o.until([](RootView& v) { return v.model.editor->external_changed; }));
  o.press("cmd+s");
  ASSERT_TRUE(o.v().model.editor->overwrite_next);
  write_file(file, "second, longer\n");
  ASSERT_TRUE(o.until([](RootView& v) { return !v.model.editor->overwrite_next; }));
  EXPECT_EQ(o.text("editor-external"), "⚠ Changed externally — Reload or Keep mine");
  o.press("cmd+s");
  EXPECT_EQ(testsupport::read_file(file), "second, longer\n");
  o.press("cmd+s");
  EXPECT_EQ(testsupport::read_file(file), "one\nmine two\nthree\n");
}

// A program that rewrites the file in place may be seen half done, the file emptied
// first: the caret still comes back to its line, and the view keeps it in sight.
TEST(DiskFollow, AnInPlaceRewriteSeenHalfDoneKeepsTheCaretsLine) {
  Outside o;
  std::string before, after;
  for (int k = 0; k < 150; ++k) {
    before += fmt::format("line {}\n", k);
    after += fmt::format("LINE {}\n", k);
  }
  write_file(o.dir / "long.txt", before);
  o.h.with_view(o.w, [&](RootView& v, RootCx& cx) {
    workbench::open_file_in_viewer(v, "long.txt");
    cx.notify();
  });
  o.h.advance(50);
  o.h.with_view(o.w, [&](RootView& v, RootCx& cx) {
    v.model.editor->buffer.move_to(before.find("line 120") + 3, false);
    cx.notify();
  });
  o.h.advance(50);
  ASSERT_TRUE(o.shown("editor-line/120"));

  write_file(o.dir / "long.txt", "");
  ASSERT_TRUE(o.until([](RootView& v) { return v.model.editor->buffer.text.empty(); }));
  write_file(o.dir / "long.txt", after);
  ASSERT_TRUE(o.until([&](RootView& v) { return v.model.editor->buffer.text == after; }));
  o.h.advance(50);
  EXPECT_EQ(caret_line(o.v()), 120u);
  EXPECT_EQ(o.v().model.editor->buffer.caret(), after.find("LINE 120") + 3);
  EXPECT_TRUE(o.shown("editor-line/120")) << "the caret's line stays in view";
}

// Without a watch (the file outside the project), the save alone compares the disk with
// what the editor read: a change in any encoding stops the first save and the second
// overwrites; a touch changes no bytes and stops nothing; a file gone is written again.
TEST(DiskFollow, TheSaveAloneFindsEveryOutsideChange) {
  Outside o;
  testsupport::TempDir elsewhere;
  std::vector<OutsideChange> changes = outside_changes();
  changes.push_back({"touch",
                     [](const fs::path& p) {
                       fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(10));
                     },
                     OutsideChange::SameBytes, ""});
  int n = 0;
  for (const OutsideChange& c : changes) {
    for (const bool unsaved : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.what, unsaved ? "unsaved edits" : "clean"));
      const fs::path file = elsewhere / fmt::format("f{}.txt", n++);
      write_file(file, kOriginal);
      o.h.with_view(o.w, [&](RootView& v, RootCx& cx) {
        auto read = workbench::read_for_editor(file);
        ASSERT_TRUE(read.ok());
        auto f = brackwin_core::state::FileEditor::create(file.filename().string(), file.string(), read->bytes, false);
        f.disk = workbench::record_of(*read);
        v.model.open_editor(std::move(f));
        if (unsaved) v.model.editor->buffer.insert("mine ");
        v.workbench.editor_list_items = kEditorListUnset;
        cx.notify();
      });
      o.h.advance(50);
      const std::string mine = o.v().model.editor->bytes_to_save();
      c.act(file);
      o.press("cmd+s");
      if (c.kind == OutsideChange::Text || c.kind == OutsideChange::NotText) {
        EXPECT_EQ(testsupport::read_file(file), c.disk);
        EXPECT_EQ(o.text("editor-external"), "⚠ Changed externally — Ctrl+S again to overwrite");
        o.press("cmd+s");
      }
      EXPECT_EQ(testsupport::read_file(file), mine);
      EXPECT_FALSE(o.shown("editor-external"));
    }
  }
}

}  // namespace
}  // namespace brackwin
