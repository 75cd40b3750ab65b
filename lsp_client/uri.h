#pragma once
// file:// URIs of local paths. Every byte outside the unreserved set and "/" is
// percent-encoded, so that paths with spaces or non-ASCII names reach servers intact.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/percent_decode.h"

namespace lsp_client {

// "file://" and the path made absolute with symbolic links resolved when the file
// system can resolve it, else the path as given.
std::string file_uri(const std::filesystem::path& path);
// "file://" and the project root exactly as given (not resolved).
std::string root_uri(std::string_view root);

std::string percent_encode_path(std::string_view path);
// "%XY" with two hex digits becomes that byte; anything else stays as it is.
using base::percent_decode;

}  // namespace lsp_client
