// The MCP client over what servers answer: the project's server configuration, tool
// lists and call results, tool calls through a scripted transport, and the matching of
// a server's output lines to requests. Every listed tool is named "<server>__<tool>"
// and a call by that name reaches that server, with one request per call; a request
// gets at most one answer, the one carrying its id, and the end of the output ends a
// call with an error, never a wait.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/mcp.h"
#include "base/json.h"
#include "base/utf8.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

namespace {

namespace mcp = agent::mcp;
using base::json::Json;

// Answers every request with the same result (or the same failure) and counts them.
class ScriptedTransport final : public mcp::McpTransport {
 public:
  ScriptedTransport(std::shared_ptr<int> calls, std::optional<Json> answer)
      : calls_(std::move(calls)), answer_(std::move(answer)) {}
  base::Result<Json> request(std::string_view, const Json&) override {
    ++*calls_;
    if (!answer_) return base::Error("server gone");
    return *answer_;
  }
  base::Status notify(std::string_view, const Json&) override { return base::ok_status(); }

 private:
  std::shared_ptr<int> calls_;
  std::optional<Json> answer_;
};

// Servers named as a configuration names them, each listing the same tools.
void check_tools(const mcp::McpConfig& config, std::string_view list_text, std::string_view answer_text) {
  auto list = base::json::parse(list_text);
  if (!list.ok() || config.servers.empty()) return;
  auto answer = base::json::parse(answer_text);
  std::optional<Json> scripted;
  if (answer.ok()) scripted = *answer;
  std::vector<mcp::McpClient> clients;
  std::vector<std::shared_ptr<int>> calls;
  std::vector<std::string> names;
  for (const mcp::McpServerConfig& server : config.servers) {
    if (names.size() == 3) break;
    names.push_back(server.name);
    calls.push_back(std::make_shared<int>(0));
    clients.push_back(mcp::McpClient{server.name, mcp::parse_tools_list(*list),
                                     std::make_unique<ScriptedTransport>(calls.back(), scripted)});
  }
  mcp::McpTools tools(std::move(clients));
  FUZZ_CHECK(tools.server_names() == names);
  std::size_t per_server = mcp::parse_tools_list(*list).size();
  std::vector<agent::ToolDef> defs = tools.defs();
  FUZZ_CHECK(defs.size() == per_server * names.size());
  for (std::size_t i = 0; i < defs.size(); ++i) {
    // Listed as "<server>__<tool>", and a call by that name reaches that server alone.
    std::size_t owner = i / per_server;
    FUZZ_CHECK(defs[i].name.rfind(names[owner] + "__", 0) == 0);
    // A call is routed by the text before the first "__", so the tools of a server whose
    // name holds "__" or ends in "_" are listed but reach no server (kept as the client
    // defines it).
    if ((names[owner] + "__").find("__") != names[owner].size()) continue;
    std::vector<int> before;
    for (const auto& c : calls) before.push_back(*c);
    agent::ToolOutput out = tools.run(defs[i].name, Json::object());
    FUZZ_CHECK(base::utf8::is_valid(out.text));
    for (std::size_t k = 0; k < calls.size(); ++k) FUZZ_CHECK(*calls[k] - before[k] == (k == owner ? 1 : 0));
  }
}

// Requests 1, 2, ... sent in turn, as StdioTransport numbers them, each awaited over
// the server's output lines. A line "\x1b" reads as the request's wait running out,
// a line "\x04" as a failed read.
void check_responses(std::size_t requests, std::string_view output) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  std::size_t next = 0;  // the next line the source gives
  bool ended = false;    // the source said end of output
  std::size_t calls_after_end = 0;
  mcp::LineSource source = [&]() -> base::Result<std::optional<std::string>> {
    if (ended) ++calls_after_end;
    if (next == lines.size()) {
      ended = true;
      return std::optional<std::string>();
    }
    std::string_view line = lines[next++];
    if (line == "\x1b") return base::Error("wait over", base::ErrorKind::Timeout);
    if (line == "\x04") return base::Error("read failed");
    return std::optional<std::string>(std::string(line));
  };
  bool closed = false;
  for (uint64_t id = 1; id <= requests; ++id) {
    const std::size_t first = next;
    const bool was_closed = closed;
    auto answer = mcp::await_response(source, id, "tools/call", closed);
    // Once closed, a call fails at once without reading.
    if (was_closed) {
      FUZZ_CHECK(!answer.ok() && next == first);
      continue;
    }
    FUZZ_CHECK(next > first || ended);
    if (!answer.ok()) {
      FUZZ_CHECK(base::utf8::is_valid(answer.error().outermost()));
      if (answer.error().kind() == base::ErrorKind::Timeout) {
        FUZZ_CHECK(!closed && lines[next - 1] == "\x1b");
        continue;
      }
      // A failure reads no line past the one that ended the stream or was the answer.
      if (closed) continue;
    }
    // An answer (a result or an error member) comes from the last line read, and that
    // line carries this request's id.
    FUZZ_CHECK(next > first && !closed);
    auto line = base::json::parse(base::utf8::trim(lines[next - 1]));
    FUZZ_CHECK(line.ok() && line->is_object());
    const Json* got = base::json::member(*line, "id");
    FUZZ_CHECK(got != nullptr && got->is_number_integer() && base::json::as_count(*got) == std::optional<uint64_t>(id));
    if (answer.ok()) {
      const Json* result = base::json::member(*line, "result");
      FUZZ_CHECK(base::json::member(*line, "error") == nullptr);
      FUZZ_CHECK(*answer == (result != nullptr ? *result : Json(nullptr)));
    } else {
      FUZZ_CHECK(base::json::member(*line, "error") != nullptr);
    }
  }
  // The end of the output was read at most once: no call spins on a closed stream.
  FUZZ_CHECK(calls_after_end == 0);
}

}  // namespace

void fuzz_mcp_client(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  switch (in.pick(4)) {
    case 0: {
      auto config = mcp::McpConfig::parse(in.rest());
      if (!config.ok()) break;
      for (std::size_t i = 1; i < config->servers.size(); ++i) {
        FUZZ_CHECK(config->servers[i - 1].name < config->servers[i].name);
      }
      break;
    }
    case 1: {
      auto config = mcp::McpConfig::parse(in.part());
      std::string_view list = in.part();
      if (config.ok()) check_tools(*config, list, in.rest());
      break;
    }
    case 3: check_responses(in.pick(8) + 1, in.rest()); break;
    default: {
      auto result = base::json::parse(in.rest());
      if (!result.ok()) break;
      (void)mcp::parse_tools_list(*result);
      agent::ToolOutput out = mcp::parse_tools_call_result(*result);
      FUZZ_CHECK(base::utf8::is_valid(out.text));
      break;
    }
  }
}
