// The `recall`, `lsp` and `astgrep` branches of the built-in tool set.

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "agent/detail/file_content.h"
#include "agent/detail/tool_output.h"
#include "agent/fs_tools.h"
#include "astgrep/lang.h"
#include "astgrep/language_files.h"
#include "astgrep/search_files.h"
#include "base/file_io.h"
#include "base/http.h"
#include "base/json.h"
#include "base/utf8.h"
#include "base/walk.h"
#include "braklog/braklog.h"
#include "lsp_client/client.h"
#include "lsp_client/protocol.h"
#include "lsp_client/server.h"

namespace agent {

namespace fs = std::filesystem;
namespace json = base::json;

struct LspCache {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<lsp_client::LspClient>> clients;
};

namespace detail {
std::shared_ptr<LspCache> new_lsp_cache() { return std::make_shared<LspCache>(); }
}  // namespace detail

namespace {

using detail::empty_result;
using detail::err;
using detail::fail;
using detail::ok;
using detail::outside;

// The largest file the `lsp` tool announces to a server.
constexpr size_t kLspFileLimit = 16u << 20;

constexpr const char* kLanguages =
    "typescript, tsx, javascript, python, go, rust, bash, json, ruby, c, cpp, css, html, yaml, markdown";
constexpr size_t kAstgrepLimit = 100;
// The largest file the `astgrep` tool searches when it is named alone.
constexpr size_t kAstgrepFileLimit = 16u << 20;

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !base::utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}

bool under(const fs::path& file, const fs::path& root) {
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty() && std::next(r) == root.end()) break;
    if (f == file.end() || *f != *r) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> FsTools::lsp_servers() const {
  std::lock_guard lock(lsp_cache_->mu);
  std::vector<std::string> names;
  for (const auto& [name, client] : lsp_cache_->clients) names.push_back(name);
  return names;
}

ToolOutput FsTools::recall(const Json& args) const {
  auto query_arg = json::get_string(args, "query");
  if (!query_arg) return fail("tool.fail.missing", {"query"});
  std::string query(base::utf8::trim(*query_arg));
  if (query.empty()) return fail("tool.fail.empty_query");
  auto service = env_text("TRELVO_SERVICE_URL");
  if (!service) return empty_result("tool.empty.recall_off");
  std::string repo_id;
  if (auto id = env_text("TRELVO_REPO_ID")) {
    repo_id = *id;
  } else {
    fs::path r = root_;
    if (!r.has_filename()) r = r.parent_path();
    std::string name = r.filename().string();
    repo_id = !name.empty() && base::utf8::is_valid(name) ? name : "default";
  }
  uint64_t k = json::get_count(args, "k").value_or(5);
  k = std::clamp<uint64_t>(k, 1, 20);
  std::string address = *service;
  while (!address.empty() && address.back() == '/') address.pop_back();
  address += "/recall";

  Json body = Json::object();
  body["query"] = query;
  body["repo_id"] = repo_id;
  body["k"] = k;
  base::http::Request req = base::http::json_post(address, json::compact(body));
  req.timeouts.overall = std::chrono::seconds(20);
  auto resp = base::http::fetch(req);
  if (!resp) return fail("tool.fail.recall", {resp.error().outermost()});
  if (resp->status >= 400) return fail("tool.fail.recall", {fmt::format("HTTP {}", resp->status)});
  auto value = json::parse(resp->body, json::Duplicates::Allow);
  if (!value) return fail("tool.fail.recall_reply", {value.error().outermost()});
  if (value->is_object()) {
    if (auto injection = json::get_string(*value, "injection"); injection && !base::utf8::trim(*injection).empty()) {
      return ok(*injection);
    }
  }
  return empty_result("tool.empty.recall");
}

ToolOutput FsTools::lsp(const Json& args) const {
  static const std::vector<std::string_view> kOperations = {
      "goToDefinition", "findReferences",       "hover",         "documentSymbol", "workspaceSymbol",
      "goToImplementation", "prepareCallHierarchy", "incomingCalls", "outgoingCalls"};
  auto op = json::get_string(args, "operation");
  if (!op) return fail("tool.fail.missing", {"operation"});
  if (std::find(kOperations.begin(), kOperations.end(), *op) == kOperations.end()) {
    return fail("tool.fail.lsp_operation", {*op});
  }
  auto file_path = json::get_string(args, "filePath");
  if (!file_path) return fail("tool.fail.missing", {"filePath"});
  // Every path the tools touch stays inside the project. The client is handed the
  // checked path joined to the root, never the model's text: a relative name would
  // otherwise be resolved from wherever the application was started.
  auto root = open_root();
  if (!root || !root->place(*file_path).ok()) return err(outside());
  const fs::path file = root->path_of(*file_path);
  const std::string key = "." + std::string(::astgrep::file_extension(*file_path).value_or(""));
  auto server = lsp_client::server::ServerConfig::for_extension(key);
  if (!server || !server->found()) {
    return fail("tool.fail.lsp_no_server", {key});
  }
  const uint32_t line = static_cast<uint32_t>(json::get_count(args, "line").value_or(1) & 0xFFFFFFFFu);
  const uint32_t character = static_cast<uint32_t>(json::get_count(args, "character").value_or(1) & 0xFFFFFFFFu);
  const std::string query = json::get_string(args, "query").value_or("");
  // The file is read here, through the root's descriptor like read_file, before any
  // server is started: a name that is not in the project reaches no server.
  std::string text;
  if (*op != "workspaceSymbol") {
    // Only a regular file, and within a bound: the text goes to the server whole (and
    // escaped once more), so a huge file would take several times its size.
    auto read = root->read_file(*file_path, kLspFileLimit);
    if (!read.ok()) {
      if (read.error().kind() == base::ErrorKind::Outside) return err(outside());
      if (read.error().kind() == base::ErrorKind::Unsupported) return fail("tool.fail.lsp_not_regular");
      if (read.error().kind() == base::ErrorKind::InvalidData) {
        return fail("tool.fail.lsp_too_large", {std::to_string(kLspFileLimit >> 20)});
      }
      if (read.error().code() == ENOENT) return fail("tool.fail.lsp_missing", {*file_path});
      return fail("tool.fail.lsp_open", {detail::errno_text(read.error().code())});
    }
    text = std::move(read).value();
  }

  // Held across connection and query, so calls of one tool set reach a server one at a
  // time.
  std::lock_guard lock(lsp_cache_->mu);
  auto& slot = lsp_cache_->clients[server->name];
  if (!slot) {
    lsp_client::LspClient::Options options;
    options.request_timeout = lsp_timings_.request_timeout;
    options.open_delay = lsp_timings_.open_delay;
    options.exit_grace = lsp_timings_.exit_grace;
    auto client = lsp_client::LspClient::connect(*server, root_, options);
    if (!client) {
      lsp_cache_->clients.erase(server->name);
      return fail("tool.fail.lsp_connect", {server->name, client.error().outermost()});
    }
    slot = std::move(*client);
  }
  lsp_client::LspClient& c = *slot;
  if (*op != "workspaceSymbol") {
    if (auto st = c.open_file(file, std::move(text)); !st) return fail("tool.fail.lsp_open", {st.error().outermost()});
  }
  base::Result<Json> result = Json(nullptr);
  if (*op == "goToDefinition") result = c.definition(file, line, character);
  else if (*op == "findReferences") result = c.references(file, line, character);
  else if (*op == "hover") result = c.hover(file, line, character);
  else if (*op == "documentSymbol") result = c.document_symbol(file);
  else if (*op == "workspaceSymbol") result = c.workspace_symbol(query);
  else if (*op == "goToImplementation") result = c.implementation(file, line, character);
  else if (*op == "prepareCallHierarchy") result = c.prepare_call_hierarchy(file, line, character);
  else if (*op == "incomingCalls") result = c.incoming_calls(file, line, character);
  else result = c.outgoing_calls(file, line, character);
  if (!result) return fail("tool.fail.lsp", {result.error().outermost()});
  return ok(lsp_client::protocol::format_result(*op, *result, base::utf8::lossy(root_.string())));
}

ToolOutput FsTools::astgrep(const Json& args) const {
  auto pattern = json::get_string(args, "pattern");
  if (!pattern) return fail("tool.fail.missing", {"pattern"});
  auto lang_name = json::get_string(args, "lang");
  if (!lang_name) return fail("tool.fail.missing", {"lang"});
  auto lang = ::astgrep::lang::parse_lang(*lang_name);
  if (!lang) return fail("tool.fail.astgrep_lang", {*lang_name, kLanguages});
  auto root = open_root();
  if (!root) return err(outside());
  const std::string rel = json::get_string(args, "path").value_or(".");
  auto dir = root->open_dir(rel);
  // A file of the project is searched alone, whatever its extension (the model named it).
  std::optional<::astgrep::FileToSearch> one_file;
  if (!dir.ok() && dir.error().code() == ENOTDIR) {
    // Only a regular file, opened without waiting and read within a bound: a pipe's
    // open or read would hold the turn for ever, and the text is held whole and parsed.
    auto read = root->read_file(rel, kAstgrepFileLimit);
    if (!read.ok()) {
      if (read.error().kind() == base::ErrorKind::Outside) return err(outside());
      if (read.error().kind() == base::ErrorKind::Unsupported) return err(detail::not_regular());
      if (read.error().kind() == base::ErrorKind::InvalidData) {
        return fail("tool.fail.too_large", {std::to_string(kAstgrepFileLimit >> 20)});
      }
      return fail("tool.fail.file_read", {detail::errno_text(read.error().code())});
    }
    const std::string shown_path = base::utf8::lossy(fs::path(rel).lexically_normal().generic_string());
    one_file = ::astgrep::FileToSearch{shown_path, shown_path, std::move(read).value()};
  } else if (!dir.ok()) {
    // A refused path is said so; searching the whole project instead would answer a
    // different question.
    return err(outside());
  }
  const fs::path canon_root = root->canonical();
  auto shown = [&](const base::WalkEntry& e) {
    const fs::path file(e.path);
    std::string display;
    for (const fs::path* base : {&root->path(), &canon_root}) {
      if (display.empty() && under(file, *base)) {
        display = file.lexically_relative(*base).generic_string();
      }
    }
    if (display.empty()) display = file.string();
    return base::utf8::lossy(display);
  };
  // Each file is read in the folder the walk listed, never by name from the root again.
  ::astgrep::FileSource files;
  if (one_file) {
    files = [&one_file](const ::astgrep::FileSink& sink) { sink(std::move(*one_file)); };
  } else {
    files = ::astgrep::language_files(dir->get(), root->path_of(rel), *lang, shown);
  }
  auto found = ::astgrep::search_files(
      *pattern, lang->language(), std::move(files),
      {.limit = kAstgrepLimit}, [](const ::astgrep::FileToSearch& file, const base::Error& error) {
        BRAKLOG_WARN("agent", "astgrep parse error in {}: {}", file.shown, error.outermost());
      });
  std::vector<::astgrep::Match>& matches = found.matches;
  if (matches.empty()) return empty_result("tool.empty.astgrep", {*pattern});
  std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
    if (a.file != b.file) return a.file < b.file;
    return a.line < b.line;
  });
  std::string out = fmt::format("{} 매치 찾음{}: {}", matches.size(),
                                matches.size() == kAstgrepLimit ? " (100개로 제한)" : "", *pattern);
  const std::string* previous = nullptr;
  for (const auto& m : matches) {
    if (previous == nullptr || *previous != m.file) out += fmt::format("\n  {}:", m.file);
    out += fmt::format("\n    {}: {}", m.line, m.text);
    previous = &m.file;
  }
  return ok(std::move(out));
}

}  // namespace agent
