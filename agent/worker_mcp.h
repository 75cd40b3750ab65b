#pragma once
// The worker's MCP connector over a project's `.brackwin/mcp.json`: the consent store
// decides, an unknown configuration is put to the user, and the servers connect.

#include <memory>

#include "agent/mcp.h"
#include "agent/mcp_consent.h"
#include "agent/worker.h"

namespace agent {

class ProjectMcpConnector final : public McpConnector {
 public:
  explicit ProjectMcpConnector(mcp::McpConsent consent = {}, mcp::ConnectOptions options = {})
      : consent_(std::move(consent)), options_(options) {}

  Outcome connect(const std::filesystem::path& root, const Approver& approver, const Cancel& cancel) override;

 private:
  mcp::McpConsent consent_;
  mcp::ConnectOptions options_;
};

}  // namespace agent
