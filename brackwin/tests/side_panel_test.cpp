// The side panel on a headless window: the Review tab against real git repositories,
// the Files tab with its menu, the name prompt reached from it, and the Trash with the
// real `gio` (or a fake one on PATH where a failure is wanted).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include <fmt/format.h>

#include "base/json.h"
#include "base/process.h"
#include "brackwin/desktop_files.h"
#include "brackwin/file_ops.h"
#include "brackwin/shell/frame.h"
#include "brackwin/tests/harness.h"
#include "brackwin/workbench/side_panel.h"
#include "brackwin_core/git_review.h"
#include "brackwin_settings/settings.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
using brackwin_core::state::DiffLine;
using testing::WindowHarness;
using testing::git;
using testing::near;

// The repository of the review cases: two commits, then uncommitted changes to a.txt
// (+2 -1), b/c.txt (its 3 lines removed), d.txt ("x 1 2 3 y" to "x N y") and img.png.
void make_review_repo(const fs::path& dir) {
  git(dir, {"init", "-q", "-b", "main"});
  testsupport::write_file(dir / "a.txt", "one\ntwo\n");
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "first"});
  testsupport::write_file(dir / "b/c.txt", "1\n2\n3\n");
  testsupport::write_file(dir / "d.txt", "x\n1\n2\n3\ny\n");
  testsupport::write_file(dir / "img.png", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "second"});
  testsupport::write_file(dir / "a.txt", "one\nthree\nfour\n");
  testsupport::write_file(dir / "b/c.txt", "");
  testsupport::write_file(dir / "d.txt", "x\nN\ny\n");
  testsupport::write_file(dir / "img.png", std::string("\x89PNG\r\n\x1a\n\1\1\1", 11));
}


struct Panel : testing::WindowSteps {
  fs::path root;
  std::atomic<int> diffs{0};  // runs of the diff seam (on the review's worker)

  explicit Panel(const fs::path& project) : root(project) {
    Neighbours n = default_neighbours();
    auto calls = h.calls;
    n.open_file_in_viewer = [calls](RootView&, const std::string& path) {
      calls->log.push_back("open_file_in_viewer " + path);
    };
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    h.options.file_diff = [this](const fs::path& folder, const brackwin_core::state::ReviewFile& file) {
      ++diffs;
      return brackwin_core::state::git_file_diff(folder, file);
    };
    h.options.trash_timeout = std::chrono::milliseconds(1500);
    w = h.open_main();
    set([&](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.shell = brackwin_core::state::Shell::Workbench;
      v.model.composer_focus = false;
      v.model.side_panel_open = true;
      v.shell.project_root = root.string();
      v.sidebar.tree = file_tree::FileTree::scan(root, kProjectTreeLimit);
      v.refresh_review();
      v.settle_review();
    });
  }
  // Waits for the review's git runs (off the window's thread) and draws their answers.
  void settle() {
    set([](RootView& v) { v.settle_review(); });
  }
  ui::Rgba color(const std::string& id) {
    auto e = w->find(id);
    return e && e->text_style.color ? *e->text_style.color : ui::Rgba{};
  }
  // The colour of the first text run `text` drawn inside the element `scope`.
  ui::Rgba color_of_text(const std::string& text, const std::string& scope = "side-panel") {
    std::istringstream lines(w->dump_tree());
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
      if (!inside) {
        inside = line.find(">" + scope + " [") != std::string::npos || line.find("#" + scope + " [") != std::string::npos;
        continue;
      }
      if (line.find(" text=\"" + text + "\"") != std::string::npos) {
        const auto at = line.find("color=#");
        if (at == std::string::npos) break;
        const uint32_t v = std::stoul(line.substr(at + 7, 8), nullptr, 16);
        return ui::Rgba{((v >> 24) & 0xFF) / 255.f, ((v >> 16) & 0xFF) / 255.f, ((v >> 8) & 0xFF) / 255.f,
                        (v & 0xFF) / 255.f};
      }
    }
    return {};
  }
};

TEST(SidePanel, FrameHeaderTabsAndCollapse) {
  testsupport::TempDir dir;
  Panel p(dir.path());
  EXPECT_EQ(p.at("side-panel").width, 300);
  EXPECT_EQ(p.at("side-header").height, 36);
  EXPECT_EQ(p.text("collapse-right"), "(Ctrl+Alt+B)\u25B6");
  EXPECT_EQ(p.text("side-tab/0"), "Files");
  EXPECT_EQ(p.text("side-tab/1"), "Review");
  // The tabs follow the interface language.
  p.set([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::German; });
  EXPECT_EQ(p.text("side-tab/0"), "Dateien");
  EXPECT_EQ(p.text("side-tab/1"), "Prüfung");
  p.set([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::English; });
  EXPECT_TRUE(p.has("files-body"));
  EXPECT_FALSE(p.view().model.review_open);

  ASSERT_TRUE(p.click("side-tab/1"));
  EXPECT_TRUE(p.view().model.review_open);
  EXPECT_TRUE(p.has("side-panel-scroll"));

  ASSERT_TRUE(p.click("collapse-right"));
  EXPECT_FALSE(p.view().model.side_panel_open);
  EXPECT_FALSE(p.has("side-panel"));
  auto saved = base::json::parse(testsupport::read_file(brackwin_settings::default_settings_file()));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ((*saved)["side_panel_open"], false);
  // A tab chosen while collapsed (the palette's review command) opens the panel again.
  p.set([](RootView& v) { v.model.side_panel_open = false; });
  p.set([](RootView& v) {
    v.model.side_panel_open = true;
    v.model.review_open = false;
  });
  ASSERT_TRUE(p.click("side-tab/1"));
  EXPECT_TRUE(p.view().model.side_panel_open);
}

TEST(SidePanel, ReviewListsChangedFilesAndShowsDiffs) {
  REQUIRE_PEER("git");
  testsupport::TempDir dir;
  make_review_repo(dir.path());
  Panel p(dir.path());
  p.set([](RootView& v) {
    v.model.review_open = true;
    v.model.lang = brackwin_core::i18n::Lang::Korean;  // the mode button as a Korean window words it
  });
  const std::vector<std::vector<std::string>> rows = {
      {"a.txt", "+2", "-1"}, {"c.txt", "+0", "-3"}, {"d.txt", "+1", "-3"}, {"img.png", "+0", "-0"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(p.text(fmt::format("review/{}", i)), rows[i][0] + rows[i][1] + rows[i][2]) << i;
  }
  EXPECT_TRUE(near(p.color_of_text("+2"), theme(21)));
  EXPECT_TRUE(near(p.color_of_text("-3"), theme(16)));

  // d.txt, unified.
  ASSERT_TRUE(p.click("review/2"));
  p.settle();
  EXPECT_EQ(p.diffs.load(), 1);
  EXPECT_EQ(p.text("review-back"), "\u2039 d.txt");
  EXPECT_EQ(p.text("diff-mode"), "분할 보기");
  const std::string unified = p.text("review-list");
  EXPECT_NE(unified.find(" x-1-2-3+N y"), std::string::npos) << unified;
  // The diff is code: drawn in the editor's monospace font, like the file itself.
  EXPECT_EQ(p.w->find("review-list")->text_style.family, std::string(ui::kMonoFamily));
  EXPECT_TRUE(near(p.color_of_text("N"), theme(21)));
  EXPECT_TRUE(near(p.color_of_text("1"), theme(16)));
  EXPECT_TRUE(near(p.color_of_text("x"), theme(8)));
  EXPECT_TRUE(near(p.color_of_text("@@ -1,5 +1,3 @@"), theme(9)));

  // Split: (1 | N) both tinted, (2 | –) and (3 | –) blank on the right.
  ASSERT_TRUE(p.click("diff-mode"));
  EXPECT_EQ(p.text("diff-mode"), "통합 보기");
  const std::string split = p.text("review-list");
  // Each half is its marker cell and its text; a blank half is two spaces.
  EXPECT_NE(split.find("@@ -1,5 +1,3 @@ x x\u22121\uFF0BN\u22122  \u22123   y y"), std::string::npos) << split;
  EXPECT_TRUE(near(p.color_of_text("N"), theme(21)));
  EXPECT_TRUE(near(p.color_of_text("1"), theme(16)));
  // The changed halves are tinted: removed in slot 23, added in slot 22.
  auto hex = [](ui::Rgba c) {
    auto b = [](float v) { return static_cast<int>(std::lround(v * 255)); };
    return fmt::format("bg=#{:02x}{:02x}{:02x}{:02x}", b(c.r), b(c.g), b(c.b), b(c.a));
  };
  const std::string tree = p.w->dump_tree();
  EXPECT_NE(tree.find(hex(theme(23))), std::string::npos) << hex(theme(23));
  EXPECT_NE(tree.find(hex(theme(22))), std::string::npos) << hex(theme(22));

  // Back, and the same row again runs git again; tabs and collapsing keep the diff.
  ASSERT_TRUE(p.click("review-back"));
  EXPECT_TRUE(p.has("review/0"));
  ASSERT_TRUE(p.click("review/2"));
  p.settle();
  EXPECT_EQ(p.diffs.load(), 2);
  ASSERT_TRUE(p.click("side-tab/0"));
  ASSERT_TRUE(p.click("side-tab/1"));
  EXPECT_EQ(p.text("review-back"), "\u2039 d.txt");
  EXPECT_EQ(p.diffs.load(), 2);
}

// What the list says is what git said: a git that fails shows its own error, never the
// last commit in place of the changes it could not read; a clean tree shows the last
// commit under a note that says so.
TEST(SidePanel, ReviewShowsGitsErrorOrSaysTheListIsTheLastCommit) {
  REQUIRE_PEER("git");
  testsupport::TempDir dir;
  make_review_repo(dir.path());
  git(dir.path(), {"add", "-A"});
  git(dir.path(), {"commit", "-q", "-m", "third"});
  Panel p(dir.path());
  p.set([](RootView& v) { v.model.review_open = true; });
  EXPECT_EQ(p.text("review-last-commit"), "No uncommitted changes \u2014 files of the last commit");
  EXPECT_EQ(p.text("review/0"), "a.txt+2-1");
  EXPECT_FALSE(p.has("review-error"));

  // A change after a damaged index: git fails, and says why.
  testsupport::write_file(dir / "a.txt", "changed\n");
  testsupport::write_file(dir / ".git/index", "DIRC not an index");
  p.set([](RootView& v) { v.refresh_review(); });
  p.settle();
  EXPECT_FALSE(p.has("review/0"));
  EXPECT_FALSE(p.has("review-last-commit"));
  EXPECT_EQ(p.text("review-error-title"), "git failed");
  // The first line git itself writes for this repository.
  auto own = base::process::run(base::process::Command({"git", "-C", dir.path().string(), "diff", "HEAD"}));
  ASSERT_TRUE(own.ok() && !own->status.success());
  const std::string first = own->err.substr(0, own->err.find('\n'));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(p.text("review-error-text"), first);
  p.set([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::Korean; });
  EXPECT_EQ(p.text("review-error-title"), "git 실행 실패");
}

// Names outside plain ASCII and names git would quote list under their own names, and
// a click shows their diffs.
TEST(SidePanel, NamesGitWouldQuoteListAndShowTheirDiffs) {
  REQUIRE_PEER("git");
  testsupport::TempDir dir;
  const std::vector<std::string> names = {"\xED\x95\x9C\xEA\xB8\x80.txt", "na\xC3\xAFve.txt", "quote\"d.txt",
                                          "tab\there.txt"};
  git(dir.path(), {"init", "-q", "-b", "main"});
  for (const auto& n : names) testsupport::write_file(dir / n, "before\n");
  git(dir.path(), {"add", "-A"});
  git(dir.path(), {"commit", "-q", "-m", "first"});
  for (const auto& n : names) testsupport::write_file(dir / n, "after\n");
  Panel p(dir.path());
  p.set([](RootView& v) { v.model.review_open = true; });
  std::set<std::string> listed;
  for (size_t i = 0; i < names.size(); ++i) listed.insert(p.text(fmt::format("review/{}", i)));
  std::set<std::string> want;
  for (const auto& n : names) want.insert(n + "+1-1");
  EXPECT_EQ(listed, want);
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(p.click(fmt::format("review/{}", i)));
    p.settle();
    const std::string name = *p.view().sidebar.review.selected;
    EXPECT_EQ(p.text("review-back"), "\u2039 " + name);
    EXPECT_EQ(p.text("review-list"), " @@ -1 +1 @@-before+after") << name;
    ASSERT_TRUE(p.click("review-back"));
  }
}

TEST(SidePanel, AFolderOutsideGitShowsTheEmptyReview) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "f.txt", "x");
  Panel p(dir.path());
  p.set([](RootView& v) { v.model.review_open = true; });
  // Read off the window's thread, as every review list is: "Loading…" until then.
  p.settle();
  EXPECT_EQ(p.text("review-empty"), "\u2713No changed files");
}

TEST(SidePanel, TheDiffListIsDeclaredAnewOnlyWhenItsContentChanges) {
  testsupport::TempDir dir;
  std::string many;
  for (int i = 0; i < 400; ++i) many += " line " + std::to_string(i) + "\n";
  Panel p(dir.path());
  p.set([&](RootView& v) {
    v.model.review_open = true;
    v.model.review_files = {{"f.txt", 1, 0}};
    // The list stands as read for this project: no tick reads it again.
    v.sidebar.review.root = v.shell.project_root;
    v.sidebar.review.shown = true;
  });
  std::vector<DiffLine> lines;
  for (int i = 0; i < 400; ++i) lines.push_back({"line " + std::to_string(i), DiffLine::Context});
  p.h.options.file_diff = nullptr;
  p.set([&](RootView& v) {
    v.options.file_diff = [lines](const fs::path&, const brackwin_core::state::ReviewFile&) {
      return brackwin_core::state::FileDiff{lines, std::nullopt};
    };
    v.sidebar.review.reader.reset();  // made again with this diff
  });
  ASSERT_TRUE(p.click("review/0"));
  p.settle();
  auto& list = p.view().sidebar.review_list;
  EXPECT_EQ(list.item_count(), 400u);
  list.scroll_by(-600);
  p.set([](RootView&) {});
  const auto top = list.logical_scroll_top();
  EXPECT_GT(top.item, 0u);
  // A plain re-render keeps the scroll position; the mode toggle and a new click do not.
  p.set([](RootView&) {});
  EXPECT_EQ(list.logical_scroll_top().item, top.item);
  ASSERT_TRUE(p.click("diff-mode"));
  EXPECT_EQ(p.view().sidebar.review_list.logical_scroll_top().item, 0u);
  EXPECT_EQ(workbench::diff_list_key("f.txt", 400, true), 5u * 1000003u + 401u);
}

// ---- Files tab ----

struct FilesFixture {
  testsupport::TempDir dir;
  testsupport::TempDir bin;
  fs::path log = bin / "argv.log";
  // A program on PATH that records its arguments, one line per run, and exits with `status`.
  void fake(const std::string& name, int status = 0, const std::string& extra = "") {
    testsupport::write_file(bin / name, "#!/bin/sh\n" + extra + "echo \"" + name + " $*\" >> '" + log.string() +
                                            "'\nexit " + std::to_string(status) + "\n");
    ::chmod((bin / name).c_str(), 0755);
  }
  std::string calls() {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  FilesFixture() {
    testsupport::write_file(dir / "a/b.txt", "b");
    testsupport::write_file(dir / "a/deep/c.txt", "c");
    testsupport::write_file(dir / "top.txt", "t");
  }
};

TEST(FilesTab, RowsFoldersAttachAndTheEmptyTree) {
  FilesFixture f;
  Panel p(f.dir.path());
  // a (folder), top.txt.
  EXPECT_EQ(p.text("ft/0"), "\u25B8a");
  EXPECT_EQ(p.text("ft/1"), "\u00B7top.txt\uFF20");
  ASSERT_TRUE(p.click("ft/0"));
  EXPECT_EQ(p.text("ft/0"), "\u25BEa");
  EXPECT_EQ(p.text("ft/1"), "\u00B7b.txt\uFF20");
  EXPECT_EQ(p.text("ft/2"), "\u25B8deep");
  ASSERT_TRUE(p.click("ft/2"));
  // Left padding by depth: 4, 16 and 28 px.
  const float x0 = p.at("ft/0").x;
  auto icon_x = [&](int i) { return p.w->find(fmt::format("ft/{}", i))->style.padding_left.value; };
  EXPECT_EQ(icon_x(0), 4);
  EXPECT_EQ(icon_x(1), 16);
  EXPECT_EQ(icon_x(3), 28);
  (void)x0;
  // A folder row has no attach button and no menu.
  EXPECT_FALSE(p.has("ft-ref/0"));
  p.right_click("ft/0");
  EXPECT_FALSE(p.has("file-menu"));

  // A file click opens it; the attach button only attaches, by absolute path, in click order.
  ASSERT_TRUE(p.click("ft/4"));  // top.txt
  EXPECT_EQ(p.h.calls->count("open_file_in_viewer top.txt"), 1u);
  ASSERT_TRUE(p.click("ft-ref/3"));  // a/deep/c.txt
  ASSERT_TRUE(p.click("ft-ref/1"));  // a/b.txt
  const std::string root = f.dir.path().string();
  EXPECT_EQ(p.view().model.attachments, (std::vector<std::string>{root + "/a/deep/c.txt", root + "/a/b.txt"}));
  EXPECT_TRUE(near(p.color("ft-ref/1"), theme(14)));
  EXPECT_TRUE(near(p.color("ft-ref/4"), theme(9)));
  EXPECT_EQ(p.h.calls->count("open_file_in_viewer"), 1u);
  ASSERT_TRUE(p.click("ft-ref/3"));
  EXPECT_EQ(p.view().model.attachments, (std::vector<std::string>{root + "/a/b.txt"}));

  testsupport::TempDir empty;
  Panel q(empty.path());
  EXPECT_EQ(q.text("files-empty"), "\U0001F4C2No files to show");
}

// Past the tree's row cap the tab says that entries are not shown and that the picker
// finds every file; under it, nothing is said.
TEST(FilesTab, ATreePastItsCapSaysEntriesAreNotShown) {
  struct Case {
    int files;
    bool said;
  };
  for (const Case c : {Case{2100, true}, Case{40, false}}) {
    SCOPED_TRACE(c.files);
    testsupport::TempDir dir;
    for (int i = 0; i < c.files; ++i) testsupport::write_file(dir / fmt::format("f{:04}.txt", i), "");
    Panel p(dir.path());
    EXPECT_EQ(p.has("files-capped"), c.said);
    if (c.said) {
      EXPECT_EQ(p.text("files-capped"), "Not every entry is shown here \u2014 the file picker (Ctrl+P) finds every file");
    }
  }
}

TEST(FilesTab, TheMenuListsItsEntriesAndItsLaunchersRunOutsideTheWindow) {
  FilesFixture f;
  f.fake("code");
  f.fake("subl");
  f.fake("gdbus");
  f.fake("xdg-open");
  testsupport::write_file(f.dir / "a b.txt", "s");
  testsupport::ScopedEnv path("PATH", f.bin.path().string() + ":" + std::getenv("PATH"));
  Panel p(f.dir.path());
  // Rows: a, "a b.txt", top.txt.
  p.right_click("ft/1");
  ASSERT_TRUE(p.has("file-menu"));
  const auto row = p.at("ft/1");
  const auto menu = p.at("file-menu");
  EXPECT_NEAR(menu.x, row.x + 16, 0.5);
  EXPECT_NEAR(menu.y, row.y + 22, 0.5);
  EXPECT_GE(menu.width, 190);
  EXPECT_EQ(p.text("file-menu"),
            "\U0001F4DDOpen in editor\U0001F5A5Open with default app\u2197VS Code\u2197Sublime Text"
            "\U0001F4C2Reveal in file manager\u2795New file\u270F\uFE0ERename\U0001F5D1Move to Trash");
  EXPECT_TRUE(near(p.color("fm-delete"), theme(18)));

  // Escape closes it; so does a press anywhere outside it, which does nothing else:
  // the row clicked is not opened.
  p.h.key(p.w, "escape");
  EXPECT_FALSE(p.has("file-menu"));
  p.right_click("ft/1");
  ASSERT_TRUE(p.has("file-menu"));
  p.right_click("ft/1");
  EXPECT_FALSE(p.has("file-menu"));
  p.right_click("ft/2");
  ASSERT_TRUE(p.has("file-menu"));
  ASSERT_TRUE(p.click("ft/1"));  // above the menu, which covers the rows below its own
  EXPECT_FALSE(p.has("file-menu"));
  EXPECT_EQ(p.h.calls->count("open_file_in_viewer a b.txt"), 0u);
  ASSERT_TRUE(p.click("ft/1"));
  EXPECT_EQ(p.h.calls->count("open_file_in_viewer a b.txt"), 1u);

  const std::string abs = (f.dir / "a b.txt").string();
  p.right_click("ft/1");
  ASSERT_TRUE(p.click("fm-ed/0"));
  EXPECT_FALSE(p.has("file-menu"));
  ASSERT_TRUE(testsupport::wait_for([&] { return f.calls().find("code " + abs) != std::string::npos; }))
      << f.calls();

  p.right_click("ft/1");
  ASSERT_TRUE(p.click("fm-reveal"));
  ASSERT_TRUE(testsupport::wait_for([&] { return f.calls().find("gdbus ") != std::string::npos; }));
  EXPECT_NE(f.calls().find("['file://" + desktop::file_uri(f.dir / "a b.txt").substr(7) + "']"), std::string::npos)
      << f.calls();
  EXPECT_NE(desktop::file_uri("/t/a b\"'.txt").find("/t/a%20b%22%27.txt"), std::string::npos);
  EXPECT_EQ(f.calls().find("xdg-open"), std::string::npos);

  // With the file manager not answering, the folder opens.
  f.fake("gdbus", 1);
  p.right_click("ft/1");
  ASSERT_TRUE(p.click("fm-reveal"));
  EXPECT_TRUE(testsupport::wait_for(
      [&] { return f.calls().find("xdg-open " + f.dir.path().string()) != std::string::npos; }))
      << f.calls();
}

// The name prompt's commit, reached from the files menu: one row per case.
TEST(FilesTab, NewFileAndRenameFromTheMenu) {
  struct Case {
    const char* entry;  // on row `row`
    int row;
    const char* typed;
    const char* toast;
    const char* created;  // relative; "" for none
  };
  const std::string long_name(300, 'n');
  const Case cases[] = {
      {"fm-new", 2, "  notes.md  ", "새 파일: notes.md", "notes.md"},
      {"fm-new", 2, "top.txt", "이미 있음: top.txt", ""},
      {"fm-new", 2, "  ", "잘못된 이름: ", ""},
      {"fm-new", 2, "..", "잘못된 이름: ..", ""},
      {"fm-rename", 2, "top.txt", "이름 변경: top.txt", "top.txt"},
      {"fm-rename", 2, "a", "이미 있음: a", ""},
      {"fm-new", 2, long_name.c_str(), "생성 실패: File name too long", ""},
  };
  for (const auto& c : cases) {
    FilesFixture f;
    Panel p(f.dir.path());
    p.set([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::Korean; });  // the toasts as Korean words them
    ASSERT_TRUE(p.click("ft/0"));  // a ▾, b.txt, deep, top.txt
    p.right_click(fmt::format("ft/{}", c.row == 2 ? 3 : c.row));
    ASSERT_TRUE(p.click(c.entry)) << c.entry;
    ASSERT_TRUE(p.view().sidebar.file_name_prompt.has_value());
    if (std::string(c.entry) == "fm-rename") {
      // The input starts with the file's name.
      EXPECT_EQ(p.view().sidebar.file_name_prompt->input, "top.txt");
      p.set([](RootView& v) { v.sidebar.file_name_prompt->input.clear(); });
    }
    p.h.type(p.w, c.typed);
    p.h.key(p.w, "enter");
    EXPECT_FALSE(p.view().sidebar.file_name_prompt.has_value());
    EXPECT_EQ(p.view().shell.toast, c.toast) << c.typed;
    if (*c.created) {
      EXPECT_TRUE(fs::exists(f.dir / c.created)) << c.typed;
    }
  }

  // New beside a nested file lands in its folder; a rename of the open a/b.txt keeps it open as a/c.txt.
  FilesFixture f;
  Panel p(f.dir.path());
  p.set([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::Korean; });  // toasts as a Korean window words them
  ASSERT_TRUE(p.click("ft/0"));
  p.right_click("ft/1");  // a/b.txt
  ASSERT_TRUE(p.click("fm-new"));
  EXPECT_EQ(p.view().sidebar.file_name_prompt->target, "a");
  p.h.key(p.w, "escape");
  p.set([](RootView& v) {
    v.model.editor = brackwin_core::state::FileEditor::create("a/b.txt", (v.shell.project_root / "a/b.txt").string(), "b", false);
  });
  ASSERT_TRUE(p.click("ft/0"));
  ASSERT_TRUE(p.click("ft/0"));
  p.right_click("ft/1");
  ASSERT_TRUE(p.click("fm-rename"));
  p.set([](RootView& v) { v.sidebar.file_name_prompt->input = "c.txt"; });
  p.h.key(p.w, "enter");
  EXPECT_EQ(p.view().shell.toast, "이름 변경: c.txt");
  EXPECT_TRUE(fs::exists(f.dir / "a/c.txt"));
  // The open editor follows the new name itself; nothing is read again.
  EXPECT_EQ(p.h.calls->count("open_file_in_viewer a/c.txt"), 0u);
  ASSERT_TRUE(p.view().model.editor);
  EXPECT_EQ(p.view().model.editor->path, (p.view().shell.project_root / "a/c.txt").string());
  // The tree was rescanned and the open folder stays open.
  EXPECT_EQ(p.text("ft/0"), "\u25BEa");
}

TEST(FilesTab, DanglingLinkNamedAsTheNewFileCreatesNothingOutside) {
  FilesFixture f;
  testsupport::TempDir outside;
  fs::create_symlink(outside / "escaped.md", f.dir / "new.md");
  Panel p(f.dir.path());
  p.set([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::Korean; });  // toasts as a Korean window words them
  p.right_click("ft/2");  // top.txt (rows: a, new.md, top.txt)
  ASSERT_TRUE(p.click("fm-new"));
  p.h.type(p.w, "new.md");
  p.h.key(p.w, "enter");
  EXPECT_EQ(p.view().shell.toast, "이미 있음: new.md");
  EXPECT_FALSE(fs::exists(outside / "escaped.md"));
}

// ---- Trash ----

// HOME and XDG_DATA_HOME on the project's own file system, so that `gio trash` moves
// entries into $XDG_DATA_HOME/Trash.
struct TrashHome {
  testsupport::TempDir home;
  testsupport::ScopedEnv h{"HOME", home.path().string()};
  testsupport::ScopedEnv x{"XDG_DATA_HOME", (home / "share").string()};
  fs::path trash = home / "share" / "Trash";
};

TEST(Trash, MovesTheRowsOwnEntryWithTheRealGio) {
  REQUIRE_PEER("gio");
  TrashHome t;
  testsupport::TempDir outside;
  testsupport::write_file(outside / "keep.txt", "k");
  testsupport::TempDir project;
  testsupport::write_file(project / "a/b.txt", "b");
  testsupport::write_file(project / "notes.md", "n");
  testsupport::write_file(project / "q\"\\.txt", "q");
  fs::create_symlink("notes.md", project / "link.txt");
  fs::create_symlink(outside / "keep.txt", project / "out.txt");
  fs::create_symlink(outside / "gone.txt", project / "dangling.txt");
  Panel p(project.path());
  p.set([](RootView& v) {
    v.model.editor = brackwin_core::state::FileEditor::create("a/b.txt", (v.shell.project_root / "a/b.txt").string(), "b", false);
    v.model.editor_focus = true;
    v.model.composer_focus = false;
  });
  auto trash = [&](const std::string& rel) {
    p.set([&](RootView& v) { workbench::on_file_menu_click(v, "fm-delete", rel); });
    return p.view().shell.toast;
  };
  EXPECT_EQ(trash("a/b.txt"), "\U0001F5D1 a/b.txt");
  EXPECT_TRUE(fs::exists(t.trash / "files" / "b.txt"));
  EXPECT_TRUE(fs::exists(t.trash / "info" / "b.txt.trashinfo"));
  EXPECT_FALSE(p.view().model.editor.has_value());
  EXPECT_TRUE(p.view().model.composer_focus);
  EXPECT_FALSE(p.view().model.editor_focus);

  // Links go as links; what they point at stays.
  for (const char* link : {"link.txt", "out.txt", "dangling.txt"}) {
    EXPECT_EQ(trash(link), std::string("\U0001F5D1 ") + link);
    EXPECT_FALSE(fs::exists(fs::symlink_status(project / link)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(t.trash / "files" / link))) << link;
  }
  EXPECT_TRUE(fs::exists(project / "notes.md"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  EXPECT_EQ(trash("q\"\\.txt"), "\U0001F5D1 q\"\\.txt");
  EXPECT_TRUE(fs::exists(t.trash / "files" / "q\"\\.txt"));
  // The tree was rescanned without the trashed rows.
  EXPECT_EQ(p.view().sidebar.tree.nodes.size(), 2u);  // a, notes.md
}

TEST(Trash, AFailingOrHangingGioGivesTheFailureAndOutsideEntriesNothing) {
  FilesFixture f;
  f.fake("gio", 1);
  testsupport::ScopedEnv path("PATH", f.bin.path().string() + ":" + std::getenv("PATH"));
  Panel p(f.dir.path());
  p.set([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::Korean; });  // toasts as a Korean window words them
  auto trash = [&](const std::string& rel) {
    p.set([](RootView& v) { v.shell.toast.clear(); });
    p.set([&](RootView& v) { workbench::on_file_menu_click(v, "fm-delete", rel); });
    return p.view().shell.toast;
  };
  EXPECT_EQ(trash("a/b.txt"), "삭제 실패: a/b.txt");
  f.fake("gio", 0, "sleep 30\n");
  EXPECT_EQ(trash("a/b.txt"), "삭제 실패: a/b.txt");
  EXPECT_TRUE(fs::exists(f.dir / "a/b.txt"));
  // Nothing to say for what is not an entry of the project.
  EXPECT_EQ(trash("../x"), "");
  EXPECT_EQ(trash("missing.txt"), "");
}

TEST(TrashEntry, TheFolderMustResolveInsideTheRoot) {
  testsupport::TempDir project, outside;
  testsupport::write_file(outside / "f.txt", "f");
  testsupport::write_file(project / "in/f.txt", "f");
  fs::create_symlink(outside.path(), project / "away");
  fs::create_symlink(project.path(), project / "self");
  std::vector<fs::path> moved;
  auto record = [&](const fs::path& e) {
    moved.push_back(e);
    return true;
  };
  const fs::path real = fs::canonical(project.path());
  EXPECT_EQ(trash_entry(project.path(), "away/f.txt", record), TrashOutcome::Refused);
  EXPECT_EQ(trash_entry(project.path(), "in/f.txt", record), TrashOutcome::Trashed);
  EXPECT_EQ(trash_entry(project.path(), "self", record), TrashOutcome::Trashed);
  EXPECT_EQ(trash_entry(project.path(), "away", record), TrashOutcome::Trashed);
  EXPECT_EQ(trash_entry(project.path(), "..", record), TrashOutcome::Refused);
  EXPECT_EQ(moved, (std::vector<fs::path>{real / "in/f.txt", real / "self", real / "away"}));
}

}  // namespace
}  // namespace brackwin
