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
struct VTermScreen;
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

  void read_view_row(size_t view_row, std::vector<TermCell>& out) const;
  void read_screen_row(int row, std::vector<TermCell>& out) const;
  static void read_line(const Line& line, uint16_t cols, std::vector<TermCell>& out);
  std::string screen_row_text(int row) const;
  static std::string line_text(const Line& line, uint16_t cols);

  int push_line(int cols, const void* cells);
  int pop_line(int cols, void* cells);

  struct VTermDeleter {
    void operator()(VTerm* vt) const;
  };
  std::unique_ptr<VTerm, VTermDeleter> vt_;
  VTermScreen* screen_ = nullptr;  // owned by vt_
  VTermState* state_ = nullptr;    // owned by vt_
  uint16_t rows_;
  uint16_t cols_;
  size_t limit_;
  bool alt_screen_ = false;
  size_t main_offset_ = 0;
  std::deque<Line> scrollback_;
  std::function<void(std::string_view)> sink_;
};

}  // namespace terminal
