#pragma once
// libvterm's own screen as the reference emulator of the differential tests: the same
// bytes in, its cells read back as TermCells.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/term_types.h"

struct VTerm;
struct VTermScreen;

namespace terminal::testing {

class VtermScreen {
 public:
  VtermScreen(uint16_t rows, uint16_t cols);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void feed(std::string_view bytes);
  TermSnapshot snapshot() const;
  // Rows where libvterm left half of a double-width character standing (an edit cut it
  // in two); our model blanks such a character whole, as xterm and tmux do.
  std::vector<bool> rows_with_split_wide() const;
  // By cell, row-major: the second column of a double-width character. libvterm gives
  // it default colours; ours carries the character's own, so that its background
  // covers both columns as xterm and tmux paint it.
  std::vector<bool> second_halves() const;
  // What libvterm wrote back to the program (query answers).
  const std::string& answers() const { return answers_; }

 private:
  static void on_output(const char* s, size_t len, void* user);
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  uint16_t rows_, cols_;
  std::string answers_;
};

}  // namespace terminal::testing
