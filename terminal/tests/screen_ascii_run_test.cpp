// Runs of plain ASCII are written a run at a time; every other character one at a time.
// Each case feeds the same bytes three ways and expects the same screens, scrollback,
// selections and search hits: as written (runs as long as the pieces allow), one byte
// per call (runs of one), and with G0 designated as the UK set first, which sends every
// character through the one-at-a-time path (the inputs print no '#', the one character
// that set changes). A probe printed afterwards shows that the pending wrap and the pen
// came out the same too.
//
// Also: rows that leave the screen read back from the scrollback as they were shown,
// and come back from it unchanged when the screen grows.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "terminal/panel_logic.h"
#include "terminal/screen_model.h"
#include "terminal/term_search.h"

namespace terminal {
namespace {

struct AsciiRunCase {
  const char* why;
  std::vector<std::string> pieces;  // fed one call each in the "as written" model
  uint16_t rows = 4;
  uint16_t cols = 10;
  const char* query = "a";  // searched in every model's history
};

std::string ascii_run_joined(const AsciiRunCase& c) {
  std::string all;
  for (const auto& p : c.pieces) all += p;
  return all;
}

// Everything a reader of the model sees: the view at every scroll offset, the
// history's text, the selection of the whole view and the search hits.
void expect_ascii_run_models_equal(ScreenModel& want, ScreenModel& got, const char* query, const std::string& label) {
  ASSERT_EQ(want.scrollback_len(), got.scrollback_len()) << label;
  EXPECT_EQ(want.history_lines(), got.history_lines()) << label;
  for (size_t offset = 0; offset <= want.scrollback_len(); ++offset) {
    want.set_scroll(offset);
    got.set_scroll(offset);
    const TermSnapshot a = want.snapshot();
    const TermSnapshot b = got.snapshot();
    EXPECT_EQ(a, b) << label << " at scroll offset " << offset;
    EXPECT_EQ(selection_text(a, 0, a.rows - 1u), selection_text(b, 0, b.rows - 1u)) << label << " offset " << offset;
  }
  want.scroll_to_bottom();
  got.scroll_to_bottom();
  TermSearch search_want, search_got;
  search_want.recompute(query, want.history_lines(), want.rows());
  search_got.recompute(query, got.history_lines(), got.rows());
  EXPECT_EQ(search_want.hits(), search_got.hits()) << label;
}

TEST(ScreenAsciiRun, SameScreensAsOneCharacterAtATime) {
  const std::string ten = "0123456789";
  const AsciiRunCase cases[] = {
      {"a run that ends in the last column leaves the wrap pending", {ten}},
      {"a run longer than the row wraps at the last column", {ten + "abc"}},
      {"a run of several rows scrolls lines into the scrollback", {std::string(57, 'a') + "bcd"}, 3},
      {"a run split across two writes continues where the first ended", {"01234", "56789ab", "cdefghijklmn"}},
      {"a run ending in the last column, then one more write", {ten, "x"}},
      {"pending wrap then BS", {ten + "\bQ"}},
      {"pending wrap then CR", {ten + "\rA"}},
      {"pending wrap then LF", {ten + "\nB"}},
      {"pending wrap then HT", {ten + "\tC"}},
      {"pending wrap then EL", {ten + "\x1b[KD"}},
      {"pending wrap then a cursor move", {ten + "\x1b[2;3HE"}},
      {"pending wrap kept by DECSC and restored", {ten + "\x1b" "7\r\n\x1b" "8F"}},
      {"insert mode pushes the row's cells right", {"abcdefgh\r\x1b[4hXYZ\x1b[4l!"}},
      {"insert mode with a run longer than the row", {"abcdefgh\r\x1b[4h" + ten + "tail\x1b[4l"}},
      {"without autowrap the last column is written over", {"\x1b[?7l" + ten + "abcdef", "ghi\x1b[?7hj"}},
      {"autowrap turned off while a wrap is pending", {ten + "\x1b[?7lzz\x1b[?7h"}},
      {"UTF-8 after ASCII in the same write", {"abc\xea\xb0\x80" "d"}},
      {"a wide character after ASCII that fills the row goes to the next", {"012345678\xea\xb0\x80" "z"}},
      {"a combining mark joins the run's last character", {"abcde\xcc\x81" "f"}},
      {"a combining mark after a run that filled the row", {ten + "\xcc\x81" "g"}},
      {"ASCII over half of a wide character blanks all of it", {"\xea\xb0\x80\xeb\x82\x98\xeb\x8b\xa4\r", "ab", "\x1b[1;4Hc"}},
      {"a run inside a scroll region", {"top\r\n\x1b[2;3r\x1b[3;1H" + ten + ten + ten + "end\x1b[r"}, 4},
      {"a run in a region that starts at the top feeds the scrollback", {"\x1b[1;2r\x1b[2;1H" + ten + ten + ten + "x\x1b[r"}, 4},
      {"origin mode with a region", {"\x1b[2;3r\x1b[?6h" + ten + ten + "q\x1b[?6l\x1b[r"}},
      {"colours, bold and inverse carried by runs", {"\x1b[1;31;44mred" + ten + "\x1b[0m plain \x1b[7minv" + ten + "\x1b[27m\r\n"}},
      {"256 and RGB colours", {"\x1b[38;5;200mx" + ten + "\x1b[48;2;1;2;3my" + ten + "\x1b[m\r\n\r\n\r\n\r\n"}},
      {"a coloured background erase then text", {"\x1b[44m\x1b[2J\x1b[Hbl" + ten + "\x1b[m" + ten + "\r\n\r\n\r\n\r\n"}},
      {"reverse video while lines scroll away", {"\x1b[?5hrev" + ten + "\r\n\x1b[7mboth\x1b[m\r\n\r\n\r\n\r\n\x1b[?5l"}},
      {"blank cells between runs (tabs) in scrolled lines", {"a\tb\tc\r\n\tx\r\n\r\n\r\n\r\nlast"}},
      {"line drawing through G1 and SO, then ASCII", {"\x1b)0\x0e" "qqq\x0f" "abc" + ten}},
      {"REP repeats the run's last character", {"abc\x1b[12b"}},
      {"alternate screen", {"main" + ten + "\x1b[?1049halt" + ten + ten + "\x1b[?1049lback"}},
      {"DECSCA-protected run survives a selective erase", {"\x1b[1\"qprot\x1b[0\"qfree\r\x1b[?2K"}},
      {"a one-column screen", {"abc\r\ndef"}, 3, 1},
      {"DEL inside a run is ignored", {"ab\x7f" "cd" + ten}},
      // Rows of plain text changed afterwards in every other way, then scrolled away.
      {"coloured text over a plain row", {"plain" + ten + "\x1b[1;3H\x1b[32mgr\x1b[1mb\x1b[m"}},
      {"inverse text over a plain row", {"plain\r\x1b[7mi\x1b[m"}},
      {"a combining mark on a plain row", {"plain\xcc\x88"}},
      {"a wide character on a plain row", {"plain\xea\xb0\x80"}},
      {"insert and delete characters on plain rows", {"abcdef\r\x1b[2@\r\nghijkl\r\x1b[2P"}},
      {"erase characters with a coloured pen", {"abcdef\r\x1b[44m\x1b[2X\x1b[m\r\nxyz\x1b[41m\x1b[K\x1b[m"}},
      {"selective erase with a coloured pen", {"abcdef\r\x1b[44m\x1b[?K\x1b[m"}},
      {"a plain row erased whole becomes plain again", {"\x1b[31mred\x1b[m\x1b[2K\rnow plain"}},
      {"DECALN fills the screen", {"ab\x1b#8"}},
      {"REP of a character with a mark", {"e\xcc\x81\x1b[3b"}},
      {"a coloured erase of the whole screen", {"plain\x1b[45m\x1b[2J\x1b[m\x1b[Hx"}},
  };
  for (const AsciiRunCase& c : cases) {
    const std::string all = ascii_run_joined(c);
    // No '#' printed (ESC # 8 prints none).
    for (size_t at = all.find('#'); at != std::string::npos; at = all.find('#', at + 1)) {
      ASSERT_TRUE(at > 0 && all[at - 1] == '\x1b') << c.why;
    }
    ScreenModel written(c.rows, c.cols);
    ScreenModel bytewise(c.rows, c.cols);
    ScreenModel one_at_a_time(c.rows, c.cols);
    for (const auto& p : c.pieces) written.feed(p);
    for (char b : all) bytewise.feed(std::string_view(&b, 1));
    one_at_a_time.feed("\x1b(A" + all);
    expect_ascii_run_models_equal(one_at_a_time, written, c.query, std::string(c.why) + " (as written)");
    expect_ascii_run_models_equal(one_at_a_time, bytewise, c.query, std::string(c.why) + " (byte by byte)");
    // The same character afterwards lands in the same cell with the same pen.
    for (ScreenModel* m : {&written, &bytewise, &one_at_a_time}) m->feed("\x1b[33mP\x1b[m");
    expect_ascii_run_models_equal(one_at_a_time, written, c.query, std::string(c.why) + " (as written, probe)");
    expect_ascii_run_models_equal(one_at_a_time, bytewise, c.query, std::string(c.why) + " (byte by byte, probe)");
    // Every row of the main screen scrolled into the scrollback.
    std::string away = "\x1b[?1049l\x1b[r\x1b[" + std::to_string(c.rows) + ";1H";
    away += std::string(c.rows, '\n');
    for (ScreenModel* m : {&written, &bytewise, &one_at_a_time}) m->feed(away);
    expect_ascii_run_models_equal(one_at_a_time, written, c.query, std::string(c.why) + " (as written, scrolled away)");
    expect_ascii_run_models_equal(one_at_a_time, bytewise, c.query, std::string(c.why) + " (byte by byte, scrolled away)");
  }
}

// Streams drawn from the sequences that touch cells, in random order and pieces, fed
// the three ways; then every row is scrolled away and compared again.
TEST(ScreenAsciiRun, RandomStreamsSameAsOneCharacterAtATime) {
  const std::vector<std::string> tokens = {
      "plain text ", "0123456789abcdefghijklmnopqrstuvwxyz", "x", "\r\n", "\r", "\n", "\b", "\t",
      "\x1b[m", "\x1b[1m", "\x1b[7m", "\x1b[31m", "\x1b[44m", "\x1b[38;5;99m", "\x1b[48;2;1;2;3m", "\x1b[27;22m",
      "\x1b[H", "\x1b[3;7H", "\x1b[2A", "\x1b[5C", "\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[J", "\x1b[2J", "\x1b[3X",
      "\x1b[2@", "\x1b[2P", "\x1b[L", "\x1b[M", "\x1b[S", "\x1b[T", "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h",
      "\x1b[2;4r", "\x1b[r", "\x1b" "7", "\x1b" "8", "\x1bM", "\x1b" "D", "\x1b" "E", "\x1b[?5h", "\x1b[?5l",
      "\x1b[1\"q", "\x1b[0\"q", "\x1b[?2K", "\x1b[3b", "\xea\xb0\x80", "\xcc\x81", "\xe2\x94\x80",
      "\x1b)0\x0e" "lqk\x0f", "\x1b[?1049h", "\x1b[?1049l", "\x1b#8", "\x1b[?6h", "\x1b[?6l",
  };
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    const auto rows = uint16_t(1 + rng() % 6);
    const auto cols = uint16_t(1 + rng() % 14);
    std::string all;
    for (int t = 0; t < 60; ++t) all += tokens[rng() % tokens.size()];
    ScreenModel written(rows, cols);
    ScreenModel bytewise(rows, cols);
    ScreenModel one_at_a_time(rows, cols);
    for (size_t at = 0; at < all.size();) {
      const size_t n = std::min<size_t>(all.size() - at, 1 + rng() % 24);
      written.feed(std::string_view(all).substr(at, n));
      at += n;
    }
    for (char b : all) bytewise.feed(std::string_view(&b, 1));
    one_at_a_time.feed("\x1b(A" + all);
    const std::string label = "seed " + std::to_string(seed);
    expect_ascii_run_models_equal(one_at_a_time, written, "a", label + " (in pieces)");
    expect_ascii_run_models_equal(one_at_a_time, bytewise, "a", label + " (byte by byte)");
    std::string away = "\x1b[?1049l\x1b[r\x1b[" + std::to_string(rows) + ";1H" + std::string(rows, '\n');
    for (ScreenModel* m : {&written, &bytewise, &one_at_a_time}) m->feed(away);
    expect_ascii_run_models_equal(one_at_a_time, written, "a", label + " (in pieces, scrolled away)");
    expect_ascii_run_models_equal(one_at_a_time, bytewise, "a", label + " (byte by byte, scrolled away)");
  }
}

// Rows in every form a cell takes: text in runs of colours and attributes, wide
// characters, combining marks, blanks between and after text, a coloured blank tail.
TEST(ScreenAsciiRun, ScrolledOffRowsReadBackAsShownAndComeBack) {
  const char* screens[] = {
      "plain text\r\n\x1b[1mbold\x1b[m \x1b[7minv\x1b[m \x1b[31;42mcol\x1b[m\r\n"
      "\xea\xb0\x80\xeb\x82\x98 wide\r\ne\xcc\x81\xcc\x82 marks\r\na\tb\t\tc\r\n"
      "\x1b[44mblue tail\x1b[K\x1b[m\r\n\x1b[38;2;1;2;3mrgb\x1b[38;5;99m256\x1b[m",
      "reverse \x1b[7mboth\x1b[m\r\nline two\r\n\r\nfour\x1b[44m   \x1b[m",
      "",
  };
  for (const char* screen : screens) {
    ScreenModel m(7, 24);
    m.feed(screen);
    const TermSnapshot shown = m.snapshot();
    // Seven line feeds from the last row move the whole screen into the scrollback.
    m.feed("\x1b[7;1H\n\n\n\n\n\n\n");
    ASSERT_EQ(m.scrollback_len(), 7u) << screen;
    m.set_scroll(7);
    TermSnapshot back = m.snapshot();
    EXPECT_EQ(back.cells, shown.cells) << screen;
    // Growing the screen pulls the lines back into it.
    m.scroll_to_bottom();
    m.resize(14, 24);
    EXPECT_EQ(m.scrollback_len(), 0u) << screen;
    TermSnapshot grown = m.snapshot();
    ASSERT_EQ(grown.cells.size(), 14u * 24u);
    EXPECT_EQ(std::vector<TermCell>(grown.cells.begin(), grown.cells.begin() + 7 * 24), shown.cells) << screen;
  }
}

}  // namespace
}  // namespace terminal
