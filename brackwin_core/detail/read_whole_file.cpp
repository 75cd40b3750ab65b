#include "brackwin_core/detail/read_whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "braklog/braklog.h"

namespace brackwin_core::detail {

uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

base::Result<std::filesystem::path> move_aside_as_corrupt(const std::filesystem::path& path) {
  const std::string stem = path.filename().string() + ".corrupt-" + std::to_string(wall_clock_ms());
  std::filesystem::path target = path.parent_path() / stem;
  // Two damaged files moved aside within one millisecond must not replace each other.
  std::error_code ec;
  for (int n = 1; n < 100 && std::filesystem::symlink_status(target, ec).type() !=
                                 std::filesystem::file_type::not_found;
       ++n) {
    target = path.parent_path() / (stem + "-" + std::to_string(n));
  }
  if (::rename(path.c_str(), target.c_str()) != 0) {
    return base::Error::from_errno("rename " + path.string() + " to " + target.string(), errno);
  }
  return target;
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
  auto moved = move_aside_as_corrupt(path);
  if (!moved.ok()) {
    if (moved.error().code() == ENOENT) return {};
    return std::move(moved).error().context("damaged " + path.filename().string() + " could not be kept");
  }
  braklog::warn("brackwin_core::session", "damaged {} kept as {}", path.string(), moved->string());
  return {};
}

}  // namespace brackwin_core::detail
