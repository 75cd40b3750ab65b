/*
 * Reads a base directory from the environment, accepting only an absolute path in valid UTF-8.
 */
#include "base/base_dirs.h"

#include <cstdlib>

#include "base/utf8.h"

namespace base {

std::optional<std::filesystem::path> xdg_base_dir(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] != '/' || !utf8::is_valid(value)) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace base
