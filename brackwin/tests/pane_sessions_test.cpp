// Each pane owns its conversation: one session per pane, titled from the pane's own
// first prompt, open in one pane at most, saved without losing a turn, and a stored pane
// conversation only comes back into a pane of its own agent and folder. Turns go to a
// stand-in gateway on 127.0.0.1; CLI agents are the recording stand-ins.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/account_token_source.h"
#include "agent/tests/bridge_fakes.h"
#include "agent/tests/fake_gateway.h"
#include "agent/worker.h"
#include "brackwin/messages/agent_notes.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin/panes_entries.h"
#include "brackwin/panes/view/pane_views.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/session_cards.h"
#include "brackwin/tests/harness.h"
#include "brackwin/workbench/folder_prompt.h"
#include "brackwin/workbench/sidebar.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/cli_sessions.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/project_name.h"
#include "brackwin_core/session.h"
#include "brackwin_core/session_persistence.h"
#include "brackwin_core/window_state.h"
#include "brackwin_settings/settings.h"
#include "braklog/keep_aside.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace session = brackwin_core::session;
using agent::bridge::testing::FakeAgents;
using agent::bridge::testing::wait_until;
using brackwin_core::split::SplitLayout;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;
using brackwin_core::state::Lang;

constexpr const char* kReply = "stored reply";

agent_test::FakeGateway answering_gateway() { return agent_test::FakeGateway(agent_test::FakeGateway::answering(kReply)); }

Conversation turns(std::initializer_list<const char*> prompts) {
  Conversation out;
  for (const char* p : prompts) {
    out.push_back({ChatRole::User, p});
    out.push_back({ChatRole::Assistant, kReply});
  }
  return out;
}

std::string project_of(const fs::path& folder) { return brackwin_core::state::project_name_from_root(folder.string()); }

// A main window with `folders.size()` panes side by side, one folder each, signed in,
// the sidebar shown.
struct PaneSessions : testing::WindowSteps {
  agent_test::FakeGateway gateway = answering_gateway();
  FakeAgents fakes;
  std::vector<fs::path> folders;

  explicit PaneSessions(std::vector<std::string> names) {
    for (const auto& n : names) {
      folders.push_back(h.workdir() / n);
      fs::create_directories(folders.back());
    }
    h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
    h.options.cli_host = fakes.host();
    h.options.cli_installed = [](Provider) { return true; };
    w = h.open_main();
    prepare(w);
    set([&](RootView& v) {
      v.model.set_split_layout(folders.size() > 1 ? SplitLayout::LeftRight : SplitLayout::Single);
      v.nb().ensure_pane_state(v);
      // As a user gives a pane its folder.
      for (size_t i = 0; i < folders.size(); ++i) workbench::apply_folder_choice(v, i, folders[i].string());
      v.nb().focus_pane(v, 0);
    });
  }

  void prepare(ui::Window* window) { prepare_window(h, window); }

  static void prepare_window(testing::WindowHarness& h, ui::Window* window) {
    h.with_view(window, [](RootView& v, RootCx&) {
      v.composer.tokens = std::make_shared<agent::AccountTokenSource>(
          std::make_shared<auth::Account>(v.shell.project_root / "account.json", "", nullptr));
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.settings.pane_hint = false;
      v.model.shell = brackwin_core::state::Shell::Workbench;
      v.model.left_panel_open = true;
    });
    h.advance(50);
  }

  const Conversation& conversation(size_t pane) {
    RootView& v = view();
    return pane == v.model.active_pane ? v.model.messages : v.panes.panes[pane].messages;
  }

  // Focuses pane `pane`, sends `text` from it and waits for the reply.
  void send(size_t pane, const std::string& text) {
    set([&](RootView& v) { v.nb().focus_pane(v, pane); });
    const size_t before = conversation(pane).size();
    set([&](RootView& v) {
      v.model.set_draft(text);
      v.model.composer_focus = true;
      v.model.editor_focus = false;
    });
    h.key(w, "enter");
    ASSERT_TRUE(wait_until([&] {
      h.advance(50);
      const auto& c = conversation(pane);
      return !view().panes.panes[pane].shared.running->load() && c.size() == before + 2 && c.back().text == kReply;
    })) << "no reply in pane " << pane;
    h.advance(50);
  }

  // Sends `text` from the focused pane and ticks until its last message says `shown`
  // (the reply may still be running).
  bool send_until(const std::string& text, const std::function<bool(const std::string&)>& shown) {
    set([&](RootView& v) {
      v.model.set_draft(text);
      v.model.composer_focus = true;
      v.model.editor_focus = false;
    });
    h.key(w, "enter");
    return wait_until([&] {
      h.advance(50);
      const auto& m = view().model.messages;
      return !m.empty() && shown(m.back().text);
    });
  }

  // The id of the sidebar row of (project, label), as drawn now.
  std::string row_of(const std::string& project, const std::string& label) {
    set([](RootView&) {});
    const RootView& v = view();
    for (size_t i = 0; i < v.model.projects.size(); ++i) {
      if (v.model.projects[i].name != project) continue;
      const auto& labels = v.model.projects[i].sessions;
      for (size_t j = 0; j < labels.size(); ++j) {
        if (labels[j] == label) return fmt::format("session/{}/{}", i, j);
      }
    }
    ADD_FAILURE() << "no row for " << project << "/" << label;
    return "";
  }

  // Every (project/label) the index lists, in order.
  static std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& e : session::load_index()) out.push_back(e.project + "/" + e.label);
    return out;
  }
};

TEST(PaneSessions, ARowOfASessionShownInAnotherPaneFocusesThatPaneAndNoTurnIsLost) {
  PaneSessions f({"beta", "beta"});
  // Both panes in one project: pane 1 works in the same folder as pane 0.
  f.set([&](RootView& v) { v.model.set_pane_root(1, f.folders[0].string()); });
  const std::string project = project_of(f.folders[0]);
  f.send(0, "first from zero");
  const std::string label = f.view().model.session_label;
  EXPECT_EQ(label, "first from zero");

  // Pane 1 asks for that session: pane 0, which has it, takes the focus; no copy.
  f.set([&](RootView& v) { v.nb().focus_pane(v, 1); });
  ASSERT_TRUE(f.click(f.row_of(project, label)));
  f.h.advance(50);
  EXPECT_EQ(f.view().model.active_pane, 0u);
  EXPECT_TRUE(f.view().panes.panes[1].messages.empty());
  EXPECT_EQ(f.view().panes.panes[1].session_label, "");
  f.send(0, "second from zero");

  // Moved: pane 0 starts anew, pane 1 opens the session and goes on with it.
  f.set([&](RootView& v) { v.model.new_session(); });
  f.set([&](RootView& v) { v.nb().focus_pane(v, 1); });
  ASSERT_TRUE(f.click(f.row_of(project, label)));
  f.h.advance(50);
  EXPECT_EQ(f.view().model.active_pane, 1u);
  EXPECT_EQ(f.view().model.messages, turns({"first from zero", "second from zero"}));
  f.send(1, "third from one");

  ASSERT_TRUE(session::SessionPersistence::flush());
  // What the next start reads: every turn of both panes, each once.
  EXPECT_EQ(session::load_one_by_label(project, label),
            turns({"first from zero", "second from zero", "third from one"}));
  EXPECT_EQ(PaneSessions::listed(), std::vector<std::string>{project + "/" + label});
}

// A session is open in one place at a time across windows too: its row clicked in a
// second window focuses the first window's pane that shows it, and the second window
// takes no copy of its own to send from or to store.
TEST(PaneSessions, ASessionShownInAnotherWindowIsFocusedThereNotOpenedTwice) {
  PaneSessions f({"beta", "beta"});
  f.set([&](RootView& v) { v.model.set_pane_root(1, f.folders[0].string()); });
  const std::string project = project_of(f.folders[0]);
  f.send(1, "first in window one");
  const std::string label = f.view().model.session_label;
  f.set([&](RootView& v) { v.nb().focus_pane(v, 0); });
  ASSERT_EQ(f.view().model.active_pane, 0u);

  ASSERT_TRUE(session::SessionPersistence::flush());
  auto* second = f.h.open_new(f.folders[0].string());
  PaneSessions::prepare_window(f.h, second);
  f.h.with_view(second, [&](RootView& v, RootCx& cx) {
    // The row of its project, or (not listed yet) the one of the folder it shows.
    size_t index = v.model.projects.size();
    for (size_t i = 0; i < v.model.projects.size(); ++i) {
      if (v.model.projects[i].name == project) index = i;
    }
    workbench::on_session_click(v, index, label);
    cx.notify();
  });
  f.h.advance(50);
  EXPECT_EQ(f.view().model.active_pane, 1u) << "the first window's pane that shows it has the focus";
  EXPECT_NE(f.h.view(second).model.session_label, label);
  EXPECT_TRUE(f.h.view(second).model.messages.empty());

  // Only the first window goes on with it; what the next start reads holds each turn once.
  f.send(1, "second in window one");
  f.h.with_view(second, [](RootView& v, RootCx&) { v.save_session(); });
  ASSERT_TRUE(session::SessionPersistence::flush());
  EXPECT_EQ(session::load_one_by_label(project, label), turns({"first in window one", "second in window one"}));
  EXPECT_EQ(PaneSessions::listed(), std::vector<std::string>{project + "/" + label});
}

TEST(PaneSessions, EachSessionIsTitledFromItsOwnFirstPromptAndHoldsEachTurnOnce) {
  PaneSessions f({"delta", "epsilon"});
  f.send(0, "delta one");
  f.send(1, "epsilon one");
  f.send(0, "delta two");
  f.send(1, "epsilon two");
  ASSERT_TRUE(session::SessionPersistence::flush());
  EXPECT_EQ(PaneSessions::listed(), (std::vector<std::string>{"delta/delta one", "epsilon/epsilon one"}));
  EXPECT_EQ(session::load_one_by_label("delta", "delta one"), turns({"delta one", "delta two"}));
  EXPECT_EQ(session::load_one_by_label("epsilon", "epsilon one"), turns({"epsilon one", "epsilon two"}));
  // The sidebar lists each under its own project only.
  for (const auto& p : f.view().model.projects) {
    if (p.name == "delta") {
      EXPECT_EQ(p.sessions, std::vector<std::string>{"delta one"});
    }
    if (p.name == "epsilon") {
      EXPECT_EQ(p.sessions, std::vector<std::string>{"epsilon one"});
    }
  }
}

TEST(PaneSessions, NoEmptySessionIsListedAndTheFirstPromptListsOne) {
  PaneSessions f({"gamma", "kappa"});
  // Focusing panes and giving them folders stores and lists nothing.
  f.set([&](RootView& v) { v.nb().focus_pane(v, 1); });
  f.set([&](RootView& v) { v.nb().focus_pane(v, 0); });
  f.set([&](RootView& v) { v.save_session(); });
  ASSERT_TRUE(session::SessionPersistence::flush());
  EXPECT_TRUE(PaneSessions::listed().empty());
  for (const auto& p : f.view().model.projects) EXPECT_TRUE(p.sessions.empty()) << p.name;

  f.send(1, "kappa first");
  ASSERT_TRUE(session::SessionPersistence::flush());
  EXPECT_EQ(PaneSessions::listed(), std::vector<std::string>{"kappa/kappa first"});
}

TEST(PaneSessions, AClaudeConversationNeverComesBackIntoABuiltInPane) {
  const Conversation claude_talk = {{ChatRole::User, "secret claude prompt"}, {ChatRole::Assistant, "claude answer"}};
  auto gateway = answering_gateway();
  testing::WindowHarness h;
  h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
  const fs::path project_a = h.workdir() / "alpha";
  fs::create_directories(project_a);
  // The last run: a Claude pane in alpha; then the settings file was damaged (the
  // defaults: one built-in pane in the folder the program starts in).
  ASSERT_TRUE(session::save_panes(session::default_sessions_file(), {claude_talk}).ok());
  ASSERT_TRUE(session::save_pane_owners(session::default_pane_owners_file(),
                                        {session::PaneOwner{"claude", project_a.string(), std::nullopt, std::nullopt}})
                  .ok());
  testsupport::write_file(brackwin_settings::default_settings_file(), "{\"lang\": ");

  ui::Window* w = nullptr;
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(fmt::format("start {}", start));
    w = h.open_main();
    PaneSessions::prepare_window(h, w);
    const RootView& v = h.view(w);
    EXPECT_TRUE(v.model.messages.empty());
    for (const auto& p : v.panes.panes) EXPECT_TRUE(p.messages.empty());
    h.with_view(w, [](RootView& view, RootCx&) { view.save_session(); });
    ASSERT_TRUE(session::SessionPersistence::flush());
    // Still stored as it was, for a pane of its own agent and folder.
    const auto taken = session::match_stored_panes(session::load_panes(session::default_sessions_file()),
                                                   session::load_pane_owners(session::default_pane_owners_file()),
                                                   {{"claude", project_a.string()}});
    ASSERT_TRUE(taken[0].has_value());
    EXPECT_EQ(session::load_panes(session::default_sessions_file())[*taken[0]], claude_talk);
  }
  // A prompt in the built-in pane sends none of it.
  h.type(w, "three word prompt");
  h.key(w, "enter");
  ASSERT_TRUE(wait_until([&] {
    h.advance(50);
    const auto& m = h.view(w).model.messages;
    return !m.empty() && m.back().text == kReply;
  }));
  ASSERT_FALSE(gateway.requests().empty());
  for (const auto& request : gateway.requests()) {
    EXPECT_EQ(request.body.find("secret claude prompt"), std::string::npos);
  }
}

TEST(PaneSessions, AskFirstOnAClaudePaneSurvivesARestart) {
  PaneSessions f({"alpha"});
  f.fakes.script(Provider::Claude, "sleep 30000");
  f.set([&](RootView& v) { v.nb().set_pane_mode(v, 0, PaneMode::Claude); });
  ASSERT_TRUE(f.fakes.wait_run(Provider::Claude, 1));
  // Shift+Tab until "Ask first" (the agent's "default" mode).
  for (int i = 0; i < 4 && f.view().panes.panes[0].bridge->perm() != 0; ++i) {
    f.set([&](RootView& v) { ViewPanes panes(v); cycle_cli_perm(panes.window()); });
  }
  ASSERT_EQ(f.view().panes.panes[0].bridge->perm(), 0);
  f.set([&](RootView& v) { v.persist_settings(); });

  auto* again = f.h.open_main();
  (void)again;
  ASSERT_TRUE(wait_until([&] {
    f.h.advance(50);
    return f.fakes.has_run(Provider::Claude, 2);
  }));
  const auto argv = f.fakes.argv(Provider::Claude, 2);
  const auto at = std::find(argv.begin(), argv.end(), "--permission-mode");
  ASSERT_NE(at, argv.end());
  ASSERT_NE(at + 1, argv.end());
  EXPECT_EQ(*(at + 1), "default");
}

TEST(PaneSessions, ALanguageChosenInASecondWindowIsEveryWindowsAfterARestart) {
  PaneSessions f({"alpha"});
  auto* second = f.h.open_new(std::nullopt);
  f.prepare(second);
  f.h.with_view(second, [](RootView& v, RootCx&) {
    v.model.lang = Lang::Korean;
    v.shell.font_size = 18.0f;
    v.persist_settings();
  });
  f.h.advance(100);
  EXPECT_EQ(f.view().model.lang, Lang::Korean) << "the main window follows at once";
  const auto stored = brackwin_settings::Settings::load(brackwin_settings::default_settings_file());
  EXPECT_EQ(stored.lang, "ko");
  EXPECT_EQ(stored.font_size, 18.0f);
  auto* restarted = f.h.open_main();
  EXPECT_EQ(f.h.view(restarted).model.lang, Lang::Korean);
  EXPECT_EQ(f.h.view(restarted).shell.font_size, 18.0f);
}

TEST(PaneSessions, EachDamagedRecordIsToldOnceNamingTheKeptCopy) {
  braklog::take_record_notices();
  testsupport::write_file(brackwin_settings::default_settings_file(), "{ damaged");
  PaneSessions f({"alpha"});
  // Said at start, before anything is saved.
  f.h.advance(100);
  const std::string toast = f.view().shell.toast;
  EXPECT_NE(toast.find("settings.json.corrupt-"), std::string::npos) << toast;
  // Once: nothing more is waiting, and the next save is quiet.
  f.set([&](RootView& v) { v.persist_settings(); });
  f.h.advance(100);
  EXPECT_TRUE(f.view().shell.record_notices.empty());
  EXPECT_TRUE(braklog::take_record_notices().empty());
}

TEST(PaneSessions, ADamagedSessionIndexIsRebuiltAtStartAndSaidOnce) {
  auto gateway = answering_gateway();
  testing::WindowHarness h;
  h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
  const std::string project = project_of(h.workdir());
  for (const char* prompt : {"one", "two", "three"}) {
    ASSERT_TRUE(session::save_one_session(project, prompt, turns({prompt})).ok());
  }
  const std::string text = testsupport::read_file(session::index_path());
  testsupport::write_file(session::index_path(), text.substr(0, text.size() / 3));
  braklog::take_record_notices();

  auto* w = h.open_main();
  PaneSessions::prepare_window(h, w);
  auto sessions_of_project = [&] {
    for (const auto& p : h.view(w).model.projects) {
      if (p.name == project) {
        auto labels = p.sessions;
        std::sort(labels.begin(), labels.end());
        return labels;
      }
    }
    return std::vector<std::string>{};
  };
  ASSERT_TRUE(wait_until([&] {
    h.advance(50);
    return sessions_of_project().size() == 3;
  }));
  EXPECT_EQ(sessions_of_project(), (std::vector<std::string>{"one", "three", "two"}));
  // One toast: rebuilt (not reset), naming the kept copy.
  const std::string said = brackwin_core::i18n::tf2(h.view(w).model.lang, "record.rebuilt_kept",
                                                    session::index_path().string(), session::index_path().string());
  ASSERT_TRUE(wait_until([&] {
    h.advance(50);
    return h.view(w).shell.toast.starts_with(said + ".corrupt-");
  })) << h.view(w).shell.toast;
  // The next save keeps all three listed, and nothing more is said about the index.
  h.type(w, "four");
  h.key(w, "enter");
  ASSERT_TRUE(wait_until([&] {
    h.advance(50);
    const auto& m = h.view(w).model.messages;
    return !m.empty() && m.back().text == kReply;
  }));
  ASSERT_TRUE(session::SessionPersistence::flush());
  EXPECT_EQ(session::load_index().size(), 4u);
  EXPECT_TRUE(braklog::take_record_notices().empty());
}

// What a compaction moved out of view stays out of view with its pane: focused away,
// the pane keeps its split, its session file and the panes file store it marked, and
// after a restart the pane shows the same split when it is focused again.
TEST(PaneSessions, APaneWithoutTheFocusKeepsItsPartOutOfViewAcrossARestart) {
  PaneSessions f({"alpha", "beta"});
  for (const char* prompt : {"one", "two", "three"}) f.send(0, prompt);
  // As `/compact` leaves it: the first turn folded by the summary, out of view.
  f.set([](RootView& v) {
    v.model.show_conversation(v.model.whole_conversation(), 2);
    v.model.folded = 2;
  });
  // (A list this short shows its earlier part by itself; what was folded stays folded.)
  f.set([](RootView& v) { v.nb().focus_pane(v, 1); });
  EXPECT_EQ(f.view().panes.panes[0].folded, 2u);
  f.set([](RootView& v) { v.nb().focus_pane(v, 0); });
  EXPECT_EQ(f.view().model.folded, 2u) << "the split comes back with the focus";
  f.set([](RootView& v) { v.nb().focus_pane(v, 1); });
  const std::string label = f.view().panes.panes[0].session_label;
  ASSERT_FALSE(label.empty());
  // The quit's saves.
  f.set([](RootView& v) {
    v.persist_settings();
    v.save_session();
  });
  ASSERT_TRUE(session::SessionPersistence::flush());
  const auto stored = session::load_one_split(project_of(f.folders[0]), label);
  EXPECT_EQ(stored.messages, turns({"one", "two", "three"}));
  EXPECT_EQ(stored.hidden, 2u);

  auto* again = f.h.open_main();
  PaneSessions::prepare_window(f.h, again);
  EXPECT_EQ(f.h.view(again).panes.panes[0].hidden, 2u);
  f.h.with_view(again, [](RootView& v, RootCx&) { v.nb().focus_pane(v, 0); });
  const RootView& v = f.h.view(again);
  EXPECT_EQ(v.model.folded, 2u);
  EXPECT_EQ(v.model.whole_conversation(), turns({"one", "two", "three"}));
}

// Stop cuts a Claude reply; after a restart the pane shows the agent's transcript,
// which knows nothing of the stop, and the reply still carries its mark.
TEST(PaneSessions, AStoppedClaudeReplyKeepsItsMarkAfterARestart) {
  PaneSessions f({"alpha"});
  f.fakes.script(Provider::Claude,
                 R"(out {"type":"system","subtype":"init","model":"claude-sonnet-4","session_id":"S1"})" "\n"
                 "read\n"
                 R"(out {"type":"stream_event","event":{"delta":{"type":"text_delta","text":"It starts"}}})" "\n"
                 "sleep 30000");
  f.set([&](RootView& v) { v.nb().set_pane_mode(v, 0, PaneMode::Claude); });
  ASSERT_TRUE(f.fakes.wait_run(Provider::Claude, 1));
  ASSERT_TRUE(f.send_until("explain it", [](const std::string& t) { return t.find("It starts") != std::string::npos; }));
  ASSERT_TRUE(f.click("send"));  // the Stop button while the turn runs
  ASSERT_TRUE(wait_until([&] {
    f.h.advance(50);
    return f.view().model.messages.back().text.ends_with(agent::kStoppedText);
  }));
  // What the agent keeps of the session: the prompt and the part it wrote, no stop.
  testsupport::write_file(testsupport::test_home() / ".claude/projects" /
                              brackwin_core::cli_sessions::claude_dir_name(f.view().model.pane_roots[0].value_or("")) / "S1.jsonl",
                          R"({"type":"user","message":{"role":"user","content":"explain it"}})" "\n"
                          R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"It starts"}]}})" "\n");
  // The quit's saves.
  f.set([&](RootView& v) {
    v.persist_settings();
    v.save_session();
  });
  ASSERT_TRUE(session::SessionPersistence::flush());

  auto* again = f.h.open_main();
  PaneSessions::prepare_window(f.h, again);
  const RootView& v = f.h.view(again);
  ASSERT_EQ(v.panes.panes[0].mode, PaneMode::Claude);
  EXPECT_EQ(v.model.messages,
            (Conversation{{ChatRole::User, "explain it"}, {ChatRole::Assistant, "It starts" + std::string(agent::kStoppedText)}}));
  EXPECT_EQ(notes_in_language(v.model.messages.back().text, Lang::English), "It starts\n⏹ Stopped\n");
  // And it stays the pane's: stored again, it comes back at the next start too.
  f.h.with_view(again, [](RootView& view, RootCx&) { view.save_session(); });
  ASSERT_TRUE(session::SessionPersistence::flush());
  const auto owners = session::load_pane_owners(session::default_pane_owners_file());
  ASSERT_TRUE(owners && !owners->empty());
  EXPECT_EQ((*owners)[0].stopped, "explain it");
}

// A secondary window keeps the mark too: its state file names the stopped turn, and
// the window brought back marks the agent's transcript with it and stores it again.
TEST(PaneSessions, AStoppedReplyInASecondaryWindowKeepsItsMarkWhenTheWindowComesBack) {
  namespace window_state = brackwin_core::window_state;
  PaneSessions f({"alpha"});
  f.fakes.script(Provider::Claude,
                 R"(out {"type":"system","subtype":"init","model":"claude-sonnet-4","session_id":"S2"})" "\n"
                 "sleep 30000");
  const std::string root = f.folders[0].string();
  testsupport::write_file(testsupport::test_home() / ".claude/projects" /
                              brackwin_core::cli_sessions::claude_dir_name(root) / "S2.jsonl",
                          R"({"type":"user","message":{"role":"user","content":"explain it"}})" "\n"
                          R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"It starts"}]}})" "\n");
  const Conversation marked{{ChatRole::User, "explain it"},
                            {ChatRole::Assistant, "It starts" + std::string(agent::kStoppedText)}};
  window_state::WindowState saved;
  saved.pane_roots = {root};
  saved.pane_mode = {"claude"};
  saved.pane_cli_session = {"claude:S2"};
  saved.panes_messages = {marked};
  saved.pane_stopped = {"explain it"};

  auto* second = f.h.open_restored("w-stopped", saved);
  PaneSessions::prepare_window(f.h, second);
  ASSERT_TRUE(f.fakes.wait_run(Provider::Claude, 1));
  {
    const RootView& v = f.h.view(second);
    ASSERT_EQ(v.panes.panes[0].mode, PaneMode::Claude);
    EXPECT_EQ(v.model.messages, marked) << "the transcript replaced the stored copy and got the mark";
    ASSERT_TRUE(v.panes.panes[0].cli_turn.has_value());
    EXPECT_TRUE(v.panes.panes[0].cli_turn->stopped);
  }
  f.h.with_view(second, [](RootView& view, RootCx&) { view.persist_window_state(); });
  ASSERT_TRUE(session::SessionPersistence::flush());
  const auto again = window_state::load("w-stopped");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->pane_stopped, (std::vector<std::optional<std::string>>{"explain it"}));
}

// A built-in reply is stored as it streams, about a second behind the screen, marked
// as cut off until its turn ends: a program killed meanwhile shows, at its next start,
// what was saved with that mark; a turn that ends stores the whole reply unmarked.
TEST(PaneSessions, AStreamingBuiltInReplyIsStoredAsItGrowsAndACrashShowsItCutOff) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  PaneSessions f({"alpha"});
  agent_test::FakeGateway slow([release](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.start_chunked(200);
    c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"First part.\"}}]}\n\n");
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\" The rest.\"}}]}\n\n");
    c.chunk("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
    c.chunk("data: [DONE]\n\n");
    c.end_chunked();
  });
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { flag->store(true); }
  } released_at_end{release};
  // The pane's folder is in the settings, as choosing it leaves it.
  f.set([](RootView& v) { v.persist_settings(); });

  ASSERT_TRUE(f.send_until("tell a story", [](const std::string& t) { return t == "First part."; }));
  const std::string marked = "First part." + cut_off_mark();
  auto stored_reply = [] {
    const auto panes = session::load_panes(session::default_sessions_file());
    return panes.empty() || panes[0].empty() ? std::string() : panes[0].back().text;
  };
  // About a second later the streamed part is on disk, marked.
  ASSERT_TRUE(wait_until([&] {
    f.h.advance(100);
    return session::SessionPersistence::flush() && stored_reply() == marked;
  }));
  const Conversation session_file = session::load_one_by_label(project_of(f.folders[0]), f.view().model.session_label);
  ASSERT_FALSE(session_file.empty());
  EXPECT_EQ(session_file.back().text, marked);

  // What a kill now leaves on disk.
  testsupport::TempDir left;
  const fs::path data = session::data_dir();
  for (const char* name : {"sessions.json", "pane_owners.json", "sessions"}) {
    fs::copy(data / name, left / name, fs::copy_options::recursive);
  }

  // The turn ends: the whole reply is stored, unmarked.
  release->store(true);
  ASSERT_TRUE(wait_until([&] {
    f.h.advance(50);
    return !f.view().panes.panes[0].shared.running->load() &&
           f.view().model.messages.back().text == "First part. The rest.";
  }));
  f.h.advance(50);
  ASSERT_TRUE(session::SessionPersistence::flush());
  EXPECT_EQ(stored_reply(), "First part. The rest.");

  // The start after the kill.
  for (const char* name : {"sessions.json", "pane_owners.json", "sessions"}) {
    fs::remove_all(data / name);
    fs::copy(left / name, data / name, fs::copy_options::recursive);
  }
  auto* again = f.h.open_main();
  PaneSessions::prepare_window(f.h, again);
  const auto& shown = f.h.view(again).model.messages;
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (ChatMessage{ChatRole::User, "tell a story"}));
  EXPECT_EQ(shown[1].text, marked);
  EXPECT_EQ(notes_in_language(shown[1].text, Lang::English),
            "First part.\n⚠ Cut off: the program ended before this reply was finished\n");
  EXPECT_EQ(notes_in_language(shown[1].text, Lang::German),
            "First part.\n⚠ Abgebrochen: Das Programm wurde beendet, bevor diese Antwort fertig war\n");
}

// A lost panes file moves no conversation: a built-in pane on one project and a Claude
// pane with the focus on another, quit, the panes file deleted (or cut). After the start
// the Claude conversation is in no built-in pane and in no request to the gateway; the
// built-in pane has its own session back from its own records, and a cut file is said
// at the start, before anything is saved.
TEST(PaneSessions, ALostPanesFileBringsNoClaudeConversationIntoABuiltInPane) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "deleted");
    PaneSessions f({"alpha", "beta"});
    f.send(0, "built-in prompt");
    f.fakes.script(Provider::Claude,
                   R"(out {"type":"system","subtype":"init","model":"claude-sonnet-4","session_id":"S2"})" "\n"
                   "read\n"
                   R"(out {"type":"stream_event","event":{"delta":{"type":"text_delta","text":"claude answer"}}})" "\n"
                   R"(out {"type":"result","is_error":false})" "\n"
                   "sleep 30000");
    f.set([&](RootView& v) { v.nb().set_pane_mode(v, 1, PaneMode::Claude); });
    ASSERT_TRUE(f.fakes.wait_run(Provider::Claude, 1));
    f.set([](RootView& v) { v.nb().focus_pane(v, 1); });
    ASSERT_TRUE(f.send_until("secret claude prompt", [](const std::string& t) { return t == "claude answer"; }));
    // The quit's saves.
    f.set([&](RootView& v) {
      v.persist_settings();
      v.save_session();
    });
    ASSERT_TRUE(session::SessionPersistence::flush());
    ASSERT_NE(testsupport::read_file(session::current_session_file()).find("secret claude prompt"), std::string::npos);
    const fs::path panes_file = session::default_sessions_file();
    if (cut) {
      const std::string text = testsupport::read_file(panes_file);
      testsupport::write_file(panes_file, text.substr(0, text.size() / 2));
    } else {
      fs::remove(panes_file);
    }
    braklog::take_record_notices();
    const size_t requests_before = f.gateway.requests().size();

    auto* again = f.h.open_main();
    // Said at the start: the cut file is kept aside before any save (the notice is still
    // waiting, or a window has taken it to show).
    const auto notices = braklog::take_record_notices();
    bool said = std::any_of(notices.begin(), notices.end(),
                            [&](const braklog::RecordNotice& n) { return n.file == panes_file; });
    for (ui::Window* window : {f.w, again}) {
      const auto& shell = f.h.view(window).shell;
      said |= shell.toast.find(panes_file.string()) != std::string::npos;
      for (const auto& text : shell.record_notices) said |= text.find(panes_file.string()) != std::string::npos;
    }
    EXPECT_EQ(said, cut);
    EXPECT_EQ(fs::exists(panes_file), false);
    PaneSessions::prepare_window(f.h, again);
    auto holds_claude_talk = [](const Conversation& c) {
      return std::any_of(c.begin(), c.end(), [](const ChatMessage& m) {
        return m.text.find("secret claude prompt") != std::string::npos || m.text.find("claude answer") != std::string::npos;
      });
    };
    {
      const RootView& v = f.h.view(again);
      ASSERT_EQ(v.panes.panes.size(), 2u);
      EXPECT_EQ(v.panes.panes[1].mode, PaneMode::Claude);
      for (size_t i = 0; i < v.panes.panes.size(); ++i) {
        if (v.panes.panes[i].mode != PaneMode::Brak) continue;
        const Conversation& c = i == v.model.active_pane ? v.model.messages : v.panes.panes[i].messages;
        EXPECT_FALSE(holds_claude_talk(c)) << "pane " << i;
      }
      // The built-in pane's own session comes back from its own records.
      const Conversation& first = v.model.active_pane == 0 ? v.model.messages : v.panes.panes[0].messages;
      EXPECT_EQ(first, turns({"built-in prompt"}));
    }
    // A prompt in the built-in pane sends none of it, and stores none of it.
    f.h.with_view(again, [](RootView& v, RootCx&) {
      v.nb().focus_pane(v, 0);
      v.model.set_draft("next prompt");
      v.model.composer_focus = true;
      v.model.editor_focus = false;
    });
    f.h.key(again, "enter");
    ASSERT_TRUE(wait_until([&] {
      f.h.advance(50);
      const RootView& v = f.h.view(again);
      return !v.panes.panes[0].shared.running->load() && !v.model.messages.empty() &&
             v.model.messages.back().text == kReply && v.model.messages.size() == 4;
    }));
    const auto requests = f.gateway.requests();
    ASSERT_GT(requests.size(), requests_before);
    for (size_t r = requests_before; r < requests.size(); ++r) {
      EXPECT_EQ(requests[r].body.find("secret claude prompt"), std::string::npos);
    }
    ASSERT_TRUE(session::SessionPersistence::flush());
    for (const auto& entry : session::load_index()) {
      EXPECT_FALSE(holds_claude_talk(session::load_one_by_label(entry.project, entry.label))) << entry.label;
    }
  }
}

// The streamed reply is one message of its turn whatever pane has the focus: it streams
// in the right pane while the focus moves away and a layout change hides the pane, ends
// there, and every save on the way (some racing the turn's end) stores it once, marked
// as cut off only while it runs.
TEST(PaneSessions, AReplyEndingOutOfFocusOrOutOfViewIsStoredOnce) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  PaneSessions f({"alpha", "beta"});
  agent_test::FakeGateway slow([release](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.start_chunked(200);
    c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"First part.\"}}]}\n\n");
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\" The rest.\"}}]}\n\n");
    c.chunk("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
    c.chunk("data: [DONE]\n\n");
    c.end_chunked();
  });
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { flag->store(true); }
  } released_at_end{release};
  const std::string project = project_of(f.folders[1]);
  auto save = [&] {
    f.set([](RootView& v) { v.save_session(); });
    f.h.advance(50);
  };
  auto label_of_pane_1 = [&] {
    const RootView& v = f.view();
    return v.model.active_pane == 1 ? v.model.session_label : v.panes.panes[1].session_label;
  };
  const std::string whole = "First part. The rest.";
  const std::string marked = "First part." + cut_off_mark();

  f.set([](RootView& v) { v.nb().focus_pane(v, 1); });
  ASSERT_TRUE(f.send_until("tell a story", [](const std::string& t) { return t == "First part."; }));
  save();
  // The layout hides the focused pane, then shows it again; the focus goes back and forth.
  f.set([](RootView& v) { on_split_layout_click(v, SplitLayout::Single); });
  ASSERT_EQ(f.view().model.active_pane, 0u);
  save();
  f.set([](RootView& v) { on_split_layout_click(v, SplitLayout::LeftRight); });
  save();
  f.set([](RootView& v) { v.nb().focus_pane(v, 1); });
  save();
  f.set([](RootView& v) { v.nb().focus_pane(v, 0); });
  save();
  f.set([](RootView& v) { on_split_layout_click(v, SplitLayout::Single); });
  save();
  ASSERT_TRUE(f.view().panes.panes[1].shared.running->load());
  ASSERT_TRUE(session::SessionPersistence::flush());
  {
    const Conversation stored = session::load_one_by_label(project, label_of_pane_1());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].text, marked);
  }
  // The turn ends while its pane is out of view; saves go on around the end.
  release->store(true);
  ASSERT_TRUE(wait_until([&] {
    f.set([](RootView& v) { v.save_session(); });
    f.h.advance(20);
    return !f.view().panes.panes[1].shared.running->load() && f.view().panes.panes[1].messages.size() == 2 &&
           f.view().panes.panes[1].messages[1].text == whole;
  }));
  save();
  f.set([](RootView& v) { on_split_layout_click(v, SplitLayout::LeftRight); });
  save();
  f.set([](RootView& v) { v.nb().focus_pane(v, 1); });
  save();
  ASSERT_TRUE(session::SessionPersistence::flush());
  EXPECT_EQ(f.view().model.messages, (Conversation{{ChatRole::User, "tell a story"}, {ChatRole::Assistant, whole}}));
  EXPECT_EQ(session::load_one_by_label(project, label_of_pane_1()), f.view().model.messages);

  // The next turn goes on from the same record.
  ASSERT_TRUE(f.send_until("and then", [&](const std::string& t) { return t == whole; }));
  ASSERT_TRUE(wait_until([&] {
    f.h.advance(50);
    return !f.view().panes.panes[1].shared.running->load();
  }));
  save();
  ASSERT_TRUE(session::SessionPersistence::flush());
  const Conversation stored = session::load_one_by_label(project, label_of_pane_1());
  EXPECT_EQ(stored, f.view().model.messages);
  EXPECT_EQ(stored.size(), 4u);
}

// "+ Session" while a built-in reply streams: the reply goes on in the session it was
// sent from, never in the new one; it is stored there whole once it ends, and a reply
// the user stops there carries the stop mark, never the mark of a program that ended.
// A gateway whose reply says "First part." and holds " The rest." until released; it is
// released at the end of the test whatever happens, so the gateway's thread ends.
struct HeldReply {
  std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
  agent_test::FakeGateway gateway{[flag = release](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.start_chunked(200);
    c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"First part.\"}}]}\n\n");
    while (!flag->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\" The rest.\"}}]}\n\n");
    c.chunk("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
    c.chunk("data: [DONE]\n\n");
    c.end_chunked();
  }};
  ~HeldReply() { release->store(true); }
};

TEST(PaneSessions, NewSessionDuringAReplyLetsItEndInItsOwnSession) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "ends");
    PaneSessions f({"alpha"});
    HeldReply held;
    auto& release = held.release;
    const std::string project = project_of(f.folders[0]);

    ASSERT_TRUE(f.send_until("tell a story", [](const std::string& t) { return t == "First part."; }));
    const std::string label = f.view().model.session_label;
    ASSERT_FALSE(label.empty());
    f.set([](RootView& v) { new_pane_session(v, 0); });
    EXPECT_TRUE(f.view().model.messages.empty());
    EXPECT_NE(f.view().model.session_label, label);
    // Still running, in its own session; stored there marked as unfinished meanwhile.
    ASSERT_TRUE(f.view().panes.panes[0].shared.running->load());
    ASSERT_TRUE(session::SessionPersistence::flush());
    EXPECT_EQ(session::load_one_by_label(project, label).back().text, "First part." + cut_off_mark());

    if (stop) {
      f.set([](RootView& v) { v.nb().stop_agent(v); });
    } else {
      release->store(true);
    }
    ASSERT_TRUE(wait_until([&] {
      f.h.advance(50);
      return !f.view().panes.panes[0].shared.running->load() && !f.view().panes.panes[0].detached;
    }));
    ASSERT_TRUE(session::SessionPersistence::flush());
    const Conversation stored = session::load_one_by_label(project, label);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].text, "tell a story");
    if (stop) {
      EXPECT_EQ(notes_in_language(stored[1].text, Lang::English), "First part.\n⏹ Stopped") << stored[1].text;
    } else {
      EXPECT_EQ(stored[1].text, "First part. The rest.");
    }
    EXPECT_EQ(stored[1].text.find(cut_off_mark()), std::string::npos);
    // The new session shows none of it.
    EXPECT_TRUE(f.view().model.messages.empty());
  }
}

// Going back to the session whose reply still streams (from its row, after "+ Session"):
// the pane shows the reply going on and the session holds it once, finished; opening
// another session meanwhile lets it go on where it is.
TEST(PaneSessions, ReopeningTheSessionOfADetachedReplyTakesItBack) {
  for (const bool elsewhere_first : {false, true}) {
    SCOPED_TRACE(elsewhere_first ? "another session opened first" : "opened again at once");
    PaneSessions f({"alpha"});
    HeldReply held;
    auto& release = held.release;
    const std::string project = project_of(f.folders[0]);
    auto open_row = [&](const std::string& label) {
      f.set([&](RootView& v) {
        size_t index = v.model.projects.size();
        for (size_t i = 0; i < v.model.projects.size(); ++i) {
          if (v.model.projects[i].name == project) index = i;
        }
        workbench::on_session_click(v, index, label);
      });
    };

    // A session of its own in the same project, stored before the turn.
    std::string other;
    if (elsewhere_first) {
      f.set([](RootView& v) {
        v.model.messages.push_back(ChatMessage{ChatRole::User, "another"});
        v.model.adopt_session();
        v.save_session();
      });
      other = f.view().model.session_label;
      ASSERT_FALSE(other.empty());
      f.set([](RootView& v) { new_pane_session(v, 0); });
    }
    ASSERT_TRUE(f.send_until("tell a story", [](const std::string& t) { return t == "First part."; }));
    const std::string label = f.view().model.session_label;
    ASSERT_NE(label, other);
    f.set([](RootView& v) { new_pane_session(v, 0); });
    if (elsewhere_first) {
      ASSERT_TRUE(session::SessionPersistence::flush());
      open_row(other);
      ASSERT_EQ(f.view().model.session_label, other);
      ASSERT_EQ(f.view().model.messages.size(), 1u);
      ASSERT_TRUE(f.view().panes.panes[0].shared.running->load()) << "opening another session stops nothing";
    }
    ASSERT_TRUE(f.view().panes.panes[0].detached);
    open_row(label);
    EXPECT_EQ(f.view().model.session_label, label);
    EXPECT_FALSE(f.view().panes.panes[0].detached);
    ASSERT_EQ(f.view().model.messages.size(), 2u);
    EXPECT_EQ(f.view().model.messages[1].text, "First part.");

    release->store(true);
    ASSERT_TRUE(wait_until([&] {
      f.h.advance(50);
      return !f.view().panes.panes[0].shared.running->load() && f.view().model.messages.size() == 2 &&
             f.view().model.messages[1].text == "First part. The rest.";
    })) << f.view().model.messages.back().text;
    f.set([](RootView& v) { v.save_session(); });
    ASSERT_TRUE(session::SessionPersistence::flush());
    // Titled from its prompt at the end, as a turn of the pane's own.
    const Conversation stored = session::load_one_by_label(project, f.view().model.session_label);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].text, "First part. The rest.");
  }
}

// A reply cut while its suggestion block streams is stored without the block's markers,
// so the cut-off mark after it is shown (in the window's language) rather than taken in
// as a chip.
TEST(PaneSessions, AReplyCutInItsSuggestionBlockIsStoredWithoutTheBlock) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  PaneSessions f({"alpha"});
  agent_test::FakeGateway slow([release](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.start_chunked(200);
    c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"Before.\\n\\n⟦suggest⟧Chip A|Chi\"}}]}\n\n");
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.chunk("data: [DONE]\n\n");
    c.end_chunked();
  });
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { flag->store(true); }
  } released_at_end{release};
  f.set([](RootView& v) { v.persist_settings(); });

  ASSERT_TRUE(f.send_until("go on", [](const std::string& t) { return t.find("Chi") != std::string::npos; }));
  const std::string marked = "Before." + cut_off_mark();
  auto stored_reply = [] {
    const auto panes = session::load_panes(session::default_sessions_file());
    return panes.empty() || panes[0].empty() ? std::string() : panes[0].back().text;
  };
  ASSERT_TRUE(wait_until([&] {
    f.h.advance(100);
    return session::SessionPersistence::flush() && stored_reply() == marked;
  })) << stored_reply();
  const Conversation session_file = session::load_one_by_label(project_of(f.folders[0]), f.view().model.session_label);
  ASSERT_FALSE(session_file.empty());
  EXPECT_EQ(session_file.back().text, marked);
  EXPECT_EQ(notes_in_language(marked, Lang::English),
            "Before.\n⚠ Cut off: the program ended before this reply was finished\n");
  release->store(true);
}


// A session whose file was damaged says so as it opens, naming what came back and the
// kept copy, and shows what could still be read; no save writes to the session until
// the user goes on with it (the kept copy stays as it was either way), and the prompt
// that goes on stores what was shown with the new turn.
TEST(PaneSessions, ADamagedSessionShowsWhatCouldBeReadAndIsWrittenOnlyOnceContinued) {
  PaneSessions f({"alpha"});
  const std::string project = project_of(f.folders[0]);
  const Conversation stored = turns({"one", "two"});
  struct Case {
    const char* label;
    std::function<std::string(const std::string&)> damage;
    size_t readable;
  };
  const Case cases[] = {
      {"cut at a message boundary",
       [](const std::string& whole) { return whole.substr(0, whole.find('}', whole.find("\"two\"")) + 1); }, 3},
      {"cut inside a message", [](const std::string& whole) { return whole.substr(0, whole.find("\"two\"") + 3); }, 2},
      {"a garbage tail", [](const std::string& whole) { return whole + "\n\x01garbage{"; }, 4},
      {"nothing readable", [](const std::string& whole) { return whole.substr(0, 6); }, 0},
  };
  for (const auto& c : cases) ASSERT_TRUE(session::save_one_session(project, c.label, stored).ok());
  ASSERT_TRUE(session::SessionPersistence::flush());
  f.set([](RootView& v) { list_pane_projects(v); });
  braklog::take_record_notices();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = session::session_path(project, session::session_uuid(project, c.label));
    const std::string damaged = c.damage(testsupport::read_file(file));
    testsupport::write_file(file, damaged);
    ASSERT_TRUE(f.click(f.row_of(project, c.label)));
    f.h.advance(50);
    const Conversation readable(stored.begin(), stored.begin() + static_cast<ptrdiff_t>(c.readable));
    EXPECT_EQ(f.view().model.whole_conversation(), readable);
    // The damaged file was kept aside at once, byte for byte.
    fs::path kept;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(file.filename().string() + ".corrupt-")) kept = entry.path();
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(testsupport::read_file(kept), damaged);
    // Said now, as what came back rather than a reset.
    const std::string said = brackwin_core::i18n::tf2(
        f.view().model.lang, c.readable > 0 ? "record.session_recovered" : "record.session_unreadable", file.string(),
        kept.string());
    ASSERT_TRUE(wait_until([&] {
      f.h.advance(50);
      return f.view().shell.toast == said;
    })) << f.view().shell.toast;
    // The saves that come before the user goes on (a periodic one, one at a pane or
    // session switch) write nothing to the session, and name it as no pane's.
    f.set([](RootView& v) { v.save_session(); });
    f.h.advance(100);
    ASSERT_TRUE(session::SessionPersistence::flush());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(testsupport::read_file(kept), damaged);
    const auto owners = session::load_pane_owners(session::default_pane_owners_file());
    ASSERT_TRUE(owners && !owners->empty());
    EXPECT_NE((*owners)[0].label, std::optional<std::string>(c.label));
  }
  // Going on with the last one opened stores what was shown and the new turn.
  f.send(0, "three");
  ASSERT_TRUE(session::SessionPersistence::flush());
  EXPECT_EQ(session::load_one_by_label(project, cases[3].label), turns({"three"}));
  // One left without going on shows what could be read again when opened again, and
  // says so again; its kept copy is still the only one.
  ASSERT_TRUE(f.click(f.row_of(project, cases[2].label)));
  f.h.advance(50);
  EXPECT_EQ(f.view().model.whole_conversation(), stored);
  const fs::path again = session::session_path(project, session::session_uuid(project, cases[2].label));
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(again.parent_path())) {
    if (entry.path().filename().string().starts_with(again.filename().string() + ".corrupt-")) {
      copies.push_back(entry.path());
    }
  }
  ASSERT_EQ(copies.size(), 1u);
  const std::string said_again = brackwin_core::i18n::tf2(f.view().model.lang, "record.session_recovered",
                                                          again.string(), copies[0].string());
  ASSERT_TRUE(wait_until([&] {
    f.h.advance(50);
    return f.view().shell.toast == said_again;
  })) << f.view().shell.toast;
  f.send(0, "five");
  ASSERT_TRUE(session::SessionPersistence::flush());
  EXPECT_EQ(session::load_one_by_label(project, cases[2].label), turns({"one", "two", "five"}));
}

}  // namespace
}  // namespace brackwin
