#include "terminal/screen_model.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace terminal {

namespace {

constexpr uint8_t kBold = 1;
constexpr uint8_t kInverse = 2;
// The second column of a double-width character: shown as " ", kept so that a line
// handed back to the emulator restores the character's width.
constexpr uint8_t kContinuation = 4;

constexpr uint32_t kKindShift = 24;

TermColor to_term_color(const VTermColor& c, bool is_fg) {
  if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) {
    return TermColor::default_color();
  }
  if (VTERM_COLOR_IS_INDEXED(&c)) return TermColor::indexed(c.indexed.idx);
  return TermColor::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

uint32_t pack(const TermColor& c) {
  switch (c.kind) {
    case TermColor::Kind::Default: return 0;
    case TermColor::Kind::Indexed: return (1u << kKindShift) | c.index;
    case TermColor::Kind::Rgb:
      return (2u << kKindShift) | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
  }
  return 0;
}

TermColor unpack(uint32_t v) {
  switch (v >> kKindShift) {
    case 1: return TermColor::indexed(uint8_t(v & 0xff));
    case 2: return TermColor::rgb(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
    default: return TermColor::default_color();
  }
}

bool is_continuation(const VTermScreenCell& c) { return c.chars[0] == uint32_t(-1); }

// Appends the cell's characters (up to the first 0; later slots may be stale).
void append_chars(std::string& out, const VTermScreenCell& c) {
  if (is_continuation(c)) return;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
    if (c.chars[i] < 0x80) {
      out.push_back(char(c.chars[i]));
    } else {
      base::utf8::append(out, char32_t(c.chars[i]));
    }
  }
}

TermCell to_term_cell(const VTermScreenCell& c) {
  TermCell cell;
  cell.contents.clear();
  append_chars(cell.contents, c);
  if (cell.contents.empty()) cell.contents = " ";
  cell.fg = to_term_color(c.fg, true);
  cell.bg = to_term_color(c.bg, false);
  cell.bold = c.attrs.bold;
  cell.inverse = c.attrs.reverse;
  return cell;
}

bool is_blank(const VTermScreenCell& c) {
  if (is_continuation(c)) return false;
  bool empty_text = c.chars[0] == 0 || (c.chars[0] == ' ' && c.chars[1] == 0);
  return empty_text && VTERM_COLOR_IS_DEFAULT_FG(&c.fg) && VTERM_COLOR_IS_DEFAULT_BG(&c.bg) &&
         !c.attrs.bold && !c.attrs.reverse;
}

std::string trimmed(std::string text) {
  text.resize(base::utf8::trim_end(text).size());
  return text;
}

}  // namespace

struct ScreenModel::Callbacks {
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<ScreenModel*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = val->boolean;
    return 1;
  }
  static int sb_pushline(int cols, const VTermScreenCell* cells, void* user) {
    return static_cast<ScreenModel*>(user)->push_line(cols, cells);
  }
  static int sb_popline(int cols, VTermScreenCell* cells, void* user) {
    return static_cast<ScreenModel*>(user)->pop_line(cols, cells);
  }
  static void output(const char* s, size_t len, void* user) {
    auto* self = static_cast<ScreenModel*>(user);
    if (self->sink_) self->sink_(std::string_view(s, len));
  }
};

void ScreenModel::VTermDeleter::operator()(VTerm* vt) const { vterm_free(vt); }

ScreenModel::ScreenModel(uint16_t rows, uint16_t cols, size_t scrollback_limit)
    : rows_(std::max<uint16_t>(rows, 1)), cols_(std::max<uint16_t>(cols, 1)), limit_(scrollback_limit) {
  static const VTermScreenCallbacks callbacks = {
      /*damage=*/nullptr,
      /*moverect=*/nullptr,
      /*movecursor=*/nullptr,
      /*settermprop=*/&Callbacks::settermprop,
      /*bell=*/nullptr,
      /*resize=*/nullptr,
      /*sb_pushline=*/&Callbacks::sb_pushline,
      /*sb_popline=*/&Callbacks::sb_popline,
  };
  vt_.reset(vterm_new(rows_, cols_));
  vterm_set_utf8(vt_.get(), 1);
  vterm_output_set_callback(vt_.get(), &Callbacks::output, this);
  screen_ = vterm_obtain_screen(vt_.get());
  state_ = vterm_obtain_state(vt_.get());
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

ScreenModel::~ScreenModel() = default;

void ScreenModel::feed(std::string_view bytes) {
  // The emulator keeps per-call scratch space proportional to the input on its stack,
  // so a large input goes in as reads would bring it.
  constexpr size_t kMaxFeed = 8192;
  while (!bytes.empty()) {
    size_t n = std::min(bytes.size(), kMaxFeed);
    vterm_input_write(vt_.get(), bytes.data(), n);
    bytes.remove_prefix(n);
  }
}

void ScreenModel::set_output_sink(std::function<void(std::string_view)> sink) {
  sink_ = std::move(sink);
}

void ScreenModel::begin_paste() { vterm_keyboard_start_paste(vt_.get()); }
void ScreenModel::end_paste() { vterm_keyboard_end_paste(vt_.get()); }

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

int ScreenModel::push_line(int cols, const void* raw) {
  const auto* cells = static_cast<const VTermScreenCell*>(raw);
  int used = cols;
  while (used > 0 && is_blank(cells[used - 1])) --used;
  // A full scrollback hands its oldest line over for reuse, so steady output
  // allocates nothing per line.
  Line line;
  if (scrollback_.size() >= limit_ && !scrollback_.empty()) {
    line = std::move(scrollback_.front());
    scrollback_.pop_front();
    line.text.clear();
    line.cells.clear();
  }
  line.text.reserve(size_t(used) + 8);
  line.cells.reserve(size_t(used));
  for (int i = 0; i < used; ++i) {
    const VTermScreenCell& c = cells[i];
    StoredCell sc;
    size_t before = line.text.size();
    append_chars(line.text, c);
    sc.text_len = uint8_t(std::min<size_t>(line.text.size() - before, 255));
    sc.fg = pack(to_term_color(c.fg, true));
    sc.bg = pack(to_term_color(c.bg, false));
    sc.flags = uint8_t((c.attrs.bold ? kBold : 0) | (c.attrs.reverse ? kInverse : 0) |
                       (is_continuation(c) ? kContinuation : 0));
    line.cells.push_back(sc);
  }
  scrollback_.push_back(std::move(line));
  while (scrollback_.size() > limit_) scrollback_.pop_front();
  // A view scrolled back keeps showing the same lines while output goes on.
  if (main_offset_ > 0) main_offset_ = std::min(main_offset_ + 1, scrollback_.size());
  return 1;
}

int ScreenModel::pop_line(int cols, void* raw) {
  if (scrollback_.empty()) return 0;
  auto* cells = static_cast<VTermScreenCell*>(raw);
  const Line& line = scrollback_.back();
  VTermColor default_fg, default_bg;
  vterm_state_get_default_colors(state_, &default_fg, &default_bg);
  size_t text_pos = 0;
  for (int i = 0; i < cols; ++i) {
    VTermScreenCell& c = cells[i];
    std::memset(&c, 0, sizeof c);
    c.width = 1;
    c.fg = default_fg;
    c.bg = default_bg;
    if (size_t(i) >= line.cells.size()) continue;
    const StoredCell& sc = line.cells[size_t(i)];
    std::string_view text(line.text.data() + text_pos, sc.text_len);
    text_pos += sc.text_len;
    if (sc.flags & kContinuation) {
      c.chars[0] = uint32_t(-1);
    } else {
      size_t k = 0, off = 0;
      while (off < text.size() && k < VTERM_MAX_CHARS_PER_CELL) {
        size_t len = 0;
        c.chars[k++] = uint32_t(base::utf8::decode_at(text, off, &len));
        off += std::max<size_t>(len, 1);
      }
      if (size_t(i + 1) < line.cells.size() && (line.cells[size_t(i + 1)].flags & kContinuation)) {
        c.width = 2;
      }
    }
    c.attrs.bold = (sc.flags & kBold) ? 1 : 0;
    c.attrs.reverse = (sc.flags & kInverse) ? 1 : 0;
    TermColor fg = unpack(sc.fg), bg = unpack(sc.bg);
    if (fg.kind == TermColor::Kind::Indexed) vterm_color_indexed(&c.fg, fg.index);
    if (fg.kind == TermColor::Kind::Rgb) vterm_color_rgb(&c.fg, fg.r, fg.g, fg.b);
    if (bg.kind == TermColor::Kind::Indexed) vterm_color_indexed(&c.bg, bg.index);
    if (bg.kind == TermColor::Kind::Rgb) vterm_color_rgb(&c.bg, bg.r, bg.g, bg.b);
  }
  scrollback_.pop_back();
  main_offset_ = std::min(main_offset_, scrollback_.size());
  return 1;
}

void ScreenModel::read_screen_row(int row, std::vector<TermCell>& out) const {
  VTermScreenCell c;
  for (int col = 0; col < cols_; ++col) {
    if (vterm_screen_get_cell(screen_, VTermPos{row, col}, &c)) {
      out.push_back(to_term_cell(c));
    } else {
      out.emplace_back();
    }
  }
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
  } else {
    read_screen_row(int(view_row - k), out);
  }
}

TermSnapshot ScreenModel::snapshot() const {
  TermSnapshot snap;
  snap.rows = rows_;
  snap.cols = cols_;
  snap.cells.reserve(size_t(rows_) * cols_);
  for (size_t r = 0; r < rows_; ++r) read_view_row(r, snap.cells);
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  snap.cursor.row = uint16_t(std::clamp(pos.row, 0, rows_ - 1));
  snap.cursor.col = uint16_t(std::clamp(pos.col, 0, cols_ - 1));
  return snap;
}

std::string ScreenModel::line_text(const Line& line, uint16_t cols) {
  std::string text;
  text.reserve(line.text.size() + 8);
  size_t text_pos = 0;
  size_t n = std::min<size_t>(line.cells.size(), cols);
  for (size_t i = 0; i < n; ++i) {
    const StoredCell& sc = line.cells[i];
    if (sc.text_len == 0 || (sc.flags & kContinuation)) {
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
  VTermScreenCell c;
  for (int col = 0; col < cols_; ++col) {
    size_t before = text.size();
    if (vterm_screen_get_cell(screen_, VTermPos{row, col}, &c)) append_chars(text, c);
    if (text.size() == before) text += ' ';
  }
  return trimmed(std::move(text));
}

std::vector<std::string> ScreenModel::history_lines() const {
  std::vector<std::string> lines;
  size_t n = scrollback_len();
  lines.reserve(n + rows_);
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
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_.get(), rows, cols);
  main_offset_ = std::min(main_offset_, scrollback_.size());
}

}  // namespace terminal
