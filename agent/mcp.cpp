/*
 * Connects to the tool servers named in a JSON configuration and offers their tools as one set.
 * Configuration text becomes a sorted server list; for each entry a child process is started,
 * greeted and asked for its tools over JSON-RPC, one message per line on its stdin and stdout. A
 * call then travels from the prefixed tool name to the matching client, out as a numbered request,
 * and back through the reader thread to the loop that waits for that number. The transport itself
 * takes no lock: calls rely on the lock of the client's slot.
 */
#include "agent/mcp.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <optional>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/json.h"
#include "base/piped_child.h"
#include "base/utf8.h"
#include "braklog/braklog.h"
#include "braklog/log_if_error.h"

namespace agent::mcp {

namespace json = base::json;
namespace process = base::process;
using base::Error;

// ---- configuration ----

base::Result<std::optional<std::string>> read_config_text(const std::filesystem::path& path) {
  // One byte more than the limit is requested, so a file of exactly the limit passes while a
  // longer one shows itself by size without being read whole.
  auto text = base::read_file_prefix(path, kConfigLimit + 1);
  // An absent file is a normal state, told apart from a read error by the empty optional; load
  // turns it into a configuration without servers.
  if (!text && text.error().kind() == base::ErrorKind::NotFound) return std::optional<std::string>();
  if (!text) return std::move(text).error();
  if (text->size() > kConfigLimit) {
    return Error(fmt::format("mcp.json: larger than {} KiB", kConfigLimit / 1024), base::ErrorKind::InvalidData);
  }
  if (!base::utf8::is_valid(*text)) return Error("mcp.json: stream did not contain valid UTF-8", base::ErrorKind::InvalidData);
  return std::optional<std::string>(std::move(text).value());
}

base::Result<McpConfig> McpConfig::load(const std::filesystem::path& path) {
  TRY_ASSIGN(text, read_config_text(path));
  if (!text) return McpConfig{};
  return parse(*text);
}

base::Result<McpConfig> McpConfig::parse(std::string_view text) {
  auto parsed = json::parse(text, json::Duplicates::Allow);
  if (!parsed) return std::move(parsed).error().context("mcp.json 파싱 실패");
  McpConfig config;
  const Json& top = *parsed;
  const Json* servers = top.is_object() ? json::get_object(top, "mcpServers") : nullptr;
  if (servers == nullptr) return config;
  for (const auto& [name, entry] : servers->items()) {
    auto command = entry.is_object() ? json::get_string(entry, "command") : std::nullopt;
    // One entry without a text command rejects the whole configuration, including the servers
    // already collected.
    if (!command) return Error(fmt::format("MCP 서버 '{}': command 필수", name), base::ErrorKind::InvalidData);
    McpServerConfig server;
    server.name = name;
    server.command = *command;
    if (const Json* args = json::get_array(entry, "args")) {
      for (const Json& a : *args) {
        // Values that are not strings are skipped, not converted: ["-p", 8080] passes on only
        // "-p". The same holds for env below.
        if (a.is_string()) server.args.push_back(a.get<std::string>());
      }
    }
    if (const Json* env = json::get_object(entry, "env")) {
      for (const auto& [key, value] : env->items()) {
        if (value.is_string()) server.env[key] = value.get<std::string>();
      }
    }
    config.servers.push_back(std::move(server));
  }
  // Sorting fixes the order in which servers are connected and their tools listed, whatever order
  // the parser yields the entries in.
  std::stable_sort(config.servers.begin(), config.servers.end(),
                   [](const McpServerConfig& a, const McpServerConfig& b) { return a.name < b.name; });
  return config;
}

// ---- messages ----

Json jsonrpc_request(uint64_t id, std::string_view method, const Json& params) {
  Json msg = Json::object();
  msg["jsonrpc"] = "2.0";
  msg["id"] = id;
  msg["method"] = std::string(method);
  msg["params"] = params;
  return msg;
}

// Never fails: a result of another shape gives an empty list, and an entry without a name is
// passed over.
std::vector<ToolDef> parse_tools_list(const Json& result) {
  std::vector<ToolDef> tools;
  const Json* list = result.is_object() ? json::get_array(result, "tools") : nullptr;
  if (list == nullptr) return tools;
  for (const Json& item : *list) {
    if (!item.is_object()) continue;
    auto name = json::get_string(item, "name");
    if (!name) continue;
    ToolDef def;
    def.name = *name;
    def.description = json::get_string(item, "description").value_or("");
    if (const Json* schema = json::member(item, "inputSchema")) {
      def.parameters = *schema;
    } else {
      // A tool that declares no schema gets {"type":"object"}, so its definition still carries one
      // for its parameters.
      def.parameters = Json::object();
      def.parameters["type"] = "object";
    }
    tools.push_back(std::move(def));
  }
  return tools;
}

Json tools_call_params(std::string_view name, const Json& arguments) {
  Json params = Json::object();
  params["name"] = std::string(name);
  params["arguments"] = arguments;
  return params;
}

// Joins the text items with newlines; items without text are left out. A result that is not an
// object gives empty output that is not marked as an error.
ToolOutput parse_tools_call_result(const Json& result) {
  ToolOutput out;
  if (!result.is_object()) return out;
  out.is_error = json::get_bool(result, "isError").value_or(false);
  const Json* content = json::get_array(result, "content");
  if (content == nullptr) return out;
  // A flag is used because testing out.text for emptiness would lose the separator after an empty
  // first item: "" and "a" must give "\na".
  bool first = true;
  for (const Json& item : *content) {
    if (!item.is_object()) continue;
    auto text = json::get_string(item, "text");
    if (!text) continue;
    if (!first) out.text += '\n';
    out.text += *text;
    first = false;
  }
  return out;
}

// ---- transport ----

struct StdioTransport::Impl {
  process::PipedChild child;
  // The reader thread: it splits the server's stdout into lines and queues those a call
  // may wait for (see `awaited_line`), so a chatty server never blocks on us and its
  // notifications between calls take no memory.
  std::unique_ptr<process::LineReader> reader;
  // Rises with each request and is not reused, so a late answer to a call that timed out cannot be
  // taken for the answer to a later one.
  uint64_t next_id = 1;
  bool closed = false;  // the reader ended, or sent a line that is not UTF-8
  std::chrono::milliseconds wait;

  Impl(process::PipedChild c, std::chrono::milliseconds w) : child(std::move(c)), wait(w) {}

  // The newline ends the message. Compact JSON has none of its own, since line breaks inside
  // strings are escaped.
  base::Status write_message(const Json& msg, process::Deadline deadline) {
    std::string line = json::compact(msg);
    line += '\n';
    return child.write(line, deadline);
  }
};

base::Result<std::unique_ptr<StdioTransport>> StdioTransport::spawn(const McpServerConfig& config,
                                                                     std::chrono::milliseconds wait,
                                                                     const std::filesystem::path& cwd) {
  process::Command command;
  command.cwd = cwd;
  command.argv.push_back(config.command);
  command.argv.insert(command.argv.end(), config.args.begin(), config.args.end());
  for (const auto& [key, value] : config.env) command.env.emplace_back(key, value);
  command.stdin_mode = process::Stdio::Pipe;
  command.stdout_mode = process::Stdio::Pipe;
  // Nobody reads stderr here; as a pipe it could fill up and stall the server.
  command.stderr_mode = process::Stdio::Null;
  auto child = process::PipedChild::spawn(command);
  if (!child) return std::move(child).error().context(fmt::format("MCP 서버 '{}' 실행 실패", config.name));
  if (!child->stdin_open()) return Error("stdin 없음");
  // The output end must be taken before the child is moved into Impl; from then on the reader owns
  // it.
  base::UniqueFd out = child->take_stdout();
  if (!out) return Error("stdout 없음");
  auto impl = std::make_unique<Impl>(std::move(*child), wait);
  process::LineReader::Limits limits;
  limits.keep = awaited_line;
  // The name is captured by value because the callback is kept by the reader and may run after
  // config is gone.
  limits.on_dropped = [name = config.name](std::string_view) {
    BRAKLOG_WARN("agent", "MCP 서버 '{}' 의 stdout 줄이 {} bytes 를 넘어 버립니다", name, process::LineLimits::kMaxLine);
  };
  impl->reader = std::make_unique<process::LineReader>(std::move(out), std::move(limits));
  return std::unique_ptr<StdioTransport>(new StdioTransport(std::move(impl)));
}

StdioTransport::StdioTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StdioTransport::~StdioTransport() {
  if (!impl_) return;
  // Kill the whole group first, so a server started through a launcher loses its
  // grandchildren too and the reader sees the end of its output.
  impl_->child.kill_group(SIGKILL);
  impl_->child.close_stdin();
  impl_->reader.reset();
  // The child's drop reaps it on the process-wide reaper; no zombie stays behind.
}

int StdioTransport::pid() const { return impl_->child.pid(); }

// Runs as the reader's filter, deciding which lines are queued. {"id":3,"result":{}} is kept,
// {"method":"x"} is dropped, and so is text that does not parse. The id is not compared here;
// await_response does that.
bool awaited_line(std::string_view line) {
  // A line that is not text ends the stream for the caller: it must reach it.
  if (!base::utf8::is_valid(line)) return true;
  auto value = json::parse(base::utf8::trim(line), json::Duplicates::Allow);
  // A notification or a request of the server has a "method"; only answers are awaited.
  return value && value->is_object() && json::member(*value, "id") != nullptr && json::member(*value, "method") == nullptr;
}

// Reads lines until the answer to id arrives, skipping others. The flag closed outlives the call:
// once set, later calls fail at the top of the loop without reading. A timeout leaves it unset, so
// the next request may still succeed.
base::Result<Json> await_response(const LineSource& next_line, uint64_t id, std::string_view method, bool& closed) {
  for (;;) {
    if (closed) return Error(fmt::format("MCP stdout 종료 (method={})", method), base::ErrorKind::Io);
    auto line = next_line();
    if (!line) {
      if (line.error().kind() == base::ErrorKind::Timeout) {
        return Error(fmt::format("MCP 응답 타임아웃 (method={}, {}s)", method, kRequestTimeoutSeconds),
                     base::ErrorKind::Timeout);
      }
      // Setting the flag and looping again lets the check at the top build the one error used for
      // each way the stream can end.
      closed = true;
      continue;
    }
    if (!line->has_value()) {
      closed = true;
      continue;
    }
    const std::string& text = **line;
    if (!base::utf8::is_valid(text)) {
      // The reader of a line-oriented text stream stops at bytes that are not text.
      closed = true;
      continue;
    }
    auto value = json::parse(base::utf8::trim(text), json::Duplicates::Allow);
    if (!value || !value->is_object()) continue;
    const Json* got = json::member(*value, "id");
    if (got == nullptr || !got->is_number_integer()) continue;
    auto got_id = json::as_count(*got);
    // Passes over answers to earlier requests: while waiting for 5, a delayed 4 is discarded and
    // the loop goes on.
    if (!got_id || *got_id != id) continue;
    if (const Json* error = json::member(*value, "error")) {
      // No kind is given, unlike for a closed stream or a timeout; run looks at the kind to decide
      // whether the server itself has failed.
      return Error(fmt::format("MCP 오류 (method={}): {}", method, json::compact(*error)));
    }
    const Json* result = json::member(*value, "result");
    // An answer without a result counts as null, which both parsers above turn into an empty
    // value.
    return result != nullptr ? *result : Json(nullptr);
  }
}

base::Result<Json> StdioTransport::request(std::string_view method, const Json& params) {
  Impl& s = *impl_;
  const uint64_t id = s.next_id++;
  // One deadline covers the write and the wait together, and skipped lines do not extend it.
  const auto deadline = process::SteadyClock::now() + s.wait;
  // If the write fails, the number is already used up and no answer is awaited.
  TRY(s.write_message(jsonrpc_request(id, method, params), deadline));
  return await_response([&] { return s.reader->next(deadline); }, id, method, s.closed);
}

// Carries no id, so there is no answer to wait for; success means only that the line was written.
base::Status StdioTransport::notify(std::string_view method, const Json& params) {
  Json msg = Json::object();
  msg["jsonrpc"] = "2.0";
  msg["method"] = std::string(method);
  msg["params"] = params;
  return impl_->write_message(msg, process::SteadyClock::now() + impl_->wait);
}

// ---- tool set ----

McpTools::McpTools(std::vector<McpClient> clients) {
  for (auto& c : clients) {
    // Each client gets its own heap slot because a mutex cannot be moved, while the vector may
    // move its elements as it grows.
    auto slot = std::make_unique<Slot>();
    slot->client = std::move(c);
    clients_.push_back(std::move(slot));
  }
}

McpTools::~McpTools() = default;

namespace {

// The order is fixed by the protocol: initialize, then the initialized notice, then requests. An
// early return destroys the transport, which kills the server just started.
base::Result<McpClient> connect_one(const McpServerConfig& server, const ConnectOptions& options) {
  TRY_ASSIGN(transport, StdioTransport::spawn(server, options.wait, options.cwd));
  Json client_info = Json::object();
  client_info["name"] = "brackwin";
  client_info["version"] = "0.1.0";
  Json init = Json::object();
  init["protocolVersion"] = kProtocolVersion;
  init["capabilities"] = Json::object();
  init["clientInfo"] = std::move(client_info);
  // The server's answer (its version and capabilities) is not examined.
  TRY(transport->request("initialize", init).context("MCP initialize 실패"));
  // A failed notice is only logged; the tools/list request that follows decides whether the
  // connection is usable.
  braklog::log_if_error(transport->notify("notifications/initialized", Json::object()), "agent",
                        "MCP notifications/initialized");
  TRY_ASSIGN(listed, transport->request("tools/list", Json::object()).context("MCP tools/list 실패"));
  McpClient client;
  client.name = server.name;
  // The list is fetched once; defs answers from this copy without asking the server again.
  client.tools = parse_tools_list(listed);
  client.transport = std::move(transport);
  return client;
}

}  // namespace

// Connects one server after another, so a slow one delays those behind it. A failure skips that
// server and is kept for the caller, so this always yields a usable set, possibly an empty one.
McpTools McpTools::connect_all(const McpConfig& config, const ConnectOptions& options) {
  std::vector<McpClient> clients;
  std::vector<Failure> failed;
  for (const auto& server : config.servers) {
    auto client = connect_one(server, options);
    if (!client) {
      BRAKLOG_WARN("agent", "MCP '{}' 연결 실패(스킵): {}", server.name, client.error().outermost());
      // False marks a failure while connecting; run records true for a server lost during a call.
      failed.push_back({server.name, false, client.error().messages().back()});
      continue;
    }
    clients.push_back(std::move(*client));
  }
  McpTools tools(std::move(clients));
  for (auto& f : failed) tools.note_failure(std::move(f));
  return tools;
}

void McpTools::note_failure(Failure failure) const {
  std::lock_guard lock(failures_->mu);
  auto& list = failures_->list;
  // Keeps one entry per server: a new failure replaces the older one and moves to the end of the
  // list.
  std::erase_if(list, [&](const Failure& f) { return f.name == failure.name; });
  list.push_back(std::move(failure));
}

std::vector<McpTools::Failure> McpTools::failures() const {
  std::lock_guard lock(failures_->mu);
  return failures_->list;
}

std::vector<ToolDef> McpTools::defs() const {
  std::vector<ToolDef> defs;
  for (const auto& slot : clients_) {
    // The lock is shared with run, so listing waits while a call to this server is in progress.
    std::lock_guard lock(slot->mu);
    for (const auto& tool : slot->client.tools) {
      // The prefix is what run uses to find the server again: tool "read" of server "fs" is
      // offered as "fs__read".
      defs.push_back(ToolDef{slot->client.name + "__" + tool.name, tool.description, tool.parameters});
    }
  }
  return defs;
}

std::vector<std::string> McpTools::server_names() const {
  std::vector<std::string> names;
  for (const auto& slot : clients_) {
    std::lock_guard lock(slot->mu);
    names.push_back(slot->client.name);
  }
  return names;
}

ToolOutput McpTools::run(std::string_view name, const Json& arguments) const {
  // The first separator counts, so "fs__read__all" means tool "read__all" on server "fs".
  size_t sep = name.find("__");
  if (sep == std::string_view::npos) {
    return {fmt::format("MCP 툴 이름 형식 오류(서버 prefix 없음): {}", name), true};
  }
  std::string_view server = name.substr(0, sep);
  std::string_view tool = name.substr(sep + 2);
  for (const auto& slot : clients_) {
    // Held for the whole request once the name matches, so calls to one server go one at a time.
    // The transport's request counter and closed flag depend on this.
    std::lock_guard lock(slot->mu);
    if (slot->client.name != server) continue;
    auto result = slot->client.transport->request("tools/call", tools_call_params(tool, arguments));
    if (!result) {
      // A server whose output ended, or that no longer answers, is of no use any more;
      // an error it answered with is the call's, not the server's.
      const base::ErrorKind kind = result.error().kind();
      if (kind == base::ErrorKind::Io || kind == base::ErrorKind::Timeout) {
        // Takes the failures lock while the slot lock is held. Keep that order: code holding the
        // failures lock must not go on to lock a slot.
        note_failure({slot->client.name, true, result.error().messages().back()});
      }
      return {fmt::format("MCP 호출 실패: {}", result.error().outermost()), true};
    }
    // A tool that reports its own failure arrives here as a normal result, with the error mark set
    // from isError.
    return parse_tools_call_result(*result);
  }
  return {fmt::format("MCP 서버 없음: {}", server), true};
}

}  // namespace agent::mcp
