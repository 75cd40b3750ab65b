// The workspace shell: its tab bar, the empty state, the rulebook bar, the views
// button and the views modal's rows, and the input row.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "brackwin/planner/rulebooks.h"
#include "brackwin/tests/planner_support.h"
#include "brackwin_settings/settings.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
using brackwin_core::state::Shell;
using brackwin_core::state::WorkspaceTab;
using testing::hex;
using testing::strings_under;
using testing::texts_under;
using enum WorkspaceTab;

// Drives one main window in a harness and checks what it draws, stores and writes. Each test puts
// state into the window's model through set(), which also asks for a new frame, then clicks or
// presses keys and compares the drawn texts and colours, the model, the recorded events and the
// settings file. SetUp must bring the window to the signed-in workspace shell first, and it
// deletes the settings file so that finding one later proves a save. ViewRows reuses all of this
// but swaps the window's body through table(), which is asked before the window opens.
class WorkspaceShell : public ::testing::Test {
 protected:
  // Virtual and called from SetUp rather than a constructor, so a derived fixture's override is
  // the one that runs.
  virtual Neighbours table() { return testing::workspace_neighbours(h.calls); }
  void SetUp() override {
    // Set before open_main(), so that the window is opened with this table of layers.
    h.options.neighbours = std::make_shared<const Neighbours>(table());
    w = h.open_main();
    set([](RootView& v) {
      v.model.shell = Shell::Workspace;
      v.settings.signed_in = true;
      v.settings.onboarding = false;
    });
    // Opening the window may have left a settings file; TheKeysCycleWithWrapAndSaveNothing relies
    // on there being none.
    forget_settings();
  }

  RootView& view() { return h.view(w); }
  // The notify makes the next frame show the change. A call with an empty function is therefore
  // enough to force a redraw, which the rulebook test uses after deleting a file.
  void set(const std::function<void(RootView&)>& f) {
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
  }
  // Sets the list and the active view independently, with no check that one contains the other;
  // two tests depend on that mismatch.
  void tabs(std::vector<WorkspaceTab> open, WorkspaceTab active) {
    set([&](RootView& v) {
      v.model.workspace_tabs_open = open;
      v.model.workspace_tab = active;
    });
  }
  // Sets the folder of pane 0 only. The path need not exist yet: the rulebook's Create has to make
  // it.
  void root(const fs::path& folder) { set([&](RootView& v) { v.model.pane_roots[0] = folder.string(); }); }
  bool click(const std::string& id) { return h.click(w, id); }

  // The settings file is removed, so that a save shows as its return.
  void forget_settings() { fs::remove(view().shell.settings_path); }
  // Empty means nothing was saved since the last forget_settings(). Otherwise the file is read
  // afresh, so tests compare what reached the disk and not what the model holds.
  std::optional<brackwin_settings::Settings> saved_settings() {
    if (!fs::exists(view().shell.settings_path)) return std::nullopt;
    return brackwin_settings::Settings::load(view().shell.settings_path);
  }

  // Declared before the harness, so it is constructed first and destroyed last, and spans the
  // window's whole life.
  testing::RecordedEvents events;
  testing::WindowHarness h;
  ui::Window* w = nullptr;
  testsupport::TempDir project_parent;
  // Only a path: the fixture creates the parent folder, not this one. It must stay below
  // project_parent, because members are initialised in declaration order.
  fs::path project = project_parent / "proj";
};

TEST_F(WorkspaceShell, TabsFollowTheListAndAClickOpensOne) {
  // The number in a tab's id is its place in this list, not its kind, so Calendar is ws-tab/2
  // here.
  tabs({Todo, Kanban, Calendar, Dashboard}, Calendar);
  for (auto [id, label] : std::vector<std::pair<std::string, std::string>>{
           {"ws-tab/0", "To-Do"}, {"ws-tab/1", "Kanban"}, {"ws-tab/2", "Calendar"}, {"ws-tab/3", "Dashboard"}}) {
    // Guards the [0] below. The label is the first text of a tab; the active one has its arrows
    // after it.
    ASSERT_FALSE(texts_under(*w, id).empty()) << id;
    EXPECT_EQ(texts_under(*w, id)[0].text, label);
  }
  // The active tab: background 4, text 6, with its arrows; the others text 8.
  EXPECT_EQ(hex(*w->find("ws-tab/2")->style.background), hex(theme(4)));
  EXPECT_EQ(texts_under(*w, "ws-tab/2")[0].color, hex(theme(6)));
  EXPECT_FALSE(w->find("ws-tab/0")->style.background.has_value());
  EXPECT_EQ(texts_under(*w, "ws-tab/0")[0].color, hex(theme(8)));
  EXPECT_EQ(strings_under(*w, "ws-tab/2"), (std::vector<std::string>{"Calendar", "◀", "▶"}));
  // An arrow's id carries its tab's place. Inactive tabs have neither arrow.
  EXPECT_FALSE(w->find("ws-tab-l/0") || w->find("ws-tab-r/1"));
  EXPECT_EQ(strings_under(*w, "ws-tab-hint"), std::vector<std::string>{"Ctrl+Alt+←→ switch tab"});
  EXPECT_EQ(strings_under(*w, "ws-view-add"), std::vector<std::string>{"＋"});
  EXPECT_TRUE(w->find("calendar-body"));

  ASSERT_TRUE(click("ws-tab/1"));
  EXPECT_EQ(view().model.workspace_tab, Kanban);
  ASSERT_TRUE(saved_settings());
  EXPECT_EQ(saved_settings()->workspace_tab, "kanban");
  // Comparing the whole list also proves that the click recorded exactly one event.
  EXPECT_EQ(events.take(), std::vector<std::string>{R"(workspace.tab.open {"tab":"kanban"})"});
  EXPECT_TRUE(w->find("kanban-body"));
  ui::headless::move_to(*w, ui::Point{1, 1});  // off the tab: no hover colour
  h.advance(50);
  EXPECT_EQ(hex(*w->find("ws-tab/1")->style.background), hex(theme(4)));
}

TEST_F(WorkspaceShell, ArrowsSwapTheActiveTabAndAlwaysSaveTheSettings) {
  struct Case {
    std::vector<WorkspaceTab> open;
    WorkspaceTab active;
    std::string arrow;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {{Todo, Kanban, Calendar}, Kanban, "ws-tab-l/1", {"kanban", "todo", "calendar"}},
      {{Todo, Kanban, Calendar}, Kanban, "ws-tab-r/1", {"todo", "calendar", "kanban"}},
      {{Todo, Kanban, Calendar}, Todo, "ws-tab-l/0", {"todo", "kanban", "calendar"}},   // first: stays
      {{Todo, Kanban, Calendar}, Calendar, "ws-tab-r/2", {"todo", "kanban", "calendar"}},  // last: stays
      {{Dashboard}, Dashboard, "ws-tab-l/0", {"dashboard"}},
      {{Dashboard}, Dashboard, "ws-tab-r/0", {"dashboard"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arrow);
    tabs(c.open, c.active);
    // Needed for every case: a file left by the previous one would pass the check below even if
    // this click saved nothing.
    forget_settings();
    ASSERT_TRUE(click(c.arrow));
    ASSERT_TRUE(saved_settings());
    EXPECT_EQ(saved_settings()->workspace_tabs, c.after);
    // The active view is kept by identity, not by place, so it travels with its tab.
    EXPECT_EQ(view().model.workspace_tab, c.active);
    // The arrow's click stops there: the tab itself was not clicked.
    EXPECT_TRUE(events.take().empty());
  }
}

TEST_F(WorkspaceShell, TheKeysCycleWithWrapAndSaveNothing) {
  // Starts at the last place so that the first key already wraps: from 2 right to 0, left back to
  // 2, then left to 1.
  tabs({Todo, Kanban, Calendar}, Calendar);
  const ui::KeyModifiers super_alt{.cmd = true, .alt = true};
  h.key(w, "right", super_alt);
  EXPECT_EQ(view().model.workspace_tab, Todo);
  h.key(w, "left", super_alt);
  EXPECT_EQ(view().model.workspace_tab, Calendar);
  h.key(w, "left", super_alt);
  EXPECT_EQ(view().model.workspace_tab, Kanban);
  // Cycling changes only the model, unlike a click on a tab or an arrow, which writes the file.
  EXPECT_FALSE(saved_settings());
}

TEST_F(WorkspaceShell, WithNoViewOpenOnlyTheEmptyStateIsDrawn) {
  // With a folder set, the missing rulebook bar below can only come from the empty list.
  root(project);
  // Kanban stays the active view, yet its body is not drawn: the empty list wins over it.
  tabs({}, Kanban);
  EXPECT_EQ(strings_under(*w, "workspace"),
            (std::vector<std::string>{"No workspace tabs to show", "Enable tabs in settings"}));
  EXPECT_FALSE(w->find("ws-tab-bar") || w->find("ws-rulebook-bar") || w->find("ws-input"));
  ASSERT_TRUE(click("ws-open-settings"));
  EXPECT_TRUE(view().model.settings_open);
  EXPECT_EQ(view().model.settings_page, 0);
}

TEST_F(WorkspaceShell, AnActiveViewMissingFromTheListStillChoosesBodyAndPlaceholder) {
  // The body and the input's placeholder follow the active view, while the bar follows the list,
  // so no tab is highlighted and none has arrows.
  tabs({Todo, Calendar}, Kanban);
  EXPECT_TRUE(w->find("kanban-body"));
  EXPECT_EQ(strings_under(*w, "ws-input"), std::vector<std::string>{"Add a card, then Enter (to To-Do column)…"});
  for (const char* id : {"ws-tab/0", "ws-tab/1"}) EXPECT_FALSE(w->find(id)->style.background.has_value()) << id;
  EXPECT_FALSE(w->find("ws-tab-l/0") || w->find("ws-tab-l/1"));
}

TEST_F(WorkspaceShell, TheRulebookBarCreatesTheFileAndThenOffersEdit) {
  tabs({Todo, Kanban}, Kanban);
  set([](RootView& v) { v.model.pane_roots[0].reset(); });
  EXPECT_FALSE(w->find("ws-rulebook-bar"));  // no folder on the focused pane
  root(project);
  EXPECT_EQ(strings_under(*w, "ws-rulebook-bar"),
            (std::vector<std::string>{"⚙︎", "Rules", ".brackwin/kanban.md", "Create"}));
  ASSERT_TRUE(click("ws-rulebook-action"));
  EXPECT_TRUE(fs::exists(project / ".brackwin/kanban.md"));
  // Every file written is named, the user's own instruction files too.
  EXPECT_EQ(view().shell.toast, "✓ Created · .brackwin/kanban.md, .brackwin/memory.md, CLAUDE.md, AGENTS.md");
  // The full count shows that the click started the message afresh.
  EXPECT_EQ(view().shell.toast_countdown, kToastTicks);
  EXPECT_EQ(strings_under(*w, "ws-rulebook-action"), std::vector<std::string>{"Edit"});
  // Create records no event and leaves the open tabs alone, unlike Generate in the views modal.
  EXPECT_TRUE(events.take().empty());
  EXPECT_EQ(view().model.workspace_tabs(), (std::vector<WorkspaceTab>{Todo, Kanban}));

  // Removed behind the window's back: "Create" again at the next frame.
  fs::remove(project / ".brackwin/kanban.md");
  set([](RootView&) {});
  // The label comes from whether the file exists when the frame is drawn, so a redraw without any
  // model change is enough.
  EXPECT_EQ(strings_under(*w, "ws-rulebook-action"), std::vector<std::string>{"Create"});
}

TEST_F(WorkspaceShell, TheDashboardTabCreatesWhatGenerateWritesWithoutTheEvent) {
  tabs({Dashboard}, Dashboard);
  root(project);
  EXPECT_EQ(strings_under(*w, "ws-rulebook-path"), std::vector<std::string>{".brackwin/dashboard.md"});
  // The dashboard takes no typed entry: the row is still drawn, with one empty text.
  EXPECT_EQ(strings_under(*w, "ws-input"), std::vector<std::string>{""});
  ASSERT_TRUE(click("ws-rulebook-action"));
  for (const char* file : {".brackwin/dashboard.md", ".brackwin/dashboard.local.toml", ".gitignore", "CLAUDE.md",
                           "AGENTS.md", ".brackwin/memory.md"}) {
    EXPECT_TRUE(fs::exists(project / file)) << file;
  }
  EXPECT_EQ(view().shell.toast,
            "✓ Created · .brackwin/dashboard.md, .brackwin/dashboard.local.toml, .gitignore, .brackwin/memory.md, "
            "CLAUDE.md, AGENTS.md");
  EXPECT_TRUE(events.take().empty());
  // Created again: only what was written this time is named, each file once.
  fs::remove(project / ".brackwin/dashboard.md");
  set([](RootView& v) { v.shell.toast.clear(); });
  // The set() above also redrew the bar, so the button has seen the file missing and this click
  // creates again instead of editing.
  ASSERT_TRUE(click("ws-rulebook-action"));
  EXPECT_EQ(view().shell.toast, "✓ Created · .brackwin/dashboard.md");
}

TEST_F(WorkspaceShell, EditHandsTheRulebooksFullPathToTheOpener) {
  testsupport::TempDir bin;
  const fs::path log = bin / "opened.log";
  // Stands in for the system's opener and logs its first argument, one line per call.
  testsupport::write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + log.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // The fake's folder comes first so that it is found before a real opener. Declared after `bin`,
  // this restores PATH before that folder is removed.
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  // The file must exist beforehand, or the button would say Create. Its own text shows at the end
  // that Edit did not rewrite it.
  testsupport::write_file(project / ".brackwin/todo.md", "mine\n");
  tabs({Todo}, Todo);
  root(project);
  ASSERT_EQ(strings_under(*w, "ws-rulebook-action"), std::vector<std::string>{"Edit"});
  ASSERT_TRUE(click("ws-rulebook-action"));
  // The opener runs as a separate process, so wait until its line is complete before reading the
  // log.
  ASSERT_TRUE(testsupport::wait_for_whole_lines(log));
  EXPECT_EQ(testsupport::read_file(log), (project / ".brackwin/todo.md").string() + "\n");
  EXPECT_EQ(testsupport::read_file(project / ".brackwin/todo.md"), "mine\n");
}

// Edit never does nothing: a rulebook that no program takes (the opener fails) opens in
// the application's own editor when it lies in the open project, and is named in a
// message when it does not.
TEST_F(WorkspaceShell, EditOpensTheRulebookHereWhenNoProgramTakesIt) {
  for (const bool in_project : {true, false}) {
    SCOPED_TRACE(in_project ? "in the project" : "outside the project");
    testsupport::TempDir bin;
    testsupport::write_file(bin / "xdg-open", "#!/bin/sh\nexit 3\n");  // no program for the type
    ::chmod((bin / "xdg-open").c_str(), 0755);
    testsupport::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    testsupport::write_file(project / ".brackwin/todo.md", "mine\n");
    tabs({Todo}, Todo);
    root(project);
    set([&](RootView& v) {
      // The first round ends in the workbench shell, where the second could not find the
      // workspace's button.
      v.model.shell = brackwin_core::state::Shell::Workspace;
      // The rulebook lies under `project` in both rounds; only the open project moves, to a
      // sibling folder that does not contain it.
      v.shell.project_root = (in_project ? project : project_parent / "elsewhere").string();
      v.shell.toast.clear();
    });
    // Cleared with the toast, so that the wait below cannot end on something left by the previous
    // round.
    h.calls->log.clear();
    ASSERT_TRUE(click("ws-rulebook-action"));
    // The opener's answer comes back from its thread.
    ASSERT_TRUE(testsupport::wait_for([&] {
      // The answer is handled only when the application's own loop runs, so each poll has to run
      // it.
      h.app().run_until_idle();
      return h.calls->count("open_file_in_viewer") > 0 || !view().shell.toast.empty();
    }));
    EXPECT_EQ(h.calls->count("open_file_in_viewer .brackwin/todo.md"), in_project ? 1u : 0u);
    EXPECT_EQ(view().model.shell == brackwin_core::state::Shell::Workbench, in_project);
    EXPECT_EQ(view().shell.toast,
              in_project ? "" : "No program opens " + (project / ".brackwin/todo.md").string());
    EXPECT_EQ(testsupport::read_file(project / ".brackwin/todo.md"), "mine\n");
  }
}

TEST_F(WorkspaceShell, ThePlusButtonTogglesTheModalAndCapturesTheRoot) {
  root(project);
  ASSERT_TRUE(click("ws-view-add"));
  EXPECT_TRUE(view().planner.views_modal);
  // The folder is copied when the modal opens, so clearing the pane's folder while it is open does
  // not change it.
  EXPECT_EQ(view().planner.views_modal_root, project.string());
  set([](RootView& v) { v.model.pane_roots[0].reset(); });
  // The open modal's backdrop takes the pointer, so the second press of "＋" comes as
  // its handler (a key binding or the palette could give it).
  auto press_add = [&] {
    h.with_view(w, [&](RootView& v, RootCx& cx) { v.nb().on_workspace_views_click(v, *w, cx); });
    h.advance(50);
  };
  press_add();
  EXPECT_FALSE(view().planner.views_modal);
  EXPECT_EQ(view().planner.views_modal_root, project.string());  // kept until the next opening
  // This opening captures again, and the pane has no folder by now, so the root becomes empty.
  ASSERT_TRUE(click("ws-view-add"));
  EXPECT_TRUE(view().planner.views_modal);
  EXPECT_FALSE(view().planner.views_modal_root.has_value());
}

// The views modal's rows drawn as the window's body (the overlay layer frames them).
class ViewRows : public WorkspaceShell {
 protected:
  Neighbours table() override {
    auto n = testing::workspace_neighbours(h.calls);
    // Captures `this` and reads rows_root at each frame, so a test can choose the root after the
    // window has opened.
    n.render_workspace = [this](RootView& v, ui::Window& win, RootCx& cx) -> ui::AnyElement {
      auto list = ui::div().id("rows").flex().flex_col();
      for (auto& row : planner::workspace_view_rows(v, rows_root, win, cx)) list.child(row);
      return list;
    };
    return n;
  }
  ui::Window* rows_window(std::optional<std::string> for_root) {
    // Set before tabs(), whose notify then draws the rows with the new root.
    rows_root = std::move(for_root);
    tabs({Kanban, Calendar}, Kanban);
    forget_settings();
    return w;
  }
  std::optional<std::string> rows_root;
};

TEST_F(ViewRows, GenerateSwitchesTheViewOnWritesItsRulebookAndKeepsTheRow) {
  auto* win = rows_window(project.string());
  RootView& v = h.view(win);
  // Rows in the order calendar, todo, kanban, dashboard; the active view's row marked.
  for (auto [i, label] : std::vector<std::pair<int, std::string>>{{0, "Calendar"}, {1, "To-Do"}, {2, "Kanban"},
                                                                  {3, "Dashboard"}}) {
    const std::string id = "ws-view/" + std::to_string(i);
    ASSERT_FALSE(strings_under(*win, id).empty()) << id;
    EXPECT_EQ(strings_under(*win, id)[0], label);
    // A row's last text is its state: "Generate" while its rulebook is absent, "✓ Created" once it
    // is there.
    EXPECT_EQ(strings_under(*win, id).back(), "Generate");
  }
  // Row 2 is Kanban by the modal's fixed order, although Kanban is first in the list of open tabs.
  EXPECT_EQ(hex(*win->find("ws-view/2")->style.background), hex(theme(4)));

  ASSERT_TRUE(h.click(win, "ws-view-gen/1"));
  // The new view is not simply appended: To-Do goes in front of {Kanban, Calendar}, while in the
  // next test Dashboard lands behind them.
  EXPECT_EQ(v.model.workspace_tabs(), (std::vector<WorkspaceTab>{Todo, Kanban, Calendar}));
  EXPECT_EQ(v.model.workspace_tab, Todo);
  EXPECT_EQ(testsupport::read_file(project / ".brackwin/todo.md"), std::string(planner::rulebook_text(Todo)));
  EXPECT_EQ(v.shell.toast, "To-Do · .brackwin/todo.md, .brackwin/memory.md, CLAUDE.md, AGENTS.md");
  EXPECT_EQ(events.take(), std::vector<std::string>{R"(workspace.view.init {"view":"todo"})"});
  EXPECT_TRUE(fs::exists(v.shell.settings_path));
  EXPECT_EQ(strings_under(*win, "ws-view/1").back(), "✓ Created");
  EXPECT_FALSE(win->find("ws-view-gen/1"));

  // A view already on stays on: Generate never switches one off.
  ASSERT_TRUE(h.click(win, "ws-view-gen/2"));
  EXPECT_EQ(v.model.workspace_tabs(), (std::vector<WorkspaceTab>{Todo, Kanban, Calendar}));
  // To-Do was active after the first click, so Generate on a view already open still brings it to
  // the front.
  EXPECT_EQ(v.model.workspace_tab, Kanban);
}

TEST_F(ViewRows, WithoutARootGenerateSwitchesOnButWritesAndRecordsNothing) {
  auto* win = rows_window(std::nullopt);
  RootView& v = h.view(win);
  testsupport::write_file(project / ".brackwin/todo.md", "x");  // rows without a root ignore it
  ASSERT_TRUE(h.click(win, "ws-view-gen/3"));
  EXPECT_EQ(v.model.workspace_tabs(), (std::vector<WorkspaceTab>{Kanban, Calendar, Dashboard}));
  EXPECT_EQ(v.model.workspace_tab, Dashboard);
  // The message names the rulebook even though, without a root, no file was written.
  EXPECT_EQ(v.shell.toast, "Dashboard · .brackwin/dashboard.md");
  EXPECT_TRUE(events.take().empty());
  EXPECT_FALSE(fs::exists(project / ".brackwin/dashboard.md"));
  // Nor does a missing root fall back to the working directory.
  EXPECT_FALSE(fs::exists(h.workdir() / ".brackwin"));
  EXPECT_TRUE(saved_settings());
  EXPECT_EQ(strings_under(*win, "ws-view/3").back(), "Generate");
}

TEST_F(WorkspaceShell, TheInputRowShowsFocusPlaceholdersAndTheInputMethodCanvas) {
  struct Case {
    WorkspaceTab tab;
    std::string placeholder;
  };
  for (const auto& c : {Case{Todo, "Add a to-do, then Enter…"},
                        Case{Kanban, "Add a card, then Enter (to To-Do column)…"},
                        Case{Calendar, "YYYY-MM-DD title, then Enter (add event)…"}, Case{Dashboard, ""}}) {
    tabs({Todo, Kanban, Calendar, Dashboard}, c.tab);
    EXPECT_EQ(strings_under(*w, "ws-input"), std::vector<std::string>{c.placeholder});
  }
  auto canvas_in_row = [&] {
    // The canvas may be drawn elsewhere in the window too, so the id path must run through the
    // input row for it to count.
    for (const auto& e : w->find_all("ime-canvas")) {
      if (e.id_path.find("ws-input>") != std::string::npos) return true;
    }
    return false;
  };
  set([](RootView& v) {
    // Starts with the focus in the editor, so that the click has to take it away as well as claim
    // it for the composer.
    v.model.composer_focus = false;
    v.model.editor_focus = true;
  });
  EXPECT_EQ(hex(*w->find("ws-input")->style.border_colour), hex(theme(11)));
  EXPECT_FALSE(canvas_in_row());
  ASSERT_TRUE(click("ws-input"));
  EXPECT_TRUE(view().model.composer_focus);
  EXPECT_FALSE(view().model.editor_focus);
  EXPECT_EQ(hex(*w->find("ws-input")->style.border_colour), hex(theme(20)));
  EXPECT_TRUE(canvas_in_row());
  // Each overlay is opened alone and closed again, so each is shown to remove the canvas by
  // itself.
  for (auto open : {&AppState::palette_open, &AppState::search_open, &AppState::file_picker_open}) {
    set([&](RootView& v) { v.model.*open = true; });
    EXPECT_FALSE(canvas_in_row());
    set([&](RootView& v) { v.model.*open = false; });
  }
  // The canvas returns without another click: the overlays hid it but did not take the composer's
  // focus.
  EXPECT_TRUE(canvas_in_row());
}

}  // namespace
}  // namespace brackwin
