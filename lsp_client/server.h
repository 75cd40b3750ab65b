#pragma once
// The built-in language servers and how one is chosen for a file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lsp_client::server {

struct ServerConfig {
  std::string name;     // cache key of the caller, and the name in log lines
  std::string command;  // looked up on PATH
  std::vector<std::string> args;
  std::vector<std::string> extensions;  // lower-case, with the leading dot

  // The first built-in server, in table order, that handles `extension` ("." and the
  // file name's extension; compared after full lower-casing).
  static std::optional<ServerConfig> for_extension(std::string_view extension);
  // The built-in table, in order.
  static std::vector<ServerConfig> builtin();

  // Whether `command` names an executable file on the current PATH.
  bool found() const;
};

}  // namespace lsp_client::server
