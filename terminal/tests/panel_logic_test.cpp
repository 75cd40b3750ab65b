/*
 * Checks the panel's logic without a window: keys to bytes, colours, drawable runs, paste and
 * selection text, history search, wheel steps and the choice of shell. Tests that need a screen
 * feed printed text and escape sequences to their own ScreenModel, then pass its snapshot to the
 * function under test, so no test depends on another's screen. Most expectations sit in case
 * tables, and the streamed text names the failing case.
 */
#include "terminal/panel_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/cell_text.h"
#include "terminal/keys.h"
#include "terminal/screen_model.h"
#include "terminal/term_search.h"
#include "testsupport/testsupport.h"

namespace terminal {
namespace {

// A control letter becomes its place in the alphabet whatever its case, so "Z" gives 26, or 0x1a.
// Where a key carries text, the text is sent rather than the key's name, as "e" with "é" shows. An
// empty optional means the key sends nothing, which differs from sending an empty string.
TEST(KeystrokeToBytes, Table) {
  struct Case {
    KeyPress key;
    std::optional<std::string> want;
  };
  // Leaving the text empty makes the conversion work from the key's name alone.
  auto ctrl = [](std::string k) { return KeyPress{std::move(k), std::nullopt, true}; };
  auto named = [](std::string k) { return KeyPress{std::move(k), std::nullopt}; };
  const Case cases[] = {
      {ctrl("a"), "\x01"},
      {ctrl("Z"), "\x1a"},
      {KeyPress{"c", std::nullopt, true, false, true}, "\x03"},
      {named("escape"), "\x1b"},
      {named("backspace"), "\x7f"},
      {named("enter"), "\r"},
      {ctrl("enter"), "\r"},
      {named("space"), " "},
      {named("tab"), "\t"},
      {KeyPress{"tab", std::nullopt, false, false, true}, "\t"},
      {named("up"), "\x1b[A"},
      {named("down"), "\x1b[B"},
      {named("right"), "\x1b[C"},
      {named("left"), "\x1b[D"},
      {named("home"), "\x1b[H"},
      {named("end"), "\x1b[F"},
      {KeyPress{"e", "\xc3\xa9"}, "\xc3\xa9"},
      {KeyPress{"b", "b", false, true}, "b"},
      {ctrl("["), std::nullopt},
      {named("f5"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keystroke_to_bytes(c.key), c.want) << c.key.key << " ctrl=" << c.key.ctrl;
  }
}

// The cases sit at the edges of the palette's three ranges: 0 to 15 are base colours, 16 to 231 a
// 6×6×6 cube, 232 to 255 greys. Index 196 is 16 + 5 * 36, full red with no green or blue; 255 is
// grey level 8 + 23 * 10 = 238, or 0xee. The default colour has no palette value and yields none.
TEST(PanelColours, PaletteTable) {
  struct Case {
    uint8_t index;
    Rgb want;
  };
  const Case cases[] = {
      {0, {0, 0, 0}},       {1, {0xcc, 0, 0}},       {15, {0xee, 0xee, 0xec}},
      {16, {0, 0, 0}},      {21, {0, 0, 0xff}},      {196, {0xff, 0, 0}},
      {231, {255, 255, 255}}, {232, {8, 8, 8}},      {255, {0xee, 0xee, 0xee}},
  };
  for (const Case& c : cases) EXPECT_EQ(palette_color(TermColor::indexed(c.index)), c.want) << int(c.index);
  EXPECT_EQ(palette_color(TermColor::rgb(1, 2, 3)), (Rgb{1, 2, 3}));
  EXPECT_EQ(palette_color(TermColor::default_color()), std::nullopt);
}

// Indexed red and the RGB triple 204, 0, 0 look the same on screen, yet they stay separate runs
// because their kinds differ. The last run keeps the blank sixth column, since these runs cover
// the whole row.
TEST(PanelColours, RunsJoinSameKindAndValue) {
  ScreenModel m(2, 6);
  m.feed("\x1b[31mab\x1b[38;2;204;0;0mc\x1b[0mde");
  auto runs = color_runs(m.snapshot(), 0);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (ColorRun{"ab", TermColor::indexed(1)}));
  EXPECT_EQ(runs[1], (ColorRun{"c", TermColor::rgb(204, 0, 0)}));
  EXPECT_EQ(runs[2], (ColorRun{"de ", TermColor::default_color()}));
}

// Only indexes 0 to 7 move, each up by 8, so 1 becomes 9 and 7 becomes 15. Index 9 must not move
// again, or bold would push bright colours out of the base range.
TEST(PanelColours, BoldBrightensTheEightBaseColoursOnly) {
  struct Case {
    const char* why;
    TermColor fg;
    bool bold;
    TermColor want;
  };
  const Case cases[] = {
      {"red bold is bright red", TermColor::indexed(1), true, TermColor::indexed(9)},
      {"white bold is bright white", TermColor::indexed(7), true, TermColor::indexed(15)},
      {"not bold keeps the colour", TermColor::indexed(1), false, TermColor::indexed(1)},
      {"a bright colour stays", TermColor::indexed(9), true, TermColor::indexed(9)},
      {"the 256-colour cube stays", TermColor::indexed(196), true, TermColor::indexed(196)},
      {"true colour stays", TermColor::rgb(1, 2, 3), true, TermColor::rgb(1, 2, 3)},
      {"the default stays (the view draws it)", TermColor::default_color(), true, TermColor::default_color()},
  };
  for (const Case& c : cases) EXPECT_EQ(bold_colour(c.fg, c.bold), c.want) << c.why;
}

// Runs are what the panel draws at their columns, so each case checks columns and
// widths as well as texts and attributes.
TEST(CellRuns, SplitByAttributesAndByCharacterWidth) {
  // Columns and cells count screen columns, not bytes or characters: after "a", two double-width
  // characters start at columns 1 and 3, and "b" lands at 5. A combining mark adds bytes but no
  // column, and makes its run non-ASCII without making it wide.
  struct Want {
    uint16_t col, cells;
    std::string text;
    bool ascii = true, wide = false;
  };
  struct Case {
    const char* why;
    std::string bytes;
    std::vector<Want> want;
  };
  const Case cases[] = {
      {"one attribute: one run, trailing blanks cut", "ab cd", {{0, 5, "ab cd"}}},
      {"a colour change starts a run", "ab\x1b[31mcd\x1b[0m", {{0, 2, "ab"}, {2, 2, "cd"}}},
      {"bold, inverse and background each start a run",
       "a\x1b[1mb\x1b[0;7mc\x1b[0;41md\x1b[0m",
       {{0, 1, "a"}, {1, 1, "b"}, {2, 1, "c"}, {3, 1, "d"}}},
      {"a wide character is alone and covers two columns", "a\xed\x95\x9c\xea\xb8\x80" "b",
       {{0, 1, "a"}, {1, 2, "\xed\x95\x9c", false, true}, {3, 2, "\xea\xb8\x80", false, true}, {5, 1, "b"}}},
      {"a combining mark stays in its cell", "e\xcc\x81x", {{0, 2, "e\xcc\x81x", false}}},
      {"blanks on a background are drawn to their end", "a\x1b[44m  \x1b[0m", {{0, 1, "a"}, {1, 2, "  "}}},
      {"inverse blanks are drawn", "\x1b[7m   \x1b[0m", {{0, 3, "   "}}},
      {"an empty row has no runs", "", {}},
  };
  for (const Case& c : cases) {
    ScreenModel m(2, 10);
    m.feed(c.bytes);
    const auto runs = cell_runs(m.snapshot(), 0);
    // Stops the test on a wrong count, since the loop below indexes both lists by the same i.
    ASSERT_EQ(runs.size(), c.want.size()) << c.why;
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].col, c.want[i].col) << c.why << " run " << i;
      EXPECT_EQ(runs[i].cells, c.want[i].cells) << c.why << " run " << i;
      EXPECT_EQ(runs[i].text, c.want[i].text) << c.why << " run " << i;
      EXPECT_EQ(runs[i].ascii, c.want[i].ascii) << c.why << " run " << i;
      EXPECT_EQ(runs[i].wide, c.want[i].wide) << c.why << " run " << i;
    }
  }
  // A run reports its attributes unresolved: inverse does not swap the two colours and bold does
  // not turn green 2 into 10. Whoever draws the run has to apply both.
  ScreenModel m(1, 10);
  m.feed("a\x1b[1;7;32;41mb");
  const auto runs = cell_runs(m.snapshot(), 0);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].fg, TermColor::indexed(2));
  EXPECT_EQ(runs[1].bg, TermColor::indexed(1));
  EXPECT_TRUE(runs[1].bold);
  EXPECT_TRUE(runs[1].inverse);
}

// A CR LF pair counts as one line end, so "\n\r\n\r" holds three: LF, CR LF and CR.
TEST(PasteText, LineEndsBecomeCarriageReturns) {
  EXPECT_EQ(paste_text("a\r\nb\nc\r"), "a\rb\rc\r");
  EXPECT_EQ(paste_text("\n\r\n\r"), "\r\r\r");
  EXPECT_EQ(strip_paste_markers("x\x1b[201~echo pwned\n"), "xecho pwned\n");
  // Removing the inner end marker joins the pieces around it into a start marker, "\x1b[200~". One
  // pass would leave that behind, so stripping has to go on until no marker remains.
  EXPECT_EQ(strip_paste_markers("\x1b[20\x1b[201~0~a"), "a");
}

TEST(SelectionText, RowsJoinedAndTrimmed) {
  ScreenModel m(3, 10);
  m.feed("x\r\n\r\ny  ");
  TermSnapshot snap = m.snapshot();
  // Rows may come in either order and may lie past the screen: 5 and 0 on three rows select the
  // same text as 0 and 2. Blanks at a row's end are dropped, but an empty row between two others
  // keeps its line break.
  EXPECT_EQ(selection_text(snap, 5, 0), "x\n\ny");
  EXPECT_EQ(selection_text(snap, 0, 2), "x\n\ny");
  EXPECT_EQ(selection_text(snap, 2, 2), "y");

  ScreenModel blank(3, 10);
  // A selection with no text gives none rather than an empty string, so the caller can tell there
  // is nothing to copy.
  EXPECT_EQ(selection_text(blank.snapshot(), 0, 2), std::nullopt);
}

// What was printed reads back as printed: a double-width character's second column is
// no text of its own, combining marks stay with their base; on the screen and after the
// line went into the scrollback, for the copy, the history and the search alike.
TEST(PrintedText, ReadsBackAsPrintedOnTheScreenAndFromTheScrollback) {
  struct Case {
    std::string line;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8 \U0001F600\U0001F44D cafe\u0301", "\u65e5\u672c\u8a9e"},
      {"\uac00x \uac00\uac00  y", "\uac00\uac00"},
      {"\uff26\uff55\uff4c\uff4c width", "\uff55\uff4c"},
      {"a\u0301\u0302 two marks, e\u0301\u0301", "a\u0301\u0302 two"},
      {"\U0001F600\U0001F600\U0001F600", "\U0001F600\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ScreenModel m(3, 40);
    m.feed(c.line);
    EXPECT_EQ(selection_text(m.snapshot(), 0, 0), c.line);
    EXPECT_EQ(m.history_lines().front(), c.line);

    // Five more lines push it into the scrollback.
    m.feed("\r\n1\r\n2\r\n3\r\n4\r\n5");
    const auto lines = m.history_lines();
    // The history is the scrollback followed by the screen's three rows, the order the search
    // needs to turn a line's position into an offset.
    ASSERT_EQ(lines.size(), 3u + m.scrollback_len());
    EXPECT_EQ(lines.front(), c.line);
    TermSearch search;
    // The row count must match the model's. Six lines on three rows put the oldest line at offset
    // 3, and scrolling back by that much shows it as view row 0.
    search.recompute(c.query, lines, 3);
    ASSERT_EQ(search.hits().size(), 1u);
    m.set_scroll(search.hits().front());
    EXPECT_EQ(selection_text(m.snapshot(), 0, 0), c.line);
  }
}

// Even a move of 0.2 lines scrolls by 3, so slight wheel movements are not lost. The sign follows
// the delta, with zero counted among the negative ones.
TEST(WheelScroll, Table) {
  struct Case {
    double delta;
    WheelUnit unit;
    int64_t want;
  };
  const Case cases[] = {
      {0.2, WheelUnit::Lines, 3},   {2.5, WheelUnit::Lines, 9},  {40, WheelUnit::Pixels, 9},
      {0, WheelUnit::Lines, -3},    {-1, WheelUnit::Lines, -3},  {-16, WheelUnit::Pixels, -3},
  };
  for (const Case& c : cases) EXPECT_EQ(wheel_scroll_delta(c.delta, c.unit), c.want) << c.delta;
}

// The inner block ends the first override before the loop makes others for the same variable.
TEST(TerminalShell, EnvironmentChoice) {
  {
    testsupport::ScopedEnv shell("SHELL", "/bin/bash");
    EXPECT_EQ(terminal_shell(), "/bin/bash");
  }
  // The byte 0xff cannot occur in UTF-8, so that value is passed over and gives the same fallback
  // as the empty optional.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("\xff/sh")}) {
    testsupport::ScopedEnv shell("SHELL", value);
    // The expected shell is worked out on the machine running the test, so it passes with or
    // without an executable zsh there.
    std::string want = ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh";
    EXPECT_EQ(terminal_shell(), want);
  }
}

}  // namespace
}  // namespace terminal
