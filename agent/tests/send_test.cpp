// Send preparation, the conversion of displayed messages into agent history, and the
// worker thread's closing of a turn.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agent/relay_llm.h"
#include "agent/send_prep.h"
#include "agent/tests/worker_doubles.h"
#include "brackwin_core/obs.h"
#include "braklog/braklog.h"
#include "relay/transport/relay_tap.h"
#include "testsupport/testsupport.h"

namespace {

using namespace agent;
using namespace agent_test;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;
using brackwin_core::state::ModelMode;
using brackwin_core::i18n::Lang;
namespace fs = std::filesystem;

Message user(std::string text) { return Message{Role::User, {text_block(std::move(text))}}; }
Message assistant(std::string text) { return Message{Role::Assistant, {text_block(std::move(text))}}; }

TEST(HistoryMessages, Table) {
  struct Case {
    // Only assistant text is stripped of its spans. A message that is blank afterwards yields no
    // entry, so the result can be shorter than the input, but spaces around text that remains are
    // kept.
    const char* what;
    Conversation in;
    std::vector<Message> out;
  } cases[] = {
      {"thinking span removed", {{ChatRole::Assistant, "⟦think⟧x⟦/think⟧y"}}, {assistant("y")}},
      {"two spans", {{ChatRole::Assistant, "a⟦think⟧1⟦/think⟧b⟦think⟧2⟦/think⟧c"}}, {assistant("abc")}},
      {"unclosed span drops the rest", {{ChatRole::Assistant, "keep⟦think⟧lost"}}, {assistant("keep")}},
      {"only a suggestion block", {{ChatRole::Assistant, "⟦suggest⟧a|b⟦/suggest⟧"}}, {}},
      {"user text unchanged", {{ChatRole::User, "  ⟦think⟧u⟦/think⟧ "}}, {user("  ⟦think⟧u⟦/think⟧ ")}},
      {"blank skipped", {{ChatRole::User, " \n"}, {ChatRole::Assistant, ""}}, {}},
      {"tool markers stay", {{ChatRole::Assistant, " ⟦tool_out⟧x"}}, {assistant(" ⟦tool_out⟧x")}},
  };
  for (const Case& c : cases) EXPECT_EQ(history_messages(c.in), c.out) << c.what;
}

TEST(ContextMessages, TheSummaryStandsForWhatItFolds) {
  using brackwin_core::state::ConversationSummary;
  // Positions matter here: "two" is at index 2 and the folding message at index 4. A summary of
  // {2, 4, "S"} therefore replaces indexes 0 and 1, skips 4 and keeps 2, 3 and 5. With 9 in place
  // of 4 it points past the six messages and is ignored.
  const Conversation talk = {{ChatRole::User, "one"},   {ChatRole::Assistant, "1"},
                             {ChatRole::User, "two"},   {ChatRole::Assistant, "2"},
                             {ChatRole::Assistant, "📦 folding"}, {ChatRole::User, "three"}};
  struct Case {
    const char* what;
    std::optional<ConversationSummary> summary;
    std::vector<Message> out;
  } cases[] = {
      {"no summary: the whole conversation", std::nullopt,
       {user("one"), assistant("1"), user("two"), assistant("2"), assistant("📦 folding"), user("three")}},
      {"the summary, then what follows it; its own message left out", ConversationSummary{2, 4, "S"},
       {user("[Earlier conversation summary]\nS\n\ntwo"), assistant("2"), user("three")}},
      {"a summary beyond the conversation counts for nothing", ConversationSummary{2, 9, "S"},
       {user("one"), assistant("1"), user("two"), assistant("2"), assistant("📦 folding"), user("three")}},
  };
  for (const Case& c : cases) {
    auto got = context_messages(talk, c.summary);
    // The summary joins the first kept prompt as a block of its own.
    for (auto& m : got) {
      // The texts are joined with nothing between them, so the blank line expected between S and
      // the prompt has to come from the blocks themselves.
      std::string joined;
      for (const auto& b : m.blocks) {
        if (const auto* t = b.text()) joined += t->text;
      }
      m = Message{m.role, {text_block(joined)}};
    }
    EXPECT_EQ(got, c.out) << c.what;
  }
}

TEST(HistoryCap, DropsOldestTurnsButKeepsTheLastOne) {
  {
    // A single prompt of 300,000 bytes is over the limit but is also the last turn, so nothing is
    // removed and the count is 0.
    std::vector<Message> h{user(std::string(300000, 'a'))};
    EXPECT_EQ(cap_history(h), 0u);
    EXPECT_EQ(h.size(), 1u);
  }
  {
    // Three turns of 100,000 bytes; a tool-result message never starts a turn.
    std::vector<Message> h{user(std::string(50000, 'a')),
                           Message{Role::Assistant, {tool_use_block("1", "x", Json{{"k", std::string(20000, 'k')}})}},
                           Message{Role::User, {tool_result_block("1", std::string(29992, 'r'), false)}},
                           user(std::string(60000, 'b')), assistant(std::string(40000, 'c')),
                           user(std::string(100000, 'd'))};
    // The size of a tool call is that of its input as compact JSON: 20,000 bytes of value plus 8
    // for the key, quotes, colon and braces. With 50,000 for the prompt and 29,992 for the result,
    // the first turn comes to exactly 100,000.
    EXPECT_EQ(message_size(h[1]), 20008u);
    // The return value counts messages, not turns. Dropping the first turn takes its prompt, tool
    // call and tool result together, which leaves 200,000 bytes and no result without its call.
    EXPECT_EQ(cap_history(h), 3u);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0], user(std::string(60000, 'b')));
  }
  {
    // The total of 400,001 bytes falls to 200,001 once the first prompt goes. That is within the
    // limit, so the second prompt stays although it is not part of the last turn.
    std::vector<Message> h{user(std::string(200000, 'a')), user(std::string(200000, 'b')), user("c")};
    EXPECT_EQ(cap_history(h), 1u);
    EXPECT_EQ(h.size(), 2u);
  }
}

// The state that a send reads and changes, with doubles for its outside effects. A request keeps
// the address of the conversation, so the Window must outlive every request made from it.
struct Window {
  std::vector<PaneShared> panes;
  Conversation conversation;
  std::shared_ptr<PermState> perm = std::make_shared<PermState>();
  std::shared_ptr<FakeWorkspaceTools> workspace = std::make_shared<FakeWorkspaceTools>();
  std::shared_ptr<CountingNotice> notice = std::make_shared<CountingNotice>();
  std::shared_ptr<RecordingCrash> crash = std::make_shared<RecordingCrash>();
  testsupport::TempDir root;

  // Must come before request(), which reads panes[0] without checking that it exists.
  Window() { ensure_pane_state(panes, 1); }

  SendRequest request(std::string_view draft, std::shared_ptr<TokenSource> tokens = nullptr) {
    SendRequest r;
    r.draft = draft;
    r.pane = 0;
    // The pane is copied, but its stream, flags and history are reached through pointers. What the
    // send or the job changes is therefore visible through w.panes[0], and the tests rely on that.
    r.shared = panes[0];
    r.conversation = &conversation;
    r.approval = perm;
    r.tokens = std::move(tokens);
    r.root = root.path();
    r.workspace_tools = workspace;
    r.notice = notice;
    r.crash = crash;
    r.lang = Lang::English;
    return r;
  }
};

TEST(PrepareSend, BlankPromptOrNoTokenChangesNothing) {
  // A blank draft is not an error: the result is ok and holds no job. Whitespace alone counts as
  // blank.
  for (const char* draft : {"", "  \n\t"}) {
    Window w;
    auto r = prepare_send(w.request(draft));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(w.conversation.empty());
  }
  Window w;
  // Old text in the stream shows whether the send cleared anything before it had a token. A failed
  // token must leave the stream, the conversation and the history as they were, so the user can
  // send again.
  w.panes[0].stream->append("old");
  auto tokens = std::make_shared<FailingToken>();
  auto r = prepare_send(w.request("hi", tokens));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().outermost(), "not_logged_in");
  // The source is asked once; a refusal is not tried again within the same send.
  EXPECT_EQ(tokens->calls, 1);
  EXPECT_TRUE(w.conversation.empty());
  EXPECT_EQ(w.panes[0].stream->snapshot(), "old");
  EXPECT_TRUE(w.panes[0].agent_history->messages.empty());
}

TEST(PrepareSend, TokenModesAndHistory) {
  // No source at all and a source built with false both lead to an empty token, and neither stops
  // the send. Only the third case puts its text into the job.
  struct Case {
    std::shared_ptr<TokenSource> tokens;
    std::string token;
  } tokens[] = {{nullptr, ""}, {std::make_shared<FixedToken>("t1", false), ""}, {std::make_shared<FixedToken>("t2"), "t2"}};
  for (auto& c : tokens) {
    Window w;
    auto r = prepare_send(w.request(" hi ", c.tokens));
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ((*r)->env.token, c.token);
  }

  struct Mode {
    ModelMode mode;
    const char* name;
    uint32_t limit;
  } modes[] = {{ModelMode::Flow, "flow", 100}, {ModelMode::Logic, "logic", 200}, {ModelMode::Architect, "architect", 400}};
  for (const Mode& m : modes) {
    Window w;
    auto req = w.request("x");
    req.model_mode = m.mode;
    req.permission_mode = PermissionMode::Plan;
    auto r = prepare_send(std::move(req));
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ((*r)->env.mode, m.name);
    EXPECT_EQ((*r)->env.step_limit, m.limit);
    // The permission mode goes into the shared PermState and not only into the job, so the window
    // sees the new mode as well.
    EXPECT_EQ(w.perm->mode, PermissionMode::Plan);
  }
}

TEST(PrepareSend, AppendsToTheSharedHistoryOrRebuildsIt) {
  {
    Window w;
    // The pane's agent history is empty, so the send rebuilds it from the displayed conversation,
    // without the thinking span, and then adds the prompt.
    w.conversation = {{ChatRole::User, "earlier"}, {ChatRole::Assistant, "⟦think⟧t⟦/think⟧answer"}};
    w.panes[0].stream->append("previous reply");
    // A value other than the starting 0 shows that the job records the generation it found at the
    // send.
    w.panes[0].history_generation->store(7);
    auto r = prepare_send(w.request("  new prompt "));
    ASSERT_TRUE(r.ok() && r->has_value());
    const AgentJob& job = **r;
    EXPECT_EQ(w.conversation.size(), 4u);
    EXPECT_EQ(w.conversation[2], (ChatMessage{ChatRole::User, "new prompt"}));
    // The empty assistant message is the place for the coming reply. Together with the trimmed
    // prompt it brings the conversation from two messages to four.
    EXPECT_EQ(w.conversation[3], (ChatMessage{ChatRole::Assistant, ""}));
    EXPECT_EQ(w.panes[0].stream->snapshot(), "");
    EXPECT_EQ(job.history, (std::vector<Message>{user("earlier"), assistant("answer"), user("new prompt")}));
    // base_len counts what the shared history held before the send. It was empty here, so even the
    // rebuilt messages count as this turn's own.
    EXPECT_EQ(job.base_len, 0u);
    EXPECT_EQ(job.generation_at_send, 7u);
    EXPECT_EQ(w.panes[0].agent_history->messages, job.history);
  }
  {
    Window w;
    // With a history in place the displayed conversation is not consulted. The two messages stay
    // in front and the prompt follows at index 2, which is base_len.
    w.panes[0].agent_history->messages = {user("a"), assistant("b")};
    auto r = prepare_send(w.request("c"));
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ((*r)->base_len, 2u);
    EXPECT_EQ((*r)->history, (std::vector<Message>{user("a"), assistant("b"), user("c")}));
  }
  {
    // The cap works on the copy; base_len falls by the messages removed.
    Window w;
    // With the prompt this makes five messages and 300,003 bytes. The cap removes the first turn
    // of two messages from the job's copy, so base_len goes from 4 to 2, while the shared history
    // keeps all five.
    w.panes[0].agent_history->messages = {user(std::string(150000, 'a')), assistant("x"),
                                          user(std::string(150000, 'b')), assistant("y")};
    auto r = prepare_send(w.request("c"));
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ((*r)->history.size(), 3u);
    EXPECT_EQ((*r)->base_len, 2u);
    EXPECT_EQ(w.panes[0].agent_history->messages.size(), 5u);
  }
}

// Two one-time gates between the test and the worker. The body reports through entered that it is
// running, then waits for release, so the test can look at the flags while the worker is known to
// be alive.
struct Started {
  std::promise<void> entered;
  std::promise<void> release;
};

TEST(StartWorker, FlagsCountAndLogLines) {
  braklog::init();
  Window w;
  // A stop left over from an earlier turn; starting the worker has to clear it, or the new turn
  // would end at once.
  w.panes[0].stop->store(true);
  auto r = prepare_send(w.request("go"));
  ASSERT_TRUE(r.ok() && r->has_value());
  // The gauge is shared by the whole process, so the checks compare with the value found here and
  // not with zero.
  const int64_t before = brackwin_core::obs::GAUGES.load();
  auto started = std::make_shared<Started>();
  // A shared future can be copied into the body's capture; a plain future can only be moved.
  auto release = started->release.get_future().share();
  std::promise<void> done;
  auto body = [&, started, release](WorkerEnv&, std::vector<Message>&) -> base::Status {
    started->entered.set_value();
    release.wait();
    return base::ok_status();
  };
  ASSERT_TRUE(start_agent_worker(std::move(**r), body, [&](std::function<void()> fn) {
    // The thread is detached, so done is the only sign that the job has returned. The test must
    // wait for it before its locals go away, because the thread refers to them.
    std::thread([fn = std::move(fn), &done] {
      fn();
      done.set_value();
    }).detach();
  }));
  started->entered.get_future().wait();
  EXPECT_FALSE(w.panes[0].stop->load());
  EXPECT_TRUE(w.panes[0].running->load());
  EXPECT_EQ(brackwin_core::obs::GAUGES.load(), before + 1);
  started->release.set_value();
  done.get_future().wait();
  EXPECT_FALSE(w.panes[0].running->load());
  EXPECT_EQ(brackwin_core::obs::GAUGES.load(), before);
  const auto lines = braklog::recent_lines();
  bool start_line = false, end_line = false;
  for (const std::string& l : lines) {
    // The start line counts the new worker and the end line no longer does. With no other worker
    // alive they read 1 and 0.
    start_line |= l.find("agent worker 시작 pane=0 (살아있는 워커=" + std::to_string(before + 1) + ")") != std::string::npos;
    end_line |= l.find("agent worker 종료 pane=0 (살아있는 워커=" + std::to_string(before) + ")") != std::string::npos;
  }
  EXPECT_TRUE(start_line);
  EXPECT_TRUE(end_line);
}

TEST(StartWorker, ThreadThatCannotStartClosesTheTurn) {
  Window w;
  auto r = prepare_send(w.request("go"));
  ASSERT_TRUE(r.ok() && r->has_value());
  const int64_t before = brackwin_core::obs::GAUGES.load();
  bool ran = false;
  // The launcher throws as std::thread does when the system has no thread to give. The exception
  // must not escape: the call returns false, the body never runs, and the running flag and the
  // gauge are back where they were.
  EXPECT_FALSE(start_agent_worker(
      std::move(**r), [&](WorkerEnv&, std::vector<Message>&) { ran = true; return base::ok_status(); },
      [](std::function<void()>) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(w.panes[0].running->load());
  EXPECT_EQ(brackwin_core::obs::GAUGES.load(), before);
  // Searching backwards from position 0 tests for a prefix. The rest of the text is the system's
  // own message, so it is not compared.
  EXPECT_EQ(w.panes[0].stream->snapshot().rfind("⚠ Couldn't get a response: ", 0), 0u) << w.panes[0].stream->snapshot();
}

// A job as the send made it, closed synchronously by run_agent_job.
struct Closing {
  Window w;
  AgentJob job;
  Closing(bool sound = false, bool notify = false) {
    // Two messages are already there, so base_len is 2 and this turn's own part of the history
    // begins with the prompt "c".
    w.panes[0].agent_history->messages = {user("a"), assistant("b")};
    auto req = w.request("c");
    req.sound = sound;
    req.notify = notify;
    auto r = prepare_send(std::move(req));
    // An ASSERT macro returns from the function, which a constructor does not allow, so this is an
    // EXPECT.
    EXPECT_TRUE(r.ok() && r->has_value());
    job = std::move(**r);
    // Does by hand what starting a worker would have done. run_agent_job clears the flag and
    // lowers the gauge at the end, so both have to be raised first.
    job.running->store(true);
    brackwin_core::obs::GAUGES.fetch_add(1);
  }
};

TEST(FinishTurn, WriteBackReplacesOrMerges) {
  const auto reply = [](WorkerEnv&, std::vector<Message>& h) {
    h.push_back(assistant("d"));
    return base::ok_status();
  };
  {
    Closing c;
    // The generation is still the one recorded at the send, so the job's history replaces the
    // shared one as a whole and the generation moves from 0 to 1.
    run_agent_job(c.job, reply);
    EXPECT_EQ(c.w.panes[0].agent_history->messages,
              (std::vector<Message>{user("a"), assistant("b"), user("c"), assistant("d")}));
    EXPECT_EQ(c.w.panes[0].history_generation->load(), 1u);
  }
  {
    // Replaced meanwhile (compaction, another write-back): keep it, append this turn.
    Closing c;
    {
      // Messages and generation change under one lock, so a write-back never sees new messages
      // with an old generation.
      std::lock_guard lock(c.w.panes[0].agent_history->mu);
      c.w.panes[0].agent_history->messages = {user("summary")};
      c.w.panes[0].history_generation->store(5);
    }
    // Generation 5 differs from the recorded 0, so only the messages from base_len on are
    // appended: "c" and "d" follow the summary. A merge leaves the generation at 5.
    run_agent_job(c.job, reply);
    EXPECT_EQ(c.w.panes[0].agent_history->messages, (std::vector<Message>{user("summary"), user("c"), assistant("d")}));
    EXPECT_EQ(c.w.panes[0].history_generation->load(), 5u);
  }
  {
    // Cleared meanwhile for a new session: the old session's turn writes nothing.
    Closing c;
    {
      std::lock_guard lock(c.w.panes[0].agent_history->mu);
      c.w.panes[0].agent_history->messages.clear();
      // The epoch tells a new session from a mere replacement. The generation alone would lead to
      // a merge and carry the old turn into the new session. The generation stays at the 1 set
      // here, and the running flag is still cleared.
      c.w.panes[0].history_epoch->fetch_add(1);
      c.w.panes[0].history_generation->fetch_add(1);
    }
    run_agent_job(c.job, reply);
    EXPECT_TRUE(c.w.panes[0].agent_history->messages.empty());
    EXPECT_EQ(c.w.panes[0].history_generation->load(), 1u);
    EXPECT_FALSE(c.w.panes[0].running->load());
  }
}

TEST(FinishTurn, NoticesAndCrashReports) {
  const auto failing = [](base::Error e) {
    return [e](WorkerEnv&, std::vector<Message>&) { return base::Status(e); };
  };
  const auto account = std::make_shared<agent_test::FixedToken>("t", true);
  struct Case {
    const char* what;
    WorkerBody body;
    // The error decides the second line. Unauthorized gives advice that depends on whether the job
    // has a token source, the no-answer code reports an unreachable server, and other errors add
    // nothing. Only the outermost message is shown, so "inner" does not appear.
    std::string notice;
    // Only a thrown exception counts as a crash. An error that the body returns is an ordinary
    // outcome and files no report.
    bool crash;
    std::shared_ptr<TokenSource> tokens = nullptr;
    Lang lang = Lang::English;
  } cases[] = {
      {"refused with an account service: sign in again",
       failing(base::Error("refused (x)", base::ErrorKind::Unauthorized)),
       "⚠ Couldn't get a response: refused (x)\nPlease sign in again from the account menu.", false, account},
      {"relogin in other words", failing(base::Error("Session expired", base::ErrorKind::Unauthorized)),
       "⚠ Couldn't get a response: Session expired\nPlease sign in again from the account menu.", false, account},
      // No account menu to send the user to.
      {"refused without an account service", failing(base::Error("refused (x)", base::ErrorKind::Unauthorized)),
       "⚠ Couldn't get a response: refused (x)\nThe gateway did not accept the credentials this build sends; check "
       "the gateway's access settings.",
       false},
      // The server answered: it is not "unreachable".
      {"an error status", failing(base::Error("inner").context("게이트웨이 오류 500: x")),
       "⚠ Couldn't get a response: 게이트웨이 오류 500: x", false},
      // No answer at all; the placeholder status page is not named.
      {"no answer", failing(base::Error("connect failed", base::ErrorKind::Other, kGatewayNoAnswerCode)),
       "⚠ Couldn't get a response: connect failed\n⚠ Can't reach the server. Check the connection or try again "
       "shortly.",
       false},
      // The same three in German: an answered error, refused credentials, no answer.
      {"an error status in German", failing(base::Error("Gateway-Fehler 500: upstream overloaded")),
       "⚠ Keine Antwort erhalten: Gateway-Fehler 500: upstream overloaded", false, nullptr, Lang::German},
      {"refused in German", failing(base::Error("refused", base::ErrorKind::Unauthorized)),
       "⚠ Keine Antwort erhalten: refused\nDas Gateway hat die Zugangsdaten dieses Builds nicht angenommen; "
       "prüfen Sie die Zugangseinstellungen des Gateways.",
       false, nullptr, Lang::German},
      {"no answer in German", failing(base::Error("connect failed", base::ErrorKind::Other, kGatewayNoAnswerCode)),
       "⚠ Keine Antwort erhalten: connect failed\n⚠ Der Server ist nicht erreichbar. Prüfen Sie die Verbindung "
       "oder versuchen Sie es in Kürze erneut.",
       false, nullptr, Lang::German},
      {"exception", [](WorkerEnv&, std::vector<Message>&) -> base::Status { throw std::runtime_error("boom"); },
       "⚠ An internal error stopped this task: boom\nPlease try again.", true},
      {"exception without message", [](WorkerEnv&, std::vector<Message>&) -> base::Status { throw 42; },
       "⚠ An internal error stopped this task: Unknown internal error\nPlease try again.", true},
      {"success", [](WorkerEnv&, std::vector<Message>&) { return base::ok_status(); }, "", false},
  };
  for (const Case& k : cases) {
    Closing c;
    c.job.env.tokens = k.tokens;
    c.job.env.lang = k.lang;
    // Taken after Closing has raised the gauge, so a finished job leaves it one lower.
    const int64_t before = brackwin_core::obs::GAUGES.load();
    c.w.panes[0].stream->append("partial");
    run_agent_job(c.job, k.body);
    // The notice starts a line of its own after the cut-off reply.
    EXPECT_EQ(c.w.panes[0].stream->snapshot(), "partial" + (k.notice.empty() ? "" : "\n" + k.notice)) << k.what;
    EXPECT_EQ(c.w.crash->entries.size(), k.crash ? 1u : 0u) << k.what;
    if (k.crash) {
      EXPECT_EQ(c.w.crash->entries[0].first, "AgentWorkerPanic");
    }
    EXPECT_FALSE(c.w.panes[0].running->load());
    EXPECT_EQ(brackwin_core::obs::GAUGES.load(), before - 1);
    // The partial history is written back whatever the outcome.
    EXPECT_EQ(c.w.panes[0].history_generation->load(), 1u) << k.what;
  }
}

TEST(FinishTurn, SoundAndNotificationOnlyWhenOn) {
  for (bool sound : {false, true}) {
    for (bool notify : {false, true}) {
      // The two switches are independent, so all four combinations run and each effect is counted
      // separately.
      Closing c(sound, notify);
      run_agent_job(c.job, [](WorkerEnv&, std::vector<Message>&) { return base::ok_status(); });
      EXPECT_EQ(c.w.notice->sounds, sound ? 1 : 0);
      EXPECT_EQ(c.w.notice->notifications, notify ? 1 : 0);
    }
  }
}

TEST(FinishTurn, RelayDoneWithTheSessionId) {
  Closing c;
  relay::transport::RelayTap tap;
  // The subscription comes before the job, so the event has a receiver when it is sent. The job
  // runs on this thread, which is why try_recv() can find the event without waiting.
  auto rx = tap.subscribe();
  c.job.env.relay = tap;
  c.job.env.session_id = "sess";
  run_agent_job(c.job, [](WorkerEnv&, std::vector<Message>&) { return base::ok_status(); });
  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_value());
  const auto* ev = std::get_if<relay::Event>(&*got);
  ASSERT_NE(ev, nullptr);
  EXPECT_TRUE(ev->done);
  EXPECT_EQ(ev->session_id, "sess");
}

// The real notice starts helper programs found on PATH; fakes record their arguments.
TEST(CompletionNotice, StartsTheDesktopHelpersWithFixedArguments) {
  testsupport::TempDir bin;
  for (const char* name : {"paplay", "canberra-gtk-play", "notify-send"}) {
    const fs::path script = bin / name;
    // Each argument is written with a bar after it, so the expected strings also fix where one
    // argument ends. The output is renamed into place when complete, so a reader that sees the
    // .args file never sees half of it.
    testsupport::write_file(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  // The fakes come first; the system's directories serve the scripts' own mv.
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  SystemCompletionNotice notice;
  notice.play_sound();
  notice.show_notification();
  const auto wait_args = [&](const char* name) {
    const fs::path f = bin / (std::string(name) + ".args");
    // The helpers run on their own after the call returns, so the test polls: 6,000 rounds of 5
    // ms, about 30 seconds at most.
    for (int i = 0; i < 6000 && !fs::exists(f); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return fs::exists(f) ? testsupport::read_file(f) : std::string("(never started)");
  };
  EXPECT_EQ(wait_args("notify-send"), "brackwin|작업이 완료됐어요|");
  std::error_code ec;
  // The sound file decides the player: paplay gets its path when it is installed, otherwise
  // canberra-gtk-play is asked for the sound by name. The test follows whichever applies on this
  // machine.
  if (fs::exists("/usr/share/sounds/freedesktop/stereo/complete.oga", ec)) {
    EXPECT_EQ(wait_args("paplay"), "/usr/share/sounds/freedesktop/stereo/complete.oga|");
  } else {
    EXPECT_EQ(wait_args("canberra-gtk-play"), "-i|complete|");
  }
}

TEST(CompletionNotice, NoHelperMeansSilence) {
  // An empty directory as the whole PATH means that no helper can be found. Both calls must then
  // return quietly and create nothing there.
  testsupport::TempDir empty;
  testsupport::ScopedEnv path("PATH", empty.path().string());
  SystemCompletionNotice notice;
  notice.play_sound();
  notice.show_notification();
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

}  // namespace
