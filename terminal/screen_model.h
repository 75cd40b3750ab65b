#pragma once
// The screen model of one terminal: an emulator fed raw bytes, a main screen whose
// scrolled-off lines go to a bounded scrollback, an alternate screen without one, and a
// scroll offset per screen that moves the view back into the scrollback.
//
// Not thread-safe: the owner serialises every call (PtyTerminal holds its screen mutex).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/term_types.h"

struct VTerm;
struct VTermState;

namespace terminal {

class ScreenModel {
 public:
  static constexpr size_t kScrollbackLines = 10000;

  ScreenModel(uint16_t rows, uint16_t cols, size_t scrollback_limit = kScrollbackLines);
  ~ScreenModel();
  ScreenModel(const ScreenModel&) = delete;
  ScreenModel& operator=(const ScreenModel&) = delete;

  // Bytes from the program; sequences split across calls are carried over.
  void feed(std::string_view bytes);

  // Where answers to the program go (device attributes, cursor reports, paste
  // markers). Called from inside feed() and the paste calls.
  void set_output_sink(std::function<void(std::string_view)> sink);

  // Brackets a paste: the markers are emitted through the sink only while the program
  // has asked for bracketed paste.
  void begin_paste();
  void end_paste();

  TermSnapshot snapshot() const;
  std::vector<std::string> history_lines() const;

  // The active screen's scroll offset and scrollback length. The alternate screen has
  // no scrollback, so its offset is always 0.
  size_t scroll_offset() const;
  size_t scrollback_len() const;
  void set_scroll(size_t offset);
  void scroll(int64_t delta);
  void scroll_to_bottom();

  bool alt_screen() const { return alt_screen_; }
  uint16_t rows() const { return rows_; }
  uint16_t cols() const { return cols_; }

  // Cuts or pads rows; never re-wraps. Rows leaving the top of the main screen go to
  // the scrollback and come back when it grows again.
  void resize(uint16_t rows, uint16_t cols);

  // One stored scrollback cell; colours packed as kind << 24 | value.
  struct StoredCell {
    uint32_t fg = 0;
    uint32_t bg = 0;
    uint8_t text_len = 0;  // bytes of this cell in Line::text; 0 reads as " "
    uint8_t flags = 0;
  };
  struct Line {
    std::string text;
    std::vector<StoredCell> cells;  // without trailing blank cells
  };

 private:
  struct Callbacks;

  // One cell of a screen grid. chars holds up to 6 code points ending at the first 0;
  // kContinuation in chars[0] marks the second column of a double-width character.
  struct GridCell {
    uint32_t chars[6] = {0, 0, 0, 0, 0, 0};
    uint32_t fg = 0;
    uint32_t bg = 0;
    uint8_t flags = 0;
  };
  // Rows are reached through a map from screen row to storage row, so scrolling a
  // region rotates a few indices instead of moving cells.
  // Each storage row also knows how far it may hold anything: every cell from
  // `extent` on is an untouched blank (no text, default colours, no attributes), so
  // scrolling and keeping a short line never walk its empty tail.
  struct Grid {
    std::vector<GridCell> cells;
    std::vector<uint16_t> rowmap;
    std::vector<uint16_t> extent;  // by storage row
    GridCell* row(int r) { return &cells[size_t(rowmap[size_t(r)]) * cols]; }
    const GridCell* row(int r) const { return &cells[size_t(rowmap[size_t(r)]) * cols]; }
    uint16_t& extent_of(int r) { return extent[rowmap[size_t(r)]]; }
    int cols = 0;
  };
  struct Pen {
    uint32_t fg = 0;
    uint32_t bg = 0;
    uint8_t flags = 0;
  };

  Grid& active() { return grids_[alt_screen_ ? 1 : 0]; }
  const Grid& active() const { return grids_[alt_screen_ ? 1 : 0]; }
  void reset_grid(Grid& grid, int rows, int cols) const;
  void blank(GridCell& cell) const;
  TermCell to_term_cell(const GridCell& cell) const;
  void read_view_row(size_t view_row, std::vector<TermCell>& out) const;
  static void read_line(const Line& line, uint16_t cols, std::vector<TermCell>& out);
  std::string screen_row_text(int row) const;
  static std::string line_text(const Line& line, uint16_t cols);

  // Emulator callbacks.
  int put_glyph(const uint32_t* chars, int width, bool protected_cell, int row, int col);
  int scroll_rect(int start_row, int end_row, int start_col, int end_col, int downward, int rightward);
  int move_rect(int dst_row, int dst_col, int src_row, int src_col, int rows, int cols);
  int erase_rect(int start_row, int end_row, int start_col, int end_col, bool selective);
  int resize_grids(int new_rows, int new_cols, int* delta_row);
  void push_row(int row);
  bool pop_into_row(int row);

  struct VTermDeleter {
    void operator()(VTerm* vt) const;
  };
  std::unique_ptr<VTerm, VTermDeleter> vt_;
  VTermState* state_ = nullptr;  // owned by vt_
  uint16_t rows_;
  uint16_t cols_;
  size_t limit_;
  bool alt_screen_ = false;
  bool global_reverse_ = false;
  Pen pen_;
  Grid grids_[2];
  size_t main_offset_ = 0;
  std::deque<Line> scrollback_;
  std::function<void(std::string_view)> sink_;
};

}  // namespace terminal
