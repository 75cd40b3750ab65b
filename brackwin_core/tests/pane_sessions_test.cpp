// Each pane's conversation is its own: a save never drops a turn the stored session holds,
// every pane's session is stored from its own pane, an empty one is never stored, and a
// stored pane conversation only comes back into a pane of the same agent and folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "brackwin_core/chat_session.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/session_persistence.h"
#include "brackwin_core/tests/session_test_util.h"
#include "testsupport/testsupport.h"

namespace brackwin_core::session {
namespace {

using state::ChatMessage;
using state::ChatRole;
using state::Conversation;

// The helpers u and a each build one turn, so a braced list in the tables below reads as a
// dialogue, oldest turn first.
ChatMessage u(const std::string& text) { return {ChatRole::User, text}; }
ChatMessage a(const std::string& text) { return {ChatRole::Assistant, text}; }

// Each row gives the turns already in the stored file, the turns a pane holds, and the merge
// expected from the two. Turns both sides share appear once, stored turns the copy lacks stay, and
// the copy's new turns follow them: stored 1, other with copy 1, mine gives 1, other, mine. A
// stored reply that is only the start of the copy's reply is replaced by the longer one, so "hal"
// becomes "half and more".
TEST(MergedForSave, NoSaveDropsATurnTheStoredSessionHolds) {
  const struct {
    const char* why;
    Conversation stored;
    Conversation copy;
    Conversation written;
  } cases[] = {
      {"nothing stored yet", {}, {u("1"), a("1")}, {u("1"), a("1")}},
      {"the copy goes on from the stored turns", {u("1"), a("1")}, {u("1"), a("1"), u("2"), a("2")},
       {u("1"), a("1"), u("2"), a("2")}},
      {"a reply stored while it streamed grew since", {u("1"), a("hal")}, {u("1"), a("half and more")},
       {u("1"), a("half and more")}},
      {"another pane added turns the copy lacks", {u("1"), a("1"), u("other"), a("other")},
       {u("1"), a("1"), u("mine"), a("mine")}, {u("1"), a("1"), u("other"), a("other"), u("mine"), a("mine")}},
      {"the merged file saved again from the same copy", {u("1"), a("1"), u("other"), a("other"), u("mine"), a("mine")},
       {u("1"), a("1"), u("mine"), a("mine"), u("next"), a("next")},
       {u("1"), a("1"), u("other"), a("other"), u("mine"), a("mine"), u("next"), a("next")}},
      {"an older copy (shorter) keeps the stored turns", {u("1"), a("1"), u("2"), a("2")}, {u("1"), a("1")},
       {u("1"), a("1"), u("2"), a("2")}},
      {"a compacted copy holds only the last turns", {u("1"), a("1"), u("2"), a("2")}, {u("2"), a("2"), u("3")},
       {u("1"), a("1"), u("2"), a("2"), u("3")}},
      {"a reply stored marked as cut off while it streamed, finished since", {u("1"), a("hal" + stored_cut_off_mark())},
       {u("1"), a("half and more")}, {u("1"), a("half and more")}},
      {"... and a turn after it", {u("1"), a("hal" + stored_cut_off_mark())}, {u("1"), a("half"), u("2"), a("2")},
       {u("1"), a("half"), u("2"), a("2")}},
      {"a marked reply with a note after it, finished since", {u("1"), a("hal" + stored_cut_off_mark()), a("note")},
       {u("1"), a("half and more"), a("note")}, {u("1"), a("half and more"), a("note")}},
      {"a marked reply whose finished form lost its suggestion block",
       {u("1"), a("answer\n⟦sugg" + stored_cut_off_mark())}, {u("1"), a("answer")}, {u("1"), a("answer")}},
      {"a marked reply of another pane's turn stays", {u("1"), a("1"), u("other"), a("oth" + stored_cut_off_mark())},
       {u("1"), a("1"), u("mine"), a("mine")},
       {u("1"), a("1"), u("other"), a("oth" + stored_cut_off_mark()), u("mine"), a("mine")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The stored side goes first, and the two arguments are not interchangeable: where both sides
    // have turns of their own, the expected result puts the stored ones before the copy's.
    EXPECT_EQ(merged_for_save(c.stored, c.copy), c.written);
  }
}

// The stored conversations and the owners run in parallel, so owners[0] describes stored[0]. A
// pane takes a conversation only when both agent and folder agree. The pane "brak" in /w/A shares
// its folder with one owner and its agent with the other, and gets nothing.
TEST(MatchStoredPanes, AConversationComesBackOnlyToItsAgentAndFolder) {
  const std::vector<Conversation> stored = {{u("claude in A")}, {u("built-in in B")}};
  const std::vector<PaneOwner> owners = {{"claude", "/w/A", std::nullopt, std::nullopt}, {"brak", "/w/B", "B one", std::nullopt}};
  using Taken = std::vector<std::optional<size_t>>;
  const struct {
    const char* why;
    // No list at all differs from a list that matches nothing: with nullopt the match falls back
    // to position, so a single pane in /home/u still takes conversation 0.
    std::optional<std::vector<PaneOwner>> owners;
    std::vector<PaneClaim> panes;
    // One entry per claiming pane, in pane order, holding the index into stored or nullopt for a
    // pane that starts without a conversation. Claims in the order B, A therefore give {1, 0}.
    Taken taken;
  } cases[] = {
      {"the same panes again", owners, {{"claude", "/w/A"}, {"brak", "/w/B"}}, {0, 1}},
      {"settings lost: one built-in pane in the home folder", owners, {{"brak", "/home/u"}}, {std::nullopt}},
      {"the built-in pane of A is not the Claude pane of A", owners, {{"brak", "/w/A"}}, {std::nullopt}},
      {"panes in another order", owners, {{"brak", "/w/B"}, {"claude", "/w/A"}}, {1, 0}},
      {"a panes file of an older version: by position", std::nullopt, {{"brak", "/home/u"}}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(match_stored_panes(stored, c.owners, c.panes), c.taken);
  }
}

using PaneSessionsTest = DataDirTest;

TEST_F(PaneSessionsTest, OwnersAreReadBackAndAnOlderPanesFileHasNone) {
  // The second owner has a label but no folder, so the round trip also covers an absent value in
  // either field.
  const std::vector<PaneOwner> owners = {{"claude", "/w/A", std::nullopt, std::nullopt}, {"brak", std::nullopt, "l", std::nullopt}};
  ASSERT_TRUE(save_pane_owners(default_pane_owners_file(), owners).ok());
  EXPECT_EQ(load_pane_owners(default_pane_owners_file()), owners);
  // The mode alone is enough for an entry: an unknown key is skipped, and the absent fields come
  // back as nullopt.
  EXPECT_EQ(parse_pane_owners(R"([{"mode": "brak", "extra": 1}])"), (std::vector<PaneOwner>{{"brak", {}, {}, {}}}));
  // An entry without a mode makes the whole parse yield nullopt, the same answer as for a missing
  // file.
  EXPECT_EQ(parse_pane_owners(R"([{"folder": "/x"}])"), std::nullopt);
  EXPECT_EQ(load_pane_owners(data() / "missing.json"), std::nullopt);
}

// The stop mark is a key of its own, written only when there is one: a file of an older
// version (without it) means no mark, and an older reader skips it.
TEST_F(PaneSessionsTest, AStopMarkIsReadBackAndAFileWithoutItHasNone) {
  const std::vector<PaneOwner> owners = {{"claude", "/w/A", std::nullopt, "explain main.c"},
                                         {"claude", "/w/A", std::nullopt, std::nullopt}};
  ASSERT_TRUE(save_pane_owners(default_pane_owners_file(), owners).ok());
  EXPECT_EQ(load_pane_owners(default_pane_owners_file()), owners);
  const std::string text = testsupport::read_file(default_pane_owners_file());
  // Equal first and last positions mean the key occurs at most once. They would also be equal if
  // it were absent, but the read-back above has already shown that the first owner's mark was
  // written.
  EXPECT_EQ(text.find("stopped"), text.rfind("stopped")) << "written for the marked pane only: " << text;

  struct Case {
    const char* why;
    const char* text;
    std::optional<std::string> stopped;
  };
  const Case cases[] = {
      {"an older file", R"([{"mode": "claude", "folder": "/w/A", "label": null}])", std::nullopt},
      {"a mark", R"([{"mode": "claude", "folder": "/w/A", "label": null, "stopped": "go"}])", "go"},
      {"not a text", R"([{"mode": "claude", "folder": "/w/A", "label": null, "stopped": true}])", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_pane_owners(c.text);
    // The size is checked before [0] is read, and the test stops here if parsing failed.
    ASSERT_TRUE(parsed && parsed->size() == 1u) << c.why;
    EXPECT_EQ((*parsed)[0].stopped, c.stopped) << c.why;
    // A mark of the wrong type costs only the mark; the rest of the entry is still read.
    EXPECT_EQ((*parsed)[0].folder, "/w/A") << c.why;
  }
}

// One snapshot covers three panes: delta with turns in visible, epsilon with turns, and a second
// delta pane that is empty. The first two must reach the session index under their own project and
// label, while the empty "New session 1" must not appear there.
TEST_F(PaneSessionsTest, EveryPaneSessionIsStoredFromItsOwnPaneAndEmptyOnesNever) {
  {
    SessionPersistence store;
    SessionSnapshot s;
    s.window = WindowKind::Main;
    s.visible = {u("delta one"), a("r")};
    s.session = SessionKey{"delta", "delta one"};
    // Slot 0 is empty here although its pane has a conversation: those turns are in visible, and
    // owners[0] carries the matching label.
    s.panes = {{}, {u("epsilon one"), a("r")}, {}};
    s.pane_sessions = {
        {SessionKey{"epsilon", "epsilon one"}, {u("epsilon one"), a("r")}, "/w/epsilon", std::nullopt},
        {SessionKey{"delta", "New session 1"}, {}, "/w/delta", std::nullopt},
    };
    // One owner per slot of panes, in the same order; the unclaimed conversation brings its own
    // owner with it.
    s.owners = {{"brak", "/w/delta", "delta one", {}}, {"brak", "/w/epsilon", "epsilon one", {}}, {"brak", "/w/delta", {}, {}}};
    s.unclaimed = {{PaneOwner{"claude", "/w/A", std::nullopt, std::nullopt}, {u("kept for a Claude pane")}}};
    store.save(std::move(s));
  }
  // The store has already gone out of scope, so the save has to complete without it. The checks
  // below read the files back, so flush must succeed first.
  ASSERT_TRUE(SessionPersistence::flush());
  EXPECT_EQ(load_one_by_label("delta", "delta one"), (Conversation{u("delta one"), a("r")}));
  EXPECT_EQ(load_one_by_label("epsilon", "epsilon one"), (Conversation{u("epsilon one"), a("r")}));
  std::vector<std::string> listed;
  for (const auto& e : load_index()) listed.push_back(e.project + "/" + e.label);
  EXPECT_EQ(listed, (std::vector<std::string>{"delta/delta one", "epsilon/epsilon one"}));
  // The unclaimed conversation stays stored after the panes', with its owner.
  const auto panes = load_panes(default_sessions_file());
  // Three panes plus the one unclaimed conversation make four. The empty pane keeps its slot,
  // which is why the unclaimed one is at index 3 in both this file and the owners file.
  ASSERT_EQ(panes.size(), 4u);
  EXPECT_EQ(panes[3], Conversation{u("kept for a Claude pane")});
  const auto owners = load_pane_owners(default_pane_owners_file());
  ASSERT_TRUE(owners && owners->size() == 4u);
  EXPECT_EQ((*owners)[1].label, "epsilon one");
  EXPECT_EQ((*owners)[3].mode, "claude");
}

}  // namespace
}  // namespace brackwin_core::session
