#include "terminal/screen_model.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

// The grid side of the screen model: storage rows reached through a row map, so a
// scroll rotates indices and hands the leaving row to the scrollback; the snapshot, the
// history lines and resizing. The escape sequences are in screen_model_controls.cpp.

namespace terminal {

namespace {

constexpr uint32_t kKindShift = 24;

TermColor unpack(uint32_t v) {
  switch (v >> kKindShift) {
    case 1: return TermColor::indexed(uint8_t(v & 0xff));
    case 2: return TermColor::rgb(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
    default: return TermColor::default_color();
  }
}

// Writes one code point (a scalar value the parser decoded) and returns the end.
char* write_utf8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    *out++ = char(cp);
  } else if (cp < 0x800) {
    *out++ = char(0xC0 | (cp >> 6));
    *out++ = char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = char(0xE0 | (cp >> 12));
    *out++ = char(0x80 | ((cp >> 6) & 0x3F));
    *out++ = char(0x80 | (cp & 0x3F));
  } else {
    *out++ = char(0xF0 | (cp >> 18));
    *out++ = char(0x80 | ((cp >> 12) & 0x3F));
    *out++ = char(0x80 | ((cp >> 6) & 0x3F));
    *out++ = char(0x80 | (cp & 0x3F));
  }
  return out;
}

// UTF-8 of one code point from the emulator (always a scalar value it decoded).
void append_cp(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    const char bytes[2] = {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
    out.append(bytes, 2);
  } else if (cp < 0x10000) {
    const char bytes[3] = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    out.append(bytes, 3);
  } else {
    base::utf8::append(out, char32_t(cp));
  }
}

std::string trimmed(std::string text) {
  text.resize(base::utf8::trim_end(text).size());
  return text;
}

}  // namespace

ScreenModel::ScreenModel(uint16_t rows, uint16_t cols, size_t scrollback_limit)
    : rows_(std::max<uint16_t>(rows, 1)), cols_(std::max<uint16_t>(cols, 1)), limit_(scrollback_limit) {
  reset_grid(grids_[0], rows_, cols_);
  reset_grid(grids_[1], rows_, cols_);
  bottom_ = rows_ - 1;
  reset_tabs();
}

ScreenModel::~ScreenModel() = default;

void ScreenModel::reset_grid(Grid& grid, int rows, int cols) const {
  grid.cols = cols;
  grid.cells.assign(size_t(rows) * size_t(cols), GridCell{});
  for (auto& c : grid.cells) blank(c);
  grid.rowmap.resize(size_t(rows));
  for (int r = 0; r < rows; ++r) grid.rowmap[size_t(r)] = uint16_t(r);
  bool plain_pen = pen_.fg == 0 && pen_.bg == 0;
  grid.extent.assign(size_t(rows), plain_pen ? 0 : uint16_t(cols));
}

void ScreenModel::blank(GridCell& cell) const {
  cell.chars[0] = 0;
  cell.fg = pen_.fg;
  cell.bg = pen_.bg;
  cell.flags = 0;
}

void ScreenModel::feed(std::string_view bytes) {
  // Fed as reads bring it; nothing here grows with the size of one call, the limit
  // only keeps one call's work in pieces like the reader's.
  constexpr size_t kMaxFeed = 8192;
  while (!bytes.empty()) {
    size_t n = std::min(bytes.size(), kMaxFeed);
    parser_.feed(bytes.substr(0, n), *this);
    bytes.remove_prefix(n);
  }
}

void ScreenModel::set_output_sink(std::function<void(std::string_view)> sink) {
  sink_ = std::move(sink);
}

void ScreenModel::begin_paste() {
  if (modes_.bracketed_paste) answer("\x1b[200~");
}
void ScreenModel::end_paste() {
  if (modes_.bracketed_paste) answer("\x1b[201~");
}

void ScreenModel::answer(std::string_view bytes) {
  if (sink_) sink_(bytes);
}

size_t ScreenModel::scroll_offset() const { return alt_screen_ ? 0 : main_offset_; }
size_t ScreenModel::scrollback_len() const { return alt_screen_ ? 0 : scrollback_.size(); }

void ScreenModel::set_scroll(size_t offset) {
  if (alt_screen_) return;
  main_offset_ = std::min(offset, scrollback_.size());
}

void ScreenModel::scroll(int64_t delta) {
  if (alt_screen_) return;
  int64_t target = int64_t(main_offset_) + delta;
  target = std::clamp<int64_t>(target, 0, int64_t(scrollback_.size()));
  main_offset_ = size_t(target);
}

void ScreenModel::scroll_to_bottom() {
  if (!alt_screen_) main_offset_ = 0;
}


// Hands screen row `row` of the main screen to the scrollback, as a line without
// trailing blank cells.
void ScreenModel::push_row(int row) {
  const GridCell* cells = grids_[0].row(row);
  const int extent = grids_[0].extent_of(row);
  // Blank: no text or one space, default colours, not bold, not shown inverse.
  const uint8_t plain_flags = modes_.reverse ? kInverse : 0;
  auto is_blank = [plain_flags](const GridCell& c) {
    return (c.fg | c.bg) == 0 && (c.flags & (kBold | kInverse)) == plain_flags &&
           (c.chars[0] == 0 || (c.chars[0] == ' ' && c.chars[1] == 0));
  };
  int used = std::min<int>(extent, cols_);
  while (used > 0 && is_blank(cells[used - 1])) --used;
  // A full scrollback hands its oldest line over for reuse, so steady output
  // allocates nothing per line.
  Line line;
  if (scrollback_.size() >= limit_ && !scrollback_.empty()) {
    line = std::move(scrollback_.front());
    scrollback_.pop_front();  // its cells are all written over below
  }
  // One pass writes the cells and the text into scratch space, which is then copied
  // once: a line goes to the scrollback for every line of output, so this loop is on
  // the hot path.
  const size_t most = size_t(used) * kMaxChars * 4;
  if (text_scratch_.size() < most) text_scratch_.resize(most);
  char* const text_start = text_scratch_.data();
  char* text = text_start;
  line.cells.resize(size_t(used));
  StoredCell* stored = line.cells.data();
  const uint8_t reverse_bit = modes_.reverse ? kInverse : 0;
  for (int i = 0; i < used; ++i) {
    const GridCell& c = cells[i];
    StoredCell& sc = stored[i];
    sc.fg = c.fg;
    sc.bg = c.bg;
    uint8_t flags = uint8_t((c.flags & kBold) | ((c.flags & kInverse) ^ reverse_bit));
    const uint32_t first = c.chars[0];
    if (first - 1 < 0x7f && c.chars[1] == 0) {  // one ASCII character
      *text++ = char(first);
      sc.text_len = 1;
    } else if (first == 0) {
      sc.text_len = 0;
    } else if (first == kContinuationChar) {
      sc.text_len = 0;
      flags |= kContinuation;
    } else {
      const char* start = text;
      for (int k = 0; k < kMaxChars && c.chars[k]; ++k) text = write_utf8(text, c.chars[k]);
      sc.text_len = uint8_t(text - start);
    }
    sc.flags = flags;
  }
  line.text.assign(text_start, size_t(text - text_start));
  scrollback_.push_back(std::move(line));
  while (scrollback_.size() > limit_) scrollback_.pop_front();
  // A view scrolled back keeps showing the same lines while output goes on.
  if (main_offset_ > 0) main_offset_ = std::min(main_offset_ + 1, scrollback_.size());
}

// Rotates rows start_row..end_row-1 by `downward` (positive: content moves up) and
// blanks the rows that come free. Rows leaving the top of the main screen go to the
// scrollback.
void ScreenModel::scroll_rows(int start_row, int end_row, int downward) {
  if (downward == 0 || start_row >= end_row) return;
  Grid& grid = active();
  int height = end_row - start_row;
  int n = downward > 0 ? downward : -downward;
  if (downward > 0 && start_row == 0 && !alt_screen_) {
    for (int r = 0; r < std::min(n, height); ++r) push_row(r);
  }
  if (n >= height) {
    erase_rect(start_row, end_row, 0, cols_, false);
    return;
  }
  auto first = grid.rowmap.begin() + start_row;
  auto last = grid.rowmap.begin() + end_row;
  if (downward > 0) {
    std::rotate(first, first + n, last);
    erase_rect(end_row - n, end_row, 0, cols_, false);
  } else {
    std::rotate(first, last - n, last);
    erase_rect(start_row, start_row + n, 0, cols_, false);
  }
}


void ScreenModel::erase_rect(int start_row, int end_row, int start_col, int end_col, bool selective) {
  Grid& grid = active();
  end_row = std::min<int>(end_row, rows_);
  end_col = std::min<int>(end_col, cols_);
  GridCell empty;
  blank(empty);
  const bool plain = empty.fg == 0 && empty.bg == 0;
  start_col = std::max(start_col, 0);
  for (int r = std::max(start_row, 0); r < end_row; ++r) {
    GridCell* cells = grid.row(r);
    uint16_t& extent = grid.extent_of(r);
    if (!selective) {
      if (plain) {
        // Past the extent the cells are blank already.
        if (start_col < extent) std::fill(cells + start_col, cells + std::min<int>(end_col, extent), empty);
        if (end_col >= extent) extent = uint16_t(std::min<int>(extent, start_col));
      } else {
        std::fill(cells + start_col, cells + end_col, empty);
        extent = std::max<uint16_t>(extent, uint16_t(end_col));
      }
      continue;
    }
    for (int c = start_col; c < end_col; ++c) {
      if (!(cells[c].flags & kProtected)) cells[c] = empty;
    }
    if (!plain) extent = std::max<uint16_t>(extent, uint16_t(end_col));
  }
}

// Makes column `col` of `row` a clean boundary before cells on one side change: a
// double-width character that would be cut in two there is blanked whole, so no half
// of one is ever left standing.
void ScreenModel::split_wide_at(int row, int col) {
  if (col <= 0 || col >= cols_) return;
  GridCell* cells = active().row(row);
  if (cells[col].chars[0] != kContinuationChar) return;
  cells[col - 1].chars[0] = 0;
  cells[col].chars[0] = 0;
}

bool ScreenModel::pop_into_row(int row) {
  if (scrollback_.empty()) return false;
  const Line& line = scrollback_.back();
  GridCell* cells = grids_[0].row(row);
  grids_[0].extent_of(row) = cols_;
  size_t text_pos = 0;
  for (int i = 0; i < cols_; ++i) {
    GridCell& c = cells[i];
    c = GridCell{};
    if (size_t(i) >= line.cells.size()) continue;
    const StoredCell& sc = line.cells[size_t(i)];
    std::string_view text(line.text.data() + text_pos, sc.text_len);
    text_pos += sc.text_len;
    if (sc.flags & kContinuation) {
      c.chars[0] = kContinuationChar;
    } else {
      size_t k = 0, off = 0;
      while (off < text.size() && k < size_t(kMaxChars)) {
        size_t len = 0;
        c.chars[k++] = uint32_t(base::utf8::decode_at(text, off, &len));
        off += std::max<size_t>(len, 1);
      }
      if (k < size_t(kMaxChars)) c.chars[k] = 0;
    }
    c.fg = sc.fg;
    c.bg = sc.bg;
    c.flags = uint8_t(sc.flags & (kBold | kInverse));
  }
  scrollback_.pop_back();
  main_offset_ = std::min(main_offset_, scrollback_.size());
  return true;
}

// Fewer rows push rows above the cursor into the scrollback (main screen only); more
// rows bring scrollback lines back. Columns are cut or padded; nothing re-wraps.
// Fewer rows push rows above the cursor into the scrollback (main screen only); more
// rows bring scrollback lines back. Columns are cut or padded; nothing re-wraps.
void ScreenModel::resize_grids(int new_rows, int new_cols) {
  const int old_rows = rows_;
  const int old_cols = cols_;
  if (!alt_screen_ && new_rows < old_rows) {
    int row = old_rows - 1;
    for (; row >= new_rows; --row) {
      const GridCell* cells = grids_[0].row(row);
      bool empty = std::all_of(cells, cells + old_cols, [](const GridCell& c) { return c.chars[0] == 0; });
      if (!empty || cursor_.row == row) break;
    }
    int first_blank_row = row + 1;
    if (first_blank_row > new_rows) {
      scroll_rows(0, old_rows, first_blank_row - new_rows);
      cursor_.row -= first_blank_row - new_rows;
    }
  }
  for (Grid& grid : grids_) {
    Grid resized;
    reset_grid(resized, new_rows, new_cols);
    for (int r = 0; r < std::min(old_rows, new_rows); ++r) {
      const GridCell* src = grid.row(r);
      std::copy(src, src + std::min(old_cols, new_cols), resized.row(r));
      resized.extent_of(r) = uint16_t(new_cols);
    }
    grid = std::move(resized);
  }
  rows_ = uint16_t(new_rows);
  cols_ = uint16_t(new_cols);
  if (!alt_screen_ && new_rows > old_rows) {
    for (int n = new_rows - old_rows; n > 0; --n) {
      if (scrollback_.empty()) break;
      scroll_rows(0, rows_, -1);
      pop_into_row(0);
      ++cursor_.row;
    }
  }
}

TermCell ScreenModel::to_term_cell(const GridCell& c) const {
  TermCell cell;
  if (c.chars[0] != 0 && c.chars[0] != kContinuationChar) {
    cell.contents.clear();
    for (int k = 0; k < kMaxChars && c.chars[k]; ++k) append_cp(cell.contents, c.chars[k]);
  }
  cell.fg = unpack(c.fg);
  cell.bg = unpack(c.bg);
  cell.bold = c.flags & kBold;
  cell.inverse = ((c.flags & kInverse) != 0) != modes_.reverse;
  return cell;
}

void ScreenModel::read_line(const Line& line, uint16_t cols, std::vector<TermCell>& out) {
  size_t text_pos = 0;
  size_t n = std::min<size_t>(line.cells.size(), cols);
  for (size_t i = 0; i < n; ++i) {
    const StoredCell& sc = line.cells[i];
    TermCell cell;
    if (sc.text_len > 0 && !(sc.flags & kContinuation)) {
      cell.contents.assign(line.text, text_pos, sc.text_len);
    }
    text_pos += sc.text_len;
    cell.fg = unpack(sc.fg);
    cell.bg = unpack(sc.bg);
    cell.bold = sc.flags & kBold;
    cell.inverse = sc.flags & kInverse;
    if (sc.flags & kContinuation) {
      cell.width = 0;
      if (!out.empty() && i > 0) out.back().width = 2;
    }
    out.push_back(std::move(cell));
  }
  for (size_t i = n; i < cols; ++i) out.emplace_back();
}

// View row w at offset k: the k newest scrollback lines, oldest first, then the
// screen's rows from the top.
void ScreenModel::read_view_row(size_t view_row, std::vector<TermCell>& out) const {
  size_t k = scroll_offset();
  if (view_row < k) {
    read_line(scrollback_[scrollback_.size() - k + view_row], cols_, out);
    return;
  }
  const GridCell* cells = active().row(int(view_row - k));
  for (int c = 0; c < cols_; ++c) {
    out.push_back(to_term_cell(cells[c]));
    if (cells[c].chars[0] == kContinuationChar) {
      out.back().width = 0;
      if (c > 0) out[out.size() - 2].width = 2;
    }
  }
}

TermSnapshot ScreenModel::snapshot() const {
  TermSnapshot snap;
  snap.rows = rows_;
  snap.cols = cols_;
  snap.cells.reserve(size_t(rows_) * cols_);
  for (size_t r = 0; r < rows_; ++r) read_view_row(r, snap.cells);
  snap.cursor.row = uint16_t(std::clamp(cursor_.row, 0, rows_ - 1));
  snap.cursor.col = uint16_t(std::clamp(cursor_.col, 0, cols_ - 1));
  snap.cursor_visible = modes_.cursor_visible;
  snap.scroll = uint32_t(scroll_offset());
  return snap;
}

std::string ScreenModel::line_text(const Line& line, uint16_t cols) {
  std::string text;
  text.reserve(line.text.size() + 8);
  size_t text_pos = 0;
  size_t n = std::min<size_t>(line.cells.size(), cols);
  for (size_t i = 0; i < n; ++i) {
    const StoredCell& sc = line.cells[i];
    if (sc.flags & kContinuation) {
      // The second column of a double-width character holds no text of its own.
    } else if (sc.text_len == 0) {
      text += ' ';
    } else {
      text.append(line.text, text_pos, sc.text_len);
    }
    text_pos += sc.text_len;
  }
  return trimmed(std::move(text));
}

std::string ScreenModel::screen_row_text(int row) const {
  std::string text;
  const GridCell* cells = active().row(row);
  for (int col = 0; col < cols_; ++col) {
    const GridCell& c = cells[col];
    if (c.chars[0] == kContinuationChar) {
      // Covered by the double-width character before it: no text of its own.
    } else if (c.chars[0] == 0) {
      text += ' ';
    } else {
      for (int k = 0; k < kMaxChars && c.chars[k]; ++k) append_cp(text, c.chars[k]);
    }
  }
  return trimmed(std::move(text));
}

std::vector<std::string> ScreenModel::history_lines() const {
  std::vector<std::string> lines;
  lines.reserve(scrollback_len() + rows_);
  if (!alt_screen_) {
    for (const Line& line : scrollback_) lines.push_back(line_text(line, cols_));
  }
  for (int r = 0; r < rows_; ++r) lines.push_back(screen_row_text(r));
  return lines;
}

void ScreenModel::resize(uint16_t rows, uint16_t cols) {
  rows = std::max<uint16_t>(rows, 1);
  cols = std::max<uint16_t>(cols, 1);
  if (rows == rows_ && cols == cols_) return;
  resize_grids(rows, cols);
  cursor_.row = std::clamp(cursor_.row, 0, rows_ - 1);
  cursor_.col = std::clamp(cursor_.col, 0, cols_ - 1);
  cursor_.pending_wrap = false;
  for (SavedCursor& saved : saved_) {
    saved.cursor.row = std::min(saved.cursor.row, rows_ - 1);
    saved.cursor.col = std::min(saved.cursor.col, cols_ - 1);
  }
  top_ = 0;
  bottom_ = rows_ - 1;
  const size_t old_cols = tabs_.size();
  tabs_.resize(cols_);
  for (size_t c = old_cols; c < tabs_.size(); ++c) tabs_[c] = c % 8 == 0;
  forget_last_glyph();
  main_offset_ = std::min(main_offset_, scrollback_.size());
}

}  // namespace terminal
