// Prompts on a headless window over the real layers, with the fake `claude` and `codex`
// recording where and how they were started: a prompt stays with the pane it was typed
// in, a mode switch shows the conversation the new agent continues, and an @-mention
// reaches a CLI agent as a path it can open.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/tests/bridge_fakes.h"
#include "brackwin/panes/tests/transcripts.h"
#include "brackwin/root_view.h"
#include "brackwin/tests/harness.h"
#include "brackwin/workbench/folder_prompt.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/cli_sessions.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/project_name.h"
#include "brackwin_settings/settings.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace i18n = brackwin_core::i18n;
using agent::bridge::testing::FakeAgents;
using agent::bridge::testing::wait_until;
using brackwin_core::split::SplitLayout;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;

// A reply of one word, "fine", in each agent's own output; the Claude fake first reads
// the prompt line, the Codex fake has it on its command line.
std::string fine_reply(Provider provider) {
  if (provider == Provider::Claude) {
    return "read\n"
           R"(out {"type":"stream_event","event":{"delta":{"type":"text_delta","text":"fine"}}})" "\n"
           R"(out {"type":"result","is_error":false})" "\n"
           "sleep 30000";
  }
  return R"(out {"type":"item.completed","item":{"type":"agent_message","text":"fine"}})" "\n"
         "exit 0";
}

struct PanePrompts : testing::WindowSteps {
  FakeAgents fakes;
  fs::path first;

  PanePrompts() {
    fs::remove(brackwin_settings::default_settings_file());
    first = h.workdir() / "first";
    fs::create_directories(first);
    h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
    h.options.cli_host = fakes.host();
    h.options.cli_installed = [](Provider) { return true; };
    w = h.open_main();
    set([&](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.settings.pane_hint = false;
      v.model.claude_enabled = true;
      v.model.codex_enabled = true;
      v.model.split_layout = SplitLayout::Single;
      v.model.pane_roots = {first.string()};
      v.model.active_pane = 0;
      v.model.messages.clear();
      v.model.hidden_messages.clear();
      v.nb().ensure_pane_state(v);
    });
  }

  // Enter in the composer of the focused pane, with `text` as its draft.
  void enter(const std::string& text) {
    set([&](RootView& v) {
      v.model.set_draft(text);
      v.model.composer_focus = true;
      v.model.editor_focus = false;
    });
    h.key(w, "enter");
  }
  // Lets the window tick until `done` holds.
  bool tick_until(const std::function<bool()>& done) {
    return wait_until([&] {
      h.advance(50);
      return done();
    });
  }
  // The conversation of pane `pane` as the window keeps it.
  const Conversation& conversation(size_t pane) {
    RootView& v = view();
    return pane == v.model.active_pane ? v.model.messages : v.panes.panes[pane].messages;
  }
};

TEST(PanePrompts, APromptInAPaneWithoutAFolderWaitsThereAndGoesOutInTheFolderChosenForIt) {
  for (const Provider provider : {Provider::Claude, Provider::Codex}) {
    SCOPED_TRACE(provider == Provider::Claude ? "claude" : "codex");
    PanePrompts f;
    f.fakes.script(provider, fine_reply(provider));
    f.set([&](RootView& v) {
      v.model.split_layout = SplitLayout::LeftRight;
      v.model.pane_roots = {f.first.string(), std::nullopt};
      v.nb().ensure_pane_state(v);
      v.nb().focus_pane(v, 1);
      v.nb().set_pane_mode(v, 1, pane_mode_of(provider));
    });
    ASSERT_EQ(f.view().model.active_pane, 1u);
    EXPECT_EQ(f.view().panes.panes[1].mode, pane_mode_of(provider));

    f.enter("say fine");
    f.h.advance(200);
    EXPECT_FALSE(f.fakes.has_run(provider, 1)) << "no agent may run for a pane without a folder";
    EXPECT_EQ(f.view().model.draft, "say fine");
    EXPECT_EQ(f.text("send-refused/1"), i18n::t(f.view().model.lang, "send.no_folder"));
    EXPECT_TRUE(f.has("open-folder/1"));
    EXPECT_TRUE(f.conversation(1).empty());

    const fs::path second = f.h.workdir() / "second";
    fs::create_directories(second);
    f.set([&](RootView& v) { workbench::apply_folder_choice(v, 1, second.string()); });
    EXPECT_EQ(f.view().model.draft, "say fine");
    EXPECT_FALSE(f.has("send-refused/1"));
    EXPECT_FALSE(f.has("cli-resume-notice")) << "nothing was stopped";

    f.enter("say fine");
    ASSERT_TRUE(f.fakes.wait_run(provider, 1));
    EXPECT_EQ(FakeAgents::read_if_present(f.fakes.run_dir(provider, 1) / "cwd"), second.string());
    ASSERT_TRUE(f.tick_until([&] {
      const auto& c = f.conversation(1);
      return !c.empty() && c.back().role == ChatRole::Assistant && c.back().text.find("fine") != std::string::npos;
    }));
    const auto& c = f.conversation(1);
    EXPECT_TRUE(std::any_of(c.begin(), c.end(), [](const ChatMessage& m) {
      return m.role == ChatRole::User && m.text == "say fine";
    }));
    EXPECT_TRUE(f.conversation(0).empty()) << "the first pane saw nothing of it";
    EXPECT_FALSE(f.fakes.has_run(provider, 2));
  }
}

TEST(PanePrompts, SwitchingABuiltInPaneWithHistoryToClaudeShowsOnlyTheResumedTranscript) {
  PanePrompts f;
  f.fakes.script(Provider::Claude, "sleep 30000");
  const std::string root = f.first.string();
  testsupport::write_file(testsupport::test_home() / ".claude/projects" /
                              brackwin_core::cli_sessions::claude_dir_name(root) / "OLD.jsonl",
                          testing::claude_line("user", "older claude question") + "\n" +
                              testing::claude_line("assistant", "older claude answer") + "\n");
  const Conversation builtin = {{ChatRole::User, "built-in question"}, {ChatRole::Assistant, "built-in answer"}};
  std::string project, label;
  f.set([&](RootView& v) {
    v.model.new_session();
    v.model.adopt_session();
    v.model.messages = builtin;
    v.panes.panes[0].resume = "claude:OLD";
    project = brackwin_core::state::project_name_from_root(root);
    label = v.model.session_label;
  });
  ASSERT_TRUE(f.click("pane-claude/0"));
  // The transcript is read off the window's thread and shown at a tick.
  ASSERT_TRUE(f.tick_until([&] { return f.view().model.messages.size() >= 2; }));
  const auto& shown = f.view().model.messages;
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "older claude question");
  EXPECT_EQ(shown[1].text, "older claude answer");
  for (const auto& m : shown) EXPECT_EQ(m.text.find("built-in"), std::string::npos) << m.text;
  EXPECT_TRUE(f.view().panes.panes[0].cli_conversation);

  // The built-in conversation stays under its own session, on disk.
  f.view().sessions->wait_idle();
  const Conversation saved = brackwin_core::session::load_one_by_label(project, label);
  ASSERT_EQ(saved.size(), builtin.size()) << project << " / " << label;
  for (size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(saved[i].role, builtin[i].role);
    EXPECT_EQ(saved[i].text, builtin[i].text);
  }

  // Back to the built-in agent: its own conversation again.
  ASSERT_TRUE(f.click("pane-claude/0"));
  EXPECT_EQ(f.view().panes.panes[0].mode, PaneMode::Brak);
  EXPECT_EQ(f.view().model.messages, builtin);
}

// Whether `project` lists `label` on its card, and whether a stored session holds it.
struct Listed {
  bool card = false;
  bool stored = false;
};
Listed listed(RootView& v, const std::string& project, const std::string& label) {
  Listed out;
  for (const auto& p : v.model.projects) {
    if (p.name == project) out.card = std::find(p.sessions.begin(), p.sessions.end(), label) != p.sessions.end();
  }
  v.sessions->wait_idle();
  for (const auto& entry : brackwin_core::session::load_index()) {
    if (entry.project == project && entry.label == label) out.stored = true;
  }
  return out;
}

TEST(PanePrompts, AnEmptySessionThatItsPaneLeftIsNotKept) {
  for (const Provider provider : {Provider::Claude, Provider::Codex}) {
    SCOPED_TRACE(provider == Provider::Claude ? "claude" : "codex");
    PanePrompts f;
    f.fakes.script(provider, "sleep 30000");
    const fs::path second = f.h.workdir() / "second";
    fs::create_directories(second);
    const std::string project = brackwin_core::state::project_name_from_root(second.string());
    // A built-in pane gets a folder: a new session, neither listed nor stored while it
    // holds no prompt.
    f.set([&](RootView& v) { workbench::apply_folder_choice(v, 0, second.string()); });
    const std::string label = f.view().model.session_label;
    EXPECT_FALSE(listed(f.view(), project, label).card);
    EXPECT_FALSE(listed(f.view(), project, label).stored);

    // Switched to a CLI agent: the empty session goes, card and file.
    f.set([&](RootView& v) { v.nb().set_pane_mode(v, 0, pane_mode_of(provider)); });
    const Listed after = listed(f.view(), project, label);
    EXPECT_FALSE(after.card);
    EXPECT_FALSE(after.stored);

    // A CLI pane that gets another folder lists no built-in session there.
    const fs::path third = f.h.workdir() / "third";
    fs::create_directories(third);
    f.set([&](RootView& v) { workbench::apply_folder_choice(v, 0, third.string()); });
    for (const auto& p : f.view().model.projects) EXPECT_TRUE(p.sessions.empty()) << p.name;

    // Back to the built-in agent: a new session of its own, listed under its project
    // only once it holds a prompt.
    f.set([&](RootView& v) { v.nb().set_pane_mode(v, 0, PaneMode::Brak); });
    EXPECT_FALSE(listed(f.view(), brackwin_core::state::project_name_from_root(third.string()),
                        f.view().model.session_label)
                     .card);
  }
}

// A session with messages stays when its pane leaves it for another folder.
TEST(PanePrompts, ASessionWithMessagesStaysWhenItsPaneMoves) {
  PanePrompts f;
  const std::string project = brackwin_core::state::project_name_from_root(f.first.string());
  std::string label;
  f.set([&](RootView& v) {
    v.model.new_session();
    v.model.adopt_session();
    v.model.messages = {{ChatRole::User, "q"}, {ChatRole::Assistant, "a"}};
    label = v.model.session_label;
  });
  const fs::path second = f.h.workdir() / "second";
  fs::create_directories(second);
  f.set([&](RootView& v) { workbench::apply_folder_choice(v, 0, second.string()); });
  const Listed after = listed(f.view(), project, label);
  EXPECT_TRUE(after.card);
  EXPECT_TRUE(after.stored);
}

TEST(PanePrompts, AMentionReachesACliAgentAsThePathFromItsFolder) {
  PanePrompts f;
  f.fakes.script(Provider::Claude, "readall");
  testsupport::write_file(f.first / "src" / "greet.c", "int main(void) { return 0; }\n");
  f.set([&](RootView& v) {
    v.rescan_project(f.first.string());
    v.nb().set_pane_mode(v, 0, PaneMode::Claude);
  });
  f.set([](RootView& v) {
    v.model.set_draft("look at @gre");
    v.model.composer_focus = true;
    v.model.editor_focus = false;
  });
  f.h.key(f.w, "tab");
  EXPECT_EQ(f.view().model.draft, "look at @greet.c ");
  f.h.key(f.w, "enter");
  ASSERT_TRUE(wait_until([&] {
    return f.fakes.stdin_of(Provider::Claude, 1).find("look at @src/greet.c") != std::string::npos;
  })) << f.fakes.stdin_of(Provider::Claude, 1);
  EXPECT_TRUE(f.view().model.attachments.empty());
}

}  // namespace
}  // namespace brackwin
