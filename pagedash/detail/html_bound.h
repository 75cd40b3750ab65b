#pragma once
// The bound put on a page before it reaches the HTML parser. The parser's work grows
// with the square of the nesting depth (every start tag looks through the open
// elements), so a page of 100,000 nested elements kept it busy for half a minute, long
// before the renderer's own depth bound could apply.
//
// One linear pass follows the tokenizer's rules (tags, attributes and their quotes,
// comments, raw-text elements, script escapes, foreign content) and keeps a stack of
// open elements. Where the parser would certainly close elements (a matching end tag
// over closable ones, a new paragraph, cell or list item over an open one) the stack
// closes them too; where it might not, the stack keeps them open. So the stack's depth
// never falls below the parser's by more than the few elements the parser adds itself
// (html, head, body, a table's row groups). An element that would open beyond
// `max_depth` is dropped with everything inside it, up to its end.

#include <cstddef>
#include <string>
#include <string_view>

namespace pagedash::detail {

struct HtmlBound {
  size_t max_bytes = 0;  // longer input is cut at a character boundary first
  int max_depth = 0;     // open elements kept, counted as the stack counts them
};

// The page as the parser is to see it: unchanged when it is within the bound.
std::string bound_html(std::string_view html, const HtmlBound& bound);

}  // namespace pagedash::detail
