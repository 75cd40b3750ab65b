// The CLI slash popover, quick replies, the model and provider chips and the answer
// to a CLI permission request, with the fake agents where an agent must hear it.
#include "brackwin/composer/cli_chips.h"

#include "agent/bridge/input_lines.h"
#include "brackwin/composer/tests/composer_fixture.h"
#include "brackwin/panes/pane_modes.h"

namespace brackwin {
namespace {

using namespace brackwin::testing;
using agent::bridge::testing::FakeAgents;
using Entries = std::vector<std::string>;

// A single pane put straight into a mode with its command list: the fields are assigned rather
// than going through set_pane_mode, so no agent process is needed to test the popover.
struct SlashFixture : ComposerFixture {
  explicit SlashFixture(PaneMode mode, Entries commands) {
    pane(0).mode = mode;
    pane(0).cli_commands = std::move(commands);
  }
  // Matching reads the draft, so the query is written there first and stays behind as the draft
  // after the call; a later check on the same fixture sees it.
  Entries matches(const std::string& draft) {
    model.set_draft(draft);
    return cli_slash_matches(w());
  }
};

// Eight commands, but the popover lists thirteen entries: "model" gives way to the six of
// kModelEntries, so 8 - 1 + 6 = 13 and the last index is 12.
const Entries kClaudeDefaults = {"help", "clear", "compact", "model", "cost", "review", "login", "logout"};
const Entries kModelEntries = {"model opus",     "model sonnet",     "model haiku",
                               "model opus[1m]", "model sonnet[1m]", "model default"};

TEST(CliSlash, MatchesExpandTheModelCommand) {
  SlashFixture f(PaneMode::Claude, kClaudeDefaults);
  EXPECT_EQ(f.matches("/"), (Entries{"help", "clear", "compact", "model opus", "model sonnet", "model haiku",
                                     "model opus[1m]", "model sonnet[1m]", "model default", "cost", "review", "login",
                                     "logout"}));
  EXPECT_EQ(f.matches("/mo"), kModelEntries);
  EXPECT_EQ(f.matches("/MO"), kModelEntries);
  // "model opus" begins with this text, yet nothing is offered: once the command is typed out and
  // followed by a space, the popover no longer completes it.
  EXPECT_TRUE(f.matches("/model op").empty());
  EXPECT_TRUE(f.matches("help").empty());

  SlashFixture codex(PaneMode::Codex, {"init", "model", "new"});
  // With no Codex models known, the bare "model" stays; once there are some, it is replaced in
  // place by one entry per name, and the neighbours keep their order.
  EXPECT_EQ(codex.matches("/"), (Entries{"init", "model", "new"}));
  codex.panes.codex_models = {"gpt-a", "gpt-b"};
  EXPECT_EQ(codex.matches("/"), (Entries{"init", "model gpt-a", "model gpt-b", "new"}));

  // A reported list without "model" gets the model entries at its end.
  SlashFixture reported(PaneMode::Claude, {"help", "cost"});
  Entries want{"help", "cost"};
  want.insert(want.end(), kModelEntries.begin(), kModelEntries.end());
  EXPECT_EQ(reported.matches("/"), want);

  SlashFixture builtin(PaneMode::Brak, kClaudeDefaults);
  builtin.model.set_draft("/");
  EXPECT_FALSE(cli_slash_open(builtin.w()));
  // Still open because the last call of matches left "/" in this fixture's draft.
  EXPECT_TRUE(cli_slash_open(reported.w()));
}

TEST(CliSlash, MovingWrapsAndApplyingFillsTheDraft) {
  SlashFixture f(PaneMode::Claude, kClaudeDefaults);
  auto pw = f.w();
  f.model.set_draft("/");
  // One step up from index 0 wraps to the last of the thirteen entries, 12, and one step down from
  // there returns to 0.
  cli_slash_move(pw, -1);
  EXPECT_EQ(f.panes.cli_slash_selected, 12u);
  cli_slash_move(pw, 1);
  EXPECT_EQ(f.panes.cli_slash_selected, 0u);
  // A stale index after the list shrank counts as its last entry.
  f.panes.cli_slash_selected = 12;
  // "/lo" leaves only login and logout, so the stale 12 counts as 1 and a step down wraps to 0.
  f.model.set_draft("/lo");
  cli_slash_move(pw, 1);
  EXPECT_EQ(f.panes.cli_slash_selected, 0u);
  // Made stale again, since the move has just reset it to 0, which would pick login. Counted as
  // the last entry, 1, it applies logout, and applying puts the selection back to 0.
  f.panes.cli_slash_selected = 12;
  cli_slash_apply(pw);
  EXPECT_EQ(f.model.draft, "/logout ");
  EXPECT_EQ(f.panes.cli_slash_selected, 0u);

  // Typing a letter and deleting it leaves the text at "/comp" but makes the draft an edited one,
  // so the checks below show that applying a command drops the undo steps along with any selection
  // or marked text.
  f.model.set_draft("/comp");
  f.model.composer_insert("a");
  f.model.composer_delete_backward();
  cli_slash_apply(pw);
  EXPECT_EQ(f.model.draft, "/compact ");
  EXPECT_EQ(f.model.draft_caret(), f.model.draft.size());
  EXPECT_EQ(f.model.draft_sel_start, f.model.draft_sel_end);
  EXPECT_TRUE(f.model.draft_undo.empty());
  EXPECT_FALSE(f.model.draft_marked);
}

TEST(QuickReplies, Table) {
  using Replies = std::vector<QuickReply>;
  // Both "1." and "2)" mark an option, and a short question after the list does not spoil it.
  const std::string pick = "Pick:\n1. Yes\n2) No\nWhich one?";
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += std::to_string(i) + ". " + static_cast<char>('a' + i - 1) + "\n";
  std::string hangul;
  for (int i = 0; i < 60; ++i) hangul += "가";
  std::string first48;
  for (int i = 0; i < 48; ++i) first48 += "가";
  struct Row {
    std::string text;
    Replies want;
  } rows[] = {
      {pick, {{"1", "Yes"}, {"2", "No"}}},
      {pick + "\n\n" + std::string(81, 'x'), {}},
      {"1. Yes\n2) No\n" + std::string(40, 'x') + "\n\n" + std::string(39, 'y'), {{"1", "Yes"}, {"2", "No"}}},
      {"1. only", {}},
      {ten, {}},
      {"- **1.** Option\n**2.** Bold", {{"1", "Option"}, {"2", "Bold"}}},
      {"1. **Bold** text\n2. b", {{"1", "Bold** text"}, {"2", "b"}}},
      {"123. x\n1. a\n2. b", {{"1", "a"}, {"2", "b"}}},
      {"1. " + hangul + "\n2. b", {{"1", first48}, {"2", "b"}}},
      {"• 3) c\n  7. d", {{"3", "c"}, {"7", "d"}}},
      {"1.\n2. b", {}},
  };
  // What the rows pin down: fewer than two usable options give none, and an item without text is
  // not usable, so "1." before "2. b" yields nothing. Ten items give none rather than the first
  // few, and so does a long tail after the list. A three-digit number is skipped without spoiling
  // its neighbours. Numbers are kept as written, so 3 and 7 may stand alone. Labels are cut at 48
  // characters, not bytes: 48 Hangul syllables are 144 bytes in UTF-8.
  for (const auto& row : rows) EXPECT_EQ(quick_replies_of(row.text), row.want) << row.text;
}

TEST(QuickReplies, OnlyTheLastAssistantMessageOfACliPane) {
  ComposerFixture f;
  f.pane(0).mode = PaneMode::Claude;
  f.model.messages = {assistant("1. a\n2. b"), user("1")};
  // The user's later message does not hide the options; they still come from the assistant message
  // before it.
  EXPECT_EQ(active_cli_options(f.w()), (std::vector<QuickReply>{{"1", "a"}, {"2", "b"}}));
  // An empty assistant message is now the last one, and the search does not fall back to the older
  // list.
  f.model.messages.push_back(assistant(""));
  EXPECT_TRUE(active_cli_options(f.w()).empty());
  f.model.messages.pop_back();
  f.pane(0).mode = PaneMode::Brak;
  EXPECT_TRUE(active_cli_options(f.w()).empty());
}

TEST(ProviderChips, LabelsAndStates) {
  ComposerFixture f(2);
  f.pane(0).mode = PaneMode::Claude;
  f.seams.cli_installed = [](Provider p) { return p == Provider::Claude; };
  auto pw = f.w();
  EXPECT_EQ(provider_chip_label(pw, 0, Provider::Claude), "Claude");
  EXPECT_EQ(provider_chip_label(pw, 0, Provider::Codex), "Codex (설치)");
  // The wait names both a provider and a pane: it overrides the installed state for Claude in pane
  // 0, while pane 1 keeps the plain label.
  f.panes.install_wait = CliInstallWait{Provider::Claude, 0, 10};
  EXPECT_EQ(provider_chip_label(pw, 0, Provider::Claude), "Claude (설치 중…)");
  EXPECT_EQ(provider_chip_label(pw, 1, Provider::Claude), "Claude");
  // In the window's language.
  f.model.lang = brackwin_core::i18n::Lang::German;
  EXPECT_EQ(provider_chip_label(pw, 0, Provider::Codex), "Codex (installieren)");
  f.model.lang = brackwin_core::i18n::Lang::Korean;
  EXPECT_TRUE(provider_chip_active(pw, 0, Provider::Claude));
  EXPECT_FALSE(provider_chip_active(pw, 0, Provider::Codex));
  EXPECT_FALSE(provider_chip_active(pw, 1, Provider::Claude));
  // The fixture has two panes, so index 5 must be answered with false instead of reading past
  // them.
  EXPECT_FALSE(provider_chip_active(pw, 5, Provider::Claude));
}

// A window of two panes with the fake agents installed.
struct AgentsFixture : ComposerFixture {
  FakeAgents fakes;
  AgentsFixture() : ComposerFixture(2) {
    seams.cli_host = fakes.host();
    seams.cli_installed = [](Provider) { return true; };
    // Replaces the folders the base fixture made: both panes run in the fakes' own directory.
    model.pane_roots = {fakes.cwd().string(), fakes.cwd().string()};
    fakes.script(Provider::Claude, "readall");
    fakes.script(Provider::Codex, "readall");
  }
};

// Clicking the active provider's chip turns the pane back to Brak, while clicking the other
// provider's switches directly, with no stop at Brak between.
TEST(ProviderChips, ClicksFocusThePaneAndSwitchItsAgent) {
  AgentsFixture f;
  auto pw = f.w();
  on_provider_chip(pw, 1, Provider::Claude);
  EXPECT_EQ(f.model.active_pane, 1u);
  EXPECT_EQ(f.pane(1).mode, PaneMode::Claude);
  on_provider_chip(pw, 1, Provider::Claude);
  EXPECT_EQ(f.pane(1).mode, PaneMode::Brak);
  on_provider_chip(pw, 1, Provider::Claude);
  on_provider_chip(pw, 1, Provider::Codex);
  EXPECT_EQ(f.pane(1).mode, PaneMode::Codex);
}

TEST(ModelChips, DefaultIsCurrentWithoutAModelAndAClickAsksTheAgent) {
  AgentsFixture f;
  auto pw = f.w();
  EXPECT_TRUE(cli_model_chip_current(pw, "default"));
  set_pane_mode(pw, 0, PaneMode::Claude);
  ASSERT_TRUE(f.pane(0).bridge);
  EXPECT_EQ(cli_model_names(pw), claude_model_names());
  EXPECT_TRUE(cli_model_chip_current(pw, "default"));
  EXPECT_FALSE(cli_model_chip_current(pw, "opus"));
  on_cli_model_chip(pw, 0, "opus");
  // Checked without waiting: the scripted agent only reads and never confirms a model, so the
  // alias has to be taken over when the request is made.
  EXPECT_EQ(f.pane(0).bridge->current_model_alias(), "opus");
  EXPECT_TRUE(cli_model_chip_current(pw, "opus"));
  EXPECT_FALSE(cli_model_chip_current(pw, "default"));
}

TEST(CliPermission, AllowCarriesTheWholeInputAndADroppedBridgeSendsNothing) {
  AgentsFixture f;
  auto pw = f.w();
  set_pane_mode(pw, 0, PaneMode::Claude);
  ASSERT_TRUE(f.pane(0).bridge);
  const std::string input = "{\"command\":\"" + std::string(5000, 'x') + "\"}";
  // The request is planted in the pane, as the fake agent never asks. Its third field is a short
  // text and its fourth the full input of 5014 bytes, so finding the latter in the agent's stdin
  // shows the answer was not built from the short one.
  f.pane(0).cli_permission = agent::bridge::event::PermissionRequest{"req-1", "Bash", "shown", input};
  respond_cli_perm(pw, true);
  EXPECT_FALSE(f.pane(0).cli_permission);
  // The agent reads in a process of its own, so its input is polled for rather than checked once.
  ASSERT_TRUE(wait_until([&] {
    const std::string in = f.fakes.stdin_of(Provider::Claude, 1);
    return in.find("req-1") != std::string::npos && in.find(input) != std::string::npos;
  })) << f.fakes.stdin_of(Provider::Claude, 1).size();

  f.pane(0).cli_permission = agent::bridge::event::PermissionRequest{"req-2", "Bash", "shown", "{}"};
  // With no bridge left to carry the answer, the request must still be cleared, or its card would
  // stay on the pane.
  f.pane(0).bridge.reset();
  respond_cli_perm(pw, false);
  EXPECT_FALSE(f.pane(0).cli_permission);
}


// The refusal Claude is told of is the user's, in the window's language.
TEST(CliPermission, ADenialTellsClaudeInTheWindowsLanguage) {
  AgentsFixture f;
  f.model.lang = brackwin_core::i18n::Lang::German;
  auto pw = f.w();
  set_pane_mode(pw, 0, PaneMode::Claude);
  ASSERT_TRUE(f.pane(0).bridge);
  f.pane(0).cli_permission = agent::bridge::event::PermissionRequest{"req-9", "Bash", "shown", "{}"};
  respond_cli_perm(pw, false);
  std::string line = agent::bridge::claude_deny_json("req-9", "Vom Benutzer abgelehnt");
  // The line ending is dropped so that the search compares the JSON alone.
  if (line.ends_with('\n')) line.pop_back();
  EXPECT_TRUE(wait_until([&] { return f.fakes.stdin_of(Provider::Claude, 1).find(line) != std::string::npos; }))
      << f.fakes.stdin_of(Provider::Claude, 1);
}

}  // namespace
}  // namespace brackwin
