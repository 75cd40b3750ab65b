#include "brackwin/messages/table_display.h"

#include <gtest/gtest.h>

#include "base/display_columns.h"
#include "base/utf8.h"

namespace brackwin {
namespace {

struct TableCase {
  std::string name;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::string text;
};

TEST(TableDisplay, Cases) {
  const TableCase cases[] = {
      {"widths_padding_last_column", {"a", "bb"}, {{"ccccc"}},
       "a     \u2502 bb \n"
       "\u2500\u2500\u2500\u2500\u2500\u2500\u253C\u2500\u2500\u2500\u2500\n"
       "ccccc \u2502    "},
      {"markup_is_measured_and_shown_without", {"**x**"}, {},
       "x  \n\u2500\u2500\u2500"},
      {"header_shorter_than_rows", {"h"}, {{"1", "2"}},
       "h  \n\u2500\u2500\u2500\u2500\u253C\u2500\u2500\u2500\u2500\n1   \u2502 2  "},
      {"widths_count_display_columns", {"한국어말"}, {{"é"}, {"e\u0301"}},
       "한국어말\n\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\né       \ne\u0301       "},
      {"wide_cells", {"名前", "説明"}, {{"日本語のセル", "x"}},
       "名前         \u2502 説明\n"
       "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u253C"
       "\u2500\u2500\u2500\u2500\u2500\n"
       "日本語のセル \u2502 x   "},
  };
  for (const auto& c : cases) EXPECT_EQ(table_display(c.header, c.rows), c.text) << c.name;
}

// Every line of a table with wide, narrow and combined characters is as wide as the
// rule, and its bars stand in the columns of the rule's crossings.
TEST(TableDisplay, BarsAndCrossingsShareTheirColumns) {
  const std::vector<std::string> header = {"名前", "説明", "emoji"};
  const std::vector<std::vector<std::string>> rows = {
      {"日本語のセル", "**太字**の説明", "🙂🙂"}, {"ｶﾀｶﾅ", "cafe\u0301", "`x`"}, {"한글", "mixed 文字 text"}};
  const std::string text = table_display(header, rows);
  std::vector<std::pair<size_t, std::vector<size_t>>> lines;  // width, columns of │ and ┼
  lines.emplace_back();
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const char32_t cp = base::utf8::decode_at(text, i, &len);
    i += len;
    if (cp == U'\n') {
      lines.emplace_back();
      continue;
    }
    if (cp == U'\u2502' || cp == U'\u253C') lines.back().second.push_back(lines.back().first);
    lines.back().first += static_cast<size_t>(base::utf8::cell_width(cp));
  }
  ASSERT_EQ(lines.size(), 5u);
  for (size_t l = 0; l < lines.size(); ++l) {
    EXPECT_EQ(lines[l], lines[1]) << "line " << l << " of\n" << text;
  }
}

// Cells of every kind the monospace text draws as one picture or one wide glyph:
// every bar and crossing of every line stands in the same column, counted as drawn
// (grapheme clusters).
TEST(TableDisplay, BarsLineUpAfterHangulEmojiJoinedEmojiSkinTonesAndFlags) {
  struct Row {
    const char* why;
    std::string cell;
    size_t columns;
  };
  const Row rows[] = {
      {"Hangul syllables", "한글", 4},
      {"Hangul in jamo (one syllable)", "\u1112\u1161\u11ab", 2},
      {"an emoji", "🙂", 2},
      {"a family joined by U+200D", "👨\u200d👩\u200d👧", 2},
      {"a skin tone", "👍\U0001F3FD", 2},
      {"a flag of two regional indicators", "\U0001F1F0\U0001F1F7", 2},
      {"a heart with emoji presentation", "\u2764\ufe0f", 2},
      {"a letter and a combining accent", "e\u0301", 1},
  };
  std::vector<std::vector<std::string>> body;
  for (const Row& r : rows) {
    EXPECT_EQ(base::utf8::display_columns(r.cell), r.columns) << r.why;
    body.push_back({r.cell, "x"});
  }
  const std::string text = table_display({"cell", "next"}, body);
  // The columns, as drawn, before each bar or crossing of each line.
  std::vector<std::vector<size_t>> marks;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    std::vector<size_t> at;
    for (const std::string_view mark : {"\u2502", "\u253C"}) {
      for (size_t p = line.find(mark); p != std::string::npos; p = line.find(mark, p + 1)) {
        at.push_back(base::utf8::display_columns(line.substr(0, p)));
      }
    }
    marks.push_back(at);
    start = end + 1;
  }
  ASSERT_EQ(marks.size(), std::size(rows) + 2);
  for (size_t l = 0; l < marks.size(); ++l) {
    ASSERT_EQ(marks[l].size(), 1u) << "line " << l << " of\n" << text;
    EXPECT_EQ(marks[l], marks[0]) << "line " << l << " of\n" << text;
  }
}

}  // namespace
}  // namespace brackwin
