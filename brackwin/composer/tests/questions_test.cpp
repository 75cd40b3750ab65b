// The CLI question dock's logic against the fake `claude`: choosing options, Send,
// dismissing, the echo, a pane without a bridge, and an answer behind a full pipe.
#include "brackwin/composer/questions.h"

#include <future>

#include "agent/bridge/input_lines.h"
#include "brackwin/composer/tests/composer_fixture.h"
#include "brackwin/panes/bridge_sync.h"
#include "brackwin/panes/pane_modes.h"

namespace brackwin {
namespace {

using namespace brackwin::testing;
using agent::bridge::Question;
using agent::bridge::QuestionOption;
using agent::bridge::QuestionRequest;
using agent::bridge::testing::FakeAgents;

Question ask(const std::string& text, std::vector<std::string> labels) {
  Question q{"", text, {}, false};
  for (auto& label : labels) q.options.push_back(QuestionOption{std::move(label), ""});
  return q;
}

struct QuestionFixture : ComposerFixture {
  FakeAgents fakes;
  explicit QuestionFixture(const std::string& script = "readall") {
    seams.cli_host = fakes.host();
    seams.cli_installed = [](Provider) { return true; };
    model.pane_roots[0] = fakes.cwd().string();
    fakes.script(Provider::Claude, script);
    auto pw = w();
    set_pane_mode(pw, 0, PaneMode::Claude);
    EXPECT_TRUE(pane(0).bridge);
    model.messages.clear();
    // The echo is checked as a Korean window words it.
    model.lang = brackwin_core::i18n::Lang::Korean;
  }
  void pose(std::vector<Question> questions) {
    pane(0).cli_question = QuestionRequest{"tu-1", std::move(questions)};
    pane(0).cli_answers.assign(pane(0).cli_question->questions.size(), std::nullopt);
  }
  // True once the agent has read the tool result line for `content`.
  bool agent_got(const std::string& content, bool is_error) {
    const std::string line = agent::bridge::claude_tool_result_json("tu-1", content, is_error);
    return wait_until([&] { return fakes.stdin_of(Provider::Claude, 1).find(line) != std::string::npos; });
  }
  size_t answers_sent() {
    const std::string in = fakes.stdin_of(Provider::Claude, 1);
    size_t n = 0;
    for (size_t at = in.find("tool_result"); at != std::string::npos; at = in.find("tool_result", at + 1)) ++n;
    return n;
  }
};

TEST(CliQuestion, OneQuestionIsAnsweredByOneChoice) {
  QuestionFixture f;
  f.pose({ask("Which?", {"A", "B"})});
  auto pw = f.w();
  choose_cli_option(pw, "B", 0);
  EXPECT_FALSE(f.pane(0).cli_question);
  EXPECT_TRUE(f.pane(0).cli_answers.empty());
  ASSERT_EQ(f.model.messages.size(), 1u);
  EXPECT_EQ(f.model.messages[0].text, "✅ 답변\n• Which? B");
  EXPECT_TRUE(f.agent_got(
      "User has answered your questions: \"Which?\"=\"B\". You can now continue with the user's answers in mind.",
      false));
  // A stale click after the answer changes nothing.
  choose_cli_option(pw, "A", 0);
  submit_cli_question(pw, true);
  EXPECT_EQ(f.model.messages.size(), 1u);
}

TEST(CliQuestion, SeveralQuestionsGoWithTheChoiceThatCompletesTheSet) {
  QuestionFixture f;
  f.pose({ask("First?", {"A", "B"}), ask("Second?", {"C", "D"})});
  auto pw = f.w();
  choose_cli_option(pw, "A", 0);
  choose_cli_option(pw, "B", 0);
  choose_cli_option(pw, "x", 5);  // out of range: ignored
  ASSERT_TRUE(f.pane(0).cli_question);
  EXPECT_EQ(f.pane(0).cli_answers, (std::vector<std::optional<std::string>>{"B", std::nullopt}));
  EXPECT_TRUE(f.model.messages.empty());
  choose_cli_option(pw, "D", 1);
  EXPECT_FALSE(f.pane(0).cli_question);
  EXPECT_EQ(f.model.messages.back().text, "✅ 답변\n• First? B\n• Second? D");
  EXPECT_TRUE(f.agent_got(agent::bridge::format_question_answers({ask("First?", {"A", "B"}), ask("Second?", {"C", "D"})},
                                                                 {{"B"}, {"D"}}),
                          false));
}

// The echo reads as the question and its answer: a question's own mark is not followed
// by a colon, a bare heading gets one.
TEST(CliQuestion, TheEchoPunctuatesEachQuestionOnce) {
  QuestionFixture f;
  f.pose({ask("What should it print?", {"Howdy"}), ask("Colour", {"red"}), ask("Size:", {"L"})});
  auto pw = f.w();
  choose_cli_option(pw, "Howdy", 0);
  choose_cli_option(pw, "red", 1);
  choose_cli_option(pw, "L", 2);
  ASSERT_FALSE(f.model.messages.empty());
  EXPECT_EQ(f.model.messages.back().text, "✅ 답변\n• What should it print? Howdy\n• Colour: red\n• Size: L");
}

TEST(CliQuestion, SendEnabledRuleAndUnansweredQuestions) {
  QuestionFixture f;
  auto pw = f.w();
  f.pose({ask("Free?", {})});
  EXPECT_TRUE(cli_question_send_enabled(f.pane(0)));

  f.pose({ask("Pick?", {"A", "B"}), ask("Free?", {})});
  EXPECT_FALSE(cli_question_send_enabled(f.pane(0)));
  choose_cli_option(pw, "A", 0);
  EXPECT_TRUE(f.pane(0).cli_question);
  EXPECT_TRUE(cli_question_send_enabled(f.pane(0)));
  EXPECT_TRUE(f.model.messages.empty());
  submit_cli_question(pw, false);
  EXPECT_EQ(f.model.messages.back().text, "✅ 답변\n• Pick? A\n• Free? (미답)");
  const std::string content =
      agent::bridge::format_question_answers({ask("Pick?", {"A", "B"}), ask("Free?", {})}, {{"A"}, {}});
  EXPECT_NE(content.find("Unanswered"), std::string::npos) << content;
  EXPECT_TRUE(f.agent_got(content, false));

  // A short answer list counts its missing entries as unanswered.
  f.pose({ask("One?", {"A"}), ask("Two?", {"B"})});
  f.pane(0).cli_answers = {std::string("A")};
  EXPECT_FALSE(cli_question_send_enabled(f.pane(0)));
  submit_cli_question(pw, false);
  EXPECT_EQ(f.model.messages.back().text, "✅ 답변\n• One? A\n• Two? (미답)");
}

TEST(CliQuestion, DismissTellsTheAgentWithTheErrorFlagAndEchoesNothing) {
  QuestionFixture f;
  f.pose({ask("Which?", {"A", "B"})});
  auto pw = f.w();
  submit_cli_question(pw, true);
  EXPECT_FALSE(f.pane(0).cli_question);
  EXPECT_TRUE(f.pane(0).cli_answers.empty());
  EXPECT_TRUE(f.model.messages.empty());
  EXPECT_TRUE(f.agent_got("The user dismissed this question.", true));
}

TEST(CliQuestion, WithoutABridgeTheQuestionIsOnlyCleared) {
  ComposerFixture f;
  f.pane(0).mode = PaneMode::Claude;
  f.pane(0).cli_question = QuestionRequest{"tu-1", {ask("Which?", {"A", "B"})}};
  f.pane(0).cli_answers.assign(1, std::nullopt);
  auto pw = f.w();
  choose_cli_option(pw, "A", 0);
  EXPECT_FALSE(f.pane(0).cli_question);
  EXPECT_TRUE(f.pane(0).cli_answers.empty());
  // No echo of an answer nobody got: only the note that says so.
  ASSERT_EQ(f.model.messages.size(), 1u);
  EXPECT_EQ(f.model.messages[0].text, brackwin_core::i18n::tf(f.model.lang, "cli.answer_undelivered", "Claude"));
}

TEST(CliQuestion, AnAnswerBehindAFullPipeNeverBlocks) {
  // The agent never reads its input: a 5 MB prompt fills the pipe and more.
  QuestionFixture f("sleep 60000");
  auto pw = f.w();
  bridge_send_with_images(pw, 0, std::string(5 * 1024 * 1024, 'p'), {});
  f.pose({ask("Which?", {"A", "B"})});
  auto answered = std::async(std::launch::async, [&] {
    choose_cli_option(pw, "A", 0);
    (void)sync_bridges(pw);
    (void)sync_bridges(pw);
  });
  EXPECT_TRUE(wait_until([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  answered.wait();
  EXPECT_FALSE(f.pane(0).cli_question);
  EXPECT_EQ(f.model.messages.back().text, "✅ 답변\n• Which? A");
  // Dropping the bridge ends the agent and its blocked writer.
  f.pane(0).bridge.reset();
}

}  // namespace
}  // namespace brackwin
