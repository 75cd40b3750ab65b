// How the client reads the gateway's stream: sink pieces, blocks, stop reasons, usage.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "agent/tests/fake_gateway.h"
#include "base/json.h"

namespace {

using namespace agent;
using agent_test::FakeGateway;

// A script step sending one data line; backslashes are escaped for the script format.
std::string data(const Json& chunk, std::string_view end = "\\n") {
  // Only backslashes are doubled here. The default end is the two characters backslash and n,
  // still escaped as the script wants them, while the real newline added last ends the script step
  // itself.
  std::string text = base::json::compact(chunk);
  std::string escaped;
  for (char c : text) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return "chunk data: " + escaped + std::string(end) + "\n";
}
std::string delta(const Json& d) { return data(Json{{"choices", Json::array({Json{{"delta", d}}})}}); }
std::string reasoning(const char* s) { return delta(Json{{"reasoning_content", s}}); }
std::string content(const char* s) { return delta(Json{{"content", s}}); }
// A null argument leaves its field out of the chunk, while an empty string is sent as an empty
// string. The table needs both: a continuation piece has no id at all, and the cut-off case sends
// an id of "".
std::string tool(uint64_t index, const char* id, const char* name, const char* args) {
  Json fn = Json::object();
  if (name) fn["name"] = name;
  if (args) fn["arguments"] = args;
  Json call{{"index", index}, {"function", fn}};
  if (id) call["id"] = id;
  return delta(Json{{"tool_calls", Json::array({call})}});
}
std::string finish(const char* reason) {
  return data(Json{{"choices", Json::array({Json{{"delta", Json::object()}, {"finish_reason", reason}}})}});
}
// The choices array is present but empty, so the total arrives in a chunk that has no delta to
// read.
std::string usage(uint64_t total) { return data(Json{{"choices", Json::array()}, {"usage", Json{{"total_tokens", total}}}}); }
const std::string kStreamDone = "chunk data: [DONE]\\n\\n\n";

// The response starts as an error, so a Turn that was never filled in fails the ok() check.
struct Turn {
  base::Result<LlmResponse> response = base::Error("not run");
  std::vector<std::string> pieces;
  uint64_t tokens = 0;
};

// Each script gets a gateway and a client of its own, so total_tokens() counts this one turn. The
// sink copies each piece into a string, because a string_view need not stay valid after the
// callback returns.
Turn run(const std::string& script) {
  FakeGateway gw(FakeGateway::script(script));
  auto llm = agent_test::client();
  Turn t;
  t.response = llm->turn("", {}, {}, agent_test::NeverCancel{}, [&](std::string_view s) { t.pieces.emplace_back(s); });
  t.tokens = llm->total_tokens();
  return t;
}

TEST(GatewayStream, Table) {
  const Json args_obj = Json::parse(R"({"a":1})");
  // Tool call pieces with the same index are joined: {"a": and 1} give {"a":1}, and the names ed
  // and it give edit. Arguments that never become complete JSON turn into an empty object, and the
  // call is still reported.
  struct Case {
    const char* what;
    std::string script;
    // What the sink must see, in order. Reasoning is wrapped in think marks, closed by the first
    // content or by a finish reason. Reasoning that arrives after content is dropped, and a stream
    // that simply ends leaves the mark open.
    std::vector<std::string> pieces;
    // Reasoning and its marks reach the sink but never the blocks.
    std::vector<Block> blocks;
    // With no finish reason in the stream, the blocks decide: a tool call gives tool_use,
    // otherwise it is end_turn. A reason the client does not know is passed on by name.
    StopReason stop;
    // Totals within one turn replace each other, so 100 followed by 250 is 250 and not 350.
    uint64_t tokens = 0;
  } cases[] = {
      {"only done", kStreamDone, {}, {}, StopReason::end_turn()},
      {"reasoning then content",
       reasoning("r1") + reasoning("r2") + content("c") + reasoning("late") + kStreamDone,
       {"⟦think⟧", "r1", "r2", "⟦/think⟧", "c"},
       {text_block("c")},
       StopReason::end_turn()},
      {"tool call at index 1 only",
       tool(1, "call_9", "bash", R"({"command":"ls"})") + kStreamDone,
       {},
       {tool_use_block("call_9", "bash", Json{{"command", "ls"}})},
       StopReason::tool_use()},
      {"arguments in two pieces",
       tool(0, "c1", "edit", R"({"a":)") + tool(0, nullptr, nullptr, "1}") + finish("tool_calls") + kStreamDone,
       {},
       {tool_use_block("c1", "edit", args_obj)},
       StopReason::tool_use()},
      {"arguments cut off",
       content("x") + tool(0, "c1", "ed", R"({"a":)") + tool(0, "", "it", nullptr) + kStreamDone,
       {"x"},
       {text_block("x"), tool_use_block("c1", "edit", Json::object())},
       StopReason::tool_use()},
      {"length", content("a") + finish("length") + kStreamDone, {"a"}, {text_block("a")}, StopReason::max_tokens()},
      {"other reason", finish("other") + kStreamDone, {}, {}, StopReason::other_reason("other")},
      {"stop", content("a") + finish("stop"), {"a"}, {text_block("a")}, StopReason::end_turn()},
      {"reasoning closed by finish", reasoning("r") + finish("stop") + kStreamDone, {"⟦think⟧", "r", "⟦/think⟧"}, {},
       StopReason::end_turn()},
      {"open reasoning stays open at end of stream", reasoning("r"), {"⟦think⟧", "r"}, {}, StopReason::end_turn()},
      {"usage keeps the last total", usage(100) + content("a") + usage(250) + kStreamDone, {"a"}, {text_block("a")},
       StopReason::end_turn(), 250},
      {"noise is ignored",
       "chunk event: message\\n: comment\\n\\n\n" + data(Json{{"choices", Json::array({Json{{"delta", Json{{"content", "a"}}}}})}}, "\\r\\n") +
           "chunk data: not json\\n\n" + "chunk data:\\n\n" + "chunk data: {\"choices\":\"x\"}\\n\n" +
           "chunk data: {\"choices\":[{\"delta\":{\"content\":5,\"tool_calls\":[{\"function\":{\"name\":\"t\"},\"index\":-1}]}}]}\\n\n" +
           "chunk data:[DONE]\n" + content("after done"),
       {"a"},
       {text_block("a"), tool_use_block("", "t", Json::object())},
       StopReason::tool_use()},
  };
  // The noise case also fixes where reading stops: the marker is accepted without a space after
  // the colon, and content sent after it appears neither in the pieces nor in the blocks.
  for (const Case& c : cases) {
    Turn t = run(c.script);
    ASSERT_TRUE(t.response.ok()) << c.what << ": " << t.response.error().outermost();
    EXPECT_EQ(t.pieces, c.pieces) << c.what;
    EXPECT_EQ(t.response->blocks, c.blocks) << c.what;
    EXPECT_EQ(t.response->stop_reason, c.stop) << c.what;
    EXPECT_EQ(t.tokens, c.tokens) << c.what;
  }
}

// Within a turn the last total wins, but finished turns add up: two turns of 100 on one client
// make 200.
TEST(GatewayStream, TokenCounterSumsCompletedTurns) {
  FakeGateway gw(FakeGateway::script(usage(100) + kStreamDone));
  auto llm = agent_test::client();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(llm->turn("", {}, {}, agent_test::NeverCancel{}, [](std::string_view) {}).ok());
  }
  EXPECT_EQ(llm->total_tokens(), 200u);
}

TEST(GatewayStream, CancelAfterTheFirstPieceReturnsWhatArrived) {
  // The pause separates the two pieces, so the flag set by the first is up before the second is
  // sent. Neither the second text nor the tool call may show in the result, and a cancelled turn
  // still counts as a success.
  FakeGateway gw(FakeGateway::script(content("first") + "sleep 20\n" + content("second") + tool(0, "c", "bash", "{}") +
                                     kStreamDone));
  auto llm = agent_test::client();
  std::atomic<bool> stop{false};
  FlagCancel cancel(stop);
  std::vector<std::string> pieces;
  auto r = llm->turn("", {}, {}, cancel, [&](std::string_view s) {
    pieces.emplace_back(s);
    stop = true;
  });
  ASSERT_TRUE(r.ok()) << r.error().outermost();
  EXPECT_EQ(pieces, std::vector<std::string>{"first"});
  EXPECT_EQ(r->blocks, std::vector<Block>{text_block("first")});
}

TEST(GatewayStream, StopDuringAStalledStreamEndsTheTurnWhileTheStreamIsStillOpen) {
  // The mutex guards released and stream_ended, which the gateway's handler and the test both use.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false, stream_ended = false;
  FakeGateway gw([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.start_chunked(200);
    c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"first\"}}]}\n\n");
    // Nothing more until the test has looked; a client that only checks its stop at
    // the next line is still waiting here.
    std::unique_lock<std::mutex> lock(mu);
    // The limit keeps a client that ignores the stop from hanging the test. After 60 seconds the
    // handler goes on, sets stream_ended, and the check below fails.
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    stream_ended = true;
    lock.unlock();
    c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n\n");
    c.chunk("data: [DONE]\n\n");
    c.end_chunked();
  });
  auto llm = agent_test::client();
  std::atomic<bool> stop{false};
  FlagCancel cancel(stop);
  auto r = llm->turn("", {}, {}, cancel, [&](std::string_view) { stop = true; });
  {
    // Looking and releasing happen under one lock, so the handler cannot mark the stream as ended
    // between the two steps.
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_FALSE(stream_ended);
    released = true;
  }
  // Wakes the handler before the assertions that can leave the test early; otherwise it would sit
  // out its full wait.
  cv.notify_all();
  ASSERT_TRUE(r.ok()) << r.error().outermost();
  EXPECT_EQ(r->blocks, std::vector<Block>{text_block("first")});
}

TEST(GatewayStream, EachPieceReachesTheSinkBeforeTheNextLineIsSent) {
  std::mutex mu;
  std::condition_variable cv;
  size_t seen = 0;
  bool waited_in_vain = false;
  FakeGateway gw([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.start_chunked(200);
    // Lockstep: piece i is sent, then the handler waits until the sink has counted more than i
    // pieces. The lock lasts for one round, so the sink can take it while the handler waits.
    for (size_t i = 0; i < 5; ++i) {
      c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"p" + std::to_string(i) + "\"}}]}\n\n");
      std::unique_lock<std::mutex> lock(mu);
      // A client that batches pieces never shows this one before the next line.
      if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen > i; })) {
        waited_in_vain = true;
        return;
      }
    }
    c.chunk("data: [DONE]\n\n");
    c.end_chunked();
  });
  auto llm = agent_test::client();
  auto r = llm->turn("", {}, {}, agent_test::NeverCancel{}, [&](std::string_view) {
    std::lock_guard<std::mutex> lock(mu);
    ++seen;
    cv.notify_all();
  });
  ASSERT_TRUE(r.ok()) << r.error().outermost();
  EXPECT_FALSE(waited_in_vain);
  EXPECT_EQ(seen, 5u);
  // However the client divides the text into blocks, joined together it must be the five pieces in
  // order.
  EXPECT_EQ(Message::text(Message{Role::Assistant, r->blocks}), "p0p1p2p3p4");
}

}  // namespace
