#pragma once
// In-pane search: one bar over the focused pane's conversation (a match is a message),
// over the open file (a hit is an occurrence of the query in its text) or over the
// terminal's history (a hit is the scroll offset that brings a line into
// view). The mode is fixed when the bar opens; the key handler opens, closes and drives
// it, the input-method bridge types its query, and the pane view or the terminal panel
// draws it.

#include <cstdint>

#include "brackwin/root_view.h"

namespace brackwin {

ui::AnyElement render_search_bar(RootView& v, ui::Window& window, RootCx& cx);

// Rebuilds the terminal hits from the query (none unless the bar is open on the
// terminal, none without a terminal or for a blank query).
void recompute_term_search(RootView& v);
// Scrolls the terminal to the current hit, when there is a terminal and a current hit.
void scroll_to_term_match(RootView& v);
// Moves the current hit by `step`, wrapping at both ends, and scrolls the terminal to it.
void term_search_move(RootView& v, int32_t step);
// Scrolls the conversation so that the current match (clamped to the last) is visible;
// over the open file, selects the current hit there.
void scroll_to_search_match(RootView& v);
// Closes the bar (the query is kept until the next opening); closing the file's search
// gives the keyboard back to the file.
void close_search_bar(RootView& v);

// The bar's place in its host: this far below the host's top and from its right edge.
inline constexpr float kSearchBarTopPx = 8;
inline constexpr float kSearchBarRightPx = 24;

}  // namespace brackwin
