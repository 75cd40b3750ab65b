#include "brackwin_core/mcp_server.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "base/utf8.h"
#include "brackwin_core/file_lock.h"
#include "brackwin_core/session.h"
#include "brackwin_core/trust_refusals.h"
#include "braklog/log_if_error.h"

namespace brackwin_core::mcp_server {
namespace {

using base::json::Json;
namespace ws = workspace_store;

constexpr int kParseError = -32700;

Json response(const Json& id) {
  Json r = Json::object();
  r["jsonrpc"] = "2.0";
  r["id"] = id;
  return r;
}

Json error_response(const Json& id, int code, std::string message) {
  Json r = response(id);
  Json e = Json::object();
  e["code"] = code;
  e["message"] = std::move(message);
  r["error"] = std::move(e);
  return r;
}

// Ignores every failure: the client may have gone, and stdout carries nothing else.
void write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads line by line from a descriptor; the last line may lack its line feed.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // False at end of input or on a read error.
  bool next(std::string& line) {
    while (true) {
      const size_t nl = buffer_.find('\n', scanned_);
      if (nl != std::string::npos) {
        line.assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return true;
      }
      scanned_ = buffer_.size();
      if (eof_) {
        if (buffer_.empty()) return false;
        line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        return true;
      }
      char chunk[65536];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) return false;
        eof_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  size_t scanned_ = 0;
  bool eof_ = false;
};

bool is_tools_call(const Json& request) {
  if (!request.is_object()) return false;
  const auto method = base::json::get_string(request, "method");
  return method && *method == "tools/call";
}

class Server {
 public:
  explicit Server(const ServerIo& io) : io_(io), tools_(ws::make_handle()) {
    // A file that cannot be reached leaves no stamp, so every reading call tries again.
    auto read = ws::read(io.store_path);
    if (!read.ok()) return;
    if (read.value()) tools_.store()->store = std::move(*read.value());
    stamp_ = ws::stamp_of(io.store_path);
  }

  void line(std::string_view text) {
    if (base::utf8::trim(text).empty()) return;
    auto parsed = base::json::parse(text, base::json::Duplicates::Allow);
    if (!parsed.ok()) {
      // A malformed line goes unanswered. A line refused for its nesting may be a
      // well-formed request that its sender waits on: it gets JSON-RPC's parse
      // error, under its id when that is a plain value, else under null.
      if (base::json::is_too_deep(parsed.error())) {
        const Json id = base::json::top_level_scalar(text, "id").value_or(nullptr);
        write_whole(io_.out_fd,
                    base::json::compact(error_response(id, kParseError, "parse error: " + parsed.error().outermost())) +
                        "\n");
      }
      return;
    }
    const Json& request = parsed.value();
    std::optional<Json> answer;
    if (is_changing_call(request)) {
      answer = changing(request);
    } else if (!is_tools_call(request)) {
      answer = handle(request);
    } else if (auto reason = refresh()) {
      answer = unreadable(request, *reason);
    } else {
      answer = handle(request);
    }
    if (answer) write_whole(io_.out_fd, base::json::compact(*answer) + "\n");
  }

 private:
  std::optional<Json> handle(const Json& request) {
    try {
      return handle_request(request, tools_, kServerName, kServerVersion);
    } catch (const std::exception&) {
      const Json* id = request.is_object() ? base::json::member(request, "id") : nullptr;
      if (id == nullptr) return std::nullopt;
      return error_response(*id, -32603, "internal error");
    }
  }

  // One read-modify-write under the lock file: what another process saved is the
  // starting point, and a damaged file is moved aside, never overwritten unseen. The
  // store in memory is always the file's plus what was saved: a change that does not
  // reach the file is not kept either, so an agent that tries it again gets it once.
  std::optional<Json> changing(const Json& request) {
    const auto lock = file_lock::FileLock::acquire(io_.lock_path);
    auto read = ws::read(io_.store_path);
    if (!read.ok()) return refused(request, read.error().outermost());
    if (read.value()) {
      std::lock_guard<std::mutex> guard(tools_.store()->mutex);
      tools_.store()->store = std::move(*read.value());
    } else {
      auto aside = ws::set_aside_damaged(io_.store_path);
      if (!aside.ok()) {
        notice(fmt::format("brackwin: {} cannot be read and cannot be moved aside ({}); not saving\n",
                           io_.store_path.string(), aside.error().outermost()));
        return refused(request, "the store file could not be read or kept aside");
      }
      if (aside.value()) {
        notice(fmt::format("brackwin: {} could not be read; kept as {}\n", io_.store_path.string(),
                           aside.value()->string()));
      }
    }
    ws::WorkspaceStore before;
    {
      std::lock_guard<std::mutex> guard(tools_.store()->mutex);
      before = tools_.store()->store;
    }
    std::optional<Json> answer = handle(request);
    std::optional<std::string> not_saved;
    try {
      std::lock_guard<std::mutex> guard(tools_.store()->mutex);
      auto saved = ws::save(io_.store_path, tools_.store()->store);
      if (!saved.ok()) not_saved = saved.error().outermost();
      braklog::log_if_error(std::move(saved), "brackwin_core::mcp_server", "workspace store save");
    } catch (const std::exception&) {
      // An allocation failure while serialising leaves the old file in place.
      not_saved = "out of memory";
    }
    if (not_saved) {
      std::lock_guard<std::mutex> guard(tools_.store()->mutex);
      tools_.store()->store = std::move(before);
    }
    // The agent must not take a change that never reached the file for a done one.
    if (not_saved && answer) mark_not_saved(*answer, *not_saved);
    stamp_ = ws::stamp_of(io_.store_path);
    return answer;
  }

  // The answer to a changing call that is not carried out: the store is not reached.
  static std::optional<Json> refused(const Json& request, const std::string& reason) {
    const Json* id = request.is_object() ? base::json::member(request, "id") : nullptr;
    if (id == nullptr) return std::nullopt;
    Json r = response(*id);
    Json result = Json::object();
    result["content"] = Json::array();
    r["result"] = std::move(result);
    mark_not_saved(r, reason);
    return r;
  }

  // The failure comes first and alone: the tool's own text ("card added", an index)
  // describes a change that did not happen.
  static void mark_not_saved(Json& answer, const std::string& reason) {
    if (!answer.is_object()) return;
    const auto result = answer.find("result");
    if (result == answer.end() || !result->is_object()) return;
    // A call the tool refused changed nothing; its own error says why.
    const auto was_error = result->find("isError");
    if (was_error != result->end() && was_error->is_boolean() && was_error->get<bool>()) return;
    (*result)["isError"] = true;
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = fmt::format("워크스페이스 저장 실패 — 변경이 저장되지 않음: {}", reason);
    Json content = Json::array();
    content.push_back(std::move(item));
    (*result)["content"] = std::move(content);
  }

  // Before answering from memory, take in what another process saved meanwhile. The
  // reason when the file is there but cannot be reached: nothing can be answered then.
  std::optional<std::string> refresh() {
    const auto now = ws::stamp_of(io_.store_path);
    if (now == stamp_ && now.exists) return std::nullopt;
    auto read = ws::read(io_.store_path);
    if (!read.ok()) {
      stamp_ = ws::FileStamp{};
      return read.error().outermost();
    }
    if (read.value()) {
      std::lock_guard<std::mutex> guard(tools_.store()->mutex);
      tools_.store()->store = std::move(*read.value());
      stamp_ = now;
    }
    return std::nullopt;
  }

  // The answer to a reading call while the store cannot be read: an error with the
  // reason, never an empty list taken for the truth.
  static std::optional<Json> unreadable(const Json& request, const std::string& reason) {
    const Json* id = request.is_object() ? base::json::member(request, "id") : nullptr;
    if (id == nullptr) return std::nullopt;
    Json r = response(*id);
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = fmt::format("워크스페이스를 읽을 수 없음: {}", reason);
    Json content = Json::array();
    content.push_back(std::move(item));
    Json result = Json::object();
    result["content"] = std::move(content);
    result["isError"] = true;
    r["result"] = std::move(result);
    return r;
  }

  void notice(const std::string& text) { write_whole(io_.err_fd, text); }

  ServerIo io_;
  ws::WorkspaceTools tools_;
  ws::FileStamp stamp_;
};

}  // namespace

std::optional<Json> handle_request(const Json& request, const ws::WorkspaceTools& tools,
                                   std::string_view server_name, std::string_view server_version) {
  if (!request.is_object()) return std::nullopt;
  const auto method = base::json::get_string(request, "method");
  if (!method) return std::nullopt;
  const auto id_it = request.find("id");
  if (id_it == request.end()) return std::nullopt;
  const Json& id = *id_it;
  Json r = response(id);
  if (*method == "initialize") {
    Json capabilities = Json::object();
    capabilities["tools"] = Json::object();
    Json info = Json::object();
    info["name"] = server_name;
    info["version"] = server_version;
    Json result = Json::object();
    result["protocolVersion"] = kProtocolVersion;
    result["capabilities"] = std::move(capabilities);
    result["serverInfo"] = std::move(info);
    r["result"] = std::move(result);
    return r;
  }
  if (*method == "tools/list") {
    Json list = Json::array();
    for (auto& def : tools.defs()) {
      Json t = Json::object();
      t["name"] = std::move(def.name);
      t["description"] = std::move(def.description);
      t["inputSchema"] = std::move(def.parameters);
      list.push_back(std::move(t));
    }
    Json result = Json::object();
    result["tools"] = std::move(list);
    r["result"] = std::move(result);
    return r;
  }
  if (*method == "tools/call") {
    const Json* params = base::json::get_object(request, "params");
    const auto name = params ? base::json::get_string(*params, "name") : std::nullopt;
    if (!name) return error_response(id, -32602, "tools/call: missing 'name'");
    const Json* given = base::json::member(*params, "arguments");
    const Json arguments = given ? *given : Json::object();
    const auto output = tools.run(*name, arguments);
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = output.text;
    Json content = Json::array();
    content.push_back(std::move(item));
    Json result = Json::object();
    result["content"] = std::move(content);
    result["isError"] = output.is_error;
    r["result"] = std::move(result);
    return r;
  }
  return error_response(id, -32601, fmt::format("method not found: {}", *method));
}

bool is_changing_call(const Json& request) {
  if (!is_tools_call(request)) return false;
  const Json* params = base::json::get_object(request, "params");
  const auto name = params ? base::json::get_string(*params, "name") : std::nullopt;
  return ws::WorkspaceTools::changes_store(name.value_or(""));
}

int serve(const ServerIo& io) {
  // A client that closed our output must not kill us: changing calls still reach
  // the file until input ends.
  ::signal(SIGPIPE, SIG_IGN);
  Server server(io);
  LineReader reader(io.in_fd);
  std::string line;
  while (reader.next(line)) {
    if (!base::utf8::is_valid(line)) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    try {
      server.line(line);
    } catch (const std::exception&) {
      // One request's failure (say, memory) never ends the session.
    }
  }
  return 0;
}

void run_mcp_server() {
  // Started alone, this mode is the first to touch the data folder: it narrows one an
  // older build left open, and uses none that another account made or may change.
  if (auto prepared = session::prepare_data_dir(session::data_dir()); !prepared) {
    trust::refuse(trust::Place::DataFolder, prepared.error().chain());
    std::exit(1);
  }
  ServerIo io;
  io.store_path = ws::default_workspace_file();
  io.lock_path = ws::lock_path_for(io.store_path);
  std::exit(serve(io));
}

}  // namespace brackwin_core::mcp_server
