#include "brackwin/messages/table_display.h"

#include <gtest/gtest.h>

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
      {"widths_count_characters_not_bytes", {"한국어말"}, {{"é"}},
       "한국어말\n\u2500\u2500\u2500\u2500\né   "},
  };
  for (const auto& c : cases) EXPECT_EQ(table_display(c.header, c.rows), c.text) << c.name;
}

}  // namespace
}  // namespace brackwin
