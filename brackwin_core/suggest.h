#pragma once
// Splits the follow-up suggestion block that a model may append to an answer
// ("⟦suggest⟧first|second⟦/suggest⟧") from the answer's text.

#include <string>
#include <string_view>
#include <vector>

namespace brackwin_core::suggest {

struct SplitAnswer {
  std::string text;                      // the answer without the block
  std::vector<std::string> suggestions;  // at most one: the first non-blank item
};

// Only a block that ends the answer (trailing whitespace aside) is split off: the last
// "⟦suggest" marker outside fenced code and inline code spans, with nothing but
// whitespace after its closing. A marker anywhere else is the model's text and stays.
// Items are separated by "|"; the region ends at "⟦/suggest⟧", else "⟧⟧", else the last
// "⟧", else the end of the text (a block without a closing runs to the end). An item
// has its whitespace runs folded to one space, is trimmed and cut to 80 characters.
SplitAnswer split_suggestions(std::string_view text);

// A reply still arriving, as it may be stored: without the block it ends with, also
// one whose marker has only begun to arrive.
std::string without_partial_block(std::string_view text);

}  // namespace brackwin_core::suggest
