// File opening and the file picker on a headless window: the editor slot, the excerpt of
// long files, the desktop opener (a fake `xdg-open` first on PATH) and the picker's
// matches, moves, rows and clicks.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "brackwin/shell/frame.h"
#include "brackwin/tests/harness.h"
#include "brackwin/workbench/file_open.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"
#include "ui/headless.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
using testing::WindowHarness;
using testing::near;

constexpr std::string_view kNotice = "…(파일이 커서 일부만 표시 — 읽기 전용)";

// The bytes this process has read so far (rchar of /proc/self/io).
uint64_t bytes_read() {
  std::ifstream in("/proc/self/io");
  for (std::string key; in >> key;) {
    uint64_t value = 0;
    in >> value;
    if (key == "rchar:") return value;
  }
  return 0;
}

// A project of 40 files, a window on it with the real file-opening entries and the other
// layers recording, and a fake xdg-open that records its argv.
struct Project {
  testsupport::TempDir dir;
  testsupport::TempDir bin;
  fs::path log = bin / "argv.log";
  std::optional<testsupport::ScopedEnv> path;
  WindowHarness h;
  ui::Window* w = nullptr;

  Project() {
    testsupport::write_file(bin / "xdg-open", "#!/bin/sh\necho \"xdg-open $*\" >> '" + log.string() + "'\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    path.emplace("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    testsupport::write_file(dir / "src/main.rs", "fn main() {}\n");
    testsupport::write_file(dir / "README.md", "# readme\n");
    for (int i = 0; i < 38; ++i) testsupport::write_file(dir / fmt::format("lib/mod{:02}.txt", i), "x\n");
    Neighbours n = testing::recording_neighbours(h.calls);
    workbench::install_file_open(n);
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    w = h.open_main();
    set([&](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.shell = brackwin_core::state::Shell::Workbench;
      v.shell.project_root = dir.path();
      v.sidebar.tree = file_tree::FileTree::scan(dir.path(), kProjectTreeLimit);
    });
  }
  void set(const std::function<void(RootView&)>& f) {
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
    h.advance(50);
  }
  RootView& view() { return h.view(w); }
  std::string opener_calls() {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void open(const std::string& rel) {
    set([&](RootView& v) { workbench::open_file_in_viewer(v, rel); });
  }
  std::vector<std::string> matches(const std::string& query) {
    view().model.file_picker_query = query;
    return workbench::file_picker_matches(view());
  }
};

// ---- Opening ----

TEST(FileOpen, TextWholeOrAsExcerptOtherFilesToTheOpenerMissingOnesNowhere) {
  Project p;
  const std::string exact(400000, 'a');
  // "가" takes bytes 399,999–400,001: the cut falls before it.
  const std::string cut = std::string(399999, 'b') + "가";
  testsupport::write_file(p.dir / "exact.txt", exact);
  testsupport::write_file(p.dir / "cut.txt", cut);
  testsupport::write_file(p.dir / "img.png", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));
  // Invalid bytes past what the excerpt reads no longer send a file to the opener.
  testsupport::write_file(p.dir / "tail.txt", std::string(500000, 'c') + "\xff\xfe");

  struct Case {
    std::string rel;
    std::string content;
    bool read_only;
  };
  const std::vector<Case> cases = {
      {"exact.txt", exact, false},
      {"cut.txt", std::string(399999, 'b') + "\n\n" + std::string(kNotice), true},
      {"tail.txt", std::string(400000, 'c') + "\n\n" + std::string(kNotice), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    p.set([](RootView& v) {
      v.model.lang = brackwin_core::i18n::Lang::Korean;  // the notice as a Korean window words it
      v.model.editor_focus = false;
      v.model.composer_focus = true;
      v.workbench.editor_list_items = 3;
    });
    p.open(c.rel);
    const auto& m = p.view().model;
    ASSERT_TRUE(m.editor.has_value());
    EXPECT_EQ(m.editor->name, c.rel);
    EXPECT_EQ(m.editor->path, (p.dir / c.rel).string());
    EXPECT_EQ(m.editor->buffer.text, c.content);
    EXPECT_EQ(m.editor->read_only, c.read_only);
    // A read-only excerpt takes the keyboard too: its keys move through it.
    EXPECT_TRUE(m.editor_focus);
    EXPECT_FALSE(m.composer_focus);
    EXPECT_EQ(p.view().workbench.editor_list_items, kEditorListUnset);
  }

  // Not UTF-8: the opener gets the absolute path and the editor keeps its file.
  p.open("img.png");
  ASSERT_TRUE(testsupport::wait_for([&] { return !p.opener_calls().empty(); }));
  EXPECT_EQ(p.opener_calls(), "xdg-open " + (p.dir / "img.png").string() + "\n");
  EXPECT_EQ(p.view().model.editor->name, "tail.txt");

  // Missing: nothing at all.
  p.open("gone.txt");
  p.open("src/../gone/x.txt");
  EXPECT_EQ(p.view().model.editor->name, "tail.txt");
  p.open("src/main.rs");
  EXPECT_EQ(p.view().model.editor->name, "src/main.rs");
  EXPECT_EQ(p.opener_calls(), "xdg-open " + (p.dir / "img.png").string() + "\n");
}

TEST(FileOpen, OpeningKeepsTheUnsavedEditsOfTheOpenFile) {
  Project p;
  p.open("README.md");
  p.set([](RootView& v) { v.model.editor->buffer.insert("changed "); });
  p.open("README.md");  // the same file: kept as it is
  EXPECT_EQ(p.view().model.editor->buffer.text, "changed # readme\n");
  p.open("src/main.rs");  // another file: asked about first
  EXPECT_EQ(p.view().model.editor->name, "README.md");
  EXPECT_TRUE(p.view().shell.unsaved_prompt.has_value());
}

TEST(FileOpen, AHugeSparseFileIsReadOnlyAsFarAsItsExcerptAndAPipeNeverBlocks) {
  Project p;
  {
    std::ofstream out(p.dir / "huge.log", std::ios::binary);
    out << "head\n";
  }
  ASSERT_EQ(::truncate((p.dir / "huge.log").c_str(), 2LL << 30), 0);
  const uint64_t before = bytes_read();
  p.open("huge.log");
  EXPECT_LT(bytes_read() - before, 1u << 20);
  ASSERT_TRUE(p.view().model.editor.has_value());
  EXPECT_TRUE(p.view().model.editor->read_only);
  EXPECT_TRUE(p.view().model.editor->buffer.text.starts_with("head\n"));

  ASSERT_EQ(::mkfifo((p.dir / "pipe").c_str(), 0644), 0);
  p.open("pipe");  // would hang here if the pipe were read
  EXPECT_EQ(p.view().model.editor->name, "huge.log");
}

// ---- The picker ----

TEST(FilePicker, MatchesAreTheTreeSearchOfTheQueryAsTyped) {
  Project p;
  EXPECT_TRUE(p.matches("").empty());
  EXPECT_TRUE(p.matches("   ").empty());
  std::vector<std::string> spaced;
  for (const auto* node : p.view().sidebar.tree.search(" ab", 30)) spaced.push_back(node->rel);
  EXPECT_EQ(p.matches(" ab"), spaced);
  EXPECT_EQ(p.matches("mod").size(), 30u);
  EXPECT_EQ(p.matches("main").front(), "src/main.rs");
}

TEST(FilePicker, MovesWrapAndEveryUseClampsTheSelection) {
  Project p;
  auto& m = p.view().model;
  const size_t n = p.matches("mod0").size();
  ASSERT_GE(n, 3u);
  struct Case {
    std::string query;
    size_t from;
    int32_t delta;
    size_t to;
  };
  const std::vector<Case> cases = {
      {"mod0", n - 1, +1, 0},      // down on the last: the first
      {"mod0", 0, -1, n - 1},      // up on the first: the last
      {"mod0", 1, +1, 2},
      {"mod0", 40, +1, 0},         // past the end counts as the last
      {"mod0", 40, -1, n - 2},
      {"zzzzqqq", 5, +1, 0},       // no match: back to 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " " + std::to_string(c.from) + " " + std::to_string(c.delta));
    m.file_picker_query = c.query;
    m.file_picker_index = c.from;
    workbench::file_picker_move(p.view(), c.delta);
    EXPECT_EQ(m.file_picker_index, c.to);
  }
}

TEST(FilePicker, EnterOpensTheClampedMatchClosesThePickerAndKeepsItsQuery) {
  Project p;
  auto& m = p.view().model;
  m.file_picker_open = true;
  m.file_picker_query = "zzzz";
  workbench::open_file_picker_selection(p.view(), *p.w);
  EXPECT_TRUE(m.file_picker_open);
  EXPECT_EQ(p.h.calls->count("open_file_in_viewer"), 0u);

  // Two matches, index 7: the second is highlighted and opened.
  testsupport::write_file(p.dir / "pair/one.md", "1");
  testsupport::write_file(p.dir / "pair/two.md", "2");
  p.set([&](RootView& v) {
    v.sidebar.tree = file_tree::FileTree::scan(p.dir.path(), kProjectTreeLimit);
    v.model.file_picker_query = "pair/";
    v.model.file_picker_index = 7;
    v.model.file_picker_marked = brackwin_core::state::Range{0, 1};
  });
  // The new scan asks the whole-project list for the two new files; its worker must be
  // done before the rows drawn and the matches asked for are of the same list.
  ASSERT_TRUE(p.view().sidebar.project_files);
  p.view().sidebar.project_files->wait_idle();
  p.set([](RootView&) {});
  const auto two = workbench::file_picker_matches(p.view());
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(near(p.w->find("filepick/1")->style.background.value_or(ui::Rgba{}), theme(4)));
  EXPECT_FALSE(p.w->find("filepick/0")->style.background.has_value());
  EXPECT_TRUE(near(*p.w->find("filepick/1")->style.border_colour, theme(14)));
  EXPECT_TRUE(near(*p.w->find("filepick/0")->style.border_colour, theme(2)));
  p.set([&](RootView& v) { workbench::open_file_picker_selection(v, *p.w); });
  EXPECT_FALSE(m.file_picker_open);
  EXPECT_FALSE(m.file_picker_marked.has_value());
  EXPECT_EQ(m.file_picker_query, "pair/");
  EXPECT_EQ(m.file_picker_index, 7u);
  ASSERT_TRUE(m.editor.has_value());
  EXPECT_EQ(m.editor->name, two[1]);
  // The tree reveals it: its folder open, its row selected.
  EXPECT_EQ(p.view().sidebar.selected, std::optional<std::string>(two[1]));
  EXPECT_TRUE(p.view().sidebar.tree.expanded.contains("pair"));
}

// More matches than the box shows: the highlight moved with Down and Up (wrapping from the
// top) always stays on the visible rows, and Enter opens the row the user sees lit.
TEST(FilePicker, TheHighlightStaysInViewAndEnterOpensTheRowSeen) {
  Project p;
  p.set([](RootView& v) {
    v.model.file_picker_open = true;
    v.model.file_picker_query = "mod";
  });
  ASSERT_TRUE(p.view().sidebar.project_files);
  p.view().sidebar.project_files->wait_idle();
  p.set([](RootView&) {});
  const auto matches = workbench::file_picker_matches(p.view());
  ASSERT_EQ(matches.size(), 30u);
  auto lit_in_view = [&] {
    const size_t at = p.view().model.file_picker_index;
    const auto box = p.w->find("filepicker-results");
    const auto row = p.w->find(fmt::format("filepick/{}", at));
    EXPECT_TRUE(box && row) << at;
    if (!box || !row) return false;
    EXPECT_TRUE(near(row->style.background.value_or(ui::Rgba{}), theme(4))) << at;
    return row->bounds.y >= box->bounds.y - 0.5f && row->bounds.bottom() <= box->bounds.bottom() + 0.5f;
  };
  // The box shows fewer rows than there are matches.
  ASSERT_FALSE(p.w->find("filepick/29")->bounds.bottom() <= p.w->find("filepicker-results")->bounds.bottom());

  struct Case {
    std::string key;
    int presses;
    size_t lit;
  };
  for (const Case& c : {Case{"down", 20, 20}, Case{"up", 1, 29}}) {
    SCOPED_TRACE(c.key);
    p.set([](RootView& v) {
      v.model.file_picker_open = true;
      v.model.file_picker_index = 0;
    });
    for (int i = 0; i < c.presses; ++i) {
      p.h.key(p.w, c.key);
      p.h.advance(50);
      EXPECT_TRUE(lit_in_view()) << i;
    }
    ASSERT_EQ(p.view().model.file_picker_index, c.lit);
    p.h.key(p.w, "enter");
    p.h.advance(50);
    EXPECT_FALSE(p.view().model.file_picker_open);
    ASSERT_TRUE(p.view().model.editor.has_value());
    EXPECT_EQ(p.view().model.editor->name, matches[c.lit]);
  }

  // Between moves the wheel still scrolls the box; the next move brings the lit row back.
  p.set([](RootView& v) {
    v.model.file_picker_open = true;
    v.model.file_picker_index = 0;
  });
  p.h.key(p.w, "down");
  p.h.advance(50);
  const ui::Point over = p.w->find("filepicker-results")->bounds.center();
  for (int i = 0; i < 10; ++i) ui::headless::wheel(*p.w, over, -3);
  p.h.advance(50);
  EXPECT_FALSE(lit_in_view());
  p.h.key(p.w, "down");
  p.h.advance(50);
  EXPECT_TRUE(lit_in_view());

  // Enter after the wheel has scrolled the lit row away opens the first row in view,
  // never the unseen one.
  p.h.key(p.w, "up");
  p.h.advance(50);
  for (int i = 0; i < 10; ++i) ui::headless::wheel(*p.w, over, -3);
  p.h.advance(50);
  ASSERT_FALSE(lit_in_view());
  const auto box = p.w->find("filepicker-results");
  std::optional<size_t> first_seen;
  for (size_t i = 0; i < matches.size() && !first_seen; ++i) {
    const auto row = p.w->find(fmt::format("filepick/{}", i));
    if (row && row->bounds.y >= box->bounds.y - 0.5f && row->bounds.bottom() <= box->bounds.bottom() + 0.5f) {
      first_seen = i;
    }
  }
  ASSERT_TRUE(first_seen);
  ASSERT_NE(*first_seen, p.view().model.file_picker_index);
  p.h.key(p.w, "enter");
  p.h.advance(50);
  EXPECT_FALSE(p.view().model.file_picker_open);
  ASSERT_TRUE(p.view().model.editor.has_value());
  EXPECT_EQ(p.view().model.editor->name, matches[*first_seen]);
}

TEST(FilePicker, RowsSplitNameAndFolderAndAClickOpensItsMatch) {
  Project p;
  auto show = [&](const std::string& query, const std::string& path) {
    p.set([&](RootView& v) {
      v.model.file_picker_open = true;
      v.model.file_picker_query = query;
    });
    const auto matches = workbench::file_picker_matches(p.view());
    const auto at = std::find(matches.begin(), matches.end(), path) - matches.begin();
    EXPECT_LT(static_cast<size_t>(at), matches.size()) << path;
    return static_cast<size_t>(at);
  };
  const size_t readme = show("README", "README.md");
  EXPECT_EQ(testing::drawn_text(*p.w, fmt::format("filepick-name/{}", readme)), "README.md");
  EXPECT_EQ(testing::drawn_text(*p.w, fmt::format("filepick-folder/{}", readme)), "");

  const size_t main_at = show("main", "src/main.rs");
  const std::string name = fmt::format("filepick-name/{}", main_at);
  const std::string folder = fmt::format("filepick-folder/{}", main_at);
  EXPECT_EQ(testing::drawn_text(*p.w, name), "main.rs");
  EXPECT_EQ(testing::drawn_text(*p.w, folder), "src/");
  EXPECT_TRUE(near(*p.w->find(name)->text_style.color, theme(6)));
  EXPECT_TRUE(near(*p.w->find(folder)->text_style.color, theme(9)));

  ASSERT_TRUE(p.h.click(p.w, fmt::format("filepick/{}", main_at)));
  p.h.advance(50);
  EXPECT_EQ(p.view().model.file_picker_index, main_at);
  EXPECT_FALSE(p.view().model.file_picker_open);
  ASSERT_TRUE(p.view().model.editor.has_value());
  EXPECT_EQ(p.view().model.editor->name, "src/main.rs");
}

TEST(FilePicker, ANarrowRowCutsItsFolderWithAnEllipsisAndKeepsTheName) {
  Project p;
  std::string deep;
  for (int i = 0; i < 12; ++i) deep += fmt::format("a-rather-long-folder-{:02}/", i);
  testsupport::write_file(p.dir / deep / "target.rs", "x\n");
  p.set([&](RootView& v) {
    v.sidebar.tree = file_tree::FileTree::scan(p.dir.path(), kProjectTreeLimit);
    v.model.file_picker_open = true;
    v.model.file_picker_query = "target.rs";
  });
  // The rows come from the whole-project list once its scan is done: the rows drawn
  // and the matches asked for below are then of the same list.
  ASSERT_TRUE(p.view().sidebar.project_files);
  p.view().sidebar.project_files->wait_idle();
  p.set([](RootView&) {});
  const auto matches = workbench::file_picker_matches(p.view());
  const auto at = static_cast<size_t>(std::find(matches.begin(), matches.end(), deep + "target.rs") - matches.begin());
  ASSERT_LT(at, matches.size());
  const auto row = p.w->find(fmt::format("filepick/{}", at));
  const auto name = p.w->find(fmt::format("filepick-name/{}", at));
  const auto folder = p.w->find(fmt::format("filepick-folder/{}", at));
  ASSERT_TRUE(row && name && folder);
  // The name is whole; the folder holds the whole path but takes only the row's rest,
  // on the name's one line, and ends in an ellipsis rather than wrapping or spilling.
  EXPECT_EQ(testing::drawn_text(*p.w, fmt::format("filepick-name/{}", at)), "target.rs");
  EXPECT_EQ(testing::drawn_text(*p.w, fmt::format("filepick-folder/{}", at)), deep);
  EXPECT_EQ(folder->text_style.overflow, ui::TextOverflow::Ellipsis);
  const float pad = 0.5f * p.w->rem_size();
  EXPECT_NEAR(folder->bounds.right(), row->bounds.right() - pad, 1);
  EXPECT_GT(folder->bounds.x, name->bounds.right());
  // Far narrower than the path at any sensible glyph width.
  EXPECT_LT(folder->bounds.width, 0.75f * p.w->rem_size() * 0.3f * static_cast<float>(deep.size()));
  EXPECT_NEAR(folder->bounds.height, name->bounds.height, 1);
  EXPECT_GT(name->bounds.width, 0);
}

// A name longer than the row (a 128-character hash) is cut inside the row with an
// ellipsis; it no longer runs past the picker's box.
TEST(FilePicker, ANameLongerThanTheRowIsCutInsideIt) {
  Project p;
  std::string hash;
  for (int i = 0; i < 128; ++i) hash += "0123456789abcdef"[(i * 7) % 16];
  testsupport::write_file(p.dir / "cache" / hash, "x\n");
  p.set([&](RootView& v) {
    v.sidebar.tree = file_tree::FileTree::scan(p.dir.path(), kProjectTreeLimit);
    v.model.file_picker_open = true;
    v.model.file_picker_query = hash.substr(0, 12);
  });
  ASSERT_TRUE(p.view().sidebar.project_files);
  p.view().sidebar.project_files->wait_idle();
  p.set([](RootView&) {});
  const auto matches = workbench::file_picker_matches(p.view());
  const auto at = static_cast<size_t>(std::find(matches.begin(), matches.end(), "cache/" + hash) - matches.begin());
  ASSERT_LT(at, matches.size());
  const auto row = p.w->find(fmt::format("filepick/{}", at));
  const auto name = p.w->find(fmt::format("filepick-name/{}", at));
  ASSERT_TRUE(row && name);
  const float pad = 0.5f * p.w->rem_size();
  EXPECT_LE(name->bounds.right(), row->bounds.right() - pad + 1);
  EXPECT_EQ(name->text_style.overflow, ui::TextOverflow::Ellipsis);
}

}  // namespace
}  // namespace brackwin
