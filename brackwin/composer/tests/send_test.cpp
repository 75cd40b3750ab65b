// The send road of a built-in pane against a gated model: queuing while busy, the
// state a send leaves, the token cases, a panicking worker; the stream step; the CLI
// road's commands and attachments; `is_image_path`.
#include "brackwin/composer/send.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "agent/reply_cap.h"
#include "base/process.h"
#include "brackwin/composer/queue.h"
#include "brackwin/composer/tests/composer_fixture.h"
#include "brackwin/panes/bridge_sync.h"
#include "brackwin/panes/pane_modes.h"

namespace brackwin {
namespace {

using namespace brackwin::testing;
using agent::bridge::testing::FakeAgents;
using brackwin_core::state::ChatRole;

// The case of the extension does not matter, and only the last extension counts: "a.png.txt" is no
// image. A bare "png" has no dot, so it has no extension at all.
TEST(IsImagePath, Table) {
  for (const char* yes : {"a.PNG", "b.jpeg", "c.webp", "/r/d.gif", "e.JpG"}) EXPECT_TRUE(is_image_path(yes)) << yes;
  for (const char* no : {"", "png", "x.svg", "a.png.txt"}) EXPECT_FALSE(is_image_path(no)) << no;
}

TEST(SendBuiltIn, BusyPaneQueuesAndABlankDraftChangesNothing) {
  ComposerFixture f;
  auto pw = f.w();
  auto w = f.cw(pw);
  // Set by hand with no worker behind it, so the pane looks busy for as long as the test needs. No
  // turn will end and clear the flag, which is why the last line does.
  f.pane(0).shared.running->store(true);
  for (const char* text : {" first ", "second"}) {
    f.model.set_draft(text);
    send_to_ai(w);
    EXPECT_EQ(f.model.draft, "");
  }
  // Each draft is trimmed and then joined to the queue with a newline: " first " and "second" give
  // "first\nsecond". The blank draft below adds no empty line to it and is not even cleared from
  // the composer.
  EXPECT_EQ(f.pane(0).queued, "first\nsecond");
  f.model.set_draft("   ");
  send_to_ai(w);
  EXPECT_EQ(f.model.draft, "   ");
  EXPECT_EQ(f.pane(0).queued, "first\nsecond");
  EXPECT_TRUE(f.model.messages.empty());
  EXPECT_TRUE(f.chost.saved_sizes.empty());
  f.pane(0).shared.running->store(false);
}

TEST(SendBuiltIn, IdleSendLeavesTheTurnStarted) {
  ComposerFixture f;
  const auto own = (f.dir / "proj").string();
  std::filesystem::create_directories(own);
  f.model.pane_roots[0] = own;
  f.model.session_label = "label";
  f.model.suggestions = {"chip"};
  f.model.attachments = {"/abs/a.png", "rel.txt"};
  std::mutex mu;
  std::vector<std::string> got_attachments;
  std::filesystem::path got_root;
  // This body stands in for the real worker and runs on the turn's thread, writing to locals of
  // the test. Hence the lock, and hence the wait for the idle pane before the values are read.
  f.cseams.worker_body = [&](agent::WorkerEnv& env, std::vector<agent::Message>&) -> base::Status {
    std::lock_guard lock(mu);
    got_attachments = env.attachments;
    got_root = env.root;
    return base::ok_status();
  };
  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.set_draft("  hello  ");
  send_to_ai(w);

  ASSERT_EQ(f.model.messages.size(), 2u);
  EXPECT_EQ(f.model.messages[0].role, ChatRole::User);
  EXPECT_EQ(f.model.messages[0].text, "hello");
  EXPECT_EQ(f.model.messages[1].role, ChatRole::Assistant);
  // The empty reply is there from the start because the stream step writes into the conversation's
  // last assistant message. The single save below already counts both messages.
  EXPECT_EQ(f.model.messages[1].text, "");
  EXPECT_TRUE(f.model.suggestions.empty());
  EXPECT_EQ(f.chost.saved_sizes, std::vector<size_t>{2});
  EXPECT_EQ(f.chost.turns_started, 1);
  EXPECT_EQ(f.model.draft, "");
  EXPECT_TRUE(f.model.attachments.empty());
  EXPECT_TRUE(f.pane(0).was_running);
  ASSERT_TRUE(f.pane(0).turn_origin);
  // The origin is the last part of the pane's folder, "proj" of ".../proj", with the session label
  // as it stood when the prompt was sent.
  EXPECT_EQ(*f.pane(0).turn_origin, (TurnOrigin{"proj", "label"}));
  ASSERT_TRUE(f.idle(0));
  std::lock_guard lock(mu);
  // The relative entry never reaches the worker.
  EXPECT_EQ(got_attachments, std::vector<std::string>{"/abs/a.png"});
  EXPECT_EQ(got_root, own);
}

// The prompt's <git-status> block is read on the turn's own thread: a git that takes
// its time (a huge repository, a blocked one) holds the turn, never the window.
TEST(SendBuiltIn, AGitThatTakesItsTimeHoldsTheTurnNotTheWindow) {
  REQUIRE_PEER("git");
  ComposerFixture f;
  // The repository is made before PATH changes. Run later, this command would find the waiting
  // script instead of git and never return, as nothing has written "go" yet.
  ASSERT_TRUE(base::process::run(base::process::Command({"git", "init", "-q", f.dir.path().string()}))->status.success());
  // A git that waits until the test lets it go on, however long that is.
  testsupport::TempDir bin;
  // Looked up before PATH changes as well. The script ends by running this full path; had the
  // lookup found the script, it would only start itself again.
  const auto real = testsupport::find_program("git");
  // Each call appends its process id to "pids", sleeps in steps until "go" exists, then becomes
  // the real git with the same arguments. Because exec keeps the process id, the number in "pids"
  // names the waiting process throughout.
  testsupport::write_file(bin / "git", "#!/bin/sh\necho $$ >> '" + (bin / "pids").string() + "'\nwhile [ ! -e '" +
                                           (bin / "go").string() + "' ]; do sleep 0.02; done\nexec '" + real.string() +
                                           "' \"$@\"\n");
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  testsupport::ScopedEnv on_path("PATH", bin.path().string() + ":" + (path ? path : ""));

  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.set_draft("hello");
  send_to_ai(w);
  // The send is done, the turn runs, and git is still waiting.
  ASSERT_EQ(f.model.messages.size(), 2u);
  EXPECT_TRUE(f.pane(0).shared.running->load());
  pid_t first = 0;
  // The turn's thread starts git some time after the send returns, so the file may not exist yet.
  // A failed open or an empty file makes the read fail, and the wait tries again.
  ASSERT_TRUE(wait_until([&] { return (std::ifstream(bin / "pids") >> first) && first > 0; }));
  // Signal 0 delivers nothing; the call only tells whether the process exists. Together with the
  // zero turns below it shows the order: the send has returned, git still waits, and the model has
  // not been asked yet.
  EXPECT_EQ(::kill(first, 0), 0) << "git no longer waits: the send waited for it";
  EXPECT_EQ(f.gate->turns(), 0u);

  // The file stays in place, so it frees the waiting git and lets later calls through at once. The
  // model has a gate of its own, which must be opened separately before the turn can end.
  testsupport::write_file(bin / "go", "");
  f.gate->release();
  ASSERT_TRUE(f.idle(0));
  std::lock_guard lock(f.gate->mu);
  ASSERT_EQ(f.gate->systems.size(), 1u);
  EXPECT_NE(f.gate->systems[0].find("<git-status>"), std::string::npos);
}

TEST(SendBuiltIn, NoAccountServiceSendsAnEmptyTokenAndKeepsTheFlag) {
  ComposerFixture f;
  // The provider holds a token, yet the model must be given an empty one, and "unused" would show
  // up in the recorded list if it leaked through. Unlike a token that fails, this case leaves the
  // signed-in flag alone.
  f.tokens = std::make_shared<agent_test::FixedToken>("unused", false);
  f.gate->release();
  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.set_draft("hi");
  send_to_ai(w);
  ASSERT_TRUE(f.idle(0));
  EXPECT_TRUE(f.signed_in);
  std::lock_guard lock(f.gate->mu);
  EXPECT_EQ(f.gate->tokens, std::vector<std::string>{""});
}

TEST(SendBuiltIn, WithoutAGatewayThePromptStaysAndThePaneSaysWhyAtOnce) {
  ComposerFixture f;
  f.cseams.make_llm = nullptr;  // the real gateway client
  f.model.attachments = {"/tmp/a.txt"};
  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.messages = {user("earlier"), assistant("reply")};
  const auto before = f.model.messages;
  // An empty variable and an unset one must be refused alike. The casts give both entries one
  // type, without which the loop could not deduce the list's element type from a literal and
  // nullptr.
  for (const char* relay : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(relay ? "BRACKWIN_RELAY empty" : "BRACKWIN_RELAY unset");
    testsupport::ScopedEnv env("BRACKWIN_RELAY", relay ? std::optional<std::string>(relay) : std::nullopt);
    f.model.set_draft("  fix the build  ");
    send_to_ai(w);
    EXPECT_TRUE(f.pane(0).no_gateway);
    EXPECT_FALSE(f.pane(0).shared.running->load());
    EXPECT_FALSE(f.pane(0).was_running);
    // The draft keeps even its outer spaces: a refused send must leave the text exactly as typed,
    // so trimming may not touch the draft before the send is certain to go.
    EXPECT_EQ(f.model.draft, "  fix the build  ");
    EXPECT_EQ(f.model.attachments, std::vector<std::string>{"/tmp/a.txt"});
    EXPECT_EQ(f.model.messages, before);
    EXPECT_EQ(f.chost.turns_started, 0);
  }
  // With a gateway the same draft goes out, and the notice goes.
  testsupport::ScopedEnv env("BRACKWIN_RELAY", "http://127.0.0.1:9/v1");
  // The draft is not set again: this send uses the text the two refusals left in place. It also
  // shows that the variable is read at each send and not once at startup.
  send_to_ai(w);
  EXPECT_FALSE(f.pane(0).no_gateway);
  EXPECT_EQ(f.chost.turns_started, 1);
  EXPECT_EQ(f.model.draft, "");
  // The real client is at work here, not the gated model, so the turn is told to stop instead of
  // being left to finish by itself.
  f.pane(0).shared.stop->store(true);
  EXPECT_TRUE(f.idle(0));
}

TEST(SendBuiltIn, NoTokenClearsTheSignedInFlagAndKeepsEverything) {
  ComposerFixture f;
  f.tokens = std::make_shared<agent_test::FailingToken>();
  f.model.messages = {user("old"), assistant("reply")};
  f.model.attachments = {"/a.png"};
  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.set_draft("hi");
  // The token is asked for before anything else changes. When that fails, the flag is all that
  // moves: no message is added, nothing is saved, no turn starts, and the draft and its
  // attachments wait for another try.
  send_to_ai(w);
  EXPECT_FALSE(f.signed_in);
  EXPECT_EQ(f.model.draft, "hi");
  EXPECT_EQ(f.model.attachments, std::vector<std::string>{"/a.png"});
  EXPECT_EQ(f.model.messages.size(), 2u);
  EXPECT_FALSE(f.pane(0).was_running);
  EXPECT_FALSE(f.pane(0).shared.running->load());
  EXPECT_TRUE(f.chost.saved_sizes.empty());
  EXPECT_EQ(f.gate->turns(), 0u);
}

TEST(SendBuiltIn, APanickingWorkerLeavesACrashReportAndAnIdlePane) {
  ComposerFixture f;
  f.model.lang = brackwin_core::i18n::Lang::English;  // the notice it reads
  f.cseams.worker_body = [](agent::WorkerEnv&, std::vector<agent::Message>&) -> base::Status {
    // The exception must not leave the worker's thread, where it would end the whole program. It
    // becomes a crash entry and a notice to the user, and the pane still has to turn idle.
    throw std::runtime_error("boom");
  };
  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.set_draft("hi");
  send_to_ai(w);
  ASSERT_TRUE(f.idle(0));
  // The notice reaches the conversation by way of the reply stream, so the stream step has to run
  // once after the turn's end before the last message can show it.
  sync_ai_stream(pw);
  EXPECT_NE(f.model.messages.back().text.find("An internal error stopped this task"), std::string::npos)
      << f.model.messages.back().text;
  std::lock_guard lock(f.crash->mu);
  ASSERT_EQ(f.crash->entries.size(), 1u);
  EXPECT_EQ(f.crash->entries[0].first, "AgentWorkerPanic");
}

TEST(SendBuiltIn, APaneWithoutAFolderKeepsThePromptAndSaysWhy) {
  ComposerFixture f(2);
  f.model.pane_roots[1].reset();
  f.model.session_label = "새 세션 1";
  f.model.messages = {user("other pane"), assistant("its reply")};  // pane 0's, parked by the focus move
  auto pw = f.w();
  auto w = f.cw(pw);
  focus_pane_no_scan(pw, 1);
  // Attachments and draft are set after the focus move, because a send takes them from the model's
  // composer on behalf of the pane that has the focus then.
  f.model.attachments = {"/abs/notes.md"};
  f.model.set_draft("hello");
  send_to_ai(w);
  EXPECT_EQ(f.model.draft, "hello");
  EXPECT_EQ(f.model.attachments, std::vector<std::string>{"/abs/notes.md"});
  EXPECT_EQ(f.pane(1).send_refused, std::optional<std::string>(kSendNoFolderKey));
  EXPECT_TRUE(f.model.messages.empty());
  EXPECT_FALSE(f.pane(1).turn_origin);
  EXPECT_FALSE(f.pane(1).was_running);
  EXPECT_TRUE(f.chost.saved_sizes.empty());
  EXPECT_EQ(f.chost.turns_started, 0);
  // No other pane's session moves: pane 0 keeps its own, parked with it by the focus move.
  EXPECT_EQ(f.pane(0).session_label, "새 세션 1");
  EXPECT_EQ(f.pane(0).messages.size(), 2u);
  // Once the pane has a folder the same draft goes, and the reason goes away.
  f.model.pane_roots[1] = (f.dir / "pane1").string();
  // Opened before the send, so that the turn runs straight through and the wait for pane 1 at the
  // end can succeed.
  f.gate->release();
  send_to_ai(w);
  EXPECT_EQ(f.model.draft, "");
  EXPECT_FALSE(f.pane(1).send_refused);
  ASSERT_EQ(f.model.messages.size(), 2u);
  ASSERT_TRUE(f.idle(1));
}

TEST(SendPrompt, GoesFromItsOwnPaneWithItsOwnFilesAndLeavesTheComposerAlone) {
  ComposerFixture f(2);
  testsupport::write_file(f.dir / "only-in-zero.txt", "0");
  testsupport::write_file(f.dir / "pane1" / "only-in-one.txt", "1");
  f.tree = file_tree::FileTree::scan(f.dir.path().string(), kPaneTreeLimit);
  struct Seen {
    std::string root, tree;
    std::vector<std::string> attachments;
  };
  std::mutex mu;
  std::vector<Seen> seen;
  f.cseams.worker_body = [&](agent::WorkerEnv& env, std::vector<agent::Message>&) -> base::Status {
    std::lock_guard lock(mu);
    seen.push_back({env.root.string(), env.tree_text, env.attachments});
    return base::ok_status();
  };
  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.set_draft("keep");
  // The insert leaves an undo step behind. Undoing it after both prompts must take off just " me",
  // which proves that send_prompt neither borrowed the composer for its text nor added to its
  // history.
  f.model.composer_insert(" me");
  f.model.attachments = {"/focused.txt"};

  // A prompt of the other pane, then one of the focused pane with its own file.
  send_prompt(w, 1, PanePrompt{"for pane one", {}});
  // Although pane 0 has the focus, "/focused.txt" must not go along: a prompt carries its own
  // files and nothing from the composer. The text is trimmed and the relative path dropped, as in
  // a send from the composer.
  send_prompt(w, 0, PanePrompt{" queued here ", {"/queued.txt", "relative.txt"}});
  ASSERT_TRUE(f.idle(0) && f.idle(1));

  EXPECT_EQ(f.model.draft, "keep me");
  EXPECT_EQ(f.model.attachments, std::vector<std::string>{"/focused.txt"});
  f.model.composer_undo();
  EXPECT_EQ(f.model.draft, "keep");
  ASSERT_FALSE(f.model.messages.empty());
  EXPECT_EQ(f.model.messages[0].text, "queued here");
  // Pane 0 has the focus, so its conversation is in the model, while that of pane 1 is in its own
  // pane state. A prompt for an unfocused pane must be added there.
  ASSERT_FALSE(f.pane(1).messages.empty());
  EXPECT_EQ(f.pane(1).messages[0].text, "for pane one");

  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 2u);
  // The two turns run on their own threads and may report in either order, so the entries are
  // sorted by root before they are told apart.
  std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.root < b.root; });
  const Seen& zero = seen[0];  // the project root sorts before its pane1 folder
  const Seen& one = seen[1];
  EXPECT_EQ(one.root, (f.dir / "pane1").string());
  EXPECT_NE(one.tree.find("only-in-one.txt"), std::string::npos) << one.tree;
  // This is the check that separates the panes. Pane 1's folder lies inside the project root, so a
  // tree of the root could list only-in-one.txt too, but only-in-zero.txt is outside pane 1's
  // folder and would give away a borrowed tree.
  EXPECT_EQ(one.tree.find("only-in-zero.txt"), std::string::npos) << one.tree;
  EXPECT_TRUE(one.attachments.empty());
  EXPECT_EQ(zero.root, f.dir.path().string());
  EXPECT_NE(zero.tree.find("only-in-zero.txt"), std::string::npos) << zero.tree;
  EXPECT_EQ(zero.attachments, std::vector<std::string>{"/queued.txt"});
}

TEST(SendBuiltIn, AQueuedPromptTakesItsAttachmentsAlong) {
  ComposerFixture f;
  f.pane(0).shared.running->store(true);
  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.attachments = {"/a.txt"};
  f.model.set_draft("first");
  send_to_ai(w);
  // "/a.txt" is attached to both drafts but may be in the queue only once: the second send adds
  // just "/b.png", and the order of first attachment is kept.
  f.model.attachments = {"/a.txt", "/b.png"};
  f.model.set_draft("second");
  send_to_ai(w);
  EXPECT_TRUE(f.model.attachments.empty());
  EXPECT_EQ(f.pane(0).queued, "first\nsecond");
  EXPECT_EQ(f.pane(0).queued_attachments, (std::vector<std::string>{"/a.txt", "/b.png"}));
  // Pulled back for editing, they are attached in the composer again.
  edit_queued(pw);
  EXPECT_EQ(f.model.draft, "first\nsecond");
  EXPECT_EQ(f.model.attachments, (std::vector<std::string>{"/a.txt", "/b.png"}));
  EXPECT_TRUE(f.pane(0).queued_attachments.empty());
  f.pane(0).shared.running->store(false);
}

// Runs the stream step every few milliseconds until `done` holds.
bool tick_until(PaneWindow& pw, const std::function<bool()>& done) {
  // The step runs before each check, so `done` sees the text of the same tick. Both run on the
  // calling thread, as nothing else moves the stream into the messages here.
  return wait_until([&] {
    sync_ai_stream(pw);
    return done();
  });
}

TEST(ReplyStream, GrowsInTheLastAssistantMessageAndFollowsTheFocus) {
  ComposerFixture f(2);
  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.set_draft("hi");
  send_to_ai(w);
  // The gated model has sent "Hel" and holds back the rest until it is released. That gives the
  // test a fixed point in mid-reply at which to move the focus.
  ASSERT_TRUE(tick_until(pw, [&] { return f.model.messages.back().text == "Hel"; }));
  focus_pane_no_scan(pw, 1);
  f.gate->release();
  ASSERT_TRUE(f.idle(0));
  // The conversation was parked with its pane by the focus move, so the step has to write the rest
  // there. Writing to the model instead would put pane 0's reply into pane 1's empty conversation.
  sync_ai_stream(pw);
  ASSERT_EQ(f.pane(0).messages.size(), 2u);
  EXPECT_EQ(f.pane(0).messages.back().text, "Hello");
  EXPECT_TRUE(f.model.messages.empty());
}

TEST(ReplyStream, AReplacedConversationIsNeverWritten) {
  ComposerFixture f;
  auto pw = f.w();
  auto w = f.cw(pw);
  f.model.set_draft("hi");
  send_to_ai(w);
  ASSERT_TRUE(tick_until(pw, [&] { return f.model.messages.back().text == "Hel"; }));
  f.model.messages = {user("other"), assistant("kept")};
  // The new conversation ends in an assistant message, just the kind of place the step writes to.
  // This call tells the pane that its running reply no longer belongs there; otherwise "kept"
  // would be overwritten with "Hello".
  conversation_replaced(pw, 0, ConversationOrigin::BuiltIn);
  f.gate->release();
  ASSERT_TRUE(f.idle(0));
  sync_ai_stream(pw);
  EXPECT_EQ(f.model.messages.back().text, "kept");
}

TEST(ReplyStream, SkipsCliPanesAndUserEndingsAndCapsLongStreams) {
  ComposerFixture f(3);
  auto pw = f.w();
  f.pane(1).mode = PaneMode::Claude;
  f.pane(1).messages = {user("q"), assistant("cli")};
  // The stream is filled on purpose: the pane is passed over for its mode, not for want of text.
  // Pane 2 is the other case, a built-in pane whose last message is the user's and so leaves no
  // reply to write into.
  f.pane(1).shared.stream->append("not mine");
  f.pane(2).messages = {user("only a question")};
  f.pane(2).shared.stream->append("x");
  f.model.messages = {user("q"), assistant("")};
  // A long reply arrives whole; one past the memory guard is cut in the stream too.
  f.pane(0).shared.stream->append(std::string(225'000, 'a'));
  EXPECT_TRUE(sync_ai_stream(pw));
  EXPECT_EQ(f.model.messages.back().text, std::string(225'000, 'a'));
  // Whatever the limit is, that many bytes on top of the 225,000 already there exceed it. The
  // message must then have exactly the limit's size, and the stream must hold the same text, so
  // the cut is not made in the copy alone.
  f.pane(0).shared.stream->append(std::string(agent::kReplyTextLimit, 'b'));
  EXPECT_TRUE(sync_ai_stream(pw));
  EXPECT_EQ(f.model.messages.back().text.size(), agent::kReplyTextLimit);
  EXPECT_EQ(f.pane(0).shared.stream->snapshot(), f.model.messages.back().text);
  EXPECT_EQ(f.pane(1).messages.back().text, "cli");
  ASSERT_EQ(f.pane(2).messages.size(), 1u);
  EXPECT_EQ(f.pane(2).messages.back().text, "only a question");
  // Nothing changed since: no write.
  EXPECT_FALSE(sync_ai_stream(pw));
}

// A CLI pane with the fake agents installed.
struct CliFixture : ComposerFixture {
  FakeAgents fakes;
  explicit CliFixture(PaneMode mode) {
    // The fake host, the folder and the scripts all have to be in place before set_pane_mode,
    // which may start the agent at once.
    seams.cli_host = fakes.host();
    seams.cli_installed = [](Provider) { return true; };
    model.pane_roots[0] = fakes.cwd().string();
    // The fakes record their input until it closes.
    fakes.script(Provider::Claude, "readall");
    fakes.script(Provider::Codex, "readall");
    auto pw = w();
    set_pane_mode(pw, 0, mode);
  }
};

TEST(SendCli, LoginAndLogoutRunInTheTerminal) {
  struct Row {
    PaneMode mode;
    const char* draft;
    const char* command;
  };
  for (const Row& row : {Row{PaneMode::Codex, "/login", "codex login"}, Row{PaneMode::Codex, "/logout", "codex logout"},
                         Row{PaneMode::Claude, " /login", "claude auth login"},
                         Row{PaneMode::Claude, "/logout", "claude auth logout"}}) {
    ComposerFixture f;
    // The mode is set directly, so the pane has no agent. Login and logout must work all the same,
    // since they go to the terminal and not through a bridge. The draft " /login" shows that outer
    // spaces do not matter.
    f.pane(0).mode = row.mode;
    auto pw = f.w();
    auto w = f.cw(pw);
    f.model.set_draft(row.draft);
    send_to_ai(w);
    EXPECT_EQ(f.chost.terminal, std::vector<std::string>{row.command}) << row.draft;
    EXPECT_EQ(f.model.draft, "");
  }
}

TEST(SendCli, ImagesGoWithThePromptAndOtherAttachmentsStay) {
  CliFixture f(PaneMode::Claude);
  auto pw = f.w();
  auto w = f.cw(pw);
  ASSERT_TRUE(f.pane(0).bridge);
  const std::string shot = (f.dir / "shot.PNG").string();
  const std::string notes = (f.dir / "notes.md").string();
  testsupport::write_file(shot, "PNGDATA");
  testsupport::write_file(notes, "notes");
  f.model.attachments = {shot, notes, "x.png"};
  // Only a draft that is the command and nothing more goes to the terminal; with a word after it,
  // "/login now" is an ordinary prompt for the agent.
  f.model.set_draft("/login now");
  send_to_ai(w);
  EXPECT_TRUE(f.chost.terminal.empty());
  // Three attachments, three outcomes: the image is sent and taken off, the notes stay attached
  // because they are no image, and "x.png" is dropped because its path is relative.
  EXPECT_EQ(f.model.attachments, std::vector<std::string>{notes});
  EXPECT_EQ(f.model.draft, "");
  // The image goes as its bytes (base64 of "PNGDATA"); the notes and "x.png" never do.
  ASSERT_TRUE(wait_until([&] {
    const std::string in = f.fakes.stdin_of(Provider::Claude, 1);
    return in.find("/login now") != std::string::npos && in.find("UE5HREFUQQ") != std::string::npos;
  })) << f.fakes.stdin_of(Provider::Claude, 1);
  // "bm90ZXM" is the text "notes" in base64 without its padding. The check comes after the wait,
  // when the prompt has already arrived, so its absence means something.
  EXPECT_EQ(f.fakes.stdin_of(Provider::Claude, 1).find("bm90ZXM"), std::string::npos);
}

TEST(SendCli, APendingQuestionTakesTheDraftAndABusyPaneQueues) {
  CliFixture f(PaneMode::Claude);
  auto pw = f.w();
  auto w = f.cw(pw);
  agent::bridge::QuestionRequest q;
  q.tool_use_id = "tu1";
  q.questions = {agent::bridge::Question{"", "Which?", {}, false}, agent::bridge::Question{"", "And?", {}, false}};
  // No answer list is set beside the question, and missing entries count as unanswered. The draft
  // "mine" answers the first question and the second goes out unanswered, so one send settles the
  // whole request.
  f.pane(0).cli_question = q;
  f.model.attachments = {"/r/a.png"};
  f.model.set_draft("mine");
  f.model.lang = brackwin_core::i18n::Lang::Korean;  // the echo as a Korean window words it
  send_to_ai(w);
  EXPECT_FALSE(f.pane(0).cli_question);
  // The draft was used as an answer and not as a prompt, so the image stays attached for the next
  // prompt.
  EXPECT_EQ(f.model.attachments, std::vector<std::string>{"/r/a.png"});
  EXPECT_EQ(f.model.messages.back().text, "✅ 답변\n• Which? mine\n• And? (미답)");
}

}  // namespace
}  // namespace brackwin

namespace brackwin {
namespace {

using namespace brackwin::testing;
using agent::bridge::testing::FakeAgents;

// A second pane without a folder, in a CLI mode, beside a first pane with a live agent.
struct FolderlessCli : CliFixture {
  // The base class first gives pane 0 its folder and mode. The second pane is then added by its
  // missing root, and its state has to exist before the focus and the mode can be set on it.
  explicit FolderlessCli(PaneMode mode) : CliFixture(mode) {
    model.pane_roots.push_back(std::nullopt);
    auto pw = w();
    ensure_pane_state(pw);
    focus_pane_no_scan(pw, 1);
    set_pane_mode(pw, 1, mode);
  }
};

TEST(SendCli, APaneWithoutAFolderStartsNoAgentAndKeepsThePromptWithItsReason) {
  for (const PaneMode mode : {PaneMode::Claude, PaneMode::Codex}) {
    FolderlessCli f(mode);
    auto pw = f.w();
    auto w = f.cw(pw);
    EXPECT_FALSE(f.pane(1).bridge);
    f.model.set_draft("hello");
    send_to_ai(w);
    EXPECT_EQ(f.model.draft, "hello");
    EXPECT_EQ(f.pane(1).send_refused, std::optional<std::string>(kSendNoFolderKey));
    EXPECT_TRUE(f.model.messages.empty());
    // A prompt for it from elsewhere (a paired device) gets the same reason.
    EXPECT_EQ(send_prompt(w, 1, PanePrompt{"remote", {}}), std::optional<std::string>(kSendNoFolderKey));
    // Only the first pane's own agent ever ran (Codex starts one per turn: none).
    const Provider provider = provider_of(mode);
    // Runs are counted from 1. With Claude, run 1 belongs to pane 0, so a run 2 could only be pane
    // 1's; with Codex no prompt was accepted, so there must not even be a run 1.
    EXPECT_FALSE(f.fakes.has_run(provider, mode == PaneMode::Claude ? 2 : 1));
  }
}

TEST(SendPrompt, ARefusedPromptGivesThePanesReason) {
  ComposerFixture f(2);
  f.cseams.make_llm = nullptr;  // no gateway configured in a test build
  auto pw = f.w();
  auto w = f.cw(pw);
  EXPECT_EQ(send_prompt(w, 1, PanePrompt{"hi", {}}), std::optional<std::string>(kNoGatewayKey));
  // There is no gateway here either, so the missing reason shows that a blank prompt is dropped
  // before the gateway is looked at.
  EXPECT_EQ(send_prompt(w, 1, PanePrompt{"  ", {}}), std::nullopt) << "an empty prompt is nothing to refuse";
}

}  // namespace
}  // namespace brackwin
