#include "brackwin/messages/table_display.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brackwin
