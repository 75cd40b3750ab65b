/*
 * Prints each warning as one prefixed line, bounded by the view's length, not a terminator.
 */
#include "terminal/detail/log.h"

#include <cstdio>

namespace terminal::detail {

void warn(std::string_view message) {
  std::fprintf(stderr, "terminal: warning: %.*s\n", int(message.size()), message.data());
}

}  // namespace terminal::detail
