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

// Only the last "⟦suggest" marker is split off. Items are separated by "|"; the region
// ends at "⟦/suggest⟧", else "⟧⟧", else the last "⟧", else the end of the text. An item
// has its whitespace runs folded to one space, is trimmed and cut to 80 characters.
SplitAnswer split_suggestions(std::string_view text);

}  // namespace brackwin_core::suggest
