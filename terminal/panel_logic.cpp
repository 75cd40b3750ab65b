/*
 * Turns terminal snapshots and user input into plain values a panel can use. Snapshot rows become
 * runs of equally styled cells, or text for a selection, and the colour functions resolve cell
 * colours to RGB. In the other direction, pasted text is normalised and wheel movement becomes a
 * scroll amount. Nothing is kept between calls and snapshots are only read; terminal_shell alone
 * looks at the environment and the file system.
 */
#include "base/child_env.h"
#include "terminal/panel_logic.h"

#include "terminal/cell_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include <unistd.h>

#include "base/utf8.h"

namespace terminal {

// Line ends become the carriage return that Enter sends: "a\r\nb\nc" gives "a\rb\rc". A lone '\r'
// passes through unchanged.
std::string paste_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '\r';
      ++i;
    } else if (c == '\n') {
      out += '\r';
    } else {
      out += c;
    }
  }
  return out;
}

std::string strip_paste_markers(std::string_view text) {
  static constexpr std::string_view kStart = "\x1b[200~";
  static constexpr std::string_view kEnd = "\x1b[201~";
  std::string out(text);
  bool changed = true;
  // Removing one marker can join the text around it into another, so passes repeat until one finds
  // nothing. With an end marker sitting inside a split start marker, the first pass removes the
  // end marker and the second the start marker this formed. Each removal shortens the text, so the
  // loop ends.
  while (changed) {
    changed = false;
    for (std::string_view marker : {kStart, kEnd}) {
      size_t pos;
      while ((pos = out.find(marker)) != std::string::npos) {
        out.erase(pos, marker.size());
        changed = true;
      }
    }
  }
  return out;
}

// Indexes 16 to 231 form a 6x6x6 colour cube and 232 to 255 a grey ramp from 8 to 238. Index 208
// gives m = 192, so levels 5, 2, 0 and the colour (255, 135, 0).
Rgb indexed_color(uint8_t index) {
  static constexpr std::array<Rgb, 16> kBase = {{
      {0x00, 0x00, 0x00}, {0xcc, 0x00, 0x00}, {0x4e, 0x9a, 0x06}, {0xc4, 0xa0, 0x00},
      {0x34, 0x65, 0xa4}, {0x75, 0x50, 0x7b}, {0x06, 0x98, 0x9a}, {0xd3, 0xd7, 0xcf},
      {0x55, 0x57, 0x53}, {0xef, 0x29, 0x29}, {0x8a, 0xe2, 0x34}, {0xfc, 0xe9, 0x4f},
      {0x72, 0x9f, 0xcf}, {0xad, 0x7f, 0xa8}, {0x34, 0xe2, 0xe2}, {0xee, 0xee, 0xec},
  }};
  if (index < 16) return kBase[index];
  if (index < 232) {
    int m = index - 16;
    auto level = [](int v) { return uint8_t(v == 0 ? 0 : 40 * v + 55); };
    return {level(m / 36), level((m % 36) / 6), level(m % 6)};
  }
  uint8_t grey = uint8_t(8 + 10 * (index - 232));
  return {grey, grey, grey};
}

std::optional<Rgb> palette_color(const TermColor& color) {
  switch (color.kind) {
    case TermColor::Kind::Default: return std::nullopt;
    case TermColor::Kind::Indexed: return indexed_color(color.index);
    case TermColor::Kind::Rgb: return Rgb{color.r, color.g, color.b};
  }
  return std::nullopt;
}

// Splits on foreground colour alone and keeps trailing blanks, unlike cell_runs.
std::vector<ColorRun> color_runs(const TermSnapshot& snap, uint16_t row) {
  std::vector<ColorRun> runs;
  if (row >= snap.rows) return runs;
  for (uint16_t c = 0; c < snap.cols; ++c) {
    const TermCell& cell = snap.at(row, c);
    if (runs.empty() || !(runs.back().fg == cell.fg)) runs.push_back({"", cell.fg});
    runs.back().text += cell.contents;
  }
  return runs;
}

// Bold moves the eight base colours to their bright versions, 1 to 9 for example; other colours
// stay as they are.
TermColor bold_colour(const TermColor& fg, bool bold) {
  if (bold && fg.kind == TermColor::Kind::Indexed && fg.index < 8) return TermColor::indexed(uint8_t(fg.index + 8));
  return fg;
}

namespace {

bool plain_ascii(const std::string& s) { return s.size() == 1 && s[0] >= 0x20 && s[0] < 0x7f; }

// Spaces still show when they have a background or are inverted, so only plain ones count as
// nothing.
bool draws_nothing(const CellRun& run) {
  return run.bg.kind == TermColor::Kind::Default && !run.inverse && run.text.find_first_not_of(' ') == std::string::npos;
}

}  // namespace

std::vector<CellRun> cell_runs(const TermSnapshot& snap, uint16_t row) {
  std::vector<CellRun> runs;
  if (row >= snap.rows) return runs;
  bool joinable = false;  // the last run takes more narrow cells
  for (uint16_t c = 0; c < snap.cols; ++c) {
    const TermCell& cell = snap.at(row, c);
    // The column a double-width character covers is drawn with it.
    if (cell.width == 0 && c > 0 && snap.at(row, uint16_t(c - 1)).width == 2) continue;
    // A double-width character in the last column has no second column, so it is handled as a
    // single cell.
    const bool wide = cell.width == 2 && c + 1 < snap.cols;
    const bool ascii = plain_ascii(cell.contents);
    if (!wide && joinable) {
      CellRun& last = runs.back();
      if (last.fg == cell.fg && last.bg == cell.bg && last.bold == cell.bold && last.inverse == cell.inverse) {
        last.text += cell.contents;
        last.cells += 1;
        last.ascii = last.ascii && ascii;
        continue;
      }
    }
    runs.push_back({c, uint16_t(wide ? 2 : 1), cell.contents, cell.fg, cell.bg, cell.bold, cell.inverse, ascii && !wide, wide});
    // A wide character stays alone in its run, so the next cell has to start a new one.
    joinable = !wide;
  }
  // Trailing blanks: cut the last run's spaces, drop runs left with nothing to draw.
  while (!runs.empty() && draws_nothing(runs.back())) runs.pop_back();
  if (!runs.empty() && !runs.back().wide && runs.back().bg.kind == TermColor::Kind::Default && !runs.back().inverse) {
    CellRun& last = runs.back();
    const size_t end = last.text.find_last_not_of(' ') + 1;
    // Each byte cut is one space and so one cell: "ls  " goes from 4 cells to 2. The loop above
    // removed all-blank runs, so a non-space is found here.
    last.cells = uint16_t(last.cells - (last.text.size() - end));
    last.text.resize(end);
  }
  return runs;
}

// Does not check `row`, so callers must pass one below snap.rows.
std::string row_text(const TermSnapshot& snap, uint16_t row) {
  std::string text;
  for (uint16_t c = 0; c < snap.cols; ++c) {
    const TermCell& cell = snap.at(row, c);
    if (cell.width == 0) continue;  // drawn by the double-width character before it
    text += cell.contents;
  }
  return text;
}

std::optional<std::string> selection_text(const TermSnapshot& snap, uint32_t end_a, uint32_t end_b) {
  // Also keeps rows - 1 below from wrapping around to a huge value.
  if (snap.rows == 0) return std::nullopt;
  uint32_t lo = std::min(end_a, end_b);
  uint32_t hi = std::max(end_a, end_b);
  // Ends may come in either order and reach past the view. If both lie below the last row, the
  // loop does not run and the empty text gives no selection.
  uint32_t last = std::min<uint32_t>(hi, snap.rows - 1u);
  std::string text;
  for (uint32_t r = lo; r <= last; ++r) {
    const std::string row = row_text(snap, uint16_t(r));
    if (r > lo) text += '\n';
    text += base::utf8::trim_end(row);
  }
  if (base::utf8::trim(text).empty()) return std::nullopt;
  return text;
}

int64_t wheel_scroll_delta(double delta, WheelUnit unit) {
  double lines = unit == WheelUnit::Pixels ? delta / 16.0 : delta;
  // Rounds up to at least one line, so small movements still scroll: 40 pixels is 2.5 lines,
  // rounded to 3, and returns 9.
  int64_t n = std::max<int64_t>(int64_t(std::ceil(std::fabs(lines))), 1);
  return delta > 0 ? 3 * n : -3 * n;
}

std::string terminal_shell() {
  // Ours when we have one (the login shell's variables only fill in absent ones, so
  // there is no need to wait for them), else the login shell's.
  const char* own = std::getenv("SHELL");
  const auto shell = own ? std::optional<std::string>(own) : base::process::child_getenv("SHELL");
  // A SHELL that is set but empty fails here and goes to the fixed paths; the login shell's value
  // is asked for only when ours is absent.
  if (shell && !shell->empty() && base::utf8::is_valid(*shell)) return *shell;
  if (::access("/bin/zsh", X_OK) == 0) return "/bin/zsh";
  return "/bin/sh";
}

}  // namespace terminal
