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

// The bare links of the words of `display` from `from` (a word's start) on, appended to
// `out`; returns the last word start at or before `boundary_limit` (`from` if none).
size_t append_link_ranges(std::string_view display, size_t from, size_t boundary_limit, std::vector<LinkRange>& out);

// The display form of a text that grows at its end, as a streaming reply does: each
// `extend` renders again only from the last point whose rendering nothing appended can
// change, and `rendered()` is always what markdown_display followed by link_ranges_in
// gives for the whole text (markdown links first, then bare links). A text that does not
// extend the last one, or another palette, starts it over.
class GrowingDisplay {
 public:
  void extend(std::string_view text, const TextPalette& palette);
  void reset();
  const RenderedText& rendered() const { return rendered_; }
  // The text rendered so far.
  const std::string& source() const { return source_; }

 private:
  // Where rendering starts again: the start of the last line that is not final, and the
  // point inside it up to which it is (the line's start when none is), with the sizes
  // of the output there.
  struct Resume {
    size_t line = 0;
    size_t in_line = 0;
    size_t display = 0;
    size_t runs = 0;
    size_t links = 0;
  };

  std::string source_;
  TextPalette palette_{};
  RenderedText rendered_;
  Resume resume_;
  std::vector<LinkRange> markdown_links_;
  std::vector<LinkRange> bare_links_;
  size_t bare_from_ = 0;  // a word start before which the bare links are final
  size_t bare_kept_ = 0;  // how many bare links start before it
};

}  // namespace brackwin
