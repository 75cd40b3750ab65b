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
      {"a⟦suggest⟧ends⟧⟧ trailing", "a", {"ends"}},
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

}  // namespace
}  // namespace brackwin_core::suggest
