/*
 * Runs bytes through a libvterm instance and reads the resulting screen back in the project's own
 * snapshot form. The constructor sets up the emulator, feed drives it, and query replies arrive
 * through a callback that appends them to the stored answers. The const readers walk the grid row
 * by row and fetch the cells afresh, so they show the state after the last feed.
 */
#include "terminal/tests/vterm_oracle.h"

#include <vterm.h>

#include <algorithm>

#include "base/utf8.h"

namespace terminal::testing {

namespace {

// libvterm's marker in chars[0] for the second column of a double-width character. It is not zero,
// so readers must test for it before treating the value as text.
constexpr uint32_t kVtermContinuation = uint32_t(-1);

TermColor to_term_color(const VTermColor& c, bool is_fg) {
  // Must come first: a default colour also carries an RGB or indexed value and would otherwise be
  // reported as that concrete colour.
  if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return TermColor::default_color();
  if (VTERM_COLOR_IS_INDEXED(&c)) return TermColor::indexed(c.indexed.idx);
  return TermColor::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

int sb_pushline(int, const VTermScreenCell*, void*) { return 1; }

}  // namespace

VtermScreen::VtermScreen(uint16_t rows, uint16_t cols) : rows_(rows), cols_(cols) {
  // Static because libvterm keeps the pointer, not a copy; the table has to outlive the screens
  // using it.
  static VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks cb{};
    cb.sb_pushline = &sb_pushline;
    return cb;
  }();
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &VtermScreen::on_output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

// Frees the screen obtained from it too.
VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::on_output(const char* s, size_t len, void* user) {
  static_cast<VtermScreen*>(user)->answers_.append(s, len);
}

void VtermScreen::feed(std::string_view bytes) {
  // libvterm keeps scratch space proportional to one call on its stack.
  while (!bytes.empty()) {
    size_t n = std::min<size_t>(bytes.size(), 65536);
    vterm_input_write(vt_, bytes.data(), n);
    bytes.remove_prefix(n);
  }
}

TermSnapshot VtermScreen::snapshot() const {
  TermSnapshot snap;
  snap.rows = rows_;
  snap.cols = cols_;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < cols_; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      TermCell out;
      if (cell.chars[0] != 0 && cell.chars[0] != kVtermContinuation) {
        out.contents.clear();
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k]; ++k) base::utf8::append(out.contents, cell.chars[k]);
      }
      out.fg = to_term_color(cell.fg, true);
      out.bg = to_term_color(cell.bg, false);
      out.bold = cell.attrs.bold;
      out.inverse = cell.attrs.reverse;
      snap.cells.push_back(std::move(out));
    }
  }
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  snap.cursor.row = uint16_t(std::clamp(pos.row, 0, rows_ - 1));
  snap.cursor.col = uint16_t(std::clamp(pos.col, 0, cols_ - 1));
  return snap;
}

std::vector<bool> VtermScreen::second_halves() const {
  std::vector<bool> halves;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < cols_; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      halves.push_back(cell.chars[0] == kVtermContinuation);
    }
  }
  return halves;
}

std::vector<bool> VtermScreen::rows_with_split_wide() const {
  std::vector<bool> split(rows_, false);
  for (int r = 0; r < rows_; ++r) {
    bool expect_second_half = false;
    for (int c = 0; c < cols_; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      const bool second_half = cell.chars[0] == kVtermContinuation;
      // Catches both a stray second half and a wide character whose next cell is not its second
      // half.
      if (second_half != expect_second_half) split[size_t(r)] = true;
      // A wide character whose second half was written over reads as one column.
      if (!second_half && cell.chars[0] != 0 && cell.width == 1 && base::utf8::cell_width(cell.chars[0]) == 2) {
        split[size_t(r)] = true;
      }
      expect_second_half = !second_half && cell.width == 2;
    }
    // A wide character in the last column has no cell left for its second half.
    if (expect_second_half) split[size_t(r)] = true;
  }
  return split;
}

}  // namespace terminal::testing
