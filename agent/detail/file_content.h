#pragma once
// Error texts shared by the file tools and the project memory.

#include <string>

namespace agent::detail {

// The text of an errno value.
std::string errno_text(int e);

}  // namespace agent::detail
