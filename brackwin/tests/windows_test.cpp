// Several windows in one process: the start callback, secondary windows, closing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <variant>

#include "braklog/braklog.h"
#include "braklog/keep_aside.h"
#include "agent/tests/bridge_fakes.h"
#include "brackwin/shell/app_run.h"
#include "brackwin/shell/chords.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/window_state.h"
#include "brackwin_settings/settings.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace window_state = brackwin_core::window_state;
namespace i18n = brackwin_core::i18n;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using brackwin_core::state::ModelMode;
using testing::logged;
using testing::WindowHarness;

// Drives the application through whole window lifecycles and checks what is left on screen, on
// disk and in the log. Tests seed window state files and the window index first, then run the
// start callback, which opens the main window and restores the secondary ones. Others open windows
// straight from the harness, change their views and close them or quit. Actions are dispatched to
// a window and the app is run until idle before anything is counted, since the effects are queued.
// The index, the state files and the log are shared by the windows of a test, so the order of
// seeding, starting and closing matters.
window_state::WindowState two_pane_state() {
  window_state::WindowState st;
  st.split_layout = "left_right";
  st.pane_roots = {"/p/one", "/p/two"};
  st.mode = "logic";
  return st;
}

// The start callback over the harness's app, with its recording table.
struct Started {
  // Passed by reference to start_application. It stays null in start(); only the test of failed
  // window creation puts an owned server here, to see it released.
  std::unique_ptr<brackwin_core::single_instance::IpcServer> server;
  bool ok = false;
};
// `production_views`: the windows draw with the production views rather than the
// recording stand-ins (to see what a view shows).
Started start(WindowHarness& h, bool production_views = false) {
  Started s;
  RunOptions o;
  o.root.neighbours = std::make_shared<const Neighbours>(production_views ? default_neighbours()
                                                                          : testing::recording_neighbours(h.calls));
  s.ok = start_application(h.app(), s.server, o);
  h.app().run_until_idle();
  return s;
}

// Three windows are registered but only two have readable files, so the start has to skip the
// middle one and still go on to the last.
TEST(SecondaryWindows, RestoreOpensEveryReadableStateAndDropsTheOthers) {
  braklog::init();
  // The order of registration is the order in which the log line checked at the end lists the
  // restore targets.
  window_state::register_window("a");
  window_state::register_window("bad");
  window_state::register_window("c");
  ASSERT_TRUE(window_state::save("a", two_pane_state()).ok());
  // A state file cut short (a crash or a half-copied home folder): its conversation
  // is kept aside, never deleted.
  window_state::WindowState conversation = two_pane_state();
  conversation.panes_messages = {{ChatMessage{ChatRole::User, "keep me"}}};
  ASSERT_TRUE(window_state::save("bad", conversation).ok());
  const std::string whole = testsupport::read_file(window_state::window_file("bad"));
  // Twenty bytes off the end take away the closing brackets, so the text no longer parses as JSON
  // although nearly all of the conversation is still in it.
  const std::string truncated = whole.substr(0, whole.size() - 20);
  testsupport::write_file(window_state::window_file("bad"), truncated);
  // A default state, with no pane roots or messages set, still counts as readable and gets its
  // window back.
  ASSERT_TRUE(window_state::save("c", window_state::WindowState{}).ok());
  WindowHarness h;
  ASSERT_TRUE(start(h).ok);
  // The main window plus "a" and "c" make three.
  EXPECT_EQ(h.app().window_count(), 3u);
  EXPECT_EQ(window_state::load_index(), (std::vector<std::string>{"a", "c"}));
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(window_state::window_file("bad").parent_path())) {
    // The prefix matches the original name as well as any renamed copy, so a single hit shows both
    // that the file was moved away and that only one copy was made.
    if (e.path().filename().string().starts_with("bad.json")) kept.push_back(e.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].filename().string().starts_with("bad.json.corrupt-")) << kept[0];
  // The copy holds the damaged bytes exactly as they were, with no attempt at repair.
  EXPECT_EQ(testsupport::read_file(kept[0]), truncated);
  EXPECT_EQ(logged("damaged " + window_state::window_file("bad").string() + " kept as " + kept[0].string()), 1u);
  // The targets are listed before their files are judged, which is why "bad" is counted here
  // although no window opens for it.
  EXPECT_EQ(logged(R"(보조 창 복원 대상 3개: ["a", "bad", "c"])"), 1u);
  EXPECT_EQ(logged("보조 창 복원: a (패널 2개)"), 1u);
}

// A window index cut short loses no window: the start rebuilds it from the state
// files, the window comes back with its conversation, and the user is told once.
TEST(SecondaryWindows, ADamagedIndexIsRebuiltAndItsWindowComesBackWithItsConversation) {
  braklog::init();
  window_state::WindowState saved = two_pane_state();
  // One message list per pane: the first has the conversation, the second is empty.
  saved.panes_messages = {{ChatMessage{ChatRole::User, "still here"}}, {}};
  // This state file is what the index is rebuilt from, so it stays whole while only the index is
  // cut.
  ASSERT_TRUE(window_state::save("w-kept", saved).ok());
  window_state::register_window("w-kept");
  const std::string index = testsupport::read_file(window_state::index_path());
  testsupport::write_file(window_state::index_path(), index.substr(0, index.size() / 2));
  // Discards notices already waiting, so that the toast counted below can come only from this
  // start.
  braklog::take_record_notices();

  WindowHarness h;
  // The production views, so that the conversation is drawn.
  const auto started = start(h, true);
  ASSERT_TRUE(started.ok);
  ASSERT_EQ(h.app().window_count(), 2u);
  EXPECT_EQ(window_state::load_index(), std::vector<std::string>{"w-kept"});
  EXPECT_EQ(logged("보조 창 복원: w-kept (패널 2개)"), 1u);
  // Said once (in the settings' default language), naming the index and the copy kept
  // aside.
  const std::string index_file = window_state::index_path().string();
  // The copy's path is the index path followed by ".corrupt-" and a suffix. Passing the index path
  // for both places gives the message up to that point, so the search below can add ".corrupt-"
  // and match without knowing the suffix.
  const std::string said = i18n::tf2(i18n::Lang::English, "record.rebuilt_kept", index_file, index_file);
  size_t shown = 0;
  // At most 600 steps of 50 ms, 30 s on the app's clock. The loop stops after the first round that
  // finds the toast, but that round still visits all windows, so two windows showing it together
  // would give 2.
  for (int i = 0; i < 600 && shown == 0; ++i) {
    h.app().advance_clock(50);
    h.app().run_until_idle();
    for (ui::Window* w : h.app().windows()) {
      if (w->find("toast") && testing::drawn_text(*w, "toast").starts_with(said + ".corrupt-")) ++shown;
    }
  }
  EXPECT_EQ(shown, 1u) << "one window tells it";
  size_t showing = 0;
  for (ui::Window* w : h.app().windows()) {
    // The closing quote is left out of the pattern, so the drawn text only has to begin with these
    // words.
    if (w->dump_tree().find("text=\"still here") != std::string::npos) ++showing;
  }
  EXPECT_EQ(showing, 1u) << "the restored window shows its conversation";
}

// Hands a state with out-of-range and surplus values straight to a restored window, with no file
// between, to see how each value is brought into range.
TEST(SecondaryWindows, RestoredStateIsReadLikeThePartSays) {
  window_state::WindowState st;
  st.split_layout = "three_column";
  st.pane_roots = {"/r/0", "/r/1", "/r/2"};
  // With three panes the valid indexes are 0 to 2, so 7 becomes 2, and the visible messages are
  // then taken from list 2.
  st.active_pane = 7;
  st.mode = "Logic";
  // Four entries for three panes: the second has no session to resume and the fourth has no pane
  // to go to.
  st.pane_cli_session = {"claude:a", std::nullopt, "codex:c", "claude:extra"};
  st.panes_messages = {{}, {}, {ChatMessage{ChatRole::User, "entry 2"}}};
  WindowHarness h;
  auto* w = h.open_restored("wx", st);
  RootView& v = h.view(w);
  EXPECT_EQ(v.model.active_pane, 2u);
  EXPECT_EQ(v.model.messages, st.panes_messages[2]);
  EXPECT_EQ(v.panes.panes.size(), 3u);
  EXPECT_EQ(v.panes.panes[0].resume, "claude:a");
  EXPECT_EQ(v.panes.panes[2].resume, "codex:c");
  EXPECT_EQ(v.shell.window_id, "wx");
  EXPECT_TRUE(v.is_secondary());
  EXPECT_FALSE(v.settings.onboarding);
  // "Logic" is no mode word; the focused pane's mode decides (construction: flow).
  EXPECT_EQ(v.model.mode, ModelMode::Flow);
}

// The folder text is tested for being blank but is otherwise used as given.
TEST(SecondaryWindows, NewWindowFolderRules) {
  WindowHarness h;
  // Three spaces count as no folder, so the window falls back to the current directory of the
  // process.
  auto* blank = h.open_new(std::string("   "));
  EXPECT_EQ(h.view(blank).model.pane_roots, (std::vector<std::optional<std::string>>{fs::current_path().string()}));
  // The leading space stays in the root, because a folder name may really begin with one.
  auto* spaced = h.open_new(std::string(" x"));
  EXPECT_EQ(h.view(spaced).model.pane_roots, (std::vector<std::optional<std::string>>{" x"}));
  const auto id = h.view(spaced).shell.window_id;
  ASSERT_TRUE(id.has_value());
  // The id is "w" followed by three hexadecimal groups joined by dashes; it also names the
  // window's state file.
  EXPECT_TRUE(std::regex_match(*id, std::regex("^w[0-9a-f]+-[0-9a-f]+-[0-9a-f]+$"))) << *id;
  // State writes can still be pending at this point, so they are flushed before the file is read
  // back.
  brackwin_core::session::SessionPersistence::flush();
  EXPECT_TRUE(window_state::load(*id).has_value());
}

// The window has a single pane root, yet the focus is set to index 3. The write must then produce
// lists 0 to 3, four in all, with the visible messages in the last one rather than in list 0.
TEST(SecondaryWindows, StateWriteFillsThePaneListsUpToTheFocusedPane) {
  WindowHarness h;
  auto* w = h.open_new(std::nullopt);
  h.with_view(w, [](RootView& v, RootCx&) {
    v.model.active_pane = 3;
    v.model.messages = {ChatMessage{ChatRole::User, "visible"}};
    v.persist_window_state();
  });
  brackwin_core::session::SessionPersistence::flush();
  auto saved = window_state::load(*h.view(w).shell.window_id);
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->panes_messages.size(), 4u);
  EXPECT_EQ(saved->panes_messages[3], h.view(w).model.messages);
}

// Closes a secondary window, then the main one, then the last secondary one, and starts again to
// see which of them returns.
TEST(SecondaryWindows, ClosingOneOfSeveralForgetsItAndTheLastOneIsKept) {
  braklog::init();
  // Lives outside the block because the second harness needs the id after the first one is
  // destroyed.
  std::string kept;
  {
    WindowHarness h;
    auto* main = h.open_main();
    auto* one = h.open_new(std::nullopt);
    auto* two = h.open_new(std::nullopt);
    const auto id_one = *h.view(one).shell.window_id;
    kept = *h.view(two).shell.window_id;
    // Two other windows are still open, so this close counts as the user being done with the
    // window: its index entry and its state file both go.
    one->dispatch_action(ui::Action{"brackwin::CloseWindow"});
    h.app().run_until_idle();
    EXPECT_EQ(h.app().window_count(), 2u);
    EXPECT_EQ(window_state::load_index(), (std::vector<std::string>{kept}));
    EXPECT_FALSE(fs::exists(window_state::window_file(id_one)));
    EXPECT_TRUE(fs::exists(window_state::window_file(kept)));
    // The main window has no entry in the index, so closing it leaves the index alone and the app
    // running with one window.
    main->dispatch_action(ui::Action{"brackwin::CloseWindow"});
    h.app().run_until_idle();
    ASSERT_EQ(h.app().window_count(), 1u);
    // Closing the last window quits the app instead of forgetting the window, so its entry stays
    // for the next start.
    two->dispatch_action(ui::Action{"brackwin::CloseWindow"});
    h.app().run_until_idle();
    EXPECT_TRUE(h.app().quitting());
    EXPECT_EQ(window_state::load_index(), (std::vector<std::string>{kept}));
  }
  WindowHarness next;
  ASSERT_TRUE(start(next).ok);
  EXPECT_EQ(logged("보조 창 복원: " + kept + " (패널 1개)"), 1u);
  // The main window and the one kept window.
  EXPECT_EQ(next.app().window_count(), 2u);
}

// One failed creation is overcome by a retry; four in a row use up the tries and end the
// application.
TEST(ApplicationStart, TheMainWindowIsTriedFourTimes) {
  braklog::init();
  {
    WindowHarness h;
    h.app().fail_next_window_creations(1);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(start(h).ok);
    // The pause before a retry passes in real time, not on the app's clock, so it is measured with
    // steady_clock.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(390));
    EXPECT_EQ(logged("윈도우 오픈 실패(시도 1/4), 재시도: "), 1u);
    EXPECT_EQ(h.app().window_count(), 1u);
  }
  WindowHarness h;
  h.app().fail_next_window_creations(4);
  namespace si = brackwin_core::single_instance;
  const fs::path lock = h.workdir() / "brackwin.lock";
  // A real lock is taken so that the failed start has something to release. The result must be the
  // Owned alternative before std::get is used on it, as std::get throws on any other.
  auto acquired = si::acquire(lock, si::IpcCommand::open_window());
  ASSERT_TRUE(acquired.ok());
  ASSERT_TRUE(std::holds_alternative<si::Owned>(*acquired));
  Started s;
  s.server = std::move(std::get<si::Owned>(*acquired).server);
  RunOptions o;
  o.root.neighbours = std::make_shared<const Neighbours>(testing::recording_neighbours(h.calls));
  s.ok = start_application(h.app(), s.server, o);
  EXPECT_FALSE(s.ok);
  // Giving up also drops the server, and the lock file goes with it, so a later start does not
  // find the place taken.
  EXPECT_FALSE(s.server);
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(h.app().quitting());
  EXPECT_EQ(logged("윈도우 오픈 실패(시도 3/4)"), 1u);
  // The fourth failure is not logged as a try to be repeated; it gets the final line checked next.
  EXPECT_EQ(logged("윈도우 오픈 실패(시도 4/4)"), 0u);
  EXPECT_EQ(logged("윈도우 오픈 최종 실패 — 종료: "), 1u);
}

// Checks the menu built by the start, then the same menu in other languages, and lastly runs two
// of its actions through a window.
TEST(ApplicationStart, MenuAndNewWindowAction) {
  // No language saved by an earlier test: the menu of a fresh start is English.
  std::filesystem::remove(brackwin_settings::default_settings_file());
  WindowHarness h;
  ASSERT_TRUE(start(h).ok);
  ASSERT_EQ(h.app().menus().size(), 1u);
  const auto& items = h.app().menus()[0].items;
  // New window, close window, a separator and quit; the separator takes index 2, so quit is at 3.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].label, "New Window");
  EXPECT_TRUE(items[2].separator());
  EXPECT_EQ(items[3].action, "brackwin::Quit");
  // The menu follows the interface language.
  const auto german = app_menus(brackwin_core::i18n::Lang::German);
  EXPECT_EQ(german[0].items[0].label, "Neues Fenster");
  EXPECT_EQ(german[0].items[1].label, "Fenster schließen");
  EXPECT_EQ(german[0].items[3].label, "Brackwin beenden");
  // For Korean the expected label is the English one.
  EXPECT_EQ(app_menus(brackwin_core::i18n::Lang::Korean)[0].items[3].label, "Quit Brackwin");
  h.app().windows()[0]->dispatch_action(ui::Action{"brackwin::NewWindow"});
  h.app().run_until_idle();
  EXPECT_EQ(h.app().window_count(), 2u);
  h.app().windows()[0]->dispatch_action(ui::Action{"brackwin::Quit"});
  h.app().run_until_idle();
  EXPECT_TRUE(h.app().quitting());
}

// Where no menu bar shows the application menu, the palette lists its three commands
// with their chords, and each does what the menu item does.
TEST(ApplicationStart, ThePaletteListsAndRunsTheMenuCommands) {
  namespace state = brackwin_core::state;
  using brackwin_core::keybind::Chord;
  WindowHarness h;
  // The production table: the palette's rows as the window draws them.
  const auto started = start(h, true);
  ASSERT_TRUE(started.ok);
  ui::Window* main = h.app().windows()[0];
  // The windows are the start callback's, not the harness's: their views are reached
  // through the process's registry.
  auto update = [&](ui::Window* w, const std::function<void(RootView&, RootCx&)>& f) {
    // Entries are matched by window id, so the change reaches the view of the given window alone.
    for (auto& e : views_registry().entries()) {
      if (e.window != w->id()) continue;
      EXPECT_TRUE(e.entity.update(h.app(), f).ok());
    }
    h.app().run_until_idle();
  };
  auto open_palette = [&](ui::Window* w) {
    update(w, [](RootView& v, RootCx& cx) {
      // Signed in and past onboarding, so that neither of those screens stands in for the palette;
      // the empty query keeps an earlier filter from hiding rows.
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.palette_open = true;
      v.model.palette_query.clear();
      cx.notify();
    });
    h.advance(50);
  };
  auto run_row = [&](ui::Window* w, size_t command) {
    open_palette(w);
    // A row's element id carries the command's number, and the result tells whether the click
    // found it.
    return h.click(w, "palette/" + std::to_string(command));
  };
  // The command number serves twice: as the index into kPaletteCommands for the title, and as the
  // end of the element ids for the row and its chord.
  const struct {
    size_t command;
    Chord chord;
  } rows[] = {
      {state::kPaletteNewWindow, Chord{"n", true, false, true}},
      {state::kPaletteCloseWindow, Chord{"w", true, false, false}},
      {state::kPaletteQuit, Chord{"q", true, false, false}},
  };
  open_palette(main);
  for (const auto& row : rows) {
    const std::string id = std::to_string(row.command);
    const std::string title_key = std::string(state::kPaletteCommands[row.command].key) + ".title";
    EXPECT_EQ(testing::drawn_text(*main, "palette-chord/" + id), chord_display(row.chord)) << id;
    EXPECT_NE(testing::drawn_text(*main, "palette/" + id).find(i18n::t(i18n::Lang::English, title_key)),
              std::string::npos)
        << id;
  }

  // New window: one more window opens (beside any an earlier run left to restore).
  const auto before = h.app().windows();
  ASSERT_TRUE(run_row(main, state::kPaletteNewWindow));
  h.app().run_until_idle();
  ASSERT_EQ(h.app().window_count(), before.size() + 1);
  ui::Window* second = nullptr;
  for (ui::Window* w : h.app().windows()) {
    // The new window is the one pointer that was not in the list taken before the click.
    if (std::find(before.begin(), before.end(), w) == before.end()) second = w;
  }
  ASSERT_NE(second, nullptr);
  // The id is copied while the window exists, since the pointer must not be used after the close;
  // the lookup by id then gives null.
  const auto second_id = second->id();
  update(second, [](RootView& v, RootCx&) { EXPECT_TRUE(v.is_secondary()); });
  // Close window: that window closes, the others stay.
  ASSERT_TRUE(run_row(second, state::kPaletteCloseWindow));
  h.app().run_until_idle();
  EXPECT_EQ(h.app().window_count(), before.size());
  EXPECT_EQ(h.app().window(second_id), nullptr);
  EXPECT_FALSE(h.app().quitting());
  // Quit: the application quits.
  ASSERT_TRUE(run_row(main, state::kPaletteQuit));
  h.app().run_until_idle();
  EXPECT_TRUE(h.app().quitting());
}

// Gives two windows different conversations and a live agent process each, then quits once and
// checks both files and both processes.
TEST(Quit, SavesEveryWindowAndLeavesNoAgent) {
  // Declared before the harness so that it is destroyed after it: the bridges held by the panes
  // run on this object's host.
  agent::bridge::testing::FakeAgents fakes;
  WindowHarness h;
  auto* main = h.open_main();
  auto* second = h.open_new(std::nullopt);
  std::vector<pid_t> agents;
  for (auto* w : {main, second}) {
    h.with_view(w, [&](RootView& v, RootCx&) {
      v.model.messages = {ChatMessage{ChatRole::User, w == main ? "conversation A" : "conversation B"}};
      auto bridge = agent::bridge::CliBridge::spawn(agent::bridge::Provider::Claude, fakes.cwd().string(),
                                                    std::nullopt, agent::bridge::kClaudeDefaultPerm, std::nullopt,
                                                    fakes.host());
      // A failed ASSERT here returns from the lambda only; the test itself goes on.
      ASSERT_TRUE(bridge.ok());
      // The pid is noted before the bridge moves into the pane, which owns it from then on.
      agents.push_back(*(*bridge)->child_pid());
      v.panes.panes[0].bridge = std::move(*bridge);
    });
  }
  quit_application(h.app());
  EXPECT_TRUE(h.app().quitting());
  const auto state_id = *h.view(second).shell.window_id;
  // Read with no further run of the app, so the quit must have finished its writes before
  // returning. The main window's words go to the current session file, the second window's to its
  // own state file.
  EXPECT_NE(testsupport::read_file(brackwin_core::session::current_session_file()).find("conversation A"),
            std::string::npos);
  EXPECT_NE(testsupport::read_file(window_state::window_file(state_id)).find("conversation B"), std::string::npos);
  for (pid_t pid : agents) {
    // A process ends in its own time after being told to, so its death is polled for.
    EXPECT_TRUE(agent::bridge::testing::wait_until([&] { return !agent::bridge::testing::alive(pid); })) << pid;
  }
}

// Linux lists one entry per thread of the process in this folder.
size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(SecondaryWindows, OpeningAndClosingWindowsLeavesNoThreads) {
  WindowHarness h;
  h.open_main();
  // App time and then real time pass, so that threads started by the first window are already in
  // the baseline.
  h.advance(200);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const size_t one_window = thread_count();
  // Five rounds make a leak add up: one thread left per window would end five above the baseline.
  for (int i = 0; i < 5; ++i) {
    auto* w = h.open_new(std::nullopt);
    h.advance(100);
    w->dispatch_action(ui::Action{"brackwin::CloseWindow"});
    h.app().run_until_idle();
  }
  EXPECT_EQ(h.app().window_count(), 1u);
  // Threads may take a moment to end, hence the polling, and fewer than the baseline is fine too.
  EXPECT_TRUE(agent::bridge::testing::wait_until([&] { return thread_count() <= one_window; }))
      << thread_count() << " threads, " << one_window << " with one window";
}

}  // namespace
}  // namespace brackwin
