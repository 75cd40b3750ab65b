/*
 * Asks the user before a project's MCP servers are started and remembers the agreement in a JSON
 * store. One read of the configuration gives both the parsed servers and a digest of the text; the
 * pair of project root and digest is looked up in the store, and an unknown pair leads to a
 * question showing the command lines and variables. Only an agreement, old or new, reaches the
 * connection step, which uses the configuration already in memory. The store is read afresh at
 * each lookup, and additions are made under a lock file beside it.
 */
#include "agent/mcp_consent.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/json.h"
#include "base/utf8.h"
#include "braklog/braklog.h"
#include "braklog/keep_aside.h"
#include "brackwin_core/file_lock.h"
#include "brackwin_core/session.h"

namespace agent::mcp {

namespace fs = std::filesystem;
namespace json = base::json;

// Two hex digits per digest byte, so 32 bytes give 64 characters. A failed digest gives an empty
// string, which known() never accepts as agreed.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) return "";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// The text is read once and both parsed and hashed, so the digest cannot belong to a different
// content than the servers returned with it.
base::Result<LoadedConfig> load_config(const fs::path& path) {
  TRY_ASSIGN(text, read_config_text(path));
  if (!text) return LoadedConfig{};
  TRY_ASSIGN(config, McpConfig::parse(*text));
  return LoadedConfig{std::move(config), sha256_hex(*text)};
}

bool changes_what_runs(std::string_view name) {
  // The loader's, the interpreters' and the search paths' variables: with them a
  // harmless-looking command line runs code the project brought along.
  static constexpr std::string_view kPrefixes[] = {"LD_", "DYLD_"};
  // Compared whole and case-sensitively, which is why the npm prefix variable is listed in both
  // spellings.
  static constexpr std::string_view kNames[] = {
      "PATH",          "PYTHONPATH",     "PYTHONHOME",      "PYTHONSTARTUP",   "PYTHONUSERBASE",
      "PYTHONEXECUTABLE", "NODE_OPTIONS", "NODE_PATH",      "PERL5LIB",        "PERLLIB",
      "PERL5OPT",      "RUBYOPT",        "RUBYLIB",         "GEM_HOME",        "GEM_PATH",
      "BUNDLE_GEMFILE", "BASH_ENV",      "ENV",             "CLASSPATH",       "JAVA_TOOL_OPTIONS",
      "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "LUA_PATH",      "LUA_CPATH",       "GCONV_PATH",
      "TCLLIBPATH",    "R_LIBS",         "R_PROFILE",       "PHPRC",           "PHP_INI_SCAN_DIR",
      "GIT_EXEC_PATH", "NPM_CONFIG_PREFIX", "npm_config_prefix", "HOME",        "XDG_CONFIG_HOME"};
  // substr clamps to the name's length, so a name shorter than the prefix simply does not match:
  // "LD_PRELOAD" does, "LD" and "OLD_PATH" do not.
  for (std::string_view p : kPrefixes)
    if (name.substr(0, p.size()) == p) return true;
  for (std::string_view n : kNames)
    if (name == n) return true;
  return false;
}

std::string shell_word(std::string_view word) {
  if (word.empty()) return "''";
  bool plain = true, control = false;
  for (char c : word) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) control = true;
    // Bytes from 0x80 up count as plain, so UTF-8 text alone does not force quoting; a space, a
    // quote or a dollar sign does.
    if (!(std::isalnum(u) || std::string_view("_@%+=:,./-").find(c) != std::string_view::npos || u >= 0x80)) plain = false;
  }
  if (plain) return std::string(word);
  std::string out;
  if (!control) {
    out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  // Control characters are written as escapes, so that no value can start a line of
  // its own in the question.
  out = "$'";
  for (char c : word) {
    auto u = static_cast<unsigned char>(c);
    // In this form the backslash starts an escape, so it must be escaped as well as the quote; in
    // the plain single-quoted form above it stands for itself.
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      // Padded to two digits, so byte 0x01 followed by "b" is written \x01b and stays distinct
      // from byte 0x1b.
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string consent_preview(const McpConfig& config) {
  // Names, whole command lines and every variable set: the window puts its own words
  // around them, in the interface language. Words are quoted as a shell would need
  // them, so what is shown is exactly what runs.
  std::string out;
  for (const auto& s : config.servers) {
    // The break goes before every server but the first, so the text does not end in an empty line.
    if (!out.empty()) out += '\n';
    out += shell_word(s.name);
    out += ": ";
    out += shell_word(s.command);
    for (const auto& a : s.args) {
      out += ' ';
      out += shell_word(a);
    }
    for (const auto& [name, value] : s.env) {
      out += '\n';
      out += changes_what_runs(name) ? kChangesWhatRunsMark : kEnvMark;
      out += shell_word(name);
      out += '=';
      out += shell_word(value);
    }
  }
  return out;
}

namespace {

// Resolving links and dots gives one key for a project however its folder was reached. When that
// fails, the absolute path is used instead.
std::string canonical_text(const fs::path& root) {
  std::error_code ec;
  fs::path c = fs::canonical(root, ec);
  return (ec ? fs::absolute(root, ec) : c).string();
}

// Swaps the extension: mcp_consent.json is guarded by mcp_consent.lock in the same folder.
fs::path lock_path_of(const fs::path& store) {
  fs::path lock = store;
  lock.replace_extension(".lock");
  return lock;
}

// The stored pairs; a missing file is none. A file that is not an array of pairs is
// damaged: `damaged` is set so the writer can keep it aside.
Json read_store(const fs::path& store, bool* damaged) {
  if (damaged) *damaged = false;
  auto text = base::read_whole_file(store);
  if (!text) return Json::array();
  auto value = json::parse(*text, json::Duplicates::Allow);
  if (!value || !value->is_array()) {
    if (damaged) *damaged = true;
    return Json::array();
  }
  return *value;
}

// Both fields must match within one entry; the same digest agreed to for another project does not
// count.
bool contains(const Json& entries, std::string_view project, std::string_view sha) {
  for (const Json& e : entries) {
    if (json::get_string(e, "project") == std::optional<std::string>(std::string(project)) &&
        json::get_string(e, "sha256") == std::optional<std::string>(std::string(sha))) {
      return true;
    }
  }
  return false;
}

}  // namespace

McpConsent::McpConsent() : store_(brackwin_core::session::data_dir() / "mcp_consent.json") {}
McpConsent::McpConsent(fs::path store) : store_(std::move(store)) {}

bool McpConsent::known(const fs::path& root, std::string_view sha256) const {
  if (sha256.empty()) return false;
  return contains(read_store(store_, nullptr), canonical_text(root), sha256);
}

base::Status McpConsent::remember(const fs::path& root, std::string_view sha256) const {
  std::error_code ec;
  if (auto made = base::make_folders(store_.parent_path(), true); !made.ok()) ec.assign(made.error().code(), std::generic_category());
  auto lock = brackwin_core::file_lock::FileLock::acquire(lock_path_of(store_));
  bool damaged = false;
  // Read only after the lock is requested, so that an entry another process has just added is kept
  // in the rewrite.
  Json entries = read_store(store_, &damaged);
  const std::string project = canonical_text(root);
  // An agreement already stored is not added twice, and the file is left untouched. A damaged
  // store reads as empty, so it goes on to the next step.
  if (contains(entries, project, sha256)) return base::ok_status();
  if (damaged) {
    auto aside = braklog::keep_aside(store_, "agent");
    // Returning here leaves the damaged file in place rather than writing over it.
    if (!aside.ok()) return std::move(aside).error().context("keep damaged " + store_.string() + " aside");
  }
  Json entry = Json::object();
  entry["project"] = project;
  entry["sha256"] = std::string(sha256);
  entries.push_back(std::move(entry));
  return brackwin_core::session::atomic_write_json(store_, entries);
}

ProjectServers open_project_servers(const fs::path& root, const Approver& approver, const Cancel& cancel,
                                    const McpConsent& consent, const ConnectOptions& options) {
  ProjectServers out;
  auto loaded = load_config(root / ".brackwin" / "mcp.json");
  // A load error and an empty server list end alike: nobody is asked, the outcome stays NoServers
  // and tools stays null.
  if (!loaded || loaded->config.servers.empty()) return out;
  if (!consent.known(root, loaded->sha256)) {
    bool yes = approver.approve(kConsentToolName, consent_preview(loaded->config));
    // Tested before the answer, so a yes given during a stop is neither stored nor acted on.
    if (cancel.is_cancelled()) {
      out.outcome = ProjectServers::Outcome::Stopped;
      return out;
    }
    if (!yes) {
      out.outcome = ProjectServers::Outcome::Refused;
      // An empty set rather than null, so the caller has something to cache for the refusal.
      out.tools = std::make_shared<McpTools>();
      return out;
    }
    if (auto st = consent.remember(root, loaded->sha256); !st) {
      // The servers still start this time; the user is asked again next time.
      BRAKLOG_WARN("agent", "MCP consent not stored: {}", st.error().chain());
    }
  }
  out.outcome = ProjectServers::Outcome::Connected;
  // Relative paths in the project's file mean the project's folders.
  ConnectOptions in_project = options;
  // Replaces any working directory the caller put in the options; the other options pass through.
  in_project.cwd = root;
  out.tools = std::make_shared<McpTools>(McpTools::connect_all(loaded->config, in_project));
  return out;
}

}  // namespace agent::mcp
