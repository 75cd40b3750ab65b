/*
 * Gives the wall-clock time and guards a stored record before an overwrite, by reading it whole,
 * judging its text, and moving it aside only when either step fails.
 */
#include "brackwin_core/detail/read_whole_file.h"

#include <errno.h>

#include <chrono>
#include <system_error>

#include "braklog/keep_aside.h"

namespace brackwin_core::detail {

uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

base::Status keep_aside_if_damaged(const std::filesystem::path& path,
                                   bool (*is_valid)(std::string_view text)) {
  auto text = read_whole_file(path);
  if (text.ok() && is_valid(*text)) return {};
  if (!text.ok()) {
    if (text.error().kind() == base::ErrorKind::NotFound) return {};
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return {};
  }
  auto moved = braklog::keep_aside(path, "brackwin_core::session");
  if (!moved.ok()) {
    // The file disappeared between the read above and the move, so there is no data left to keep
    // and the write may go ahead.
    if (moved.error().code() == ENOENT) return {};
    return std::move(moved).error().context("damaged " + path.filename().string() + " could not be kept");
  }
  return {};
}

}  // namespace brackwin_core::detail
