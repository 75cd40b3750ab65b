// The project as the window shows it: the tree lists every top-level entry however big
// the project, the file picker finds any file of it, file operations keep the folders
// the user opened, Review follows saves, file operations, agent turns and the project,
// the start-up folder has its card, and the palette's project commands do what they say.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/process.h"
#include "brackwin/tests/harness.h"
#include "brackwin/workbench/file_open.h"
#include "brackwin/workbench/side_panel.h"
#include "brackwin_core/project_name.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace state = brackwin_core::state;

void git(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", dir.string(), "-c", "user.email=t@example.invalid", "-c", "user.name=t"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = base::process::run(base::process::Command(argv));
  ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error().chain());
}

// A window on `root` with the real layers, the side panel open on Files.
struct Project : testing::WindowSteps {
  testsupport::TempDir bin;
  std::optional<testsupport::ScopedEnv> path;

  explicit Project(const fs::path& root) {
    // `gio trash` stands in as a plain removal, so Trash needs no desktop.
    testsupport::write_file(bin / "gio", "#!/bin/sh\n[ \"$1\" = trash ] && rm -rf \"$3\"\n");
    ::chmod((bin / "gio").c_str(), 0755);
    path.emplace("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
    w = h.open_main();
    set([&](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.shell = state::Shell::Workbench;
      v.model.composer_focus = false;
      v.model.side_panel_open = true;
      v.model.review_open = false;
      v.rescan_project(root.string());
      v.refresh_review();
    });
  }
  // Lets the ticks ask for the whole-project list and waits for its scan to finish.
  void settle_file_list() {
    h.advance(50);
    ASSERT_TRUE(view().sidebar.project_files);
    view().sidebar.project_files->wait_idle();
    h.advance(50);
  }
  std::vector<std::string> picker(const std::string& query) {
    view().model.file_picker_query = query;
    return workbench::file_picker_matches(view());
  }
  std::vector<std::string> visible() {
    std::vector<std::string> out;
    for (const auto* n : view().sidebar.tree.visible()) out.push_back(n->rel);
    return out;
  }
  // The changed files once git answered (off the window's thread), drawn.
  std::vector<std::string> review() {
    set([](RootView& v) { v.settle_review(); });
    std::vector<std::string> out;
    for (const auto& f : view().model.review_files) out.push_back(f.path);
    std::sort(out.begin(), out.end());
    return out;
  }
  void name_prompt(const std::string& target, bool rename, const std::string& input) {
    set([&](RootView& v) { v.sidebar.file_name_prompt = FileNamePrompt{target, rename, input}; });
    h.key(w, "enter");
    h.advance(50);
  }
};

TEST(ProjectTree, EveryTopLevelEntryIsListedAndThePickerFindsFilesBeyondTheCap) {
  testsupport::TempDir dir;
  // "aaa/" sorts first and holds more than the tree's cap below it.
  for (int f = 0; f < 2500; ++f) testsupport::write_file(dir / "aaa/corpus" / fmt::format("c{:04}", f), "");
  testsupport::write_file(dir / "base/result.h", "");
  testsupport::write_file(dir / "brackwin/root_view.h", "");
  testsupport::write_file(dir / "CMakeLists.txt", "");
  Project p(dir.path());
  ASSERT_EQ(p.view().sidebar.tree.nodes.size(), kProjectTreeLimit);
  EXPECT_EQ(p.visible(), (std::vector<std::string>{"CMakeLists.txt", "aaa", "base", "brackwin"}));
  EXPECT_NE(p.text("files-list").find("CMakeLists.txt"), std::string::npos) << p.text("files-list");

  p.settle_file_list();
  EXPECT_EQ(p.picker("root_view.h"), std::vector<std::string>{"brackwin/root_view.h"});
  // A file the capped tree does not hold.
  EXPECT_TRUE(p.view().sidebar.tree.search("c2499", 30).empty());
  EXPECT_EQ(p.picker("c2499"), std::vector<std::string>{"aaa/corpus/c2499"});

  // A file another program made a moment ago is found once the picker opens again, and
  // its row is drawn at the tick after the scan.
  testsupport::write_file(dir / "made_now.txt", "");
  p.set([](RootView& v) {
    v.model.file_picker_open = true;
    v.model.file_picker_query = "made_now";
  });
  p.settle_file_list();
  EXPECT_EQ(p.picker("made_now"), std::vector<std::string>{"made_now.txt"});
  EXPECT_NE(p.text("filepicker-results").find("made_now.txt"), std::string::npos) << p.text("filepicker-results");
}

TEST(ProjectTree, FileOperationsKeepTheOpenFoldersAndSelectTheirEntry) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "a/b/one.txt", "");
  testsupport::write_file(dir / "a/two.txt", "");
  testsupport::write_file(dir / "c/three.txt", "");
  testsupport::write_file(dir / "d/four.txt", "");
  Project p(dir.path());
  p.set([](RootView& v) {
    for (const char* folder : {"a", "a/b", "c"}) v.sidebar.tree.toggle(folder);
  });
  const std::set<std::string, std::less<>> open = {"a", "a/b", "c"};
  struct Case {
    const char* what;
    std::function<void()> run;
    std::optional<std::string> selected;
    std::set<std::string, std::less<>> expanded;
  };
  const Case cases[] = {
      {"new file", [&] { p.name_prompt("a/b", false, "new.txt"); }, "a/b/new.txt", open},
      {"rename", [&] { p.name_prompt("a/two.txt", true, "renamed.txt"); }, "a/renamed.txt", open},
      // A new file in a closed folder opens it, so that the new row shows.
      {"new file in a closed folder", [&] { p.name_prompt("d", false, "five.txt"); }, "d/five.txt",
       {"a", "a/b", "c", "d"}},
      {"trash", [&] { p.set([](RootView& v) { workbench::on_file_menu_click(v, "fm-delete", "c/three.txt"); }); },
       "d/five.txt", {"a", "a/b", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run();
    EXPECT_EQ(p.view().sidebar.tree.expanded, c.expanded);
    EXPECT_EQ(p.view().sidebar.selected, c.selected);
    if (c.selected) {
      const auto rows = p.visible();
      EXPECT_NE(std::find(rows.begin(), rows.end(), *c.selected), rows.end());
      EXPECT_NE(p.text("files-list").find(fs::path(*c.selected).filename().string()), std::string::npos);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "c/three.txt"));
  const auto rows = p.visible();
  EXPECT_EQ(std::find(rows.begin(), rows.end(), "c/three.txt"), rows.end());
}

TEST(Review, IsReadAgainAfterASaveAFileOperationATurnTheTabAndAProjectChange) {
  REQUIRE_PEER("git");
  testsupport::TempDir work;
  const fs::path a = work / "alpha";
  const fs::path b = work / "beta";
  for (const fs::path& repo : {a, b}) {
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
  }
  testsupport::write_file(a / "edit.txt", "one\n");
  testsupport::write_file(a / "gone.txt", "gone\n");
  testsupport::write_file(a / "turn.txt", "turn\n");
  git(a, {"add", "-A"});
  git(a, {"commit", "-q", "-m", "first"});
  testsupport::write_file(a / "last.txt", "last\n");
  git(a, {"add", "-A"});
  git(a, {"commit", "-q", "-m", "second"});
  testsupport::write_file(b / "y.txt", "y\n");
  git(b, {"add", "-A"});
  git(b, {"commit", "-q", "-m", "first"});
  testsupport::write_file(b / "z.txt", "z\n");
  git(b, {"add", "-A"});
  git(b, {"commit", "-q", "-m", "second"});

  Project p(a);
  // A clean tree shows the last commit.
  EXPECT_EQ(p.review(), std::vector<std::string>{"last.txt"});

  // A save from the editor.
  p.set([](RootView& v) {
    v.nb().open_file_in_viewer(v, "edit.txt");
    ASSERT_TRUE(v.model.editor);
    v.model.editor->buffer.text = "one\ntwo\n";
    v.nb().save_editor(v);
  });
  EXPECT_EQ(testsupport::read_file(a / "edit.txt"), "one\ntwo\n");
  EXPECT_EQ(p.review(), std::vector<std::string>{"edit.txt"});

  // A file operation.
  p.set([](RootView& v) { workbench::on_file_menu_click(v, "fm-delete", "gone.txt"); });
  EXPECT_EQ(p.review(), (std::vector<std::string>{"edit.txt", "gone.txt"}));

  // The end of an agent's turn.
  p.set([](RootView& v) { v.panes.panes[0].shared.running->store(true); });
  testsupport::write_file(a / "turn.txt", "changed by the agent\n");
  EXPECT_EQ(p.review(), (std::vector<std::string>{"edit.txt", "gone.txt"}));
  p.set([](RootView& v) { v.panes.panes[0].shared.running->store(false); });
  EXPECT_EQ(p.review(), (std::vector<std::string>{"edit.txt", "gone.txt", "turn.txt"}));

  // The Review tab coming on screen.
  git(a, {"checkout", "-q", "--", "turn.txt"});
  p.set([](RootView& v) { v.model.review_open = true; });
  EXPECT_EQ(p.review(), (std::vector<std::string>{"edit.txt", "gone.txt"}));
  EXPECT_NE(p.text("side-panel-scroll").find("edit.txt"), std::string::npos);

  // Another project: its list only, and the other project's diff is gone.
  p.set([](RootView& v) { workbench::on_review_row_click(v, 0); });
  ASSERT_TRUE(p.view().sidebar.review.selected);
  p.set([&](RootView& v) { v.rescan_project(b.string()); });
  EXPECT_EQ(p.review(), std::vector<std::string>{"z.txt"});
  EXPECT_FALSE(p.view().sidebar.review.selected);
  EXPECT_NE(p.text("side-panel-scroll").find("z.txt"), std::string::npos);
}

// git runs off the window's thread: while a slow git reads Review, and while it reads
// it again after a save, the window takes keys and draws them, the list says it is
// loading, and the answer is shown once git gives it.
TEST(ProjectReview, ASlowGitLeavesTheWindowDrawingAndTakingKeys) {
  REQUIRE_PEER("git");
  testsupport::TempDir dir;
  const fs::path a = dir.path();
  git(a, {"init", "-q", "-b", "main"});
  testsupport::write_file(a / "edit.txt", "one\n");
  testsupport::write_file(a / "other.txt", "1\n");
  git(a, {"add", "-A"});
  git(a, {"commit", "-q", "-m", "first"});
  testsupport::write_file(a / "other.txt", "2\n");
  Project p(a);
  // The project's watch would have Review read again when it sees the save, on its own
  // clock: it is stopped, and what it published before that is taken, so that only the
  // readings this test asks for are in flight.
  p.set([](RootView& v) {
    v.sidebar.watch->clear();
    v.sidebar.watch->wait_applied();
  });
  p.set([](RootView& v) { v.model.review_open = true; });
  EXPECT_EQ(p.review(), std::vector<std::string>{"other.txt"});
  p.set([](RootView& v) { v.nb().open_file_in_viewer(v, "edit.txt"); });
  ASSERT_TRUE(p.view().model.editor);
  auto key = [&](std::string_view k) {
    p.w->dispatch_key_down(testing::key_event(k));
    p.h.app().run_until_idle();
    p.h.advance(50);
  };

  testsupport::HeldProgram held("git");
  // Review asked again: git is held, the list on screen stays and says it is loading.
  p.set([](RootView& v) { v.refresh_review(); });
  held.wait_calls(1);
  EXPECT_TRUE(p.has("review-loading"));
  EXPECT_NE(p.text("side-panel-scroll").find("other.txt"), std::string::npos);
  // Keys are taken and drawn while git is still held: a character, then Ctrl+S, whose
  // save asks Review again, then another character.
  const uint64_t painted = p.w->paint_count();
  p.h.type(p.w, "x");
  p.h.advance(50);
  key("ctrl+s");
  // A file opens with its caret on its first line.
  EXPECT_EQ(testsupport::read_file(a / "edit.txt"), "xone\n");
  p.h.type(p.w, "y");
  p.h.advance(50);
  EXPECT_EQ(p.view().model.editor->buffer.text, "xyone\n");
  EXPECT_GE(p.w->paint_count(), painted + 3);
  EXPECT_TRUE(p.has("review-loading"));
  EXPECT_FALSE(held.calls().empty());

  held.release();
  EXPECT_EQ(p.review(), (std::vector<std::string>{"edit.txt", "other.txt"}));
  EXPECT_FALSE(p.has("review-loading"));

  // A row's diff is read off the window's thread too.
  testsupport::HeldProgram held_diff("git");
  ASSERT_TRUE(p.click("review/0"));
  held_diff.wait_calls(1);
  p.h.advance(50);
  EXPECT_TRUE(p.has("review-diff-loading"));
  held_diff.release();
  p.set([](RootView& v) { v.settle_review(); });
  EXPECT_FALSE(p.has("review-diff-loading"));
  EXPECT_NE(p.text("review-list").find("+x"), std::string::npos) << p.text("review-list");
}

TEST(ProjectCards, TheStartUpFolderHasItsCardAtOnce) {
  testing::WindowHarness h;
  ui::Window* w = h.open_main();
  const std::string name = state::project_name_from_root(fs::current_path().string());
  const auto& projects = h.view(w).model.projects;
  EXPECT_TRUE(std::any_of(projects.begin(), projects.end(), [&](const state::Project& p) { return p.name == name; }))
      << name;
}

TEST(Palette, OpenProjectOpensTheFolderChooserAndNoResultsShowsItsRow) {
  testing::WindowSteps s;
  s.w = s.h.open_main();
  s.set([](RootView& v) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    v.model.palette_open = true;
    v.model.palette_query = "Open project";
  });
  s.h.calls->log.clear();
  s.h.key(s.w, "enter");
  EXPECT_EQ(s.h.calls->count("open_pane_folder 0"), 1u);
  EXPECT_FALSE(s.view().model.palette_open);

  s.set([](RootView& v) {
    v.model.palette_open = true;
    v.model.palette_query = "qqqq";
  });
  EXPECT_EQ(s.text("palette-none"), "No results");
  s.set([](RootView& v) { v.model.palette_query = "settings"; });
  EXPECT_FALSE(s.has("palette-none"));
}

}  // namespace
}  // namespace brackwin
