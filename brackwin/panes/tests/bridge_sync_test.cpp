// Bridge events folded into a pane: tables of event lists against the text they add,
// and the turn end's notices, marks and queued sends. No agent runs here: events are
// fed directly, and Codex bridges (which start no process before their first turn)
// only carry a permission mode.
#include "brackwin/panes/bridge_sync.h"

#include <time.h>

#include "agent/bridge/claude_events.h"
#include "agent/bridge/readers.h"
#include "agent/reply_cap.h"

#include "brackwin/panes/focus.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin/panes/tests/pane_fixture.h"
#include "brackwin_core/i18n/i18n.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

using namespace brackwin::testing;
namespace event = agent::bridge::event;
using agent::bridge::BridgeEvent;
using Events = std::vector<BridgeEvent>;

// Checks how bridge events, system notes and user sends change a pane and its window. A test
// builds a Pane, sets the mode, bridge or language it needs, passes events to apply_bridge_events
// or a prompt to bridge_send_with_images, and compares the conversation, prompts, toast and saved
// state that result. Pane 0 has the focus unless a test moves active_pane, so its text lands in
// model.messages, while the text of an unfocused pane lands in its own record. Expected texts are
// Korean where a test sets no language.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The permission number is what the tests need from this bridge: the hint for a Codex tool error
// is chosen by it. The caller owns the bridge and usually moves it into the pane's record.
std::unique_ptr<agent::bridge::CliBridge> codex_bridge(agent::bridge::CliPermMode perm) {
  auto bridge = agent::bridge::CliBridge::spawn(Provider::Codex, "/tmp", std::nullopt, perm, std::nullopt);
  EXPECT_TRUE(bridge.ok());
  return std::move(*bridge);
}

// A pane in `mode` with a question asked and an empty reply started.
struct Pane : PaneFixture {
  // The parameter hides the fixture's member of the same name, hence `this->`. The records are
  // ensured before the mode is written, because panes[0] has to exist by then. The empty assistant
  // message gives the first event a reply to fill, so a plain event list leaves two messages.
  explicit Pane(PaneMode mode, size_t panes = 1) : PaneFixture(panes) {
    auto win = w();
    ensure_pane_state(win);
    this->panes.panes[0].mode = mode;
    model.messages = {user("q"), assistant("")};
  }
  // Reads the window's conversation, so it shows pane 0's reply only while that pane has the
  // focus. Once a note or a send has added messages, it returns the newest of them.
  std::string reply() const { return model.messages.back().text; }
  // Feeds pane 0 whether or not it has the focus. The list goes in as one batch, and a test may
  // call this repeatedly to check what an earlier batch left behind.
  void apply(const Events& events) {
    auto win = w();
    apply_bridge_events(win, 0, events);
  }
};

TEST(BridgeSync, EventListsFoldIntoTheLastAssistantMessage) {
  struct Row {
    const char* why;
    Events events;
    std::string want;
  };
  // Thinking keeps its spaces, while error text is trimmed: " e\n" becomes "e". Blank thinking and
  // blank errors leave no empty markers. A tool line names just the last part of the path, so
  // /a/b/c.rs shows as c.rs. The long error has 10,000 characters of three bytes each and keeps
  // 4,000 of them, 12,000 bytes; a cut counted in bytes could split a character.
  const Row rows[] = {
      {"blank thinking", {event::Thinking{"  "}}, ""},
      {"thinking kept untrimmed", {event::Thinking{" t "}}, "\n⟦think⟧ t ⟦/think⟧\n"},
      {"text and a tool line in one message",
       {event::AssistantText{"a"}, event::ToolCall{"Read", R"({"file_path":"/a/b/c.rs"})"}, event::AssistantText{"b"}},
       "a\n🔧 Read · c.rs\nb"},
      {"output", {event::ToolResult{"out", false}}, "⟦tool_out⟧out⟦/tool_out⟧\n"},
      {"error", {event::ToolResult{" e\n", true}}, "⟦tool_err⟧e⟦/tool_err⟧\n"},
      {"blank error", {event::ToolResult{"   ", true}}, ""},
      {"long error cut at characters", {event::ToolResult{repeat("가", 10000), true}},
       "⟦tool_err⟧" + repeat("가", 4000) + "⟦/tool_err⟧\n"},
      {"status, model and commands add no text",
       {event::Status{"s"}, event::Model{"m"}, event::SlashCommands{{"x"}}}, ""},
  };
  for (const auto& row : rows) {
    Pane p(PaneMode::Claude);
    p.apply(row.events);
    // Still two messages: text goes into the reply already there, and events without text do not
    // open a new one.
    EXPECT_EQ(p.model.messages.size(), 2u) << row.why;
    EXPECT_EQ(p.reply(), row.want) << row.why;
    EXPECT_EQ(p.toast_ticks, 0u) << row.why;
  }
}

// The limit line takes the place of the usual tool error block, so the agent's words appear once.
// It ends with a line break because the turn is still running and more text may follow; a limit
// that ends the turn has none. Forty ticks is the full length of a window toast.
TEST(BridgeSync, AUsageLimitInAToolErrorIsALineAndAToast) {
  Pane p(PaneMode::Claude);
  p.apply({event::ToolResult{"usage limit reached", true}});
  EXPECT_EQ(p.reply(), "\n🚫 usage limit reached\n");
  EXPECT_EQ(p.toast_ticks, 40u);
  // The toast is the catalogue's text, never the missing-key marker.
  EXPECT_EQ(p.toast, brackwin_core::i18n::t(p.model.lang, "limit.reached"));
}

// Pane 1's conversation ends with a question, so the first piece has to open an assistant message
// and the second has to join it: "x" and "y" give one message "xy". The last check guards the
// focus rule: the focused conversation in the model must not receive another pane's text.
TEST(BridgeSync, TextGoesToAParkedConversationWhenThePaneIsNotFocused) {
  Pane p(PaneMode::Claude, 2);
  p.panes.panes[1].mode = PaneMode::Codex;
  p.panes.panes[1].messages = {user("q1")};
  auto w = p.w();
  apply_bridge_events(w, 1, {event::AssistantText{"x"}, event::AssistantText{"y"}});
  EXPECT_EQ(p.panes.panes[1].messages, (Conversation{user("q1"), assistant("xy")}));
  EXPECT_EQ(p.model.messages, (Conversation{user("q"), assistant("")}));
}

// Two whole blocks in a row are two paragraphs; streamed pieces join as they come, and
// a block after text that already ends its line is added as it is.
TEST(BridgeSync, WholeBlocksAreParagraphsAndStreamedPiecesJoin) {
  struct Case {
    std::vector<BridgeEvent> events;
    std::string shown;
  };
  // The flag marks a whole block. Two whole blocks get a blank line between them, two streamed
  // pieces get nothing, and "Done.\n" followed by "Next." gets nothing more because the line has
  // already ended. A single block has no break before it.
  const std::vector<Case> cases = {
      {{event::AssistantText{"I need to run the build.", true}, event::AssistantText{"Understood.", true}},
       "I need to run the build.\n\nUnderstood."},
      {{event::AssistantText{"I need ", false}, event::AssistantText{"to run it.", false}}, "I need to run it."},
      {{event::AssistantText{"Done.\n", true}, event::AssistantText{"Next.", true}}, "Done.\nNext."},
      {{event::AssistantText{"First.", true}}, "First."},
  };
  // Pane 1 is out of focus and has no reply yet, so the first block also creates the assistant
  // message. A separator written before that block would show up at the start of the message.
  for (const Case& c : cases) {
    Pane p(PaneMode::Claude, 2);
    p.panes.panes[1].mode = PaneMode::Codex;
    p.panes.panes[1].messages = {user("q1")};
    auto w = p.w();
    apply_bridge_events(w, 1, c.events);
    EXPECT_EQ(p.panes.panes[1].messages, (Conversation{user("q1"), assistant(c.shown)})) << c.shown;
  }
}

TEST(BridgeSync, CodexToolErrorsGetAHint) {
  // Names the permission mode in brackets; this is the hint for a pane whose bridge runs with mode
  // 5.
  const std::string sandbox_5 =
      "Codex 샌드박스(작업영역쓰기)가 Gradle/Android 런타임 경로를 막았을 수 있습니다. 전체접근으로 바꾸거나 다시 시도하세요.";
  // Used for mode 6. Access is already full there, so the text points to the installation and its
  // environment variables instead of advising a wider permission.
  const std::string full =
      "Codex는 전체접근인데 Android/Gradle 런타임을 못 찾았습니다. 앱 재시작 후에도 같으면 JAVA_HOME/ANDROID_HOME/Android "
      "SDK 설치를 확인하세요.";
  // The general hint for the remaining cases; the label in brackets is that of the bridge's mode,
  // or the one for an unknown mode when the pane has no bridge.
  auto runtime = [](std::string_view label) {
    return "Codex 런타임 환경(" + std::string(label) +
           ")에서 Android/Gradle 설정이 부족해 보입니다. JAVA_HOME/ANDROID_HOME이 앱 시작 환경에 잡혀야 합니다.";
  };
  struct Row {
    PaneMode mode;
    std::optional<uint8_t> perm;  // none: no bridge
    std::string text;
    std::optional<std::string> hint;
  };
  // The hint depends on three things: the pane runs Codex, the error text looks like a permission
  // or Gradle/Java problem, and the bridge has a certain mode. The last two rows drop one
  // condition each: an unrelated error in Codex, and a matching error in a Claude pane.
  const Row rows[] = {
      {PaneMode::Codex, 5, "Permission denied", sandbox_5},
      {PaneMode::Codex, 6, "gradle failed", full},
      {PaneMode::Codex, 4, "JAVA_HOME not set", runtime("읽기전용")},
      {PaneMode::Codex, std::nullopt, "JAVA_HOME not set", runtime("알 수 없음")},
      {PaneMode::Codex, 5, "file not found", std::nullopt},
      {PaneMode::Claude, std::nullopt, "Permission denied", std::nullopt},
  };
  for (const auto& row : rows) {
    Pane p(row.mode);
    // Without a bridge there is no mode to read, and the hint must still come out, with the label
    // for an unknown mode.
    if (row.perm) p.panes.panes[0].bridge = codex_bridge(*row.perm);
    p.apply({event::ToolResult{row.text, true}});
    // The hint follows the error block and does not replace it, so the tool's own words stay
    // readable above the advice.
    std::string want = "⟦tool_err⟧" + row.text + "⟦/tool_err⟧\n";
    if (row.hint) want += "\n⚠️ " + *row.hint + "\n";
    EXPECT_EQ(p.reply(), want) << row.text;
  }
  // Only errors get hints.
  Pane ok(PaneMode::Codex);
  ok.apply({event::ToolResult{"Permission denied", false}});
  EXPECT_EQ(ok.reply(), "⟦tool_out⟧Permission denied⟦/tool_out⟧\n");
}

TEST(BridgeSync, TurnEndsSayWhatWentWrong) {
  Pane p(PaneMode::Claude);
  p.model.lang = brackwin_core::i18n::Lang::English;
  // A sign-in failure is recognised inside a longer error text. It opens the prompt for the pane's
  // agent, and the reply gets a line pointing there instead of the raw error.
  p.apply({event::TurnDone{"Error: Not logged in · Please run /login"}});
  EXPECT_EQ(p.panes.login_prompt, Provider::Claude);
  EXPECT_EQ(p.reply(), "\n🔐 Claude sign-in required — sign in with the prompt that opened.");
  // The prompt from the first failure is still open, so a second failure adds no line.
  // bridge_send_with_images closes the prompt, after which a new failure can be reported again.
  p.apply({event::TurnDone{"Not logged in"}});
  EXPECT_EQ(p.reply(), "\n🔐 Claude sign-in required — sign in with the prompt that opened.") << "the open prompt is enough";

  // Here the limit ends the turn, so the line has no closing line break, unlike the limit in a
  // tool error. The status text counts as a limit although it does not contain the word.
  Pane limit(PaneMode::Codex);
  limit.apply({event::TurnDone{"429 Too Many Requests"}});
  EXPECT_EQ(limit.reply(), "\n🚫 429 Too Many Requests");
  EXPECT_EQ(limit.toast_ticks, 40u);

  // An error in no known group is shown as it came behind a warning sign. The second end carries
  // no error and must add nothing, not even an empty warning.
  Pane other(PaneMode::Claude);
  other.apply({event::TurnDone{"boom"}, event::TurnDone{std::nullopt}});
  EXPECT_EQ(other.reply(), "\n⚠️ boom");

  // The bridge's own account of an ended process is worded in the window's language,
  // with the agent's reason as it said it; a refusal it can lift names the control.
  const std::string refusal = "--dangerously-skip-permissions cannot be used with root/sudo privileges";
  // Two languages show that the sentence around the reason is translated while the reason itself
  // stays in the agent's words. The expected texts come from the catalogue, so rewording an entry
  // does not break these checks.
  for (const auto lang : {brackwin_core::i18n::Lang::English, brackwin_core::i18n::Lang::German}) {
    Pane ended(PaneMode::Claude);
    ended.model.lang = lang;
    ended.apply({event::TurnDone{agent::bridge::session_ended_text("")}});
    EXPECT_EQ(ended.reply(), "\n⚠️ " + brackwin_core::i18n::tf(lang, "cli.session_ended", "Claude"));
    Pane refused(PaneMode::Claude);
    refused.model.lang = lang;
    refused.apply({event::TurnDone{agent::bridge::session_ended_text(refusal)}});
    // The refusal gets a second line naming the default permission mode by its label in the
    // window's language, which is the choice that avoids the refused option.
    EXPECT_EQ(refused.reply(), "\n⚠️ " + brackwin_core::i18n::tf2(lang, "cli.session_ended_why", "Claude", refusal) +
                                   "\n" + brackwin_core::i18n::tf(lang, "cli.perm.refused_as_root",
                                                                  cli_perm_label(lang, agent::bridge::kClaudeDefaultPerm)));
  }

  // An error code without words is described in words, the code kept; a text with words
  // stays as the agent wrote it.
  Pane code(PaneMode::Claude);
  // What tells a code from a sentence is whether the text has separate words:
  // "error_during_execution" is one token and gets a description with the code in brackets, while
  // "disk_full happened" has a space and stays untouched, even though it contains an underscore.
  code.model.lang = brackwin_core::i18n::Lang::German;
  code.apply({event::TurnDone{"error_during_execution"}});
  EXPECT_EQ(code.reply(),
            "\n⚠️ Claude hat den Durchgang mit einem nicht beschriebenen Fehler beendet (error_during_execution)");
  Pane words(PaneMode::Claude);
  words.apply({event::TurnDone{"disk_full happened"}});
  EXPECT_EQ(words.reply(), "\n⚠️ disk_full happened");

  // Sign-in prompts belong to the CLI agents. The built-in agent's 401 is shown as an ordinary
  // error and opens no prompt.
  Pane built_in(PaneMode::Brak);
  built_in.apply({event::TurnDone{"401 Unauthorized"}});
  EXPECT_EQ(built_in.reply(), "\n⚠️ 401 Unauthorized");
  EXPECT_FALSE(built_in.panes.login_prompt);

  // The bridge writes its own words in one form; a German window reads them in German,
  // the agent's words as they came. A usage limit shows the time it resets, and only a
  // usage limit raises the limit's toast: an overloaded service says what it is.
  std::optional<testsupport::ScopedEnv> utc(std::in_place, "TZ", "UTC");
  ::tzset();
  using agent::bridge::own_text;
  using agent::bridge::session_ended_text;
  // A service error in its raw form, with the details as JSON. The rows expect this text unchanged
  // in the reply; the readable explanation is in the toast.
  const std::string overloaded =
      R"(API Error: 529 {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
  // The number after the bar is the reset time in seconds since the epoch: 1766048400 is
  // 2025-12-18 09:00 in UTC. The rows expect that time in brackets in place of the bar and the
  // number, which is why the time zone is fixed for this part.
  const std::string limit_words = "Claude AI usage limit reached|1766048400";
  const std::string limit_toast(brackwin_core::i18n::t(brackwin_core::i18n::Lang::German, "limit.reached"));
  const std::string overload_toast = "⏳ Der Dienst von Claude ist überlastet. Versuchen Sie es gleich noch einmal.";
  struct Row {
    const char* why;
    Events events;
    std::string reply;
    std::string toast;
  };
  // The kind of event decides the ending: text from TurnDone has no closing line break, text from
  // AgentNotice has one because the turn may go on. In "usage limit reached|x" the part after the
  // bar is not a time, so the text stays whole. The overload notice is prefixed with the agent's
  // name, the limit notice is not. An empty toast means that none was raised.
  const Row rows[] = {
      {"a permission answer the agent's closed input did not take",
       {event::TurnDone{own_text("cli.permission_undelivered", Provider::Claude)}},
       "\n⚠️ Die Antwort auf die Berechtigungsanfrage konnte Claude nicht zugestellt werden (seine Eingabe ist "
       "geschlossen).",
       ""},
      {"an answer the agent's closed input did not take",
       {event::TurnDone{own_text("cli.question_undelivered", Provider::Claude)}},
       "\n⚠️ Die Antwort konnte Claude nicht zugestellt werden (seine Eingabe ist geschlossen).",
       ""},
      {"a prompt no restart could deliver",
       {event::TurnDone{own_text("cli.prompt_undelivered", Provider::Claude)}},
       "\n⚠️ Die Nachricht konnte nicht an Claude gesendet werden (seine Eingabe ist geschlossen, und die Sitzung "
       "ließ "
       "sich nicht neu starten).",
       ""},
      {"a failed result without any words",
       {event::TurnDone{own_text("cli.error", Provider::Claude)}},
       "\n⚠️ Fehler",
       ""},
      {"codex that cannot run",
       {event::TurnDone{brackwin_core::i18n::tf(brackwin_core::i18n::Lang::Korean, "cli.codex.run_failed",
                                                "No such file or directory")}},
       "\n⚠️ codex konnte nicht ausgeführt werden: No such file or directory",
       ""},
      {"an agent killed in its turn",
       {event::TurnDone{session_ended_text(own_text("cli.ended_by_signal", Provider::Claude, "SIGTERM")),
                        event::TurnEnd::Exit}},
       "\n⚠️ Claude wurde durch ein Signal beendet (SIGTERM)",
       ""},
      {"an agent exiting in its turn",
       {event::TurnDone{session_ended_text(own_text("cli.exited_with_status", Provider::Claude, "3")),
                        event::TurnEnd::Exit}},
       "\n⚠️ Claude wurde mit Status 3 beendet",
       ""},
      {"an agent killed between turns",
       {event::AgentNotice{own_text("cli.ended_by_signal", Provider::Claude, "SIGKILL")}},
       "\n⚠️ Claude wurde durch ein Signal beendet (SIGKILL)\n",
       ""},
      {"missing certificates",
       {event::AgentNotice{own_text("cli.tls_roots_missing", Provider::Claude)}},
       "\n⚠️ Claude: TLS-Stammzertifikate wurden nicht gefunden, daher schlägt die Verbindung immer wieder fehl. "
       "Starten Sie die App aus einem Terminal (damit sie PATH und Zertifikate der Shell übernimmt) oder installieren "
       "Sie die CLI neu.\n",
       ""},
      {"a compaction",
       {event::AssistantText{agent::bridge::compaction_notice("manual")}},
       "\n\n📦 Unterhaltung verdichtet (manuell) — der bisherige Kontext wurde zusammengefasst, um ihn zu "
       "verkleinern.\n\n",
       ""},
      // An ended session says so, also when its last words name the limit.
      {"a session ended at the usage limit",
       {event::TurnDone{session_ended_text(limit_words), event::TurnEnd::Exit}},
       "\n⚠️ Claude-Sitzung beendet: Claude AI usage limit reached (Zurücksetzung: 2025-12-18 09:00)",
       limit_toast},
      {"the usage limit as a notice",
       {event::AgentNotice{limit_words}},
       "\n🚫 Claude AI usage limit reached (Zurücksetzung: 2025-12-18 09:00)\n",
       limit_toast},
      {"the usage limit ending a turn",
       {event::TurnDone{"usage limit reached|x"}},
       "\n🚫 usage limit reached|x",
       limit_toast},
      {"an overloaded service ending the turn",
       {event::TurnDone{overloaded}},
       "\n⚠️ " + overloaded,
       overload_toast},
      {"an overloaded service as a notice",
       {event::AgentNotice{overloaded}},
       "\n⚠️ Claude: " + overloaded + "\n",
       overload_toast},
      {"a session ended by an overloaded service",
       {event::TurnDone{session_ended_text(overloaded), event::TurnEnd::Exit}},
       "\n⚠️ Claude-Sitzung beendet: " + overloaded,
       overload_toast},
  };
  // Each row gets its own pane, because a toast or an open prompt left by one row would change
  // what the next one shows.
  for (const auto& row : rows) {
    Pane p(PaneMode::Claude);
    p.model.lang = brackwin_core::i18n::Lang::German;
    p.apply(row.events);
    EXPECT_EQ(p.reply(), row.reply) << row.why;
    EXPECT_EQ(p.toast, row.toast) << row.why;
  }
  // The override has to end before tzset() reads the environment again; the other way round, the C
  // library would keep UTC for the tests that follow. The optional makes it possible to end it
  // here, ahead of the end of the function.
  utc.reset();
  ::tzset();
}

TEST(BridgeSync, AStoppedTurnEndsQuietlyAndStillSendsTheQueuedPrompt) {
  Pane p(PaneMode::Codex, 2);
  // Moves the focus to pane 1 without parking anything, so pane 0's conversation is written
  // straight into its record below.
  p.model.active_pane = 1;
  auto& pane = p.panes.panes[0];
  pane.messages = {user("q"), assistant("part")};
  // A session id and a pane out of focus are what marks an ordinary turn end as unread. Both are
  // present here, so the empty unread set below comes from the stop alone.
  pane.resume = "codex:T1";
  pane.cli_interrupted = true;
  pane.rerun_notice = "작업영역쓰기";
  pane.queued = "next";
  // The error text that the stop caused must not appear as a warning. The end first adds the stop
  // mark to "part" and then sends the queued prompt. In the other order the mark would land in the
  // new, empty reply.
  p.apply({event::TurnDone{"interrupted by user"}});
  // The cut reply keeps its mark once the next prompt follows it.
  EXPECT_EQ(pane.messages, (Conversation{user("q"), assistant("part\n⏹ 중단됨\n"), user("next"), assistant("")}));
  EXPECT_TRUE(p.panes.unread_cli_sessions.empty());
  // An entry left in the queue would be sent once more at the end of the next turn.
  EXPECT_FALSE(pane.queued);
  EXPECT_FALSE(pane.rerun_notice);
  EXPECT_FALSE(pane.cli_interrupted) << "the send clears it";
}

TEST(BridgeSync, AnUnseenTurnEndMarksTheSessionUnreadAndRefreshesTheList) {
  Pane p(PaneMode::Codex, 2);
  p.model.active_pane = 1;
  // Different roots for the two panes show whose project the refreshed list belongs to.
  p.model.pane_roots = {"/p0", "/p1"};
  // The home folder does not exist, so the refresh finds no session files of the machine running
  // the test.
  p.home = "/nonexistent-home";
  auto& pane = p.panes.panes[0];
  pane.resume = "codex:T1";
  pane.rerun_notice = "작업영역쓰기";
  p.apply({event::AssistantText{"done"}, event::TurnDone{std::nullopt}});
  // The set holds bare ids: "codex:T1" is stored as "T1".
  EXPECT_EQ(p.panes.unread_cli_sessions, (std::set<std::string>{"T1"}));
  EXPECT_FALSE(pane.rerun_notice);
  // The root starts empty, so any value here proves that the list was rebuilt. It is the focused
  // pane's root, /p1, and not /p0, where the turn ended.
  EXPECT_EQ(p.panes.cli_sessions.root, "/p1");

  // The focused pane's turn end marks nothing.
  Pane focused(PaneMode::Claude);
  focused.panes.panes[0].resume = "claude:S";
  focused.apply({event::TurnDone{std::nullopt}});
  EXPECT_TRUE(focused.panes.unread_cli_sessions.empty());
}

TEST(BridgeSync, SessionIdsFillTheResumeSpecAndSaveOnlyOnChange) {
  Pane p(PaneMode::Claude);
  p.apply({event::SessionId{"S"}});
  // The target joins the pane's mode and the reported id, so "S" in a Claude pane becomes
  // "claude:S".
  EXPECT_EQ(p.panes.panes[0].resume, "claude:S");
  EXPECT_EQ(p.host.settings_saves, 1);
  // An agent may report its id more than once. The same id again must not write the settings a
  // second time.
  p.apply({event::SessionId{"S"}});
  EXPECT_EQ(p.host.settings_saves, 1);

  // In any mode an empty bridge resume id is filled; a built-in pane's target is not.
  Pane b(PaneMode::Brak);
  b.panes.panes[0].bridge = codex_bridge(6);
  b.apply({event::SessionId{"T"}, event::Model{"gpt-x"}});
  EXPECT_EQ(b.panes.panes[0].bridge->resume_id, "T");
  EXPECT_EQ(b.panes.panes[0].bridge->reported_model, "gpt-x");
  EXPECT_FALSE(b.panes.panes[0].resume);
  EXPECT_EQ(b.host.settings_saves, 0);
  // A resume id that is already set stays: "U" does not replace "T".
  b.apply({event::SessionId{"U"}});
  EXPECT_EQ(b.panes.panes[0].bridge->resume_id, "T");
}

TEST(BridgeSync, PermissionRequestsAndQuestionsWaitInThePane) {
  Pane p(PaneMode::Claude);
  agent::bridge::QuestionRequest q{"tu1", {{"", "Which?", {{"a", ""}}, false}, {"h", "And?", {{"b", ""}}, false}}};
  // An answer left from an earlier question. It has to go when the new question arrives, or it
  // would count as the answer to the first part of that one.
  p.panes.panes[0].cli_answers = {"old"};
  p.apply({event::PermissionRequest{"r1", "Bash", "ls", R"({"command":"ls"})"},
           event::PermissionRequest{"r2", "Edit", "x", "{}"}, event::Question{q}, event::SlashCommands{{"a", "b"}}});
  ASSERT_TRUE(p.panes.panes[0].cli_permission);
  // There is one place for a waiting permission request, so the later "r2" replaces "r1".
  EXPECT_EQ(p.panes.panes[0].cli_permission->request_id, "r2");
  EXPECT_EQ(p.panes.panes[0].cli_question, q);
  // One empty answer for each of the two parts of the question, so that answers can be filled in
  // by position.
  EXPECT_EQ(p.panes.panes[0].cli_answers, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(p.panes.panes[0].cli_commands, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.reply(), "");
}

TEST(BridgeSync, PairedDevicesSeeEveryAppendedTextAndOneDonePerTurn) {
  relay::transport::RelayTap tap;
  // Subscribed before the events are applied, so that the receiver is there for the first of them.
  auto receiver = tap.subscribe();
  Pane p(PaneMode::Claude);
  // The seam returns a copy of the tap, and the receiver made from the original is expected to get
  // what is sent through that copy.
  p.seams.relay_tap = [tap] { return std::optional<relay::transport::RelayTap>(tap); };
  // The resume target serves as the relay id; each expected event below carries it.
  p.panes.panes[0].resume = "claude:S";
  p.apply({event::AssistantText{"a"}, event::Thinking{"t"}, event::ToolResult{"o", false}, event::TurnDone{"boom"}});
  auto win = p.w();
  bridge_system_note(win, 0, "note");  // notes are not relayed

  std::vector<relay::Event> seen;
  // Everything was sent before apply returned, so the loop can read without waiting and stop when
  // nothing is left. Items of another kind than relay::Event are skipped.
  while (auto r = receiver.try_recv()) {
    if (auto* e = std::get_if<relay::Event>(&*r)) seen.push_back(*e);
  }
  // The end of the turn is sent before its error text: the event with the done flag is fourth and
  // has no text, and "boom" follows as the fifth with the flag unset. A receiver can therefore
  // still get text after the done event.
  const std::vector<relay::Event> want = {
      {"claude:S", "a", std::nullopt, false},
      {"claude:S", "\n⟦think⟧t⟦/think⟧\n", std::nullopt, false},
      {"claude:S", "⟦tool_out⟧o⟦/tool_out⟧\n", std::nullopt, false},
      {"claude:S", "", std::nullopt, true},
      {"claude:S", "\n⚠️ boom", std::nullopt, false},
  };
  EXPECT_EQ(seen, want);
}

TEST(BridgeSync, ANoteIsASeparateUncappedMessage) {
  Pane p(PaneMode::Claude);
  p.model.messages.back().text = "reply";
  auto w = p.w();
  // Long enough to show that a note is stored in full, without a cut notice.
  const std::string long_note(40000, 'n');
  bridge_system_note(w, 0, long_note);
  ASSERT_EQ(p.model.messages.size(), 3u);
  // The note must not be joined to the reply, although that is the last assistant message;
  // streamed text would have been.
  EXPECT_EQ(p.model.messages[1].text, "reply");
  EXPECT_EQ(p.model.messages[2], assistant(long_note));
}

TEST(BridgeSync, AppendedTextIsCappedAfterEachAppend) {
  Pane p(PaneMode::Claude);
  Events events;
  // Five mebibytes in lines of 10,000 bytes: beyond the memory guard only the tail stays.
  for (int i = 0; i < 500; ++i) events.push_back(event::AssistantText{std::string(9999, 'x') + "\n"});
  // 500 lines of 10,000 bytes make 5,000,000 bytes in one batch, all for the same reply.
  p.apply(events);
  // The cut notice counts towards the limit: the reply has to start with it and still be no longer
  // than kReplyTextLimit.
  EXPECT_LE(p.reply().size(), agent::kReplyTextLimit);
  EXPECT_TRUE(p.reply().starts_with(agent::cut_notice()));
}

TEST(BridgeSendWithImages, TheEchoNamesTheImagesAndTheLoginPromptCloses) {
  Pane p(PaneMode::Claude);
  p.panes.login_prompt = Provider::Claude;
  p.panes.panes[0].cli_interrupted = true;
  auto w = p.w();
  // The pane has no bridge. The prompt and the empty reply are added all the same, and the sign-in
  // prompt and the stop flag are reset.
  bridge_send_with_images(w, 0, "text", {"a/a.png", "/x/b.png"});
  EXPECT_EQ(p.model.messages.size(), 4u);
  // Images are listed by file name without their folders, on a line of their own below the text
  // and two spaces apart.
  EXPECT_EQ(p.model.messages[2], user("text\n📎 a.png  📎 b.png"));
  EXPECT_EQ(p.model.messages[3], assistant(""));
  EXPECT_FALSE(p.panes.login_prompt);
  EXPECT_FALSE(p.panes.panes[0].cli_interrupted);
}

TEST(BridgeSendWithImages, AModelSwitchThatCannotHappenSaysSo) {
  struct Row {
    std::string text;
    bool bridge;
    std::string note;
  };
  // The first name looks like a command line option and is refused even with a bridge. The second
  // is an ordinary name but has no bridge to apply it to. The third succeeds, and its note says
  // that the change starts with the next reply.
  const Row rows[] = {
      {"/model --yolo", true, "❌ 모델 변경 실패: --yolo"},
      {"/model sonnet", false, "❌ 모델 변경 실패: sonnet"},
      {"/model gpt-5", true, "✅ 모델 변경: gpt-5 (다음 응답부터 적용)"},
  };
  for (const auto& row : rows) {
    Pane p(PaneMode::Codex);
    if (row.bridge) p.panes.panes[0].bridge = codex_bridge(6);
    auto w = p.w();
    bridge_send_with_images(w, 0, row.text, {});
    // Two messages from the fixture and the note: the command is handled by the window, so it
    // appears neither as a user message nor with an empty reply. The assertion also protects the
    // access to the third message.
    ASSERT_EQ(p.model.messages.size(), 3u) << row.text;
    EXPECT_EQ(p.model.messages[2], assistant(row.note)) << row.text;
    if (row.bridge) {
      EXPECT_FALSE(p.panes.panes[0].bridge->turn_output_seen()) << "nothing sent";
    }
  }
}

TEST(BridgeSync, NotesFollowTheInterfaceLanguage) {
  const struct {
    brackwin_core::i18n::Lang lang;
    const char* hint;
    const char* model_note;
  } rows[] = {
      {brackwin_core::i18n::Lang::Korean,
       "Codex 샌드박스(작업영역쓰기)가 Gradle/Android 런타임 경로를 막았을 수 있습니다. 전체접근으로 바꾸거나 다시 시도하세요.",
       "✅ 모델 변경: gpt-5 (다음 응답부터 적용)"},
      {brackwin_core::i18n::Lang::English,
       "The Codex sandbox (Write workspace) may have blocked the Gradle/Android runtime paths. Switch to full access or "
       "try again.",
       "✅ Model changed: gpt-5 (from the next reply)"},
      {brackwin_core::i18n::Lang::German,
       "Die Codex-Sandbox (Arbeitsbereich schreiben) hat womöglich die Pfade der Gradle/Android-Laufzeit gesperrt. "
       "Wechseln Sie zu Vollzugriff oder versuchen Sie es erneut.",
       "✅ Modell geändert: gpt-5 (ab der nächsten Antwort)"},
  };
  // The pair of checks covers two separate paths to the catalogue: a hint added to a tool error
  // and a note added by a command.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.lang.key()));
    Pane p(PaneMode::Codex);
    p.model.lang = row.lang;
    // Mode 5 selects the sandbox hint, which includes the mode's label, so the label has to be
    // translated along with the sentence around it.
    p.panes.panes[0].bridge = codex_bridge(5);
    p.apply({event::ToolResult{"Permission denied", true}});
    EXPECT_EQ(p.reply(), "⟦tool_err⟧Permission denied⟦/tool_err⟧\n\n⚠️ " + std::string(row.hint) + "\n");

    // A second pane, because the first now has a reply with the error in it. Mode 6 plays no part
    // in the model note.
    Pane m(PaneMode::Codex);
    m.model.lang = row.lang;
    m.panes.panes[0].bridge = codex_bridge(6);
    auto w = m.w();
    bridge_send_with_images(w, 0, "/model gpt-5", {});
    EXPECT_EQ(m.model.messages.back(), assistant(row.model_note));
  }
}

TEST(CliPermLabel, EveryModeInKoreanAndEnglish) {
  using brackwin_core::i18n::Lang;
  // The mode is a plain number, so values outside the known 0 to 6 can occur. 7 is the first
  // beyond the range and 200 is far from it; both must give the label for an unknown mode instead
  // of failing.
  const struct {
    agent::bridge::CliPermMode mode;
    const char* korean;
    const char* english;
  } rows[] = {
      {0, "기본승인", "Ask first"},        {1, "편집허용", "Allow edits"},        {2, "전체허용", "Allow all"},
      {3, "계획(읽기)", "Plan (read)"},    {4, "읽기전용", "Read-only"},          {5, "작업영역쓰기", "Write workspace"},
      {6, "전체접근", "Full access"},      {7, "알 수 없음", "Unknown"},          {200, "알 수 없음", "Unknown"},
  };
  for (const auto& row : rows) {
    // The conversion makes a failure print the mode as a number; a byte-sized type would be
    // printed as a character.
    EXPECT_EQ(cli_perm_label(Lang::Korean, row.mode), row.korean) << int(row.mode);
    EXPECT_EQ(cli_perm_label(Lang::English, row.mode), row.english) << int(row.mode);
  }
  // The agent's name stands at a different place in each language, as in "Session Claude
  // démarrée", so the catalogue text has to position it; joining the name and a fixed ending would
  // not do.
  EXPECT_EQ(cli_start_note(Lang::Korean, Provider::Claude), "✅ Claude 세션 시작");
  EXPECT_EQ(cli_start_note(Lang::English, Provider::Codex), "✅ Codex session started");
  EXPECT_EQ(cli_start_note(Lang::French, Provider::Claude), "✅ Session Claude démarrée");
}

}  // namespace
}  // namespace brackwin
