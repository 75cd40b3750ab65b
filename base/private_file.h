#pragma once
// Owner-only files: keys, tokens, peer lists. The bytes go to a fresh temporary file
// beside the target that is created with mode 0600 (O_CREAT|O_EXCL, never following a
// link), synced, then renamed over the target, so no reader ever sees a half-written
// file or one that others may read.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace base {

Status write_private_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace base
