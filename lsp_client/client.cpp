/*
 * Runs a language server as a child process and speaks JSON-RPC with it over its stdin and stdout.
 * `connect` spawns the child and completes the initialize handshake before handing out a client;
 * the query methods then build their parameters and go through `rpc`, which writes one request and
 * reads messages until the matching reply. Requests sent by the server are answered inside that
 * same read loop, so they wait while no call is running. Calls block, each `rpc` up to the request
 * timeout, and once `child_` is gone they return the stopped error.
 */
#include "lsp_client/client.h"

#include <errno.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/file_io.h"
#include "base/utf8.h"
#include "braklog/braklog.h"
#include "lsp_client/framing.h"
#include "lsp_client/operation.h"
#include "lsp_client/uri.h"

namespace lsp_client {

namespace json = base::json;
using base::process::deadline_in;

namespace {

constexpr std::string_view kLog = "lsp_client";

// Makes the arguments in the log readable: `a"b` becomes `"a\"b"`. Other characters, line breaks
// included, pass through unchanged, so this is no shell quoting.
std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quote_text(items[i]);
  }
  return out + "]";
}

// LSP numbers its symbol kinds from 1 to 26, and the loop offers all of them, for documents and
// for the workspace alike.
Json symbol_kinds() {
  Json values = Json::array();
  for (int k = 1; k <= 26; ++k) values.push_back(k);
  return Json{{"symbolKind", Json{{"valueSet", values}}}};
}

Json initialize_params(const std::string& root_uri) {
  Json params = Json::object();
  params["processId"] = static_cast<int64_t>(getpid());
  params["rootUri"] = root_uri;
  params["workspaceFolders"] = Json::array({Json{{"name", "workspace"}, {"uri", root_uri}}});
  Json text_document = Json::object();
  // Allows the server to reply with location links as well as plain locations, so callers of
  // `definition` must accept both forms. The same goes for `implementation` below.
  text_document["definition"] = Json{{"linkSupport", true}};
  text_document["references"] = Json::object();
  text_document["hover"] = Json{{"contentFormat", Json::array({"markdown", "plaintext"})}};
  text_document["documentSymbol"] = symbol_kinds();
  text_document["implementation"] = Json{{"linkSupport", true}};
  text_document["callHierarchy"] = Json::object();
  Json capabilities = Json::object();
  capabilities["textDocument"] = std::move(text_document);
  capabilities["workspace"] = Json{{"symbol", symbol_kinds()}};
  params["capabilities"] = std::move(capabilities);
  return params;
}

// Whole seconds are printed without a fraction: 30000 ms gives `30s`, 1500 ms gives `1.5s`.
std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}s", static_cast<double>(d.count()) / 1000.0);
}

// The id of a server message when it is a non-negative integer.
std::optional<uint64_t> message_id(const Json& message) { return json::get_count(message, "id"); }

base::Error stopped_error() { return base::Error("LSP 서버 종료됨", base::ErrorKind::Io); }

}  // namespace

// Goes by the text after the last dot and respects case, since `C` and `c` are different languages
// in the table. Names without a dot, with only a leading one such as `.bashrc`, or with an
// unlisted extension give `plaintext`; `..` needs its own test because its last dot is not at
// position 0.
std::string_view language_id(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return "plaintext";
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> kIds[] = {
      {"rs", "rust"},       {"py", "python"},     {"ts", "typescript"}, {"tsx", "typescript"}, {"js", "javascript"},
      {"jsx", "javascript"}, {"go", "go"},        {"c", "c"},           {"h", "c"},            {"C", "cpp"},
      {"cc", "cpp"},        {"cpp", "cpp"},       {"cxx", "cpp"},       {"c++", "cpp"},        {"cs", "csharp"},
      {"java", "java"},     {"kt", "kotlin"},     {"kts", "kotlin"},    {"swift", "swift"},    {"scala", "scala"},
      {"rb", "ruby"},       {"vue", "vue"},       {"svelte", "svelte"}, {"htm", "html"},       {"html", "html"},
      {"css", "css"},       {"scss", "scss"},     {"json", "json"},     {"yml", "yaml"},       {"yaml", "yaml"},
      {"toml", "toml"},     {"md", "markdown"},   {"mdx", "markdown"},  {"sql", "sql"},        {"sh", "shellscript"},
      {"zsh", "shellscript"}, {"bash", "shellscript"},
  };
  for (const auto& [e, id] : kIds) {
    if (e == ext) return id;
  }
  return "plaintext";
}

// `pid_` is read through `child_`, so `child_` must be declared first in the class: members are
// initialised in the order of declaration, not in the order written here.
LspClient::LspClient(std::string name, std::string root_uri, base::process::PipedChild child, Options options)
    : name_(std::move(name)), root_uri_(std::move(root_uri)), child_(std::move(child)), pid_(child_->pid()),
      options_(options) {}

// May block while the server is given its grace period to exit.
LspClient::~LspClient() { shutdown(); }

base::Result<std::unique_ptr<LspClient>> LspClient::connect(const server::ServerConfig& config,
                                                            const std::filesystem::path& root) {
  return connect(config, root, Options{});
}

base::Result<std::unique_ptr<LspClient>> LspClient::connect(const server::ServerConfig& config,
                                                            const std::filesystem::path& root, Options options) {
  std::string uri = lsp_client::root_uri(root.string());
  BRAKLOG_INFO(kLog, "lsp: spawning {} — {} {}", config.name, quote_text(config.command), quoted_list(config.args));

  base::process::Command command;
  command.argv.push_back(config.command);
  command.argv.insert(command.argv.end(), config.args.begin(), config.args.end());
  command.cwd = root;
  command.stdin_mode = base::process::Stdio::Pipe;
  command.stdout_mode = base::process::Stdio::Pipe;
  // The server's error output goes straight to ours, so there is no third pipe that would have to
  // be drained.
  command.stderr_mode = base::process::Stdio::Inherit;
  auto child = base::process::PipedChild::spawn(command);
  if (!child.ok()) return std::move(child).error().context(fmt::format("LSP 서버 실행 실패: {}", config.command));
  if (!child->stdin_open()) return base::Error("stdin 없음");
  if (child->out().fd() < 0) return base::Error("stdout 없음");

  std::unique_ptr<LspClient> client(new LspClient(config.name, std::move(uri), std::move(child).value(), options));
  // The protocol wants this request before anything else. Its result is not kept; only success
  // matters here.
  auto init = client->rpc("initialize", initialize_params(client->root_uri_));
  if (!init.ok()) {
    client.reset();  // "exit", the grace period, then a kill
    return std::move(init).error().context("LSP initialize");
  }
  // Must follow the reply to `initialize` and come before other requests.
  client->notify("initialized", Json::object());
  BRAKLOG_INFO(kLog, "lsp: {} 초기화 완료", config.name);
  return client;
}

// Each message gets a deadline of its own, so a server that stops reading its input cannot hold
// the caller for longer than the request timeout.
base::Status LspClient::send(const Json& message) {
  if (!child_) return stopped_error();
  return child_->write(frame(message), deadline_in(options_.request_timeout));
}

// A notification has no reply, so a failed write is logged and not returned to the caller.
void LspClient::notify(std::string_view method, Json params) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = method;
  message["params"] = std::move(params);
  auto sent = send(message);
  if (!sent.ok()) BRAKLOG_WARN(kLog, "lsp: notify 실패 {}: {}", method, sent.error().outermost());
}

// Servers number their own requests, so their ids collide with ours; a message with a
// method is never our response. Some servers stall until their requests are answered.
void LspClient::answer_server_request(const Json& request) {
  const std::string method = json::get_string(request, "method").value_or("");
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  // Sent back exactly as received, since a server may use strings as well as numbers for its ids.
  reply["id"] = request["id"];
  if (method == "workspace/configuration") {
    const Json* params = json::get_object(request, "params");
    const Json* items = params ? json::get_array(*params, "items") : nullptr;
    reply["result"] = Json::array();
    // The reply needs one entry for each item asked about, in the same order: three items give
    // three nulls, meaning no setting. Without `items` the result is an empty array.
    for (size_t i = 0; items && i < items->size(); ++i) reply["result"].push_back(nullptr);
  } else if (method == "window/workDoneProgress/create" || method == "client/registerCapability" ||
             method == "client/unregisterCapability") {
    reply["result"] = nullptr;
  } else {
    // JSON-RPC's code for an unknown method; even a refusal frees a server that is waiting for the
    // answer.
    reply["error"] = Json{{"code", -32601}, {"message", "Method not found"}};
  }
  auto sent = send(reply);
  if (!sent.ok()) BRAKLOG_WARN(kLog, "lsp: {} 응답 실패: {}", method, sent.error().outermost());
}

base::Result<Json> LspClient::rpc(std::string_view method, Json params) {
  // Relaxed order is enough because only the uniqueness of the number matters.
  const uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  // One deadline covers the write and all the reads below, so a server that keeps sending other
  // messages cannot prolong the wait.
  const auto deadline = deadline_in(options_.request_timeout);
  Json request = Json::object();
  request["jsonrpc"] = "2.0";
  request["id"] = id;
  request["method"] = method;
  request["params"] = std::move(params);
  if (!child_) return stopped_error();
  // A server that ends closes its input before its output is seen to end, so the
  // write can be the first to notice. The caller gets the same error whichever side
  // noticed first: what is left of the output is read, and its end reported.
  base::Status sent = child_->write(frame(request), deadline);
  // A broken pipe goes on to the read loop; any other write error ends the call here.
  if (!sent.ok() && sent.error().code() != EPIPE) return std::move(sent).error();

  for (;;) {
    auto message = read_message(child_->out(), deadline);
    if (!message.ok()) {
      // After a broken pipe the request never arrived, so a timeout while reading would mislead;
      // the write error is the real cause.
      if (!sent.ok() && message.error().kind() == base::ErrorKind::Timeout) return std::move(sent).error();
      if (message.error().kind() == base::ErrorKind::Timeout) {
        return base::Error(fmt::format("LSP 응답 타임아웃 (method={}, {})", method,
                                       seconds_text(options_.request_timeout)),
                           base::ErrorKind::Timeout);
      }
      if (beyond_limits(message.error())) {
        // Nothing after such a frame can be read: the server goes, and so do later requests.
        BRAKLOG_WARN(kLog, "lsp: {} 중지: {}", name_, message.error().outermost());
        // Set before the child is dropped so that `shutdown`, also when called by the destructor,
        // returns at once and does not try to send `exit`.
        stopped_ = true;
        child_.reset();
      }
      return std::move(message).error();
    }
    const Json& m = *message;
    if (!m.is_object()) continue;
    if (json::member(m, "method")) {
      if (json::member(m, "id")) answer_server_request(m);
      continue;  // notifications are dropped
    }
    // Skips replies to earlier requests that timed out, whose ids are lower, and messages without
    // a usable id, which compare unequal to any number.
    if (message_id(m) != id) continue;
    if (const Json* error = json::member(m, "error")) {
      const int64_t code = json::get_int(*error, "code").value_or(-1);
      const std::string text = json::get_string(*error, "message").value_or("unknown");
      return base::Error(fmt::format("LSP error {}: {}", code, text));
    }
    const Json* result = json::member(m, "result");
    // A reply without a `result` counts as a null result, not as an error.
    return result ? *result : Json(nullptr);
  }
}

base::Status LspClient::open_file(const std::filesystem::path& path) {
  // Only a regular file and only so much of it: a pipe would block the read for ever,
  // a device or a huge file would take all memory. What cannot be read is announced
  // empty, as an unreadable file always was.
  constexpr size_t kLimit = 16u << 20;
  std::string text;
  // Asking for one byte more than the limit tells a file of exactly 16 MiB, which is sent, from a
  // longer one, which is announced empty and not cut short.
  if (auto read = base::read_file_prefix(path, kLimit + 1); read.ok() && read->size() <= kLimit) text = std::move(*read);
  return open_file(path, std::move(text));
}

base::Status LspClient::open_file(const std::filesystem::path& path, std::string text) {
  // JSON text has to be valid Unicode, so a file in another encoding is announced with empty text.
  if (!base::utf8::is_valid(text)) text.clear();
  Json document = Json::object();
  document["uri"] = file_uri(path);
  document["languageId"] = language_id(path);
  document["version"] = 0;
  document["text"] = std::move(text);
  notify("textDocument/didOpen", Json{{"textDocument", std::move(document)}});
  // No reply tells when the server has taken in the file, so the caller is held for a fixed delay
  // to give it time before the first query.
  std::this_thread::sleep_for(options_.open_delay);
  return base::ok_status();
}

// Asks the server to exit, waits up to the grace period, then drops the child. Later calls do
// nothing.
void LspClient::shutdown() {
  if (stopped_) return;
  // Set first, so that a second call returns even if this one is still waiting.
  stopped_ = true;
  notify("exit", Json::object());
  const auto deadline = base::process::SteadyClock::now() + options_.exit_grace;
  for (;;) {
    // Cut down to whole milliseconds, so less than one left counts as none and ends the loop.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::process::SteadyClock::now());
    if (left.count() <= 0) break;
    // Wakes as soon as the server exits (the check waits on the process itself).
    if (!child_ || child_->wait_for(std::min(left, std::chrono::milliseconds(100)))) break;
  }
  // Dropping the child kills its group if it still runs and reaps it in the background.
  child_.reset();
}

base::Result<Json> LspClient::definition(const std::filesystem::path& path, uint32_t line, uint32_t character) {
  return rpc("textDocument/definition", position_params(path, line, character));
}

base::Result<Json> LspClient::references(const std::filesystem::path& path, uint32_t line, uint32_t character) {
  Json params = position_params(path, line, character);
  // The declaration is listed among the references.
  params["context"] = Json{{"includeDeclaration", true}};
  return rpc("textDocument/references", std::move(params));
}

base::Result<Json> LspClient::implementation(const std::filesystem::path& path, uint32_t line, uint32_t character) {
  return rpc("textDocument/implementation", position_params(path, line, character));
}

base::Result<Json> LspClient::hover(const std::filesystem::path& path, uint32_t line, uint32_t character) {
  return rpc("textDocument/hover", position_params(path, line, character));
}

base::Result<Json> LspClient::document_symbol(const std::filesystem::path& path) {
  return rpc("textDocument/documentSymbol", Json{{"textDocument", Json{{"uri", file_uri(path)}}}});
}

base::Result<Json> LspClient::workspace_symbol(std::string_view query) {
  return rpc("workspace/symbol", Json{{"query", query}});
}

base::Result<Json> LspClient::prepare_call_hierarchy(const std::filesystem::path& path, uint32_t line,
                                                     uint32_t character) {
  return rpc("textDocument/prepareCallHierarchy", position_params(path, line, character));
}

// Call hierarchy takes two requests: the first turns the position into items, the second asks
// about one of them. Each has its own deadline, so the whole may take twice the request timeout.
// An error in the first is returned at once.
base::Result<Json> LspClient::call_hierarchy(std::string_view method, const std::filesystem::path& path,
                                             uint32_t line, uint32_t character) {
  TRY_ASSIGN(prepared, prepare_call_hierarchy(path, line, character));
  // A server with nothing at the position may reply null and not an empty list; the two cases get
  // separate errors.
  if (!prepared.is_array()) return base::Error("call hierarchy 항목 없음");
  if (prepared.empty()) return base::Error("call hierarchy 비어있음");
  // Only the first item is followed when the server offers several, and it is passed back
  // unchanged.
  return rpc(method, Json{{"item", prepared.front()}});
}

base::Result<Json> LspClient::incoming_calls(const std::filesystem::path& path, uint32_t line, uint32_t character) {
  return call_hierarchy("callHierarchy/incomingCalls", path, line, character);
}

base::Result<Json> LspClient::outgoing_calls(const std::filesystem::path& path, uint32_t line, uint32_t character) {
  return call_hierarchy("callHierarchy/outgoingCalls", path, line, character);
}

}  // namespace lsp_client
