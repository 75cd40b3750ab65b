#pragma once
// The screen model of one terminal: a DEC/ANSI emulator fed raw bytes, a main screen
// whose scrolled-off lines go to a bounded scrollback, an alternate screen without one,
// and a scroll offset per screen that moves the view back into the scrollback.
//
// What it understands: cursor moves and saves, SGR (colours in 16, 256 and 24-bit forms,
// with colons or semicolons), autowrap with a pending-wrap column, origin and insert
// modes, the scroll region, erase/insert/delete of characters and lines, REP, tab stops,
// the alternate screen (47, 1047, 1049), bracketed paste, G0/G1 with DEC special
// graphics, wide characters and combining marks, RIS and DECSTR, and the device status
// and attribute queries. Anything else is ignored without side effects.
//
// Not thread-safe: the owner serialises every call (PtyTerminal holds its screen mutex).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/term_types.h"
#include "terminal/vt_parser.h"

namespace terminal {

class ScreenModel final : private VtHandler {
 public:
  static constexpr size_t kScrollbackLines = 10000;

  ScreenModel(uint16_t rows, uint16_t cols, size_t scrollback_limit = kScrollbackLines);
  ~ScreenModel() override;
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
  // DECCKM: the program asked for application cursor keys (for the key encoder).
  bool app_cursor_keys() const { return modes_.app_cursor_keys; }
  // Mode 2004: pastes are bracketed with markers.
  bool bracketed_paste() const { return modes_.bracketed_paste; }
  // The last title set with OSC 0 or 2 (kept, not shown).
  const std::string& title() const { return title_; }
  uint16_t rows() const { return rows_; }
  uint16_t cols() const { return cols_; }

  // Cuts or pads rows; never re-wraps. Rows leaving the top of the main screen go to
  // the scrollback and come back when it grows again.
  void resize(uint16_t rows, uint16_t cols);

  // One scrollback line without its trailing blank cells, packed in one buffer so that
  // a line costs one allocation and plain text about a byte a cell: a header, the
  // cells' colours and attributes as runs of equal ones, each cell's text length
  // (left out when every cell is one byte), then the text. The layout is private to
  // screen_model.cpp.
  struct Line {
    std::string data;
  };

 private:
  // Cell flags; bold and inverse come from the pen.
  static constexpr uint8_t kBold = 1;
  static constexpr uint8_t kInverse = 2;
  static constexpr uint8_t kProtected = 8;
  static constexpr uint32_t kContinuationChar = uint32_t(-1);
  static constexpr int kMaxChars = 6;
  // Packed colours, kind << 24 | value: kind in the top byte.
  static constexpr uint32_t kIndexedColour = 1u << 24;
  static constexpr uint32_t kRgbColour = 2u << 24;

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
  // And whether it is plain text: every cell one ASCII character or blank, in default
  // colours, neither bold nor inverse, as a row of output mostly is. Such a row goes to
  // the scrollback as its bytes. Only printing with the plain pen and erasing keep a
  // row plain; every other change to a row's cells clears it (false is always safe).
  struct Grid {
    std::vector<GridCell> cells;
    std::vector<uint16_t> rowmap;
    std::vector<uint16_t> extent;  // by storage row
    std::vector<uint8_t> plain;    // by storage row
    GridCell* row(int r) { return &cells[size_t(rowmap[size_t(r)]) * cols]; }
    const GridCell* row(int r) const { return &cells[size_t(rowmap[size_t(r)]) * cols]; }
    uint16_t& extent_of(int r) { return extent[rowmap[size_t(r)]]; }
    uint8_t& plain_of(int r) { return plain[rowmap[size_t(r)]]; }
    int cols = 0;
  };
  // The graphic rendition: colours packed like a cell's, and every SGR attribute
  // (cells keep bold and inverse, the two the view shows).
  struct Pen {
    uint32_t fg = 0;
    uint32_t bg = 0;
    uint16_t attrs = 0;
    // Writes cells a plain row may hold (see Grid).
    bool plain() const { return (fg | bg) == 0 && (attrs & (kBold | kInverse)) == 0; }
  };
  // The column stays on the screen; a character written in the last column leaves
  // `pending_wrap` set instead, and the next printed character wraps first.
  struct Cursor {
    int row = 0;
    int col = 0;
    bool pending_wrap = false;
  };
  // What DECSC keeps, one per screen: position with the pending wrap, pen, origin
  // mode, DECSCA and the character sets.
  struct SavedCursor {
    Cursor cursor;
    Pen pen;
    bool origin = false;
    bool protect = false;
    uint8_t charsets[2] = {'B', 'B'};
    int gl = 0;
  };
  struct Modes {
    bool autowrap = true;
    bool origin = false;
    bool insert = false;
    bool newline = false;
    bool cursor_visible = true;
    bool app_cursor_keys = false;
    bool bracketed_paste = false;
    bool reverse = false;  // DECSCNM: every cell shown inverted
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

  // Grid operations (screen_model.cpp).
  void scroll_rows(int start_row, int end_row, int downward);
  void erase_rect(int start_row, int end_row, int start_col, int end_col, bool selective);
  void split_wide_at(int row, int col);
  void resize_grids(int new_rows, int new_cols);
  void push_row(int row);
  bool pop_into_row(int row);

  // What the parser found (screen_model_controls.cpp).
  void print_ascii(const char* text, size_t len) override;
  void print(char32_t cp) override;
  void execute(uint8_t control) override;
  void esc_dispatch(uint32_t intermediates, uint8_t final_byte) override;
  void csi_dispatch(const VtParams& params, uint32_t leader, uint32_t intermediates, uint8_t final_byte) override;
  void osc_dispatch(std::string_view text) override;
  void dcs_dispatch(const VtParams& params, uint32_t leader, uint32_t intermediates, uint8_t final_byte,
                    std::string_view data) override;

  // Screen state (screen_model_controls.cpp).
  void put_char(uint32_t cp, int width);
  void combine(uint32_t cp);
  void wrap_pending();
  void linefeed();
  void reverse_index();
  void carriage_return();
  void set_cursor(int row, int col);
  void move_rows(int delta);
  void tab_forward(int n);
  void tab_back(int n);
  void insert_chars(int n);
  void delete_chars(int n);
  void erase_chars(int n);
  void insert_lines(int n);
  void delete_lines(int n);
  void erase_display(int mode, bool selective);
  void erase_line(int mode, bool selective);
  void set_private_mode(int mode, bool on);
  void set_ansi_mode(int mode, bool on);
  void select_graphic_rendition(const VtParams& params);
  void save_cursor();
  void restore_cursor();
  void switch_screen(bool alt);
  void clear_alt_screen();
  void set_margins(int top, int bottom);
  void reset_tabs();
  void soft_reset();
  void full_reset();
  void device_status(int which, bool private_form);
  void answer(std::string_view bytes);
  // Any control ends what a combining mark or REP could refer to.
  void forget_last_glyph() {
    last_row_ = -1;
    last_chars_[0] = 0;
  }

  VtParser parser_;
  uint16_t rows_;
  uint16_t cols_;
  size_t limit_;
  bool alt_screen_ = false;
  Modes modes_;
  Pen pen_;
  bool protect_ = false;  // DECSCA: cells written now survive a selective erase
  Cursor cursor_;
  SavedCursor saved_[2];  // main, alternate
  int top_ = 0;           // scroll region, rows top_..bottom_ inclusive
  int bottom_ = 0;
  std::vector<uint8_t> tabs_;  // by column: a tab stop
  uint8_t charsets_[2] = {'B', 'B'};  // G0, G1: 'B' ASCII, '0' DEC special graphics, 'A' UK
  int gl_ = 0;                        // SI/SO: which of them prints
  // The cell the character printed just before went to, for combining marks that
  // follow it, and that character with its marks for REP (0 first: nothing to repeat).
  int last_row_ = -1;
  int last_col_ = 0;
  uint32_t last_chars_[kMaxChars] = {0, 0, 0, 0, 0, 0};
  Grid grids_[2];
  size_t main_offset_ = 0;
  std::deque<Line> scrollback_;
  // push_row's pieces of a line before they are copied into it.
  std::string text_scratch_;
  std::string lens_scratch_;
  std::string runs_scratch_;
  std::function<void(std::string_view)> sink_;
  std::string title_;
};

}  // namespace terminal
