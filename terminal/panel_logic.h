#pragma once
// The terminal panel's rules that need no view: paste text, the colour table, colour
// runs of a row, the text of selected rows and the wheel step.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/term_types.h"

namespace terminal {

// Line ends as a terminal sends them: every "\r\n", then every remaining "\n",
// becomes "\r".
std::string paste_text(std::string_view text);
// Removes every bracketed-paste marker (ESC[200~, ESC[201~), also those that removing
// another one would form, so pasted text cannot end a bracketed paste early.
std::string strip_paste_markers(std::string_view text);

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The screen colour of a terminal colour; none for Default (the view uses its theme's
// text colour).
std::optional<Rgb> palette_color(const TermColor& color);
Rgb indexed_color(uint8_t index);

// A run of cells sharing one foreground colour.
struct ColorRun {
  std::string text;
  TermColor fg;
  friend bool operator==(const ColorRun&, const ColorRun&) = default;
};
std::vector<ColorRun> color_runs(const TermSnapshot& snap, uint16_t row);

// Bold draws the eight base colours (indexed 0 to 7) in their bright forms (8 to 15),
// as terminals do; every other colour is kept.
TermColor bold_colour(const TermColor& fg, bool bold);

// A piece of a row drawn as one text at its column: cells of equal colours and
// attributes, either narrow cells only or one double-width character alone, so that a
// character from a fallback font of another width cannot move the columns after it.
struct CellRun {
  uint16_t col = 0;    // first column
  uint16_t cells = 0;  // columns covered
  std::string text;
  TermColor fg;
  TermColor bg;
  bool bold = false;
  bool inverse = false;
  bool ascii = true;  // every cell holds one printable ASCII character
  bool wide = false;  // one double-width character
  friend bool operator==(const CellRun&, const CellRun&) = default;
};
// The row's runs from column 0; blank cells that draw nothing (a space on the default
// background, not inverse) at the row's end are left out.
std::vector<CellRun> cell_runs(const TermSnapshot& snap, uint16_t row);

// The selected view rows lo..hi (either order) as text: each row's cells joined with
// trailing white space removed, rows joined with "\n". None when that text is empty or
// only white space, so the caller keeps the selection.
std::optional<std::string> selection_text(const TermSnapshot& snap, uint32_t end_a, uint32_t end_b);

// The scroll step of one wheel event: pixels become lines at 16 px a line; three lines
// per started line, back into history for a positive delta.
enum class WheelUnit { Lines, Pixels };
int64_t wheel_scroll_delta(double delta, WheelUnit unit);

// The shell the terminal runs: SHELL when set to valid UTF-8 text, else /bin/zsh when
// it exists, else /bin/sh.
std::string terminal_shell();

}  // namespace terminal
