// A whole prompt of a built-in agent pane: send preparation, the worker thread against
// a scripted gateway on 127.0.0.1 with the real tools in a temporary git project, a
// window stand-in that answers the approval request, and the closing of the turn.
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "agent/fs_tools.h"
#include "agent/send_prep.h"
#include "agent/system_prompt.h"
#include "agent/tests/fake_gateway.h"
#include "agent/worker_mcp.h"
#include "agent/workspace_tools_adapter.h"
#include "base/process.h"
#include "brackwin_core/git_review.h"
#include "brackwin_core/obs.h"
#include "file_tree/file_tree.h"
#include "relay/transport/relay_tap.h"
#include "testsupport/testsupport.h"

namespace {

using namespace agent;
namespace fs = std::filesystem;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;
using brackwin_core::i18n::Lang;

// Builds one server-sent event in the shape of a streamed chat completion: a single choice holding
// the delta, and a finish_reason just when one is given. The blank line at the end closes the
// event, so each string can go out as a chunk of its own.
std::string sse(const Json& delta, const char* finish = nullptr) {
  Json choice{{"delta", delta}};
  if (finish) choice["finish_reason"] = finish;
  return "data: " + base::json::compact(Json{{"choices", Json::array({choice})}}) + "\n\n";
}
// One tool call of a model turn. The arguments travel as a JSON text inside the JSON, hence the
// second compact(). The index tells parallel calls of one turn apart, and the finish reason is
// left out because the script sends it afterwards in its own event.
std::string call(int index, const char* id, const char* name, const Json& args) {
  return sse(Json{{"tool_calls", Json::array({Json{{"index", index},
                                                    {"id", id},
                                                    {"function", {{"name", name}, {"arguments", base::json::compact(args)}}}}})}});
}

// Runs git inside dir. Three words are put in front of the arguments, so args[3] is the
// subcommand: {"init", "-q"} becomes git -C dir init -q, and a failure is reported as "init".
void git(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", dir.string()});
  auto r = base::process::run(base::process::Command(args));
  ASSERT_TRUE(r.ok() && r->status.success()) << args[3];
}

// Answers approval requests like the window's dock would, recording each preview.
class WindowStandIn {
 public:
  explicit WindowStandIn(std::shared_ptr<PermState> perm) : perm_(std::move(perm)) {
    // The thread starts in the constructor body, when previews, perm_ and done_ are already built,
    // because it uses them at once.
    thread_ = std::thread([this] {
      while (!done_) {
        if (auto p = pending_request(*perm_)) {
          // Recorded before the answer is given: the worker can't go on until then, so the entry
          // is in place by the time the turn ends and the test looks at it.
          previews.push_back(*p);
          // After approving, the thread waits for this preview to disappear. Without that wait the
          // next poll could find the same request and record it twice.
          resolve_permission(*perm_, true);
          while (pending_request(*perm_) == p && !done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // Sets the flag before joining, which ends both the polling loop and the inner wait. Destroying
  // a std::thread that is still joinable would terminate the process.
  ~WindowStandIn() {
    done_ = true;
    thread_.join();
  }
  // Filled by the thread without a lock, so the tests read it after the worker has stopped running
  // and no new request can come.
  std::vector<std::string> previews;

 private:
  std::shared_ptr<PermState> perm_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The script has three model turns: two reading tools, then an edit and a shell command, then
// plain text. The test follows that one prompt through the file, the reply stream, the pane's
// history, the relay and the request bodies.
TEST(WorkerEndToEnd, OnePromptThroughTheGatewayWithRealTools) {
  REQUIRE_PEER("git");
  testsupport::TempDir project;
  const fs::path root = project.path();
  testsupport::write_file(root / "src/a.txt", "foo\n");
  testsupport::write_file(root / ".brackwin/memory.md", "- tests run with ctest\n");
  git(root, {"init", "-q"});
  git(root, {"add", "."});
  git(root, {"commit", "-q", "-m", "start"});

  // Counts requests, so each one gets the next scripted turn. It stands before the gateway because
  // the handler holds a reference to it and it has to be destroyed later.
  std::atomic<int> turn{0};
  agent_test::FakeGateway gw([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.start_chunked(200);
    switch (turn++) {
      case 0:
        c.chunk(sse(Json{{"reasoning_content", "r"}}));
        c.chunk(sse(Json{{"content", "Looking."}}));
        c.chunk(call(0, "c1", "read_file", Json{{"path", "src/a.txt"}}));
        c.chunk(call(1, "c2", "grep", Json{{"pattern", "foo"}}));
        // The finish reason comes in an event with an empty delta, after both calls have been
        // sent.
        c.chunk(sse(Json::object(), "tool_calls"));
        break;
      case 1:
        c.chunk(call(0, "c3", "edit_file", Json{{"path", "src/a.txt"}, {"old_string", "foo"}, {"new_string", "bar"}}));
        // Placed after the edit in the same turn: cat prints "bar" only if the two calls run in
        // the order the model gave them.
        c.chunk(call(1, "c4", "bash", Json{{"command", "cat src/a.txt"}}));
        c.chunk(sse(Json::object(), "tool_calls"));
        break;
      default:
        c.chunk(sse(Json{{"content", "Done."}}));
        c.chunk(sse(Json::object(), "stop"));
        break;
    }
    c.chunk("data: [DONE]\n\n");
    c.end_chunked();
  });

  std::vector<PaneShared> panes;
  ensure_pane_state(panes, 1);
  auto perm = std::make_shared<PermState>();
  Conversation conversation;
  const file_tree::FileTree tree = file_tree::FileTree::scan(root, 2000);
  relay::transport::RelayTap tap;
  // Subscribed before the send, so that the relayed pieces can later be compared with the whole
  // reply and not just its tail.
  auto rx = tap.subscribe();

  SendRequest req;
  req.draft = "Change foo to bar.";
  // The copy still shares the pane's state, because stream, running and the other parts used here
  // are held by pointer. That is how panes[0] shows what the worker did.
  req.shared = panes[0];
  req.conversation = &conversation;
  req.model_mode = brackwin_core::state::ModelMode::Flow;
  // In this mode edit_file goes through without a question while bash still asks, which is why
  // exactly one preview is expected below.
  req.permission_mode = PermissionMode::AcceptEdits;
  req.approval = perm;
  req.root = root;
  req.tree = &tree;
  req.project_name = "proj";
  req.session_label = "label";
  req.workspace_tools =
      std::make_shared<WorkspaceToolsAdapter>(brackwin_core::workspace_store::make_handle());
  req.relay = tap;
  req.lang = Lang::English;
  // A fixed clock makes the date in the system prompt predictable. The value is noon UTC on
  // 2026-12-12, a Saturday, so the local date is the same in time zones less than twelve hours
  // from UTC.
  req.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1797076800)); };
  // The tree and git texts are taken before the worker starts. Its edit of src/a.txt would change
  // the git status, and the expected prompt has to describe the project as it was at the send.
  const std::string tree_text = tree.to_prompt_tree(root, 300);
  const std::string git_text = brackwin_core::state::capture_git_status(root);
  ASSERT_FALSE(git_text.empty());

  // The counter is shared by the whole process, so the test notes its value here and later expects
  // it back, instead of expecting zero.
  const int64_t gauges = brackwin_core::obs::GAUGES.load();
  auto job = prepare_send(std::move(req));
  ASSERT_TRUE(job.ok() && job->has_value());
  // Copied now, because the job is moved into the worker a few lines further on.
  const std::string session_id = (*job)->env.session_id;
  {
    WindowStandIn window(perm);
    ASSERT_TRUE(start_agent_worker(std::move(**job)));
    while (panes[0].running->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(window.previews, std::vector<std::string>{"cat src/a.txt"});
  }

  const std::string stream = panes[0].stream->snapshot();
  std::cout << "stream:\n" << stream << "\n";
  EXPECT_EQ(testsupport::read_file(root / "src/a.txt"), "bar\n");
  // Each step's card, then the note of the approval asked while its tools ran, then
  // their output (which fills the card), then what came next.
  size_t at = 0;
  // Each piece is searched for from the end of the one before, so the order is checked while the
  // tool output in between, such as the exact wording of read_file, stays open.
  for (const char* piece : {"⟦think⟧r⟦/think⟧Looking.\n🔧 read_file(src/a.txt), grep(foo)\n⟦tool_out⟧read_file(src/a.txt):\n",
                            "\n\ngrep(foo):\n", "⟦/tool_out⟧\n\n🔧 edit_file(src/a.txt), bash(cat src/a.txt)\n",
                            "\n✓ 승인됨 — 실행: cat src/a.txt\n⟦tool_out⟧edit_file(src/a.txt):\n",
                            "\n\nbash(cat src/a.txt):\nbar⟦/tool_out⟧\nDone."}) {
    const size_t found = stream.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " after " << at;
    at = found + std::string_view(piece).size();
  }
  // The last piece must end where the stream ends, so nothing may follow "Done.".
  EXPECT_EQ(at, stream.size());
  // rfind with position 0 is a starts-with test. The loop above would accept stray text in front
  // of the first piece; this doesn't.
  EXPECT_EQ(stream.rfind("⟦think⟧r⟦/think⟧Looking.", 0), 0u);
  EXPECT_FALSE(panes[0].running->load());
  EXPECT_EQ(brackwin_core::obs::GAUGES.load(), gauges);
  EXPECT_EQ(panes[0].history_generation->load(), 1u);

  // Six messages: the prompt, two rounds of an assistant message with calls plus a user message
  // with their results, and the final answer.
  const auto& h = panes[0].agent_history->messages;
  ASSERT_EQ(h.size(), 6u);
  // Counts blocks of one kind rather than comparing sizes, since an assistant message may hold
  // text or reasoning beside its calls.
  const auto count = [](const Message& m, auto pred) {
    size_t n = 0;
    for (const Block& b : m.blocks) n += pred(b) ? 1 : 0;
    return n;
  };
  const auto is_use = [](const Block& b) { return b.tool_use() != nullptr; };
  const auto is_result = [](const Block& b) { return b.tool_result() != nullptr; };
  EXPECT_EQ(h[0], (Message{Role::User, {text_block("Change foo to bar.")}}));
  EXPECT_EQ(h[1].role, Role::Assistant);
  EXPECT_EQ(count(h[1], is_use), 2u);
  EXPECT_EQ(count(h[2], is_result), 2u);
  EXPECT_EQ(count(h[3], is_use), 2u);
  EXPECT_EQ(count(h[4], is_result), 2u);
  // Results stand in the order of the calls, so the second block belongs to bash. Its content
  // begins with "bar", the text after the edit.
  EXPECT_EQ(h[4].blocks[1].tool_result()->content.find("bar"), 0u) << h[4].blocks[1].tool_result()->content;
  EXPECT_EQ(h[5], (Message{Role::Assistant, {text_block("Done.")}}));

  // Every piece reached the relay in order, then one end event.
  std::string relayed;
  bool done = false;
  // The worker has finished by now, so the loop drains what is queued without waiting. An event
  // for another session, or one that follows the end event, fails the test.
  while (auto got = rx.try_recv()) {
    const auto* ev = std::get_if<relay::Event>(&*got);
    ASSERT_NE(ev, nullptr);
    ASSERT_FALSE(done) << "event after the end";
    EXPECT_EQ(ev->session_id, session_id);
    if (ev->done) {
      done = true;
    } else {
      relayed += ev->text;
    }
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(relayed, stream);

  // What the gateway received.
  const auto reqs = gw.requests();
  ASSERT_EQ(reqs.size(), 3u);
  auto first = base::json::parse(reqs[0].body);
  ASSERT_TRUE(first.ok());
  const std::string system = (*first)["messages"][0]["content"].get<std::string>();
  // Keeps the text up to and including the closing tag, whose length is the 15 added here, and
  // drops whatever follows it.
  const std::string tree_part = tree_text.substr(0, tree_text.find("</project-tree>") + 15);
  // Fixes the order of the system prompt: project tree, git status, fixed instructions, project
  // memory, then language and date. The memory file's final newline is gone before the next
  // section is joined on.
  const std::string expected_system =
      tree_part + "\n" + git_text + "\n\n" + fixed_instructions() +
      "\n\n## 프로젝트 메모리 (.brackwin/memory.md)\n이 프로젝트의 누적 지식이다. 참고하고, 새로 알게 된 비자명한 사실은 remember "
      "툴로 저장하라.\n- tests run with ctest" +
      "\n\nAlways respond in English (including any suggestions). Today's date is 2026-12-12(토요일) (user's local "
      "timezone). Compute relative dates like 'tomorrow / this week / next month' strictly from this date — do not "
      "guess the year or month. Register calendar events as YYYY-MM-DD.";
  EXPECT_EQ(system, expected_system);
  // The order counts too: built-in tools first, then the six workspace tools.
  std::vector<std::string> names;
  for (const auto& t : (*first)["tools"]) names.push_back(t["function"]["name"].get<std::string>());
  std::vector<std::string> expected_names;
  for (const ToolDef& d : builtin_tool_defs()) expected_names.push_back(d.name);
  for (const char* n : {"kanban_add", "kanban_move", "kanban_list", "calendar_add", "calendar_remove", "calendar_list"})
    expected_names.push_back(n);
  EXPECT_EQ(names, expected_names);

  auto third = base::json::parse(reqs[2].body);
  ASSERT_TRUE(third.ok());
  const Json& msgs = (*third)["messages"];
  // Eight messages: system, user, and twice an assistant message followed by two tool messages. A
  // history message with two results is thus sent as two messages, one for each call.
  ASSERT_EQ(msgs.size(), 8u);
  std::vector<std::string> call_ids, result_ids;
  for (const Json& m : msgs) {
    if (m["role"] == "assistant") {
      for (const Json& c : m["tool_calls"]) call_ids.push_back(c["id"].get<std::string>());
    } else if (m["role"] == "tool") {
      result_ids.push_back(m["tool_call_id"].get<std::string>());
    }
  }
  EXPECT_EQ(call_ids, (std::vector<std::string>{"c1", "c2", "c3", "c4"}));
  EXPECT_EQ(result_ids, call_ids);
}

// Counts how often the pane's cache asked for its servers.
class CountingConnector final : public McpConnector {
 public:
  explicit CountingConnector(std::shared_ptr<McpConnector> inner) : inner_(std::move(inner)) {}
  // Counts the request and passes it on, so the real connector still does the asking and
  // connecting.
  Outcome connect(const fs::path& root, const Approver& approver, const Cancel& cancel) override {
    ++calls;
    return inner_->connect(root, approver, cancel);
  }
  int calls = 0;

 private:
  std::shared_ptr<McpConnector> inner_;
};

// Sends two prompts on one pane. The first has to ask for consent and start the server; the second
// has to find its tools in the pane's cache without asking or connecting again.
TEST(WorkerEndToEnd, ProjectMcpServerAskedOnceAndKeptForThePane) {
  REQUIRE_PEER("mcp-server-everything");
  testsupport::TempDir project;
  testsupport::TempDir data;
  const fs::path root = project.path();
  const std::string server = testsupport::find_program("mcp-server-everything").string();
  testsupport::write_file(root / ".brackwin/mcp.json",
                          base::json::compact(Json{{"mcpServers", {{"everything", {{"command", server}, {"args", {"stdio"}}}}}}}));

  std::atomic<int> turn{0};
  agent_test::FakeGateway gw([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.start_chunked(200);
    switch (turn++) {
      case 0:
        // The tool name is the server's key in the config, two underscores and the server's own
        // tool name. The Korean text also checks that UTF-8 survives the way to the server and
        // back.
        c.chunk(call(0, "e1", "everything__echo", Json{{"message", "메아리 test"}}));
        c.chunk(sse(Json::object(), "tool_calls"));
        break;
      // Serves two requests: the closing turn of the first prompt and the single turn of the
      // second.
      default:
        c.chunk(sse(Json{{"content", "ok"}}));
        c.chunk(sse(Json::object(), "stop"));
        break;
    }
    c.chunk("data: [DONE]\n\n");
    c.end_chunked();
  });

  std::vector<PaneShared> panes;
  ensure_pane_state(panes, 1);
  auto perm = std::make_shared<PermState>();
  Conversation conversation;
  auto connector =
      std::make_shared<CountingConnector>(std::make_shared<ProjectMcpConnector>(mcp::McpConsent(data / "consent.json")));
  // Each call builds a new request and a new workspace adapter but reuses the pane, the approval
  // state and the connector, so tools seen again in the second prompt come from the pane. It
  // returns void because the ASSERT macros need that, and they leave just this lambda.
  const auto send = [&](const char* prompt) {
    SendRequest req;
    req.draft = prompt;
    req.shared = panes[0];
    req.conversation = &conversation;
    // Tool calls ask for nothing in this mode, so the one preview recorded must be the consent for
    // the server.
    req.permission_mode = PermissionMode::BypassPermissions;
    req.approval = perm;
    req.root = root;
    req.workspace_tools = std::make_shared<WorkspaceToolsAdapter>(brackwin_core::workspace_store::make_handle());
    req.mcp_connector = connector;
    auto job = prepare_send(std::move(req));
    ASSERT_TRUE(job.ok() && job->has_value());
    ASSERT_TRUE(start_agent_worker(std::move(**job)));
    while (panes[0].running->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };

  std::vector<std::string> previews;
  std::string reply;
  {
    WindowStandIn window(perm);
    send("echo something");
    previews = window.previews;
    reply = panes[0].stream->snapshot();
  }
  ASSERT_EQ(previews.size(), 1u);
  // The servers with their command lines; the window puts its own words around them.
  EXPECT_EQ(previews[0], "everything: " + server + " stdio");
  // The consent is no part of the reply, which is conversation text a later history is
  // rebuilt from.
  EXPECT_EQ(reply.find(server), std::string::npos) << reply;
  {
    const auto& h = panes[0].agent_history->messages;
    // Four messages: the prompt, the echo call, its result and the answer.
    ASSERT_EQ(h.size(), 4u);
    const auto* result = h[2].blocks.at(0).tool_result();
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(result->is_error);
    EXPECT_NE(result->content.find("메아리 test"), std::string::npos) << result->content;
  }
  // Kept beyond the lock so that the second prompt can be checked against this very object.
  std::shared_ptr<const Tools> cached;
  {
    std::lock_guard lock(panes[0].mcp_tools->mu);
    ASSERT_TRUE(panes[0].mcp_tools->slot.has_value());
    EXPECT_EQ(panes[0].mcp_tools->slot->connected, 1u);
    cached = panes[0].mcp_tools->slot->tools;
  }

  {
    WindowStandIn window(perm);
    send("again");
    EXPECT_TRUE(window.previews.empty());
  }
  EXPECT_EQ(connector->calls, 1);
  {
    std::lock_guard lock(panes[0].mcp_tools->mu);
    // Compares pointers, not contents: the tools must be the same object, not an equal set built
    // anew.
    EXPECT_EQ(panes[0].mcp_tools->slot->tools, cached);
  }
  const auto reqs = gw.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Nothing of the consent reaches the model.
  for (const auto& r : reqs) EXPECT_EQ(r.body.find(server + " stdio"), std::string::npos) << r.body;
  // The third request belongs to the second prompt, as the first took two. It shows that cached
  // tools are still offered to the model.
  auto last = base::json::parse(reqs[2].body);
  ASSERT_TRUE(last.ok());
  bool offered = false;
  for (const auto& t : (*last)["tools"]) offered |= t["function"]["name"] == "everything__echo";
  EXPECT_TRUE(offered);
}

}  // namespace
