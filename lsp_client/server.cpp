/*
 * Picks a language server for a file extension from a fixed table and tells whether its program
 * can be run. The table is built anew on each call, so a lookup hands out an entry the caller owns
 * and no state is shared between calls.
 */
#include "base/child_env.h"
#include "lsp_client/server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/process.h"
#include "base/utf8.h"

namespace lsp_client::server {

std::vector<ServerConfig> ServerConfig::builtin() {
  return {
      {"rust-analyzer", "rust-analyzer", {}, {".rs"}},
      {"typescript-language-server",
       "typescript-language-server",
       {"--stdio"},
       {".ts", ".tsx", ".js", ".jsx", ".mts", ".cts"}},
      {"pyright", "pyright-langserver", {"--stdio"}, {".py", ".pyi"}},
      {"gopls", "gopls", {}, {".go"}},
      {"svelte", "svelteserver", {"--stdio"}, {".svelte"}},
      {"vue-language-server", "vue-language-server", {"--stdio"}, {".vue"}},
      {"clangd", "clangd", {}, {".c", ".h", ".cpp", ".cc", ".cxx", ".hpp"}},
  };
}

std::optional<ServerConfig> ServerConfig::for_extension(std::string_view extension) {
  const std::string lower = base::utf8::to_lower(extension);
  for (ServerConfig& config : builtin()) {
    for (const std::string& ext : config.extensions) {
      // The table is a temporary that lives until the loop ends, so the entry can be moved out
      // instead of copied.
      if (ext == lower) return std::move(config);
    }
  }
  return std::nullopt;
}

bool ServerConfig::found() const {
  if (command.empty()) return false;
  if (command.find('/') != std::string::npos) {  // a path is used as it is, as exec does
    struct stat st;
    // Directories usually carry execute permission too, so access() alone would accept one; the
    // regular-file test rules that out.
    return stat(command.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(command.c_str(), X_OK) == 0;
  }
  return !base::process::find_in_path(command, base::process::child_getenv("PATH").value_or("")).empty();
}

}  // namespace lsp_client::server
