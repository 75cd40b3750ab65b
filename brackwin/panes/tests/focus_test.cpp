// The focus rule, growing the records, resume lookups and pane roots.
#include <cstdlib>

#include "brackwin/panes/focus.h"
#include "brackwin/panes/tests/pane_fixture.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

using namespace brackwin::testing;
namespace fs = std::filesystem;

// The command goes through the shell, and any exit status other than 0 fails the test with the
// command as its message.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A repository with one committed file, then modified, and one untracked new file.
void make_repo(const fs::path& dir) {
  testsupport::write_file(dir / "a.txt", "one\ntwo\n");
  const std::string git = "git -C '" + dir.string() + "' ";
  run(git + "init -q");
  // Name and mail address are passed on the command line, so the commit does not depend on the git
  // configuration of the machine.
  run(git + "-c user.email=t@t -c user.name=t add a.txt");
  run(git + "-c user.email=t@t -c user.name=t commit -qm first");
  testsupport::write_file(dir / "a.txt", "one\nTWO\nthree\n");
  testsupport::write_file(dir / "fresh.txt", "new\n");
}

TEST(FocusPane, TheFocusedPaneOrAnIndexBeyondTheCountChangesNothing) {
  PaneFixture f(2);
  f.model.pane_roots[0] = "/r0";
  auto w = f.w();
  ensure_pane_state(w);
  // Leaves an undo step behind. A real switch empties the undo history, so a needless one would
  // show even though the draft text came back the same.
  f.model.composer_insert("ab");
  const auto undo = f.model.draft_undo;
  ASSERT_FALSE(undo.empty());
  // 0 is the focused pane, 2 is the first index past the two panes, and 9 is far beyond. Pane 0
  // has a root, so a repeated focus that rescanned would show in the counters.
  for (size_t pos : {size_t{0}, size_t{2}, size_t{9}}) {
    focus_pane(w, pos);
    focus_pane_no_scan(w, pos);
  }
  EXPECT_EQ(f.model.active_pane, 0u);
  EXPECT_EQ(f.model.draft, "ab");
  EXPECT_EQ(f.model.draft_undo, undo);
  EXPECT_EQ(f.scans, 0);
  EXPECT_EQ(f.host.review_reads, 0);
}

TEST(FocusPane, EachPaneGetsItsConversationDraftAndModelModeBack) {
  PaneFixture f(2);
  auto w = f.w();
  ensure_pane_state(w);
  f.model.messages = {user("q0"), assistant("a0")};
  f.model.set_draft("d");
  // Makes the draft "d0" and also fills the undo history, which has to be gone after the switch
  // back.
  f.model.composer_insert("0");
  f.model.mode = ModelMode::Logic;
  f.model.suggestions = {"chip"};
  f.panes.panes[1].messages = {user("q1")};
  f.panes.panes[1].draft = "d1";
  f.panes.panes[1].model_mode = ModelMode::Architect;

  focus_pane(w, 1);
  EXPECT_EQ(f.model.active_pane, 1u);
  EXPECT_EQ(f.model.messages, (Conversation{user("q1")}));
  EXPECT_EQ(f.model.draft, "d1");
  EXPECT_EQ(f.model.mode, ModelMode::Architect);
  EXPECT_TRUE(f.model.suggestions.empty());
  EXPECT_EQ(f.panes.panes[0].messages, (Conversation{user("q0"), assistant("a0")}));
  EXPECT_EQ(f.panes.panes[0].draft, "d0");

  // Set again because the first switch cleared it. Suggestions are not stored with a pane, so they
  // vanish in both directions.
  f.model.suggestions = {"chip"};
  focus_pane(w, 0);
  EXPECT_EQ(f.model.messages, (Conversation{user("q0"), assistant("a0")}));
  EXPECT_EQ(f.model.draft, "d0");
  EXPECT_EQ(f.model.mode, ModelMode::Logic);
  // The restored draft "d0" has two characters, so both ends of the selection at 2 put the cursor
  // behind the text.
  EXPECT_EQ(f.model.draft_sel_start, 2u);
  EXPECT_EQ(f.model.draft_sel_end, 2u);
  EXPECT_TRUE(f.model.draft_undo.empty());
  EXPECT_TRUE(f.model.draft_redo.empty());
  EXPECT_TRUE(f.model.suggestions.empty());
  EXPECT_EQ(f.panes.panes[1].draft, "d1");
}

// Older hidden messages belong to the pane they were hidden in.
TEST(FocusPane, HiddenOlderMessagesStayWithTheirPane) {
  PaneFixture f(2);
  auto w = f.w();
  ensure_pane_state(w);
  f.model.hidden_messages = {user("old")};
  f.model.messages = {user("new")};
  focus_pane_no_scan(w, 1);
  EXPECT_TRUE(f.model.hidden_messages.empty());
  EXPECT_TRUE(f.model.messages.empty());
  focus_pane_no_scan(w, 0);
  // On the way back the hidden messages are joined in front of the visible ones, so the pane
  // returns with one conversation in its old order.
  EXPECT_EQ(f.model.messages, (Conversation{user("old"), user("new")}));
}

TEST(FocusPane, ARootedPaneRescansItsFolderAndAPaneWithoutRootKeepsTheOld) {
  testsupport::TempDir repo;
  make_repo(repo.path());
  PaneFixture f(3);
  f.model.pane_roots[1] = repo.path().string();
  auto w = f.w();
  focus_pane(w, 1);
  EXPECT_EQ(f.project_root, repo.path());
  // Review is asked for the new folder; git answers it off the window's thread.
  EXPECT_EQ(f.host.review_reads, 1);
  bool fresh_shown = false;
  // fresh.txt was never added to git, so finding it shows that the tree comes from the folder's
  // contents and not only from committed files.
  for (const auto& node : f.tree.nodes) fresh_shown |= node.rel == "fresh.txt";
  EXPECT_TRUE(fresh_shown);

  // Pane 2 has no root, so the project root stays on the repository and neither a scan nor a
  // review read is added to the one already counted.
  focus_pane(w, 2);
  EXPECT_EQ(f.project_root, repo.path());
  EXPECT_EQ(f.scans, 1);
  EXPECT_EQ(f.host.review_reads, 1);
}

TEST(FocusPane, FocusClearsTheUnreadMarkOfTheResumedSessionOnly) {
  PaneFixture f(3);
  auto w = f.w();
  ensure_pane_state(w);
  f.panes.unread_cli_sessions = {"abc", "x"};
  // Without the colon this is no valid resume target, so focusing pane 1 must leave "abc" unread
  // although the text ends in it.
  f.panes.panes[1].resume = "claudeabc";
  f.panes.panes[2].resume = "claude:abc";
  focus_pane(w, 1);
  EXPECT_EQ(f.panes.unread_cli_sessions, (std::set<std::string>{"abc", "x"}));
  focus_pane_no_scan(w, 0);
  focus_pane_no_scan(w, 2);
  EXPECT_EQ(f.panes.unread_cli_sessions, (std::set<std::string>{"abc", "x"})) << "no mark move without the scan";
  // Pane 2 still has the focus from the call without a scan, and focusing it again would do
  // nothing. Going through pane 0 makes the next call a real switch.
  focus_pane(w, 0);
  focus_pane(w, 2);
  EXPECT_EQ(f.panes.unread_cli_sessions, (std::set<std::string>{"x"}));
}

TEST(EnsurePaneState, GrowsEveryRecordOnceAndNeverShrinks) {
  // There are no pane roots at all here, yet one record is expected after the first call.
  PaneFixture f(0);
  std::vector<size_t> grown;
  f.panes.on_grow = [&](size_t n) { grown.push_back(n); };
  auto w = f.w();
  ensure_pane_state(w);
  ASSERT_EQ(f.panes.panes.size(), 1u);
  EXPECT_TRUE(f.panes.panes[0].shared.running && f.panes.panes[0].shared.stream);

  f.model.set_split_layout(brackwin_core::split::SplitLayout::Quad);
  ensure_pane_state(w);
  // Kept to show later that the record of pane 3 is the same one and was not dropped and built
  // again.
  const auto stream_of_3 = f.panes.panes[3].shared.stream;
  f.model.set_split_layout(brackwin_core::split::SplitLayout::Single);
  f.model.pane_roots.resize(1);
  ensure_pane_state(w);
  EXPECT_EQ(f.panes.panes.size(), 4u);
  EXPECT_EQ(f.panes.panes[3].shared.stream, stream_of_3);
  // One call for the first record and one for the step to four. The last ensure_pane_state had
  // nothing to add and so must not report growth.
  EXPECT_EQ(grown, (std::vector<size_t>{1, 4}));
}

TEST(PaneResumeFor, OnlyTheProvidersWordAndANonEmptyId) {
  const std::vector<std::optional<std::string>> list = {"claude:", "codex:a:b", std::nullopt, "claudex:1", "codex:x"};
  struct Row {
    size_t pane;
    Provider provider;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {0, Provider::Claude, std::nullopt},  // empty id
      {3, Provider::Claude, std::nullopt},  // a longer word
      {4, Provider::Claude, std::nullopt},  // another provider's target
      {1, Provider::Codex, "a:b"},          // everything after the first colon
      {4, Provider::Codex, "x"},
      {2, Provider::Codex, std::nullopt},  // no target
      {5, Provider::Codex, std::nullopt},  // beyond the list
  };
  for (const auto& row : rows) EXPECT_EQ(pane_resume_for(list, row.pane, row.provider), row.want) << row.pane;
}

TEST(SetPaneRoot, BeyondThePaneCountOnlyAddsTheProject) {
  brackwin_core::state::AppState model;
  model.pane_roots = {std::nullopt, std::nullopt};
  model.set_pane_root(1, "/srv/a/proj");
  EXPECT_EQ(model.pane_roots[1], "/srv/a/proj");
  // Index 5 is past the two panes, so no root is stored and the list is not lengthened, but the
  // project is still added. The trailing slash does not become part of its name.
  model.set_pane_root(5, "/srv/b/other/");
  EXPECT_EQ(model.pane_roots.size(), 2u);
  ASSERT_EQ(model.projects.size(), 2u);
  EXPECT_EQ(model.projects[0].name, "proj");
  EXPECT_EQ(model.projects[1].name, "other");
  EXPECT_TRUE(model.projects[1].expanded);
}

TEST(ConversationReplaced, RaisesTheEpochAndSetsTheFlagByOrigin) {
  PaneFixture f(1);
  auto w = f.w();
  conversation_replaced(w, 0, ConversationOrigin::Cli);
  EXPECT_TRUE(f.panes.panes[0].cli_conversation);
  // Clearing leaves the flag as it was, here true from the Cli call. Only the BuiltIn call below
  // takes it back, while all three raise the epoch, hence 3.
  conversation_replaced(w, 0, ConversationOrigin::Cleared);
  EXPECT_TRUE(f.panes.panes[0].cli_conversation);
  conversation_replaced(w, 0, ConversationOrigin::BuiltIn);
  EXPECT_FALSE(f.panes.panes[0].cli_conversation);
  EXPECT_EQ(f.panes.panes[0].conversation_epoch, 3u);
}

}  // namespace
}  // namespace brackwin
