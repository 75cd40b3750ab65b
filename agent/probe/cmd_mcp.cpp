// mcp ROOT [TOOL 'JSON']: starts the MCP servers of ROOT/.brackwin/mcp.json, asking for
// consent on the terminal as the window would (a known project and file content is not
// asked again), then lists the offered tools, or calls one and prints its output and
// error flag.

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

#include "agent/mcp.h"
#include "agent/mcp_consent.h"
#include "base/json.h"
#include "tools/bwprobe/probe.h"

namespace {

struct TerminalApprover final : agent::Approver {
  bool approve(std::string_view name, std::string_view preview) const override {
    std::fprintf(stderr, "%.*s\n[%.*s] y/N? ", static_cast<int>(preview.size()), preview.data(),
                 static_cast<int>(name.size()), name.data());
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
  }
};

int mcp_usage() {
  std::fprintf(stderr, "usage: bwprobe mcp ROOT [TOOL 'JSON']\n");
  return 2;
}

}  // namespace

BWPROBE_COMMAND(mcp, "ROOT [TOOL 'JSON']") {
  if (args.size() != 1 && args.size() != 3) return mcp_usage();
  std::optional<base::json::Json> arguments;
  if (args.size() == 3) {
    auto parsed = base::json::parse(args[2]);
    if (!parsed.ok()) {
      std::fprintf(stderr, "bad JSON: %s\n", parsed.error().outermost().c_str());
      return 2;
    }
    arguments = *parsed;
  }
  auto loaded = agent::mcp::load_config(std::filesystem::path(args[0]) / ".brackwin" / "mcp.json");
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", loaded.error().chain().c_str());
    return 1;
  }
  TerminalApprover approver;
  std::atomic<bool> stop{false};
  agent::FlagCancel cancel(stop);
  agent::mcp::McpConsent consent;
  auto servers = agent::mcp::open_project_servers(args[0], approver, cancel, consent);
  using Outcome = agent::mcp::ProjectServers::Outcome;
  if (servers.outcome == Outcome::NoServers) {
    std::cout << "no MCP servers configured" << std::endl;
    return 0;
  }
  if (servers.outcome != Outcome::Connected) {
    std::cout << "not started (no consent)" << std::endl;
    return 1;
  }
  if (!arguments) {
    for (const auto& name : servers.tools->server_names()) std::cout << "server " << name << "\n";
    for (const auto& def : servers.tools->defs()) std::cout << def.name << "\t" << def.description << "\n";
    std::cout.flush();
    return 0;
  }
  agent::ToolOutput out = servers.tools->run(args[1], *arguments);
  std::cout << out.text << "\n" << (out.is_error ? "is_error: true" : "is_error: false") << std::endl;
  return 0;
}
