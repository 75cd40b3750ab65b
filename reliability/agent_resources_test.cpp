// Resources of the built-in agent: 1,000 turns through the headless worker against the
// scripted fake gateway, with real tools, a stdio MCP server, stops and failures.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "agent/approval.h"
#include "agent/relay_llm.h"
#include "agent/send_prep.h"
#include "agent/tests/mcp_fake_server.h"
#include "agent/worker_mcp.h"
#include "agent/workspace_tools_adapter.h"
#include "base/json.h"
#include "base/piped_child.h"
#include "base/process.h"
#include "reliability/resource_checks.h"
#include "reliability/run_mode.h"
#include "testsupport/http_server.h"
#include "testsupport/resource_snapshot.h"
#include "testsupport/testsupport.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
using base::json::Json;
using brackwin_core::state::Conversation;
using namespace std::chrono_literals;

// One server-sent event holding a single choice. Without `finish` the finish_reason key is left
// out, so a reply is one or more deltas followed by an empty delta that carries the reason. A
// content of "done" gives data: {"choices":[{"delta":{"content":"done"}}]} and a blank line.
std::string sse(const Json& delta, const char* finish = nullptr) {
  Json choice{{"delta", delta}};
  if (finish) choice["finish_reason"] = finish;
  return "data: " + base::json::compact(Json{{"choices", Json::array({choice})}}) + "\n\n";
}

// The arguments go in as a string of JSON inside the JSON, hence the separate compact call. The
// whole call fits in one delta, so a single index of 0 is enough.
std::string tool_call(const std::string& id, const char* name, const Json& args) {
  return sse(Json{{"tool_calls", Json::array({Json{{"index", 0},
                                                    {"id", id},
                                                    {"function", {{"name", name}, {"arguments", base::json::compact(args)}}}}})}});
}

// What the gateway and the test thread do in a turn. Both derive it from the turn number through
// kind_of, so they agree without further signalling.
enum class TurnKind { Tool, StopMidStream, StopRunningBash, GatewayFailure };

// The order of the tests decides overlaps: turn 49 matches both the failure and the mid-stream
// rule and counts as a failure. Each hundred turns thus holds 1 stopped bash, 4 failures (24, 49,
// 74, 99), 8 mid-stream stops and 87 tool turns.
TurnKind kind_of(int turn) {
  if (turn % 100 == 50) return TurnKind::StopRunningBash;
  if (turn % 25 == 24) return TurnKind::GatewayFailure;
  if (turn % 10 == 9) return TurnKind::StopMidStream;
  return TurnKind::Tool;
}

// The tool a plain turn calls, in rotation.
std::string turn_tool_call(int turn) {
  // Turn 7, for example, gives id c7 and a grep for foo, which src/a.txt contains.
  const std::string id = fmt::format("c{}", turn);
  switch (turn % 5) {
    case 0: return tool_call(id, "bash", Json{{"command", "echo ran"}});
    case 1: return tool_call(id, "read_file", Json{{"path", "src/a.txt"}});
    case 2: return tool_call(id, "grep", Json{{"pattern", "foo"}});
    case 3: return tool_call(id, "write_file", Json{{"path", "out.txt"}, {"content", fmt::format("turn {}\n", turn)}});
    default: return tool_call(id, "fake__echo", Json{{"message", fmt::format("m{}", turn)}});
  }
}

// Answers every approval request with yes, as the window's dock would.
class Approvals {
 public:
  explicit Approvals(std::shared_ptr<agent::PermState> perm) : perm_(std::move(perm)) {
    thread_ = std::thread([this] {
      while (!done_) {
        if (agent::pending_request(*perm_)) agent::resolve_permission(*perm_, true);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~Approvals() {
    // Set before the join, or the loop would never end.
    done_ = true;
    thread_.join();
  }

 private:
  std::shared_ptr<agent::PermState> perm_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Turns run one after another, each on a worker thread that is joined before the next begins. The
// snapshot taken after 100 turns, which include every kind of turn, is the base for the check
// after the last one.
TEST(Resources, ThousandBuiltInTurnsLeaveNothing) {
  const int turns = scaled(1000, 20000);
  testsupport::TempDir project;
  testsupport::TempDir data;
  const fs::path root = project.path();
  testsupport::write_file(root / "src/a.txt", "foo\n");
  const auto mcp_argv = agent::testing::fake_mcp_argv("-");
  Json args = Json::array();
  for (size_t i = 1; i < mcp_argv.size(); ++i) args.push_back(mcp_argv[i]);
  testsupport::write_file(root / ".brackwin/mcp.json",
                          base::json::compact(Json{{"mcpServers", {{"fake", {{"command", mcp_argv[0]}, {"args", args}}}}}}));

  // The gateway plays the current turn's script; `step` counts its requests.
  std::atomic<int> current{0}, step{0};
  std::atomic<bool> stream_started{false};
  // The fake gateway of the agent's tests, without its record of every request.
  testsupport::HttpServer gw([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    const int turn = current.load();
    // Counted per request: s is 0 for the turn's first request and rises with retries and with the
    // request that follows a tool result.
    const int s = step++;
    switch (kind_of(turn)) {
      case TurnKind::GatewayFailure:
        if (s < 2) return c.reset();  // two failures below HTTP, then the retry gets through
        break;
      case TurnKind::StopMidStream:
        c.start_chunked(200);
        c.chunk(sse(Json{{"content", "partial"}}));
        stream_started = true;
        c.wait_peer_closed(60s);  // until the stopped worker hangs up
        return;
      case TurnKind::StopRunningBash:
        if (s == 0) {
          c.start_chunked(200);
          c.chunk(tool_call("b", "bash", Json{{"command", "sleep 1"}}));
          c.chunk(sse(Json::object(), "tool_calls"));
          c.chunk("data: [DONE]\n\n");
          c.end_chunked();
          return;
        }
        break;
      case TurnKind::Tool:
        if (s == 0) {
          c.start_chunked(200);
          c.chunk(turn_tool_call(turn));
          c.chunk(sse(Json::object(), "tool_calls"));
          c.chunk("data: [DONE]\n\n");
          c.end_chunked();
          return;
        }
        break;
    }
    // The shared ending, reached by the third request of a failure turn and the second of a tool
    // turn.
    c.start_chunked(200);
    c.chunk(sse(Json{{"content", "done"}}));
    c.chunk(sse(Json::object(), "stop"));
    c.chunk("data: [DONE]\n\n");
    c.end_chunked();
  }, testsupport::HttpServerOptions{.tls = false, .record = false});
  testsupport::ScopedEnv gateway("BRACKWIN_RELAY", gw.url() + "/v1");

  testsupport::watch_spawned_groups();
  testsupport::ResourceSnapshot first;
  auto perm = std::make_shared<agent::PermState>();
  auto connector = std::make_shared<agent::ProjectMcpConnector>(agent::mcp::McpConsent(data / "consent.json"));
  agent::LlmFactory quick_retries = [](std::string_view mode, const std::string& token)
      -> base::Result<std::unique_ptr<agent::Llm>> {
    agent::GatewayOptions options;
    // Two requests fail in a failure turn, so three waits are enough, and at 1 ms each they hardly
    // slow the run.
    options.retry_waits = {1ms, 1ms, 1ms};
    TRY_ASSIGN(llm, agent::RelayLlm::create(mode, token, std::move(options)));
    return std::unique_ptr<agent::Llm>(std::move(llm));
  };

  // Made outside the loop, so that its thread is running at both resource checks alike.
  Approvals approvals(perm);
  std::vector<agent::PaneShared> panes;
  Conversation conversation;
  for (int turn = 0; turn < turns; ++turn) {
    SCOPED_TRACE(fmt::format("turn {}", turn));
    if (turn % 100 == 0) {
      // The pane state is made again, as a closed and reopened pane has it (its MCP
      // server goes with the old one).
      panes.clear();
      conversation.clear();
      agent::ensure_pane_state(panes, 1);
    }
    // Set before the worker starts, as its first request reads them; a step left over from the
    // last turn would skip the scripted first reply.
    current = turn;
    step = 0;
    stream_started = false;
    agent::SendRequest req;
    const std::string prompt = fmt::format("prompt {}", turn);
    req.draft = prompt;
    req.shared = panes[0];
    req.conversation = &conversation;
    req.permission_mode = agent::PermissionMode::BypassPermissions;
    req.approval = perm;
    req.root = root;
    req.workspace_tools =
        std::make_shared<agent::WorkspaceToolsAdapter>(brackwin_core::workspace_store::make_handle());
    req.mcp_connector = connector;
    req.make_llm = quick_retries;
    auto job = agent::prepare_send(std::move(req));
    ASSERT_TRUE(job.ok() && job->has_value());
    std::thread worker;
    ASSERT_TRUE(agent::start_agent_worker(std::move(**job), agent::run_worker,
                                          [&](std::function<void()> body) { worker = std::thread(std::move(body)); }));
    switch (kind_of(turn)) {
      case TurnKind::StopMidStream:
        // Stopping earlier could end the turn before a reply had begun, and the turn would no
        // longer exercise a broken-off stream.
        ASSERT_TRUE(wait_for([&] { return stream_started.load(); }));
        *panes[0].stop = true;
        break;
      case TurnKind::StopRunningBash:
        // The stop has to come while the command really runs, and the one-second sleep is the time
        // there is to see it.
        ASSERT_TRUE(wait_for([] { return running_in_our_groups("sleep"); }));
        *panes[0].stop = true;
        break;
      default:
        break;
    }
    // The join makes sure that the worker body has returned before `running` is read.
    worker.join();
    ASSERT_FALSE(panes[0].running->load());
    // Turn 99 clears the panes just before turn 100 makes them again, so panes[0] is not used
    // while the vector is empty.
    if (turn + 1 == 100 || turn + 1 == turns) {
      panes.clear();  // the pane's MCP server goes with its state
      if (turn + 1 == 100) {
        // Called before the snapshot, so that whatever it adds belongs to the base and doesn't
        // show up as a difference at the end.
        start_the_reaper();
        first = first_check("built-in turns: after 100");
      } else {
        last_check(first, fmt::format("built-in turns: after {}", turns));
      }
    }
  }
}

}  // namespace
}  // namespace reliability
