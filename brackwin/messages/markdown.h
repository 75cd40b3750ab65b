#pragma once
// Inline markdown of segment texts: "#" headings, "**bold**", "[label](address)" links
// and "`code`" spans; nothing nests. Also the link rules: what counts as a link target
// and where bare links stand in a display text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin/messages/rendered_text.h"

namespace brackwin {

inline constexpr uint16_t kBoldWeight = 700;

// The display form of a text. Linear in the text: the "is there a closing later" tests
// use next-occurrence positions that only move forward along a line.
RenderedText markdown_display(std::string_view text, const TextPalette& palette = TextPalette::current());

// The link target of a word: the word itself for http(s) addresses, "https://" + the
// word for "www." names and for hosts under a known top-level domain; none otherwise.
// Trailing punctuation is never part of a target.
std::optional<std::string> url_href(std::string_view word);

// The bare links of a display text: each whitespace-separated word that url_href
// accepts, without its trailing punctuation, in text order.
std::vector<LinkRange> link_ranges_in(std::string_view display);

}  // namespace brackwin
