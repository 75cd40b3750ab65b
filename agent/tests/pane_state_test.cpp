// Per-pane shared state, the reply cut and the tick's copy of the stream.
#include <gtest/gtest.h>

#include "agent/pane_state.h"

namespace {

using namespace agent;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;

TEST(PaneState, EnsureGrowsToAtLeastOneAndNeverShrinks) {
  struct Case {
    size_t before;
    size_t panes;
    size_t after;
  } cases[] = {{0, 0, 1}, {0, 3, 3}, {2, 1, 2}, {4, 2, 4}, {1, 5, 5}};
  for (const Case& c : cases) {
    std::vector<PaneShared> panes(c.before);
    std::vector<StreamBuffer*> kept;
    for (auto& p : panes) kept.push_back(p.stream.get());
    ensure_pane_state(panes, c.panes);
    ASSERT_EQ(panes.size(), c.after) << c.before << " " << c.panes;
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(panes[i].stream.get(), kept[i]);
  }
}

TEST(PaneState, NewEntryHasDefaults) {
  std::vector<PaneShared> panes;
  ensure_pane_state(panes, 2);
  for (const PaneShared& p : panes) {
    EXPECT_FALSE(p.stop->load());
    EXPECT_FALSE(p.running->load());
    EXPECT_TRUE(p.stream->snapshot().empty());
    EXPECT_TRUE(p.agent_history->messages.empty());
    EXPECT_EQ(p.history_generation->load(), 0u);
    EXPECT_FALSE(p.mcp_tools->slot.has_value());
  }
  EXPECT_NE(panes[0].stop.get(), panes[1].stop.get());
}

TEST(CapMessageText, Table) {
  EXPECT_EQ(kCutNotice.size(), 78u);
  const std::string no_lf(40000, 'x');
  const std::string with_lf = std::string(20000, 'a') + "\n" + std::string(19999, 'b');
  // A three-byte character across the start point: the start moves to the next boundary.
  std::string wide = std::string(7309, 'y') + "가" + std::string(32688, 'z');

  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"no line feed", no_lf, std::string(kCutNotice) + std::string(32690, 'x')},
      {"line feed in the kept part", with_lf, std::string(kCutNotice) + std::string(19999, 'b')},
      {"exactly the limit", std::string(32768, 'q'), std::string(32768, 'q')},
      {"start inside a character", wide, std::string(kCutNotice) + std::string(32688, 'z')},
  };
  for (Case& c : cases) {
    std::string text = c.in;
    cap_message_text(text);
    EXPECT_EQ(text, c.out) << c.what;
    EXPECT_LE(text.size(), kMessageTextLimit) << c.what;
    std::string again = text;
    cap_message_text(again);
    EXPECT_EQ(again, text) << c.what;
  }
}

TEST(SyncAiStream, CopiesOnlyIntoADifferingLastAssistantMessage) {
  struct Case {
    const char* what;
    Conversation conv;
    bool changed;
    std::string last;
  } cases[] = {
      {"empty reply", {{ChatRole::User, "q"}, {ChatRole::Assistant, ""}}, true, "hello"},
      {"same text", {{ChatRole::User, "q"}, {ChatRole::Assistant, "hello"}}, false, "hello"},
      {"ends with a user message", {{ChatRole::Assistant, "old"}, {ChatRole::User, "q"}}, false, "q"},
      {"empty conversation", {}, false, ""},
  };
  for (Case& c : cases) {
    StreamBuffer stream;
    stream.append("hel");
    stream.append("lo");
    EXPECT_EQ(sync_ai_stream(stream, c.conv), c.changed) << c.what;
    if (!c.conv.empty()) {
      EXPECT_EQ(c.conv.back().text, c.last) << c.what;
    }
  }
}

TEST(SyncAiStream, EmptyStreamLeavesTheMessageAndLongOneIsCutInPlace) {
  StreamBuffer stream;
  Conversation conv{{ChatRole::User, "q"}, {ChatRole::Assistant, "partial"}};
  EXPECT_FALSE(sync_ai_stream(stream, conv));
  EXPECT_EQ(conv.back().text, "partial");
  stream.append(std::string(40000, 'x'));
  EXPECT_TRUE(sync_ai_stream(stream, conv));
  EXPECT_EQ(stream.snapshot().size(), kCutNotice.size() + kMessageTextKeep);
  EXPECT_EQ(conv.back().text, stream.snapshot());
}

}  // namespace
