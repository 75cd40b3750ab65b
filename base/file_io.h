#pragma once
// Whole-file reads shared by every stored record, and whole-file replacement on a
// directory descriptor.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// The file's bytes. An error of kind NotFound when it does not exist, Io otherwise
// (a directory, no permission, a read failure); interrupted reads are retried.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The rest of an open file's bytes; interrupted reads are retried.
Result<std::string> read_whole_fd(int fd);

// At most the first `max` bytes of the regular file at `path`. Anything but a regular
// file (a pipe, a device, a folder) is an error of kind Io and is never read, so a pipe
// without a writer cannot block and a huge file costs only `max` bytes.
Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t max);

// The bytes of the regular file `name` in the directory open at `dir_fd`. A link at
// `name` is refused, not followed, and so is anything but a regular file (a pipe put
// there would otherwise block the read).
Result<std::string> read_file_at(int dir_fd, const std::string& name);

// Replaces the file `name` in the directory open at `dir_fd` as a whole: a temporary
// file is created beside it in that directory (never following a link), filled, and
// renamed over it on the same descriptor, so readers see the old or the new content, a
// failed write leaves the old one, and a directory renamed meanwhile cannot send the
// file elsewhere. An existing regular file keeps its mode; a link at `name` is replaced
// by the file, never followed.
Status replace_file_at(int dir_fd, const std::string& name, std::string_view bytes);

}  // namespace base
