/*
 * Finds out which CLI agents are older than what npm publishes and leaves them as offers in a
 * shared slot. The sources are built first, a function for the installed side and a lookup for the
 * npm side, so either can be replaced; the check then asks both for each agent and touches the
 * slot only at the end.
 */
#include "brackwin/updates/cli_version_check.h"

#include <cstdlib>

#include "agent/bridge/discovery.h"
#include "base/process.h"

namespace brackwin {

CliVersionSources cli_version_sources_on(std::string_view search_path) {
  CliVersionSources sources;
  std::string path(search_path);
  sources.installed = [path](agent::bridge::Provider p) { return agent::bridge::cli_version_on(p, path); };
  base::process::Command scratch;
  // The scratch command is never run; it only collects the environment that npm is to get.
  agent::bridge::enrich_cli_env_with(scratch, path, agent::bridge::system_cert_file());
  sources.npm.env = std::move(scratch.env);
  sources.npm.path_var = path;
  // No project's .npmrc applies in HOME.
  const char* home = std::getenv("HOME");
  sources.npm.cwd = home && *home ? home : "/";
  return sources;
}

CliVersionSources cli_version_sources() { return cli_version_sources_on(agent::bridge::rich_path()); }

void cli_version_check(const CliVersionSources& sources, CliUpdatesSlot& slot) {
  using agent::bridge::Provider;
  std::vector<CliUpdateOffer> found;
  for (Provider provider : {Provider::Claude, Provider::Codex}) {
    std::optional<std::string> installed = sources.installed ? sources.installed(provider) : std::nullopt;
    auto package = updater::npm_package(agent::bridge::provider_executable(provider));
    std::optional<std::string> latest = updater::npm_latest_version(package, sources.npm);
    if (installed && latest && semver_gt(*latest, *installed))
      found.push_back(CliUpdateOffer{provider, std::move(*installed), std::move(*latest)});
  }
  if (found.empty()) return;
  // All lookups are done by now, so the lock covers just the move.
  std::lock_guard lock(slot.mutex);
  slot.offers = std::move(found);
}

}  // namespace brackwin
