#pragma once
// The user's base directories, as the XDG base-directory rules name them. A variable
// that is empty or holds a relative path is treated as unset, so that nothing lands
// in whatever folder the application was started from.

#include <filesystem>
#include <optional>

namespace base {

// The value of `variable` (XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR, ...) when
// it is valid UTF-8 and an absolute path; nullopt otherwise.
std::optional<std::filesystem::path> xdg_base_dir(const char* variable);

}  // namespace base
