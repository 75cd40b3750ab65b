// The bridge against the fake agents: real child processes, pipes and process groups.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "agent/bridge/cli_bridge.h"
#include "agent/bridge/input_lines.h"
#include "agent/bridge/readers.h"
#include "agent/tests/bridge_fakes.h"
#include "base/piped_child.h"
#include "base/utf8.h"
#include "braklog/braklog.h"

namespace agent::bridge {
namespace {

using namespace testing;
using std::string;

const string kResultOk = R"(out {"type":"result","is_error":false})";
string init_line(const string& model) { return R"(out {"type":"system","subtype":"init","model":")" + model + R"("})"; }
BridgeEvent model_event(const string& m) { return event::Model{m}; }
auto until_model(const string& m) {
  return [m](const std::vector<BridgeEvent>& all) { return has_event(all, model_event(m)); };
}
auto until_turn_done() {
  return [](const std::vector<BridgeEvent>& all) {
    return !all.empty() && std::holds_alternative<event::TurnDone>(all.back());
  };
}
// What a reader thread sent, once at least `n` events arrived.
std::vector<BridgeEvent> received(EventReceiver& rx, size_t n) {
  std::vector<BridgeEvent> all;
  wait_until([&] {
    for (auto& e : rx.drain()) all.push_back(std::move(e));
    return all.size() >= n;
  });
  return all;
}
string repeat(const string& piece, int n) {
  string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}
bool logged(const string& text) {
  for (const auto& l : braklog::recent_lines()) {
    if (l.find(text) != string::npos) return true;
  }
  return false;
}

std::unique_ptr<CliBridge> spawn_claude(FakeAgents& fakes, std::optional<string> resume = std::nullopt,
                                        std::optional<string> model = std::nullopt, CliPermMode perm = 2) {
  auto bridge = CliBridge::spawn(Provider::Claude, fakes.cwd().string(), std::move(model), perm, std::move(resume), fakes.host());
  EXPECT_TRUE(bridge.ok()) << (bridge.ok() ? "" : bridge.error().chain());
  return bridge.ok() ? std::move(*bridge) : nullptr;
}

class BridgeRuntime : public ::testing::Test {
 protected:
  void SetUp() override { braklog::init(); }
  FakeAgents fakes;
};

TEST_F(BridgeRuntime, TurnEndRuleDropsRedundantEnds) {
  fakes.script(Provider::Claude, kResultOk + "\n" + init_line("m0") + "\n" +
                                     "read\n"
                                     R"(out {"type":"assistant","message":{"content":[{"type":"text","text":"hello"}]}})" "\n" +
                                     kResultOk + "\n" + kResultOk + "\n" + init_line("m1") + "\n" +
                                     "read\nread\n" + kResultOk + "\n" + init_line("m2") + "\nsleep 30000");
  auto bridge = spawn_claude(fakes);
  ASSERT_TRUE(bridge);
  // A turn end before anything was sent is dropped.
  EXPECT_EQ(described(poll_until(*bridge, until_model("m0"))),
            (std::vector<string>{"Status(Claude · m0)", "Model(m0)"}));
  // Output, end, end: one end.
  bridge->send("one", {});
  EXPECT_EQ(described(poll_until(*bridge, until_model("m1"))),
            (std::vector<string>{"AssistantText(hello)", "TurnDone()", "Status(Claude · m1)", "Model(m1)"}));
  // The interrupt's own end arrives; the agent's bare result after it is dropped.
  bridge->send("two", {});
  bridge->interrupt();
  EXPECT_EQ(described(poll_until(*bridge, until_model("m2"))),
            (std::vector<string>{"TurnDone()", "Status(Claude · m2)", "Model(m2)"}));
  EXPECT_EQ(fakes.stdin_of(Provider::Claude, 1),
            claude_user_message_json("one") + claude_user_message_json("two") + claude_interrupt_json("interrupt"));
}

TEST(BridgeLateResult, ALateResultLineBelongsToItsOwnTurn) {
  // Without an account Claude ends its answer (a reply marked finished, or the sign-in
  // answer) and writes the turn's result line after it; here that line comes once the
  // next prompt is under way.
  struct Case {
    const char* why;
    string first_answer;  // the first turn's last line before its result
    string late_result;
    std::vector<string> first_turn;
  };
  const std::vector<Case> cases = {
      {"a reply marked finished",
       R"(out {"type":"assistant","message":{"content":[{"type":"text","text":"Not logged in"}],"stop_reason":"end_turn"}})",
       R"(out {"type":"result","is_error":true,"subtype":"late"})",
       {"AssistantText(Not logged in)", "TurnDone()"}},
      {"the sign-in answer",
       R"(out {"type":"assistant","message":{"content":[{"type":"text","text":"Not logged in · Please run /login"}]},)"
       R"("error":"authentication_failed"})",
       R"(out {"type":"result","subtype":"success","is_error":true,"result":"Not logged in · Please run /login"})",
       {"TurnDone(Not logged in · Please run /login)"}},
  };
  braklog::init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeAgents fakes;
    fakes.script(Provider::Claude,
                 "read\n" + c.first_answer + "\nread\n" + c.late_result + "\n" + init_line("m1") +
                     "\n" R"(out {"type":"assistant","message":{"content":[{"type":"text","text":"two"}]}})" "\n" +
                     kResultOk + "\nsleep 30000");
    auto bridge = spawn_claude(fakes);
    ASSERT_TRUE(bridge);
    bridge->send("one", {});
    EXPECT_EQ(described(poll_until(*bridge, until_turn_done())), c.first_turn);
    bridge->send("two", {});
    // The late line ends nothing: the second turn goes on until its own result.
    EXPECT_EQ(described(poll_until(*bridge, until_turn_done())),
              (std::vector<string>{"Status(Claude · m1)", "Model(m1)", "AssistantText(two)", "TurnDone()"}));
    EXPECT_FALSE(bridge->turn_output_seen());
  }
}

TEST(TurnEndRule, EachResultLineEndsOnlyItsOwnTurn) {
  using event::TurnEnd;
  const BridgeEvent out = event::AssistantText{"x"};
  auto end = [](TurnEnd source) { return BridgeEvent(event::TurnDone{std::nullopt, source}); };
  struct Case {
    const char* why;
    std::vector<std::vector<BridgeEvent>> polls;  // polled one after another
    std::vector<size_t> ends_kept;                 // turn ends passed on per poll
  };
  const std::vector<Case> cases = {
      {"reply then result in one poll: one end", {{out, end(TurnEnd::Reply), end(TurnEnd::Result)}}, {1}},
      {"a result after the reply ended the turn does not end the next one",
       {{out, end(TurnEnd::Reply)}, {out, end(TurnEnd::Result)}, {end(TurnEnd::Result)}},
       {1, 0, 1}},
      {"after a stop, the stopped turn's result is dropped",
       {{out, end(TurnEnd::Stopped)}, {out, end(TurnEnd::Result), out}, {end(TurnEnd::Result)}},
       {1, 0, 1}},
      {"a result that beat the stop leaves nothing owed",
       {{out, end(TurnEnd::Result), end(TurnEnd::Stopped)}, {out, end(TurnEnd::Result)}},
       {1, 1}},
      {"an ended process owes no result", {{out, end(TurnEnd::Reply)}, {out, end(TurnEnd::Exit)}, {out, end(TurnEnd::Result)}},
       {1, 1, 1}},
      {"the other agent's ends are unchanged", {{out, end(TurnEnd::Other), end(TurnEnd::Other)}, {out, end(TurnEnd::Other)}},
       {1, 1}},
  };
  for (const auto& c : cases) {
    std::atomic<bool> seen{false};
    uint32_t owed = 0;
    std::vector<size_t> kept;
    for (auto events : c.polls) {
      detail::apply_turn_end_rule(events, seen, owed);
      kept.push_back(static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const BridgeEvent& e) {
        return std::holds_alternative<event::TurnDone>(e);
      })));
    }
    EXPECT_EQ(kept, c.ends_kept) << c.why;
  }
}

// A process that exits for the reason its last turn already gave (a resumed
// conversation the agent no longer has: a failed result, then the exit) says it once;
// another reason, or an exit after a turn that went well, is still told.
TEST(TurnEndRule, AnExitForTheReasonTheTurnGaveSaysNothingMore) {
  using event::TurnEnd;
  const string gone = "No conversation found with session ID: abc";
  struct Case {
    const char* why;
    std::optional<string> turn_error;
    string exit_reason;
    std::vector<string> want;
  };
  const std::vector<Case> cases = {
      {"the same reason", gone, gone, {"TurnDone(" + gone + ")"}},
      {"another reason", gone, "fatal", {"TurnDone(" + gone + ")", "AgentNotice(fatal)"}},
      {"after a turn that went well", std::nullopt, gone, {"TurnDone()", "AgentNotice(" + gone + ")"}},
  };
  for (const auto& c : cases) {
    std::atomic<bool> armed{true};
    uint32_t owed = 0;
    std::optional<string> last_error;
    std::vector<BridgeEvent> events = {event::TurnDone{c.turn_error, TurnEnd::Result},
                                       event::TurnDone{session_ended_text(c.exit_reason), TurnEnd::Exit}};
    detail::apply_turn_end_rule(events, armed, owed, &last_error);
    EXPECT_EQ(described(events), c.want) << c.why;
  }
}

TEST_F(BridgeRuntime, ClaudeCommandLine) {
  fakes.script(Provider::Claude, "sleep 30000");
  fakes.set_self_exe("/opt/bw/brackwin");
  auto bridge = spawn_claude(fakes, "ID", "M", 2);
  ASSERT_TRUE(bridge && fakes.wait_run(Provider::Claude, 1));
  EXPECT_EQ(fakes.argv(Provider::Claude, 1),
            (std::vector<string>{"--print", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                                 "--permission-mode", "bypassPermissions", "--resume", "ID", "--model", "M",
                                 "--mcp-config", claude_mcp_config_json("/opt/bw/brackwin")}));
  EXPECT_EQ(fs::canonical(testsupport::read_file(fakes.run_dir(Provider::Claude, 1) / "cwd")), fs::canonical(fakes.cwd()));

  // Without an own executable there is no MCP server; an option-like resume id is not
  // passed, and an option-like model name is refused without a restart.
  fakes.set_self_exe(std::nullopt);
  auto plain = spawn_claude(fakes, "-x", std::nullopt, 0);
  ASSERT_TRUE(plain && fakes.wait_run(Provider::Claude, 2));
  EXPECT_EQ(fakes.argv(Provider::Claude, 2),
            (std::vector<string>{"--print", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                                 "--permission-mode", "default"}));
  plain->set_claude_model("--yolo", std::nullopt);
  EXPECT_EQ(plain->model(), std::nullopt);
  plain->set_claude_model("opus", std::nullopt);
  ASSERT_TRUE(fakes.wait_run(Provider::Claude, 3));
  EXPECT_EQ(fakes.argv(Provider::Claude, 3).back(), "opus");

  const std::vector<string> claude_modes = {"default", "acceptEdits", "bypassPermissions", "plan",
                                            "acceptEdits", "acceptEdits", "acceptEdits"};
  const std::vector<string> codex_modes = {"workspace-write", "workspace-write", "danger-full-access", "read-only",
                                           "read-only", "workspace-write", "danger-full-access"};
  for (CliPermMode m = 0; m < 7; ++m) {
    EXPECT_EQ(claude_mode_name(m), claude_modes[m]);
    EXPECT_EQ(codex_sandbox_name(m), codex_modes[m]);
  }
}

struct RestartCase {
  std::optional<string> resume;
  string stderr_line;
  string notice;
  bool resumes;
};

// A window whose tick rests learns of an agent's output from the bridge itself: its host
// is told once the event is queued, so the poll that follows finds it.
TEST_F(BridgeRuntime, TheHostIsToldOfOutputBeforeAnyPoll) {
  fakes.script(Provider::Claude, init_line("claude-told") + "\nsleep 30000");
  auto told = std::make_shared<std::atomic<int>>(0);
  CliHost host = fakes.host();
  host.output_arrived = [told] { told->fetch_add(1); };
  auto bridge = CliBridge::spawn(Provider::Claude, fakes.cwd().string(), std::nullopt, 2, std::nullopt, host);
  ASSERT_TRUE(bridge.ok()) << bridge.error().chain();
  ASSERT_TRUE(wait_until([&] { return told->load() > 0; }));
  EXPECT_TRUE(has_event((*bridge)->poll(), model_event("claude-told")));
}

TEST_F(BridgeRuntime, SendRestartsAClaudeThatExited) {
  const std::vector<RestartCase> cases = {
      {"abc", "", "Claude 세션이 끊겨 같은 대화로 재연결합니다.", true},
      {"abc", "No conversation found with session ID: abc", "이전 대화를 찾을 수 없어 새 Claude 세션으로 시작합니다.", false},
      {std::nullopt, "", "Claude 세션이 종료되어 새로 시작합니다.", false},
  };
  for (const auto& c : cases) {
    FakeAgents local;
    local.script(Provider::Claude, (c.stderr_line.empty() ? "" : "err " + c.stderr_line + "\n") + "exit 0", 1);
    local.script(Provider::Claude, "read\nsleep 30000", 2);
    auto bridge = spawn_claude(local, c.resume);
    ASSERT_TRUE(bridge && local.wait_run(Provider::Claude, 1));
    const pid_t first = local.pid(Provider::Claude, 1);
    ASSERT_TRUE(wait_until([&] { return proc_state(first) == 'Z'; }));
    if (!c.stderr_line.empty()) {
      ASSERT_TRUE(wait_until([&] { return logged("[Claude] stderr: " + c.stderr_line); }));
    }

    bridge->send("hi", {});
    auto events = poll_until(*bridge, [&](const auto& all) { return has_event(all, event::Status{c.notice}); });
    EXPECT_TRUE(has_event(events, event::Status{c.notice})) << c.notice;
    ASSERT_TRUE(local.wait_run(Provider::Claude, 2));
    auto argv = local.argv(Provider::Claude, 2);
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "--resume") != argv.end(), c.resumes) << c.notice;
    EXPECT_TRUE(wait_until([&] { return local.stdin_of(Provider::Claude, 2) == claude_user_message_json("hi"); }));
    EXPECT_EQ(bridge->resume_id.has_value(), c.resumes);
  }
}

TEST_F(BridgeRuntime, ClosedStdinGetsOneRestartAndOneRetry) {
  fakes.script(Provider::Claude, "close_stdin\n" + init_line("m1") + "\nsleep 30000", 1);
  fakes.script(Provider::Claude, "read\nsleep 30000", 2);
  auto bridge = spawn_claude(fakes);
  ASSERT_TRUE(bridge);
  poll_until(*bridge, until_model("m1"));
  bridge->send("hi", {});
  const event::Status notice{"Claude stdin 이 끊겨 세션을 재시작합니다."};
  EXPECT_TRUE(has_event(poll_until(*bridge, [&](const auto& all) { return has_event(all, notice); }), notice));
  EXPECT_TRUE(wait_until([&] { return fakes.stdin_of(Provider::Claude, 2) == claude_user_message_json("hi"); }));

  // When the restart cannot even start the agent, the turn ends with the error.
  FakeAgents broken;
  broken.script(Provider::Claude, "close_stdin\n" + init_line("m1") + "\nsleep 30000");
  auto second = spawn_claude(broken);
  ASSERT_TRUE(second);
  poll_until(*second, until_model("m1"));
  fs::remove(broken.bin() / "claude");
  second->send("hi", {});
  auto events = poll_until(*second, until_turn_done());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), BridgeEvent(event::TurnDone{own_text("cli.prompt_undelivered", Provider::Claude)}));
  EXPECT_TRUE(logged("[Claude] 강제 재시작 실패"));
}

TEST_F(BridgeRuntime, AnswersToAClaudeWithoutStdin) {
  const string ask = R"(out {"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"ls"}}})";
  struct Case {
    std::function<void(CliBridge&)> act;
    std::optional<string> turn_error;  // nullopt: only a log line
    string log;
  };
  const std::vector<Case> cases = {
      {[](CliBridge& b) { b.respond_permission("r1", true, R"({"command":"ls"})"); },
       own_text("cli.permission_undelivered", Provider::Claude), ""},
      {[](CliBridge& b) { b.respond_question("tu", "answer", false); },
       own_text("cli.question_undelivered", Provider::Claude), ""},
      {[](CliBridge& b) { b.set_perm(1); }, std::nullopt, "[Claude] 권한 모드 전송 실패(stdin 끊김)"},
  };
  for (const auto& c : cases) {
    FakeAgents local;
    local.script(Provider::Claude, "read\n" + ask + "\nclose_stdin\n" + init_line("m1") + "\nsleep 30000");
    auto bridge = spawn_claude(local);
    ASSERT_TRUE(bridge);
    bridge->send("go", {});
    poll_until(*bridge, until_model("m1"));
    c.act(*bridge);
    if (c.turn_error) {
      auto events = poll_until(*bridge, until_turn_done());
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back(), BridgeEvent(event::TurnDone{*c.turn_error}));
    } else {
      EXPECT_TRUE(wait_until([&] {
        bridge->poll();
        return logged(c.log);
      }));
      EXPECT_EQ(bridge->perm(), 1);
    }
  }
}

TEST_F(BridgeRuntime, AllowWithUnparsableInputSendsNull) {
  fakes.script(Provider::Claude, "read\nread\nsleep 30000");
  auto bridge = spawn_claude(fakes);
  ASSERT_TRUE(bridge);
  bridge->send("go", {});
  bridge->respond_permission("r1", true, "not json");
  EXPECT_TRUE(wait_until([&] {
    return fakes.stdin_of(Provider::Claude, 1) ==
           claude_user_message_json("go") + claude_allow_json("r1", base::json::Json());
  }));
  EXPECT_NE(fakes.stdin_of(Provider::Claude, 1).find(R"("updatedInput":null)"), string::npos);
}

TEST_F(BridgeRuntime, CodexCommandLines) {
  testsupport::ScopedEnv no_java("JAVA_HOME", std::nullopt), no_gradle("GRADLE_HOME", std::nullopt),
      no_gradle_user("GRADLE_USER_HOME", std::nullopt);
  const fs::path sdk = fakes.root() / "sdk";
  fs::create_directories(sdk);
  testsupport::ScopedEnv android_home("ANDROID_HOME", sdk.string() + "/");
  testsupport::ScopedEnv android_root("ANDROID_SDK_ROOT", sdk.string());
  fakes.script(Provider::Codex, "exit 0");
  fakes.set_self_exe("/opt/bw/brackwin");
  auto bridge = CliBridge::spawn(Provider::Codex, fakes.cwd().string(), std::nullopt, 5, std::nullopt, fakes.host());
  ASSERT_TRUE(bridge.ok());
  CliBridge& b = **bridge;
  b.set_codex_model("gpt-x");
  b.send("new thread", {"a.png", "b,c.png"});
  ASSERT_TRUE(fakes.wait_run(Provider::Codex, 1));
  const std::vector<string> head = {"exec", "--json", "--skip-git-repo-check", "-c", "shell_environment_policy.inherit=all",
                                    "-c", "mcp_servers.brackwin.command='/opt/bw/brackwin'", "-c",
                                    R"(mcp_servers.brackwin.args=["--mcp-serve"])", "--sandbox", "workspace-write",
                                    "--add-dir", sdk.string() + "/", "--model", "gpt-x"};
  auto expect = head;
  expect.insert(expect.end(), {"--image", "a.png", "--", "new thread"});
  EXPECT_EQ(fakes.argv(Provider::Codex, 1), expect);

  b.resume_id = "t1";
  b.send("again", {"a.png"});
  ASSERT_TRUE(fakes.wait_run(Provider::Codex, 2));
  expect = head;
  expect.insert(expect.end(), {"resume", "--image", "a.png", "t1", "--", "again"});
  EXPECT_EQ(fakes.argv(Provider::Codex, 2), expect);

  // Read-only has no extra directories; "default" clears the model; an option-like
  // model and resume id are never passed.
  b.set_perm(4);
  b.set_codex_model("default");
  b.set_codex_model("--yolo");
  b.resume_id = "-x";
  b.send("ro", {});
  ASSERT_TRUE(fakes.wait_run(Provider::Codex, 3));
  auto argv = fakes.argv(Provider::Codex, 3);
  EXPECT_EQ(std::vector<string>(argv.begin() + 9, argv.end()),
            (std::vector<string>{"--sandbox", "read-only", "--", "ro"}));
}

TEST_F(BridgeRuntime, CodexPromptIsOneArgumentAfterTheOptions) {
  fakes.script(Provider::Codex, "exit 0");
  auto bridge = CliBridge::spawn(Provider::Codex, fakes.cwd().string(), std::nullopt, 6, std::nullopt, fakes.host());
  ASSERT_TRUE(bridge.ok());
  const std::vector<string> prompts = {"-rf --sandbox danger-full-access", "review", "say \"hi\" 'there'\nline two"};
  int run = 0;
  for (const auto& p : prompts) {
    (*bridge)->send(p, {});
    ASSERT_TRUE(fakes.wait_run(Provider::Codex, ++run));
    auto argv = fakes.argv(Provider::Codex, run);
    ASSERT_GE(argv.size(), 2u);
    EXPECT_EQ(argv[argv.size() - 2], "--");
    EXPECT_EQ(argv.back(), p);
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--"), 1);
  }
}

TEST_F(BridgeRuntime, CodexTurnReplacesTheRunningOne) {
  fakes.script(Provider::Codex, "grandchild\n" + string(R"(out {"type":"item.completed","item":{"type":"agent_message","text":"first"}})") + "\nsleep 30000", 1);
  fakes.script(Provider::Codex, string(R"(out {"type":"item.completed","item":{"type":"agent_message","text":"second"}})") + "\nexit 0", 2);
  auto bridge = CliBridge::spawn(Provider::Codex, fakes.cwd().string(), std::nullopt, 6, std::nullopt, fakes.host());
  ASSERT_TRUE(bridge.ok());
  CliBridge& b = **bridge;
  b.send("1", {});
  const fs::path grandchild_file = fakes.run_dir(Provider::Codex, 1) / "grandchild";
  ASSERT_TRUE(wait_until([&] { return !FakeAgents::read_if_present(grandchild_file).empty(); }));
  const pid_t first = fakes.pid(Provider::Codex, 1);
  const pid_t grandchild = std::stoi(FakeAgents::read_if_present(grandchild_file));
  b.send("2", {});
  EXPECT_EQ(described(poll_until(b, until_turn_done())), (std::vector<string>{"AssistantText(second)", "TurnDone()"}));
  EXPECT_TRUE(wait_until([&] { return !alive(first) && !alive(grandchild); }));

  // A missing agent ends the turn with the start error.
  fs::remove(fakes.bin() / "codex");
  b.send("3", {});
  auto events = poll_until(b, until_turn_done());
  ASSERT_EQ(events.size(), 1u);
  const auto& done = std::get<event::TurnDone>(events[0]);
  ASSERT_TRUE(done.error.has_value());
  EXPECT_EQ(done.error->rfind("codex 실행 실패: ", 0), 0u) << *done.error;
}

TEST_F(BridgeRuntime, StdoutReaderEndsEveryTurn) {
  struct Case {
    string script;
    std::vector<string> events;
  };
  const std::vector<Case> cases = {
      {"exit 3", {"TurnDone(세션 종료됨: " + own_text("cli.exited_with_status", Provider::Codex, "3") + ")"}},
      {"exit 0", {"TurnDone(세션 종료됨)"}},
      // A signal is named.
      {"raise 15", {"TurnDone(세션 종료됨: " + own_text("cli.ended_by_signal", Provider::Codex, "SIGTERM") + ")"}},
      // A line already shown as a notice is not quoted again as the reason.
      {"err ERROR: quota exhausted\nexit 0", {"AgentNotice(ERROR: quota exhausted)", "TurnDone(세션 종료됨)"}},
      {"err API Error: 529 overloaded_error\nexit 1",
       {"AgentNotice(API Error: 529 overloaded_error)",
        "TurnDone(세션 종료됨: " + own_text("cli.exited_with_status", Provider::Codex, "1") + ")"}},
      // The turn's error quotes the last non-empty stderr line, blank lines skipped.
      {"err first\nerr   last words  \nerr   \nexit 3", {"TurnDone(세션 종료됨: last words)"}},
      // Output followed by a failed exit is a failed turn, not a finished one.
      {R"(out {"type":"item.completed","item":{"type":"agent_message","text":"a"}})" "\nerr fatal: gone\nexit 2",
       {"AssistantText(a)", "TurnDone(세션 종료됨: fatal: gone)"}},
      {R"(out {"type":"item.completed","item":{"type":"agent_message","text":"a"}})" "\nerr note\nexit 0",
       {"AssistantText(a)", "TurnDone()"}},
      // Retries of the connection are no turn end; the exit that follows is.
      {R"j(out {"type":"error","message":"Reconnecting... 2/5 (refused)"})j" "\nerr boom\nexit 1",
       {"AgentNotice(Reconnecting... 2/5 (refused))", "TurnDone(세션 종료됨: boom)"}},
      // "a" and 150 two-byte characters: the character cut in half at 300 bytes is
      // dropped whole.
      {"errhex 61" + repeat("c3a9", 150) + "\nexit 1", {"TurnDone(세션 종료됨: a" + repeat("é", 149) + ")"}},
      // Invalid bytes are replaced.
      {"errhex 61ff62\nexit 1", {"TurnDone(세션 종료됨: a\xEF\xBF\xBD" "b)"}},
      {R"(out {"type":"item.completed","item":{"type":"agent_message","text":"a"}})" "\nexit 0",
       {"AssistantText(a)", "TurnDone()"}},
      // {"type":"item.completed","item":{"type":"agent_message","text":"a\xFFb"}} then a CRLF line
      {"outhex 7b2274797065223a226974656d2e636f6d706c65746564222c226974656d223a7b2274797065223a226167656e745f6d657373616765222c2274657874223a2261ff62227d7d\n"
       "outhex 7b2274797065223a226576656e745f6d7367222c227061796c6f6164223a7b2274797065223a227461736b5f636f6d706c657465227d7d0d",
       {"AssistantText(a\xEF\xBF\xBD" "b)", "TurnDone()"}},
  };
  for (const auto& c : cases) {
    FakeAgents local;
    local.script(Provider::Codex, c.script);
    auto bridge = CliBridge::spawn(Provider::Codex, local.cwd().string(), std::nullopt, 6, std::nullopt, local.host());
    ASSERT_TRUE(bridge.ok());
    (*bridge)->send("x", {});
    EXPECT_EQ(described(poll_until(**bridge, until_turn_done())), c.events) << c.script;
  }
  EXPECT_TRUE(logged("[Codex] stdout EOF — 산출물 없이 종료(크래시·로그아웃·rate-limit?). stderr 로그 확인."));
}

// What the real Codex printed without network (it then waits for the network for good)
// and against a service that refuses it for want of an account: each retry and the
// transport fallback are notices, its log records on stderr stay in the log, and the
// turn ends where the agent gives up; the waiting agent is ended with its turn.
TEST_F(BridgeRuntime, CodexFailuresFromTheRealProgramEndTheTurn) {
  const string lookup = "(stream disconnected before completion: failed to lookup address information: Name does not resolve)";
  const string offline_id = "01a28136-b061-7923-9a09-afe920c13a33";
  const string ws = "(stream disconnected before completion: WebSocket protocol error: HTTP version must be 1.1 or higher)";
  const string refused = "unexpected status 401 Unauthorized: Missing bearer or basic authentication in header, url: "
                         "http://127.0.0.1:45871/v1/responses";
  struct Case {
    string capture;
    string tail;
    std::vector<string> events;
  };
  const std::vector<Case> cases = {
      {"offline", "sleep 30000",
       {"SessionId(" + offline_id + ")", "Status(Codex)", "AgentNotice(Reconnecting... 2/5 " + lookup + ")",
        "AgentNotice(Reconnecting... 3/5 " + lookup + ")", "AgentNotice(Reconnecting... 4/5 " + lookup + ")",
        "AgentNotice(Reconnecting... 5/5 " + lookup + ")",
        "AgentNotice(Falling back from WebSockets to HTTPS transport. " + lookup.substr(1, lookup.size() - 2) + ")",
        "TurnDone(Reconnecting... waiting for network (Connection failed: error sending request))"}},
      {"unauthorized", "exit 1",
       {"SessionId(01a2813b-a417-7ba2-bb41-7f0689e4a65a)", "Status(Codex)",
        "AgentNotice(Reconnecting... 2/5 " + ws + ")", "AgentNotice(Reconnecting... 3/5 " + ws + ")",
        "AgentNotice(Reconnecting... 4/5 " + ws + ")", "AgentNotice(Reconnecting... 5/5 " + ws + ")",
        "AgentNotice(Falling back from WebSockets to HTTPS transport. " + ws.substr(1, ws.size() - 2) + ")",
        "AgentNotice(Reconnecting... 1/5 (" + refused + "))", "AgentNotice(Reconnecting... 2/5 (" + refused + "))",
        "AgentNotice(Reconnecting... 3/5 (" + refused + "))", "AgentNotice(Reconnecting... 4/5 (" + refused + "))",
        "AgentNotice(Reconnecting... 5/5 (" + refused + "))", "TurnDone(" + refused + ")"}},
  };
  for (const auto& c : cases) {
    FakeAgents local;
    local.script(Provider::Codex, codex_capture_script(c.capture, c.tail));
    auto bridge = CliBridge::spawn(Provider::Codex, local.cwd().string(), std::nullopt, 6, std::nullopt, local.host());
    ASSERT_TRUE(bridge.ok());
    (*bridge)->send("hello", {});
    EXPECT_EQ(described(poll_until(**bridge, until_turn_done())), c.events) << c.capture;
    // Nothing more: the agent's own later turn end and the end of its output are the
    // same turn's.
    ASSERT_TRUE(local.wait_run(Provider::Codex, 1));
    const pid_t pid = local.pid(Provider::Codex, 1);
    EXPECT_TRUE(wait_until([&] { return !alive(pid); })) << c.capture;
    EXPECT_EQ(described((*bridge)->poll()), std::vector<string>{}) << c.capture;
    EXPECT_FALSE((*bridge)->turn_output_seen());
  }
}

// The lines logged since `marker` was.
std::vector<string> logged_since(const string& marker) {
  std::vector<string> out;
  bool seen = false;
  for (const auto& l : braklog::recent_lines()) {
    if (seen) out.push_back(l);
    seen = seen || l.find(marker) != string::npos;
  }
  return out;
}

// An agent the application ends (a stop, closing the pane, quitting) did not fail: the
// end of its output is no warning.
TEST_F(BridgeRuntime, AnAgentTheApplicationEndsIsNoFailureInTheLog) {
  struct Case {
    Provider provider;
    bool destroy;  // closing the pane or quitting; else a stop
  };
  for (const Case c : {Case{Provider::Claude, true}, Case{Provider::Codex, true}, Case{Provider::Codex, false}}) {
    FakeAgents local;
    local.script(c.provider, "sleep 30000");
    auto bridge = CliBridge::spawn(c.provider, local.cwd().string(), std::nullopt, c.provider == Provider::Codex ? 6 : 2,
                                   std::nullopt, local.host());
    ASSERT_TRUE(bridge.ok());
    if (c.provider == Provider::Codex) (*bridge)->send("x", {});
    ASSERT_TRUE(local.wait_run(c.provider, 1));
    const string marker = fmt::format("ending {} {}", provider_name(c.provider), c.destroy ? "by closing" : "by a stop");
    BRAKLOG_INFO(kLogTarget, "{}", marker);
    if (c.destroy) {
      bridge->reset();
    } else {
      (*bridge)->interrupt();
    }
    const string ended = fmt::format("[{}] stdout EOF (ended by the application)", provider_name(c.provider));
    ASSERT_TRUE(wait_until([&] {
      for (const auto& l : logged_since(marker)) {
        if (l.find(ended) != string::npos) return true;
      }
      return false;
    })) << marker;
    for (const auto& l : logged_since(marker)) EXPECT_EQ(l.find("stdout EOF —"), string::npos) << l;
  }
}

// A Claude that refuses to run ends the turn with its own words.
TEST_F(BridgeRuntime, ClaudeEndingWithoutResultQuotesItsStderr) {
  const string refusal = "--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons";
  fakes.script(Provider::Claude, "read\nerr " + refusal + "\nexit 1");
  auto claude = spawn_claude(fakes);
  ASSERT_TRUE(claude);
  claude->send("hello", {});
  EXPECT_EQ(described(poll_until(*claude, until_turn_done())), (std::vector<string>{"TurnDone(세션 종료됨: " + refusal + ")"}));
}

// An agent whose process dies inside its second turn ends that turn with its reason,
// although an earlier turn of the same process had ended; the next prompt starts it
// again. Codex runs one process per turn, Claude one for many.
TEST_F(BridgeRuntime, AnAgentDyingInALaterTurnEndsThatTurn) {
  const string codex_answer = R"(out {"type":"item.completed","item":{"type":"agent_message","text":"one"}})"
                              "\n"
                              R"(out {"type":"turn.completed"})";
  struct Case {
    Provider provider;
    std::map<int, string> runs;  // script per run
    int run_of_second_turn;
    string second_turn_end;
  };
  const std::vector<Case> cases = {
      {Provider::Claude, {{1, "read\n" + kResultOk + "\nread\nerr fatal problem\nexit 3"}, {2, "read\nsleep 30000"}}, 1,
       "TurnDone(세션 종료됨: fatal problem)"},
      // Without a stderr line the exit status is the reason.
      {Provider::Claude, {{1, "read\n" + kResultOk + "\nread\nexit 3"}, {2, "read\nsleep 30000"}}, 1,
       "TurnDone(세션 종료됨: " + own_text("cli.exited_with_status", Provider::Claude, "3") + ")"},
      {Provider::Codex, {{1, codex_answer}, {2, "err fatal problem\nexit 3"}, {3, codex_answer}}, 2,
       "TurnDone(세션 종료됨: fatal problem)"},
  };
  for (const auto& c : cases) {
    FakeAgents local;
    for (const auto& [run, script] : c.runs) local.script(c.provider, script, run);
    auto spawned = CliBridge::spawn(c.provider, local.cwd().string(), std::nullopt,
                                    c.provider == Provider::Claude ? kClaudeDefaultPerm : kCodexDefaultPerm,
                                    std::nullopt, local.host());
    ASSERT_TRUE(spawned.ok());
    CliBridge& bridge = **spawned;
    bridge.send("first", {});
    auto first = described(poll_until(bridge, until_turn_done()));
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.back(), "TurnDone()");
    bridge.send("second", {});
    auto second = described(poll_until(bridge, until_turn_done()));
    ASSERT_FALSE(second.empty()) << c.second_turn_end;
    EXPECT_EQ(second.back(), c.second_turn_end);
    bridge.send("third", {});
    EXPECT_TRUE(local.wait_run(c.provider, c.run_of_second_turn + 1)) << c.second_turn_end;
  }
}

// A Claude that dies after its turn ended ends no turn, but says why at once (a clean
// exit says nothing); the next prompt starts it again.
TEST_F(BridgeRuntime, AClaudeDyingBetweenTurnsSaysWhy) {
  fakes.script(Provider::Claude, "read\n" + kResultOk + "\nsleep 50\nerr fatal problem\nexit 3", 1);
  fakes.script(Provider::Claude, "read\n" + kResultOk + "\nexit 0", 2);
  fakes.script(Provider::Claude, "read\n" + kResultOk + "\nsleep 50\nraise 15", 3);
  auto bridge = spawn_claude(fakes);
  ASSERT_TRUE(bridge);
  bridge->send("first", {});
  EXPECT_EQ(described(poll_until(*bridge, until_turn_done())), (std::vector<string>{"TurnDone()"}));
  EXPECT_EQ(described(poll_until(*bridge, [](const auto& all) { return !all.empty(); })),
            (std::vector<string>{"AgentNotice(fatal problem)"}));
  bridge->send("second", {});
  ASSERT_TRUE(fakes.wait_run(Provider::Claude, 2));
  EXPECT_EQ(described(poll_until(*bridge, until_turn_done())),
            (std::vector<string>{"Status(Claude 세션이 종료되어 새로 시작합니다.)", "TurnDone()"}));
  // Run 2 exits cleanly after its turn: nothing to say.
  const pid_t second = fakes.pid(Provider::Claude, 2);
  ASSERT_TRUE(wait_until([&] { return proc_state(second) == 'Z' || proc_state(second) == 0; }));
  EXPECT_TRUE(bridge->poll().empty());
  // Run 3 is killed after its turn: the signal is named.
  bridge->send("third", {});
  ASSERT_TRUE(fakes.wait_run(Provider::Claude, 3));
  EXPECT_EQ(described(poll_until(*bridge, until_turn_done())).back(), "TurnDone()");
  EXPECT_EQ(described(poll_until(*bridge, [](const auto& all) { return !all.empty(); })),
            (std::vector<string>{"AgentNotice(" + own_text("cli.ended_by_signal", Provider::Claude, "SIGTERM") + ")"}));
}

// The reason may reach the stderr watcher after the output ended; the reader waits for
// it, but only as long as its limit when the standard error stays open.
TEST(BridgeReaders, TurnEndWaitsForTheStderrReason) {
  braklog::init();
  {
    int out[2], err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    auto [tx, rx] = make_channel<BridgeEvent>();
    auto end = std::make_shared<ProcessEnd>();
    spawn_reader(base::UniqueFd(out[0]), tx, Provider::Claude, {}, end);
    spawn_stderr_logger(base::UniqueFd(err[0]), Provider::Claude, nullptr, tx, {}, end);
    ::close(out[1]);
    const string reason = "fatal: late\n";
    ASSERT_EQ(::write(err[1], reason.data(), reason.size()), static_cast<ssize_t>(reason.size()));
    ::close(err[1]);
    EXPECT_EQ(described(received(rx, 1)), (std::vector<string>{"TurnDone(세션 종료됨: fatal: late)"}));
  }
  {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    auto [tx, rx] = make_channel<BridgeEvent>();
    auto end = std::make_shared<ProcessEnd>();
    end->stderr_line("  so far  ");
    ReaderLimits limits;
    limits.end_wait = std::chrono::milliseconds(20);
    spawn_reader(base::UniqueFd(out[0]), tx, Provider::Codex, limits, end);
    ::close(out[1]);
    EXPECT_EQ(described(received(rx, 1)), (std::vector<string>{"TurnDone(세션 종료됨: so far)"}));
  }
}

TEST(BridgeReaders, OverlongStdoutLineIsDroppedAndReadingGoesOn) {
  braklog::init();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto [tx, rx] = make_channel<BridgeEvent>();
  ReaderLimits limits;
  limits.max_stdout_line = 100;
  spawn_reader(base::UniqueFd(fds[0]), tx, Provider::Codex, limits);
  const string input = string(250, 'x') + "\n" + R"({"type":"item.completed","item":{"type":"agent_message","text":"ok"}})" "\n";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  EXPECT_EQ(described(received(rx, 2)), (std::vector<string>{"AssistantText(ok)", "TurnDone()"}));
}

TEST(BridgeReaders, DefaultLineCapsHoldAtTheirEdge) {
  const ReaderLimits limits;
  ASSERT_EQ(limits.max_stdout_line, size_t{64} << 20);
  ASSERT_EQ(limits.max_stderr_line, size_t{64} << 10);
  struct Case {
    std::string why;
    size_t cap;
    string line;  // fed with "\n" and a line "next" after it
    std::vector<string> want;  // lines as read, over-long heads as "!" and their size
  };
  const size_t out = limits.max_stdout_line, err = limits.max_stderr_line;
  const std::vector<Case> cases = {
      {"stdout at the cap", out, string(out, 'a'), {std::to_string(out), "next"}},
      {"stdout one over", out, string(out + 1, 'a'), {"!" + std::to_string(out), "next"}},
      {"stderr at the cap", err, string(err, 'e'), {std::to_string(err), "next"}},
      {"stderr one over", err, string(err + 1, 'e'), {"!" + std::to_string(err), "next"}},
      // A character across the cap is left out whole, so the head stays UTF-8.
      {"stderr cut inside a character", err, string(err - 1, 'e') + "한", {"!" + std::to_string(err - 1), "next"}},
  };
  for (const auto& c : cases) {
    OutputLines lines(c.cap);
    std::vector<string> got;
    auto size_of = [&](const string& text) { return text.size() > 16 ? std::to_string(text.size()) : text; };
    const OutputLines::Handler line = [&](string& text) {
      got.push_back(size_of(text));
      return true;
    };
    const OutputLines::Handler head = [&](string& text) {
      EXPECT_TRUE(base::utf8::is_valid(text)) << c.why;
      got.push_back("!" + std::to_string(text.size()));
      return true;
    };
    EXPECT_TRUE(lines.feed(c.line + "\nnext\n", line, head));
    EXPECT_TRUE(lines.finish(line));
    EXPECT_EQ(got, c.want) << c.why;
  }
}

TEST(BridgeReaders, StderrWatcherNotices) {
  braklog::init();
  for (Provider p : {Provider::Claude, Provider::Codex}) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto [tx, rx] = make_channel<BridgeEvent>();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    spawn_stderr_logger(base::UniqueFd(fds[0]), p, p == Provider::Claude ? flag : nullptr, tx);
    string input;
    for (int i = 0; i < 10; ++i) input += "fetch failed: unable to get local issuer certificate\n";
    // A timestamped log record stays in the log: the agent reports the same failure as an
    // event on its output.
    // An overloaded service is said too, though in other words than an error.
    const string overloaded =
        R"(API Error: 529 {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    input +=
        "   \nERROR x\r\nerror\nmcp client ERROR\nNo conversation found with session ID: q\nquota exceeded\n" +
        overloaded +
        "\n2026-12-16T23:36:15.184436Z ERROR codex_api::endpoint::responses_websocket: failed to connect\nERROR end\n";
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    const string name(provider_name(p));
    std::vector<BridgeEvent> all;
    wait_until([&] {
      for (auto& e : rx.drain()) all.push_back(std::move(e));
      return has_event(all, event::AgentNotice{"ERROR end"});
    });
    EXPECT_EQ(all, (std::vector<BridgeEvent>{event::AgentNotice{own_text("cli.tls_roots_missing", p)},
                                             event::AgentNotice{"ERROR x"}, event::AgentNotice{"quota exceeded"},
                                             event::AgentNotice{overloaded}, event::AgentNotice{"ERROR end"}}));
    EXPECT_EQ(flag->load(), p == Provider::Claude);
  }
}

// A stand-in agent written as a shell script, installed in place of the fake one.
void install_script(FakeAgents& fakes, Provider p, const string& text) {
  const fs::path path = fakes.bin() / string(provider_executable(p));
  fs::remove(path);
  // The bridge gives its agents only the stand-ins' folder as their search path.
  testsupport::write_file(path, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + text);
  fs::permissions(path, fs::perms::owner_all);
}

// An agent that dies while a process it started still holds its output pipes ends its
// turn at its own exit, with its reason, whatever holds the pipes; the next prompt
// reaches a new process.
TEST_F(BridgeRuntime, AnAgentExitingWhileItsChildHoldsItsPipesEndsItsTurn) {
  struct Case {
    Provider provider;
    string last_words;  // on stderr before the exit; may be empty
    string turn_end;
  };
  const std::vector<Case> cases = {
      {Provider::Claude, "fatal: boom", "TurnDone(세션 종료됨: fatal: boom)"},
      {Provider::Claude, "", "TurnDone(세션 종료됨: " + own_text("cli.exited_with_status", Provider::Claude, "3") + ")"},
      {Provider::Codex, "fatal: boom", "TurnDone(세션 종료됨: fatal: boom)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.turn_end + " " + string(provider_name(c.provider)));
    FakeAgents local;
    const fs::path rec = local.records(c.provider);
    const bool claude = c.provider == Provider::Claude;
    // Every run notes itself and what it was given; the first starts a helper that
    // keeps its stdout and stderr for a long time, says its last words and exits 3.
    install_script(local, c.provider,
                   "echo $$ >> '" + rec.string() + "/runs'\n"
                   "n=$(wc -l < '" + rec.string() + "/runs')\n" +
                   (claude ? "IFS= read -r line\nprintf '%s\\n' \"$line\" >> '" + rec.string() + "/input-'\"$n\"\n"
                           : "printf '%s\\n' \"$@\" >> '" + rec.string() + "/input-'\"$n\"\n") +
                   "if [ \"$n\" -gt 1 ]; then exec sleep 600; fi\n"
                   "sleep 600 &\n"
                   "echo $! > '" + rec.string() + "/holder'\n" +
                   (claude ? "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"working\"}]}}'\n"
                           : "echo '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"working\"}}'\n") +
                   (c.last_words.empty() ? "" : "echo '" + c.last_words + "' >&2\n") + "exit 3\n");
    auto spawned = CliBridge::spawn(c.provider, local.cwd().string(), std::nullopt,
                                    claude ? kClaudeDefaultPerm : kCodexDefaultPerm, std::nullopt, local.host());
    ASSERT_TRUE(spawned.ok());
    CliBridge& bridge = **spawned;
    bridge.send("first", {});
    auto ended = described(poll_until(bridge, until_turn_done()));
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.back(), c.turn_end);
    // The helper still holds the pipes: the turn did not wait for it.
    const string holder_text = FakeAgents::read_if_present(rec / "holder");
    ASSERT_FALSE(holder_text.empty());
    const pid_t holder = static_cast<pid_t>(std::stol(holder_text));
    EXPECT_TRUE(alive(holder));

    bridge.send("second", {});
    EXPECT_TRUE(wait_until([&] {
      return FakeAgents::read_if_present(rec / "input-2").find("second") != string::npos;
    })) << FakeAgents::read_if_present(rec / "runs");
    signal_if_still(holder, "FAKE_" + string(claude ? "CLAUDE" : "CODEX") + "_DIR=" + rec.string(), SIGKILL);
  }
}

// A Claude that closes its output and goes on running ends its turn with a note; that
// process is ended (asked, then killed after its grace, as it ignores the request) and
// the next prompt goes to a new one, which answers it.
TEST_F(BridgeRuntime, AClaudeThatClosesItsOutputIsEndedAndTheNextPromptStartsAnother) {
  const fs::path rec = fakes.records(Provider::Claude);
  install_script(fakes, Provider::Claude,
                 "echo $$ >> '" + rec.string() + "/runs'\n"
                 "n=$(wc -l < '" + rec.string() + "/runs')\n"
                 "IFS= read -r line\nprintf '%s\\n' \"$line\" >> '" + rec.string() + "/input-'\"$n\"\n"
                 "if [ \"$n\" -gt 1 ]; then\n"
                 "  echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"hello again\"}]}}'\n"
                 "  echo '{\"type\":\"result\",\"is_error\":false}'\n"
                 "  exec sleep 600\n"
                 "fi\n"
                 "trap '' TERM\n"
                 "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"partial\"}]}}'\n"
                 "exec 1>&-\n"
                 "sleep 600\n");
  CliHost host = fakes.host();
  host.limits.end_wait = std::chrono::milliseconds(100);
  host.end_grace = std::chrono::milliseconds(50);
  auto spawned = CliBridge::spawn(Provider::Claude, fakes.cwd().string(), std::nullopt, kClaudeDefaultPerm,
                                  std::nullopt, host);
  ASSERT_TRUE(spawned.ok());
  CliBridge& bridge = **spawned;
  bridge.send("first", {});
  auto ended = poll_until(bridge, until_turn_done());
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.back(), BridgeEvent(event::TurnDone{output_closed_text(Provider::Claude), event::TurnEnd::OutputClosed}));
  const pid_t first = static_cast<pid_t>(std::stol(FakeAgents::read_if_present(rec / "runs")));
  EXPECT_TRUE(wait_until([&] { return !alive(first); })) << "state " << proc_state(first);

  bridge.send("second", {});
  auto answered = described(poll_until(bridge, until_turn_done()));
  EXPECT_THAT(answered, ::testing::Contains("AssistantText(hello again)"));
  EXPECT_EQ(answered.back(), "TurnDone()");
  EXPECT_NE(FakeAgents::read_if_present(rec / "input-2").find("second"), string::npos);
  EXPECT_EQ(FakeAgents::read_if_present(rec / "input-1").find("second"), string::npos);
}

TEST_F(BridgeRuntime, NothingIsLeftBehind) {
  std::vector<pid_t> groups;
  {
    fakes.script(Provider::Codex, "grandchild\nsleep 30000");
    auto codex = CliBridge::spawn(Provider::Codex, fakes.cwd().string(), std::nullopt, 6, std::nullopt, fakes.host());
    ASSERT_TRUE(codex.ok());
    for (int i = 1; i <= 50; ++i) {
      (*codex)->send("turn " + std::to_string(i), {});
      auto pid = (*codex)->child_pid();
      ASSERT_TRUE(pid.has_value());
      groups.push_back(*pid);
      if (i % 10 == 0) (*codex)->interrupt();
      (*codex)->poll();
    }

    // A Claude that never reads its input: a 5 MB prompt neither blocks send nor poll,
    // and the interrupt ends the process.
    testsupport::write_file(fakes.root() / "big.png", string(5 << 20, 'p'));
    fakes.script(Provider::Claude, "sleep 30000", 1);
    fakes.script(Provider::Claude, "exit 0", 2);
    auto claude = spawn_claude(fakes);
    ASSERT_TRUE(claude);
    ASSERT_TRUE(fakes.wait_run(Provider::Claude, 1));
    const pid_t stuck = fakes.pid(Provider::Claude, 1);
    groups.push_back(stuck);
    claude->send("look", {(fakes.root() / "big.png").string()});
    claude->poll();
    claude->interrupt();
    // The window tick keeps polling; the interrupt stuck behind the unread prompt ends
    // the process.
    EXPECT_TRUE(wait_until([&] {
      claude->poll();
      return !alive(stuck);
    })) << "state " << proc_state(stuck);
    // The next send restarts it.
    claude->send("again", {});
    ASSERT_TRUE(fakes.wait_run(Provider::Claude, 2));
    groups.push_back(fakes.pid(Provider::Claude, 2));
  }
  const auto dropped_at = ticks_since_boot();
  EXPECT_TRUE(wait_until([] { return base::process::reaper_pending() == 0; }))
      << base::process::reaper_pending() << " children not reaped";
  std::vector<pid_t> left;
  EXPECT_TRUE(wait_until([&] {
    left.clear();
    for (pid_t g : groups) {
      for (pid_t p : living_group_members(g, dropped_at)) left.push_back(p);
    }
    return left.empty();
  })) << "living group members, first: " << (left.empty() ? 0 : left[0]) << " state "
      << (left.empty() ? '-' : proc_state(left[0]));
  // No zombie child of ours.
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != string::npos) continue;
    std::ifstream f(it->path() / "stat");
    string s;
    if (!std::getline(f, s) || s.rfind(')') == string::npos) continue;
    std::istringstream rest(s.substr(s.rfind(')') + 2));
    char state;
    long ppid;
    rest >> state >> ppid;
    EXPECT_FALSE(ppid == getpid() && state == 'Z') << "zombie " << name;
  }
}

}  // namespace
}  // namespace agent::bridge

namespace agent::bridge {
namespace {

using namespace testing;

TEST(BridgeModel, AliasFromModelOrReportedSlug) {
  EXPECT_EQ(model_alias_from_slug("claude-SONNET-4"), "sonnet");
  EXPECT_EQ(model_alias_from_slug("x-opus-sonnet"), "opus");
  EXPECT_EQ(model_alias_from_slug("claude-haiku"), "haiku");
  EXPECT_EQ(model_alias_from_slug("gpt-5"), std::nullopt);

  FakeAgents fakes;
  auto bridge = CliBridge::spawn(Provider::Codex, fakes.cwd().string(), std::nullopt, 6, std::nullopt, fakes.host());
  ASSERT_TRUE(bridge.ok());
  CliBridge& b = **bridge;
  EXPECT_EQ(b.current_model_alias(), std::nullopt);
  b.reported_model = "Claude-Sonnet-4-5";
  EXPECT_EQ(b.current_model_alias(), "sonnet");
  b.set_codex_model("my-model");
  EXPECT_EQ(b.current_model_alias(), "my-model");
  // Codex-only and Claude-only operations leave the other provider alone.
  b.respond_permission("r", true, "{}");
  b.set_claude_model("opus", "id");
  EXPECT_EQ(b.model(), "my-model");
  EXPECT_FALSE(b.child_pid().has_value());
}

// The developer probe drives one bridge with the fakes and answers on the terminal.
TEST(BridgeProbe, CliCommandAnswersPermissionOnTheTerminal) {
  const fs::path probe = testsupport::bwprobe_path();
  if (!fs::exists(probe)) GTEST_SKIP() << "bwprobe is not part of this build";
  FakeAgents fakes;
  base::process::Command cmd({probe.string(), "cli", "claude", fakes.cwd().string(), "hello", "--path", fakes.bin().string()});
  cmd.stdin_mode = base::process::Stdio::Pipe;
  cmd.env = {{"FAKE_CLAUDE_DIR", fakes.records(Provider::Claude).string()},
             {"FAKE_CLAUDE_SCRIPT",
              "read\n"
              R"(out {"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"ls"}}})" "\n"
              "read\n"
              R"(out {"type":"assistant","message":{"content":[{"type":"text","text":"done"}],"stop_reason":"end_turn"}})"}};
  auto child = base::process::PipedChild::spawn(cmd);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child->write("y\n").ok());
  child->close_stdin();
  auto out = child->out().read_to_end(base::process::deadline_in(std::chrono::seconds(30)));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(child->wait().code, 0);
  EXPECT_NE(out->find("PermissionRequest(r1, Bash, {\"command\":\"ls\"})"), std::string::npos) << *out;
  EXPECT_NE(out->find("AssistantText(done)\nTurnDone()"), std::string::npos) << *out;
  EXPECT_EQ(fakes.stdin_of(Provider::Claude, 1),
            claude_user_message_json("hello") + claude_allow_json("r1", *base::json::parse(R"({"command":"ls"})")));
}

}  // namespace
}  // namespace agent::bridge
