#include "updater/cli_versions.h"
#include "updater/detail/text.h"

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
  std::filesystem::path npm = base::process::find_in_path("npm", lookup.path_var);
  if (npm.empty()) return std::nullopt;
  base::process::Command cmd({npm.string(), "view", std::string(package), "version"});
  cmd.env = lookup.env;
  cmd.env.emplace_back("PATH", lookup.path_var);
  cmd.cwd = lookup.cwd;
  cmd.stderr_mode = base::process::Stdio::Null;
  auto ran = base::process::run(cmd, lookup.limit);
  if (!ran.ok() || ran->timed_out || !ran->status.success()) return std::nullopt;
  constexpr size_t kCap = 64 * 1024;
  std::string text = base::utf8::lossy(std::string_view(ran->out).substr(0, kCap));
  std::string_view version = trim_ascii(text);
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

}  // namespace updater
