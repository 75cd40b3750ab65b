#include "brackwin/updates/cli_version_check.h"

namespace brackwin {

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
  std::lock_guard lock(slot.mutex);
  slot.offers = std::move(found);
}

}  // namespace brackwin
