#pragma once
// The CLI agents' version check: the installed `claude` and `codex` against the
// versions published on npm, run once on a thread of its own.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/bridge/types.h"
#include "updater/cli_versions.h"

namespace brackwin {

using updater::semver_gt;

// One agent whose published version is newer than the installed one.
struct CliUpdateOffer {
  agent::bridge::Provider provider;
  std::string installed;
  std::string latest;
  bool operator==(const CliUpdateOffer&) const = default;
};

// The window's list of offers; the composer takes entries out of it.
struct CliUpdatesSlot {
  std::mutex mutex;
  std::vector<CliUpdateOffer> offers;
  // Grows when the check has answered, so that a window can tell it has news to draw.
  uint64_t checks = 0;
};

struct CliVersionSources {
  // The version the installed agent reports, nothing when it is missing.
  std::function<std::optional<std::string>(agent::bridge::Provider)> installed;
  // How `npm` is found and run: the agents' search path and environment, in HOME.
  updater::NpmLookup npm;
};

// The agents' own lookup on `search_path`: each agent's reported version, and `npm`
// found on that path and run with the agents' environment in HOME.
CliVersionSources cli_version_sources_on(std::string_view search_path);
// The same on the agents' process-wide search path. Computing it may take the login
// shell's probe time: call it on the check thread.
CliVersionSources cli_version_sources();

// Looks both agents up (claude first; npm is asked for each, installed or not) and,
// when at least one is outdated, replaces the slot's list with the offers. Nothing is
// logged; a failed lookup only means no offer for that agent.
void cli_version_check(const CliVersionSources& sources, CliUpdatesSlot& slot);

}  // namespace brackwin
