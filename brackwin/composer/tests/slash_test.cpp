// The built-in slash commands: "new" and "clear" around running turns and the agent
// history, the MCP listing, and compaction on its own thread against the scripted
// gateway on 127.0.0.1.
#include "brackwin/composer/slash.h"

#include "agent/tests/fake_gateway.h"
#include "braklog/braklog.h"
#include "brackwin/composer/send.h"
#include "brackwin/composer/tests/composer_fixture.h"
#include "brackwin_core/obs.h"

namespace brackwin {
namespace {

using namespace brackwin::testing;
using brackwin_core::state::ChatRole;

// Drives the slash commands through the composer fixture and checks what they leave behind:
// conversation rows, recorded saves, the pane's agent history and its running flag. A typical test
// sets a draft, applies the command, waits for the pane to go idle, then calls sync_ai_stream,
// since text from a worker reaches the conversation rows only through that call. Model replies
// come from the fixture's gate, which holds a turn until it is released, or from a FakeGateway
// once make_llm is null.
agent::Message agent_user(const std::string& text) { return agent::Message{agent::Role::User, {agent::text_block(text)}}; }
agent::Message agent_reply(const std::string& text) {
  return agent::Message{agent::Role::Assistant, {agent::text_block(text)}};
}

// The index is reset on each call because the command is picked by its place among the rows
// matching the draft; a full name such as "/mcp" puts the wanted command at 0.
void run_slash(ComposerFixture& f, ComposerWindow& w, const std::string& draft) {
  f.model.set_draft(draft);
  f.model.slash_index = 0;
  apply_brak_slash(w);
}

// Returns a copy made under the history's mutex, so a test can compare it at leisure while a
// worker goes on writing.
std::vector<agent::Message> history_of(ComposerFixture& f, size_t pane) {
  std::lock_guard lock(f.pane(pane).shared.agent_history->mu);
  return f.pane(pane).shared.agent_history->messages;
}

bool has_log(const std::string& needle) {
  for (const auto& line : braklog::recent_lines()) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

// The send leaves two rows, the prompt and the one for its reply, which is why the first two saves
// have size 2 and the one after the reset has size 0.
TEST(SlashNew, SavesTwiceStopsTheTurnAndForgetsTheOldSession) {
  ComposerFixture f;
  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.set_draft("old prompt");
  send_to_ai(w);
  // Without this wait "/new" could arrive before the worker had reached the model, and no turn
  // would be in flight to interrupt.
  ASSERT_TRUE(wait_until([&] { return f.gate->turns() == 1; }));

  run_slash(f, w, "/new");
  // Saved at the send, then before and after the new session.
  EXPECT_EQ(f.chost.saved_sizes, (std::vector<size_t>{2, 2, 0}));
  EXPECT_TRUE(f.model.messages.empty());
  // The test does not release the gate, so it is this flag that asks the held turn to end and lets
  // the idle wait below succeed.
  EXPECT_TRUE(f.pane(0).shared.stop->load());
  ASSERT_TRUE(f.idle(0));
  // The old turn's write-back went nowhere, and its reply reaches no conversation.
  EXPECT_TRUE(history_of(f, 0).empty());
  // Runs after the pane is idle on purpose: earlier, an empty conversation would prove nothing, as
  // the old turn could still deliver text.
  sync_ai_stream(pw);
  EXPECT_TRUE(f.model.messages.empty());
}

TEST(SlashClear, EmptiesTheTimelineButTheAgentRemembers) {
  ComposerFixture f;
  // Released up front, so both turns of this test run straight through without being held.
  f.gate->release();
  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.set_draft("remember me");
  send_to_ai(w);
  ASSERT_TRUE(f.idle(0));
  sync_ai_stream(pw);
  ASSERT_EQ(f.model.messages.size(), 2u);

  run_slash(f, w, "/clear");
  EXPECT_TRUE(f.model.messages.empty());
  // One save of two rows from the send and one of none from "/clear"; finishing the reply adds no
  // save of its own here.
  EXPECT_EQ(f.chost.saved_sizes, (std::vector<size_t>{2, 0}));

  f.model.set_draft("and now?");
  send_to_ai(w);
  ASSERT_TRUE(f.idle(0));
  // The turns that fill the recorded histories run on another thread, hence the gate's mutex
  // around the reads.
  std::lock_guard lock(f.gate->mu);
  ASSERT_EQ(f.gate->histories.size(), 2u);
  const auto& sent = f.gate->histories[1];
  // Index 1 is the second turn's request. It needs at least the first prompt, its reply and the
  // new prompt; checking both ends shows that the cleared rows were still sent.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.front(), agent_user("remember me"));
  EXPECT_EQ(sent.back(), agent_user("and now?"));
}

TEST(SlashMcp, ListsTheServersByNameOrNoneWithAHint) {
  const std::string none =
      "🔌 MCP: 설정된 서버가 없습니다.\n프로젝트의 .brackwin/mcp.json 에 {\"mcpServers\": {\"이름\": {\"command\": "
      "\"...\", \"args\": [...]}}} 형식으로 추가하세요.";
  ComposerFixture f;
  // The listing as a Korean window words it; the English one after.
  f.model.lang = brackwin_core::i18n::Lang::Korean;
  const auto root = f.dir / "proj";
  const auto served = f.dir / "served";
  std::filesystem::create_directories(root / ".brackwin");
  std::filesystem::create_directories(served);
  // Pane 0's root decides which .brackwin/mcp.json is listed. Only the folder exists at this
  // point, so the first "/mcp" covers a missing file.
  f.model.pane_roots[0] = root.string();
  auto pw = f.w();
  auto w = f.cw(pw);

  run_slash(f, w, "/mcp");
  ASSERT_EQ(f.model.messages.size(), 1u);
  EXPECT_EQ(f.model.messages[0].role, ChatRole::Assistant);
  EXPECT_EQ(f.model.messages[0].text, none);

  // A file that does not parse gives the same hint as a missing one, with no parse error in the
  // conversation.
  testsupport::write_file(root / ".brackwin/mcp.json", "{not json");
  run_slash(f, w, "/mcp");
  ASSERT_EQ(f.model.messages.size(), 2u);
  EXPECT_EQ(f.model.messages[1].text, none);

  // The file names "fs" before "ev" while the listing expects "ev" first, which pins the order by
  // name. Each call reads the file afresh, so no reset is needed between the writes.
  testsupport::write_file(root / ".brackwin/mcp.json",
                          "{\"mcpServers\": {\"fs\": {\"command\": \"npx\", \"args\": [\"-y\", "
                          "\"@modelcontextprotocol/server-filesystem\", \"" +
                              served.string() +
                              "\"]}, \"ev\": {\"command\": \"node\", \"args\": [\"ev.js\", \"--x\"]}}}");
  run_slash(f, w, "/mcp");
  ASSERT_EQ(f.model.messages.size(), 3u);
  EXPECT_EQ(f.model.messages[2].text,
            "🔌 MCP 서버 2개\n• ev — node ev.js --x\n• fs — npx -y @modelcontextprotocol/server-filesystem " +
                served.string() + "\n\n에이전트가 다음 턴부터 이 서버들의 툴을 자동 사용합니다(이름: 서버__툴).");
  EXPECT_EQ(f.model.draft, "");
  // Three listings have added rows by now, yet none of them caused a save.
  EXPECT_TRUE(f.chost.saved_sizes.empty());

  f.model.lang = brackwin_core::i18n::Lang::English;
  run_slash(f, w, "/mcp");
  ASSERT_EQ(f.model.messages.size(), 4u);
  EXPECT_EQ(f.model.messages[3].text,
            "🔌 2 MCP servers\n• ev — node ev.js --x\n• fs — npx -y @modelcontextprotocol/server-filesystem " +
                served.string() +
                "\n\nThe agent uses these servers' tools from the next turn on (name: server__tool).");
  // Called directly with a root that was never created: a missing folder counts as no servers too.
  EXPECT_EQ(mcp_listing_text(f.dir / "nothing-here", brackwin_core::i18n::Lang::English),
            "🔌 MCP: no servers configured.\nAdd them to the project's .brackwin/mcp.json in the form "
            "{\"mcpServers\": {\"name\": {\"command\": \"...\", \"args\": [...]}}}.");
}

// Once the pane's agent has started the servers, "/mcp" says beside each one that is of
// no use why: one that never started, one whose process ended after it connected.
TEST(Slash, McpSaysWhichServersFailedAndWhy) {
  ComposerFixture f;
  f.model.lang = brackwin_core::i18n::Lang::English;
  const auto root = f.dir / "proj";
  std::filesystem::create_directories(root / ".brackwin");
  f.model.pane_roots[0] = root.string();
  // Answers the handshake and the tool list, then ends at the first call.
  const std::string once =
      "read l; echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}'; read l; read l; "
      "echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"tools\":[{\"name\":\"t\",\"inputSchema\":{}}]}}'; "
      "read l; exit 0";
  const std::string missing = (f.dir / "no-such-server").string();
  testsupport::write_file(root / ".brackwin/mcp.json",
                          R"({"mcpServers": {"gone": {"command": ")" + missing + R"("}, "once": {"command": "sh"}}})");
  // The servers as the agent starts them (the script in place of the file's bare "sh").
  agent::mcp::McpConfig config;
  // The script's reads follow the handshake: one for the initialize request, one for the
  // notification that gets no answer, one for the tool list, and a last one for the call that
  // makes it exit.
  config.servers = {{"gone", missing, {}, {}}, {"once", "sh", {"-c", once}, {}}};
  agent::mcp::ConnectOptions options;
  options.cwd = root;
  auto servers = std::make_shared<agent::mcp::McpTools>(agent::mcp::McpTools::connect_all(config, options));
  // "gone" never connected, so it has no place among the names, but it still turns up in
  // failures() below.
  ASSERT_EQ(servers->server_names(), std::vector<std::string>{"once"});
  // This call has to come before the listing: it makes the process exit, which turns "once" from a
  // working server into an ended one.
  EXPECT_TRUE(servers->run("once__t", base::json::Json::object()).is_error);
  // The failures reach "/mcp" through this slot; the file supplies only the names and command
  // lines.
  f.pane(0).shared.mcp_tools->slot = agent::McpToolSet{servers, servers->server_count(), servers};

  auto pw = f.w();
  auto w = f.cw(pw);
  run_slash(f, w, "/mcp");
  ASSERT_EQ(f.model.messages.size(), 1u);
  const std::string& listed = f.model.messages[0].text;
  const auto failures = servers->failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].name, "gone");
  // The ended flag separates the two wordings checked below: false for a server that never came
  // up, true for one lost after connecting.
  EXPECT_FALSE(failures[0].ended);
  EXPECT_EQ(failures[1].name, "once");
  EXPECT_TRUE(failures[1].ended);
  // The space before the line break belongs to the format: it stands between the command and its
  // arguments and remains when there are no arguments.
  EXPECT_NE(listed.find("• gone — " + missing + " \n  ❌ not in use: it did not start or did not answer (" +
                        failures[0].detail + ")\n"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("\n  ❌ no longer in use: its process ended or stopped answering (" + failures[1].detail +
                        ")\n"),
            std::string::npos)
      << listed;
}

// A pane with eight messages of agent history: four of them are old enough to fold.
struct CompactFixture : ComposerFixture {
  CompactFixture() {
    // The notices are checked as a Korean window words them.
    model.lang = brackwin_core::i18n::Lang::Korean;
    // The digit in each text is the row's index, so a check for "a3" or "u4" shows exactly where
    // the cut falls.
    model.messages = {user("u0"), assistant("a1"), user("u2"), assistant("a3"),
                      user("u4"), assistant("a5"), user("u6"), assistant("a7")};
    // The history is built from the same eight rows, so folding four means the same messages in
    // the conversation and in the agent's context.
    shared().agent_history->messages = agent::history_messages(model.messages);
  }
  agent::PaneShared& shared() { return pane(0).shared; }
};

// The 4 is the fixture's eight messages less the four that are kept, so a fixture of another size
// needs another text. The summary or the failure is appended to this in the same row.
const std::string kStart = "📦 대화 압축 · 이전 4개 메시지를 요약해 토큰을 절약합니다.\n\n";

TEST(Compact, RunningOrCliPanesOnlySaveAndShortHistoriesSaySo) {
  {
    CompactFixture f;
    // Set by hand to stand for a running turn. No worker exists to clear it, so the block resets
    // it at the end.
    f.shared().running->store(true);
    auto pw = f.w();
    auto w = f.cw(pw);
    run_slash(f, w, "/compact");
    EXPECT_EQ(f.chost.saved_sizes.size(), 1u);
    EXPECT_EQ(f.model.messages.back().text, "a7");
    f.shared().running->store(false);
  }
  {
    CompactFixture f;
    f.pane(0).mode = PaneMode::Claude;
    auto pw = f.w();
    auto w = f.cw(pw);
    run_slash(f, w, "/compact");
    EXPECT_EQ(f.chost.saved_sizes.size(), 1u);
    EXPECT_EQ(f.model.messages.back().text, "a7");
    EXPECT_FALSE(f.shared().running->load());
    f.pane(0).mode = PaneMode::Brak;
  }
  {
    ComposerFixture f;
    f.model.lang = brackwin_core::i18n::Lang::Korean;
    // Eight messages leave four to fold; these four all fall within the part that is kept, so only
    // the notice is added and no worker is left running.
    f.model.messages = {user("u0"), assistant("a1"), user("u2"), assistant("a3")};
    auto pw = f.w();
    auto w = f.cw(pw);
    run_slash(f, w, "/compact");
    EXPECT_EQ(f.model.messages.back().text, "📦 압축할 이전 대화가 충분하지 않습니다.");
    EXPECT_EQ(f.model.messages.back().role, ChatRole::Assistant);
    EXPECT_FALSE(f.pane(0).shared.running->load());
    // The history was built from the conversation on the way.
    EXPECT_EQ(history_of(f, 0).size(), 4u);
  }
}

TEST(Compact, SummarisesWithTheFlowModelAndReplacesTheHistory) {
  braklog::init();
  // The summary arrives in two pieces, "Sum" and "mary", so the checks below also cover joining
  // the stream.
  agent_test::FakeGateway gw(agent_test::FakeGateway::script(
      "data {\"choices\":[{\"delta\":{\"content\":\"Sum\"}}]}\n"
      "data {\"choices\":[{\"delta\":{\"content\":\"mary\"}}]}\n"
      "data {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n"
      "data [DONE]\n"));
  CompactFixture f;
  f.cseams.make_llm = nullptr;  // the gateway's client
  f.model.mode = brackwin_core::state::ModelMode::Architect;
  auto pw = f.w();
  auto w = f.cw(pw);
  // The gauge is shared by the whole process, so the checks compare with this starting value
  // instead of zero.
  const int64_t live = brackwin_core::obs::GAUGES.load();
  run_slash(f, w, "/compact");
  EXPECT_TRUE(f.pane(0).was_running);
  // What the summary folds (u0 to a3; the model keeps u4 on word for word) is out of
  // view; the model's context after a restart comes from the stored summary instead.
  ASSERT_EQ(f.model.hidden_messages.size(), 4u);
  EXPECT_EQ(f.model.hidden_messages.back().text, "a3");
  EXPECT_EQ(f.model.messages.front().text, "u4");
  ASSERT_TRUE(f.idle(0));
  // Read straight after the idle wait, so the worker must give back its count before the pane
  // shows as idle.
  EXPECT_EQ(brackwin_core::obs::GAUGES.load(), live);
  sync_ai_stream(pw);
  EXPECT_EQ(f.model.messages.back().role, ChatRole::Assistant);
  EXPECT_EQ(f.model.messages.back().text, kStart + "Summary");

  const auto history = history_of(f, 0);
  // Four kept messages and no fifth for the summary: it travels inside the first kept one, u4,
  // which is why the next check searches the text instead of comparing it whole.
  ASSERT_EQ(history.size(), 4u);
  EXPECT_NE(history[0].blocks[0].text()->text.find("[Earlier conversation summary]\nSummary"), std::string::npos);
  // Replacing the history raises the generation from 0 to 1; the failed run in the next test
  // leaves it at 0.
  EXPECT_EQ(f.shared().history_generation->load(), 1u);

  const auto requests = gw.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto body = agent::Json::parse(requests[0].body);
  // Architect mode is selected in the composer, but it must not shape this request: the model is
  // brak-v1 and no reasoning effort is sent.
  EXPECT_EQ(body["model"], "brak-v1");
  EXPECT_FALSE(body.contains("reasoning_effort"));
  // The start line counts the worker itself, hence live + 1; the end line is written with the
  // count already lowered.
  EXPECT_TRUE(has_log("compact worker 시작 pane=0 (살아있는 워커=" + std::to_string(live + 1) + ")"));
  EXPECT_TRUE(has_log("compact worker 종료 pane=0 (살아있는 워커=" + std::to_string(live) + ")"));
}

TEST(Compact, AGatewayFailureKeepsTheHistory) {
  agent_test::FakeGateway gw(agent_test::FakeGateway::script("status 500\nbody down\n"));
  CompactFixture f;
  f.cseams.make_llm = nullptr;
  auto pw = f.w();
  auto w = f.cw(pw);
  const auto before = history_of(f, 0);
  run_slash(f, w, "/compact");
  ASSERT_TRUE(f.idle(0));
  sync_ai_stream(pw);
  const std::string& reply = f.model.messages.back().text;
  // Only the start is compared, because the rest carries the error's own detail.
  EXPECT_TRUE(reply.starts_with(kStart + "\n⚠ 압축 실패: ")) << reply;
  EXPECT_EQ(history_of(f, 0), before);
  EXPECT_EQ(f.shared().history_generation->load(), 0u);
}

TEST(Compact, AHistoryChangedMeanwhileIsKept) {
  CompactFixture f;
  f.gate->first = "Sum";
  f.gate->second = "mary";
  auto pw = f.w();
  auto w = f.cw(pw);
  run_slash(f, w, "/compact");
  // Once the gate has seen the turn, the worker has taken the old history, so the clear below
  // falls between that reading and the write-back.
  ASSERT_TRUE(wait_until([&] { return f.gate->turns() == 1; }));
  // A new session clears the history while the summary is being written.
  clear_agent_history(pw, 0);
  f.gate->release();
  ASSERT_TRUE(f.idle(0));
  EXPECT_TRUE(history_of(f, 0).empty());
  sync_ai_stream(pw);
  // The summary is still shown to the user; it is only kept out of the cleared history.
  EXPECT_EQ(f.model.messages.back().text, kStart + "Summary");
}

TEST(Compact, ASpawnerThatThrowsLeavesThePaneIdleWithTheFailure) {
  CompactFixture f;
  // Throws on the calling thread before any worker exists, so the flag and the gauge must be
  // restored there and the test needs no idle wait.
  f.cseams.spawn = [](std::function<void()>) { throw std::runtime_error("no threads left"); };
  auto pw = f.w();
  auto w = f.cw(pw);
  const int64_t live = brackwin_core::obs::GAUGES.load();
  run_slash(f, w, "/compact");
  EXPECT_FALSE(f.shared().running->load());
  EXPECT_EQ(brackwin_core::obs::GAUGES.load(), live);
  // The failure text takes the same route as a worker's output, so it shows up only after a sync.
  sync_ai_stream(pw);
  EXPECT_EQ(f.model.messages.back().text, kStart + "\n⚠ 압축 실패: no threads left");
}

TEST(ClearAgentHistory, EmptiesOnlyAPaneThatExists) {
  ComposerFixture f(2);
  auto pw = f.w();
  f.pane(1).shared.agent_history->messages = {agent_user("x"), agent_reply("y")};
  // Index 7 is past the two panes and must change nothing.
  clear_agent_history(pw, 7);
  EXPECT_EQ(history_of(f, 1).size(), 2u);
  clear_agent_history(pw, 1);
  EXPECT_TRUE(history_of(f, 1).empty());
  // An epoch of 1 after the clear shows that the earlier call with a bad index did not count
  // against this pane.
  EXPECT_EQ(f.pane(1).shared.history_epoch->load(), 1u);
}

}  // namespace
}  // namespace brackwin
