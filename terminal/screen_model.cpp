#include "terminal/screen_model.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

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

// A packed scrollback line (ScreenModel::Line::data): this header, `runs` runs of
// cells with equal colours and attributes, then each cell's text length unless every
// cell is one byte, then the text. A blank cell is one '\0' byte of text; the second
// column of a double-width character has no text at all.
struct PackedLineHead {
  uint16_t cells = 0;
  uint16_t runs = 0;
  uint8_t one_byte = 1;
  uint8_t pad[3] = {0, 0, 0};
};
struct PackedAttrRun {
  uint32_t fg = 0;
  uint32_t bg = 0;
  uint16_t count = 0;
  uint8_t flags = 0;  // bold, and inverse as shown when the line left the screen
  uint8_t pad = 0;
};

// A cell's two colours in one load (fg and bg lie side by side).
template <typename Cell>
uint64_t cell_colours(const Cell& c) {
  static_assert(offsetof(Cell, bg) == offsetof(Cell, fg) + sizeof(uint32_t));
  uint64_t both;
  std::memcpy(&both, &c.fg, sizeof both);
  return both;
}

bool packed_blank(std::string_view text) { return text.size() == 1 && text[0] == '\0'; }

// Calls fn(text, run) for each of the first `limit` cells of a packed line, in order.
template <typename Fn>
void for_each_packed_cell(const std::string& data, size_t limit, Fn&& fn) {
  if (data.size() < sizeof(PackedLineHead)) return;
  PackedLineHead head;
  std::memcpy(&head, data.data(), sizeof head);
  const char* runs = data.data() + sizeof head;
  const auto* lens = reinterpret_cast<const uint8_t*>(runs + size_t(head.runs) * sizeof(PackedAttrRun));
  const char* text = reinterpret_cast<const char*>(lens) + (head.one_byte ? 0 : head.cells);
  const size_t n = std::min<size_t>(head.cells, limit);
  size_t cell = 0;
  for (size_t r = 0; r < head.runs && cell < n; ++r) {
    PackedAttrRun run;
    std::memcpy(&run, runs + r * sizeof run, sizeof run);
    for (size_t k = 0; k < run.count && cell < n; ++k, ++cell) {
      const size_t len = head.one_byte ? 1 : lens[cell];
      fn(std::string_view(text, len), run);
      text += len;
    }
  }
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
  grid.plain.assign(size_t(rows), plain_pen ? 1 : 0);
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
  // The first two code points of a cell are read as one little-endian word below.
  static_assert(std::endian::native == std::endian::little);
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
    scrollback_.pop_front();  // its buffer is written over below
  }
  // One pass writes the runs, the lengths and the text into scratch space, which is
  // then copied once: a line goes to the scrollback for every line of output, so this
  // loop is on the hot path.
  const size_t most = size_t(used) * kMaxChars * 4;
  if (text_scratch_.size() < most) text_scratch_.resize(most);
  if (lens_scratch_.size() < size_t(used)) lens_scratch_.resize(size_t(used));
  if (runs_scratch_.size() < size_t(used) * sizeof(PackedAttrRun)) runs_scratch_.resize(size_t(used) * sizeof(PackedAttrRun));
  char* const text_start = text_scratch_.data();
  char* text = text_start;
  auto* const lens = reinterpret_cast<uint8_t*>(lens_scratch_.data());
  char* const runs = runs_scratch_.data();
  size_t run_count = 0;
  // Lengths are written only from the first cell that is not one byte on (the ones
  // before it are filled in then), so a line of plain text writes one byte a cell.
  bool one_byte = true;
  const uint8_t reverse_bit = modes_.reverse ? kInverse : 0;
  if (grids_[0].plain_of(row)) {
    // Plain text: its bytes, one run.
    for (int i = 0; i < used; ++i) text[i] = char(cells[i].chars[0]);  // a blank is '\0'
    text += used;
    if (used > 0) {
      PackedAttrRun run;
      run.flags = reverse_bit;
      run.count = uint16_t(used);
      std::memcpy(runs, &run, sizeof run);
      run_count = 1;
    }
  }
  for (int i = grids_[0].plain_of(row) ? used : 0; i < used;) {
    // One run: the cells from i on with the colours and attributes of cell i.
    const uint32_t fg = cells[i].fg;
    const uint32_t bg = cells[i].bg;
    const uint64_t colours = cell_colours(cells[i]);
    const uint8_t kept = uint8_t(cells[i].flags & (kBold | kInverse));
    int j = i;
    for (; j < used; ++j) {
      const GridCell& c = cells[j];
      if (cell_colours(c) != colours || (c.flags & (kBold | kInverse)) != kept) break;
      // One ASCII character and no mark after it, read in one load.
      uint64_t first_two;
      std::memcpy(&first_two, c.chars, sizeof first_two);
      const uint32_t first = c.chars[0];
      if (first_two < 0x80 || first == 0) {
        *text++ = char(first);  // a blank cell is one '\0'
        if (!one_byte) lens[j] = 1;
        continue;
      }
      if (one_byte) {
        std::memset(lens, 1, size_t(j));
        one_byte = false;
      }
      if (first < 0x80 && c.chars[1] == 0) {
        *text++ = char(first);
        lens[j] = 1;
      } else if (first == kContinuationChar) {
        lens[j] = 0;
      } else {
        const char* start = text;
        for (int k = 0; k < kMaxChars && c.chars[k]; ++k) text = write_utf8(text, c.chars[k]);
        lens[j] = uint8_t(text - start);
      }
    }
    PackedAttrRun run;
    run.fg = fg;
    run.bg = bg;
    run.flags = uint8_t((kept & kBold) | ((kept & kInverse) ^ reverse_bit));
    run.count = uint16_t(j - i);
    std::memcpy(runs + run_count++ * sizeof run, &run, sizeof run);
    i = j;
  }
  PackedLineHead head;
  head.cells = uint16_t(used);
  head.runs = uint16_t(run_count);
  head.one_byte = one_byte ? 1 : 0;
  const size_t runs_size = run_count * sizeof(PackedAttrRun);
  const size_t lens_size = one_byte ? 0 : size_t(used);
  const size_t text_size = size_t(text - text_start);
  line.data.resize(sizeof head + runs_size + lens_size + text_size);
  char* out = line.data.data();
  std::memcpy(out, &head, sizeof head);
  out += sizeof head;
  std::memcpy(out, runs, runs_size);
  out += runs_size;
  if (lens_size > 0) std::memcpy(out, lens, lens_size);
  out += lens_size;
  if (text_size > 0) std::memcpy(out, text_start, text_size);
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
  static_assert(std::is_trivially_copyable_v<GridCell>);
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
        // Past the extent the cells are blank already. A blank cell of the plain pen
        // is all zero bytes, which memset writes fastest.
        if (start_col < extent) {
          std::memset(static_cast<void*>(cells + start_col), 0,
                      size_t(std::min<int>(end_col, extent) - start_col) * sizeof(GridCell));
        }
        if (end_col >= extent) extent = uint16_t(std::min<int>(extent, start_col));
        if (extent == 0) grid.plain_of(r) = 1;  // nothing left on it
      } else {
        std::fill(cells + start_col, cells + end_col, empty);
        extent = std::max<uint16_t>(extent, uint16_t(end_col));
        grid.plain_of(r) = 0;
      }
      continue;
    }
    for (int c = start_col; c < end_col; ++c) {
      if (!(cells[c].flags & kProtected)) cells[c] = empty;
    }
    if (!plain) {
      extent = std::max<uint16_t>(extent, uint16_t(end_col));
      grid.plain_of(r) = 0;
    }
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
  grids_[0].plain_of(row) = 0;
  std::fill(cells, cells + cols_, GridCell{});
  GridCell* c = cells;
  for_each_packed_cell(line.data, cols_, [&c](std::string_view text, const PackedAttrRun& run) {
    if (text.empty()) {
      c->chars[0] = kContinuationChar;
    } else if (!packed_blank(text)) {
      size_t k = 0, off = 0;
      while (off < text.size() && k < size_t(kMaxChars)) {
        size_t len = 0;
        c->chars[k++] = uint32_t(base::utf8::decode_at(text, off, &len));
        off += std::max<size_t>(len, 1);
      }
      if (k < size_t(kMaxChars)) c->chars[k] = 0;
    }
    c->fg = run.fg;
    c->bg = run.bg;
    c->flags = uint8_t(run.flags & (kBold | kInverse));
    ++c;
  });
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
      resized.plain_of(r) = 0;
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
  size_t n = 0;
  for_each_packed_cell(line.data, cols, [&](std::string_view text, const PackedAttrRun& run) {
    TermCell cell;
    if (!text.empty() && !packed_blank(text)) cell.contents.assign(text);
    cell.fg = unpack(run.fg);
    cell.bg = unpack(run.bg);
    cell.bold = run.flags & kBold;
    cell.inverse = run.flags & kInverse;
    if (text.empty()) {
      // The second column of a double-width character.
      cell.width = 0;
      if (!out.empty() && n > 0) out.back().width = 2;
    }
    out.push_back(std::move(cell));
    ++n;
  });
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
  text.reserve(line.data.size() + 8);
  for_each_packed_cell(line.data, cols, [&text](std::string_view cell, const PackedAttrRun&) {
    if (cell.empty()) {
      // The second column of a double-width character holds no text of its own.
    } else if (packed_blank(cell)) {
      text += ' ';
    } else {
      text.append(cell);
    }
  });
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
