/*
 * Works out one search path for the agents and uses it both to find their executables and to set
 * up the environment they run in. `rich_path` asks the login shell for its PATH, merges it with
 * fixed directories in `build_rich_path` and keeps the result for the life of the process. The
 * `cli_*` functions look an agent up on that path, and the `_on` variants take a path from the
 * caller instead. Drawing code goes through `cli_installed_if_known`, which reads a published
 * pointer rather than joining the wait for the probe.
 */
#include "agent/bridge/discovery.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "base/child_env.h"
#include "base/piped_child.h"
#include "base/utf8.h"

namespace agent::bridge {

namespace fs = std::filesystem;
using base::process::Command;

namespace {

// As the agents will see it: with the login shell's variables.
std::optional<std::string> env_text(const char* name) {
  // A value that is not valid UTF-8 counts as unset.
  auto v = base::process::child_getenv(name);
  if (!v || !base::utf8::is_valid(*v)) return std::nullopt;
  return v;
}

// Empty pieces are dropped: "/a::/b" gives "/a" and "/b", and an empty list gives nothing.
void split_into(std::string_view list, std::vector<std::string>& out) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) out.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
}

// Relative entries are not searched: "." would run whatever `claude` sits in the
// folder the application was started from.
fs::path find_agent(Provider provider, std::string_view search_path) {
  return base::process::find_in_path(std::string(provider_executable(provider)), search_path);
}

}  // namespace

std::vector<std::string> interactive_shell_path(std::chrono::milliseconds limit) {
  std::vector<std::string> entries;
  const auto shell = env_text("SHELL");
  if (!shell || shell->empty()) return entries;

  // Startup files of an interactive shell may print text of their own, so the PATH is framed by
  // two \001 bytes and cut out from between them below.
  Command cmd({*shell, "-lic", R"(printf '\001%s\001' "$PATH")"});
  cmd.stdin_mode = base::process::Stdio::Null;
  cmd.stdout_mode = base::process::Stdio::Pipe;
  cmd.stderr_mode = base::process::Stdio::Null;
  // A session of its own keeps the interactive shell off the terminal the application may have
  // been started from.
  cmd.new_session = true;
  auto started = base::process::Child::spawn(cmd);
  if (!started.ok()) return entries;
  base::process::Child child = std::move(*started);
  const auto deadline = base::process::SteadyClock::now() + limit;
  base::process::BufferedReader out(std::move(child.stdout_pipe()));
  auto text = out.read_to_end(deadline);
  std::optional<base::process::ExitStatus> status;
  if (text.ok()) {
    // Reading and exiting share one deadline. The shell gets only the time the read left over,
    // clamped at zero once the deadline has passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::process::SteadyClock::now());
    status = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
  }
  if (!status) {
    // Time is up: the shell and anything it started go, without making the caller wait.
    base::process::reap_in_background(std::move(child));
    return entries;
  }
  if (!status->success()) return entries;

  const std::string decoded = base::utf8::lossy(*text);
  size_t first = decoded.find('\x01');
  if (first == std::string::npos) return entries;
  size_t second = decoded.find('\x01', first + 1);
  // For "hi\x01/a:/b\x01" the markers are at 2 and 8, so 5 characters from index 3 are taken:
  // "/a:/b". Without a second marker the rest of the output is used.
  std::string_view between = std::string_view(decoded).substr(
      first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  split_into(base::utf8::trim(between), entries);
  return entries;
}

// The order of insertion is the order of search, so the user's shell entries win over the fixed
// directories, and the process's own PATH comes last.
std::string build_rich_path(const std::vector<std::string>& shell_entries, std::string_view home,
                            std::string_view process_path) {
  std::vector<std::string> entries;
  for (const auto& e : shell_entries) {
    if (!e.empty()) entries.push_back(e);
  }
  entries.emplace_back("/opt/homebrew/bin");
  entries.emplace_back("/usr/local/bin");
  const std::string h(home);
  for (const char* sub : {"/.npm-global/bin", "/.local/bin", "/.volta/bin", "/.bun/bin", "/.deno/bin"}) {
    entries.push_back(h + sub);
  }
  std::error_code ec;
  // A missing nvm directory sets `ec` and the loop body never runs; an error while advancing ends
  // the walk with what was found so far.
  for (fs::directory_iterator it(h + "/.nvm/versions/node", ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so one entry that cannot be examined does not end the whole walk.
    std::error_code dir_ec;
    fs::path bin = it->path() / "bin";
    if (fs::is_directory(bin, dir_ec)) entries.push_back(bin.string());
  }
  split_into(process_path, entries);

  std::string out;
  std::unordered_set<std::string> seen;
  for (auto& e : entries) {
    // The first occurrence keeps its place. If the shell already listed /usr/local/bin, the fixed
    // entry added later is skipped.
    if (!seen.insert(e).second) continue;
    if (!out.empty()) out += ':';
    out += e;
  }
  return out;
}

namespace {
// Published once the probe has finished, for the callers that must not wait for it.
std::atomic<const std::string*> g_rich_path_ready{nullptr};
// Set by `probe_rich_path_later`; while it is set and no path is published,
// `cli_installed_if_known` answers nullopt.
std::atomic<bool> g_probe_later{false};
}  // namespace

const std::string& rich_path() {
  // Initialisation of a function-local static runs once, and other threads calling meanwhile wait
  // for it to finish. Each call then stores the same address, and the release store pairs with the
  // acquire load in `cli_installed_if_known`, so a reader that sees the pointer also sees the
  // finished string.
  static const std::string cache = [] {
    return build_rich_path(interactive_shell_path(), env_text("HOME").value_or(""), env_text("PATH").value_or(""));
  }();
  g_rich_path_ready.store(&cache, std::memory_order_release);
  return cache;
}

bool cli_installed_on(Provider provider, std::string_view search_path) {
  return !find_agent(provider, search_path).empty();
}

std::optional<std::string> cli_version_on(Provider provider, std::string_view search_path,
                                          std::chrono::milliseconds limit) {
  fs::path exe = find_agent(provider, search_path);
  if (exe.empty()) return std::nullopt;
  Command cmd({exe.string(), "--version"});
  cmd.stderr_mode = base::process::Stdio::Null;
  auto out = base::process::run(cmd, limit);
  // A version is reported only from a run that started, ended within the limit and exited with
  // success.
  if (!out.ok() || out->timed_out || !out->status.success()) return std::nullopt;
  return parse_cli_version(base::utf8::lossy(out->out));
}

bool cli_installed(Provider provider) { return cli_installed_on(provider, rich_path()); }

void probe_rich_path_later() { g_probe_later.store(true); }

std::optional<bool> cli_installed_if_known(Provider provider) {
  const std::string* path = g_rich_path_ready.load(std::memory_order_acquire);
  // If no later probe was announced, the call goes on to `rich_path` and may wait for the shell.
  if (!path && g_probe_later.load()) return std::nullopt;
  return cli_installed_on(provider, path ? *path : rich_path());
}
std::optional<std::string> cli_version(Provider provider) { return cli_version_on(provider, rich_path()); }

// Cuts the output at whitespace and at v ( ) , / and returns the first token that is a dotted
// number. "codex-cli 0.46.0" gives "codex-cli", which fails, then "0.46.0", which has three
// numeric pieces. For "v1.2.3-beta" the token before the v is empty and fails, and the next one
// yields "1.2.3".
std::optional<std::string> parse_cli_version(std::string_view output) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  for (size_t i = 0; i < output.size();) {
    size_t len = 1;
    char32_t cp = base::utf8::decode_at(output, i, &len);
    if (base::utf8::is_whitespace(cp) || cp == U'v' || cp == U'(' || cp == U')' || cp == U',' || cp == U'/') {
      tokens.push_back(output.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  tokens.push_back(output.substr(start));
  for (std::string_view token : tokens) {
    // Drops a suffix such as "-beta"; without a dash, `find` gives npos and the whole token stays.
    std::string_view part = token.substr(0, token.find('-'));
    size_t pieces = 0;
    bool ok = true;
    size_t s = 0;
    while (ok) {
      size_t dot = part.find('.', s);
      std::string_view piece = part.substr(s, dot == std::string_view::npos ? std::string_view::npos : dot - s);
      // An empty piece rejects the token, so "1." and "1..2" do not pass.
      ok = !piece.empty();
      for (char c : piece) ok = ok && c >= '0' && c <= '9';
      ++pieces;
      if (dot == std::string_view::npos) break;
      s = dot + 1;
    }
    // At least two pieces are required, so a lone number such as "2024" is not taken for a
    // version.
    if (ok && pieces >= 2) return std::string(part);
  }
  return std::nullopt;
}

std::optional<fs::path> system_cert_file() {
  for (const char* p : {"/etc/ssl/cert.pem", "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return fs::path(p);
  }
  return std::nullopt;
}

void enrich_cli_env_with(Command& command, std::string_view search_path, const std::optional<fs::path>& cert_file) {
  command.env.emplace_back("PATH", std::string(search_path));
  if (!cert_file) return;
  for (const char* var : {"NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE"}) {
    // A value the user already has for either variable is left alone; each is checked separately.
    if (!base::process::child_getenv(var)) command.env.emplace_back(var, cert_file->string());
  }
}

void enrich_cli_env(Command& command) { enrich_cli_env_with(command, rich_path(), system_cert_file()); }

}  // namespace agent::bridge
