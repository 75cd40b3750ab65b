#pragma once
// Whole-file reads and replacements shared by the file tools and the project memory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace agent::detail {

// The text of an errno value.
std::string errno_text(int e);

// A whole file's bytes; nothing when it cannot be opened or read. With `no_follow` a
// link at the last component is not followed.
std::optional<std::string> read_file_all(const std::filesystem::path& path, bool no_follow);

// Replaces the file's content as a whole: a temporary file beside it is renamed over
// it, so readers see the old or the new content and a failed write leaves the old one.
// An existing file keeps its mode. The error text on failure.
std::optional<std::string> replace_file_content(const std::filesystem::path& path, std::string_view content);

}  // namespace agent::detail
