#pragma once
// The file editor's list and line index, the input-method bridge, and the window's
// terminal with its row selection and search.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "terminal/pty_terminal.h"
#include "terminal/term_search.h"
#include "ui/input.h"
#include "ui/list.h"

namespace brackwin {

// Whole view rows of the terminal, the two ends in the order the mouse made them.
struct TerminalRowSelection {
  uint32_t first = 0;
  uint32_t last = 0;
  bool contains(uint32_t row) const { return row >= std::min(first, last) && row <= std::max(first, last); }
  friend bool operator==(const TerminalRowSelection&, const TerminalRowSelection&) = default;
};

// The editor list's remembered item count before its first declaration: opening a file
// stores it, so that the next render declares the lines anew.
inline constexpr size_t kEditorListUnset = std::numeric_limits<size_t>::max();

struct WorkbenchState {
  ui::ListState editor_list{0, ui::ListAlignment::Top, 600};
  // The number of items last given to `editor_list`.
  size_t editor_list_items = kEditorListUnset;
  // The line index of the open text: offsets of line starts, valid while the text's
  // fingerprint and its buffer's revision are the ones stored beside it.
  std::shared_ptr<const std::vector<size_t>> line_starts;
  uint64_t line_fingerprint = 0;
  uint64_t line_revision = 0;
  // How many times the line starts were rebuilt (a frame without an edit rebuilds none).
  uint64_t line_index_builds = 0;
  // How a save writes the file (the content reaches the disk before it takes the name).
  base::ReplaceOptions save_options{.sync = true, .create_temp = nullptr};

  // The root view's text-input handler, made at the first paint of an input canvas.
  std::shared_ptr<ui::InputHandler> ime_bridge;

  std::optional<terminal::PtyTerminal> terminal;
  std::optional<TerminalRowSelection> term_selection;
  // The terminal search's hits (scroll offsets) and current hit.
  terminal::TermSearch term_search;
};

}  // namespace brackwin
