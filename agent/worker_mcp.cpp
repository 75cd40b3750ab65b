/*
 * Translates the result of opening a project's MCP servers into the outcome by which the worker
 * decides whether to cache a tool set.
 */
#include "agent/worker_mcp.h"

namespace agent {

McpConnector::Outcome ProjectMcpConnector::connect(const std::filesystem::path& root, const Approver& approver,
                                                   const Cancel& cancel) {
  mcp::ProjectServers servers = mcp::open_project_servers(root, approver, cancel, consent_, options_);
  Outcome out;
  switch (servers.outcome) {
    case mcp::ProjectServers::Outcome::NoServers: out.kind = Kind::NoServers; break;
    case mcp::ProjectServers::Outcome::Connected: out.kind = Kind::Connected; break;
    case mcp::ProjectServers::Outcome::Refused: out.kind = Kind::Refused; break;
    case mcp::ProjectServers::Outcome::Stopped: out.kind = Kind::Stopped; break;
  }
  if (out.kind == Kind::Connected || out.kind == Kind::Refused) {
    // Without a tool set an empty one stands in, so the count below never dereferences null.
    if (!servers.tools) servers.tools = std::make_shared<mcp::McpTools>();
    out.set.connected = servers.tools->server_count();
    // Copied before the next line moves the pointer out; in the other order `servers` would end up
    // null.
    out.set.servers = servers.tools;
    out.set.tools = std::move(servers.tools);
  }
  return out;
}

}  // namespace agent
