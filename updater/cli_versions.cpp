#include "updater/cli_versions.h"
#include "updater/detail/text.h"

#include <algorithm>

#include "base/piped_child.h"
#include "base/process.h"
#include "base/utf8.h"

namespace updater {

namespace {

// Reads the numeric parts one at a time, without allocating.
struct Parts {
  std::string_view rest;
  bool done = false;
  explicit Parts(std::string_view v) : rest(v.substr(0, v.find('-'))) {}
  // The next part, 0 once the parts are used up.
  uint64_t next() {
    if (done) return 0;
    size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    if (dot == std::string_view::npos) done = true;
    else rest.remove_prefix(dot + 1);
    uint64_t value = 0;
    if (part.empty()) return 0;
    for (char c : part) {
      if (c < '0' || c > '9') return 0;
      uint64_t digit = static_cast<uint64_t>(c - '0');
      if (value > (UINT64_MAX - digit) / 10) return 0;
      value = value * 10 + digit;
    }
    return value;
  }
};

using detail::trim_ascii;

}  // namespace

bool semver_gt(std::string_view candidate, std::string_view reference) {
  Parts a(candidate), b(reference);
  while (!a.done || !b.done) {
    uint64_t x = a.next(), y = b.next();
    if (x != y) return x > y;
  }
  return false;
}

std::string_view npm_package(std::string_view provider) {
  if (provider == "claude") return "@anthropic-ai/claude-code";
  if (provider == "codex") return "@openai/codex";
  return "";
}

std::optional<std::string> npm_latest_version(std::string_view package, const NpmLookup& lookup) {
  namespace proc = base::process;
  std::filesystem::path npm = proc::find_in_path("npm", lookup.path_var);
  if (npm.empty()) return std::nullopt;
  proc::Command cmd({npm.string(), "view", std::string(package), "version"});
  cmd.env = lookup.env;
  cmd.env.emplace_back("PATH", lookup.path_var);
  cmd.cwd = lookup.cwd;
  cmd.stdin_mode = proc::Stdio::Null;
  cmd.stdout_mode = proc::Stdio::Pipe;
  cmd.stderr_mode = proc::Stdio::Null;
  auto child = proc::PipedChild::spawn(cmd);
  if (!child.ok()) return std::nullopt;
  // A version is a few bytes: output beyond the cap is not read on. Every early return
  // drops the child, which kills its group and reaps it in the background.
  constexpr size_t kCap = 64 * 1024;
  const proc::Deadline deadline = proc::deadline_in(lookup.limit);
  while (!child->out().input_ended()) {
    if (!child->out().fill(deadline).ok()) return std::nullopt;
    if (child->out().buffered().size() > kCap) return std::nullopt;
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - proc::SteadyClock::now());
  auto status = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!status || !status->success()) return std::nullopt;
  std::string text = base::utf8::lossy(child->out().buffered());
  std::string_view version = trim_ascii(text);
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

}  // namespace updater
