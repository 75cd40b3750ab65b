// Per-pane shared state, the reply cut and the tick's copy of the stream.
#include <gtest/gtest.h>

#include "agent/pane_state.h"
#include "agent/reply_cap.h"

namespace {

using namespace agent;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;

TEST(PaneState, EnsureGrowsToAtLeastOneAndNeverShrinks) {
  // Zero panes still give one entry, and asking for 2 when 4 exist keeps all 4.
  struct Case {
    size_t before;
    size_t panes;
    size_t after;
  } cases[] = {{0, 0, 1}, {0, 3, 3}, {2, 1, 2}, {4, 2, 4}, {1, 5, 5}};
  for (const Case& c : cases) {
    std::vector<PaneShared> panes(c.before);
    // Growing the vector may move its entries, but the stream each one points to must remain the
    // same object, or code already holding it would work on a buffer the pane no longer uses.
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
  // Every pointer is followed here, so a new entry must come with its objects already made.
  for (const PaneShared& p : panes) {
    EXPECT_FALSE(p.stop->load());
    EXPECT_FALSE(p.running->load());
    EXPECT_TRUE(p.stream->snapshot().empty());
    EXPECT_TRUE(p.agent_history->messages.empty());
    EXPECT_EQ(p.history_generation->load(), 0u);
    EXPECT_FALSE(p.mcp_tools->slot.has_value());
  }
  // The loop above compares values only and would pass if panes shared one flag; then stopping one
  // pane would stop the other.
  EXPECT_NE(panes[0].stop.get(), panes[1].stop.get());
}

// A long reply is kept whole; only one beyond the memory guard is cut, to the
// catalogue's stored notice and the tail that fits beside it.
TEST(CapMessageText, Table) {
  constexpr size_t kLimit = kReplyTextLimit;
  EXPECT_GE(kLimit, size_t{4} << 20);
  const std::string notice(cut_notice());
  // The stored notice is the Korean text whatever the English entry says, and its line feed counts
  // towards the size taken off below.
  EXPECT_EQ(notice, cut_notice_in(brackwin_core::i18n::Lang::Korean) + "\n");
  EXPECT_EQ(cut_notice_in(brackwin_core::i18n::Lang::English),
            "⟦…beginning omitted — the output was too long and was cut⟧");
  // What earlier versions wrote in front of a cut reply, so such replies read as before.
  EXPECT_EQ(notice, "⟦…앞부분 생략 — 출력이 너무 길어 성능을 위해 잘림⟧\n");
  // The bytes of the reply's end that fit once the notice is in front, so notice and tail together
  // are exactly the limit.
  const size_t keep = kLimit - notice.size();
  std::string five_thousand_lines;
  // The lines add up to 223,893 bytes, far below 4 MiB, so the number of lines alone must not
  // cause a cut.
  for (int i = 1; i <= 5000; ++i) five_thousand_lines += "line " + std::to_string(i) + std::string(35, '.') + "\n";
  // The last `keep` bytes begin among the a's; the start then moves past the line feed so that no
  // partial line is shown, and only the b's remain.
  const std::string with_lf = std::string(kLimit, 'a') + "\n" + std::string(19999, 'b');
  // A three-byte character across the start point: the start moves to the next boundary.
  const std::string wide = std::string(1000, 'y') + "가" + std::string(keep - 2, 'z');

  // In `wide` the last `keep` bytes begin at the second byte of "가", so the start moves on two
  // bytes and `keep - 2` letters stay.
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"a 5,000-line answer stays whole", five_thousand_lines, five_thousand_lines},
      {"exactly the limit", std::string(kLimit, 'q'), std::string(kLimit, 'q')},
      {"no line feed", std::string(kLimit + 1, 'x'), notice + std::string(keep, 'x')},
      {"line feed in the kept part", with_lf, notice + std::string(19999, 'b')},
      {"start inside a character", wide, notice + std::string(keep - 2, 'z')},
  };
  for (Case& c : cases) {
    std::string text = c.in;
    cap_message_text(text);
    // Compared inside EXPECT_TRUE so that a failure prints sizes instead of megabytes of text.
    EXPECT_TRUE(text == c.out) << c.what << ": " << text.size() << " bytes, " << c.out.size() << " expected";
    EXPECT_LE(text.size(), kLimit) << c.what;
    std::string again = text;
    // Capping a text that was already cut must change nothing, or repeated calls would stack
    // notices and eat into the tail.
    cap_message_text(again);
    EXPECT_TRUE(again == text) << c.what;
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
    // back() needs at least one message, and one case has none.
    if (!c.conv.empty()) {
      EXPECT_EQ(c.conv.back().text, c.last) << c.what;
    }
  }
}

TEST(SyncAiStream, EmptyStreamLeavesTheMessageAndLongOneIsCutInPlace) {
  StreamBuffer stream;
  Conversation conv{{ChatRole::User, "q"}, {ChatRole::Assistant, "partial"}};
  // An empty stream differs from "partial" too, but must not wipe text that is already there.
  EXPECT_FALSE(sync_ai_stream(stream, conv));
  EXPECT_EQ(conv.back().text, "partial");
  stream.append(std::string(kReplyTextLimit + 40000, 'x'));
  EXPECT_TRUE(sync_ai_stream(stream, conv));
  // The x's hold no line feed and are one byte each, so the cut lands exactly on the limit.
  EXPECT_EQ(stream.snapshot().size(), kReplyTextLimit);
  EXPECT_TRUE(stream.snapshot().starts_with(cut_notice()));
  // The stream's own text was cut as well, so the two are equal again.
  EXPECT_EQ(conv.back().text, stream.snapshot());
}

}  // namespace
