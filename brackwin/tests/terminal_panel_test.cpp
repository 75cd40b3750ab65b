// The terminal panel over a real session: layout and colours, the rows' colour runs,
// the row selection and copy, the wheel, paste and keys through the window's key
// dispatch, the session's start and its end with the window, and the tab labels.
// Fixed screens come from a small script run as the shell; the shell's own behaviour
// (prompt, bracketed paste, Ctrl+C) from a real bash.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"
#include "base/utf8.h"
#include "brackwin/shell/frame.h"
#include "brackwin/tests/harness.h"
#include "brackwin/tests/planner_support.h"
#include "brackwin/tests/json_tree.h"
#include "brackwin/workbench/entries.h"
#include "brackwin/workbench/search_bar.h"
#include "brackwin/workbench/terminal_panel.h"
#include "terminal/cell_text.h"
#include "testsupport/resource_snapshot.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"
#include "ui/headless.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
using brackwin_core::state::Shell;
using testing::find_json;
using testing::WindowHarness;
using testing::hex;
using Clock = std::chrono::steady_clock;

// Waits for another process (the shell) with a deadline that a loaded machine meets;
// nothing here measures time.
constexpr auto kDeadline = std::chrono::seconds(20);

// An executable script that prints `lines` (printf format) and then waits, run as the
// session's shell so that every screen is the same.
fs::path script_shell(const fs::path& dir, const std::string& lines) {
  const fs::path p = dir / "fixed-shell.sh";
  testsupport::write_file(p, "#!/bin/sh\nprintf '" + lines + "'\nexec sleep 600\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

uint32_t packed(ui::Rgba c) {
  auto b = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  return (b(c.r) << 24) | (b(c.g) << 16) | (b(c.b) << 8) | b(c.a);
}

struct TerminalRig {
  testsupport::ScopedEnv shell_env;
  WindowHarness h;
  ui::Window* w = nullptr;

  explicit TerminalRig(const std::string& shell = "/bin/bash", std::function<void(Neighbours&)> patch = nullptr)
      : shell_env("SHELL", shell) {
    Neighbours n = testing::recording_neighbours(h.calls);
    install_terminal_panel(n);
    n.render_search_bar = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
      return ui::div().id("search-bar").h(ui::px(20));
    };
    if (patch) patch(n);
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    w = h.open_main();
    set([](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;  // else Escape would end it
      v.model.shell = Shell::Workbench;
      v.model.terminal_open = true;
      v.model.composer_focus = false;
    });
  }
  RootView& view() { return h.view(w); }
  void set(const std::function<void(RootView&)>& f) {
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
    h.advance(50);
  }
  void start() {
    set([](RootView& v) { v.nb().ensure_terminal(v); });
    ASSERT_TRUE(view().workbench.terminal.has_value());
  }
  terminal::PtyTerminal& term() { return *view().workbench.terminal; }
  // Starts the session and clicks its output, as a user does before typing into it: keys
  // reach the terminal only while it has the keyboard.
  void start_focused() {
    start();
    ASSERT_TRUE(h.click(w, "term-output"));
    h.advance(50);
  }

  std::vector<std::string> rows() {
    std::vector<std::string> out;
    if (!view().workbench.terminal) return out;
    const auto snap = term().snapshot();
    for (uint16_t r = 0; r < snap.rows; ++r) {
      std::string line;
      for (uint16_t c = 0; c < snap.cols; ++c) line += snap.at(r, c).contents;
      out.push_back(std::string(base::utf8::trim_end(line)));
    }
    return out;
  }
  std::string screen() {
    std::string s;
    for (const auto& r : rows()) s += r + "\n";
    return s;
  }
  // Lets the window tick (and redraw) until `cond` holds for the screen.
  bool wait_screen(const std::function<bool(const std::vector<std::string>&)>& cond) {
    const auto end = Clock::now() + kDeadline;
    while (Clock::now() < end) {
      if (cond(rows())) {
        h.advance(50);
        return true;
      }
      h.advance(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool wait_row(const std::string& text) {
    return wait_screen([&](const auto& rs) { return std::find(rs.begin(), rs.end(), text) != rs.end(); });
  }
  bool wait_text(const std::string& text) {
    return wait_screen([&](const auto&) { return screen().find(text) != std::string::npos; });
  }
  int row_of(const std::string& text) {
    const auto rs = rows();
    const auto it = std::find(rs.begin(), rs.end(), text);
    return it == rs.end() ? -1 : static_cast<int>(it - rs.begin());
  }
  void send(const std::string& bytes) { term().write(bytes); }
  // Lets the window tick until the program in front of the shell is `want` (none: the
  // shell itself).
  bool wait_foreground(const std::optional<std::string>& want) {
    const auto end = Clock::now() + kDeadline;
    while (Clock::now() < end && term().foreground_program() != want) {
      h.advance(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return term().foreground_program() == want;
  }

  ui::ElementInfo at(const std::string& id) {
    auto e = w->find(id);
    EXPECT_TRUE(e.has_value()) << id << "\n" << w->dump_tree();
    return e ? *e : ui::ElementInfo{};
  }
  std::string text(const std::string& id) { return testing::drawn_text(*w, id); }
  ui::Point row_point(int r) { return at(fmt::format("term-line/{}", r)).bounds.center(); }
  // The (text, colour) of each text element of a row.
  std::vector<std::pair<std::string, std::string>> runs(int r) {
    std::vector<std::pair<std::string, std::string>> out;
    auto tree = base::json::parse(w->dump_json());
    if (!tree.ok()) return out;
    const auto* row = find_json(*tree, fmt::format("term-line/{}", r));
    if (!row || !row->contains("children")) return out;
    for (const auto& c : (*row)["children"]) {
      if (c.contains("text")) out.emplace_back(c["text"].get<std::string>(), c["color"].get<std::string>());
    }
    return out;
  }
  void key(const std::string& k, ui::KeyModifiers m = {}) {
    h.key(w, k, m);
    h.advance(50);
  }
  void down(ui::Point p) {
    w->dispatch_mouse_down(p, ui::MouseButton::Left, {}, 1);
    h.app().run_until_idle();
  }
  void drag(ui::Point p) {
    w->dispatch_mouse_move(p, ui::button_bit(ui::MouseButton::Left), {});
    h.app().run_until_idle();
  }
  void up(ui::Point p) {
    w->dispatch_mouse_up(p, ui::MouseButton::Left, {});
    h.app().run_until_idle();
  }
};

// The keys as the platform layer reports them: Super, and Ctrl (the command key too).
ui::KeyModifiers cmd() { return ui::key_modifiers(false, true, false, false); }
ui::KeyModifiers ctrl() { return ui::key_modifiers(true, false, false, false); }

// Six fixed lines, then blank rows: row r holds "row r" for r < 6.
constexpr const char* kSixRows = "row 0\\nrow 1   \\nrow 2\\nrow 3\\nrow 4  \\nrow 5\\n";

// ---- Layout and colours ----

TEST(TerminalPanel, LayoutAndColoursAtRem15) {
  testsupport::TempDir dir;
  TerminalRig p(script_shell(dir.path(), kSixRows).string());
  // Without a session: the strip and an empty output.
  EXPECT_TRUE(p.w->find_all("term-line/0").empty());
  p.start();
  ASSERT_TRUE(p.wait_row("row 5")) << p.screen();

  const auto panel = p.at("terminal");
  // Its own height where there is room; in a small window it gives way to an open file.
  EXPECT_EQ(panel.bounds.height, 262);
  EXPECT_EQ(panel.style.shrink, 1);
  EXPECT_EQ(panel.style.background, theme(2));
  EXPECT_EQ(panel.style.border_top, ui::px(1));
  EXPECT_EQ(panel.style.border_colour, theme(12));
  EXPECT_EQ(p.w->pixel(int(panel.bounds.x + 100), int(panel.bounds.y)), packed(theme(12)));

  const auto strip = p.at("term-tabs");
  EXPECT_EQ(strip.bounds.height, 30);
  EXPECT_EQ(strip.bounds.y, panel.bounds.y + 1);
  EXPECT_EQ(strip.style.border_bottom, ui::px(1));
  EXPECT_EQ(strip.style.border_colour, theme(12));

  const auto out = p.at("term-output");
  EXPECT_EQ(out.bounds.y, strip.bounds.bottom());
  EXPECT_EQ(out.bounds.bottom(), panel.bounds.bottom());
  EXPECT_EQ(out.text_style.color, theme(7));
  // The grid is drawn in the system's monospace font at the window's text size.
  EXPECT_EQ(out.text_style.size, ui::rem(1));
  EXPECT_EQ(out.text_style.family, std::string(ui::kSystemMonoFamily));
  EXPECT_NE(out.style.overflow_y, layout::Overflow::Visible);
  const auto row0 = p.at("term-line/0");
  // 0.25 rem and 0.75 rem at rem 15, placed on whole pixels.
  EXPECT_EQ(out.style.padding_top, ui::rem(0.25));
  EXPECT_EQ(out.style.padding_bottom, ui::rem(0.25));
  EXPECT_EQ(out.style.padding_left, ui::rem(0.75));
  EXPECT_EQ(out.style.padding_right, ui::rem(0.75));
  EXPECT_NEAR(row0.bounds.y - out.bounds.y, 3.75f, 0.5f);
  EXPECT_NEAR(row0.bounds.x - out.bounds.x, 2 + 11.25f, 0.5f);
  // Rows are one cell high, as many as the output holds.
  const auto& cell = *p.view().workbench.term_grid;
  EXPECT_EQ(row0.bounds.height, cell.cell_h);
  const int rows = p.term().snapshot().rows;
  EXPECT_EQ(rows, int((out.bounds.height - 7.5f) / cell.cell_h));
  EXPECT_EQ(p.w->find_all(fmt::format("term-line/{}", rows - 1)).size(), 1u);
  EXPECT_TRUE(p.w->find_all(fmt::format("term-line/{}", rows)).empty());

  // The accent border and the output's own background (read on a blank row, right of
  // its text) show where typed keys go: not to the shell while the editor has them, to
  // the shell once its output was clicked, no longer once the composer takes them.
  const int border_x = int(out.bounds.x), blank_y = int(p.row_point(10).y), inside_x = int(out.bounds.right() - 20);
  p.set([](RootView& v) {
    v.model.composer_focus = false;
    v.model.editor_focus = true;
  });
  EXPECT_EQ(p.w->pixel(border_x, blank_y), packed(theme(11)));
  EXPECT_EQ(p.w->pixel(inside_x, blank_y), packed(theme(2)));
  ASSERT_TRUE(p.h.click(p.w, "term-output"));
  EXPECT_FALSE(p.view().model.composer_focus);
  EXPECT_FALSE(p.view().model.editor_focus);
  EXPECT_EQ(p.w->pixel(border_x, blank_y), packed(theme(20)));
  EXPECT_EQ(p.w->pixel(inside_x, blank_y), packed(theme(0)));
  p.set([](RootView& v) { v.model.composer_focus = true; });
  EXPECT_EQ(p.w->pixel(border_x, blank_y), packed(theme(11)));
  EXPECT_EQ(p.w->pixel(inside_x, blank_y), packed(theme(2)));
  EXPECT_FALSE(p.at("term-output").style.background.has_value());
}

TEST(TerminalPanel, TabLooks) {
  testsupport::TempDir dir;
  TerminalRig p(script_shell(dir.path(), "").string());
  p.set([](RootView& v) {
    v.model.terminal_tabs = {"zsh", "zsh 2"};
    v.model.terminal_tab = 1;
  });
  p.w->dispatch_mouse_move({5, 5}, 0, {});
  p.h.advance(50);
  const auto active = p.at("term-tab/1"), other = p.at("term-tab/0");
  EXPECT_EQ(active.style.background, theme(4));
  EXPECT_EQ(p.at("term/1").text_style.color, theme(6));
  EXPECT_FALSE(other.style.background.has_value());
  EXPECT_EQ(p.at("term/0").text_style.color, theme(8));
  EXPECT_EQ(p.at("term-close/0").text_style.color, theme(9));
  EXPECT_EQ(p.at("term-add").text_style.color, theme(9));
  EXPECT_FALSE(p.at("term-add").style.background.has_value());

  ASSERT_TRUE(ui::headless::move_to(*p.w, "term-close/0"));
  p.h.advance(50);
  EXPECT_EQ(p.at("term-close/0").text_style.color, theme(6));
  ASSERT_TRUE(ui::headless::move_to(*p.w, "term-add"));
  p.h.advance(50);
  EXPECT_EQ(p.at("term-add").style.background, theme(5));
}

TEST(TerminalPanel, ColourRunsOfARealBashRow) {
  TerminalRig p;
  p.start();
  p.send("printf '\\e[38;5;196mX\\e[38;2;1;2;3mY\\e[0mZ\\n'\n");
  ASSERT_TRUE(p.wait_row("XYZ")) << p.screen();
  const int r = p.row_of("XYZ");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"X", "#ff0000ff"}, {"Y", "#010203ff"}, {"Z", hex(theme(7))}};
  EXPECT_EQ(p.runs(r), want);
}

TEST(TerminalPanel, SearchHighlightsMatchingRowsAndTheBarIsTheOutputsLastChild) {
  testsupport::TempDir dir;
  TerminalRig p(script_shell(dir.path(), "plain\\nsome needle here\\nplain\\nNeedle again\\n").string());
  p.start();
  ASSERT_TRUE(p.wait_row("Needle again")) << p.screen();
  p.set([](RootView& v) {
    v.model.search_open = true;
    v.model.search_terminal = true;
    v.model.search_query = " NEEDLE ";
    v.workbench.term_selection = TerminalRowSelection{3, 3};
  });
  const auto matched = p.at("term-line/1");
  EXPECT_EQ(matched.style.background, theme(4));
  EXPECT_EQ(matched.style.border_left, ui::px(2));
  EXPECT_EQ(matched.style.border_colour, theme(14));
  EXPECT_EQ(p.at("term-line/3").style.background, theme(5));  // selected beats matched
  EXPECT_EQ(p.at("term-line/3").style.border_left, ui::Length{});
  EXPECT_FALSE(p.at("term-line/0").style.background.has_value());
  EXPECT_FALSE(p.at("term-line/2").style.background.has_value());

  auto tree = base::json::parse(p.w->dump_json());
  ASSERT_TRUE(tree.ok());
  const auto* out = find_json(*tree, "term-output");
  ASSERT_NE(out, nullptr);
  const auto& last = (*out)["children"].back();
  EXPECT_TRUE(last["id"].get<std::string>().ends_with("term-search"));
  EXPECT_TRUE(last["children"].front()["id"].get<std::string>().ends_with("search-bar"));
  // Drawn inside the output, over its bottom rows: the bar's host is a strip along the
  // output's bottom edge, one bar high with the bar's margins, and the bar lies in it.
  const auto bar = p.at("search-bar"), output = p.at("term-output"), strip = p.at("term-search");
  EXPECT_NEAR(strip.bounds.bottom(), output.bounds.bottom(), 0.5f);
  EXPECT_GT(strip.bounds.y, output.bounds.y + output.bounds.height / 2);
  EXPECT_GE(bar.bounds.y, strip.bounds.y);
  EXPECT_LE(bar.bounds.bottom(), strip.bounds.bottom() + 0.5f);

  // In message mode the rows are plain and the bar is not in the panel.
  p.set([](RootView& v) { v.model.search_terminal = false; });
  EXPECT_FALSE(p.at("term-line/1").style.background.has_value());
  EXPECT_FALSE(p.w->find("search-bar").has_value());
}

// ---- Selection, copy, wheel ----

TEST(TerminalPanel, SelectionByDragOnViewRows) {
  testsupport::TempDir dir;
  TerminalRig p(script_shell(dir.path(), kSixRows).string());
  p.start();
  ASSERT_TRUE(p.wait_row("row 5"));
  auto selected = [&](int r) { return p.at(fmt::format("term-line/{}", r)).style.background == theme(5); };

  // A click without moving leaves nothing.
  ASSERT_TRUE(p.h.click(p.w, "term-line/3"));
  EXPECT_FALSE(p.view().workbench.term_selection.has_value());

  p.down(p.row_point(3));
  p.drag(p.row_point(4));
  p.drag(p.row_point(5));
  p.up(p.row_point(5));
  p.h.advance(50);
  EXPECT_EQ(p.view().workbench.term_selection, (TerminalRowSelection{3, 5}));
  for (int r = 0; r < 8; ++r) EXPECT_EQ(selected(r), r >= 3 && r <= 5) << r;

  // Moving without the button held changes nothing.
  p.w->dispatch_mouse_move(p.row_point(7), 0, {});
  p.h.advance(50);
  EXPECT_EQ(p.view().workbench.term_selection, (TerminalRowSelection{3, 5}));

  // Dragging back to the first row and releasing removes it.
  p.down(p.row_point(3));
  p.drag(p.row_point(5));
  p.drag(p.row_point(3));
  p.up(p.row_point(3));
  EXPECT_FALSE(p.view().workbench.term_selection.has_value());

  // A release outside the output ends the drag too.
  p.down(p.row_point(2));
  p.up(ui::Point{700, 100});
  EXPECT_FALSE(p.view().workbench.term_selection.has_value());
}

TEST(TerminalPanel, CopyTakesTheSelectedRowsOrFallsThrough) {
  testsupport::TempDir dir;
  TerminalRig p(script_shell(dir.path(), kSixRows).string());
  p.start();
  ASSERT_TRUE(p.wait_row("row 5"));
  auto& clip = p.h.app().clipboard();
  clip.write_text("before");

  // No selection: the messages' copy runs.
  p.key("c", cmd());
  EXPECT_EQ(p.h.calls->count("copy_selection"), 1u);
  EXPECT_EQ(clip.read_text(), "before");

  // Blank rows: nothing copied, the selection stays, the messages' copy runs.
  p.set([](RootView& v) { v.workbench.term_selection = TerminalRowSelection{12, 9}; });
  p.key("c", cmd());
  EXPECT_EQ(p.h.calls->count("copy_selection"), 2u);
  EXPECT_EQ(clip.read_text(), "before");
  EXPECT_EQ(p.view().workbench.term_selection, (TerminalRowSelection{12, 9}));

  // Rows 5..3 (made bottom-up): joined by "\n", trailing blanks trimmed, selection gone.
  p.set([](RootView& v) { v.workbench.term_selection = TerminalRowSelection{5, 1}; });
  p.key("c", cmd());
  EXPECT_EQ(clip.read_text(), "row 1\nrow 2\nrow 3\nrow 4\nrow 5");
  EXPECT_FALSE(p.view().workbench.term_selection.has_value());
  EXPECT_EQ(p.h.calls->count("copy_selection"), 2u);
  EXPECT_FALSE(p.at("term-line/3").style.background.has_value());

  // A selection past the last row stops at it; blank rows in it are empty lines.
  p.set([](RootView& v) { v.workbench.term_selection = TerminalRowSelection{4, 400}; });
  EXPECT_TRUE(copy_terminal_selection(p.view(), p.h.app()));
  EXPECT_EQ(clip.read_text(), "row 4\nrow 5" + std::string(p.term().snapshot().rows - 6, '\n'));
}

TEST(TerminalPanel, WheelScrollsTheViewAndTheSelectionStaysOnViewRows) {
  testsupport::TempDir dir;
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += fmt::format("line {:02}\\n", i);
  TerminalRig p(script_shell(dir.path(), lines).string());
  p.start();
  ASSERT_TRUE(p.wait_row("line 30")) << p.screen();
  // 30 lines and the cursor's row on R rows: 31 - R in the scrollback, row 0 shows
  // line 32 - R.
  const int R = p.term().snapshot().rows;
  ASSERT_LE(R, 19);  // room to scroll 12 lines back
  auto line = [](int n) { return fmt::format("line {:02}", n); };
  ASSERT_EQ(p.rows()[0], line(32 - R));
  const ui::Point over = p.row_point(6);
  p.set([](RootView& v) { v.workbench.term_selection = TerminalRowSelection{0, 1}; });

  ui::headless::wheel(*p.w, over, 2.5f);
  p.h.advance(50);
  EXPECT_EQ(p.term().scroll_offset(), 9u);
  EXPECT_EQ(p.rows()[0], line(23 - R));
  EXPECT_TRUE(copy_terminal_selection(p.view(), p.h.app()));
  EXPECT_EQ(p.h.app().clipboard().read_text(), line(23 - R) + "\n" + line(24 - R));

  p.w->dispatch_wheel(over, 0, 40, true, {});  // 40 px = 2.5 lines
  p.h.advance(50);
  EXPECT_EQ(p.term().scroll_offset(), uint64_t(31 - R));  // clamped to the scrollback
  p.w->dispatch_wheel(over, 0, 0, false, {});
  p.h.advance(50);
  EXPECT_EQ(p.term().scroll_offset(), uint64_t(28 - R));
  p.w->dispatch_wheel(over, 0, -0.2f, false, {});
  p.h.advance(50);
  EXPECT_EQ(p.term().scroll_offset(), uint64_t(25 - R));
}

// Japanese text, emoji and a combining accent: the copy is the printed line and the
// search finds it, on the live screen and after it went into the scrollback.
TEST(TerminalPanel, WideAndCombiningTextIsCopiedAndFoundAsPrinted) {
  testsupport::TempDir dir;
  const std::string printed = "\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8 \U0001F600\U0001F44D cafe\u0301";
  const fs::path shell = dir.path() / "wide-shell.sh";
  // The line, then (after a line of input) forty more that push it into the scrollback.
  testsupport::write_file(shell, "#!/bin/sh\nprintf '%s\\n' '" + printed +
                                     "'\nread x\ni=0; while [ $i -lt 40 ]; do echo fill $i; i=$((i+1)); done\n"
                                     "exec sleep 600\n");
  fs::permissions(shell, fs::perms::owner_all);
  TerminalRig p(shell.string());
  p.start_focused();
  auto view_row_of = [&]() -> int {
    const auto snap = p.term().snapshot();
    for (uint16_t r = 0; r < snap.rows; ++r) {
      if (terminal::row_text(snap, r).starts_with(printed)) return r;
    }
    return -1;
  };
  ASSERT_TRUE(p.wait_screen([&](const auto&) { return view_row_of() >= 0; })) << p.screen();
  auto& clip = p.h.app().clipboard();
  auto copy_row = [&](int r) {
    clip.write_text("before");
    p.set([&](RootView& v) { v.workbench.term_selection = TerminalRowSelection{uint32_t(r), uint32_t(r)}; });
    p.key("c", ui::key_modifiers(true, false, false, true));  // Ctrl+Shift+C
    return clip.read_text().value_or("");
  };
  auto search = [&](const std::string& query) {
    p.set([&](RootView& v) {
      v.model.search_open = true;
      v.model.search_terminal = true;
      v.model.search_query = query;
      recompute_term_search(v);
      scroll_to_term_match(v);
    });
    return p.view().workbench.term_search.hits().size();
  };
  EXPECT_EQ(copy_row(view_row_of()), printed);
  EXPECT_EQ(search("\u65e5\u672c\u8a9e"), 1u);
  EXPECT_EQ(search("cafe\u0301"), 1u);
  EXPECT_EQ(search("\U0001F600\U0001F44D"), 1u);

  // Into the scrollback: the search brings it back into view and the copy is the same.
  p.set([](RootView& v) { v.model.search_open = false; });
  p.send("\r");
  ASSERT_TRUE(p.wait_row("fill 39")) << p.screen();
  ASSERT_EQ(view_row_of(), -1);
  EXPECT_EQ(search("\u30c6\u30ad\u30b9\u30c8 \U0001F600"), 1u);
  ASSERT_EQ(view_row_of(), 0);
  EXPECT_GT(p.term().scroll_offset(), 0u);
  EXPECT_EQ(copy_row(0), printed);
}

// A shell that ended, by `exit` or by a signal: the last screen stays, the panel says it
// ended and how, in the interface language, and a typed key or a paste is answered
// instead of vanishing.
TEST(TerminalPanel, AnEndedShellSaysSoAndTypedKeysAreAnswered) {
  struct Case {
    const char* how;
    std::string ending;  // the command that ends it; empty: SIGKILL from outside
    std::string said;
  };
  const std::vector<Case> cases = {
      {"exit 3", "exit 3\r", "The shell has ended (exit status 3); typed keys are not sent"},
      {"signal", "", "The shell was ended by signal 9; typed keys are not sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TerminalRig p;
    p.start_focused();
    p.send("echo alive-$((40+2))\r");
    ASSERT_TRUE(p.wait_row("alive-42")) << p.screen();
    EXPECT_FALSE(p.w->find("term-ended").has_value());
    if (c.ending.empty()) {
      ::kill(p.term().shell_pid(), SIGKILL);
    } else {
      p.send(c.ending);
    }
    ASSERT_TRUE(p.wait_screen([&](const auto&) { return p.w->find("term-ended").has_value() &&
                                                        p.term().exit_status().has_value(); }));
    p.h.advance(50);
    EXPECT_EQ(p.text("term-ended"), c.said);
    EXPECT_NE(p.row_of("alive-42"), -1);  // the last screen stays
    EXPECT_TRUE(p.view().terminal_has_keys());

    // A typed key: told, not handed elsewhere (Enter sends nothing from the composer).
    p.key("enter");
    EXPECT_EQ(p.view().shell.toast, "Key not sent: this terminal's shell has ended");
    EXPECT_EQ(p.view().model.draft, "");
    p.set([](RootView& v) { v.shell.toast.clear(); });
    p.h.app().clipboard().write_text("pasted");
    p.key("v", ui::key_modifiers(true, false, false, true));  // Ctrl+Shift+V
    EXPECT_EQ(p.view().shell.toast, "Key not sent: this terminal's shell has ended");

    // In the interface language.
    p.set([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::Korean; });
    EXPECT_EQ(p.text("term-ended").find("\uc178\uc774"), 0u) << p.text("term-ended");
  }
}

TEST(TerminalPanel, WheelWithoutASessionDoesNothing) {
  TerminalRig p;
  const auto out = p.at("term-output");
  ui::headless::wheel(*p.w, out.bounds.center(), 2.5f);
  p.h.advance(50);
  EXPECT_FALSE(p.view().workbench.terminal.has_value());
  EXPECT_FALSE(copy_terminal_selection(p.view(), p.h.app()));
  p.h.app().clipboard().write_text("x");
  paste_to_terminal(p.view(), p.h.app());  // no session: nothing to paste into
  EXPECT_FALSE(p.view().workbench.terminal.has_value());
}

// ---- Paste and keys through the key dispatch, in a real bash ----

TEST(TerminalPanel, PasteWaitsForEnterAndLeavesTheViewWhereItIs) {
  TerminalRig p;
  p.start_focused();
  p.send("seq 1 40; echo DONE-$((1+1))\n");
  // Settled once the prompt is drawn below the last output: later output would move a
  // scrolled-back view.
  ASSERT_TRUE(p.wait_screen([&](const auto& rs) {
    const int done = p.row_of("DONE-2");
    return done >= 0 && done + 1 < int(rs.size()) && !rs[done + 1].empty();
  })) << p.screen();
  auto& clip = p.h.app().clipboard();

  // Scrolled back, a paste leaves the view there.
  ui::headless::wheel(*p.w, p.row_point(3), 1);
  p.h.advance(50);
  ASSERT_EQ(p.term().scroll_offset(), 3u);
  const std::string top = p.rows()[0];
  clip.write_text("echo a\necho b\n");
  p.key("v", cmd());
  // Still scrolled back on the same lines (the pasted lines that bash draws push the
  // offset up with them).
  EXPECT_GE(p.term().scroll_offset(), 3u);
  EXPECT_EQ(p.rows()[0], top);
  p.term().scroll_to_bottom();
  // The pasted lines sit in the line editor: had bash run "echo a", its "a" would be
  // on the screen before "echo b" was read.
  ASSERT_TRUE(p.wait_text("echo b")) << p.screen();
  EXPECT_EQ(p.row_of("a"), -1) << p.screen();

  // Typing returns to the live screen; Enter runs both lines.
  ui::headless::wheel(*p.w, p.row_point(3), 1);
  p.h.advance(50);
  ASSERT_GT(p.term().scroll_offset(), 0u);
  p.key("enter");
  EXPECT_EQ(p.term().scroll_offset(), 0u);
  ASSERT_TRUE(p.wait_screen([&](const auto&) { return p.row_of("a") >= 0 && p.row_of("b") > p.row_of("a"); }))
      << p.screen();

  // An empty clipboard pastes nothing.
  clip.write_text("");
  p.key("v", cmd());
}

TEST(TerminalPanel, ABigPasteIntoABusyShellKeepsFramesComing) {
  TerminalRig p;
  p.start_focused();
  p.send("echo S-$((2+3)); sleep 30\n");
  ASSERT_TRUE(p.wait_row("S-5")) << p.screen();
  p.h.app().clipboard().write_text(std::string(5 * 1024 * 1024, 'x'));
  const auto ticks = p.view().shell.tick;
  const auto renders = p.w->render_count();
  p.key("v", cmd());
  p.h.advance(500);
  EXPECT_GE(p.view().shell.tick, ticks + 10);
  // The echo of what the shell took is drawn; once the shell stops reading, the quiet
  // terminal asks for no frames of its own, but a change elsewhere is drawn at once.
  EXPECT_GT(p.w->render_count(), renders);
  const auto before = p.w->render_count();
  p.set([](RootView& v) { v.model.left_panel_open = !v.model.left_panel_open; });
  EXPECT_GT(p.w->render_count(), before);
}

// What the key dispatch hands to the shell, one key event per row.
TEST(TerminalPanel, KeysThroughTheDispatch) {
  auto sent = std::make_shared<std::vector<std::optional<std::string>>>();
  TerminalRig p("/bin/bash", [sent](Neighbours& n) {
    n.keystroke_to_bytes = [sent](const ui::KeyDownEvent& e) {
      auto bytes = keystroke_to_bytes(e);
      sent->push_back(bytes);
      return bytes;
    };
  });
  p.start_focused();
  struct Row {
    const char* why;
    std::string key;
    ui::KeyModifiers mods;
    std::optional<std::string> key_char;
    std::optional<std::string> want;
  };
  ui::KeyModifiers ctrl_shift = ctrl(), ctrl_alt = ctrl(), shift;
  ctrl_shift.shift = true;
  ctrl_alt.alt = true;
  shift.shift = true;
  const std::vector<Row> table = {
      {"Super+S types nothing (no text while cmd is held)", "s", cmd(), std::nullopt, std::nullopt},
      {"Ctrl+Enter is Enter", "enter", ctrl(), std::nullopt, "\r"},
      {"Delete has no bytes", "delete", {}, std::nullopt, std::nullopt},
      {"Page Up has no bytes", "pageup", {}, std::nullopt, std::nullopt},
      {"F5 has no bytes", "f5", {}, std::nullopt, std::nullopt},
      {"Shift alone has no bytes", "shift", shift, std::nullopt, std::nullopt},
      {"a letter types its text", "a", {}, "a", "a"},
      {"Shift+A types its text", "a", shift, "A", "A"},
      {"Ctrl+Shift+X, no window chord, is 0x18", "x", ctrl_shift, std::nullopt, "\x18"},
      {"Ctrl+Alt+A is 0x01, no escape prefix", "a", ctrl_alt, std::nullopt, "\x01"},
      {"Tab", "tab", {}, std::nullopt, "\t"},
      {"Up", "up", {}, std::nullopt, "\x1b[A"},
      {"Home", "home", {}, std::nullopt, "\x1b[H"},
      {"Escape", "escape", {}, std::nullopt, "\x1b"},
      {"Backspace", "backspace", {}, std::nullopt, "\x7f"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.why);
    sent->clear();
    ui::KeyDownEvent e;
    e.key = row.key;
    e.modifiers = row.mods;
    e.key_char = row.key_char;
    p.w->dispatch_key_down(e);
    p.h.app().run_until_idle();
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ(sent->front(), row.want);
  }

  // An input-method commit that no field takes reaches the shell as its text.
  sent->clear();
  p.send("\x15");  // clear the line editor
  p.h.type(p.w, "é");
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ(sent->front(), "é");
  EXPECT_TRUE(p.wait_text("é")) << p.screen();
}

TEST(TerminalPanel, CtrlCStopsAForegroundCommand) {
  TerminalRig p;
  p.start_focused();
  p.send("echo S-$((2+3)); sleep 600\n");
  ASSERT_TRUE(p.wait_row("S-5")) << p.screen();
  // The interrupt is meant for the running command: a ^C typed after the echo but before
  // the shell's child has become `sleep` would reach a process still about to start it.
  const pid_t shell = p.term().shell_pid();
  ASSERT_TRUE(testsupport::wait_for([&] {
    for (const auto& row : testsupport::process_table()) {
      if (row.session == shell && row.ppid == shell && row.comm == "sleep") return true;
    }
    return false;
  })) << p.screen();
  p.key("c", ctrl());
  p.send("echo BACK-$((3+4))\n");
  EXPECT_TRUE(p.wait_row("BACK-7")) << p.screen();
}

// ---- Session ----

TEST(TerminalPanel, EnsureStartsOneShellInTheProjectRoot) {
  testsupport::TempDir project;
  TerminalRig p;
  p.set([&](RootView& v) { v.shell.project_root = project.path(); });
  p.start();
  const int pid = p.term().shell_pid();
  p.set([](RootView& v) { v.nb().ensure_terminal(v); });
  EXPECT_EQ(p.term().shell_pid(), pid);
  const std::string root = fs::canonical(p.view().shell.project_root).string();
  p.send("[ \"$(pwd -P)\" = '" + root + "' ] && echo SAME-$((40+2))\n");
  EXPECT_TRUE(p.wait_row("SAME-42")) << p.screen() << root;
}

TEST(TerminalPanel, AFailedStartShowsNothingAndTheNextOpeningTriesAgain) {
  TerminalRig p("/no/such/shell");
  p.set([](RootView& v) { v.model.terminal_open = false; });
  ASSERT_TRUE(p.h.click(p.w, "toggle-terminal"));
  EXPECT_TRUE(p.view().model.terminal_open);
  EXPECT_FALSE(p.view().workbench.terminal.has_value());
  EXPECT_TRUE(p.w->find_all("term-line/0").empty());
  EXPECT_EQ(p.view().shell.toast, "");
  // Keys typed for the missing session go nowhere.
  p.key("a");

  setenv("SHELL", "/bin/bash", 1);  // restored by the panel's ScopedEnv
  ASSERT_TRUE(p.h.click(p.w, "toggle-terminal"));
  EXPECT_FALSE(p.view().workbench.terminal.has_value());  // hiding starts nothing
  ASSERT_TRUE(p.h.click(p.w, "toggle-terminal"));
  EXPECT_TRUE(p.view().workbench.terminal.has_value());
}

TEST(TerminalPanel, RunInTerminalShowsTheLiveScreenAndRuns) {
  TerminalRig p;
  p.set([](RootView& v) {
    v.model.terminal_open = false;
    v.model.composer_focus = true;
    v.model.editor_focus = true;
  });
  const auto renders = p.w->render_count();
  p.h.with_view(p.w, [](RootView& v, RootCx&) { v.nb().run_in_terminal(v, "seq 1 30"); });
  EXPECT_EQ(p.w->render_count(), renders);  // its callers re-render
  EXPECT_TRUE(p.view().model.terminal_open);
  EXPECT_FALSE(p.view().model.composer_focus);
  EXPECT_FALSE(p.view().model.editor_focus);
  ASSERT_TRUE(p.view().workbench.terminal.has_value());
  ASSERT_TRUE(p.wait_row("30")) << p.screen();

  p.term().scroll(5);
  p.h.with_view(p.w, [](RootView& v, RootCx&) { v.nb().run_in_terminal(v, "echo h$((0))i"); });
  EXPECT_EQ(p.term().scroll_offset(), 0u);
  EXPECT_TRUE(p.wait_row("h0i")) << p.screen();
}

// The button shows the panel and leaves the keys where they were; Ctrl+` opening the
// panel gives the terminal the keys, and Ctrl+` closing it gives them back.
TEST(TerminalPanel, ToggleAndCtrlGraveFlipThePanelAndMoveTheKeys) {
  testsupport::TempDir dir;
  TerminalRig p(script_shell(dir.path(), "").string());
  p.set([](RootView& v) {
    v.model.terminal_open = false;
    v.model.composer_focus = true;
  });
  ASSERT_TRUE(p.h.click(p.w, "toggle-terminal"));
  EXPECT_TRUE(p.view().model.terminal_open);
  ASSERT_TRUE(p.view().workbench.terminal.has_value());
  const int pid = p.term().shell_pid();
  EXPECT_TRUE(p.view().model.composer_focus);
  EXPECT_FALSE(p.view().terminal_has_keys());
  p.key("grave", ctrl());
  EXPECT_FALSE(p.view().model.terminal_open);
  EXPECT_TRUE(p.view().model.composer_focus);
  p.key("`", ctrl());
  EXPECT_TRUE(p.view().model.terminal_open);
  EXPECT_EQ(p.term().shell_pid(), pid);
  EXPECT_TRUE(p.view().terminal_has_keys());
  EXPECT_FALSE(p.view().model.composer_focus);
  p.key("grave", ctrl());
  EXPECT_FALSE(p.view().model.terminal_open);
  EXPECT_TRUE(p.view().model.composer_focus);
  EXPECT_FALSE(p.view().workbench.terminal_focus);
}

// Quitting while the terminal runs a program in front of its shell asks first and names
// it; Escape and Cancel keep the application and the program running; at a bare prompt
// the quit goes through without a question.
TEST(TerminalPanel, QuitAsksWhileAProgramRunsInFrontOfTheShell) {
  TerminalRig p;
  p.start_focused();
  auto foreground = [&] { return p.term().foreground_program(); };
  auto wait_foreground = [&](const std::optional<std::string>& want) { return p.wait_foreground(want); };
  ASSERT_TRUE(wait_foreground(std::nullopt));
  p.send("sleep 300\n");
  ASSERT_TRUE(wait_foreground("sleep"));
  ui::KeyModifiers ctrl_shift = ctrl();
  ctrl_shift.shift = true;
  p.key("q", ctrl_shift);
  ASSERT_TRUE(p.view().shell.quit_prompt.has_value());
  EXPECT_NE(testing::drawn_text(*p.w, "quit-title").find("sleep"), std::string::npos);
  EXPECT_FALSE(p.h.app().quitting());
  p.key("escape");
  EXPECT_FALSE(p.view().shell.quit_prompt.has_value());
  p.key("q", ctrl_shift);
  ASSERT_TRUE(p.view().shell.quit_prompt.has_value());
  ASSERT_TRUE(p.h.click(p.w, "quit-cancel"));
  EXPECT_FALSE(p.view().shell.quit_prompt.has_value());
  EXPECT_FALSE(p.h.app().quitting());
  EXPECT_EQ(foreground(), "sleep");

  // Interrupted, the shell is at its prompt again: the quit asks nothing.
  p.send("\x03");
  ASSERT_TRUE(wait_foreground(std::nullopt));
  p.key("q", ctrl_shift);
  EXPECT_FALSE(p.view().shell.quit_prompt.has_value());
  EXPECT_TRUE(p.h.app().quitting());
}

// The question's highlighted button is its Enter and Cancel its Escape: Escape keeps
// vim and the application running, Enter quits.
TEST(TerminalPanel, EnterOnTheRunningProgramQuestionQuitsAndEscapeCancels) {
  TerminalRig p;
  p.start_focused();
  ASSERT_TRUE(p.wait_foreground(std::nullopt));
  p.send("vim -u NONE -N\n");
  ASSERT_TRUE(p.wait_foreground("vim"));
  ui::KeyModifiers ctrl_shift = ctrl();
  ctrl_shift.shift = true;
  p.key("q", ctrl_shift);
  ASSERT_TRUE(p.view().shell.quit_prompt.has_value());
  EXPECT_NE(testing::drawn_text(*p.w, "quit-title").find("vim"), std::string::npos);
  p.key("escape");
  EXPECT_FALSE(p.view().shell.quit_prompt.has_value());
  EXPECT_FALSE(p.h.app().quitting());
  EXPECT_EQ(p.term().foreground_program(), "vim");

  p.key("q", ctrl_shift);
  ASSERT_TRUE(p.view().shell.quit_prompt.has_value());
  p.key("enter");
  EXPECT_FALSE(p.view().shell.quit_prompt.has_value());
  EXPECT_TRUE(p.h.app().quitting());
}

TEST(TerminalPanel, ThePalettesToggleTerminalStartsAShellThatAnswers) {
  TerminalRig p;
  p.set([](RootView& v) {
    v.model.terminal_open = false;
    v.model.palette_open = true;
    v.model.palette_query = "Toggle terminal";
  });
  ASSERT_FALSE(p.view().workbench.terminal.has_value());
  p.key("enter");
  EXPECT_TRUE(p.view().model.terminal_open);
  ASSERT_TRUE(p.view().workbench.terminal.has_value());
  p.send("echo ok-$((1+1))\n");
  EXPECT_TRUE(p.wait_row("ok-2")) << p.screen();
}

TEST(TerminalPanel, TabClicksChangeLabelsOnlyAndTheShellLives) {
  testsupport::TempDir dir;
  TerminalRig p(script_shell(dir.path(), "").string());
  // "＋" starts no session. The labels are named after the shell, here the script.
  ASSERT_TRUE(p.h.click(p.w, "term-add"));
  EXPECT_EQ(p.view().model.terminal_tabs, (std::vector<std::string>{"fixed-shell.sh", "fixed-shell.sh 2"}));
  EXPECT_EQ(p.view().model.terminal_tab, 1u);
  EXPECT_FALSE(p.view().workbench.terminal.has_value());
  ASSERT_TRUE(p.h.click(p.w, "term/0"));
  EXPECT_EQ(p.view().model.terminal_tab, 0u);

  p.start();
  const int pid = p.term().shell_pid();
  ASSERT_TRUE(p.h.click(p.w, "term-close/1"));
  ASSERT_TRUE(p.h.click(p.w, "term-close/0"));
  EXPECT_FALSE(p.view().model.terminal_open);
  EXPECT_FALSE(p.w->find("terminal").has_value());
  p.key("grave", ctrl());
  EXPECT_TRUE(p.w->find("term-add").has_value());
  EXPECT_TRUE(p.w->find_all("term-tab/0").empty());
  EXPECT_EQ(p.term().shell_pid(), pid);
  EXPECT_FALSE(p.term().reader_finished());
}

// Gone: no entry in /proc, so neither running nor left as a zombie nobody reaps.
bool gone(int pid) { return !fs::exists(fmt::format("/proc/{}", pid)); }

bool wait_gone(int pid) {
  const auto end = Clock::now() + kDeadline;
  while (Clock::now() < end) {
    if (gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(TerminalPanel, ClosingTheWindowLeavesNoShellNoJobAndNoZombie) {
  TerminalRig p;
  p.start();
  const int shell_pid = p.term().shell_pid();
  p.send("sleep 600 & echo JOB=$!\n");
  ASSERT_TRUE(p.wait_screen([&](const auto& rs) {
    return std::any_of(rs.begin(), rs.end(), [](const std::string& r) { return r.starts_with("JOB="); });
  })) << p.screen();
  int job_pid = 0;
  for (const auto& r : p.rows()) {
    if (r.starts_with("JOB=")) job_pid = std::stoi(r.substr(4));
  }
  ASSERT_GT(job_pid, 0);
  p.h.app().close_window(p.w->id());
  p.h.app().run_until_idle();
  EXPECT_TRUE(wait_gone(shell_pid));
  EXPECT_TRUE(wait_gone(job_pid));
}


// ---- The grid: monospace cells sized to the output, attributes, cursor ----

namespace grid {

// The panel's grid on the last frame: where row 0 starts and the cell's size.
struct Cells {
  float x = 0, y = 0, w = 0, h = 0;
};
Cells cells(TerminalRig& p) {
  const auto row0 = p.at("term-line/0");
  const auto& g = *p.view().workbench.term_grid;
  return {row0.bounds.x, row0.bounds.y, g.cell_w, g.cell_h};
}

// Straight colours only: 0xRRGGBBAA of `fg` drawn over the opaque `bg`.
uint32_t over(ui::Rgba fg, ui::Rgba bg) {
  auto mix = [&](float f, float b) { return fg.a * f + (1 - fg.a) * b; };
  return packed(ui::Rgba{mix(fg.r, bg.r), mix(fg.g, bg.g), mix(fg.b, bg.b), 1});
}

bool near(uint32_t a, uint32_t b, int tolerance = 2) {
  for (int shift = 8; shift < 32; shift += 8) {
    if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) return false;
  }
  return true;
}

// The pixels of cells [col, col + n) of view row r that differ from `background`.
int ink(TerminalRig& p, int r, int col, int n, uint32_t background) {
  const Cells c = cells(p);
  int count = 0;
  for (int y = int(c.y + float(r) * c.h); y < int(c.y + float(r + 1) * c.h); ++y) {
    for (int x = int(std::ceil(c.x + float(col) * c.w)); x < int(c.x + float(col + n) * c.w); ++x) {
      count += !near(p.w->pixel(x, y), background, 8);
    }
  }
  return count;
}

// The first x at or after the left edge of column `col` of view row r where a glyph has
// ink (a glyph of the column before, whose ink may reach close to that edge, is not
// looked at).
int first_ink_x(TerminalRig& p, int r, int col, uint32_t background) {
  const Cells c = cells(p);
  for (int x = int(std::ceil(c.x + float(col) * c.w)); x < int(c.x + float(col + 2) * c.w); ++x) {
    for (int y = int(c.y + float(r) * c.h); y < int(c.y + float(r + 1) * c.h); ++y) {
      if (!near(p.w->pixel(x, y), background, 40)) return x;
    }
  }
  return -1;
}

}  // namespace grid

TEST(TerminalGrid, FollowsTheOutputAndTheShellSeesItsSize) {
  TerminalRig p;
  p.start();
  p.h.advance(50);
  auto fitted = [&]() {
    const auto out = p.at("term-output");
    const auto& g = *p.view().workbench.term_grid;
    // Inside the 2 px border and the padding of 0.75 rem and 0.25 rem at rem 15.
    const int cols = int(std::floor((out.bounds.width - 2 - 22.5f) / g.cell_w));
    const int rows = int(std::floor((out.bounds.height - 7.5f) / g.cell_h));
    return std::pair{rows, cols};
  };
  auto shell_says = [&](int rows, int cols) {
    p.send("clear; echo \"size $(tput cols) $(tput lines)\"\n");
    return p.wait_row(fmt::format("size {} {}", cols, rows));
  };
  const auto [rows, cols] = fitted();
  auto snap = p.term().snapshot();
  EXPECT_EQ(snap.rows, rows);
  EXPECT_EQ(snap.cols, cols);
  EXPECT_GT(cols, 80);  // a 1440 px window has room for more than the old 80 columns
  EXPECT_TRUE(shell_says(rows, cols)) << p.screen();
  for (int r = 0; r < rows; ++r) EXPECT_EQ(p.w->find_all(fmt::format("term-line/{}", r)).size(), 1u) << r;

  // A narrower window: the grid, the screen model and the shell follow.
  p.w->resize({1000, 900});
  p.h.advance(50);
  p.h.advance(50);
  const auto [rows2, cols2] = fitted();
  EXPECT_LT(cols2, cols);
  snap = p.term().snapshot();
  EXPECT_EQ(snap.cols, cols2);
  EXPECT_EQ(snap.rows, rows2);
  EXPECT_TRUE(shell_says(rows2, cols2)) << p.screen();

  // A larger text size: bigger cells, fewer of them.
  p.set([](RootView& v) { v.shell.font_size = 20; });
  p.h.advance(50);
  EXPECT_LT(p.term().snapshot().cols, cols2);
}

// Every row holds a "|" at column 20 after text of other kinds: double-width Hangul and
// CJK, an accented letter with a combining mark, box drawing, bold and coloured text.
// Wherever the font draws a character, the bars line up.
TEST(TerminalGrid, ColumnsLineUpWhateverTheCharacters) {
  testsupport::TempDir dir;
  const std::string lines =
      "abcdefghijklmnopqrst|\\n"
      "\\355\\225\\234\\352\\270\\200.txt            |\\n"            // 한글.txt: 8 columns, 12 blanks
      "\\346\\227\\245\\346\\234\\254\\350\\252\\236 x            |\\n"  // 日本語 x: 8 columns, 12 blanks
      "e\\314\\201t\\303\\251  \\342\\224\\200\\342\\224\\200\\342\\224\\200            |\\n"  // été: 3, 2 blanks, ───: 3, 12 blanks
      "\\033[1mbold\\033[0m \\033[32mgreen\\033[0m \\033[7minv\\033[0m      |\\n";  // 14 columns, 6 blanks
  TerminalRig p(script_shell(dir.path(), lines).string());
  p.start();
  ASSERT_TRUE(p.wait_text("inv")) << p.screen();
  p.h.advance(50);
  const uint32_t background = packed(theme(0));
  const int x0 = grid::first_ink_x(p, 0, 20, background);
  ASSERT_GT(x0, 0);
  EXPECT_NEAR(x0, grid::cells(p).x + 20 * grid::cells(p).w, grid::cells(p).w);
  for (int r = 1; r < 5; ++r) EXPECT_EQ(grid::first_ink_x(p, r, 20, background), x0) << "row " << r << "\n" << p.screen();
}

// A double-width character is centred in its two cells: as much blank on its left as on
// its right, rather than all of it on the right.
TEST(TerminalGrid, AWideCharacterIsCentredInItsTwoCells) {
  testsupport::TempDir dir;
  TerminalRig p(script_shell(dir.path(), "\\344\\270\\200|\\n").string());  // 一, then a bar
  p.start();
  ASSERT_TRUE(p.wait_text("|")) << p.screen();
  p.h.advance(50);
  const uint32_t background = packed(theme(0));
  const grid::Cells c = grid::cells(p);
  int first = -1, last = -1;
  for (int x = int(std::ceil(c.x)); x < int(c.x + 2 * c.w); ++x) {
    for (int y = int(c.y); y < int(c.y + c.h); ++y) {
      if (grid::near(p.w->pixel(x, y), background, 40)) continue;
      if (first < 0) first = x;
      last = x;
    }
  }
  ASSERT_GE(first, 0) << p.screen();
  const float left = float(first) - c.x;
  const float right = c.x + 2 * c.w - float(last + 1);
  EXPECT_NEAR(left, right, 2.0f) << "ink from " << first << " to " << last << " in cells from " << c.x;
}

TEST(TerminalGrid, InverseBoldAndBackgroundsAreDrawn) {
  testsupport::TempDir dir;
  TerminalRig p(script_shell(dir.path(),
                       "\\033[7m inverse \\033[0m \\033[1m bold \\033[0m \\033[41m red \\033[0m\\n"
                       "  bold  \\033[31mR\\033[1;31mB\\033[0m\\n")
              .string());
  p.start();
  ASSERT_TRUE(p.wait_text("RB")) << p.screen();
  p.h.advance(50);
  const grid::Cells c = grid::cells(p);
  auto centre = [&](int r, int col) {
    return p.w->pixel(int(c.x + (float(col) + 0.5f) * c.w), int(c.y + (float(r) + 0.5f) * c.h));
  };
  // The blank cells at the ends of " inverse " and " red " show only their background:
  // the text colour for inverse, red (palette 1) for SGR 41.
  EXPECT_TRUE(grid::near(centre(0, 0), grid::over(theme(7), theme(0)))) << fmt::format("{:08x}", centre(0, 0));
  EXPECT_TRUE(grid::near(centre(0, 17), 0xcc0000ff)) << fmt::format("{:08x}", centre(0, 17));
  EXPECT_TRUE(grid::near(centre(0, 21), 0xcc0000ff));
  // Between them the output's own background.
  EXPECT_TRUE(grid::near(centre(0, 9), packed(theme(0))));
  // " bold " (columns 11..14) in the bold face has more ink than "bold" drawn plain
  // in the same columns of the next row.
  const uint32_t bg = packed(theme(0));
  EXPECT_GT(grid::ink(p, 0, 11, 4, bg), grid::ink(p, 1, 2, 4, bg) * 11 / 10);
  // Bold red is drawn bright red.
  const auto runs = p.runs(1);
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(runs[1], (std::pair<std::string, std::string>{"R", "#cc0000ff"}));
  EXPECT_EQ(runs[2], (std::pair<std::string, std::string>{"B", "#ef2929ff"}));
}

TEST(TerminalGrid, TheCursorIsABlockAnOutlineOrHidden) {
  testsupport::TempDir dir;
  const fs::path script = dir.path() / "cursor-shell.sh";
  testsupport::write_file(script,
                          "#!/bin/sh\n"
                          "printf 'abcdefgh\\033[5D'\n"
                          "read x; tput civis\n"
                          "read x; tput cnorm\n"
                          "exec sleep 600\n");
  fs::permissions(script, fs::perms::owner_all);
  TerminalRig p(script.string());
  p.start_focused();
  ASSERT_TRUE(p.wait_row("abcdefgh")) << p.screen();
  p.h.advance(50);
  auto cursor_at = [&]() {
    const auto snap = p.term().snapshot();
    const grid::Cells c = grid::cells(p);
    const auto cur = p.at("term-cursor");
    EXPECT_NEAR(cur.bounds.x, c.x + float(snap.cursor.col) * c.w, 0.5f);
    EXPECT_NEAR(cur.bounds.y, c.y + float(snap.cursor.row) * c.h, 0.5f);
    return cur;
  };
  EXPECT_EQ(p.term().snapshot().cursor, (terminal::TermCursor{0, 3}));
  // The keyboard is the terminal's: a block in the text colour over "d".
  auto cur = cursor_at();
  EXPECT_EQ(cur.style.background, theme(7));
  EXPECT_EQ(cur.text, "d");
  // The composer has the keyboard: an outline.
  p.set([](RootView& v) { v.model.composer_focus = true; });
  cur = cursor_at();
  EXPECT_FALSE(cur.style.background.has_value());
  EXPECT_EQ(cur.style.border_left, ui::px(1));
  EXPECT_EQ(cur.style.border_colour, theme(7));

  p.set([](RootView& v) { v.model.composer_focus = false; });
  p.send("\r");
  ASSERT_TRUE(p.wait_screen([&](const auto&) { return !p.term().snapshot().cursor_visible; }));
  p.h.advance(50);
  EXPECT_TRUE(p.w->find_all("term-cursor").empty());
  p.send("\r");
  ASSERT_TRUE(p.wait_screen([&](const auto&) { return p.term().snapshot().cursor_visible; }));
  p.h.advance(50);
  cursor_at();
}

TEST(TerminalGrid, AnUnchangedScreenShapesNoText) {
  testsupport::TempDir dir;
  TerminalRig p(script_shell(dir.path(), "\\033[31mred\\033[0m plain \\346\\227\\245 \\033[1mbold\\033[0m\\n" + std::string(kSixRows))
              .string());
  p.start();
  ASSERT_TRUE(p.wait_row("row 5")) << p.screen();
  p.h.advance(50);
  p.h.advance(50);
  const uint64_t shaped = p.w->text_layouts_created();
  const uint64_t split = p.view().workbench.term_grid->rows_split;
  const uint64_t renders = p.w->render_count();
  for (int i = 0; i < 5; ++i) p.set([](RootView&) {});
  EXPECT_GT(p.w->render_count(), renders);
  EXPECT_EQ(p.w->text_layouts_created(), shaped);
  EXPECT_EQ(p.view().workbench.term_grid->rows_split, split);
}

TEST(TerminalGrid, SearchBarShowsOverTheOutputAndEscapeGivesTheKeysBack) {
  TerminalRig p("/bin/bash", [](Neighbours& n) {
    install_editor_entries(n);
    install_terminal_panel(n);
  });
  p.start_focused();
  p.send("echo cols here; echo other\n");
  ASSERT_TRUE(p.wait_row("cols here")) << p.screen();
  p.key("f", cmd());
  ASSERT_TRUE(p.view().model.search_open);
  ASSERT_TRUE(p.view().model.search_terminal);
  p.h.type(p.w, "cols");
  p.h.advance(50);
  const auto bar = p.at("search-bar"), out = p.at("term-output");
  EXPECT_GT(bar.bounds.height, 10);
  EXPECT_GE(bar.bounds.y, out.bounds.y);
  EXPECT_LE(bar.bounds.bottom(), out.bounds.bottom());
  EXPECT_GT(bar.bounds.y, out.bounds.y + out.bounds.height / 2);  // over the bottom edge
  const int hit = p.row_of("cols here");
  ASSERT_GE(hit, 0);
  EXPECT_EQ(p.at(fmt::format("term-line/{}", hit)).style.background, theme(4));
  EXPECT_FALSE(p.at(fmt::format("term-line/{}", p.row_of("other"))).style.background.has_value());
  // The bar's pixels are drawn (its background inside its border).
  EXPECT_EQ(p.w->pixel(int(bar.bounds.x + 4), int(bar.bounds.y + 4)), packed(theme(2)));

  p.key("escape");
  EXPECT_FALSE(p.view().model.search_open);
  EXPECT_TRUE(p.w->find_all("search-bar").empty());
  p.h.type(p.w, "echo ok");
  p.key("enter");
  EXPECT_TRUE(p.wait_row("ok")) << p.screen();
}

TEST(TerminalGrid, TabsAreNamedAfterTheShell) {
  TerminalRig p("/bin/bash");
  EXPECT_EQ(p.view().model.terminal_tabs, std::vector<std::string>{"bash"});
  ASSERT_TRUE(p.h.click(p.w, "term-add"));
  EXPECT_EQ(p.view().model.terminal_tabs, (std::vector<std::string>{"bash", "bash 2"}));
  EXPECT_EQ(brackwin::testing::drawn_text(*p.w, "term/1"), "bash 2");
}

}  // namespace
}  // namespace brackwin

namespace brackwin {
namespace {

// A quit asks every question before it does anything: unsaved edits of the open file,
// then the program running in the terminal. Cancel at any question leaves the edits as
// they were (unsaved, the file untouched) and the keys with the program that had them
// (a stand-in that records what it receives); only the last answer lets the quit act.
TEST(TerminalPanel, AQuitAsksEveryQuestionFirstAndCancelChangesNothing) {
  TerminalRig p("/bin/bash", [](Neighbours& n) { install_editor_entries(n); });
  p.start_focused();
  const fs::path source = p.h.workdir() / "main.c";
  const fs::path received = p.h.workdir() / "received";
  testsupport::write_file(source, "int x;\n");
  auto foreground = [&] { return p.term().foreground_program(); };
  auto wait_foreground = [&](const std::optional<std::string>& want) { return p.wait_foreground(want); };
  ASSERT_TRUE(wait_foreground(std::nullopt));
  p.send("cat > '" + received.string() + "'\n");
  ASSERT_TRUE(wait_foreground("cat"));
  p.set([&](RootView& v) {
    v.model.open_editor(brackwin_core::state::FileEditor::create("main.c", source.string(), "int x;\n", false));
    v.model.editor->buffer.insert("// edited\n");
    v.workbench.editor_list_items = kEditorListUnset;
    // The terminal's program has the keys, as after a click on its output.
    v.model.editor_focus = false;
    v.model.composer_focus = false;
    v.workbench.terminal_focus = true;
  });
  ASSERT_TRUE(p.view().terminal_has_keys());
  const std::string edited = p.view().model.editor->buffer.text;
  ui::KeyModifiers ctrl_shift = ctrl();
  ctrl_shift.shift = true;

  struct Case {
    const char* what;
    std::vector<const char*> clicks;  // the answers, the last one a Cancel
  };
  const Case cases[] = {
      {"cancel at the file", {"unsaved-cancel"}},
      {"don't save, then cancel at the program", {"unsaved-discard", "quit-cancel"}},
      {"save, then cancel at the program", {"unsaved-save", "quit-cancel"}},
  };
  int typed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.key("q", ctrl_shift);
    for (const char* answer : c.clicks) {
      ASSERT_TRUE(p.h.click(p.w, answer)) << answer << "\n" << p.w->dump_tree();
      p.h.advance(50);
    }
    EXPECT_FALSE(p.view().shell.unsaved_prompt.has_value());
    EXPECT_FALSE(p.view().shell.quit_prompt.has_value());
    EXPECT_FALSE(p.h.app().quitting());
    ASSERT_TRUE(p.view().model.editor.has_value()) << "the edits are kept";
    EXPECT_EQ(p.view().model.editor->buffer.text, edited);
    EXPECT_TRUE(p.view().model.editor->unsaved());
    EXPECT_EQ(testsupport::read_file(source), "int x;\n") << "nothing is written before the last answer";
    EXPECT_EQ(foreground(), "cat");
    // The keys go back to the program, not to the composer.
    EXPECT_TRUE(p.view().terminal_has_keys());
    const std::string line = "line" + std::to_string(++typed);
    p.h.type(p.w, line);
    p.key("enter");
    const auto end = Clock::now() + kDeadline;
    while (Clock::now() < end && testsupport::read_file(received).find(line + "\n") == std::string::npos) {
      p.h.advance(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(testsupport::read_file(received).find(line + "\n"), std::string::npos) << c.what;
    EXPECT_TRUE(p.view().model.draft.empty()) << "nothing reached the composer";
  }

  // Every answer lets it go on: the file is saved and the quit goes through.
  p.key("q", ctrl_shift);
  ASSERT_TRUE(p.h.click(p.w, "unsaved-save"));
  p.h.advance(50);
  EXPECT_EQ(testsupport::read_file(source), "int x;\n") << "still only asked";
  ASSERT_TRUE(p.h.click(p.w, "quit-confirm"));
  p.h.advance(50);
  EXPECT_EQ(testsupport::read_file(source), edited);
  EXPECT_TRUE(p.h.app().quitting());
}

}  // namespace
}  // namespace brackwin
