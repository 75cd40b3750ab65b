// Text whose scanner state would not fit what the grammars' scanners can save (YAML
// and Markdown nesting, Ruby heredocs) is refused before parsing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "astgrep/lang.h"
#include "astgrep/search.h"

namespace {

struct BoundsCase {
  std::string name;
  std::string text;
  bool searched;
};

// Each text is searched for `pattern` (one match) or refused before parsing.
void expect_searched_or_refused(astgrep::lang::Lang::Value lang, std::string_view pattern, const std::string& path,
                                const std::vector<BoundsCase>& cases) {
  const TSLanguage* language = astgrep::lang::Lang(lang).language();
  for (const BoundsCase& c : cases) {
    auto matches = astgrep::search_in_text(pattern, language, c.text, path);
    if (c.searched) {
      // A failed ASSERT leaves this helper at once, so a result without a value is never
      // dereferenced; the cases after it are then not run.
      ASSERT_TRUE(matches.ok()) << c.name << ": " << matches.error().chain();
      EXPECT_EQ(matches->size(), 1u) << c.name;
    } else {
      ASSERT_FALSE(matches.ok()) << c.name;
      // Comparing the whole chain, not just the outermost message, also checks that the refusal
      // carries no further cause. The path only labels the text: no file of that name is created
      // here.
      EXPECT_EQ(matches.error().chain(), "소스 파싱 실패: " + path) << c.name;
    }
  }
}

// "- " opens a YAML sequence or a Markdown list item.
std::string dashes_on_one_line(int levels, std::string_view rest) {
  std::string text;
  // Each level takes two columns, so `rest` starts at column 2 * levels: 238 for 119 levels, 240
  // for 120.
  for (int i = 0; i < levels; ++i) text += "- ";
  return text + std::string(rest);
}

// The word needle occurs once, which gives a searched text the single match the helper asks for.
std::string sequences_on_one_line(int levels) { return dashes_on_one_line(levels, "needle\nname: x\n"); }

std::string mappings_one_column_deeper_a_line(int levels) {
  std::string text;
  // Key i stands at column i, so the needle below the last key lands at column `levels`: 239 is
  // still searched, 300 is not.
  for (int i = 0; i < levels; ++i) text += std::string(i, ' ') + "k" + std::to_string(i) + ":\n";
  return text + std::string(levels, ' ') + "needle\n";
}

TEST(YamlNesting, BlockStructureFromColumn240IsRefusedBeforeTheScannerSeesIt) {
  const std::vector<BoundsCase> cases = {
      {"119 sequences on a line (column 238)", sequences_on_one_line(119), true},
      {"120 sequences on a line (column 240)", sequences_on_one_line(120), false},
      {"600 sequences on a line", sequences_on_one_line(600), false},
      {"mappings down to column 239", mappings_one_column_deeper_a_line(239), true},
      {"mappings down to column 300", mappings_one_column_deeper_a_line(300), false},
      {"a long line that opens nothing", "- " + std::string(5000, 'x') + "\n- needle\n", true},
  };
  expect_searched_or_refused(astgrep::lang::Lang::Yaml, "needle", "deep.yaml", cases);
}

// The blank line and the unindented heading end the list, so "# $A" finds one heading however deep
// the items went.
std::string list_items_on_one_line(int levels) { return dashes_on_one_line(levels, "item\n\n# needle\n"); }

std::string list_items_one_indent_deeper_a_line(int levels) {
  std::string text;
  // Item i starts at column 2 * i, where the content of the item above begins; that makes it a
  // child and not a sibling. The closing paragraph stands at 2 * levels, so 119 levels reach
  // column 238 and 150 reach 300.
  for (int i = 0; i < levels; ++i) text += std::string(2 * i, ' ') + "- item\n";
  return text + "\n" + std::string(2 * levels, ' ') + "item\n\n# needle\n";
}

TEST(MarkdownNesting, ContainersReachingColumn240AreRefusedBeforeTheScannerSeesThem) {
  std::string quotes_and_items;
  // Five columns a round, holding a quote and a numbered item: 80 rounds reach column 400.
  for (int i = 0; i < 80; ++i) quotes_and_items += "> 1. ";
  // The sixty tabs put the dash at column 240. In the last case 300 dashes are a thematic break
  // and 300 digits are more than the nine a list number may have, so length alone must not cause a
  // refusal.
  const std::vector<BoundsCase> cases = {
      {"119 list items on a line (column 238)", list_items_on_one_line(119), true},
      {"120 list items on a line (column 240)", list_items_on_one_line(120), false},
      {"600 list items on a line", list_items_on_one_line(600), false},
      {"list items indented down to column 238", list_items_one_indent_deeper_a_line(119), true},
      {"list items indented down to column 300", list_items_one_indent_deeper_a_line(150), false},
      {"240 quote markers", std::string(240, '>') + " item\n\n# needle\n", false},
      {"quotes and numbered items to column 400", quotes_and_items + "item\n\n# needle\n", false},
      {"tabs count four columns", std::string(60, '\t') + "- item\n\n# needle\n", false},
      {"a long rule and a long number are not markers",
       std::string(300, '-') + "\n\n" + std::string(300, '7') + ". x\n\n# needle\n", true},
  };
  expect_searched_or_refused(astgrep::lang::Lang::Markdown, "# $A", "deep.md", cases);
}

// ruby_heredocs(2, 3) gives "x = [<<EEE0, <<EEE1, ]", then the bodies ended by EEE0 and EEE1, then
// the statement to find. The bodies follow the order of their openers because Ruby reads them in
// that order.
std::string ruby_heredocs(int count, size_t word) {
  std::string line = "x = [";
  std::string bodies;
  for (int i = 0; i < count; ++i) {
    // The number keeps the terminators apart and adds to the length: a `word` of 300 makes a name
    // of 301 bytes.
    const std::string name = std::string(word, 'E') + std::to_string(i);
    line += "<<" + name + ", ";
    bodies += "text\n" + name + "\n";
  }
  return line + "]\n" + bodies + "puts needle\n";
}

TEST(RubyHeredocs, LinesOpeningTooManyOrTooLongHeredocsAreRefusedBeforeTheScannerSeesThem) {
  std::string shifts = "a = []\n";
  for (int i = 0; i < 400; ++i) shifts += "a << " + std::to_string(i) + "\n";
  std::string nested = ruby_heredocs(1, 3);
  // One short heredoc is well within what the cases below accept, so it is the 151 interpolations
  // added here that must bring the refusal.
  for (int i = 0; i < 151; ++i) nested += "s = \"#{x}\"\n";
  const std::vector<BoundsCase> cases = {
      {"two heredocs on a line", ruby_heredocs(2, 3), true},
      {"sixteen heredocs on a line", ruby_heredocs(16, 3), true},
      {"seventeen heredocs on a line", ruby_heredocs(17, 3), false},
      {"300 heredocs on a line", ruby_heredocs(300, 1), false},
      {"a heredoc word of 300 bytes", ruby_heredocs(1, 300), false},
      {"a quoted word whose quote closes 300 bytes on", "x = <<\"E\n" + std::string(300, 'y') + "\"\nputs needle\n", false},
      {"shifts are not heredocs", shifts + "puts needle\n", true},
      {"a long quoted word after an odd run of \"<\"",
       "x = a <<<'E\n" + std::string(300, 'y') + "'\nputs needle\n", false},
      {"a heredoc beside 151 interpolations", nested, false},
  };
  expect_searched_or_refused(astgrep::lang::Lang::Ruby, "puts needle", "deep.rb", cases);
}

}  // namespace
