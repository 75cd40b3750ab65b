#pragma once
// The terminal's view as the panel and the search read it: cells with colours, the
// two attributes that are kept and their width in columns, plus the cursor of the
// active screen and whether the program shows it.

#include <cstdint>
#include <string>
#include <vector>

namespace terminal {

struct TermColor {
  enum class Kind : uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  uint8_t index = 0;  // Indexed only
  uint8_t r = 0, g = 0, b = 0;  // Rgb only

  static TermColor default_color() { return {}; }
  static TermColor indexed(uint8_t i) { return {Kind::Indexed, i, 0, 0, 0}; }
  static TermColor rgb(uint8_t r, uint8_t g, uint8_t b) { return {Kind::Rgb, 0, r, g, b}; }

  // Same kind and same index or channels; unused fields never take part.
  friend bool operator==(const TermColor& a, const TermColor& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::Default: return true;
      case Kind::Indexed: return a.index == b.index;
      case Kind::Rgb: return a.r == b.r && a.g == b.g && a.b == b.b;
    }
    return false;
  }
};

struct TermCell {
  std::string contents = " ";
  TermColor fg;
  TermColor bg;
  bool bold = false;
  bool inverse = false;
  // Columns the cell's character takes: 2 for a double-width character, 0 for the
  // column it covers (drawn by the cell before it), else 1.
  uint8_t width = 1;

  friend bool operator==(const TermCell&, const TermCell&) = default;
};

struct TermCursor {
  uint16_t row = 0;
  uint16_t col = 0;
  friend bool operator==(const TermCursor&, const TermCursor&) = default;
};

struct TermSnapshot {
  std::vector<TermCell> cells;  // rows × cols, row-major
  TermCursor cursor;
  uint16_t rows = 0;
  uint16_t cols = 0;
  // The program has not hidden the cursor (DECTCEM).
  bool cursor_visible = true;
  // How far the view is moved back into the scrollback: the cursor's view row is
  // cursor.row + scroll (off the view when that is not below rows).
  uint32_t scroll = 0;

  const TermCell& at(uint16_t row, uint16_t col) const { return cells[size_t(row) * cols + col]; }
  friend bool operator==(const TermSnapshot&, const TermSnapshot&) = default;
};

}  // namespace terminal
