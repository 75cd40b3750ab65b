#pragma once
// The published versions of the command-line agents, looked up with `npm view`.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace updater {

// Whether `candidate` is greater than `reference`, comparing the numeric parts before
// the first "-" position by position (missing parts are 0, unreadable ones too; no
// white space is removed).
bool semver_gt(std::string_view candidate, std::string_view reference);

// "@anthropic-ai/claude-code" for "claude", "@openai/codex" for "codex", else empty.
std::string_view npm_package(std::string_view provider);

struct NpmLookup {
  std::string path_var;  // the PATH that `npm` is looked up on and runs with
  std::vector<std::pair<std::string, std::optional<std::string>>> env;  // applied to the child's environment
  std::filesystem::path cwd;  // HOME, so that no project's .npmrc applies
  std::chrono::milliseconds limit{std::chrono::seconds(60)};
};

// The latest published version of `package` (`npm view <package> version`, trimmed),
// or nothing when npm is missing, fails, hangs past the limit or prints nothing.
std::optional<std::string> npm_latest_version(std::string_view package, const NpmLookup& lookup);

}  // namespace updater
