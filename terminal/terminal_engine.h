#pragma once
// What a terminal offers its view: bytes in, a consistent picture out.

#include <string_view>

#include "terminal/term_types.h"

namespace terminal {

class TerminalEngine {
 public:
  virtual ~TerminalEngine() = default;
  // Sends bytes to the program as typed input. Never blocks on the program and never
  // fails from the caller's view.
  virtual void write(std::string_view bytes) = 0;
  virtual TermSnapshot snapshot() const = 0;
};

}  // namespace terminal
