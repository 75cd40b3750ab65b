#pragma once
// The X11 clipboard read through a display connection of its own, taking part in the
// incremental transfer (INCR) by which other programs hand over large selections, which
// SDL's clipboard read does not: without it a paste of a megabyte or more from another
// program came back empty. Private to ui/.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace ui::detail {

struct SelectionRead {
  enum class Outcome {
    Text,      // `text` holds the selection
    NoText,    // no owner, or it offers no text
    TooLarge,  // over the bound: the transfer was given up
    Failed,    // no display, or the owner stopped answering
  };
  Outcome outcome = Outcome::NoText;
  std::string text;
};

// The window that owns the CLIPBOARD selection; 0 for none, or without a display.
unsigned long x11_clipboard_owner();

// Asks the owner of the CLIPBOARD selection for it as UTF-8 text and waits for it, at
// most `step_timeout` for each answer or piece; a selection over `max_bytes` is given up.
// Blocks the calling thread; must not be called while this program owns the selection
// (it would wait for its own answer).
SelectionRead read_x11_clipboard(size_t max_bytes, std::chrono::milliseconds step_timeout);

}  // namespace ui::detail
