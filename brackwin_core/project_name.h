#pragma once
// A project is named after its folder: projects and their session directories are
// identified by that name.

#include <string>
#include <string_view>

namespace brackwin_core::state {

// The last component of `root` after stripping trailing "/" and "\"; when that is
// empty (an empty path, or only separators) the path itself, unchanged.
std::string project_name_from_root(std::string_view root);

}  // namespace brackwin_core::state
