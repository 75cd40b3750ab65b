#pragma once
// Whole-file reads shared by every stored record.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace base {

// The file's bytes. An error of kind NotFound when it does not exist, Io otherwise
// (a directory, no permission, a read failure); interrupted reads are retried.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace base
