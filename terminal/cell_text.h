#pragma once
// A view row of the terminal as text, the way it was printed.

#include <cstdint>
#include <string>

#include "terminal/term_types.h"

namespace terminal {

// Every cell's text, blank cells as " ", the second column of a double-width character
// skipped (it holds no text of its own); combining marks stay in their base's cell.
std::string row_text(const TermSnapshot& snap, uint16_t row);

}  // namespace terminal
