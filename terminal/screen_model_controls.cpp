// The screen state under the escape sequences: printing with the pen, cursor moves,
// erasing and inserting, the scroll region, modes, SGR and the answers to queries.
// Every position a sequence names is clamped to the screen, and every count to what
// the screen can hold, so no input moves the cursor off it or loops for long.

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "base/utf8.h"
#include "terminal/screen_model.h"

namespace terminal {

namespace {

// Pen attributes beyond the two that cells keep (kBold = 1, kInverse = 2).
constexpr uint16_t kFaint = 1u << 4;
constexpr uint16_t kItalic = 1u << 5;
constexpr uint16_t kUnderline = 1u << 6;
constexpr uint16_t kBlink = 1u << 7;
constexpr uint16_t kConceal = 1u << 8;
constexpr uint16_t kStrike = 1u << 9;

// DEC special graphics for 0x60..0x7E: the line-drawing set.
constexpr char16_t kDecGraphics[31] = {
    u'\u25C6', u'\u2592', u'\u2409', u'\u240C', u'\u240D', u'\u240A', u'\u00B0', u'\u00B1',
    u'\u2424', u'\u240B', u'\u2518', u'\u2510', u'\u250C', u'\u2514', u'\u253C', u'\u23BA',
    u'\u23BB', u'\u2500', u'\u23BC', u'\u23BD', u'\u251C', u'\u2524', u'\u2534', u'\u252C',
    u'\u2502', u'\u2264', u'\u2265', u'\u03C0', u'\u2260', u'\u00A3', u'\u00B7',
};

uint32_t charset_map(uint8_t charset, uint8_t c) {
  if (charset == '0' && c >= 0x60 && c <= 0x7E) return kDecGraphics[c - 0x60];
  if (charset == '0' && c == 0x5F) return ' ';  // blank in the DEC set
  if (charset == 'A' && c == '#') return 0xA3;   // UK: pound sign
  return c;
}

uint32_t intermediate(uint32_t packed) { return packed & 0xFF; }

}  // namespace

// ---- printing ----

// A wrap is only ever left pending with autowrap on; it happens even if autowrap was
// turned off since.
void ScreenModel::wrap_pending() {
  if (!cursor_.pending_wrap) return;
  cursor_.pending_wrap = false;
  cursor_.col = 0;
  linefeed();
}

void ScreenModel::print_ascii(const char* text, size_t len) {
  static_assert(std::endian::native == std::endian::little);
  last_chars_[0] = charset_map(charsets_[gl_], uint8_t(text[len - 1]));
  last_chars_[1] = 0;
  if (charsets_[gl_] != 'B' || modes_.insert) {
    for (size_t i = 0; i < len; ++i) put_char(charset_map(charsets_[gl_], uint8_t(text[i])), 1);
    return;
  }
  const uint8_t flags = uint8_t((pen_.attrs & (kBold | kInverse)) | (protect_ ? kProtected : 0));
  // The last 16 bytes of every cell the run writes are the same: the last code point
  // slot (unused once the second is 0), the colours and the flags.
  constexpr size_t kTailOffset = sizeof(GridCell) - 16;
  static_assert(offsetof(GridCell, fg) >= kTailOffset && kTailOffset >= offsetof(GridCell, chars) + 2 * sizeof(uint32_t));
  GridCell pattern;
  pattern.fg = pen_.fg;
  pattern.bg = pen_.bg;
  pattern.flags = flags;
  char tail[16];
  std::memcpy(tail, reinterpret_cast<const char*>(&pattern) + kTailOffset, sizeof tail);
  const bool plain_pen = pen_.plain();
  while (len > 0) {
    wrap_pending();
    const int col = cursor_.col;
    const int n = int(std::min<size_t>(len, size_t(cols_ - col)));
    Grid& grid = active();
    GridCell* cells = grid.row(cursor_.row);
    if (!grid.plain_of(cursor_.row)) {  // a plain row holds no double-width character
      split_wide_at(cursor_.row, col);
      split_wide_at(cursor_.row, col + n);
    }
    for (int i = 0; i < n; ++i) {
      char* cell = reinterpret_cast<char*>(cells + col + i);
      // Two stores a cell: the character with the 0 that ends it, and the tail.
      const uint64_t first_two = uint8_t(text[i]);
      std::memcpy(cell, &first_two, sizeof first_two);
      std::memcpy(cell + kTailOffset, tail, sizeof tail);
    }
    uint16_t& extent = grid.extent_of(cursor_.row);
    extent = std::max<uint16_t>(extent, uint16_t(col + n));
    if (!plain_pen) grid.plain_of(cursor_.row) = 0;
    last_row_ = cursor_.row;
    last_col_ = col + n - 1;
    if (col + n >= cols_) {
      cursor_.col = cols_ - 1;
      cursor_.pending_wrap = modes_.autowrap;
    } else {
      cursor_.col = col + n;
    }
    text += n;
    len -= size_t(n);
  }
}

void ScreenModel::print(char32_t cp) {
  const int width = base::utf8::cell_width(cp);
  if (width == 0) {
    combine(uint32_t(cp));
    return;
  }
  last_chars_[0] = uint32_t(cp);
  last_chars_[1] = 0;
  put_char(uint32_t(cp), width);
}

void ScreenModel::put_char(uint32_t cp, int width) {
  wrap_pending();
  width = std::min<int>(width, cols_);
  if (cursor_.col + width > cols_) {
    // A double-width character in the last column goes to the next row whole.
    if (modes_.autowrap) {
      cursor_.col = 0;
      linefeed();
    } else {
      cursor_.col = cols_ - width;
    }
  }
  if (modes_.insert) insert_chars(width);
  const int row = cursor_.row;
  const int col = cursor_.col;
  Grid& grid = active();
  GridCell* cells = grid.row(row);
  split_wide_at(row, col);
  split_wide_at(row, col + width);
  GridCell& cell = cells[col];
  cell.chars[0] = cp;
  cell.chars[1] = 0;
  cell.fg = pen_.fg;
  cell.bg = pen_.bg;
  cell.flags = uint8_t((pen_.attrs & (kBold | kInverse)) | (protect_ ? kProtected : 0));
  for (int c = 1; c < width; ++c) {
    cells[col + c] = cell;
    cells[col + c].chars[0] = kContinuationChar;
  }
  uint16_t& extent = grid.extent_of(row);
  extent = std::max<uint16_t>(extent, uint16_t(col + width));
  grid.plain_of(row) = 0;
  last_row_ = row;
  last_col_ = col;
  if (col + width >= cols_) {
    cursor_.pending_wrap = modes_.autowrap;
  } else {
    cursor_.col = col + width;
  }
}

// A combining mark joins the character written just before it; with none (after a
// cursor move, say) it is dropped.
void ScreenModel::combine(uint32_t cp) {
  if (last_row_ < 0) return;
  for (int i = 1; i < kMaxChars; ++i) {
    if (last_chars_[i] == 0) {
      last_chars_[i] = cp;
      if (i + 1 < kMaxChars) last_chars_[i + 1] = 0;
      break;
    }
  }
  GridCell& cell = active().row(last_row_)[last_col_];
  if (cell.chars[0] == 0 || cell.chars[0] == kContinuationChar) return;
  active().plain_of(last_row_) = 0;
  for (int i = 1; i < kMaxChars; ++i) {
    if (cell.chars[i] == 0) {
      cell.chars[i] = cp;
      if (i + 1 < kMaxChars) cell.chars[i + 1] = 0;
      return;
    }
  }
}

// ---- cursor ----

void ScreenModel::set_cursor(int row, int col) {
  cursor_.row = std::clamp(row, 0, rows_ - 1);
  cursor_.col = std::clamp(col, 0, cols_ - 1);
  cursor_.pending_wrap = false;
}

// Up or down, stopping at the scroll region's edge when the cursor starts inside it.
void ScreenModel::move_rows(int delta) {
  int row = cursor_.row + delta;
  if (delta < 0) {
    row = std::max(row, cursor_.row >= top_ ? top_ : 0);
  } else {
    row = std::min(row, cursor_.row <= bottom_ ? bottom_ : rows_ - 1);
  }
  set_cursor(row, cursor_.col);
}

// A scroll leaves the cursor where it is, and so a pending wrap stays pending; a move
// ends it.
void ScreenModel::linefeed() {
  if (cursor_.row == bottom_) {
    scroll_rows(top_, bottom_ + 1, 1);
  } else if (cursor_.row < rows_ - 1) {
    ++cursor_.row;
    cursor_.pending_wrap = false;
  }
}

void ScreenModel::reverse_index() {
  if (cursor_.row == top_) {
    scroll_rows(top_, bottom_ + 1, -1);
  } else if (cursor_.row > 0) {
    --cursor_.row;
    cursor_.pending_wrap = false;
  }
}

void ScreenModel::carriage_return() {
  cursor_.col = 0;
  cursor_.pending_wrap = false;
}

void ScreenModel::reset_tabs() {
  tabs_.assign(cols_, 0);
  for (size_t c = 0; c < tabs_.size(); c += 8) tabs_[c] = 1;
}

// From a pending wrap the cursor is in the last column already: nothing moves and the
// wrap stays pending.
void ScreenModel::tab_forward(int n) {
  if (cursor_.pending_wrap) return;
  int col = cursor_.col;
  while (n-- > 0 && col < cols_ - 1) {
    ++col;
    while (col < cols_ - 1 && !tabs_[size_t(col)]) ++col;
  }
  cursor_.col = col;
  cursor_.pending_wrap = false;
}

void ScreenModel::tab_back(int n) {
  int col = cursor_.col;
  while (n-- > 0 && col > 0) {
    --col;
    while (col > 0 && !tabs_[size_t(col)]) --col;
  }
  cursor_.col = col;
  cursor_.pending_wrap = false;
}

void ScreenModel::save_cursor() {
  SavedCursor& saved = saved_[alt_screen_ ? 1 : 0];
  saved.cursor = cursor_;
  saved.pen = pen_;
  saved.origin = modes_.origin;
  saved.protect = protect_;
  saved.charsets[0] = charsets_[0];
  saved.charsets[1] = charsets_[1];
  saved.gl = gl_;
}

// Without a save first, this restores the defaults: home, plain pen, ASCII.
void ScreenModel::restore_cursor() {
  const SavedCursor& saved = saved_[alt_screen_ ? 1 : 0];
  cursor_ = saved.cursor;
  cursor_.row = std::min(cursor_.row, rows_ - 1);
  cursor_.col = std::min(cursor_.col, cols_ - 1);
  pen_ = saved.pen;
  modes_.origin = saved.origin;
  protect_ = saved.protect;
  charsets_[0] = saved.charsets[0];
  charsets_[1] = saved.charsets[1];
  gl_ = saved.gl;
}

// ---- editing ----
// None of these moves the cursor, so a pending wrap stays pending.

void ScreenModel::insert_chars(int n) {
  const int col = cursor_.col;
  n = std::min(n, cols_ - col);
  Grid& grid = active();
  GridCell* cells = grid.row(cursor_.row);
  split_wide_at(cursor_.row, col);
  split_wide_at(cursor_.row, cols_ - n);  // a character pushed half off the edge
  std::move_backward(cells + col, cells + cols_ - n, cells + cols_);
  for (int c = col; c < col + n; ++c) blank(cells[c]);
  grid.extent_of(cursor_.row) = cols_;
  grid.plain_of(cursor_.row) = 0;
}

void ScreenModel::delete_chars(int n) {
  const int col = cursor_.col;
  n = std::min(n, cols_ - col);
  Grid& grid = active();
  GridCell* cells = grid.row(cursor_.row);
  split_wide_at(cursor_.row, col);
  split_wide_at(cursor_.row, col + n);
  std::move(cells + col + n, cells + cols_, cells + col);
  for (int c = cols_ - n; c < cols_; ++c) blank(cells[c]);
  grid.extent_of(cursor_.row) = cols_;
  grid.plain_of(cursor_.row) = 0;
}

void ScreenModel::erase_chars(int n) {
  const int col = cursor_.col;
  n = std::min(n, cols_ - col);
  split_wide_at(cursor_.row, col);
  split_wide_at(cursor_.row, col + n);
  erase_rect(cursor_.row, cursor_.row + 1, col, col + n, false);
}

void ScreenModel::insert_lines(int n) {
  if (cursor_.row < top_ || cursor_.row > bottom_) return;
  scroll_rows(cursor_.row, bottom_ + 1, -std::min(n, bottom_ + 1 - cursor_.row));
}

void ScreenModel::delete_lines(int n) {
  if (cursor_.row < top_ || cursor_.row > bottom_) return;
  scroll_rows(cursor_.row, bottom_ + 1, std::min(n, bottom_ + 1 - cursor_.row));
}

void ScreenModel::erase_line(int mode, bool selective) {
  const int row = cursor_.row;
  const int col = cursor_.col;
  switch (mode) {
    case 0:
      split_wide_at(row, col);
      erase_rect(row, row + 1, col, cols_, selective);
      break;
    case 1:
      split_wide_at(row, col + 1);
      erase_rect(row, row + 1, 0, col + 1, selective);
      break;
    case 2: erase_rect(row, row + 1, 0, cols_, selective); break;
    default: break;
  }
}

// Mode 3 (clear the scrollback) is not honoured: output never takes history away.
void ScreenModel::erase_display(int mode, bool selective) {
  switch (mode) {
    case 0:
      erase_line(0, selective);
      erase_rect(cursor_.row + 1, rows_, 0, cols_, selective);
      break;
    case 1:
      erase_rect(0, cursor_.row, 0, cols_, selective);
      erase_line(1, selective);
      break;
    case 2: erase_rect(0, rows_, 0, cols_, selective); break;
    default: break;
  }
}

void ScreenModel::set_margins(int top, int bottom) {
  if (top >= bottom) return;  // a region needs two rows; anything else is ignored
  top_ = top;
  bottom_ = bottom;
  set_cursor(modes_.origin ? top_ : 0, 0);
}

// ---- modes and screens ----

void ScreenModel::switch_screen(bool alt) {
  if (alt == alt_screen_) return;
  alt_screen_ = alt;
  forget_last_glyph();
}

// A program entering the alternate screen finds it erased with its pen's colours, as
// any erase.
void ScreenModel::clear_alt_screen() { erase_rect(0, rows_, 0, cols_, false); }

void ScreenModel::set_private_mode(int mode, bool on) {
  switch (mode) {
    case 1: modes_.app_cursor_keys = on; break;
    case 5: modes_.reverse = on; break;
    case 6:
      modes_.origin = on;
      set_cursor(on ? top_ : 0, 0);
      break;
    case 7: modes_.autowrap = on; break;
    case 25: modes_.cursor_visible = on; break;
    case 47: switch_screen(on); break;
    case 1047:
      if (on && !alt_screen_) {
        switch_screen(true);
        clear_alt_screen();
      } else if (!on) {
        switch_screen(false);
      }
      break;
    case 1048:
      if (on) {
        save_cursor();
      } else {
        restore_cursor();
      }
      break;
    case 1049:
      // The cursor is saved and restored even when the screen does not change, as
      // xterm does.
      if (on) {
        save_cursor();
        if (!alt_screen_) {
          switch_screen(true);
          clear_alt_screen();
        }
      } else {
        switch_screen(false);
        restore_cursor();
      }
      break;
    case 2004: modes_.bracketed_paste = on; break;
    default: break;  // mouse reporting, focus events and the like: nothing to show
  }
}

void ScreenModel::set_ansi_mode(int mode, bool on) {
  if (mode == 4) modes_.insert = on;
  if (mode == 20) modes_.newline = on;
}

void ScreenModel::soft_reset() {
  modes_.insert = false;
  modes_.origin = false;
  modes_.autowrap = true;
  modes_.cursor_visible = true;
  modes_.app_cursor_keys = false;
  pen_ = Pen{};
  protect_ = false;
  top_ = 0;
  bottom_ = rows_ - 1;
  charsets_[0] = charsets_[1] = 'B';
  gl_ = 0;
  saved_[alt_screen_ ? 1 : 0] = SavedCursor{};
  cursor_.pending_wrap = false;
}

// Everything back to the start but the scrollback, which output never takes away.
void ScreenModel::full_reset() {
  switch_screen(false);
  modes_ = Modes{};
  pen_ = Pen{};
  protect_ = false;
  top_ = 0;
  bottom_ = rows_ - 1;
  charsets_[0] = charsets_[1] = 'B';
  gl_ = 0;
  saved_[0] = saved_[1] = SavedCursor{};
  reset_tabs();
  reset_grid(grids_[0], rows_, cols_);
  reset_grid(grids_[1], rows_, cols_);
  cursor_ = Cursor{};
  last_chars_[0] = 0;
  forget_last_glyph();
}

// ---- SGR ----

void ScreenModel::select_graphic_rendition(const VtParams& params) {
  if (params.count == 0) {
    pen_ = Pen{};
    return;
  }
  for (int i = 0; i < params.count; ++i) {
    const int32_t v = params.get(i, 0);
    // The end of parameter i's colon group: its sub-parameters, when it has any.
    int group_end = i;
    while (params.has_more(group_end) && group_end + 1 < params.count) ++group_end;
    switch (v) {
      case 0: pen_ = Pen{}; break;
      case 1: pen_.attrs |= kBold; break;
      case 2: pen_.attrs |= kFaint; break;
      case 3: pen_.attrs |= kItalic; break;
      case 4:
        // 4:0 is "no underline"; the other styles (4:1..4:5) all underline.
        if (group_end > i && params.get(i + 1, 1) == 0) {
          pen_.attrs &= uint16_t(~kUnderline);
        } else {
          pen_.attrs |= kUnderline;
        }
        break;
      case 5:
      case 6: pen_.attrs |= kBlink; break;
      case 7: pen_.attrs |= kInverse; break;
      case 8: pen_.attrs |= kConceal; break;
      case 9: pen_.attrs |= kStrike; break;
      case 21: pen_.attrs |= kUnderline; break;
      case 22: pen_.attrs &= uint16_t(~(kBold | kFaint)); break;
      case 23: pen_.attrs &= uint16_t(~kItalic); break;
      case 24: pen_.attrs &= uint16_t(~kUnderline); break;
      case 25: pen_.attrs &= uint16_t(~kBlink); break;
      case 27: pen_.attrs &= uint16_t(~kInverse); break;
      case 28: pen_.attrs &= uint16_t(~kConceal); break;
      case 29: pen_.attrs &= uint16_t(~kStrike); break;
      case 39: pen_.fg = 0; break;
      case 49: pen_.bg = 0; break;
      case 38:
      case 48: {
        uint32_t& target = v == 38 ? pen_.fg : pen_.bg;
        if (group_end > i) {
          // Colon form: 38:5:n, 38:2:r:g:b, or 38:2:<colour space>:r:g:b.
          const int kind = params.get(i + 1, -1);
          const int count = group_end - i - 1;  // after the kind
          if (kind == 5 && count >= 1) {
            target = kIndexedColour | uint32_t(std::min(params.get(i + 2, 0), 255));
          } else if (kind == 2 && count >= 3) {
            const int first = i + 2 + (count >= 4 ? 1 : 0);
            target = kRgbColour | uint32_t(std::min(params.get(first, 0), 255)) << 16 |
                     uint32_t(std::min(params.get(first + 1, 0), 255)) << 8 |
                     uint32_t(std::min(params.get(first + 2, 0), 255));
          }
          break;  // the loop skips the group below
        }
        // Semicolon form: 38;5;n or 38;2;r;g;b; a short one ends the list.
        const int kind = params.get(i + 1, -1);
        if (kind == 5 && i + 2 < params.count) {
          target = kIndexedColour | uint32_t(std::min(params.get(i + 2, 0), 255));
          i += 2;
        } else if (kind == 2 && i + 4 < params.count) {
          target = kRgbColour | uint32_t(std::min(params.get(i + 2, 0), 255)) << 16 |
                   uint32_t(std::min(params.get(i + 3, 0), 255)) << 8 | uint32_t(std::min(params.get(i + 4, 0), 255));
          i += 4;
        } else {
          i = params.count;
        }
        continue;
      }
      default:
        if (v >= 30 && v <= 37) pen_.fg = kIndexedColour | uint32_t(v - 30);
        if (v >= 40 && v <= 47) pen_.bg = kIndexedColour | uint32_t(v - 40);
        if (v >= 90 && v <= 97) pen_.fg = kIndexedColour | uint32_t(v - 90 + 8);
        if (v >= 100 && v <= 107) pen_.bg = kIndexedColour | uint32_t(v - 100 + 8);
        break;
    }
    i = group_end;
  }
}

// ---- queries ----

void ScreenModel::device_status(int which, bool private_form) {
  if (which == 5 && !private_form) {
    answer("\x1b[0n");
  } else if (which == 6) {
    const int row = cursor_.row - (modes_.origin ? top_ : 0) + 1;
    answer(fmt::format("\x1b[{}{};{}R", private_form ? "?" : "", row, cursor_.col + 1));
  }
}

// ---- the parser's calls ----

void ScreenModel::execute(uint8_t control) {
  forget_last_glyph();
  switch (control) {
    case 0x08:  // BS
      cursor_.pending_wrap = false;
      if (cursor_.col > 0) --cursor_.col;
      break;
    case 0x09: tab_forward(1); break;  // HT
    case 0x0A:                         // LF, VT, FF
    case 0x0B:
    case 0x0C:
      linefeed();
      if (modes_.newline) carriage_return();
      break;
    case 0x0D: carriage_return(); break;
    case 0x0E: gl_ = 1; break;  // SO
    case 0x0F: gl_ = 0; break;  // SI
    case 0x84: linefeed(); break;  // IND
    case 0x85:                     // NEL
      carriage_return();
      linefeed();
      break;
    case 0x88: tabs_[size_t(cursor_.col)] = 1; break;  // HTS
    case 0x8D: reverse_index(); break;                 // RI
    default: break;                                    // BEL and the rest: nothing to show
  }
}

void ScreenModel::esc_dispatch(uint32_t intermediates, uint8_t final_byte) {
  forget_last_glyph();
  const uint32_t inter = intermediate(intermediates);
  if (inter == '(' || inter == ')') {
    if (final_byte == '0' || final_byte == 'B' || final_byte == 'A') charsets_[inter == '(' ? 0 : 1] = final_byte;
    return;
  }
  if (inter == '#') {
    if (final_byte == '8') {  // DECALN: the screen filled with "E"
      top_ = 0;
      bottom_ = rows_ - 1;
      const Pen pen = pen_;
      pen_ = Pen{};
      Grid& grid = active();
      for (int r = 0; r < rows_; ++r) {
        GridCell* cells = grid.row(r);
        for (int c = 0; c < cols_; ++c) {
          blank(cells[c]);
          cells[c].chars[0] = 'E';
          cells[c].chars[1] = 0;
        }
        grid.extent_of(r) = cols_;
        grid.plain_of(r) = 0;
      }
      pen_ = pen;
      set_cursor(0, 0);
    }
    return;
  }
  if (intermediates != 0) return;
  switch (final_byte) {
    case '7': save_cursor(); break;
    case '8': restore_cursor(); break;
    case 'D': execute(0x84); break;
    case 'E': execute(0x85); break;
    case 'H': execute(0x88); break;
    case 'M': execute(0x8D); break;
    case 'c': full_reset(); break;
    default: break;  // keypad modes, single shifts, ST: nothing to show
  }
}

void ScreenModel::csi_dispatch(const VtParams& p, uint32_t leader, uint32_t intermediates, uint8_t final_byte) {
  uint32_t repeated[kMaxChars];
  std::copy(last_chars_, last_chars_ + kMaxChars, repeated);
  forget_last_glyph();
  const int cells = int(rows_) * int(cols_);
  if (intermediates != 0) {
    const uint32_t inter = intermediate(intermediates);
    if (leader == 0 && inter == '"' && final_byte == 'q') protect_ = p.get(0, 0) == 1;  // DECSCA
    if (leader == 0 && inter == '!' && final_byte == 'p') soft_reset();                // DECSTR
    return;  // DECSCUSR (" q") and the rest change nothing shown
  }
  if (leader == '?') {
    switch (final_byte) {
      case 'h':
      case 'l':
        for (int i = 0; i < std::max(p.count, 1); ++i) set_private_mode(p.get(i, 0), final_byte == 'h');
        break;
      case 'J': erase_display(p.get(0, 0), true); break;
      case 'K': erase_line(p.get(0, 0), true); break;
      case 'n': device_status(p.get(0, 0), true); break;
      default: break;
    }
    return;
  }
  if (leader == '>') {
    if (final_byte == 'c' && p.get(0, 0) == 0) answer("\x1b[>0;100;0c");  // DA2
    return;
  }
  if (leader != 0) return;
  const int origin_row = modes_.origin ? top_ : 0;
  switch (final_byte) {
    case '@': insert_chars(p.at_least_one(0)); break;                                   // ICH
    case 'A': move_rows(-p.at_least_one(0)); break;                                     // CUU
    case 'B':                                                                           // CUD
    case 'e': move_rows(p.at_least_one(0)); break;                                      // VPR
    case 'C':                                                                           // CUF
    case 'a': set_cursor(cursor_.row, cursor_.col + p.at_least_one(0)); break;          // HPR
    case 'D': set_cursor(cursor_.row, cursor_.col - p.at_least_one(0)); break;          // CUB
    case 'E':                                                                           // CNL
      move_rows(p.at_least_one(0));
      cursor_.col = 0;
      break;
    case 'F':  // CPL
      move_rows(-p.at_least_one(0));
      cursor_.col = 0;
      break;
    case 'G':                                                         // CHA
    case '`': set_cursor(cursor_.row, p.at_least_one(0) - 1); break;  // HPA
    case 'H':                                                         // CUP
    case 'f': {                                                       // HVP
      int row = origin_row + p.at_least_one(0) - 1;
      if (modes_.origin) row = std::min(row, bottom_);
      set_cursor(row, p.at_least_one(1) - 1);
      break;
    }
    case 'I': tab_forward(p.at_least_one(0)); break;  // CHT
    case 'J': erase_display(p.get(0, 0), false); break;
    case 'K': erase_line(p.get(0, 0), false); break;
    case 'L': insert_lines(p.at_least_one(0)); break;
    case 'M': delete_lines(p.at_least_one(0)); break;
    case 'P': delete_chars(p.at_least_one(0)); break;
    case 'S': scroll_rows(top_, bottom_ + 1, std::min<int>(p.at_least_one(0), rows_)); break;   // SU
    case 'T': scroll_rows(top_, bottom_ + 1, -std::min<int>(p.at_least_one(0), rows_)); break;  // SD
    case 'X': erase_chars(p.at_least_one(0)); break;                                       // ECH
    case 'Z': tab_back(p.at_least_one(0)); break;                                          // CBT
    case 'b':                                                                              // REP
      // The character printed just before, as if sent again: wrapping as text does.
      if (repeated[0] != 0) {
        const uint32_t cp = repeated[0];
        const int width = cp < 0x80 ? 1 : base::utf8::cell_width(cp);
        for (int n = std::min(p.at_least_one(0), cells); n > 0; --n) {
          put_char(cp, width);
          GridCell& cell = active().row(last_row_)[last_col_];
          std::copy(repeated + 1, repeated + kMaxChars, cell.chars + 1);
          active().plain_of(last_row_) = 0;
        }
        forget_last_glyph();
      }
      break;
    case 'c':
      if (p.get(0, 0) == 0) answer("\x1b[?1;2c");  // DA1
      break;
    case 'd': {  // VPA
      int row = origin_row + p.at_least_one(0) - 1;
      if (modes_.origin) row = std::min(row, bottom_);
      set_cursor(row, cursor_.col);
      break;
    }
    case 'g':  // TBC
      if (p.get(0, 0) == 0) tabs_[size_t(cursor_.col)] = 0;
      if (p.get(0, 0) == 3) std::fill(tabs_.begin(), tabs_.end(), 0);
      break;
    case 'h':
    case 'l':
      for (int i = 0; i < std::max(p.count, 1); ++i) set_ansi_mode(p.get(i, 0), final_byte == 'h');
      break;
    case 'm': select_graphic_rendition(p); break;
    case 'n': device_status(p.get(0, 0), false); break;
    case 'r': set_margins(p.at_least_one(0) - 1, std::min(p.at_least_one(1, rows_), int(rows_)) - 1); break;
    case 's': save_cursor(); break;
    case 'u': restore_cursor(); break;
    default: break;
  }
}

// OSC 0 and 2 set the title, kept for whoever asks; the rest (colours, links,
// clipboard) are not taken up.
void ScreenModel::osc_dispatch(std::string_view text) {
  const size_t semi = text.find(';');
  if (semi == std::string_view::npos) return;
  const std::string_view which = text.substr(0, semi);
  if (which == "0" || which == "2") title_ = base::utf8::lossy(text.substr(semi + 1));
}

// No device control string changes the screen.
void ScreenModel::dcs_dispatch(const VtParams&, uint32_t, uint32_t, uint8_t, std::string_view) {}

}  // namespace terminal
