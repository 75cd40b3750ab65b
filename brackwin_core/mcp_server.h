#pragma once
// The workspace tools as an MCP server: line-delimited JSON-RPC 2.0 over standard
// input and output, protocol "2024-11-05", methods "initialize", "tools/list" and
// "tools/call". Changing calls are one read-modify-write of workspace.json under
// workspace.lock, so the windows and other servers keep their changes.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "brackwin_core/workspace_store.h"

namespace brackwin_core::mcp_server {

inline constexpr std::string_view kServerName = "brackwin";
inline constexpr std::string_view kServerVersion = "0.2.85";
inline constexpr std::string_view kProtocolVersion = "2024-11-05";

// The protocol alone: the response to one request, or nothing (a notification, a
// request that is no object or has no string "method"). Knows nothing of files.
std::optional<base::json::Json> handle_request(const base::json::Json& request,
                                               const workspace_store::WorkspaceTools& tools,
                                               std::string_view server_name,
                                               std::string_view server_version);

// A "tools/call" whose tool name ends in "_add", "_move" or "_remove".
bool is_changing_call(const base::json::Json& request);

struct ServerIo {
  int in_fd = 0;
  int out_fd = 1;
  int err_fd = 2;  // only the notice about a damaged store file goes here
  std::filesystem::path store_path;
  std::filesystem::path lock_path;
};

// Serves until end of input, a read error or a line that is not UTF-8; gives the exit
// status (0).
int serve(const ServerIo& io);

// The "--mcp-serve" mode: serves workspace.json of the data directory on descriptors
// 0 and 1, then ends the process with status 0.
[[noreturn]] void run_mcp_server();

}  // namespace brackwin_core::mcp_server
