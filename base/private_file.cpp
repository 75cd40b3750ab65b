/*
 * Fixes sync and owner-only mode for every caller, then returns the Status of `save_file`
 * unchanged.
 */
#include "base/private_file.h"

#include "base/file_io.h"

namespace base {

Status write_private_file(const std::filesystem::path& target, std::string_view bytes) {
  ReplaceOptions options;
  options.sync = true;
  options.owner_only = true;
  return save_file(target, bytes, options);
}

}  // namespace base
