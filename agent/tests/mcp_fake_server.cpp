/*
 * Turns the test executable into a line-based JSON-RPC peer. Static initialization reads the
 * process's own command line; when its second argument is `--mcp-fake`, control enters a read loop
 * that leaves through _Exit, so the test main never starts. The loop picks its answer by method
 * and then by tool name, and the only protocol state carried from one request to the next is the
 * held id of a "late" call. The argv builder at the end runs in the parent and must keep the
 * argument order that the loop expects: flag, log path, options.
 */
#include "agent/tests/mcp_fake_server.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>

#include "base/json.h"

namespace agent::testing {

namespace {

using Json = base::json::Json;

// A static initializer gets no argc or argv, so the arguments are read back from the kernel, which
// ends each one with a NUL. Splitting there keeps empty arguments in their place.
std::vector<std::string> own_argv() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// Written straight to descriptor 1 with its newline, so no buffered output is lost when _Exit ends
// the process.
void send(const Json& msg) {
  std::string line = base::json::compact(msg) + "\n";
  (void)!::write(1, line.data(), line.size());
}

Json result_of(const Json& id, Json result) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["result"] = std::move(result);
  return m;
}

Json text_result(const std::string& text) {
  Json r = Json::object();
  r["content"] = Json::array({Json{{"type", "text"}, {"text", text}}});
  return r;
}

[[noreturn]] void serve(const std::vector<std::string>& args) {
  // args[0] is the program and args[1] the flag, which is why the options start at index 3.
  std::string log_path = args.size() > 2 ? args[2] : "-";
  bool noinit = false, nolist = false;
  std::vector<std::string> extra;
  for (size_t i = 3; i < args.size(); ++i) {
    // Takes the next argument as its path. As the last argument it has none and is counted among
    // the extras.
    if (args[i] == "--marker" && i + 1 < args.size()) {
      std::ofstream(args[++i]) << "ran\n";
    } else if (args[i] == "--noinit") {
      noinit = true;
    } else if (args[i] == "--nolist") {
      nolist = true;
    } else {
      extra.push_back(args[i]);
    }
  }
  std::optional<std::ofstream> log;
  if (log_path != "-") log.emplace(log_path, std::ios::app);
  std::optional<Json> pending_late;
  std::string line;
  while (std::getline(std::cin, line)) {
    // Flushed before the request is handled, so a test that has its answer also finds the line in
    // the log.
    if (log) *log << line << "\n" << std::flush;
    auto msg = base::json::parse(line);
    if (!msg || !msg->is_object()) continue;
    const Json* id = base::json::member(*msg, "id");
    std::string method = base::json::get_string(*msg, "method").value_or("");
    if (id == nullptr) continue;  // a notification
    if (method == "initialize") {
      // Keeps reading instead of leaving: the client must meet silence, not a closed pipe.
      if (noinit) continue;
      send(result_of(*id, Json{{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()}}));
    } else if (method == "tools/list") {
      if (nolist) {
        send(Json{{"jsonrpc", "2.0"}, {"id", *id}, {"error", Json{{"code", -1}, {"message", "no"}}}});
        continue;
      }
      Json tools = Json::array();
      tools.push_back(Json{{"name", "read"}, {"description", "reads"}, {"inputSchema", Json{{"type", "object"}}}});
      tools.push_back(Json{{"name", "noschema"}});
      tools.push_back(Json{{"name", "nullschema"}, {"inputSchema", nullptr}});
      // Four entries go out, but the client is expected to define only the three that have a name.
      tools.push_back(Json{{"description", "nameless"}});
      send(result_of(*id, Json{{"tools", tools}}));
    } else if (method == "tools/call") {
      const Json& params = (*msg)["params"];
      std::string tool = base::json::get_string(params, "name").value_or("");
      const Json args_v = params.contains("arguments") ? params["arguments"] : Json::object();
      // With "late" as id 5 and "echo" as id 6, the second call writes the answer to 5 and then
      // the one to 6. Any tool releases the held answer, even another "late", whose id then takes
      // the slot.
      if (pending_late) {
        send(result_of(*pending_late, text_result("late")));
        pending_late.reset();
      }
      if (tool == "echo") {
        send(result_of(*id, text_result(base::json::get_string(args_v, "message").value_or(""))));
      } else if (tool == "log") {
        (void)!::write(1, "starting up...\n", 15);
        send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", Json::object()}});
        send(result_of(*id, text_result("after log")));
      } else if (tool == "stringid") {
        // A request with id 4 is answered with id "4". The conversion needs a numeric id.
        send(result_of(Json(std::to_string(id->get<uint64_t>())), text_result("x")));
      } else if (tool == "late") {
        pending_late = *id;
      } else if (tool == "exit") {
        // Ends the process at once, so the client sees its pipe close with the call still open.
        std::_Exit(0);
      } else if (tool == "error") {
        send(Json{{"jsonrpc", "2.0"}, {"id", *id}, {"error", Json{{"code", -32000}, {"message", "boom"}}}});
      } else if (tool == "content") {
        Json r = Json::object();
        r["content"] = Json::array({Json{{"type", "text"}, {"text", "a"}},
                                    Json{{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}},
                                    Json{{"type", "text"}, {"text", "b"}}});
        r["isError"] = true;
        send(result_of(*id, r));
      } else if (tool == "empty") {
        send(result_of(*id, Json::object()));
      } else if (tool == "env") {
        const char* a = std::getenv("A");
        const char* b = std::getenv("B");
        send(result_of(*id, text_result(std::string("A=") + (a ? a : "unset") + ",B=" + (b ? b : "unset"))));
      } else if (tool == "argv") {
        std::string joined;
        for (size_t i = 0; i < extra.size(); ++i) joined += (i ? "," : "") + extra[i];
        send(result_of(*id, text_result(joined)));
      } else {
        send(result_of(*id, text_result("unknown")));
      }
    }
  }
  // Input has ended. Returning to the initializer would let the tests run in this process.
  std::_Exit(0);
}

// Runs before the test main: the process is the fake server when asked to be.
[[maybe_unused]] const bool kServing = [] {
  // std::cin is usable this early because <iostream> is included above in the same source file.
  auto args = own_argv();
  if (args.size() >= 2 && args[1] == "--mcp-fake") serve(args);
  return false;
}();

}  // namespace

// The link is resolved here because `/proc/self/exe` names a different file in each program that
// opens it. An empty log becomes "-" so that the extras keep their positions.
std::vector<std::string> fake_mcp_argv(const std::filesystem::path& log, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{std::filesystem::read_symlink("/proc/self/exe").string(), "--mcp-fake",
                                log.empty() ? "-" : log.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

}  // namespace agent::testing
