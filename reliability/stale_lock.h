#pragma once
// A lock file left by a killed holder never goes away by itself: the next process takes
// it over once it is older than the stale limit. The runs age it instead of waiting.

#include <chrono>
#include <filesystem>
#include <system_error>

#include "brackwin_core/file_lock.h"

namespace reliability {

// Sets the file's mtime one second past the stale limit; false when it is gone.
inline bool age_past_stale(const std::filesystem::path& lock) {
  std::error_code ec;
  std::filesystem::last_write_time(
      lock, std::filesystem::file_time_type::clock::now() - brackwin_core::file_lock::kStaleAfter - std::chrono::seconds(1),
      ec);
  return !ec;
}

}  // namespace reliability
