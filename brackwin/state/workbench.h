#pragma once
// The file editor's list and the window's terminal with its row selection and search.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "terminal/pty_terminal.h"
#include "ui/list.h"

namespace brackwin {

// Whole view rows of the terminal, the two ends in the order the mouse made them.
struct TerminalRowSelection {
  uint32_t first = 0;
  uint32_t last = 0;
  bool contains(uint32_t row) const { return row >= std::min(first, last) && row <= std::max(first, last); }
  friend bool operator==(const TerminalRowSelection&, const TerminalRowSelection&) = default;
};

struct WorkbenchState {
  ui::ListState editor_list{0, ui::ListAlignment::Top, 600};
  // Started once by `ensure_terminal`, kept while the window lives.
  std::optional<terminal::PtyTerminal> terminal;
  std::optional<TerminalRowSelection> term_selection;
  std::vector<size_t> term_hits;
  size_t term_hit = 0;
};

}  // namespace brackwin
