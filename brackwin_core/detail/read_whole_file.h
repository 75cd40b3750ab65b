#pragma once
// Reads a whole stored record into memory, telling a missing file from one that
// exists but cannot be read.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"

namespace brackwin_core::detail {

// The file's bytes; an error of kind NotFound when it does not exist, Io otherwise.
using base::read_whole_file;

// Milliseconds since 1970-01-01 UTC by the wall clock, 0 when the clock reads earlier.
uint64_t wall_clock_ms();

// Before a record is overwritten: when `path` exists but cannot be read or `is_valid`
// rejects its text, keeps it aside (`braklog::keep_aside`), so the user's data
// outlives the write. Nothing to do for a missing file or a directory (the write
// itself fails then). An error when the damaged file could not be moved.
base::Status keep_aside_if_damaged(const std::filesystem::path& path,
                                   bool (*is_valid)(std::string_view text));

}  // namespace brackwin_core::detail
