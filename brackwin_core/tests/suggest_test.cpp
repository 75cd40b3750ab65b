#include "brackwin_core/suggest.h"

#include <gtest/gtest.h>

namespace brackwin_core::suggest {
namespace {

TEST(SplitSuggestions, Table) {
  const std::string long_item(100, 'x');
  struct Case {
    std::string text;
    std::string answer;
    std::vector<std::string> suggestions;
  };
  const std::vector<Case> cases = {
      {"answer ⟦suggest⟧first|second⟦/suggest⟧", "answer", {"first"}},
      {"a\n\n⟦suggest⟧| \n |  third one |x⟦/suggest⟧", "a", {"third one"}},
      {"a⟦suggest⟧" + long_item + "⟦/suggest⟧", "a", {std::string(80, 'x')}},
      {"a⟦suggest⟧" + std::string(90, 'e') + "é" + "⟦/suggest⟧", "a", {std::string(80, 'e')}},
      {"a⟦suggest⟧" + std::string(79, 'e') + "éé⟦/suggest⟧", "a", {std::string(79, 'e') + "é"}},
      {"a⟦suggest⟧ run\n the\t\ttests  now ⟦/suggest⟧", "a", {"run the tests now"}},
      {"a⟦suggest⟧\u3000wide\u00a0space\u3000⟦/suggest⟧", "a", {"wide space"}},
      {"a⟦suggest⟧no closing at all  ", "a", {"no closing at all"}},
      {"a⟦suggest⟧ends⟧⟧ \n", "a", {"ends"}},
      // Text after the closing: the block does not end the answer, so it is text.
      {"a⟦suggest⟧ends⟧⟧ trailing", "a⟦suggest⟧ends⟧⟧ trailing", {}},
      {"Before.\n\n⟦suggest⟧Chip A|Chip B⟦/suggest⟧\n\nAfter the block: more.",
       "Before.\n\n⟦suggest⟧Chip A|Chip B⟦/suggest⟧\n\nAfter the block: more.", {}},
      // Quoted in a fence or an inline code span it is text, also the last marker.
      {"Write it so:\n```\n⟦suggest⟧x|y⟦/suggest⟧\n```\nThat is all.",
       "Write it so:\n```\n⟦suggest⟧x|y⟦/suggest⟧\n```\nThat is all.", {}},
      {"Fence:\n~~~~md\n⟦suggest⟧x\n~~~\n⟦suggest⟧still quoted\n~~~~\nend",
       "Fence:\n~~~~md\n⟦suggest⟧x\n~~~\n⟦suggest⟧still quoted\n~~~~\nend", {}},
      {"Type `⟦suggest⟧x⟦/suggest⟧` at the end.", "Type `⟦suggest⟧x⟦/suggest⟧` at the end.", {}},
      {"Type ``a ` ⟦suggest⟧x`` here", "Type ``a ` ⟦suggest⟧x`` here", {}},
      // A quoted one followed by the model's own block: only the latter is split off.
      {"```\n⟦suggest⟧q⟦/suggest⟧\n```\nDone.\n⟦suggest⟧real⟦/suggest⟧", "```\n⟦suggest⟧q⟦/suggest⟧\n```\nDone.",
       {"real"}},
      {"An unpaired ` backtick ⟦suggest⟧go⟦/suggest⟧", "An unpaired ` backtick", {"go"}},
      // A line that starts with a code span of three backticks opens no fence.
      {"```make```\nDone.\n⟦suggest⟧go⟦/suggest⟧", "```make```\nDone.", {"go"}},
      {"```make```\n```\n⟦suggest⟧q⟦/suggest⟧\n```", "```make```\n```\n⟦suggest⟧q⟦/suggest⟧\n```", {}},
      {"a⟦suggest⟧x⟧y⟧", "a", {"x⟧y"}},
      {"a⟦suggest⟦opened twice⟦/suggest⟧", "a", {"opened twice"}},
      {"one ⟦suggest⟧x⟦/suggest⟧ two ⟦suggest⟧y⟦/suggest⟧", "one ⟦suggest⟧x⟦/suggest⟧ two", {"y"}},
      {"plain answer \n\t ", "plain answer", {}},
      {"a⟦suggest⟧ | ⟦/suggest⟧", "a", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SplitAnswer got = split_suggestions(c.text);
    EXPECT_EQ(got.text, c.answer);
    EXPECT_EQ(got.suggestions, c.suggestions);
  }
}

// A reply cut while it streamed is stored without its block, however far the block had
// come, and with whatever text came before it.
TEST(SplitSuggestions, APartialReplyLosesItsBlockAndKeepsItsText) {
  const std::pair<std::string, std::string> cases[] = {
      {"Done. ⟦suggest⟧Run the tests|Ship⟦/suggest⟧", "Done."},
      {"Done. ⟦suggest⟧Run the te", "Done."},
      {"Done. ⟦suggest", "Done."},
      {"Done. ⟦sugg", "Done."},
      {"Done. ⟦", "Done."},
      {"Done. \xE2\x9F", "Done."},
      {"Still writing", "Still writing"},
      {"```\n⟦suggest⟧quoted", "```\n⟦suggest⟧quoted"},
      {"Before.\n\n⟦suggest⟧A|B⟦/suggest⟧\n\nAfter", "Before.\n\n⟦suggest⟧A|B⟦/suggest⟧\n\nAfter"},
  };
  for (const auto& [streamed, stored] : cases) {
    SCOPED_TRACE(streamed);
    EXPECT_EQ(without_partial_block(streamed), stored);
  }
}

}  // namespace
}  // namespace brackwin_core::suggest
