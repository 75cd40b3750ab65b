#pragma once
// One running language server: started in the project root, initialized, and asked
// one request at a time over JSON-RPC with "Content-Length" framing on its stdin and
// stdout (its stderr goes where ours goes).
//
// The client has no threads: every call blocks its caller, who serialises all use of
// a client. While a request waits, the server's notifications are dropped and its own
// requests are answered (some servers wait for those answers before replying). Every
// request waits at most `Options::request_timeout`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/piped_child.h"
#include "base/result.h"
#include "lsp_client/server.h"

namespace lsp_client {

using base::json::Json;

class LspClient {
 public:
  struct Options {
    std::chrono::milliseconds request_timeout{30000};
    // Servers index a file asynchronously after didOpen; queries sent at once often
    // come back empty.
    std::chrono::milliseconds open_delay{300};
    // How long `shutdown` waits for the server to go after "exit" before killing it.
    std::chrono::milliseconds exit_grace{3000};
  };

  // Starts the server with `root` as its working directory and runs the initialize
  // handshake.
  static base::Result<std::unique_ptr<LspClient>> connect(const server::ServerConfig& config,
                                                          const std::filesystem::path& root);
  static base::Result<std::unique_ptr<LspClient>> connect(const server::ServerConfig& config,
                                                          const std::filesystem::path& root, Options options);

  LspClient(const LspClient&) = delete;
  LspClient& operator=(const LspClient&) = delete;
  // Runs `shutdown`.
  ~LspClient();

  const std::string& name() const { return name_; }
  const std::string& root_uri() const { return root_uri_; }
  pid_t pid() const { return pid_; }
  const Options& options() const { return options_; }
  void set_options(const Options& options) { options_ = options; }

  // Sends one request and returns the "result" of its response (null when it has
  // none), or "LSP error {code}: {message}".
  base::Result<Json> rpc(std::string_view method, Json params);
  // Writes one framed message.
  base::Status send(const Json& message);
  // Sends one notification; a failure is only logged.
  void notify(std::string_view method, Json params);
  // Announces a file with its full text (empty when unreadable); then gives the server
  // `open_delay` to take it in. Never fails.
  base::Status open_file(const std::filesystem::path& path);
  // The same with the text the caller read (empty when it is not UTF-8), for callers
  // that confine reads to a directory of their own: the client then reads nothing.
  base::Status open_file(const std::filesystem::path& path, std::string text);
  // "exit", a grace period, then a kill of the server's group. Idempotent.
  void shutdown();

  // The queries; positions are 1-based.
  base::Result<Json> definition(const std::filesystem::path& path, uint32_t line, uint32_t character);
  base::Result<Json> references(const std::filesystem::path& path, uint32_t line, uint32_t character);
  base::Result<Json> implementation(const std::filesystem::path& path, uint32_t line, uint32_t character);
  base::Result<Json> hover(const std::filesystem::path& path, uint32_t line, uint32_t character);
  base::Result<Json> document_symbol(const std::filesystem::path& path);
  base::Result<Json> workspace_symbol(std::string_view query);
  base::Result<Json> prepare_call_hierarchy(const std::filesystem::path& path, uint32_t line, uint32_t character);
  base::Result<Json> incoming_calls(const std::filesystem::path& path, uint32_t line, uint32_t character);
  base::Result<Json> outgoing_calls(const std::filesystem::path& path, uint32_t line, uint32_t character);

 private:
  LspClient(std::string name, std::string root_uri, base::process::PipedChild child, Options options);
  void answer_server_request(const Json& request);
  base::Result<Json> call_hierarchy(std::string_view method, const std::filesystem::path& path, uint32_t line,
                                    uint32_t character);

  std::string name_;
  std::string root_uri_;
  std::optional<base::process::PipedChild> child_;  // empty once shut down
  pid_t pid_ = -1;
  Options options_;
  std::atomic<uint64_t> next_id_{1};
  bool stopped_ = false;
};

// The language id announced for a file, from its extension (case-sensitive).
std::string_view language_id(const std::filesystem::path& path);

}  // namespace lsp_client
