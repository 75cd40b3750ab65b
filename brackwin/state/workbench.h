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
#include "terminal/panel_logic.h"
#include "terminal/pty_terminal.h"
#include "terminal/term_search.h"
#include "ui/geometry.h"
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

// The terminal grid as the panel last drew it. The output's inner size comes from its
// last paint (the grid follows it); each view row keeps the cells its runs were made
// from, so a row that did not change is neither split nor measured again.
struct TerminalGridView {
  float font_px = 0;  // the size the cell was measured at
  float cell_w = 0;
  float cell_h = 0;
  std::optional<ui::Size> area;  // inside the output's padding, as last painted
  struct Row {
    std::vector<terminal::TermCell> cells;
    std::vector<terminal::CellRun> runs;
  };
  std::vector<Row> rows;
  uint64_t rows_split = 0;  // rows whose runs were made anew (an unchanged frame makes none)
};

// The editor list's remembered item count before its first declaration: opening a file
// stores it, so that the next render declares the lines anew.
inline constexpr size_t kEditorListUnset = std::numeric_limits<size_t>::max();

struct WorkbenchState {
  ui::ListState editor_list{0, ui::ListAlignment::Top, 600};
  // The number of items last given to `editor_list`.
  size_t editor_list_items = kEditorListUnset;
  // The row index of the open text: where the list's rows start (every line start, and
  // the cuts of a line too long to lay out at once), valid while the text's fingerprint
  // and its buffer's revision are the ones stored beside it.
  std::shared_ptr<const std::vector<size_t>> row_starts;
  uint64_t line_fingerprint = 0;
  uint64_t line_revision = 0;
  // How many times the line starts were rebuilt (a frame without an edit rebuilds none).
  uint64_t line_index_builds = 0;
  // The caret and text revision the view last followed: when either changed, the next
  // render scrolls just enough to show the caret's line.
  size_t followed_caret = 0;
  uint64_t followed_revision = 0;
  // The open file's text was read again from disk: the next render indexes and measures
  // its lines anew and keeps the caret's line in sight, where the view was, instead of
  // starting at the top as a file just opened does.
  bool editor_reread = false;
  // Where the caret of a file read again from disk was wanted: the line and column the
  // user left it at. Kept while only reads from disk moved the caret (its offset, the
  // buffer's revision and size as that read left them), so that a rewrite seen half
  // done, the file emptied first and written after, still finds the line.
  struct DiskCaret {
    std::string path;
    size_t line = 0;
    size_t column = 0;
    size_t caret = 0;
    uint64_t revision = 0;
    size_t size = 0;
  };
  std::optional<DiskCaret> disk_caret;
  // The in-file search's hits (byte offsets of the query's matches in the open text),
  // valid for the query and the text revision stored beside them.
  std::vector<size_t> file_hits;
  std::string file_hits_query;
  uint64_t file_hits_revision = 0;
  bool file_hits_valid = false;
  // How a save writes the file (the content reaches the disk before it takes the name).
  base::ReplaceOptions save_options{.sync = true, .create_temp = nullptr};

  // The root view's text-input handler, made at the first paint of an input canvas.
  std::shared_ptr<ui::InputHandler> ime_bridge;

  std::optional<terminal::PtyTerminal> terminal;
  // The terminal's output was clicked last (or a command was started in it). Keys go to
  // the terminal only while this holds, its panel is shown, its session runs and neither
  // the composer nor the editor has taken the focus since.
  bool terminal_focus = false;
  // Which surface had the keys when Ctrl+` gave them to the terminal; closing the
  // panel with the same chord gives them back.
  enum class Surface : uint8_t { None, Composer, Editor };
  Surface keys_before_terminal = Surface::None;
  // Shared with the output's paint, which reports the area the grid must fill.
  std::shared_ptr<TerminalGridView> term_grid = std::make_shared<TerminalGridView>();
  std::optional<TerminalRowSelection> term_selection;
  // The terminal search's hits (scroll offsets) and current hit.
  terminal::TermSearch term_search;
};

}  // namespace brackwin
