// The turn loop and the worker body against a scripted model and the tool doubles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "agent/account_token_source.h"
#include "agent/approval.h"
#include "agent/gated_tools.h"
#include "agent/output_cap.h"
#include "agent/planish.h"
#include "agent/tests/fake_gateway.h"
#include "agent/tests/worker_doubles.h"
#include "agent/worker.h"
#include "testsupport/is_ok.h"
#include "testsupport/testsupport.h"

namespace {

using namespace agent;
using namespace agent_test;

// Tools "a", "b", "c", "big" and "slow": each records the stream length when it runs.
class LetterTools final : public Tools {
 public:
  // Keeps a pointer to the caller's stream, which therefore has to outlive the tools.
  explicit LetterTools(const std::string* stream) : stream_(stream) {}
  std::vector<ToolDef> defs() const override {
    std::vector<ToolDef> out;
    for (const char* n : {"a", "b", "c", "big", "bash"}) out.push_back(ToolDef{n, "", Json{{"type", "object"}}});
    return out;
  }
  // Notes the call before the hook runs, so a hook that sets the stop flag can't hide it. "b"
  // returns its output as an error, "big" returns 40000 characters to exceed the output cap, and
  // other names echo themselves.
  ToolOutput run(std::string_view name, const Json&) const override {
    seen.emplace_back(std::string(name), stream_->size());
    if (on_run) on_run(name);
    if (name == "big") return {std::string(40000, 'o'), false};
    return {"out:" + std::string(name), name == "b"};
  }
  // Mutable because run() is const in the interface.
  mutable std::vector<std::pair<std::string, size_t>> seen;
  std::function<void(std::string_view)> on_run;

 private:
  const std::string* stream_;
};

Block use(const char* id, const char* name, Json input = Json::object()) { return tool_use_block(id, name, input); }

// A scripted turn that asks for tools. It streams no text of its own, so in the tests that use it
// unchanged the stream holds just what the loop writes.
ScriptedTurn tools_turn(std::vector<Block> uses) {
  ScriptedTurn t;
  t.response = LlmResponse{std::move(uses), StopReason::tool_use()};
  return t;
}

// The state one run needs. The sink captures this, so a Loop must stay where it was made and not
// be copied or moved. The history begins with one user message, and the sizes expected below
// include it.
struct Loop {
  std::string stream;
  std::vector<std::string> pieces;
  std::atomic<bool> stop{false};
  std::vector<Message> history{{Role::User, {text_block("go")}}};
  TextSink sink = [this](std::string_view s) {
    stream.append(s);
    pieces.emplace_back(s);
  };
};

// Two ways to end before the first turn: a limit of 0 without a stop, and a stop with 5 steps
// allowed. Both return ok, leave the scripted answer unused and the history untouched, and differ
// in the closing note.
TEST(TurnLoop, StepLimitZeroAndEarlyStopMakeNoTurn) {
  for (bool stopped : {false, true}) {
    Loop l;
    l.stop = stopped;
    FakeLlm llm({answer({text_block("never")})});
    LetterTools tools(&l.stream);
    auto st = run_agent(llm, tools, tools.defs(), "sys", l.history, l.stop, stopped ? 5 : 0, l.sink);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(llm.turns_made(), 0u);
    EXPECT_EQ(l.history.size(), 1u);
    EXPECT_EQ(l.stream, stopped ? "\n⏹ 중단됨\n" : "\n⚠ 최대 스텝(0) 도달 — 작업이 미완일 수 있습니다.\n");
  }
}

TEST(TurnLoop, TextOnlyAnswerEndsTheRun) {
  Loop l;
  // The response block goes into the history and the pieces go to the stream. They are scripted
  // separately, so both have to be given.
  FakeLlm llm({answer({text_block("Hi.")}, {"Hi."})});
  LetterTools tools(&l.stream);
  ASSERT_TRUE(run_agent(llm, tools, tools.defs(), "sys", l.history, l.stop, 10, l.sink).ok());
  ASSERT_EQ(l.history.size(), 2u);
  EXPECT_EQ(l.history[1], (Message{Role::Assistant, {text_block("Hi.")}}));
  EXPECT_EQ(l.stream, "Hi.");
  EXPECT_EQ(llm.systems, std::vector<std::string>{"sys"});
}

TEST(TurnLoop, ToolUsesOfOneTurnRunInOrderBehindOneLabelLine) {
  Loop l;
  FakeWorkspaceTools workspace;
  LetterTools letters(&l.stream);
  // Calls pass through the gate into the chain, which tries the letter tools first and hands names
  // they don't offer to the workspace tools.
  ChainedTools chain(letters, workspace);
  FixedApprover yes(true);
  GatedTools gate(chain, yes);
  FakeLlm llm({tools_turn({use("1", "a"), use("2", "b"), use("3", "c")}),
               tools_turn({use("4", "TodoWrite", Json{{"todos", Json::array()}}), use("5", "nosuch"), use("6", "big"),
                           use("7", "kanban_list")}),
               answer({text_block("done")})});
  ASSERT_TRUE(run_agent(llm, gate, chain.defs(), "sys", l.history, l.stop, 10, l.sink).ok());

  ASSERT_GE(l.pieces.size(), 1u);
  EXPECT_EQ(l.pieces[0], "\n🔧 a, b, c\n");
  ASSERT_GE(letters.seen.size(), 3u);
  // Each tool noted the stream's length as it ran. Equal lengths for the three calls mean that the
  // label line was already out and that no output was written between them; it follows once the
  // step is complete.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(letters.seen[i].second, l.pieces[0].size()) << "ran before the label line";

  ASSERT_EQ(l.history.size(), 6u);
  // "b" fails, yet "c" still runs, and the three results share one user message in the order of
  // the calls.
  EXPECT_EQ(l.history[2], (Message{Role::User,
                                   {tool_result_block("1", "out:a", false), tool_result_block("2", "out:b", true),
                                    tool_result_block("3", "out:c", false)}}));
  const Message& second = l.history[4];
  ASSERT_EQ(second.blocks.size(), 4u);
  const auto* todo = second.blocks[0].tool_result();
  EXPECT_EQ(todo->tool_use_id, "4");
  EXPECT_FALSE(todo->is_error);
  EXPECT_EQ(todo->content, planish_outcome("TodoWrite", Json{{"todos", Json::array()}}).text);
  // A name that no set offers ends up at the workspace tools, the last link of the chain, and
  // comes back as an error result. The [0] dereferences the pointer that tool_result() returns.
  EXPECT_EQ(*second.blocks[1].tool_result(), tool_result_block("5", "알 수 없는 워크스페이스 툴: nosuch", true).tool_result()[0]);
  EXPECT_EQ(second.blocks[2].tool_result()->content, cap_output(std::string(40000, 'o')));
  // Without this line the check above would also pass if cap_output returned its input unchanged.
  EXPECT_LT(second.blocks[2].tool_result()->content.size(), 40000u);
  EXPECT_EQ(second.blocks[3].tool_result()->content, "ok:kanban_list");
  EXPECT_EQ(workspace.calls, (std::vector<std::string>{"nosuch", "kanban_list"}));
  EXPECT_EQ(l.history[5], (Message{Role::Assistant, {text_block("done")}}));
}

TEST(TurnLoop, StepLimitReachedWithToolsInEveryTurn) {
  Loop l;
  LetterTools tools(&l.stream);
  // Three turns are scripted but the limit is 2, so the third must stay unused.
  FakeLlm llm({tools_turn({use("1", "a")}), tools_turn({use("2", "c")}), tools_turn({use("3", "a")})});
  ASSERT_TRUE(run_agent(llm, tools, tools.defs(), "sys", l.history, l.stop, 2, l.sink).ok());
  EXPECT_EQ(llm.turns_made(), 2u);
  // The prompt plus two messages for each of the two steps. The run stops after the second step's
  // results are stored, so no call is left without its result.
  ASSERT_EQ(l.history.size(), 5u);
  EXPECT_EQ(l.history[4], (Message{Role::User, {tool_result_block("2", "out:c", false)}}));
  // With a single call in a step the output stands in the card without a heading. Steps with
  // several calls put the name before each output, as the next test shows.
  EXPECT_EQ(l.stream,
            "\n🔧 a\n⟦tool_out⟧out:a⟦/tool_out⟧\n\n🔧 c\n⟦tool_out⟧out:c⟦/tool_out⟧\n"
            "\n⚠ 최대 스텝(2) 도달 — 작업이 미완일 수 있습니다.\n");
}

TEST(TurnLoop, StopDuringAToolEndsAtTheNextCheckAndGatedCallsAreRefused) {
  Loop l;
  LetterTools tools(&l.stream);
  // The loop and the approver need the same flag here, so this shared one replaces the one in
  // Loop.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto perm = std::make_shared<PermState>();
  GuiApprover approver(perm, stop, std::chrono::milliseconds(5));
  GatedTools gate(tools, approver);
  // The flag is set while "a" is running. "a" still finishes and keeps its output; bash is then
  // refused instead of waiting for a user, and the check before the next turn ends the run.
  tools.on_run = [&](std::string_view name) {
    if (name == "a") stop->store(true);
  };
  FakeLlm llm({tools_turn({use("1", "a"), use("2", "bash", Json{{"command", "rm -rf x"}})}), answer({text_block("no")})});
  ASSERT_TRUE(run_agent(llm, gate, tools.defs(), "sys", l.history, *stop, 10, l.sink).ok());
  EXPECT_EQ(llm.turns_made(), 1u);
  ASSERT_EQ(l.history.size(), 3u);
  EXPECT_EQ(*l.history[2].blocks[1].tool_result(), tool_result_block("2", "사용자가 거부함: rm -rf x", true).tool_result()[0]);
  // Just "a" reached the tools. The refusal happened in the gate.
  EXPECT_EQ(tools.seen.size(), 1u);
  EXPECT_EQ(l.stream,
            "\n🔧 a, bash(rm -rf x)\n⟦tool_err⟧a:\nout:a\n\nbash(rm -rf x):\n사용자가 거부함: rm -rf x⟦/tool_err⟧\n"
            "\n⏹ 중단됨\n");
  // The refused call must not leave a question open on the screen after the run is over.
  EXPECT_FALSE(pending_request(*perm));
}

TEST(TurnLoop, ToolOutputAndTheApprovalNoteStandWhereTheyHappened) {
  Loop l;
  LetterTools tools(&l.stream);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto perm = std::make_shared<PermState>();
  // The approver writes to the same sink as the loop, which is what places its notes between the
  // label line and the output.
  GuiApprover approver(perm, stop, std::chrono::milliseconds(5), 0, l.sink);
  GatedTools gate(tools, approver);
  // The user answers each request as it shows: the first yes, the second no.
  std::atomic<bool> done{false};
  std::thread user([&] {
    // The number of the last request answered. A request may still be visible just after its
    // answer, so the thread waits for a higher number and can't give the second answer to the
    // first question.
    uint64_t answered = 0;
    for (bool answer : {true, false}) {
      std::optional<PendingRequest> request;
      while (!done && (!(request = pending_numbered(*perm)) || request->number <= answered)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (done) return;
      answered = request->number;
      resolve_request(*perm, answered, answer);
    }
  });
  ScriptedTurn first = tools_turn({use("1", "bash", Json{{"command", "ls"}})});
  first.pieces = {"Let me look."};
  FakeLlm llm({first, tools_turn({use("2", "bash", Json{{"command", "rm x"}}), use("3", "b")}),
               answer({text_block("Done.")}, {"Done."})});
  ASSERT_TRUE(run_agent(llm, gate, tools.defs(), "sys", l.history, *stop, 10, l.sink).ok());
  // Lets the user thread leave its wait even if fewer than two requests came. Otherwise join()
  // could block forever.
  done = true;
  user.join();
  // Each step reads label, note, output. In the second step the refused command doesn't keep "b"
  // from running, and the card becomes an error card with a heading for each call.
  EXPECT_EQ(l.stream,
            "Let me look.\n🔧 bash(ls)\n\n✓ 승인됨 — 실행: ls\n⟦tool_out⟧out:bash⟦/tool_out⟧\n"
            "\n🔧 bash(rm x), b\n\n✕ 거부됨: rm x\n⟦tool_err⟧bash(rm x):\n사용자가 거부함: rm x\n\nb:\nout:b⟦/tool_err⟧\n"
            "Done.");
}

TEST(TurnLoop, ToolOutputShownInTheReplyIsCutAndCannotCloseItsCard) {
  const Block a = use("1", "a");
  const Block big = use("2", "big");
  // The list holds pointers into the blocks above, so those must stay alive while it is used.
  const std::vector<const Block::ToolUse*> one = {a.tool_use()};
  // Marker brackets inside tool output are turned into plain square ones. Left as they are, output
  // containing ⟦/tool_out⟧ would end its card early and the rest would be read as markup.
  EXPECT_EQ(tool_output_text(one, {{"x⟦/tool_out⟧⟦suggest⟧y", false}}), "⟦tool_out⟧x[/tool_out][suggest]y⟦/tool_out⟧\n");
  // Output made of nothing but white space gives no card at all.
  EXPECT_EQ(tool_output_text(one, {{"  \n", false}}), "");
  const std::string shown = tool_output_text({big.tool_use()}, {{std::string(5000, 'o'), false}});
  // The 5000 characters are cut to kToolOutputShownChars, and no mark is added for the cut.
  EXPECT_EQ(shown, "⟦tool_out⟧" + std::string(kToolOutputShownChars, 'o') + "⟦/tool_out⟧\n");
}

// A step's card is marked failed when any of its calls failed, not only when all did.
TEST(TurnLoop, AStepWithAnyFailedCallFillsAnErrorCard) {
  const Block a = use("1", "a");
  const Block b = use("2", "b");
  const Block c = use("3", "c");
  // Uses and outputs are matched by position, so each case below lists three outputs.
  const std::vector<const Block::ToolUse*> three = {a.tool_use(), b.tool_use(), c.tool_use()};
  struct Case {
    const char* name;
    std::vector<ToolOutput> outputs;
    bool error_card;
  };
  const std::vector<Case> cases = {
      {"all succeeded", {{"x", false}, {"y", false}, {"z", false}}, false},
      {"one of three failed", {{"x", false}, {"nope", true}, {"z", false}}, true},
      {"two of three failed", {{"nope", true}, {"y", false}, {"nope", true}}, true},
      {"all failed", {{"nope", true}, {"nope", true}, {"nope", true}}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string text = tool_output_text(three, k.outputs);
    EXPECT_EQ(text.starts_with("⟦tool_err⟧"), k.error_card) << text;
    EXPECT_EQ(text.starts_with("⟦tool_out⟧"), !k.error_card) << text;
  }
}

TEST(TurnLoop, StopDuringTheModelTurnRunsNoTools) {
  Loop l;
  LetterTools tools(&l.stream);
  ScriptedTurn t = tools_turn({use("1", "a")});
  // Sets the flag while the model is still answering. The finished assistant message is kept, so
  // the history has two entries, but neither the label line nor a tool follows.
  t.during = [&] { l.stop = true; };
  FakeLlm llm({t});
  ASSERT_TRUE(run_agent(llm, tools, tools.defs(), "sys", l.history, l.stop, 10, l.sink).ok());
  EXPECT_EQ(l.history.size(), 2u);
  EXPECT_TRUE(tools.seen.empty());
  EXPECT_EQ(l.stream, "\n⏹ 중단됨\n");
}

TEST(TurnLoop, ModelFailureEndsTheRunWithNothingAppended) {
  Loop l;
  LetterTools tools(&l.stream);
  ScriptedTurn bad;
  bad.response = base::Error("boom");
  FakeLlm llm({tools_turn({use("1", "a")}), bad});
  auto st = run_agent(llm, tools, tools.defs(), "sys", l.history, l.stop, 10, l.sink);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().outermost(), "boom");
  // The prompt, the first step's calls and their results. The failed turn adds nothing, so a new
  // run can continue from this history.
  EXPECT_EQ(l.history.size(), 3u);
}

// ---- worker body ----

struct Body {
  testsupport::TempDir root;
  std::shared_ptr<FakeWorkspaceTools> workspace = std::make_shared<FakeWorkspaceTools>();
  PaneShared pane;
  WorkerEnv env;
  std::vector<Message> history{{Role::User, {text_block("go")}}};

  Body() {
    env.root = root.path();
    env.workspace_tools = workspace;
    env.mcp_tools = pane.mcp_tools;
    env.stop = pane.stop;
    env.stream = pane.stream;
    env.approver = std::make_shared<FixedApprover>(true);
    // A fixed time, so that tests can compare what the worker passes on with a known value.
    env.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1797076800)); };
  }
};

// One scripted model per client made; records the tokens asked for.
struct Models {
  // One script for each client, by order of creation. A client made beyond the list gets an empty
  // script.
  std::vector<std::vector<ScriptedTurn>> scripts;
  std::vector<std::string> tokens;
  // Shared ownership keeps the models readable after the worker has destroyed its own client.
  std::vector<std::shared_ptr<FakeLlm>> made;
  // The returned function captures this, so Models has to outlive the runs that use it. The token
  // is noted before the client is built, which makes the list of tokens a record of the attempts.
  LlmFactory factory() {
    return [this](std::string_view, const std::string& token) -> base::Result<std::unique_ptr<Llm>> {
      tokens.push_back(token);
      const size_t i = made.size();
      made.push_back(std::make_shared<FakeLlm>(i < scripts.size() ? scripts[i] : std::vector<ScriptedTurn>{}));
      // The factory must hand out a unique_ptr while the test keeps the model too, so the worker
      // gets this thin wrapper around the shared one.
      struct Forward final : Llm {
        std::shared_ptr<FakeLlm> inner;
        base::Result<LlmResponse> turn(std::string_view s, const std::vector<Message>& h, const std::vector<ToolDef>& t,
                                       const Cancel& c, const TextSink& k) const override {
          return inner->turn(s, h, t, c, k);
        }
        uint64_t total_tokens() const override { return 0; }
      };
      auto f = std::make_unique<Forward>();
      f->inner = made.back();
      return std::unique_ptr<Llm>(std::move(f));
    };
  }
};

TEST(WorkerBody, OffersBuiltinThenWorkspaceToolsAndTheSystemText) {
  Body b;
  testsupport::write_file(b.root / ".brackwin/memory.md", "- one note\n");
  b.env.tree_text = "<project-tree>\nx\n</project-tree>";
  Models m;
  m.scripts = {{answer({text_block("ok")}, {"ok"})}};
  b.env.make_llm = m.factory();
  ASSERT_TRUE(run_worker(b.env, b.history).ok());
  const auto& names = m.made[0]->tool_names;
  // Nineteen names: 13 built-in tools, then the six workspace tools compared from index 13 on.
  ASSERT_EQ(names.size(), 19u);
  EXPECT_EQ(names[0], "read_file");
  EXPECT_EQ(std::vector<std::string>(names.begin() + 13, names.end()),
            (std::vector<std::string>{"kanban_add", "kanban_move", "kanban_list", "calendar_add", "calendar_remove",
                                      "calendar_list"}));
  const std::string& sys = m.made[0]->systems[0];
  // env has no git text here, so the instructions follow the tree directly after one blank line.
  EXPECT_EQ(sys.rfind("<project-tree>\nx\n</project-tree>\n\nYou are the brackwin coding agent.", 0), 0u);
  EXPECT_NE(sys.find("\n\n## 프로젝트 메모리 (.brackwin/memory.md)\n"), std::string::npos);
  EXPECT_NE(sys.find("- one note\n\nAlways respond in English"), std::string::npos);
  EXPECT_EQ(b.pane.stream->snapshot(), "ok");
}

TEST(WorkerBody, ExpiredLoginGetsOneFreshTokenAndOneMoreRun) {
  const std::string expired = "인증 만료 — 다시 로그인하세요 (x)";
  ScriptedTurn fail;
  fail.response = base::Error(expired, base::ErrorKind::Unauthorized);
  struct Case {
    const char* what;
    std::shared_ptr<TokenSource> tokens;
    std::vector<std::vector<ScriptedTurn>> scripts;
    bool ok;
    std::vector<std::string> tokens_used;
  } cases[] = {
      {"refresh then success", std::make_shared<RefreshingToken>(),
       {{tools_turn({use("1", "kanban_list")}), fail}, {answer({text_block("done")})}}, true, {"old", "fresh-1"}},
      {"second failure ends the run", std::make_shared<RefreshingToken>(), {{fail}, {fail}}, false, {"old", "fresh-1"}},
      {"failing token source", std::make_shared<FailingToken>(), {{fail}}, false, {"old"}},
      {"no token source", nullptr, {{fail}}, false, {"old"}},
  };
  for (Case& c : cases) {
    Body b;
    b.env.token = "old";
    b.env.tokens = c.tokens;
    Models m;
    m.scripts = c.scripts;
    b.env.make_llm = m.factory();
    auto st = run_worker(b.env, b.history);
    EXPECT_EQ(st.ok(), c.ok) << c.what;
    if (!st.ok()) {
      // The error returned is the one from the model, also when the token source itself fails, so
      // the user is still told to sign in again.
      EXPECT_EQ(st.error().outermost(), expired) << c.what;
      EXPECT_EQ(st.error().kind(), base::ErrorKind::Unauthorized) << c.what;
    }
    EXPECT_EQ(m.tokens, c.tokens_used) << c.what;
    if (m.made.size() == 2) {
      // The second run starts on the same history, which still holds the first run's turns.
      EXPECT_EQ(m.made[1]->histories[0], m.made[0]->histories.back()) << c.what;
    }
  }
  auto refreshing = std::make_shared<RefreshingToken>();
  Body b;
  b.env.tokens = refreshing;
  Models m;
  m.scripts = {{fail}, {answer({text_block("done")})}};
  b.env.make_llm = m.factory();
  ASSERT_THAT(run_worker(b.env, b.history), testsupport::IsOk());
  EXPECT_EQ(refreshing->calls, 1);
  // The token source is given the worker's clock in milliseconds, hence the fixed seconds times
  // 1000.
  EXPECT_EQ(refreshing->last_now_ms, int64_t{1797076800} * 1000);
}

// The refresh follows the error's kind, never its wording: a reworded or translated
// message must not break it, and a message that merely mentions signing in must not
// trigger it.
TEST(WorkerBody, RetryFollowsTheErrorKindNotItsText) {
  struct Case {
    const char* what;
    base::Error error;
    // Also decides the expected outcome: with one refresh the second script succeeds, with none
    // the first error is final.
    int refreshes;
  } cases[] = {
      {"unauthorized in other words", base::Error("Session expired, please sign in", base::ErrorKind::Unauthorized), 1},
      {"unauthorized under context", base::Error("401", base::ErrorKind::Unauthorized).context("turn failed"), 1},
      {"login words, other kind", base::Error("인증 만료 — 다시 로그인하세요 (x)"), 0},
  };
  for (const Case& c : cases) {
    Body b;
    auto tokens = std::make_shared<RefreshingToken>();
    b.env.tokens = tokens;
    ScriptedTurn fail;
    fail.response = c.error;
    Models m;
    // A second, successful script is always ready, so a retry in the last case would show as a
    // success and not go unnoticed.
    m.scripts = {{fail}, {answer({text_block("done")})}};
    b.env.make_llm = m.factory();
    const base::Status st = run_worker(b.env, b.history);
    EXPECT_EQ(st.ok(), c.refreshes == 1) << c.what;
    EXPECT_EQ(tokens->calls, c.refreshes) << c.what;
  }
}

TEST(AccountTokens, NoLoginIsUnauthorized) {
  const testsupport::TempDir dir;
  // The directory is empty, so there is no stored login. The error has the same kind as a rejected
  // token, which is the kind run_worker looks at.
  AccountTokenSource tokens(std::make_shared<auth::Account>(dir.path() / "account.json", "", nullptr));
  auto token = tokens.access_token_at(0);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().outermost(), "not_logged_in");
  EXPECT_EQ(token.error().kind(), base::ErrorKind::Unauthorized);
}

TEST(WorkerBody, OtherFailuresAreNotRetried) {
  Body b;
  auto tokens = std::make_shared<RefreshingToken>();
  b.env.tokens = tokens;
  ScriptedTurn fail;
  fail.response = base::Error("HTTP 500: oops");
  Models m;
  // Just one script: the failure is of the default kind, so the worker must give up without asking
  // for a token.
  m.scripts = {{fail}};
  b.env.make_llm = m.factory();
  EXPECT_FALSE(run_worker(b.env, b.history).ok());
  EXPECT_EQ(tokens->calls, 0);
}

// A 401 from the real gateway client: the fake gateway sees the fresh bearer token.
TEST(WorkerBody, GatewayUnauthorizedIsRetriedWithTheNewBearer) {
  std::atomic<int> n{0};
  agent_test::FakeGateway gw([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    // Rejects the first request whatever it carries and answers the second, so the headers checked
    // below show which token each attempt used.
    if (n++ == 0) {
      c.respond(401, R"({"error":{"message":"expired"}})", {}, "application/json");
      return;
    }
    c.start_chunked(200);
    c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"fine\"}}]}\n\n");
    c.chunk("data: [DONE]\n\n");
    c.end_chunked();
  });
  Body b;
  b.env.token = "stale";
  auto tokens = std::make_shared<RefreshingToken>();
  b.env.tokens = tokens;
  // make_llm is left unset here, so the worker builds its real gateway client for both attempts.
  ASSERT_THAT(run_worker(b.env, b.history), testsupport::IsOk());
  const auto reqs = gw.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer stale");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer fresh-1");
  EXPECT_EQ(tokens->calls, 1);
  EXPECT_EQ(b.history.back(), (Message{Role::Assistant, {text_block("fine")}}));
}

class FakeConnector final : public McpConnector {
 public:
  explicit FakeConnector(Kind kind, size_t connected = 0) : kind_(kind), connected_(connected) {}
  // Connected and Refused come with a tool set, the other kinds with an empty one. The set exists
  // even when no server is connected, so the worker can't judge by the pointer alone.
  Outcome connect(const std::filesystem::path&, const Approver&, const Cancel&) override {
    ++calls;
    Outcome out{kind_, {}};
    if (kind_ == Kind::Connected || kind_ == Kind::Refused) {
      out.set.tools = std::make_shared<FakeWorkspaceTools>();
      out.set.connected = connected_;
    }
    return out;
  }
  int calls = 0;

 private:
  Kind kind_;
  size_t connected_;
};

// Runs the worker twice on the same pane for each kind of outcome. Results that should last must
// be cached after the first run; for the others the connector must be asked again.
TEST(WorkerBody, McpCache) {
  struct Case {
    const char* what;
    McpConnector::Kind kind;
    size_t connected;
    int calls_after_two;
    bool cached;
    // Tools offered in the second run: 13 built-in and 6 workspace tools make 19, and a connected
    // fake server adds its own 6 for 25. With none connected the set is cached but its tools
    // aren't offered.
    size_t tools;
  } cases[] = {
      {"no servers: read again", McpConnector::Kind::NoServers, 0, 2, false, 19},
      {"none connected: cached, not retried", McpConnector::Kind::Connected, 0, 1, true, 19},
      {"connected: chained", McpConnector::Kind::Connected, 1, 1, true, 25},
      {"refused: cached", McpConnector::Kind::Refused, 0, 1, true, 19},
      {"stopped: asked again", McpConnector::Kind::Stopped, 0, 2, false, 19},
  };
  for (const Case& c : cases) {
    Body b;
    auto connector = std::make_shared<FakeConnector>(c.kind, c.connected);
    b.env.mcp_connector = connector;
    Models m;
    m.scripts = {{answer({text_block("1")})}, {answer({text_block("2")})}};
    b.env.make_llm = m.factory();
    ASSERT_TRUE(run_worker(b.env, b.history).ok());
    // The second call on the same Body is what tells a cached result from one that is fetched
    // again.
    ASSERT_TRUE(run_worker(b.env, b.history).ok());
    EXPECT_EQ(connector->calls, c.calls_after_two) << c.what;
    EXPECT_EQ(b.pane.mcp_tools->slot.has_value(), c.cached) << c.what;
    // Looks at the second client, so in the connected case the 25 names must have come out of the
    // cache.
    EXPECT_EQ(m.made[1]->tool_names.size(), c.tools) << c.what;
  }
}

}  // namespace
