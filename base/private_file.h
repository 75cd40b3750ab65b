#pragma once
// Owner-only files: keys, tokens, peer lists. Saved by `save_file` with `owner_only`
// and `sync`: a fresh temporary file beside the target, created 0600 (never following a
// link), synced, then renamed over it, so no reader ever sees a half-written file or
// one that others may read.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace base {

Status write_private_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace base
