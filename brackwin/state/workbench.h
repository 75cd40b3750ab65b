#pragma once
// The file editor's list and the window's terminal with its search.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "terminal/pty_terminal.h"
#include "ui/list.h"

namespace brackwin {

struct WorkbenchState {
  ui::ListState editor_list{0, ui::ListAlignment::Top, 600};
  std::optional<terminal::PtyTerminal> terminal;
  // Commands handed to the terminal (kept while no terminal view runs them).
  std::vector<std::string> commands;
  std::vector<size_t> term_hits;
  size_t term_hit = 0;
};

}  // namespace brackwin
