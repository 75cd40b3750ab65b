#pragma once
// Where the CLI agents are found and what environment they run with. The search path
// is computed once per process: the interactive login shell's PATH, the usual package
// manager directories, nvm's Node.js versions, then the process's own PATH.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/bridge/types.h"
#include "base/process.h"

namespace agent::bridge {

inline constexpr std::chrono::milliseconds kShellProbeLimit{1500};
inline constexpr std::chrono::milliseconds kVersionLimit{10000};

// The interactive login shell's PATH entries; empty on any failure. A shell still
// running at the limit is killed with its whole group.
std::vector<std::string> interactive_shell_path(std::chrono::milliseconds limit = kShellProbeLimit);

// The search path from its parts: shell entries, the fixed directories under `home`,
// nvm's version directories, then `process_path`; no empty or repeated entries.
std::string build_rich_path(const std::vector<std::string>& shell_entries, std::string_view home,
                            std::string_view process_path);

// The process-wide search path, probed on first use (a caller waits for the probe).
const std::string& rich_path();

// The application probes the search path after its window's first frame, off the UI
// thread; from this call on, `cli_installed_if_known` does not wait for the probe.
void probe_rich_path_later();

bool cli_installed(Provider provider);
// For what is drawn: as `cli_installed`, except that after `probe_rich_path_later` it
// gives nullopt instead of waiting while the search path is still unknown.
std::optional<bool> cli_installed_if_known(Provider provider);
std::optional<std::string> cli_version(Provider provider);
// The same, on an explicit search path.
bool cli_installed_on(Provider provider, std::string_view search_path);
std::optional<std::string> cli_version_on(Provider provider, std::string_view search_path,
                                          std::chrono::milliseconds limit = kVersionLimit);
// The first dotted number of a `--version` output ("codex-cli 0.46.0" gives "0.46.0").
std::optional<std::string> parse_cli_version(std::string_view output);

// The system's CA bundle, when one of the usual files exists.
std::optional<std::filesystem::path> system_cert_file();

// PATH = rich_path, plus the certificate variables the process does not set itself.
void enrich_cli_env(base::process::Command& command);
void enrich_cli_env_with(base::process::Command& command, std::string_view search_path,
                         const std::optional<std::filesystem::path>& cert_file);

}  // namespace agent::bridge
