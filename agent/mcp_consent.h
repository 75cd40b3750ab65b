#pragma once
// The user's consent to start a project's MCP servers. `.brackwin/mcp.json` names
// commands that came with the project (a cloned repository, say), so nothing it names
// runs before the user has agreed once for that project and that exact file content.
//
//   McpConsent consent;                          // mcp_consent.json in the data directory
//   ProjectServers s = open_project_servers(root, approver, cancel, consent);
//   switch (s.outcome) { ... }                   // s.tools: what the pane caches
//
// The key is (canonical project root, SHA-256 of the bytes of mcp.json that were
// parsed); a changed file asks again.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "agent/mcp.h"
#include "agent/model/model.h"
#include "base/result.h"

namespace agent::mcp {

// The name the approval request carries. No tool set defines it, so permission modes
// never answer it on the user's behalf.
inline constexpr std::string_view kConsentToolName = "mcp_servers";

// The configuration as read, with the digest of exactly the bytes that were parsed.
struct LoadedConfig {
  McpConfig config;
  std::string sha256;  // lower-case hex; empty for a missing file
};
// Like McpConfig::load, keeping the digest of the file's bytes.
base::Result<LoadedConfig> load_config(const std::filesystem::path& path);

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The servers the consent starts: per server a line "name: command arg…", then one line
// per variable it sets, "  NAME=value", marked "  ⚠ NAME=value" when the variable
// changes which code runs. Words that a shell would need quoted are quoted, control
// characters escaped, so the lines are exactly what runs and no value makes a line of
// its own.
inline constexpr std::string_view kEnvMark = "  ";
inline constexpr std::string_view kChangesWhatRunsMark = "  ⚠ ";
std::string consent_preview(const McpConfig& config);

// Whether an environment variable changes which code a program runs: the dynamic
// loader's (LD_*, DYLD_*), interpreters' options and module paths (PYTHONPATH,
// NODE_OPTIONS, PERL5LIB, RUBYOPT, …), PATH and the like.
bool changes_what_runs(std::string_view name);

// `word` as a POSIX shell reads it back: as it is when plain, else quoted ('…', or
// $'…' with escapes when it holds control characters).
std::string shell_word(std::string_view word);

class McpConsent {
 public:
  // The store `mcp_consent.json` in the data directory.
  McpConsent();
  explicit McpConsent(std::filesystem::path store);

  const std::filesystem::path& store() const { return store_; }

  // Whether this project root and digest were agreed to. The root is canonicalised.
  bool known(const std::filesystem::path& root, std::string_view sha256) const;
  // Records the agreement (read, add, atomic write under the store's lock file). A
  // damaged store is kept aside as "<name>.corrupt" before it is rewritten.
  base::Status remember(const std::filesystem::path& root, std::string_view sha256) const;

 private:
  std::filesystem::path store_;
};

struct ProjectServers {
  enum class Outcome {
    NoServers,  // no file, an unreadable or invalid one, or no server in it: cache nothing
    Connected,  // consent known or given: `tools` holds the connected servers (maybe none)
    Refused,    // the user said no: `tools` is an empty set, to be cached so the pane is not asked again
    Stopped,    // the stop flag was set while asking: nothing started, stored or to be cached
  };
  Outcome outcome = Outcome::NoServers;
  std::shared_ptr<McpTools> tools;  // set for Connected and Refused
};

// Loads `root`/.brackwin/mcp.json and, when it names servers, asks for consent unless
// the store knows it (approver.approve(kConsentToolName, consent_preview(...))), then
// connects. `cancel` is read after the approver returns: a stop while asking wins over
// its answer.
ProjectServers open_project_servers(const std::filesystem::path& root, const Approver& approver,
                                    const Cancel& cancel, const McpConsent& consent,
                                    const ConnectOptions& options = {});

}  // namespace agent::mcp
