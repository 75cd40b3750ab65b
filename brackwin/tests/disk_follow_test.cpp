// The window following what other programs do in its project: rows of Files, the
// picker's whole list and Review follow files made, renamed and removed from outside,
// and the open file follows the disk (read again when clean, a prompt under edits).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <thread>

#include "base/file_io.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes_entries.h"
#include "brackwin/tests/harness.h"
#include "brackwin/tests/workbench_support.h"
#include "brackwin/workbench/editor_follow.h"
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

}  // namespace
}  // namespace brackwin
