#pragma once
// How many columns of a monospace grid a text takes as it is drawn once shaped.

#include <cstddef>
#include <string_view>

namespace base::utf8 {

// The sum over the text's grapheme clusters (what one glyph, or one stack of a base
// and its marks, shows). A cluster counts as cell_width of its characters, except that
// an emoji sequence (one joined with U+200D, one with a skin tone or U+FE0F, a pair of
// regional indicators making a flag) is one picture of two columns. Controls count as
// cell_width counts them.
size_t display_columns(std::string_view s);

// A character drawn as an emoji picture by default: an Extended_Pictographic one of
// two columns, or a regional indicator (two of them make a flag).
bool emoji_picture(char32_t cp);
// A skin tone (Fitzpatrick modifier), which joins the emoji before it.
bool emoji_modifier(char32_t cp);

}  // namespace base::utf8
