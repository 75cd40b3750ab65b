#include "agent/compaction.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

using namespace agent;

Message user(std::string text) { return Message{Role::User, {text_block(std::move(text))}}; }
Message assistant(std::string text) { return Message{Role::Assistant, {text_block(std::move(text))}}; }
// Carries the User role but holds no typed text, so a split or merge that looked at the role alone
// would mistake it for a real user message.
Message results() { return Message{Role::User, {tool_result_block("c1", "out", false)}}; }

// A model that answers every turn with a fixed text and records what it was asked.
class ScriptedLlm final : public Llm {
 public:
  explicit ScriptedLlm(std::string answer) : answer_(std::move(answer)) {}
  // The recording fields are mutable because turn() is const in the interface.
  mutable int calls = 0;
  mutable std::string system;
  mutable std::vector<Message> history;
  mutable size_t tool_count = 0;

  base::Result<LlmResponse> turn(std::string_view sys, const std::vector<Message>& h, const std::vector<ToolDef>& tools,
                                 const Cancel&, const TextSink& sink) const override {
    ++calls;
    system = sys;
    // Copied, since the caller's vector may be gone by the time a test inspects it.
    history = h;
    tool_count = tools.size();
    sink(answer_);
    // The extra tool call and the max_tokens stop are deliberate: the folding test still expects a
    // plain text summary, so neither may leak into it or abort compaction.
    return LlmResponse{{text_block(answer_), tool_use_block("x", "bash", Json::object())}, StopReason::max_tokens()};
  }
  uint64_t total_tokens() const override { return 0; }

 private:
  std::string answer_;
};

class FailingLlm final : public Llm {
 public:
  base::Result<LlmResponse> turn(std::string_view, const std::vector<Message>&, const std::vector<ToolDef>&,
                                 const Cancel&, const TextSink&) const override {
    return base::Error("인증 만료 — 다시 로그인하세요 (x)");
  }
  uint64_t total_tokens() const override { return 0; }
};

struct Never : Cancel {
  bool is_cancelled() const override { return false; }
};

// Even indexes are user messages and odd ones assistant messages, each text carrying its index, so
// u4 sits at index 4.
std::vector<Message> alternating(size_t n) {
  std::vector<Message> h;
  for (size_t i = 0; i < n; ++i) h.push_back(i % 2 ? assistant("a" + std::to_string(i)) : user("u" + std::to_string(i)));
  return h;
}

// The cut moves back from size minus 4 until it lands on a user message with text. With nine
// messages, 9 - 4 = 5 is a5, so the cut becomes 4. In the tool-result case, 6 - 4 = 2 holds only
// results and 1 is the assistant, which leaves 0 and nothing to compact.
TEST(Compaction, SplitPointTable) {
  struct Case {
    const char* what;
    std::vector<Message> history;
    size_t older;
  } cases[] = {
      {"four or fewer", alternating(4), 0},
      {"eight alternating", alternating(8), 4},
      {"tool results only at 2", {user("u0"), assistant("a1"), results(), assistant("a3"), user("u4"), assistant("a5")}, 0},
      {"nine alternating", alternating(9), 4},
  };
  for (const Case& c : cases) {
    auto [older, recent] = split_for_compaction(c.history, 4);
    EXPECT_EQ(older.size(), c.older) << c.what;
    EXPECT_EQ(older.size() + recent.size(), c.history.size()) << c.what;
  }
}

TEST(Compaction, RenderShowsLabelsAndCutsResultsAt400Characters) {
  std::string long_result;
  // A multi-byte character, so a limit counted in bytes would keep fewer than 400 of them and fail
  // the comparison.
  for (int i = 0; i < 1000; ++i) long_result += "가";
  std::vector<Message> h{
      user("fix it"),
      Message{Role::Assistant, {text_block("ok"), tool_use_block("c1", "bash", Json{{"command", "ls"}})}},
      Message{Role::User, {tool_result_block("c1", long_result, false), tool_result_block("c2", "bad", true)}},
  };
  std::string expected = "User: fix it\nAssistant: ok[tool bash(ls)] \nUser: [tool-result] ";
  for (int i = 0; i < 400; ++i) expected += "가";
  expected += " [tool-error] bad \n";
  EXPECT_EQ(render_for_summary(h, 3), expected);
  // The second argument is the number of leading messages to render.
  EXPECT_EQ(render_for_summary(h, 1), "User: fix it\n");
  EXPECT_EQ(render_for_summary({}, 0), "");
}

TEST(Compaction, ShortHistoryNeedsNoModelCall) {
  ScriptedLlm llm("summary");
  auto h = alternating(4);
  auto r = compact_history(llm, h, 4, Never{}, [](std::string_view) {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(llm.calls, 0);
  EXPECT_EQ(r->history, h);
  EXPECT_EQ(r->compacted, 0u);
  EXPECT_EQ(r->summary, "");
}

TEST(Compaction, FoldsTheOlderPartIntoTheFirstKeptUserMessage) {
  ScriptedLlm llm("  - goal: fix\n");
  auto h = alternating(8);
  std::string streamed;
  auto r = compact_history(llm, h, 4, Never{}, [&](std::string_view s) { streamed += s; });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(streamed, "  - goal: fix\n");
  EXPECT_EQ(llm.system, kCompactionInstruction);
  // The comparison above would follow any edit to the constant; the fixed length makes a change of
  // size show up here.
  EXPECT_EQ(kCompactionInstruction.size(), 404u);
  EXPECT_EQ(llm.tool_count, 0u);
  ASSERT_EQ(llm.history.size(), 1u);
  EXPECT_EQ(Message::text(llm.history[0]),
            "Summarize this earlier conversation:\n\nUser: u0\nAssistant: a1\nUser: u2\nAssistant: a3\n");
  EXPECT_EQ(r->compacted, 4u);
  EXPECT_EQ(r->summary, "- goal: fix");
  ASSERT_EQ(r->history.size(), 4u);
  ASSERT_EQ(r->history[0].blocks.size(), 2u);
  // The summary goes in as a separate block ahead of u4, with a blank line between them, so the
  // user's own block stays unchanged.
  EXPECT_EQ(r->history[0].blocks[0], text_block("[Earlier conversation summary]\n- goal: fix\n\n"));
  EXPECT_EQ(r->history[0].blocks[1], text_block("u4"));
  EXPECT_EQ(std::vector<Message>(r->history.begin() + 1, r->history.end()),
            std::vector<Message>(h.begin() + 5, h.end()));
}

TEST(Compaction, WhitespaceSummaryLeavesTheHistoryAlone) {
  ScriptedLlm llm(" \n\t ");
  auto h = alternating(8);
  auto r = compact_history(llm, h, 4, Never{}, [](std::string_view) {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(llm.calls, 1);
  EXPECT_EQ(r->history, h);
  EXPECT_EQ(r->compacted, 0u);
  EXPECT_EQ(r->summary, "");
}

// Eight messages are needed here, because four would return before the model is called.
TEST(Compaction, FailedTurnIsTheError) {
  FailingLlm llm;
  auto r = compact_history(llm, alternating(8), 4, Never{}, [](std::string_view) {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().outermost(), "인증 만료 — 다시 로그인하세요 (x)");
}

// Tool results cannot take the summary into their message, so two recent messages become three,
// and the summary has no trailing blank line.
TEST(Compaction, SummaryBecomesItsOwnMessageBeforeToolResultsOrNothing) {
  std::vector<Message> recent{results(), assistant("done")};
  auto h = apply_compaction("S", recent);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0], (Message{Role::User, {text_block("[Earlier conversation summary]\nS")}}));
  EXPECT_EQ(h[1], recent[0]);
  auto alone = apply_compaction("S", {});
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(Message::text(alone[0]), "[Earlier conversation summary]\nS");
}

}  // namespace
