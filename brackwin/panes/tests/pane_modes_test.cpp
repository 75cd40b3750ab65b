// Pane modes with the real bridge and the fake agents: starts, failures, the install
// prompt, dropping a bridge, restoring CLI panes, the permission cycles, the model
// switch and one whole turn folded into a pane.
#include "brackwin/panes/pane_modes.h"

#include <map>

#include "agent/tests/bridge_fakes.h"
#include "agent/worker.h"
#include "brackwin/panes/bridge_sync.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/tests/pane_fixture.h"
#include "brackwin/panes/tests/transcripts.h"
#include "brackwin_core/cli_sessions.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {
namespace {

using namespace brackwin::testing;
using agent::bridge::testing::FakeAgents;
using agent::bridge::testing::living_group_members;
using agent::bridge::testing::proc_state;
using agent::bridge::testing::wait_until;
namespace fs = std::filesystem;

// Looks for a flag directly followed by its value. Writing the bound as i + 1 < size keeps an
// empty argv from underflowing and keeps the last element from being read as a flag: for
// {"--resume", "X", "--model"} the index stops at 1, so a trailing "--model" with no value does
// not match.
bool has_args(const std::vector<std::string>& argv, const std::string& a, const std::string& b) {
  for (size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == a && argv[i + 1] == b) return true;
  }
  return false;
}

// Compares whole arguments, so an image path embedded in a longer argument does not count as
// found.
bool contains(const std::vector<std::string>& argv, const std::string& a) {
  return std::find(argv.begin(), argv.end(), a) != argv.end();
}

// A window whose agents are the fakes, installed.
struct WithFakes : PaneFixture {
  FakeAgents fakes;
  explicit WithFakes(size_t panes = 1) : PaneFixture(panes) {
    // The base constructor has already run and set the seams to "nothing installed"; this body
    // replaces two of them, so its order after PaneFixture matters.
    seams.cli_host = fakes.host();
    seams.cli_installed = [](Provider) { return true; };
    // Just pane 0 gets a folder. Further panes keep an empty root, and an agent mode set on them
    // starts nothing until the test gives them one.
    model.pane_roots[0] = fakes.cwd().string();
  }
  // Runs the bridge step until `done` holds.
  bool sync_until(const std::function<bool()>& done) {
    // Each pass runs one bridge step and then checks the condition, so a condition that depends on
    // agent output is tested against freshly folded state. The result is false when the wait gives
    // up, which is why callers assert it.
    return wait_until([&] {
      auto win = w();
      sync_bridges(win);
      return done();
    });
  }
};

TEST(SetPaneMode, AFailedStartStopsTheBuiltInTurnAndIsNoted) {
  WithFakes f;
  testsupport::TempDir empty;
  // PATH points at an empty folder, so the agent's program cannot be found at launch. The
  // installed check still says yes, which leads past the install prompt into a real start failure.
  // The path is captured by value as a string, while the folder itself lives until the test ends.
  f.seams.cli_host = agent::bridge::CliHost{
      [path = empty.path().string()](base::process::Command& c) { c.env.emplace_back("PATH", path); },
      [] { return std::nullopt; }};
  auto w = f.w();
  ensure_pane_state(w);
  auto& p = f.panes.panes[0];
  // A running built-in turn is imitated by setting its shared flags and partial text by hand; no
  // worker runs. Whatever is reset afterwards was therefore reset by the mode switch itself.
  p.shared.running->store(true);
  p.shared.stream->append("partial");
  f.model.messages = {user("q"), assistant("reply")};
  set_pane_mode(w, 0, PaneMode::Claude);
  EXPECT_TRUE(p.shared.stop->load());
  EXPECT_FALSE(p.shared.running->load());
  EXPECT_EQ(p.shared.stream->snapshot(), "");
  // The failure is appended as a third message. Had it been written into the last reply, the
  // finished text "reply" would be lost.
  ASSERT_EQ(f.model.messages.size(), 3u);
  EXPECT_EQ(f.model.messages[1], assistant("reply"));
  EXPECT_TRUE(f.model.messages[2].text.starts_with("❌ Claude 시작 실패: ")) << f.model.messages[2].text;
  // The reason after the prefix comes from the system and may differ between machines, so the test
  // asks just that some text follows.
  EXPECT_GT(f.model.messages[2].text.size(), std::string("❌ Claude 시작 실패: ").size());
  EXPECT_EQ(p.mode, PaneMode::Brak);
  EXPECT_FALSE(p.bridge);
}

// An agent that ends before its first prompt takes the start note's place with how it
// ended: its last words, else its exit status in the window's language.
TEST(SetPaneMode, AnAgentEndingWhileStartingSaysHow) {
  const struct {
    const char* script;
    std::string note;
  } rows[] = {
      {"err fatal: no config\nexit 1", "❌ Claude wurde beim Start beendet: fatal: no config"},
      {"exit 3", "❌ Claude wurde beim Start beendet: Claude wurde mit Status 3 beendet"},
      {"raise 15", "❌ Claude wurde beim Start beendet: Claude wurde durch ein Signal beendet (SIGTERM)"},
  };
  // The rows go from most to least telling: error output is quoted when there is any, a silent
  // exit gives its status, and a death by signal gives the signal's name, 15 being SIGTERM.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    WithFakes f;
    f.model.lang = brackwin_core::i18n::Lang::German;
    // The script has to be in place before the mode is set, because setting the mode is what
    // launches the agent.
    f.fakes.script(Provider::Claude, row.script);
    auto w = f.w();
    set_pane_mode(w, 0, PaneMode::Claude);
    // The agent ends on its own time, so the note is polled for. The emptiness check comes first
    // because back() on an empty conversation is undefined.
    EXPECT_TRUE(f.sync_until([&] { return !f.model.messages.empty() && f.model.messages.back().text == row.note; }))
        << (f.model.messages.empty() ? std::string() : f.model.messages.back().text);
  }
}

TEST(SetPaneMode, StartsTheAgentInThePaneFolderWithItsSessionAndDefaults) {
  WithFakes f(2);
  // The long sleep keeps the agent alive for the whole test, so its bridge is not ended by an exit
  // while the checks run.
  f.fakes.script(Provider::Claude, "sleep 30000");
  auto w = f.w();
  ensure_pane_state(w);
  // The stored session carries its agent's name as a prefix. "claude:X" reaches the command line
  // as --resume X, without the prefix, and must be set before the mode because it is read at the
  // start.
  f.panes.panes[0].resume = "claude:X";
  set_pane_mode(w, 0, PaneMode::Claude);
  ASSERT_TRUE(f.fakes.wait_run(Provider::Claude, 1));
  const auto argv = f.fakes.argv(Provider::Claude, 1);
  EXPECT_TRUE(has_args(argv, "--permission-mode", "bypassPermissions"));
  EXPECT_TRUE(has_args(argv, "--resume", "X"));
  EXPECT_EQ(FakeAgents::read_if_present(f.fakes.run_dir(Provider::Claude, 1) / "cwd"), f.fakes.cwd().string());
  auto& p = f.panes.panes[0];
  EXPECT_EQ(p.mode, PaneMode::Claude);
  ASSERT_TRUE(p.bridge);
  // Index 2 is the default of a new Claude bridge and matches the bypassPermissions argument
  // checked above. Codex has its own range of indices, and the same default check for it further
  // down expects 6.
  EXPECT_EQ(p.bridge->perm(), 2);
  EXPECT_EQ(p.cli_commands, (std::vector<std::string>{"help", "clear", "compact", "model", "cost", "review", "login",
                                                      "logout"}));
  EXPECT_EQ(f.model.messages, (Conversation{assistant("✅ Claude 세션 시작")}));

  // A pane without a folder takes the mode but starts no agent: it would work in
  // another pane's project.
  for (const PaneMode mode : {PaneMode::Claude, PaneMode::Codex}) {
    // Both agents are tried on the pane without a folder. The command list is still filled in,
    // because it follows from the mode and not from a running agent.
    set_pane_mode(w, 1, mode);
    auto& q = f.panes.panes[1];
    EXPECT_EQ(q.mode, mode);
    EXPECT_FALSE(q.bridge);
    EXPECT_TRUE(q.messages.empty());
  }
  EXPECT_EQ(f.panes.panes[1].cli_commands, (std::vector<std::string>{"init", "compact", "diff", "status", "model",
                                                                     "approvals", "new", "login", "logout"}));
  // Runs are counted per agent, so a second Claude run would mean that pane 1 had started one
  // despite having no folder.
  EXPECT_FALSE(f.fakes.has_run(Provider::Claude, 2));

  // Once it has one, the agent starts there.
  const auto folder = f.fakes.root() / "second";
  fs::create_directories(folder);
  f.model.pane_roots[1] = folder.string();
  // The pane is in Codex mode already, so choosing the same mode again must not return early when
  // there is no bridge: this call is what starts the agent once the folder is known.
  set_pane_mode(w, 1, PaneMode::Codex);
  auto& q = f.panes.panes[1];
  ASSERT_TRUE(q.bridge);
  EXPECT_EQ(q.bridge->cwd(), folder.string());
  EXPECT_EQ(q.bridge->perm(), 6);
}

TEST(SetPaneMode, ASwitchShowsTheConversationTheNewAgentContinues) {
  testsupport::TempDir home;
  WithFakes f;
  f.fakes.script(Provider::Claude, "sleep 30000");
  f.home = home.path().string();
  const std::string root = f.fakes.cwd().string();
  // The transcript is found through the home folder, a directory name made from the pane's root,
  // and the session id as file name. All three have to agree with the pane or nothing would be
  // loaded.
  testsupport::write_file(home / ".claude/projects" / brackwin_core::cli_sessions::claude_dir_name(root) / "X.jsonl",
                          claude_line("user", "claude q") + "\n" + claude_line("assistant", "claude a") + "\n");
  auto w = f.w();
  ensure_pane_state(w);
  const Conversation builtin = {user("older"), assistant("built-in a"), user("built-in q2"), assistant("built-in a2")};
  // The built-in conversation is split into a hidden older message and three visible ones. Coming
  // back must show all four with nothing hidden, so the switch has to keep the hidden part too.
  f.model.hidden_messages = {builtin[0]};
  f.model.messages = {builtin[1], builtin[2], builtin[3]};
  auto& p = f.panes.panes[0];

  struct Step {
    const char* why;
    PaneMode mode;
    std::optional<std::string> resume;
    Conversation want;
    bool cli;
    // A running total over all steps, not a count per step. It stays at 1 because just the first
    // step leaves a built-in conversation; going from Claude to Codex and back to the built-in
    // agent asks for no further save.
    int saves;
  };
  // The steps share one pane and build on each other: the last one can restore the built-in
  // conversation just because the first one put it aside. They cannot be reordered or run alone.
  const Step steps[] = {
      {"to Claude resuming X: its transcript only, the built-in one saved first", PaneMode::Claude, "claude:X",
       {user("claude q"), assistant("claude a"), assistant("✅ Claude 세션 시작")}, true, 1},
      {"to Codex with no session: a new, empty one", PaneMode::Codex, std::nullopt,
       {assistant("✅ Codex 세션 시작")}, true, 1},
      {"back to the built-in agent: its whole conversation", PaneMode::Brak, std::nullopt, builtin, false, 1},
  };
  for (const auto& step : steps) {
    p.resume = step.resume;
    set_pane_mode(w, 0, step.mode);
    // A transcript is read off the window's thread and shown at the next tick.
    if (p.transcript_load) {
      // Waiting and then installing does by hand what a later tick would do. Without it the
      // comparison would run against the conversation as it was before the transcript arrived.
      p.transcript_load->wait();
      install_transcript_loads(w);
    }
    EXPECT_EQ(f.model.messages, step.want) << step.why;
    EXPECT_TRUE(f.model.hidden_messages.empty()) << step.why;
    EXPECT_EQ(p.cli_conversation, step.cli) << step.why;
    EXPECT_EQ(f.host.conversation_saves, step.saves) << step.why;
  }

  // A pane that never showed a built-in conversation starts an empty one.
  set_pane_mode(w, 0, PaneMode::Claude);
  // Declares that what the pane shows came from a CLI agent, with no built-in conversation behind
  // it. The switch back then has nothing to restore and must end empty instead of keeping the
  // agent's messages.
  conversation_replaced(w, 0, ConversationOrigin::Cli);
  set_pane_mode(w, 0, PaneMode::Brak);
  EXPECT_TRUE(f.model.messages.empty());
}

TEST(SetPaneMode, AMissingAgentOpensTheInstallPromptAndChangesNothing) {
  PaneFixture f(2);
  auto w = f.w();
  ensure_pane_state(w);
  // An older wait for a Claude install is pending. The new prompt for Codex must clear it, or two
  // installs would compete for the window's attention.
  f.panes.install_wait = CliInstallWait{Provider::Claude, 0, 3};
  set_pane_mode(w, 1, PaneMode::Codex);
  EXPECT_EQ(f.panes.install_prompt, Provider::Codex);
  EXPECT_EQ(f.panes.install_prompt_pane, 1u);
  EXPECT_FALSE(f.panes.install_wait);
  // The mode stays as it was, so the pane remains usable with the built-in agent while the prompt
  // is open.
  EXPECT_EQ(f.panes.panes[1].mode, PaneMode::Brak);
  EXPECT_TRUE(f.panes.panes[1].messages.empty());
}

TEST(SetPaneMode, BackToTheBuiltInAgentDropsTheBridgeAndItsProcesses) {
  WithFakes f(2);
  // The agent starts a child of its own, so the test can tell whether dropping the bridge ends the
  // whole process group or just the process that was launched directly.
  f.fakes.script(Provider::Claude, "grandchild\nsleep 30000");
  f.model.pane_roots[1] = f.fakes.cwd().string();
  auto w = f.w();
  ensure_pane_state(w);
  set_pane_mode(w, 1, PaneMode::Claude);
  ASSERT_TRUE(f.fakes.wait_run(Provider::Claude, 1));
  const pid_t pid = f.fakes.pid(Provider::Claude, 1);
  ASSERT_TRUE(wait_until([&] {
    // A non-empty file shows that the child has been started. Dropping the bridge earlier could
    // let the group check pass without a child ever having existed.
    return !FakeAgents::read_if_present(f.fakes.run_dir(Provider::Claude, 1) / "grandchild").empty();
  }));
  auto& p = f.panes.panes[1];
  // The pane is filled with everything a live agent can leave behind: a session, an open
  // permission request, a question and its answers. The switch must clear all but the session.
  p.resume = "claude:K";
  p.cli_permission = agent::bridge::event::PermissionRequest{"r", "Bash", "ls", "{}"};
  p.cli_question = agent::bridge::QuestionRequest{"t", {{"", "Q", {}, false}}};
  p.cli_answers = {"a"};
  // Suggestions belong to the window and the turn origin to pane 0. Both are set so the test can
  // show that switching pane 1 leaves the focused pane's state alone.
  f.model.suggestions = {"chip"};
  f.panes.panes[0].turn_origin = TurnOrigin{"proj", "label"};

  set_pane_mode(w, 1, PaneMode::Brak);  // not the focused pane
  EXPECT_EQ(p.mode, PaneMode::Brak);
  EXPECT_FALSE(p.bridge);
  EXPECT_FALSE(p.cli_permission);
  EXPECT_FALSE(p.cli_question);
  EXPECT_TRUE(p.cli_answers.empty());
  EXPECT_TRUE(p.cli_commands.empty());
  // The session survives the switch, so choosing Claude again can continue it.
  EXPECT_EQ(p.resume, "claude:K");
  EXPECT_EQ(f.model.suggestions, (std::vector<std::string>{"chip"}));
  EXPECT_TRUE(f.panes.panes[0].turn_origin);
  // The group is given three seconds to die. On failure the message lists each process still
  // living with its state and command line; the lambda that builds it runs in that case alone.
  EXPECT_TRUE(wait_until([&] { return living_group_members(pid).empty(); }, std::chrono::seconds(3)))
      << [&] {
           std::string out;
           for (pid_t m : living_group_members(pid)) {
             out += std::to_string(m) + ":" + proc_state(m) + " " + FakeAgents::read_if_present("/proc/" + std::to_string(m) + "/cmdline") + "\n";
           }
           return out;
         }();
  // The drop leaves the reaping to the background reaper, so the agent may still be a
  // zombie for a moment after its group has died; it must not stay one.
  EXPECT_TRUE(wait_until([&] { return proc_state(pid) == 0; }, std::chrono::seconds(3)))
      << "not reaped, state " << proc_state(pid);

  // Pane 0 is in the built-in mode already, yet the call still clears the suggestions and the turn
  // origin. The clearing depends on the pane being focused, not on the mode changing.
  set_pane_mode(w, 0, PaneMode::Brak);  // the focused pane
  EXPECT_TRUE(f.model.suggestions.empty());
  EXPECT_FALSE(f.panes.panes[0].turn_origin);
}

TEST(RestoreCliPanes, OnlyExactAgentWordsOfRootedPanes) {
  PaneFixture f(4);
  f.model.pane_roots = {"/r0", "/r1", "/r2", "/r3"};
  std::vector<Provider> asked;
  // Being asked whether an agent is installed is the sign that a restore was attempted. Answering
  // no keeps any process from starting, and recording the argument shows which panes got that far.
  f.seams.cli_installed = [&](Provider p) {
    asked.push_back(p);
    return false;
  };
  auto w = f.w();
  // Five words meet four panes. "Claude" fails on its capital letter, "brak" needs no agent, and
  // the fifth word has no pane, which leaves pane 0 and pane 3. Both ask for an install, and the
  // prompt ends up on pane 3 because it was handled last.
  restore_cli_panes(w, {"claude", "Claude", "brak", "codex", "claude"});
  EXPECT_EQ(asked, (std::vector<Provider>{Provider::Claude, Provider::Codex}));
  EXPECT_EQ(f.panes.install_prompt_pane, 3u);

  // The fixture leaves this pane without a folder, so even the exact word "claude" is skipped and
  // no prompt opens.
  PaneFixture unrooted(1);
  auto u = unrooted.w();
  restore_cli_panes(u, {"claude"});
  EXPECT_FALSE(unrooted.panes.install_prompt);
}

TEST(RestoreCliPanes, TheResumedTranscriptBecomesThePanesConversation) {
  testsupport::TempDir home;
  // The folder name is the pane's root with its slashes turned into dashes: /srv/a/proj becomes
  // -srv-a-proj.
  const fs::path claude_dir = home / ".claude/projects/-srv-a-proj";
  testsupport::write_file(claude_dir / "X.jsonl", claude_line("user", "hi") + "\n" + claude_line("assistant", "hello") + "\n");
  testsupport::write_file(claude_dir / "E.jsonl", "{}\n");
  const fs::path day = home / ".codex/sessions/2026/01/02";
  // A Codex session is found by the id that ends its file name. The folder recorded inside is
  // /srv/b while the pane's root is /srv/a/proj, so a match also shows that the recorded folder
  // does not decide the lookup.
  testsupport::write_file(day / "rollout-2026-01-02-T.jsonl",
                          codex_meta_line("T", "/srv/b") + "\n" + codex_line("user", "u") + "\n" +
                              codex_line("assistant", "a") + "\n");
  testsupport::write_file(home / "x.jsonl", claude_line("user", "outside") + "\n");

  struct Row {
    const char* why;
    std::string mode, resume;
    bool focused;
    std::optional<std::string> home;
    Conversation want;
  };
  // Stands for the conversation saved with the pane. It must survive whenever no usable transcript
  // is found, so that a failed read does not leave the user with an empty pane.
  const Conversation before = {user("saved")};
  const Row rows[] = {
      {"claude, focused", "claude", "claude:X", true, home.path().string(), {user("hi"), assistant("hello")}},
      {"claude, parked", "claude", "claude:X", false, home.path().string(), {user("hi"), assistant("hello")}},
      {"codex by file name", "codex", "codex:T", true, home.path().string(), {user("u"), assistant("a")}},
      {"no HOME", "claude", "claude:X", true, std::nullopt, before},
      {"empty transcript", "claude", "claude:E", true, home.path().string(), before},
      {"no such file", "claude", "claude:Z", true, home.path().string(), before},
      {"id leaving the folder", "claude", "claude:../../x", true, home.path().string(), before},
      {"another agent's session", "codex", "claude:X", true, home.path().string(), before},
  };
  for (const auto& row : rows) {
    // This fixture reports no agent as installed. The transcript is therefore expected to appear
    // whether or not its agent can be started.
    PaneFixture f(2);
    f.model.pane_roots = {"/srv/a/proj", "/srv/a/proj"};
    f.home = row.home;
    auto w = f.w();
    ensure_pane_state(w);
    const size_t pane = row.focused ? 0 : 1;
    f.panes.panes[pane].resume = row.resume;
    // conversation_of reaches the right place for both kinds of pane: the model's messages for the
    // focused one, the pane's own for a parked one. The same checks can then serve both rows.
    conversation_of(w, pane) = before;
    std::vector<std::string> modes(2, "brak");
    modes[pane] = row.mode;
    restore_cli_panes(w, modes);
    EXPECT_EQ(conversation_of(w, pane), row.want) << row.why;
    // The flag follows the content: it is set exactly when the transcript replaced the saved
    // conversation. Setting it after a failed read would mislabel the user's own messages as an
    // agent's.
    EXPECT_EQ(f.panes.panes[pane].cli_conversation, row.want != before) << row.why;
  }
}

TEST(MarkStoppedReply, MarksTheReplyToTheStoppedPromptOnce) {
  const std::string mark(agent::kStoppedText);
  struct Case {
    const char* why;
    Conversation before;
    std::string prompt;
    // Tells whether the prompt was found, not whether the text changed: a reply that carries the
    // mark already still gives true.
    bool marked;
    Conversation after;
  };
  // The rows fix the rules: the latest user message equal to the prompt, compared without
  // surrounding spaces, is chosen; the mark goes on the reply right after it, or into a new reply
  // if none exists. With b, part, c, whole and the prompt "b", message 1 becomes "part" plus the
  // mark and the later turn stays untouched. A second marking adds nothing, and an unknown prompt
  // changes nothing.
  const Case cases[] = {
      {"the last reply", {user("a"), assistant("one"), user("b"), assistant("part")}, "b", true,
       {user("a"), assistant("one"), user("b"), assistant("part" + mark)}},
      {"stopped before the agent wrote anything", {user("a"), assistant("one"), user("b")}, "b", true,
       {user("a"), assistant("one"), user("b"), assistant(mark)}},
      {"a turn went on after it (outside the window)", {user("b"), assistant("part"), user("c"), assistant("whole")},
       "b", true, {user("b"), assistant("part" + mark), user("c"), assistant("whole")}},
      {"the same prompt twice: the later one", {user("b"), assistant("x"), user("b"), assistant("y")}, "b", true,
       {user("b"), assistant("x"), user("b"), assistant("y" + mark)}},
      {"compared trimmed", {user("  b\n"), assistant("part")}, "b ", true, {user("  b\n"), assistant("part" + mark)}},
      {"marked already", {user("b"), assistant("part" + mark)}, "b", true, {user("b"), assistant("part" + mark)}},
      {"no such prompt", {user("a"), assistant("one")}, "b", false, {user("a"), assistant("one")}},
  };
  for (const auto& c : cases) {
    // The function edits its argument in place, so each row works on a copy and keeps its input
    // intact.
    Conversation conversation = c.before;
    EXPECT_EQ(mark_stopped_reply(conversation, c.prompt), c.marked) << c.why;
    EXPECT_EQ(conversation, c.after) << c.why;
  }
}

// A restored CLI pane shows its agent's transcript, which knows nothing of a stop: the
// stored turn's mark goes back onto its reply and stays the pane's, to be stored again;
// a transcript without the prompt drops it.
TEST(RestoreCliPanes, AStoredStopMarkGoesBackOntoTheTranscriptsReply) {
  testsupport::TempDir home;
  testsupport::write_file(home / ".claude/projects/-srv-a-proj/X.jsonl",
                          claude_line("user", "first") + "\n" + claude_line("assistant", "done") + "\n" +
                              claude_line("user", "explain it") + "\n" + claude_line("assistant", "It starts") + "\n");
  struct Case {
    const char* why;
    std::string stopped_prompt;
    bool kept;
    Conversation want;
  };
  const Case cases[] = {
      {"the transcript holds the prompt", "explain it", true,
       {user("first"), assistant("done"), user("explain it"), assistant("It starts" + std::string(agent::kStoppedText))}},
      {"it does not", "something else", false,
       {user("first"), assistant("done"), user("explain it"), assistant("It starts")}},
  };
  for (const auto& c : cases) {
    PaneFixture f(1);
    f.model.pane_roots = {"/srv/a/proj"};
    f.home = home.path().string();
    auto w = f.w();
    ensure_pane_state(w);
    f.panes.panes[0].resume = "claude:X";
    // Holds the prompt of the stopped turn and the stopped flag. The prompt is the sole link to
    // the transcript, so it has to match a user message there.
    f.panes.panes[0].cli_turn = PaneState::CliTurn{c.stopped_prompt, true};
    // The stored conversation already shows the mark, but the transcript replaces it entirely. The
    // mark in the expected result must therefore come from the stored turn.
    f.model.messages = {user(c.stopped_prompt), assistant("It starts" + std::string(agent::kStoppedText))};
    restore_cli_panes(w, {"claude"});
    EXPECT_EQ(f.model.messages, c.want) << c.why;
    EXPECT_EQ(f.panes.panes[0].cli_turn.has_value(), c.kept) << c.why;
  }
}

// The window brings panes back with their agents started later, and reads their
// transcripts off its thread: each pane shows its stored conversation until the read is
// in, and then exactly what a read at once shows (stop mark and stored turn included);
// what came meanwhile follows the transcript.
TEST(RestoreCliPanes, ATranscriptReadLaterEndsAsTheOneReadAtOnce) {
  testsupport::TempDir home;
  const fs::path claude_dir = home / ".claude/projects/-srv-a-proj";
  testsupport::write_file(claude_dir / "X.jsonl", claude_line("user", "first") + "\n" + claude_line("assistant", "done") +
                                                      "\n" + claude_line("user", "explain it") + "\n" +
                                                      claude_line("assistant", "It starts") + "\n");
  testsupport::write_file(claude_dir / "E.jsonl", "{}\n");
  testsupport::write_file(home / ".codex/sessions/2026/01/02/rollout-2026-01-02-T.jsonl",
                          codex_meta_line("T", "/srv/a/proj") + "\n" + codex_line("user", "u") + "\n" +
                              codex_line("assistant", "a") + "\n");
  const std::string mark(agent::kStoppedText);
  // Differs from the transcript in its first two messages, so it is plain which of the two is
  // shown, while the last prompt is common to both.
  const Conversation before = {user("older"), assistant("kept"), user("explain it"), assistant("It starts" + mark)};
  using Turn = std::optional<PaneState::CliTurn>;
  struct Row {
    const char* why;
    std::string mode, resume;
    bool focused;
    size_t hidden;  // of the focused pane's stored conversation, out of view
    Turn turn;
    bool with_home = true;
  };
  const Row rows[] = {
      {"claude, focused", "claude", "claude:X", true, 0, std::nullopt},
      {"claude, focused, its older part hidden", "claude", "claude:X", true, 2, std::nullopt},
      {"claude, parked", "claude", "claude:X", false, 0, std::nullopt},
      {"codex by file name", "codex", "codex:T", true, 0, std::nullopt},
      {"a stopped turn the transcript holds", "claude", "claude:X", true, 0, PaneState::CliTurn{"explain it", true}},
      {"a stopped turn it does not", "claude", "claude:X", false, 0, PaneState::CliTurn{"elsewhere", true}},
      {"a turn that was not stopped", "claude", "claude:X", true, 0, PaneState::CliTurn{"explain it", false}},
      {"empty transcript, a stopped turn", "claude", "claude:E", true, 0, PaneState::CliTurn{"explain it", true}},
      {"no such file", "claude", "claude:Z", true, 0, std::nullopt},
      {"id leaving the folder", "claude", "claude:../../x", false, 0, std::nullopt},
      {"no HOME", "claude", "claude:X", true, 0, std::nullopt, false},
  };
  struct Shown {
    Conversation whole;
    bool cli = false;
    Turn turn;
  };
  // The pane as restored with `start`, read in whole when `meanwhile` (a prompt typed
  // before the read is in) is given.
  auto restored = [&](const Row& row, AgentStart start, const std::optional<std::string>& meanwhile) {
    // Each call builds its own fixture, so the immediate read, the later read and the one with a
    // typed prompt cannot affect each other.
    PaneFixture f(2);
    f.model.pane_roots = {"/srv/a/proj", "/srv/a/proj"};
    if (row.with_home) f.home = home.path().string();
    auto w = f.w();
    ensure_pane_state(w);
    const size_t pane = row.focused ? 0 : 1;
    auto& p = f.panes.panes[pane];
    p.resume = row.resume;
    p.cli_turn = row.turn;
    if (row.focused) {
      // The hidden count splits the focused conversation: with 2, the first two messages are out
      // of view and the last two are visible. A parked pane has no such split and keeps its
      // messages whole.
      f.model.show_conversation(before, row.hidden);
    } else {
      p.messages = before;
    }
    std::vector<std::string> modes(2, "brak");
    modes[pane] = row.mode;
    restore_cli_panes(w, modes, start);
    // Joins the hidden and visible parts in order, so a row with a hidden part can be compared
    // with the same expected conversation as one without.
    auto whole = [&] {
      if (!row.focused) return p.messages;
      Conversation all = f.model.hidden_messages;
      all.insert(all.end(), f.model.messages.begin(), f.model.messages.end());
      return all;
    };
    if (start == AgentStart::Later) {
      // Checked before anything is installed. Showing an empty pane, or applying the stop mark
      // early, would be caught here.
      EXPECT_EQ(whole(), before) << row.why << ": the stored conversation until the read is in";
      EXPECT_EQ(p.cli_turn.has_value(), row.turn.has_value()) << row.why;
      // Put into the pane while the read is still pending, so installing the transcript has to
      // replace the stored part and carry this message over.
      if (meanwhile) conversation_of(w, pane).push_back(user(*meanwhile));
      // Some rows may have no read to wait for, such as the one without a home folder, hence the
      // check. Installing is called in either case and must leave no load behind.
      if (p.transcript_load) p.transcript_load->wait();
      install_transcript_loads(w);
      EXPECT_FALSE(p.transcript_load) << row.why;
    }
    return Shown{whole(), p.cli_conversation, p.cli_turn};
  };
  for (const auto& row : rows) {
    const Shown now = restored(row, AgentStart::Now, std::nullopt);
    const Shown later = restored(row, AgentStart::Later, std::nullopt);
    EXPECT_EQ(later.whole, now.whole) << row.why;
    EXPECT_EQ(later.cli, now.cli) << row.why;
    // An assertion and not an expectation, because the next lines read the turn's prompt and need
    // both sides to have one.
    ASSERT_EQ(later.turn.has_value(), now.turn.has_value()) << row.why;
    if (now.turn) {
      EXPECT_EQ(later.turn->prompt, now.turn->prompt) << row.why;
    }
    // A prompt typed while the transcript is read follows it.
    Conversation then = now.whole;
    then.push_back(user("typed meanwhile"));
    EXPECT_EQ(restored(row, AgentStart::Later, "typed meanwhile").whole, then) << row.why;
  }
}

TEST(RestoreCliPanes, ARestartBringsTheAgentBackWithoutASecondStartLine) {
  WithFakes f;
  f.fakes.script(Provider::Codex, "readall");
  auto w = f.w();
  ensure_pane_state(w);
  // Counts start notes by their ending, which does not depend on the agent's name in front.
  auto start_lines = [&] {
    return std::count_if(f.model.messages.begin(), f.model.messages.end(),
                         [](const ChatMessage& m) { return m.text.ends_with("세션 시작"); });
  };
  set_pane_mode(w, 0, PaneMode::Codex);
  ASSERT_TRUE(f.panes.panes[0].bridge);
  ASSERT_EQ(start_lines(), 1);
  f.model.messages.push_back(user("hi"));
  // The saved copy includes the start note from the first launch. Comparing against it after each
  // restart shows that the note is neither repeated nor removed.
  const Conversation saved = f.model.messages;
  // Three rounds, because a note added on each restart would pile up, and a single round could
  // miss one that appears later.
  for (int restart = 1; restart <= 3; ++restart) {
    // What a restart does: the saved conversation comes back, then the pane's agent.
    f.panes.panes[0].bridge.reset();
    f.model.messages = saved;
    restore_cli_panes(w, {"codex"});
    ASSERT_TRUE(f.panes.panes[0].bridge) << restart;
    EXPECT_EQ(f.model.messages, saved) << restart;
  }
  EXPECT_EQ(start_lines(), 1);
}

// Started later, a restored pane shows its agent's mode and transcript at once, with no
// process; the agent starts when taken (off the UI thread in the window) and joins the
// pane, unless the user chose another agent meanwhile or the agent is missing.
TEST(RestoreCliPanes, AgentsStartedLaterRunNoProcessUntilTakenAndJoinTheirPane) {
  WithFakes f(2);
  f.fakes.script(Provider::Claude, "readall");
  f.fakes.script(Provider::Codex, "readall");
  f.model.pane_roots = {f.fakes.cwd().string(), f.fakes.cwd().string()};
  auto w = f.w();
  ensure_pane_state(w);
  restore_cli_panes(w, {"claude", "codex"}, AgentStart::Later);
  // The mode is visible at once while the bridge is absent, and the queued state is what lets a
  // prompt be held back for the agent instead of being lost.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(f.panes.panes[i].mode, i == 0 ? PaneMode::Claude : PaneMode::Codex);
    EXPECT_FALSE(f.panes.panes[i].bridge);
    EXPECT_EQ(f.panes.panes[i].agent_pending, AgentPending::Queued);
  }
  EXPECT_FALSE(f.fakes.has_run(Provider::Claude, 1));

  // Taking hands over the queued starts and empties the queue, so a second take cannot launch the
  // same agent twice.
  auto taken = take_restored_agents(w);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_TRUE(take_restored_agents(w).empty());  // taken once
  EXPECT_EQ(taken[0].cwd, f.fakes.cwd().string());
  // A prompt sent meanwhile waits for the agent; the user switches pane 1 to the
  // built-in agent while its agent starts.
  bridge_send_with_images(w, 0, "typed early", {});
  // This happens between taking and finishing. The start for pane 1 is already on its way and must
  // be discarded when it arrives, since the pane's mode no longer asks for it.
  set_pane_mode(w, 1, PaneMode::Brak);
  // Starting needs just the taken entry, while finishing also needs the window. That split is what
  // allows the slow start to run on another thread and the joining on the window's own.
  for (const auto& agent : taken) finish_restored_agent(w, agent, start_restored_agent(agent));
  EXPECT_TRUE(f.panes.panes[0].bridge);
  // The early prompt has to come out at the new agent's input once it joins. It is polled because
  // the agent process reads at its own pace.
  EXPECT_TRUE(wait_until([&] {
    return FakeAgents::read_if_present(f.fakes.run_dir(Provider::Claude, 1) / "stdin").find("typed early") !=
           std::string::npos;
  }));
  EXPECT_EQ(f.panes.panes[0].agent_pending, AgentPending::None);
  EXPECT_EQ(f.panes.panes[1].mode, PaneMode::Brak);
  EXPECT_FALSE(f.panes.panes[1].bridge);

  // A missing agent: the pane goes back to the built-in agent with the install prompt.
  f.seams.cli_installed = [](Provider) { return false; };
  auto w2 = f.w();
  f.panes.panes[0].bridge.reset();
  // One word for two panes is allowed: pane 1 has no entry and is left as it is.
  restore_cli_panes(w2, {"claude"}, AgentStart::Later);
  auto missing = take_restored_agents(w2);
  ASSERT_EQ(missing.size(), 1u);
  finish_restored_agent(w2, missing[0], start_restored_agent(missing[0]));
  EXPECT_EQ(f.panes.panes[0].mode, PaneMode::Brak);
  EXPECT_EQ(f.panes.install_prompt, Provider::Claude);
  EXPECT_EQ(f.panes.install_prompt_pane, 0u);
}

// A built-in session file is never written from a pane that shows a CLI transcript.
TEST(RestoreCliPanes, ARestoredTranscriptIsNeverSavedAsABuiltInSession) {
  testsupport::TempDir home;
  testsupport::write_file(home / ".claude/projects/-srv-a-proj/X.jsonl", claude_line("user", "hi") + "\n");
  PaneFixture f(1);
  f.model.pane_roots = {"/srv/a/proj"};
  f.model.session_label = "세션 1";
  f.home = home.path().string();
  auto w = f.w();
  ensure_pane_state(w);
  f.panes.panes[0].resume = "claude:X";
  restore_cli_panes(w, {"claude"});
  set_pane_mode(w, 0, PaneMode::Brak);
  namespace session = brackwin_core::session;
  // The mode word is "brak", which alone would give a key. The last argument says the messages
  // came from a CLI agent, and that is what withholds it, so the transcript cannot overwrite the
  // built-in session of the same label.
  EXPECT_FALSE(session::session_key_for("brak", f.model.pane_roots[0], f.model.session_label,
                                        f.panes.panes[0].cli_conversation));
  f.model.new_session();
  f.model.adopt_session();
  // A fresh session is begun first and then declared built-in. This declaration clears the CLI
  // origin, and the pane can be saved under a key again.
  conversation_replaced(w, 0, ConversationOrigin::BuiltIn);
  const auto key = session::session_key_for("brak", f.model.pane_roots[0], f.model.session_label,
                                            f.panes.panes[0].cli_conversation);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->label, f.model.session_label);
}

TEST(CycleCliPerm, ClaudeAndCodexCycles) {
  WithFakes f;
  f.fakes.script(Provider::Claude, "readall");
  auto w = f.w();
  set_pane_mode(w, 0, PaneMode::Claude);
  auto& p = f.panes.panes[0];
  ASSERT_TRUE(p.bridge);
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(cycle_cli_perm(w));
    seen.push_back(p.bridge->perm());
  }
  // Starts from the default 2, goes on to 3, wraps to 0 and is back at 2 after four steps.
  EXPECT_EQ(seen, (std::vector<int>{3, 0, 1, 2}));
  // Index 5 lies outside Claude's cycle. The next step must lead back into it, at 0, and not on to
  // 6.
  p.bridge->set_perm(5);
  cycle_cli_perm(w);
  EXPECT_EQ(p.bridge->perm(), 0);
  ASSERT_TRUE(f.fakes.wait_run(Provider::Claude, 1));
  const std::string plan =
      R"({"type":"control_request","request_id":"set-perm-plan","request":{"subtype":"set_permission_mode","mode":"plan"}})";
  // Besides changing the index, cycling tells the running agent through its input. The exact
  // request line is searched for, and polled for because it passes through a pipe.
  EXPECT_TRUE(wait_until([&] { return f.fakes.stdin_of(Provider::Claude, 1).find(plan) != std::string::npos; }))
      << f.fakes.stdin_of(Provider::Claude, 1);

  // A running Claude turn gets no rerun notice.
  p.bridge->send("go", {});
  // Claude takes a new mode while it works, as the request above shows, so there is nothing to run
  // again and no notice is due.
  cycle_cli_perm(w);
  EXPECT_FALSE(p.rerun_notice);

  set_pane_mode(w, 0, PaneMode::Codex);
  seen.clear();
  for (int i = 0; i < 3; ++i) {
    cycle_cli_perm(w);
    seen.push_back(p.bridge->perm());
  }
  // Codex cycles through 4, 5 and 6. A new bridge begins at 6, so the first step wraps to 4.
  EXPECT_EQ(seen, (std::vector<int>{4, 5, 6}));
  // An index outside the Codex range counts as the start of the cycle, so the step from 1 ends at
  // 5, the same as from 4.
  p.bridge->set_perm(1);
  cycle_cli_perm(w);
  EXPECT_EQ(p.bridge->perm(), 5);
  EXPECT_FALSE(p.rerun_notice);
}

TEST(CycleCliPerm, ARunningCodexTurnNotesTheNewModeForARerun) {
  WithFakes f;
  f.fakes.script(Provider::Codex, "sleep 30000");
  auto w = f.w();
  set_pane_mode(w, 0, PaneMode::Codex);
  auto& p = f.panes.panes[0];
  // Fixes the starting point, so that one step leads from 4 to 5 and the notice must carry the
  // name of mode 5.
  p.bridge->set_perm(4);
  p.bridge->send("go", {});
  // Checked without a wait or a bridge step in between, so it must hold as soon as the prompt is
  // sent. It is asserted here because the rerun notice below is about a turn under way.
  ASSERT_TRUE(p.bridge->turn_output_seen());
  cycle_cli_perm(w);
  EXPECT_EQ(p.rerun_notice, "작업영역쓰기");
}

TEST(CycleCliPerm, BuiltInPanesAndPanesWithoutBridge) {
  PaneFixture f(1);
  auto w = f.w();
  ensure_pane_state(w);
  EXPECT_FALSE(cycle_cli_perm(w)) << "built-in: not even a re-render";
  // The mode is set directly, without set_pane_mode, to get a CLI pane that has no bridge. Cycling
  // then has no index to change and must not dereference the missing bridge.
  f.panes.panes[0].mode = PaneMode::Codex;
  EXPECT_TRUE(cycle_cli_perm(w)) << "no bridge: only a re-render";
  EXPECT_FALSE(f.panes.panes[0].rerun_notice);
}

TEST(BridgeSendWithImages, ModelSwitchRestartsClaudeOnItsSession) {
  WithFakes f;
  f.fakes.script(Provider::Claude, "sleep 30000");
  auto w = f.w();
  ensure_pane_state(w);
  f.panes.panes[0].resume = "claude:S";
  set_pane_mode(w, 0, PaneMode::Claude);
  ASSERT_TRUE(f.fakes.wait_run(Provider::Claude, 1));
  // Taken after the start note, so the difference afterwards counts just what the command adds.
  const size_t before = f.model.messages.size();
  bridge_send_with_images(w, 0, "/model sonnet", {});
  // A second run shows that the model is changed by starting the agent anew. The session has to be
  // passed again with it, or the conversation so far would be lost to the new process.
  ASSERT_TRUE(f.fakes.wait_run(Provider::Claude, 2));
  const auto argv = f.fakes.argv(Provider::Claude, 2);
  EXPECT_TRUE(has_args(argv, "--resume", "S"));
  EXPECT_TRUE(has_args(argv, "--model", "sonnet"));
  // One message more means that the command itself is not recorded as a prompt; just the
  // confirmation appears.
  ASSERT_EQ(f.model.messages.size(), before + 1);
  EXPECT_EQ(f.model.messages.back(), assistant("✅ 모델 변경: sonnet (다음 응답부터 적용)"));
}

TEST(BridgeSendWithImages, ABareModelCommandAndImagesGoToTheAgent) {
  WithFakes f;
  f.fakes.script(Provider::Codex, "readall");
  testsupport::write_file(f.fakes.cwd() / "a/a.png", "png");
  auto w = f.w();
  set_pane_mode(w, 0, PaneMode::Codex);
  auto& p = f.panes.panes[0];
  // Nothing but spaces follows the command, so there is no model to switch to. The text goes to
  // the agent as an ordinary prompt, with its spaces kept.
  bridge_send_with_images(w, 0, "/model   ", {});
  ASSERT_TRUE(f.fakes.wait_run(Provider::Codex, 1));
  // Accepts the prompt either as an argument or on the input, so the test does not depend on how
  // it is handed to Codex.
  EXPECT_TRUE(contains(f.fakes.argv(Provider::Codex, 1), "/model   ") ||
              f.fakes.stdin_of(Provider::Codex, 1).find("/model") != std::string::npos);
  // The prompt is second to last because the reply's message is put after it at once.
  EXPECT_EQ(f.model.messages[f.model.messages.size() - 2], user("/model   "));
  // The first turn has to be over before the next prompt, which should begin a turn of its own.
  f.sync_until([&] { return !pane_busy(f.panes, 0); });

  const std::string image = (f.fakes.cwd() / "a/a.png").string();
  bridge_send_with_images(w, 0, "look", {image, "/x/b.png"});
  // Codex gets a new process for each prompt, so the second prompt is looked for in run 2.
  ASSERT_TRUE(f.fakes.wait_run(Provider::Codex, 2));
  const auto argv = f.fakes.argv(Provider::Codex, 2);
  // Images are passed by full path, and /x/b.png is passed without having been created by the
  // test. The conversation shows file names alone, a.png and b.png, after the typed text.
  EXPECT_TRUE(contains(argv, image));
  EXPECT_TRUE(contains(argv, "/x/b.png"));
  EXPECT_EQ(f.model.messages[f.model.messages.size() - 2], user("look\n📎 a.png  📎 b.png"));
  (void)p;
}

TEST(SyncBridges, AWholeClaudeTurnBecomesOneMarkedUpMessage) {
  WithFakes f;
  f.fakes.script(Provider::Claude,
                 R"(out {"type":"system","subtype":"init","model":"claude-sonnet-4","session_id":"S1"})" "\n"
                 "read\n"
                 R"(out {"type":"stream_event","event":{"delta":{"type":"thinking_delta","thinking":"plan"}}})" "\n"
                 R"(out {"type":"stream_event","event":{"delta":{"type":"text_delta","text":"Hel"}}})" "\n"
                 R"(out {"type":"stream_event","event":{"delta":{"type":"text_delta","text":"lo"}}})" "\n"
                 R"(out {"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/a/b/c.rs"}}],"stop_reason":"tool_use"}})" "\n"
                 R"(out {"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"fn main() {}"}]}})" "\n"
                 R"(out {"type":"result","is_error":false})" "\n"
                 "sleep 30000");
  auto w = f.w();
  set_pane_mode(w, 0, PaneMode::Claude);
  bridge_send_with_images(w, 0, "read it", {});
  // Waits for both the settings save and the end of the turn, because the session id arrives at
  // the start of the output and the result at its end.
  ASSERT_TRUE(f.sync_until([&] { return f.host.settings_saves > 0 && !pane_busy(f.panes, 0); }));
  // One message collects the whole turn: the thinking is wrapped in its marks, "Hel" and "lo" join
  // to "Hello", the tool line shortens /a/b/c.rs to c.rs, and the tool's output follows in marks
  // of its own. The order is that of the events.
  EXPECT_EQ(f.model.messages.back(),
            assistant("\n⟦think⟧plan⟦/think⟧\nHello\n🔧 Read · c.rs\n⟦tool_out⟧fn main() {}⟦/tool_out⟧\n"));
  EXPECT_EQ(f.model.messages[f.model.messages.size() - 2], user("read it"));
  // The pane stores the session with the agent's prefix, while the bridge holds the bare id. The
  // prefix lets a later start tell whose session it is.
  EXPECT_EQ(f.panes.panes[0].resume, "claude:S1");
  EXPECT_EQ(f.panes.panes[0].bridge->resume_id, "S1");
  EXPECT_EQ(f.panes.panes[0].bridge->reported_model, "claude-sonnet-4");
  // Exactly one save for the whole turn: a new session id is worth storing, but the later events
  // must not write the settings again.
  EXPECT_EQ(f.host.settings_saves, 1);
}

// A Codex pane over the real program's output without network and without an account
// (replayed by the stand-in): each of the agent's messages is one line, its retries
// folded with a count, its log records nowhere, and the turn ends where the agent gives
// up: offline with what to do, refused with the sign-in prompt.
TEST(CodexFailures, EndTheTurnWithOneLinePerMessage) {
  using agent::bridge::testing::codex_capture_script;
  const std::string lookup = "(stream disconnected before completion: failed to lookup address information: Name does not resolve)";
  const std::string ws = "(stream disconnected before completion: WebSocket protocol error: HTTP version must be 1.1 or higher)";
  const std::string refused = "unexpected status 401 Unauthorized: Missing bearer or basic authentication in header, url: "
                              "http://127.0.0.1:45871/v1/responses";
  struct Case {
    std::string capture;
    std::string tail;
    std::string reply;
    std::optional<Provider> login;
  };
  // Repeated retries fold into one line that shows the last attempt and a count. The fallback line
  // carries the same reason without its parentheses, which is why substr(1, size - 2) cuts the
  // first and last character. Just the refused case expects a sign-in prompt.
  const std::vector<Case> cases = {
      {"offline", "sleep 30000",
       "\n⚠️ Codex: Reconnecting... 5/5 " + lookup + " ×4\n" +
           "\n⚠️ Codex: Falling back from WebSockets to HTTPS transport. " + lookup.substr(1, lookup.size() - 2) + "\n" +
           "\n" + brackwin_core::i18n::tf2(brackwin_core::i18n::Lang::English, "cli.offline", "Codex",
                                          "Connection failed: error sending request") + "\n",
       std::nullopt},
      {"unauthorized", "exit 1",
       "\n⚠️ Codex: Reconnecting... 5/5 " + ws + " ×4\n" +
           "\n⚠️ Codex: Falling back from WebSockets to HTTPS transport. " + ws.substr(1, ws.size() - 2) + "\n" +
           "\n⚠️ Codex: Reconnecting... 5/5 (" + refused + ") ×5\n" + "\n" +
           brackwin_core::i18n::tf(brackwin_core::i18n::Lang::English, "login.required", "Codex"),
       Provider::Codex},
  };
  for (const auto& c : cases) {
    WithFakes f;
    f.model.lang = brackwin_core::i18n::Lang::English;
    f.fakes.script(Provider::Codex, codex_capture_script(c.capture, c.tail));
    auto w = f.w();
    set_pane_mode(w, 0, PaneMode::Codex);
    ASSERT_TRUE(f.panes.panes[0].bridge);
    bridge_send_with_images(w, 0, "hello", {});
    EXPECT_TRUE(pane_busy(f.panes, 0));
    ASSERT_TRUE(f.sync_until([&] { return !pane_busy(f.panes, 0); })) << c.capture;
    // Whatever the agent still prints belongs to the ended turn.
    ASSERT_TRUE(f.fakes.wait_run(Provider::Codex, 1));
    const pid_t pid = f.fakes.pid(Provider::Codex, 1);
    EXPECT_TRUE(wait_until([&] { return proc_state(pid) == 0 || proc_state(pid) == 'Z'; })) << c.capture;
    auto win = f.w();
    // One more step after the process has ended picks up any output left over. The reply checked
    // next must not have grown from it.
    sync_bridges(win);
    ASSERT_FALSE(f.model.messages.empty());
    EXPECT_EQ(f.model.messages.back().text, c.reply) << c.capture;
    EXPECT_EQ(f.panes.login_prompt, c.login) << c.capture;
    EXPECT_FALSE(pane_busy(f.panes, 0));
  }
}


// An agent that dies inside a later turn ends that turn with its reason in the window's
// language, the pane takes prompts again, and the next prompt starts the agent anew;
// one that dies between turns says why at once. The same for both agents.
TEST(SyncBridges, AnAgentThatDiesEndsItsTurnAndTheNextPromptStartsIt) {
  using brackwin_core::i18n::Lang;
  const std::string codex_answer = R"(out {"type":"item.completed","item":{"type":"agent_message","text":"one"}})"
                                   "\n"
                                   R"(out {"type":"turn.completed"})";
  const std::string claude_answer = R"(out {"type":"result","is_error":false})";
  struct Case {
    const char* what;
    PaneMode mode;
    // Scripts by run number, so each relaunch of the agent can behave differently.
    std::map<int, std::string> runs;
    int next_run;              // the run the third prompt reaches
    std::string first_reply;   // what the first reply ends with once the agent is gone
    std::string second_reply;  // what the second reply ends with
  };
  // Claude answers several prompts in one process, Codex needs a run for each. So when the second
  // prompt kills Claude in run 1, the third reaches run 2, while for Codex it reaches run 3. In
  // the last row, run 2 answers "two" and then reads "three", which again gives 2.
  const std::vector<Case> cases = {
      {"claude dies in its second turn", PaneMode::Claude,
       {{1, "read\n" + claude_answer + "\nread\nerr fatal problem\nexit 3"}, {2, "read\nsleep 30000"}}, 2, "",
       "⚠️ Claude-Sitzung beendet: fatal problem"},
      {"codex dies in its second turn", PaneMode::Codex,
       {{1, codex_answer}, {2, "err fatal problem\nexit 3"}, {3, codex_answer}}, 3, "",
       "⚠️ Codex-Sitzung beendet: fatal problem"},
      {"claude dies between turns", PaneMode::Claude,
       {{1, "read\n" + claude_answer + "\nsleep 50\nerr fatal problem\nexit 3"},
        {2, "read\n" + claude_answer + "\nread\nsleep 30000"}},
       2, "⚠️ Claude: fatal problem\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WithFakes f;
    f.model.lang = Lang::German;
    const Provider provider = provider_of(c.mode);
    // The scripts are set for all runs before the first launch, since a relaunch happens inside
    // the calls below.
    for (const auto& [run, script] : c.runs) f.fakes.script(provider, script, run);
    auto w = f.w();
    set_pane_mode(w, 0, c.mode);
    ASSERT_TRUE(f.panes.panes[0].bridge);
    bridge_send_with_images(w, 0, "one", {});
    ASSERT_TRUE(f.sync_until([&] { return !pane_busy(f.panes, 0); }));
    // An agent that dies between turns leaves the pane not busy, so the wait above cannot notice
    // it. The test steps on until the reason is in the first reply; sending "two" earlier could
    // reach the dying process.
    if (!c.first_reply.empty()) {
      ASSERT_TRUE(f.sync_until([&] { return f.model.messages.back().text.ends_with(c.first_reply); }))
          << f.model.messages.back().text;
    }
    bridge_send_with_images(w, 0, "two", {});
    ASSERT_TRUE(f.sync_until([&] { return !pane_busy(f.panes, 0); }));
    const auto& messages = f.model.messages;
    ASSERT_GE(messages.size(), 2u);
    // The second prompt must still be recorded in its place before the reply, whether its turn
    // succeeds or ends with the agent's death.
    EXPECT_EQ(messages[messages.size() - 2], user("two"));
    if (!c.second_reply.empty()) {
      EXPECT_TRUE(messages.back().text.ends_with(c.second_reply)) << messages.back().text;
    }
    // Send works, and the next prompt reaches a running process.
    bridge_send_with_images(w, 0, "three", {});
    // Waiting for the run by number tells a real relaunch from a prompt that was accepted but went
    // nowhere.
    EXPECT_TRUE(f.fakes.wait_run(provider, c.next_run));
  }
}

// Stop and Resume belong to the agent that was stopped: another agent taking the pane
// drops them.
TEST(SetPaneMode, ASwitchDropsTheStoppedTurnsResume) {
  WithFakes f;
  f.fakes.script(Provider::Claude, "sleep 30000");
  auto w = f.w();
  set_pane_mode(w, 0, PaneMode::Claude);
  // Set by hand in place of a real stop, since just the handling of the flag on a switch matters
  // here.
  f.panes.panes[0].cli_interrupted = true;
  set_pane_mode(w, 0, PaneMode::Claude);  // the same agent: the bar stays
  EXPECT_TRUE(f.panes.panes[0].cli_interrupted);
  set_pane_mode(w, 0, PaneMode::Codex);
  EXPECT_FALSE(f.panes.panes[0].cli_interrupted);
}

}  // namespace
}  // namespace brackwin

namespace brackwin {
namespace {

using namespace brackwin::testing;

// A stopped reply keeps its mark when the pane goes to another agent and comes back to
// the same session, whose transcript knows nothing of the stop.
TEST(SetPaneMode, AStoppedTurnKeepsItsMarkAcrossASwitchAndBack) {
  testsupport::TempDir home;
  WithFakes f;
  f.fakes.script(Provider::Claude, "sleep 30000");
  f.home = home.path().string();
  const std::string root = f.fakes.cwd().string();
  testsupport::write_file(home / ".claude/projects" / brackwin_core::cli_sessions::claude_dir_name(root) / "X.jsonl",
                          claude_line("user", "first") + "\n" + claude_line("assistant", "done") + "\n" +
                              claude_line("user", "explain it") + "\n" + claude_line("assistant", "It starts") + "\n");
  auto w = f.w();
  ensure_pane_state(w);
  auto& p = f.panes.panes[0];
  // Finishes a pending transcript read, if there is one, and gives the conversation as then shown.
  auto shown_after_load = [&] {
    if (p.transcript_load) {
      p.transcript_load->wait();
      install_transcript_loads(w);
    }
    return f.model.messages;
  };
  const Conversation stopped = {user("first"), assistant("done"), user("explain it"),
                                assistant("It starts" + std::string(agent::kStoppedText))};
  p.resume = "claude:X";
  set_pane_mode(w, 0, PaneMode::Claude);
  shown_after_load();
  // Has to come after the first load, which would otherwise replace it. Together with the next
  // line it puts the pane in the state a stop leaves: the mark in the text and the stopped turn
  // beside it.
  f.model.messages = stopped;
  p.cli_turn = PaneState::CliTurn{"explain it", true};

  set_pane_mode(w, 0, PaneMode::Codex);
  shown_after_load();
  set_pane_mode(w, 0, PaneMode::Claude);
  Conversation shown = shown_after_load();
  // Protects the slice below, whose end would lie past the conversation if fewer messages were
  // shown.
  ASSERT_GE(shown.size(), stopped.size());
  // Just the first four messages are compared, because the start note of the returning agent may
  // follow them.
  EXPECT_EQ(Conversation(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(stopped.size())), stopped);
  // The stopped turn must outlive the time spent with Codex, as the transcript alone could not
  // bring the mark back.
  ASSERT_TRUE(p.cli_turn);
  EXPECT_TRUE(p.cli_turn->stopped);
}

}  // namespace
}  // namespace brackwin
