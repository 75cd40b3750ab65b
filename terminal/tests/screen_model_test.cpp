/*
 * Each test feeds terminal output to a ScreenModel of its own and reads the result back through
 * snapshot(), history_lines(), the scroll offset or the output sink. snapshot() shows the rows at
 * the current scroll offset, while on the main screen history_lines() joins the scrollback and the
 * screen whatever the offset is. Many expected numbers follow from one sum: the rows used, less
 * the screen's height, is the number of lines pushed to the scrollback. A final newline uses one
 * more row, so it matters whether the fed text ends in one.
 */
#include "terminal/screen_model.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace terminal {
namespace {

std::string numbered(int from, int to, bool last_newline) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    out += fmt::format("line {}", i);
    if (i < to || last_newline) out += "\r\n";
  }
  return out;
}

// A wide character's second column adds a space here, unlike in history_lines(). Only trailing
// ASCII spaces are cut, so a blank row gives an empty string.
std::string cells_text(const TermSnapshot& snap, uint16_t row) {
  std::string text;
  for (uint16_t c = 0; c < snap.cols; ++c) text += snap.at(row, c).contents;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Reads the view at the current scroll offset, so the same model gives other rows after
// set_scroll().
std::vector<std::string> view_rows(const ScreenModel& m) {
  TermSnapshot snap = m.snapshot();
  std::vector<std::string> rows;
  for (uint16_t r = 0; r < snap.rows; ++r) rows.push_back(cells_text(snap, r));
  return rows;
}

TEST(ScreenModel, RowHoldingTwoCharacters) {
  ScreenModel m(14, 80);
  m.feed("ab");
  TermSnapshot snap = m.snapshot();
  ASSERT_EQ(snap.cells.size(), 14u * 80u);
  EXPECT_EQ(snap.rows, 14);
  EXPECT_EQ(snap.cols, 80);
  EXPECT_EQ(snap.at(0, 0).contents, "a");
  EXPECT_EQ(snap.at(0, 1).contents, "b");
  for (uint16_t c = 2; c < 80; ++c) EXPECT_EQ(snap.at(0, c), TermCell{}) << c;
  EXPECT_EQ(snap.cursor, (TermCursor{0, 2}));
  // The history holds a line for each screen row even when nothing was written there, hence 14
  // lines and not one.
  auto lines = m.history_lines();
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "ab");
  EXPECT_EQ(lines[1], "");
}

TEST(ScreenModel, WideCharactersAndWhiteSpaceTrim) {
  ScreenModel m(14, 80);
  m.feed("\xea\xb0\x80x\r\n");                      // 가x
  m.feed("y\xe3\x80\x80  ");                         // y, U+3000, spaces
  TermSnapshot snap = m.snapshot();
  EXPECT_EQ(snap.at(0, 0).contents, "\xea\xb0\x80");
  EXPECT_EQ(snap.at(0, 1).contents, " ");
  EXPECT_EQ(snap.at(0, 2).contents, "x");
  auto lines = m.history_lines();
  EXPECT_EQ(lines[0], "\xea\xb0\x80x");
  // History lines lose trailing white space of any width tested here: the ideographic space U+3000
  // goes along with the two ASCII spaces after it.
  EXPECT_EQ(lines[1], "y");
}

// The panel draws a double-width character over two columns and skips the second:
// the widths must read the same on the screen and back from the scrollback.
TEST(ScreenModel, CellWidthsOnTheScreenAndInTheScrollback) {
  ScreenModel m(2, 10);
  // The literal is split before the "e" because e is a hex digit and would otherwise be read as
  // part of the \x80 escape.
  m.feed("a\xea\xb0\x80" "e\xcc\x81\r\n");  // a, 가, e with a combining acute
  auto widths = [](const TermSnapshot& snap, uint16_t row) {
    std::vector<int> w;
    for (uint16_t c = 0; c < 5; ++c) w.push_back(snap.at(row, c).width);
    return w;
  };
  // Column by column: a takes 1, the wide character 2, its second column 0, e with its accent 1,
  // and the untouched blank after them 1.
  const std::vector<int> want = {1, 2, 0, 1, 1};
  EXPECT_EQ(widths(m.snapshot(), 0), want);
  EXPECT_EQ(m.snapshot().at(0, 3).contents, "e\xcc\x81");
  m.feed("\r\n");  // row 0 goes to the scrollback
  m.set_scroll(1);
  EXPECT_EQ(m.snapshot().scroll, 1u);
  EXPECT_EQ(widths(m.snapshot(), 0), want);
}

TEST(ScreenModel, CursorVisibilityFollowsDectcem) {
  ScreenModel m(2, 10);
  EXPECT_TRUE(m.snapshot().cursor_visible);
  m.feed("\x1b[?25l");
  EXPECT_FALSE(m.snapshot().cursor_visible);
  m.feed("\x1b[?25h");
  EXPECT_TRUE(m.snapshot().cursor_visible);
  m.feed("\x1b[?25l\x1b" "c");  // a full reset shows it again
  EXPECT_TRUE(m.snapshot().cursor_visible);
}

TEST(ScreenModel, ScrollOffsetIsClamped) {
  ScreenModel m(14, 80);
  // With an empty scrollback the only possible offset is 0, so the request for 7 is cut to it.
  m.set_scroll(7);
  EXPECT_EQ(m.scroll_offset(), 0u);
  EXPECT_EQ(m.history_lines().size(), 14u);

  // 264 lines on 14 rows push 264 - 14 = 250, which is the largest offset from here on.
  m.feed(numbered(1, 264, false));
  ASSERT_EQ(m.scrollback_len(), 250u);
  m.set_scroll(1000000);
  EXPECT_EQ(m.scroll_offset(), 250u);
  struct Case { size_t from; int64_t delta; size_t want; };
  // The first two cases cross an end: 3 - 5 must stop at 0 although offsets are unsigned, and 248
  // + 5 = 253 must stop at 250. The other two move freely within the range.
  for (Case c : {Case{3, -5, 0}, Case{248, 5, 250}, Case{10, 4, 14}, Case{10, -4, 6}}) {
    m.set_scroll(c.from);
    m.scroll(c.delta);
    EXPECT_EQ(m.scroll_offset(), c.want) << c.from << " " << c.delta;
  }
  m.scroll_to_bottom();
  EXPECT_EQ(m.scroll_offset(), 0u);
}

TEST(ScreenModel, ViewComposition) {
  ScreenModel m(14, 80);
  m.feed(numbered(1, 300, false));  // 286 in the scrollback, lines 287..300 on screen
  ASSERT_EQ(m.scrollback_len(), 286u);
  // At offset 3 the view mixes both sources: the last three scrollback lines, 284 to 286, then the
  // first eleven screen rows, 287 to 297.
  m.set_scroll(3);
  auto rows = view_rows(m);
  EXPECT_EQ(rows[0], "line 284");
  EXPECT_EQ(rows[2], "line 286");
  EXPECT_EQ(rows[3], "line 287");
  EXPECT_EQ(rows[13], "line 297");
  m.set_scroll(20);
  rows = view_rows(m);
  EXPECT_EQ(rows[0], "line 267");
  EXPECT_EQ(rows[13], "line 280");

  // Line i of the history is the view's top row at offset n - rows - i.
  auto lines = m.history_lines();
  ASSERT_EQ(lines.size(), 300u);
  for (size_t i = 0; i < lines.size(); i += 37) {
    size_t n = lines.size();
    // Lines from index 286 on start no scrolled-back view, as they lie on the screen below its top
    // row or are that row. Skipping them also keeps the unsigned subtraction below from wrapping;
    // here it drops only i = 296.
    if (n - 14 <= i) continue;
    m.set_scroll(n - 14 - i);
    EXPECT_EQ(view_rows(m)[0], lines[i]) << i;
  }
}

TEST(ScreenModel, OutputWhileScrolledBackKeepsTheView) {
  ScreenModel m(14, 80);
  m.feed(numbered(1, 100, true));
  m.set_scroll(5);
  auto before = view_rows(m);
  m.feed(numbered(101, 120, true));
  // The twenty new lines each push one row, and the offset grows with them from 5 to 25, which is
  // what holds the same text in view.
  EXPECT_EQ(m.scroll_offset(), 25u);
  EXPECT_EQ(view_rows(m), before);

  m.scroll_to_bottom();
  m.feed("tail\r\n");
  // At offset 0 the view follows the output instead of growing the offset. The cursor was on blank
  // row 13, so the newline after "tail" lifts the text to row 12.
  EXPECT_EQ(m.scroll_offset(), 0u);
  EXPECT_EQ(view_rows(m)[12], "tail");

  auto at0 = m.history_lines();
  m.set_scroll(7);
  EXPECT_EQ(m.history_lines(), at0);
  EXPECT_EQ(m.scroll_offset(), 7u);
}

TEST(ScreenModel, ScrollbackIsBounded) {
  ScreenModel m(14, 80, 10000);
  // 10,014 lines and the final newline use 10,015 rows, so 10,001 are pushed and the oldest is
  // already dropped.
  m.feed(numbered(1, 10014, true));
  m.set_scroll(1000000);
  EXPECT_EQ(m.scrollback_len(), 10000u);
  EXPECT_EQ(m.scroll_offset(), 10000u);
  m.feed(numbered(10015, 10020, true));
  // The offset would grow by six but is held at the scrollback's length. At this end the view
  // cannot stay on its text, because those lines are being dropped.
  EXPECT_EQ(m.scroll_offset(), 10000u);
  auto lines = m.history_lines();
  ASSERT_EQ(lines.size(), 10014u);
  EXPECT_EQ(lines.front(), "line 8");  // 10,007 lines pushed
}

TEST(ScreenModel, AlternateScreenHasNoScrollback) {
  ScreenModel m(14, 80);
  m.feed(numbered(1, 40, true));
  m.set_scroll(4);
  auto main_view = view_rows(m);
  m.feed("\x1b[?1049h\x1b[Halt top");
  EXPECT_TRUE(m.alt_screen());
  auto rows = view_rows(m);
  EXPECT_EQ(rows[0], "alt top");
  EXPECT_EQ(m.history_lines().size(), 14u);
  m.set_scroll(3);
  EXPECT_EQ(m.scroll_offset(), 0u);
  // The main screen's count from before the switch: 41 rows used less 14. The 30 lines printed on
  // the alternate screen must not add to it.
  size_t stored = 27;
  m.feed(numbered(1, 30, true));
  m.feed("\x1b[?1049l");
  EXPECT_FALSE(m.alt_screen());
  // The main screen's offset outlives the switch, untouched by the set_scroll(3) made on the
  // alternate screen.
  EXPECT_EQ(m.scroll_offset(), 4u);
  EXPECT_EQ(m.scrollback_len(), stored);
  EXPECT_EQ(view_rows(m), main_view);
}

TEST(ScreenModel, CursorFollowsActiveScreenWhateverTheOffset) {
  ScreenModel m(14, 80);
  m.feed(numbered(1, 40, true));
  m.feed("abc");
  m.set_scroll(10);
  // The cursor is given in rows of the active screen and is not shifted by the offset of 10, so a
  // caller that draws a scrolled-back view has to allow for that.
  EXPECT_EQ(m.snapshot().cursor, (TermCursor{13, 3}));
  m.feed("\x1b[?1049h\x1b[5;7H");
  EXPECT_EQ(m.snapshot().cursor, (TermCursor{4, 6}));
}

TEST(ScreenModel, Attributes) {
  struct Case {
    const char* sgr;
    TermColor fg;
    TermColor bg;
    bool bold;
    bool inverse;
  };
  const TermColor def = TermColor::default_color();
  const Case cases[] = {
      {"31", TermColor::indexed(1), def, false, false},
      {"91", TermColor::indexed(9), def, false, false},
      {"38;5;196", TermColor::indexed(196), def, false, false},
      {"38;2;1;2;3", TermColor::rgb(1, 2, 3), def, false, false},
      {"48;5;17", def, TermColor::indexed(17), false, false},
      {"31;39", def, def, false, false},
      {"41;49", def, def, false, false},
      {"31;1;7;0", def, def, false, false},
      {"1", def, def, true, false},
      {"7", def, def, false, true},
  };
  for (const Case& c : cases) {
    // A new model for each case keeps one case's pen from reaching the next.
    ScreenModel m(14, 80);
    m.feed(std::string("\x1b[") + c.sgr + "mX");
    TermCell cell = m.snapshot().at(0, 0);
    EXPECT_EQ(cell.contents, "X") << c.sgr;
    EXPECT_EQ(cell.fg, c.fg) << c.sgr;
    EXPECT_EQ(cell.bg, c.bg) << c.sgr;
    EXPECT_EQ(cell.bold, c.bold) << c.sgr;
    EXPECT_EQ(cell.inverse, c.inverse) << c.sgr;
  }
  ScreenModel m(14, 80);
  // Erasing to the end of the line paints with the pen's background, so column 40 turns blue
  // although nothing was written there.
  m.feed("\x1b[44m\x1b[K");
  EXPECT_EQ(m.snapshot().at(0, 40).bg, TermColor::indexed(4));
}

TEST(ScreenModel, ColoursSurviveTheScrollback) {
  ScreenModel m(3, 10);
  // Three newlines on three rows push exactly the first one, so offset 1 brings the coloured line
  // back as row 0.
  m.feed("\x1b[31;1ma\x1b[0m\xea\xb0\x80\x1b[38;2;9;8;7;7mz\x1b[0m\r\n\r\n\r\n");
  m.set_scroll(1);
  TermSnapshot snap = m.snapshot();
  EXPECT_EQ(snap.at(0, 0), (TermCell{"a", TermColor::indexed(1), {}, true, false}));
  EXPECT_EQ(snap.at(0, 1).contents, "\xea\xb0\x80");
  EXPECT_EQ(snap.at(0, 2).contents, " ");
  EXPECT_EQ(snap.at(0, 3), (TermCell{"z", TermColor::rgb(9, 8, 7), {}, false, true}));
  EXPECT_EQ(snap.at(0, 4), TermCell{});
  EXPECT_EQ(m.history_lines()[0], "a\xea\xb0\x80z");  // the wide character's second column is no text
}

TEST(ScreenModel, AnswersQueriesThroughTheSink) {
  ScreenModel m(14, 80);
  std::string answers;
  m.set_output_sink([&](std::string_view s) { answers += s; });
  m.feed("\x1b[3;5H\x1b[6n");
  // The answer counts rows and columns from 1, as the request to move did, while TermCursor counts
  // from 0.
  EXPECT_EQ(answers, "\x1b[3;5R");
}

TEST(ScreenModel, PasteMarkersOnlyWhileAskedFor) {
  ScreenModel m(14, 80);
  std::string out;
  m.set_output_sink([&](std::string_view s) { out += s; });
  m.begin_paste();
  m.end_paste();
  EXPECT_EQ(out, "");
  m.feed("\x1b[?2004h");
  m.begin_paste();
  // Stands for the pasted text, which the test writes itself; the two calls around it send only
  // the markers.
  out += "x";
  m.end_paste();
  EXPECT_EQ(out, "\x1b[200~x\x1b[201~");
}

TEST(ScreenModel, ClearKeepsTheScrollback) {
  ScreenModel m(14, 80);
  m.feed(numbered(1, 30, true));
  // Neither erasing the screen nor CSI 3 J, which xterm uses to clear the saved lines, touches the
  // scrollback: 31 rows used less 14 stay as 17.
  m.feed("\x1b[H\x1b[2J\x1b[3J");
  EXPECT_EQ(m.scrollback_len(), 17u);
}

TEST(ScreenModel, ResizeMovesRowsToTheScrollbackAndBack) {
  ScreenModel m(24, 80);
  m.feed(numbered(1, 24, false));
  std::string wide(100, 'w');
  auto history = m.history_lines();
  // The cursor is on the last row, so the ten rows that no longer fit leave from the top. Growing
  // takes them back in order, and the joined history reads the same at every step.
  m.resize(14, 80);
  EXPECT_EQ(m.scrollback_len(), 10u);
  EXPECT_EQ(view_rows(m)[0], "line 11");
  EXPECT_EQ(m.history_lines(), history);
  m.resize(24, 80);
  EXPECT_EQ(m.scrollback_len(), 0u);
  EXPECT_EQ(view_rows(m)[0], "line 1");
  EXPECT_EQ(m.history_lines(), history);
}

TEST(ScreenModel, ResizeCutsInsteadOfRewrapping) {
  ScreenModel m(5, 100);
  m.feed(std::string(100, 'w'));
  // The 20 characters past the new width are lost and row 1 stays blank; a rewrapping resize would
  // have put them there.
  m.resize(5, 80);
  EXPECT_EQ(view_rows(m)[0], std::string(80, 'w'));
  EXPECT_EQ(view_rows(m)[1], "");
  EXPECT_EQ(m.snapshot().cells.size(), 5u * 80u);
}

}  // namespace
}  // namespace terminal

namespace terminal {
namespace {

// One large call (a file fed whole) must not exhaust the emulator's stack.
TEST(ScreenModel, LargeSingleFeed) {
  ScreenModel m(14, 80);
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "\x1b[31ma\x1b[0mbcdefghij";
  text += std::string(4u << 20, 'z');
  m.feed(text);
  size_t printed = 200000 * 10 + (4u << 20);
  // A length that is a multiple of 80 leaves a full last row, not an empty one. Here 6,194,304
  // characters leave 64.
  size_t last_row = printed % 80 == 0 ? 80 : printed % 80;
  EXPECT_EQ(m.history_lines().back(), std::string(last_row, 'z'));
}

}  // namespace
}  // namespace terminal

namespace terminal {
namespace {

TEST(ScreenModel, ReverseScreenModeInvertsEveryCell) {
  ScreenModel m(3, 10);
  // The mode is set after the cells were written, so it has to act on existing cells and blank
  // ones too, and clearing it must turn them back.
  m.feed("a\x1b[7mb\x1b[0m\x1b[?5h");
  TermSnapshot snap = m.snapshot();
  EXPECT_TRUE(snap.at(0, 0).inverse);
  EXPECT_FALSE(snap.at(0, 1).inverse);  // reversed twice
  EXPECT_TRUE(snap.at(2, 9).inverse);
  m.feed("\x1b[?5l");
  EXPECT_FALSE(m.snapshot().at(0, 0).inverse);
}

TEST(ScreenModel, SelectiveEraseKeepsProtectedCells) {
  ScreenModel m(3, 10);
  // P is written while protection is on and u after it is off, so the selective erase removes only
  // u. The plain erase further down ignores protection.
  m.feed("\x1b[1\"qP\x1b[0\"qu\x1b[?2J");
  TermSnapshot snap = m.snapshot();
  EXPECT_EQ(snap.at(0, 0).contents, "P");
  EXPECT_EQ(snap.at(0, 1).contents, " ");
  m.feed("\x1b[2J");
  EXPECT_EQ(m.snapshot().at(0, 0).contents, " ");

  // A coloured selective erase colours the whole row, and the row keeps it in the
  // scrollback.
  ScreenModel coloured(2, 10);
  coloured.feed("\x1b[44m\x1b[?2K\x1b[0m\r\n\r\n");
  coloured.set_scroll(1);
  EXPECT_EQ(coloured.snapshot().at(0, 9).bg, TermColor::indexed(4));
}

TEST(ScreenModel, ScrollRegionAtTheTopFeedsTheScrollback) {
  struct Case {
    const char* setup;
    size_t pushed;
  };
  const Case cases[] = {
      {"\x1b[1;10r\x1b[10;1H", 5},  // region from the top row: its lines are kept
      {"\x1b[2;14r\x1b[14;1H", 0},  // region below the top row: nothing kept
      {"\x1b[r\x1b[14;1H", 5},      // whole screen
  };
  for (const Case& c : cases) {
    ScreenModel m(14, 80);
    // Setting the margins homes the cursor, so each setup then moves it to the bottom margin,
    // where every one of the five line feeds scrolls the region by one.
    m.feed(c.setup);
    m.feed("\n\n\n\n\n");
    EXPECT_EQ(m.scrollback_len(), c.pushed) << c.setup;
  }
}

}  // namespace
}  // namespace terminal
