// Sequences and the screens they must give, on small screens. Rows read as the cells'
// texts (a second half of a wide character reads " "), trailing blanks removed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/screen_model.h"
#include "terminal/tests/pty_test_util.h"

namespace terminal {
namespace {

// Blank rows at the bottom are dropped, so a case lists rows only down to the last one with text.
// Blank rows above that stay as "", and a wholly blank screen gives an empty list.
std::vector<std::string> rows_of(const ScreenModel& m) {
  std::vector<std::string> rows = testing::screen_rows(m.snapshot());
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// One row of the table. Positions inside the input count from 1, as the sequences do, while the
// expected cursor counts from 0: "\x1b[3;1H" is row 2, column 0. A cursor in column 9 may mean
// either that the last column was just filled and the wrap is pending, or that the cursor was
// moved there.
struct Case {
  const char* why;
  std::string input;
  std::vector<std::string> rows;  // from the top; rows below are blank
  TermCursor cursor;
  // The table's cases rely on these defaults, and several expected results depend on them: a
  // change here moves the wraps, the margins at the edge and the cap on repeats.
  uint16_t height = 4;
  uint16_t width = 10;
};

// Each input goes to one model whole and to another byte by byte. The first is checked against the
// table and the second against the first, so a case covers both the sequence's effect and the
// parser's ability to stop and go on at any byte.
TEST(ScreenSequences, Table) {
  // Some results need working out. The capped repeat prints a and then 40 more, one per cell: 41
  // characters scroll the screen once and leave 10, 10, 10 and 1. In the tab case the stops are
  // columns 3 and 7; a and b land on them, two steps back from column 8 reach 3, so c replaces a,
  // and d then replaces b. With 100 semicolons the 5 is the 101st parameter and is dropped, so the
  // move uses the empty first one and goes one column. Literals are split where the next letter is
  // a hex digit, which would join the escape.
  const Case cases[] = {
      {"a full row then CR LF is one wrapped row, not two", std::string(10, 'x') + "\r\nab", {"xxxxxxxxxx", "ab"}, {1, 2}},
      {"the pending wrap: the cursor stays in the last column", std::string(10, 'x'), {"xxxxxxxxxx"}, {0, 9}},
      {"the next character wraps", std::string(10, 'x') + "y", {"xxxxxxxxxx", "y"}, {1, 1}},
      {"without autowrap the last column is written over", "\x1b[?7l" + std::string(12, 'x') + "yz",
       {"xxxxxxxxxz"}, {0, 9}},
      {"RI at the top margin scrolls the region down", "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2;1H\x1bMnew",
       {"1", "new", "2", "4"}, {1, 3}},
      {"RI above the region only moves up", "1\r\n2\r\n3\x1b[2;3r\x1b[1;1H\x1bM", {"1", "2", "3"}, {0, 0}},
      {"IND at the bottom margin scrolls the region up", "1\r\n2\r\n3\r\n4\x1b[1;2r\x1b[2;1H\x1b" "Dx",
       {"2", "x", "3", "4"}, {1, 1}},
      {"ICH right beside a wide character moves it whole", "a\xea\xb0\x80" "b\x1b[1;2H\x1b[2@",
       {"a  \xea\xb0\x80 b"}, {0, 1}},
      {"DCH right after a wide character keeps it", "\xea\xb0\x80" "bcd\x1b[1;3H\x1b[P", {"\xea\xb0\x80 cd"}, {0, 2}},
      {"DCH on a wide character's second half blanks it whole", "a\xea\xb0\x80" "bc\x1b[1;3H\x1b[P",
       {"a bc"}, {0, 2}},
      {"writing over a second half blanks the first", "\xea\xb0\x80\x1b[1;2Hx", {" x"}, {0, 2}},
      {"REP after a wide character repeats it", "\xea\xb0\x80\x1b[2b", {"\xea\xb0\x80 \xea\xb0\x80 \xea\xb0\x80"},
       {0, 6}},
      {"REP wraps as text does", "ab\x1b[12b", {"abbbbbbbbb", "bbbb"}, {1, 4}},
      {"REP after a control repeats nothing", "ab\r\x1b[3b", {"ab"}, {0, 0}},
      {"REP is capped to the screen's cells", "a\x1b[65535b", {"aaaaaaaaaa", "aaaaaaaaaa", "aaaaaaaaaa", "a"},
       {3, 1}},
      {"DEC special graphics draw a box", "\x1b(0lqqk\r\nx  x\r\nmqqj\x1b(B",
       {"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90", "\xe2\x94\x82  \xe2\x94\x82",
        "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80\xe2\x94\x98"},
       {2, 4}},
      {"G1 through SO and back with SI", "\x1b)0\x0eq\x0fq", {"\xe2\x94\x80q"}, {0, 2}},
      {"an OSC title cut by ST prints nothing", "a\x1b]2;title\x1b\\b", {"ab"}, {0, 2}},
      {"an OSC ended by BEL prints nothing", "a\x1b]0;title\x07" "b", {"ab"}, {0, 2}},
      {"BEL alone shows nothing", "a\x07" "b", {"ab"}, {0, 2}},
      {"C1 CSI written as UTF-8", "ab\xc2\x9b" "2Dx", {"xb"}, {0, 1}},
      {"C1 NEL written as UTF-8", "ab\xc2\x85" "c", {"ab", "c"}, {1, 1}},
      {"C1 OSC and ST written as UTF-8", "a\xc2\x9d" "0;t\xc2\x9c" "b", {"ab"}, {0, 2}},
      {"raw C1 bytes are not UTF-8: one U+FFFD each", "a\x9b" "b", {"a\xef\xbf\xbd" "b"}, {0, 3}},
      {"CAN cancels a sequence", "a\x1b[3\x18" "b", {"ab"}, {0, 2}},
      {"CSI s and CSI u save and restore the cursor", "ab\x1b[s\r\n\r\nxy\x1b[uc", {"abc", "", "xy"}, {0, 3}},
      {"DECSC and DECRC", "ab\x1b" "7\r\nxy\x1b" "8c", {"abc", "xy"}, {0, 3}},
      {"DECRC without a save goes home", "abc\x1b" "8x", {"xbc"}, {0, 1}},
      {"1049 saves the cursor and restores it with the main screen", "main\x1b[?1049h\x1b[3;3Halt\x1b[?1049lX",
       {"mainX"}, {0, 5}},
      {"47 switches screens without clearing", "main\x1b[?47hA\x1b[?47l\x1b[?47h",
       {"    A"}, {0, 5}},
      {"a saved cursor on the alternate screen leaves the main one's", "ab\x1b[?1049h\x1b[4;4H\x1b" "7\x1b[?1049lc",
       {"abc"}, {0, 3}},
      {"CUD stops at the bottom margin from inside the region", "\x1b[1;2r\x1b[1;1H\x1b[5Bx", {"", "x"}, {1, 1}},
      {"CUD from below the region runs to the screen's edge", "\x1b[1;2r\x1b[3;1H\x1b[5Bx", {"", "", "", "x"},
       {3, 1}},
      {"origin mode counts rows from the top margin", "\x1b[2;3r\x1b[?6h\x1b[1;1Hx\x1b[9;1Hy",
       {"", "x", "y"}, {2, 1}},
      {"ICH works outside the scroll region", "\x1b[3;1Habc\x1b[1;2r\x1b[3;1H\x1b[2@", {"", "", "  abc"}, {2, 0}},
      {"a cursor move never leaves the screen", "\x1b[65535;65535Hx\x1b[65535Ay", {"         y", "", "", "         x"},
       {0, 9}},
      {"tab stops: HT, HTS, TBC, CHT, CBT", "\x1b[3g\x1b[4G\x1bH\x1b[8G\x1bH\r\ta\tb\x1b[2Zc\x1b[Id",
       {"   c   d"}, {0, 8}},
      {"ECH in the middle of a wide character blanks it whole", "a\xea\xb0\x80" "b\x1b[1;3H\x1b[X", {"a  b"}, {0, 2}},
      {"combining marks join the character before", "e\xcc\x81x", {"e\xcc\x81x"}, {0, 2}},
      {"a combining mark after a cursor move is dropped", "e\x1b[C\xcc\x81x", {"e x"}, {0, 3}},
      {"a wide character in the last column wraps whole", "123456789\xea\xb0\x80",
       {"123456789", "\xea\xb0\x80"}, {1, 2}},
      {"insert mode makes room for both columns of a wide character", "abc\x1b[4h\x1b[1;1H\xea\xb0\x80",
       {"\xea\xb0\x80 abc"}, {0, 2}},
      {"RIS clears the screen and resets modes", "abc\x1b[?6h\x1b[2;3r\x1b" "cx", {"x"}, {0, 1}},
      {"DECSTR resets modes but keeps the screen", "abc\x1b[4h\x1b[!p\x1b[1;1Hx", {"xbc"}, {0, 1}},
      {"DECALN fills the screen", "\x1b#8", {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, {0, 0}},
      {"unknown sequences leave no trace", "a\x1b[?9999h\x1b[5;5;5z\x1bP1$qm\x1b\\\x1b_apc\x1b\\\x1b^pm\x1b\\b",
       {"ab"}, {0, 2}},
      {"parameters past the 32nd are dropped", "\x1b[" + std::string(100, ';') + "5Cx", {" x"}, {0, 2}},
      {"an over-long parameter is clamped, not wrapped", "\x1b[99999999999999999999Cx", {"         x"}, {0, 9}},
  };
  for (const Case& c : cases) {
    ScreenModel m(c.height, c.width);
    m.feed(c.input);
    // The text rows alone would miss a wrong pending wrap or a cursor left behind, so the cursor
    // is checked apart from them.
    EXPECT_EQ(rows_of(m), c.rows) << c.why;
    EXPECT_EQ(m.snapshot().cursor, c.cursor) << c.why;
    // The same bytes one at a time give the same screen.
    ScreenModel split(c.height, c.width);
    // The view points at the loop variable, which lives for one iteration, so the model must have
    // taken the byte in by the time feed() returns.
    for (char ch : c.input) split.feed(std::string_view(&ch, 1));
    // Compares the snapshots as a whole and not only their text rows, so the two ways of feeding
    // have to agree on more than the table lists.
    EXPECT_EQ(split.snapshot(), m.snapshot()) << c.why;
  }
}

// Covers both ways to write extended colours. With colons, 38:2 may carry a colour space before
// the three values: four numbers after the 2, or an empty place and three numbers, mean the first
// is skipped, and just three mean there is none. The bright codes count on from 8, so 97 is 8 + 7
// = 15 and 104 is 8 + 4 = 12.
TEST(ScreenSequences, Colours) {
  struct ColourCase {
    const char* sgr;
    TermColor fg;
    TermColor bg;
  };
  const TermColor def = TermColor::default_color();
  const ColourCase cases[] = {
      {"38;5;123", TermColor::indexed(123), def},
      {"38:5:123", TermColor::indexed(123), def},
      {"48;2;1;2;3", def, TermColor::rgb(1, 2, 3)},
      {"38:2::10:20:30", TermColor::rgb(10, 20, 30), def},   // empty colour space
      {"38:2:0:10:20:30", TermColor::rgb(10, 20, 30), def},  // colour space given
      {"38:2:10:20:30", TermColor::rgb(10, 20, 30), def},    // without one
      {"38:2:10:20:30;41", TermColor::rgb(10, 20, 30), TermColor::indexed(1)},
      {"38;2;300;20;30", TermColor::rgb(255, 20, 30), def},  // clamped
      {"38;5", def, def},                                    // cut short: ignored
      {"97;104", TermColor::indexed(15), TermColor::indexed(12)},
  };
  for (const ColourCase& c : cases) {
    ScreenModel m(2, 10);
    // The X is there to carry the pen: the colours can be read only from a cell written after the
    // sequence.
    m.feed(std::string("\x1b[") + c.sgr + "mX");
    TermCell cell = m.snapshot().at(0, 0);
    EXPECT_EQ(cell.fg, c.fg) << c.sgr;
    EXPECT_EQ(cell.bg, c.bg) << c.sgr;
  }
}

TEST(ScreenSequences, AttributesAndTheirResets) {
  ScreenModel m(2, 20);
  // Each letter records the pen after the sequence before it, a in column 0 to g in column 6. For
  // e many attributes are set at once, and for f each is ended by its own code, with 22 ending
  // both bold and faint. 4:0 is one parameter with a part after the colon, and it must leave bold
  // and inverse off.
  m.feed("\x1b[1ma\x1b[22mb\x1b[7mc\x1b[27md\x1b[1;2;3;4;5;7;8;9me\x1b[22;23;24;25;27;28;29mf\x1b[4:0mg");
  TermSnapshot s = m.snapshot();
  // Gives bold first and inverse second, the order of the expected pairs below.
  auto attrs = [&](int col) { return std::make_pair(s.at(0, uint16_t(col)).bold, s.at(0, uint16_t(col)).inverse); };
  EXPECT_EQ(attrs(0), std::make_pair(true, false));
  EXPECT_EQ(attrs(1), std::make_pair(false, false));
  EXPECT_EQ(attrs(2), std::make_pair(false, true));
  EXPECT_EQ(attrs(3), std::make_pair(false, false));
  EXPECT_EQ(attrs(4), std::make_pair(true, true));
  EXPECT_EQ(attrs(5), std::make_pair(false, false));
  EXPECT_EQ(attrs(6), std::make_pair(false, false));
}

TEST(ScreenSequences, ErasedCellsTakeThePensBackgroundOnly) {
  ScreenModel m(2, 10);
  m.feed("\x1b[1;7;44m\x1b[2J");
  // A cell that was never written, so its background can come only from the erase. Bold and
  // inverse were on in the pen as well and must not pass to it.
  TermCell cell = m.snapshot().at(1, 5);
  EXPECT_EQ(cell.bg, TermColor::indexed(4));
  EXPECT_FALSE(cell.bold);
  EXPECT_FALSE(cell.inverse);
}

TEST(ScreenSequences, AnswersAndModes) {
  struct AnswerCase {
    const char* input;
    const char* answer;
  };
  // In origin mode with margins 2 to 4, the move to 2;3 lands on the screen's third row, yet the
  // report says 2 again because it counts from the top margin. A question mark in the request
  // comes back in the answer. A device attributes request is answered when its parameter is absent
  // or 0; with 1 the answer stays empty.
  const AnswerCase cases[] = {
      {"\x1b[5n", "\x1b[0n"},
      {"\x1b[2;3H\x1b[6n", "\x1b[2;3R"},
      {"\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[6n", "\x1b[2;3R"},  // relative to the margin
      {"\x1b[2;3H\x1b[?6n", "\x1b[?2;3R"},
      {"\x1b[c", "\x1b[?1;2c"},
      {"\x1b[0c", "\x1b[?1;2c"},
      {"\x1b[>c", "\x1b[>0;100;0c"},
      {"\x1b[1c", ""},
  };
  for (const AnswerCase& c : cases) {
    ScreenModel m(5, 10);
    std::string out;
    // The sink is set before the input is fed, since the answers are sent while feed() runs.
    m.set_output_sink([&](std::string_view s) { out += s; });
    m.feed(c.input);
    EXPECT_EQ(out, c.answer) << c.input;
  }
  ScreenModel m(5, 10);
  EXPECT_FALSE(m.app_cursor_keys());
  EXPECT_FALSE(m.bracketed_paste());
  // One sequence sets two private modes, so each parameter of the list has to be applied and not
  // just the first. The title and the cursor style request that follow must leave both modes on.
  m.feed("\x1b[?1;2004h\x1b]2;my title\x07\x1b[2 q");
  EXPECT_TRUE(m.app_cursor_keys());
  EXPECT_TRUE(m.bracketed_paste());
  EXPECT_EQ(m.title(), "my title");
  m.feed("\x1b[?1l\x1b[?2004l");
  EXPECT_FALSE(m.app_cursor_keys());
  EXPECT_FALSE(m.bracketed_paste());
}

TEST(ScreenSequences, LongOscIsCutAndForgotten) {
  ScreenModel m(2, 10);
  // The title is far longer than the parser keeps. The surplus is thrown away up to the BEL and
  // does not spill onto the screen, so only "ok" is printed.
  m.feed("\x1b]2;" + std::string(1u << 20, 't') + "\x07" + "ok");
  EXPECT_EQ(rows_of(m), std::vector<std::string>{"ok"});
  // The limit covers the whole string, so the two bytes of "2;" leave that many fewer for the
  // title.
  EXPECT_EQ(m.title().size(), VtParser::kMaxStringBytes - 2);  // "2;" counts
}

}  // namespace
}  // namespace terminal
