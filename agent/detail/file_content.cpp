/*
 * Words an errno value through the standard library's generic category.
 */
#include "agent/detail/file_content.h"

#include <system_error>

namespace agent::detail {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace agent::detail
