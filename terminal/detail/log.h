#pragma once
// Warnings of this module go to standard error until the application's logger takes
// them; they never carry typed input.

#include <string_view>

namespace terminal::detail {

void warn(std::string_view message);

}  // namespace terminal::detail
