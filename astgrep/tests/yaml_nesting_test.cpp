// YAML nested past what the grammar's scanner can save is refused before parsing.
#include <gtest/gtest.h>

#include <string>

#include "astgrep/lang.h"
#include "astgrep/search.h"

namespace {

// Each "- " is two columns wide and opens one sequence, so n levels put needle at column 2n,
// counted from 0: 119 levels give 238, 120 give 240.
std::string sequences_on_one_line(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "- ";
  return text + "needle\nname: x\n";
}

// Key number i sits at column i and needle at column `levels`: for 3 levels the lines are k0, k1
// and k2, then needle at column 3.
std::string mappings_one_column_deeper_a_line(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += std::string(i, ' ') + "k" + std::to_string(i) + ":\n";
  return text + std::string(levels, ' ') + "needle\n";
}

TEST(YamlNesting, BlockStructureFromColumn240IsRefusedBeforeTheScannerSeesIt) {
  struct Case {
    std::string name;
    std::string text;
    bool searched;
  };
  // The 119 and 120 cases sit on either side of the limit. The last case has a line of over 5000
  // characters with shallow nesting, so length alone must not cause a refusal.
  const Case cases[] = {
      {"119 sequences on a line (column 238)", sequences_on_one_line(119), true},
      {"120 sequences on a line (column 240)", sequences_on_one_line(120), false},
      {"600 sequences on a line", sequences_on_one_line(600), false},
      {"mappings down to column 239", mappings_one_column_deeper_a_line(239), true},
      {"mappings down to column 300", mappings_one_column_deeper_a_line(300), false},
      {"a long line that opens nothing", "- " + std::string(5000, 'x') + "\n- needle\n", true},
  };
  const TSLanguage* yaml = astgrep::lang::Lang(astgrep::lang::Lang::Yaml).language();
  for (const Case& c : cases) {
    auto matches = astgrep::search_in_text("needle", yaml, c.text, "deep.yaml");
    if (c.searched) {
      ASSERT_TRUE(matches.ok()) << c.name << ": " << matches.error().chain();
      EXPECT_EQ(matches->size(), 1u) << c.name;
    } else {
      ASSERT_FALSE(matches.ok()) << c.name;
      EXPECT_EQ(matches.error().chain(), "소스 파싱 실패: deep.yaml") << c.name;
    }
  }
}

}  // namespace
