#pragma once
// The MCP client of the built-in agent: the project's `.brackwin/mcp.json`, one child
// process per configured server speaking newline-delimited JSON-RPC 2.0 on its stdio,
// the handshake, and the servers' tools offered to the model as "<server>__<tool>".
//
//   auto loaded = McpConfig::load(root / ".brackwin/mcp.json");
//   McpTools tools = McpTools::connect_all(loaded.value());   // never fails
//   tools.run("fs__read", args);
//
// Starting a project's servers runs commands that came with the project, so callers go
// through the consent store first (agent/mcp_consent.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model/model.h"
#include "base/result.h"

namespace agent::mcp {

inline constexpr const char* kProtocolVersion = "2024-11-05";
// How long one request waits for its response; the error text names these seconds.
inline constexpr int kRequestTimeoutSeconds = 60;

struct McpServerConfig {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // ordered by variable name
  bool operator==(const McpServerConfig&) const = default;
};

// The text of the configuration file at `path`, nothing when there is none. Only a
// regular file within kConfigLimit bytes is read (a pipe there would hold whoever asks
// for ever, a link to a device every byte); anything else is an error saying why.
inline constexpr size_t kConfigLimit = 1 << 20;
base::Result<std::optional<std::string>> read_config_text(const std::filesystem::path& path);

struct McpConfig {
  std::vector<McpServerConfig> servers;  // sorted by name, byte order

  // A missing file is an empty configuration; an unreadable one (or one that is not
  // UTF-8) is that error; otherwise parse() of its text.
  static base::Result<McpConfig> load(const std::filesystem::path& path);
  static base::Result<McpConfig> parse(std::string_view text);
};

// One JSON-RPC peer.
class McpTransport {
 public:
  virtual ~McpTransport() = default;
  // Sends a request and waits for its response: the "result" member (null when absent).
  virtual base::Result<Json> request(std::string_view method, const Json& params) = 0;
  // Sends a notification; waits for nothing.
  virtual base::Status notify(std::string_view method, const Json& params) = 0;
};

// A server started as a child process in its own group: stdin and stdout piped, stderr
// discarded. Dropping it kills the whole group, closes stdin, stops the reader and
// reaps the child in the background.
class StdioTransport final : public McpTransport {
 public:
  // `wait` bounds each request's wait for its response; only tests shorten it. The
  // server runs in `cwd` (empty: our working directory), where its relative paths
  // (a script named in "args", a relative "command") are resolved.
  static base::Result<std::unique_ptr<StdioTransport>> spawn(
      const McpServerConfig& config,
      std::chrono::milliseconds wait = std::chrono::seconds(kRequestTimeoutSeconds),
      const std::filesystem::path& cwd = {});
  ~StdioTransport() override;
  StdioTransport(const StdioTransport&) = delete;
  StdioTransport& operator=(const StdioTransport&) = delete;

  base::Result<Json> request(std::string_view method, const Json& params) override;
  base::Status notify(std::string_view method, const Json& params) override;

  // The child's pid, which is also its process group id.
  int pid() const;

  struct Impl;

 private:
  explicit StdioTransport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Where a request's answer is read from: the server's next output line (without "\n"),
// nullopt at the end of its output, an ErrorKind::Timeout error once the request's wait
// is over.
using LineSource = std::function<base::Result<std::optional<std::string>>()>;

// Whether a server's output line is one a call may wait for: an answer (an object with
// an "id" and no "method"), or a line that is not text (it closes the stream). The
// server's notifications and requests between calls are dropped as they arrive.
bool awaited_line(std::string_view line);

// Reads lines until the response to request `id`: its "result" (null when absent), or
// its "error" as an error. Lines that are not JSON objects or carry another id are
// skipped. The end of the output, a read error or a line that is not UTF-8 closes the
// stream for good: `closed` is set, and every later call fails at once.
base::Result<Json> await_response(const LineSource& next_line, uint64_t id, std::string_view method, bool& closed);

// {"jsonrpc":"2.0","id":id,"method":method,"params":params}, members in this order.
Json jsonrpc_request(uint64_t id, std::string_view method, const Json& params);
// The tools of a "tools/list" result, in the server's order.
std::vector<ToolDef> parse_tools_list(const Json& result);
// {"name":name,"arguments":arguments}; the arguments pass unchanged.
Json tools_call_params(std::string_view name, const Json& arguments);
// The text items of a "tools/call" result joined with "\n", and its "isError" flag.
ToolOutput parse_tools_call_result(const Json& result);

struct McpClient {
  std::string name;
  std::vector<ToolDef> tools;
  std::unique_ptr<McpTransport> transport;
};

struct ConnectOptions {
  // Each request's wait for its response; only tests shorten it.
  std::chrono::milliseconds wait = std::chrono::seconds(kRequestTimeoutSeconds);
  // The servers' working directory (empty: ours). A project's servers run in the
  // project root, whatever folder the application was started from.
  std::filesystem::path cwd;
};

// The tools of every connected server, in configuration order. Each client has its own
// lock, so requests to one server go one at a time and are matched by id alone. Shared
// by a pane's cache and its workers through a shared_ptr.
class McpTools final : public Tools {
 public:
  McpTools() = default;
  explicit McpTools(std::vector<McpClient> clients);
  McpTools(McpTools&&) noexcept = default;
  McpTools& operator=(McpTools&&) noexcept = default;
  ~McpTools() override;

  // Starts and initialises every server one after the other; a server that fails is
  // left out with a warning in the log. Never fails.
  static McpTools connect_all(const McpConfig& config, const ConnectOptions& options = {});

  std::vector<ToolDef> defs() const override;
  ToolOutput run(std::string_view name, const Json& arguments) const override;

  // Connected servers (those with no tools included).
  size_t server_count() const { return clients_.size(); }
  bool empty() const { return clients_.empty(); }
  // The connected servers' names, in order.
  std::vector<std::string> server_names() const;

  // A configured server that is of no use: it did not start or did not answer the
  // handshake, or it connected and its process ended or stopped answering since.
  struct Failure {
    std::string name;
    bool ended = false;  // false: it never connected
    std::string detail;  // the failure's own words (its innermost message)
    bool operator==(const Failure&) const = default;
  };
  // In the order they happened; a server appears once, with its latest failure.
  std::vector<Failure> failures() const;

 private:
  void note_failure(Failure failure) const;

  struct Slot {
    mutable std::mutex mu;
    McpClient client;
  };
  std::vector<std::unique_ptr<Slot>> clients_;
  struct Failures {
    std::mutex mu;
    std::vector<Failure> list;
  };
  std::unique_ptr<Failures> failures_ = std::make_unique<Failures>();
};

}  // namespace agent::mcp
