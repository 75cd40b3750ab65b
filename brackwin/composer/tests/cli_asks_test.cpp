// A CLI agent's permission request and question end with the turn and the process
// that asked: over a stand-in `claude`, every way a turn ends with one of them pending
// leaves no card or dock, and nothing reaches the agent as an allow or an answer.
#include <gtest/gtest.h>

#include <signal.h>

#include "agent/bridge/input_lines.h"
#include "brackwin/composer/cli_chips.h"
#include "brackwin/composer/queue.h"
#include "brackwin/composer/questions.h"
#include "brackwin/composer/tests/composer_fixture.h"
#include "brackwin/panes/bridge_sync.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/pane_modes.h"

namespace brackwin {
namespace {

using namespace brackwin::testing;
using agent::bridge::testing::FakeAgents;
using agent::bridge::testing::proc_state;
using brackwin_core::state::ChatRole;

const std::string kPermissionLine =
    R"(out {"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Write",)"
    R"("input":{"file_path":"a.txt","content":"x"}}})";
const std::string kQuestionLine =
    R"(out {"type":"assistant","message":{"content":[{"type":"tool_use","id":"tu1","name":"AskUserQuestion",)"
    R"("input":{"questions":[{"question":"Which colour?","options":[{"label":"Red"},{"label":"Blue"}]}]}}],)"
    R"("stop_reason":"tool_use"}})";

const std::string kClosedLine = R"(out {"type":"system","subtype":"init","model":"closed"})";

enum class Ask { Permission, Question };
enum class Ending { Stop, AgentDied, ConversationReplaced, AgentSwitched };

struct CliPane {
  ComposerFixture f;
  FakeAgents fakes;
  PaneWindow pw = window();

  explicit CliPane(const std::string& script) {
    fakes.script(Provider::Claude, script, 1);
    fakes.script(Provider::Claude, "readall", 2);
    set_pane_mode(pw, 0, PaneMode::Claude);
  }
  PaneWindow window() {
    f.seams.cli_host = fakes.host();
    f.seams.cli_installed = [](Provider) { return true; };
    f.model.pane_roots[0] = fakes.cwd().string();
    return f.w();
  }
  PaneState& pane() { return f.pane(0); }
  bool asking(Ask ask) { return ask == Ask::Permission ? pane().cli_permission.has_value() : pane().cli_question.has_value(); }
  // Ticks until `pred` holds.
  bool sync_until(const std::function<bool()>& pred) {
    return agent::bridge::testing::wait_until([&] {
      sync_bridges(pw);
      return pred();
    });
  }
  // Everything every Claude process of the pane read, in order.
  std::string agent_input() {
    std::string all;
    for (int run = 1; fakes.has_run(Provider::Claude, run); ++run) all += fakes.stdin_of(Provider::Claude, run);
    return all;
  }
  // What the user would click on a card or dock that is still there.
  void answer_as_user(Ask ask) {
    if (ask == Ask::Permission) {
      respond_cli_perm(pw, true);
    } else {
      choose_cli_option(pw, "Red", 0);
    }
  }
  bool echoed_answer() {
    for (const auto& m : f.model.messages) {
      if (m.role == ChatRole::User && m.text.find("Red") != std::string::npos) return true;
    }
    return false;
  }
};

TEST(CliAsks, APendingAskEndsWithItsTurnAndNothingAnswersItAfterwards) {
  for (const Ask ask : {Ask::Permission, Ask::Question}) {
    for (const Ending ending : {Ending::Stop, Ending::AgentDied, Ending::ConversationReplaced, Ending::AgentSwitched}) {
      SCOPED_TRACE(::testing::Message() << (ask == Ask::Permission ? "permission" : "question") << ", ending "
                                        << static_cast<int>(ending));
      const std::string line = ask == Ask::Permission ? kPermissionLine : kQuestionLine;
      // The agent asks and then reads whatever comes.
      CliPane c("read\n" + line + "\nreadall");
      bridge_send_with_images(c.pw, 0, "go", {});
      ASSERT_TRUE(c.sync_until([&] { return c.asking(ask); }));

      switch (ending) {
        case Ending::Stop: {
          auto w = c.f.cw(c.pw);
          stop_agent(w);
          break;
        }
        case Ending::AgentDied:
          // It crashes with its question open (our unreaped child: the pid is its own).
          ::kill(c.fakes.pid(Provider::Claude, 1), SIGKILL);
          ASSERT_TRUE(c.sync_until([&] { return !pane_busy(c.f.panes, 0); }));
          break;
        case Ending::ConversationReplaced:
          conversation_replaced(c.pw, 0, ConversationOrigin::Cli);
          break;
        case Ending::AgentSwitched:
          set_pane_mode(c.pw, 0, PaneMode::Codex);
          break;
      }
      // No card, no dock: nothing left to click.
      EXPECT_FALSE(c.pane().cli_permission);
      EXPECT_FALSE(c.pane().cli_question);
      c.answer_as_user(ask);
      c.sync_until([&] { return true; });
      EXPECT_FALSE(c.echoed_answer());

      const std::string input = c.agent_input();
      EXPECT_EQ(input.find(R"("behavior":"allow")"), std::string::npos) << input;
      EXPECT_EQ(input.find("Red"), std::string::npos) << input;
      if (ending == Ending::Stop) {
        // Refused first, then interrupted: the refusal is the answer the agent gets.
        ASSERT_TRUE(agent::bridge::testing::wait_until(
            [&] { return c.agent_input().find("interrupt") != std::string::npos; }))
            << c.agent_input();
        const std::string read = c.agent_input();
        const size_t refusal = ask == Ask::Permission ? read.find(R"("behavior":"deny")") : read.find(R"("is_error":true)");
        ASSERT_NE(refusal, std::string::npos) << read;
        EXPECT_LT(refusal, read.find("interrupt")) << read;
      }
    }
  }
}

// A request the agent sends after the user stopped its turn is refused at once and
// never shown.
TEST(CliAsks, ARequestAfterTheStopIsRefusedUnseen) {
  CliPane c("read\nread\n" + kPermissionLine + "\nreadall");
  bridge_send_with_images(c.pw, 0, "go", {});
  auto w = c.f.cw(c.pw);
  stop_agent(w);
  ASSERT_TRUE(agent::bridge::testing::wait_until([&] {
    sync_bridges(c.pw);
    return c.agent_input().find(R"("behavior":"deny")") != std::string::npos;
  })) << c.agent_input();
  EXPECT_FALSE(c.pane().cli_permission);
  EXPECT_EQ(c.agent_input().find(R"("behavior":"allow")"), std::string::npos);
}

// An answer picked after the agent died, before the window took its end, is not
// echoed as sent; the pane says it reached nobody. One the running agent can no longer
// read (it closed its input) ends the turn saying just that, in the window's language:
// the card or dock is gone, so there is nothing to try again.
TEST(CliAsks, AnAnswerThatCannotBeDeliveredSaysSo) {
  using brackwin_core::i18n::Lang;
  struct Row {
    const char* why;
    Ask ask;
    bool dies;  // else it closes its input and goes on running
    std::string said;
  };
  const Row rows[] = {
      {"a question answered after the agent died", Ask::Question, true,
       brackwin_core::i18n::tf(Lang::German, "cli.answer_undelivered", "Claude")},
      {"a permission approved after the agent closed its input", Ask::Permission, false,
       "\n⚠️ Die Antwort auf die Berechtigungsanfrage konnte Claude nicht zugestellt werden (seine Eingabe ist "
       "geschlossen)."},
      {"a question answered after the agent closed its input", Ask::Question, false,
       "\n⚠️ Die Antwort konnte Claude nicht zugestellt werden (seine Eingabe ist geschlossen)."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string line = row.ask == Ask::Permission ? kPermissionLine : kQuestionLine;
    // Closed, the agent says so with a line of its own, so that the answer comes after.
    CliPane c("read\n" + line + (row.dies ? "\nreadall" : "\nclose_stdin\n" + kClosedLine + "\nsleep 30000"));
    c.f.model.lang = Lang::German;
    bridge_send_with_images(c.pw, 0, "go", {});
    ASSERT_TRUE(c.sync_until([&] { return c.asking(row.ask); }));
    if (row.dies) {
      const pid_t pid = c.fakes.pid(Provider::Claude, 1);
      ::kill(pid, SIGKILL);
      ASSERT_TRUE(agent::bridge::testing::wait_until([&] { return proc_state(pid) == 'Z' || proc_state(pid) == 0; }));
      c.answer_as_user(row.ask);
    } else {
      ASSERT_TRUE(c.sync_until([&] { return c.pane().bridge && c.pane().bridge->reported_model == "closed"; }));
      c.answer_as_user(row.ask);
      ASSERT_TRUE(c.sync_until([&] { return !pane_busy(c.f.panes, 0); }));
    }
    // A running agent's answer is echoed when it is handed over, before the write fails.
    if (row.dies) {
      EXPECT_FALSE(c.echoed_answer());
    }
    EXPECT_FALSE(c.asking(row.ask));
    ASSERT_FALSE(c.f.model.messages.empty());
    const std::string& shown = c.f.model.messages.back().text;
    if (row.dies) {
      EXPECT_EQ(shown, row.said);
    } else {
      EXPECT_TRUE(shown.ends_with(row.said)) << shown;
    }
  }
}

}  // namespace
}  // namespace brackwin
