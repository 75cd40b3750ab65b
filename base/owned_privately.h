#pragma once
// Whether a folder or file that the program trusts (the data folder, the folder of the
// single-instance lock, the list of paired devices) is this user's own. Where another
// account made it first, or may change it, what it says cannot be trusted: a lock that
// stops every launch, a device list that admits a stranger.

#include <filesystem>

#include "base/result.h"

namespace base {

// Success when `path` belongs to the effective user and neither its group nor other
// accounts may write to it, or when it does not exist (what is made there later is
// ours). A link is judged by what it names. The error names the path and what is wrong.
Status check_owned_privately(const std::filesystem::path& path);

}  // namespace base
