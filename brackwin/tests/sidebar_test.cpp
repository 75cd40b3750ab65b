// The left sidebar, its project cards, the collapsed rails and the folder prompt on a
// headless window: a fake `zenity` (and `xdg-open`) first on PATH record their argv, the
// chosen folders are real git repositories, and the session store is the real one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>

#include "base/process.h"
#include "brackwin/shell/frame.h"
#include "brackwin/tests/harness.h"
#include "brackwin/workbench/folder_prompt.h"
#include "brackwin/workbench/sidebar.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/project_name.h"
#include "brackwin_settings/settings.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"
#include "ui/headless.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace session = brackwin_core::session;
using brackwin_core::split::SplitLayout;
using testing::WindowHarness;
using testing::git;
using testing::near;

// A clean repository with two commits; the second changes b.txt and adds c.txt.
void make_repo(const fs::path& dir) {
  git(dir, {"init", "-q", "-b", "main"});
  git(dir, {"config", "user.email", "t@example.invalid"});
  git(dir, {"config", "user.name", "t"});
  testsupport::write_file(dir / "a.txt", "a\n");
  testsupport::write_file(dir / "b.txt", "b\n");
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "first"});
  testsupport::write_file(dir / "b.txt", "bb\n");
  testsupport::write_file(dir / "c.txt", "c\n");
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "second"});
}

// A stored session is listed once it holds a prompt.
void save(const std::string& project, const std::string& label) {
  ASSERT_TRUE(session::save_one_session(project, label, {{brackwin_core::state::ChatRole::User, label}}).ok());
}

struct Sidebar : testing::WindowSteps {
  testsupport::TempDir bin;
  fs::path log = bin / "argv.log";
  std::optional<testsupport::ScopedEnv> path;
  double clock = 0;

  // `answer`: what the fake chooser prints; `status`: its exit code.
  explicit Sidebar(const std::string& answer = "", int status = 1) {
    chooser(answer, status);
    testsupport::write_file(bin / "xdg-open", "#!/bin/sh\necho \"xdg-open $*\" >> '" + log.string() + "'\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    path.emplace("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    Neighbours n = testing::recording_neighbours(h.calls);
    workbench::install_sidebar(n);
    n.render_cli_session_row = [](RootView& v, size_t row, ui::Window&, RootCx&) -> ui::AnyElement {
      return ui::text(v.panes.cli_sessions.items[row].id);
    };
    // The real prompt, with its calls counted.
    n.open_pane_folder = [calls = h.calls, real = n.open_pane_folder](RootView& v, size_t pane, ui::Window& win,
                                                                      RootCx& cx) {
      calls->log.push_back(fmt::format("open_pane_folder {}", pane));
      real(v, pane, win, cx);
    };
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    w = h.open_main();
    set([&](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.shell = brackwin_core::state::Shell::Workbench;
      v.model.left_panel_open = true;
      // Settings and sessions saved by earlier tests of this program are not this one's.
      v.model.split_layout = SplitLayout::Single;
      v.model.pane_roots = {std::nullopt};
      v.model.active_pane = 0;
      v.model.projects.clear();
      v.sidebar.clock = [this] { return clock; };
      v.sidebar.sidebar_refreshed_at = 0;
      v.nb().ensure_pane_state(v);
    });
  }
  void chooser(const std::string& answer, int status) {
    testsupport::write_file(bin / "zenity", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" +
                                                (bin / "zenity.log").string() + "'; done\nprintf '%s\\n' '" +
                                                answer + "'\nexit " + std::to_string(status) + "\n");
    ::chmod((bin / "zenity").c_str(), 0755);
  }
  // The calls of the layers this test watches, without those every frame makes.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& entry : h.calls->log) {
      if (entry != "refresh_cli_sessions" && entry != "sync_bridges" && entry != "sync_ai_stream" &&
          entry != "tick_dashboard") {
        out.push_back(entry);
      }
    }
    return out;
  }
  std::string zenity_argv() { return testsupport::read_file(bin / "zenity.log"); }
  // Waits until the chooser's answer was applied (or dropped) on the UI thread.
  void settle_prompt() {
    ASSERT_TRUE(testsupport::wait_for([&] { return fs::exists(bin / "zenity.log"); }));
    for (int i = 0; i < 20; ++i) {
      h.advance(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Opens the prompt for `pane` and waits for its answer.
  void prompt(size_t pane) {
    fs::remove(bin / "zenity.log");
    h.with_view(w, [&](RootView& v, RootCx& cx) { workbench::open_pane_folder(v, pane, *w, cx); });
    settle_prompt();
  }
};

// ---- Folder prompt ----

TEST(FolderPrompt, TheChooserStartsInThePaneFolderElseTheFirstOne) {
  using Roots = std::vector<std::optional<std::string>>;
  EXPECT_EQ(workbench::folder_prompt_start(Roots{std::nullopt, "/b", "/c"}, 0), "/b");
  EXPECT_EQ(workbench::folder_prompt_start(Roots{"/a", "/b"}, 1), "/b");
  EXPECT_EQ(workbench::folder_prompt_start(Roots{"/a", ""}, 1), "");
  EXPECT_EQ(workbench::folder_prompt_start(Roots{std::nullopt}, 3), std::nullopt);

  Sidebar s;
  s.set([](RootView& v) {
    v.model.pane_roots = {std::nullopt, "/srv/first", "/srv/second"};
    v.model.lang = brackwin_core::i18n::Lang::Korean;
  });
  s.prompt(0);
  EXPECT_EQ(s.zenity_argv(),
            "--file-selection\n--directory\n--title=폴더 선택\n--filename=/srv/first/\n--ok-label=폴더 선택\n");
  // The chooser's title follows the interface language.
  s.set([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::English; });
  s.prompt(0);
  EXPECT_EQ(s.zenity_argv(),
            "--file-selection\n--directory\n--title=Choose folder\n--filename=/srv/first/\n--ok-label=Choose folder\n");
}

TEST(FolderPrompt, ANewFolderRootsFocusesRescansAndStartsAFreshSession) {
  REQUIRE_PEER("git");
  testsupport::TempDir work;
  const fs::path proj = work / "proj";
  fs::create_directories(proj);
  make_repo(proj);
  save("proj", "old one");
  save("other", "x");
  save("proj", "old two");
  Sidebar s(proj.string(), 0);
  s.set([](RootView& v) {
    v.model.split_layout = SplitLayout::LeftRight;
    v.model.pane_roots = {std::nullopt, std::nullopt};
    v.nb().ensure_pane_state(v);
    v.panes.panes[1].mode = PaneMode::Claude;
    v.panes.panes[1].resume = "claude:abc";
    v.model.messages.push_back({});
  });
  s.h.calls->log.clear();
  s.prompt(1);
  auto& v = s.view();
  EXPECT_EQ(v.model.pane_roots[1], proj.string());
  EXPECT_EQ(v.model.active_pane, 1u);
  EXPECT_EQ(v.shell.project_root, proj);
  EXPECT_TRUE(v.sidebar.tree.search("c.txt", 30).size() == 1);
  v.settle_review();  // git answers off the window's thread
  std::vector<std::string> review;
  for (const auto& f : v.model.review_files) review.push_back(f.path);
  std::sort(review.begin(), review.end());
  EXPECT_EQ(review, (std::vector<std::string>{"b.txt", "c.txt"}));
  ASSERT_EQ(v.model.projects.size(), 1u);
  EXPECT_EQ(v.model.projects[0].name, "proj");
  EXPECT_TRUE(v.model.projects[0].expanded);
  // A CLI pane's conversation is its agent's: no empty built-in session is listed for it.
  EXPECT_EQ(v.model.projects[0].sessions, (std::vector<std::string>{"old one", "old two"}));
  EXPECT_EQ(v.model.session_label, "");
  EXPECT_TRUE(v.model.messages.empty());
  // The CLI agent restarts without resuming, in the new folder.
  EXPECT_FALSE(v.panes.panes[1].resume.has_value());
  const auto& log = s.h.calls->log;
  auto at = [&](const std::string& entry) { return std::find(log.begin(), log.end(), entry) - log.begin(); };
  ASSERT_LT(static_cast<size_t>(at("stop_agent")), log.size());
  EXPECT_LT(at("stop_agent"), at("conversation_replaced 1 cli"));
  EXPECT_LT(at("focus_pane 1"), at("stop_agent"));
  EXPECT_EQ(s.h.calls->count("set_pane_mode 1 0"), 1u);
  EXPECT_EQ(s.h.calls->count("clear_agent_history"), 1u);
  const std::string settings = testsupport::read_file(v.shell.settings_path);
  EXPECT_NE(settings.find(proj.string()), std::string::npos) << settings;

  // The same folder again: no new label, no restart; the index merge still runs.
  save("proj", "old three");
  s.h.calls->log.clear();
  s.prompt(1);
  EXPECT_EQ(v.model.projects[0].sessions,
            (std::vector<std::string>{"old one", "old two", "old three"}));
  EXPECT_EQ(s.h.calls->count("set_pane_mode"), 0u);
  EXPECT_EQ(s.h.calls->count("stop_agent"), 0u);
  EXPECT_EQ(s.h.calls->count("conversation_replaced"), 0u);
}

TEST(FolderPrompt, ABuiltInPaneIsMarkedBuiltInAndNotRestarted) {
  testsupport::TempDir work;
  fs::create_directories(work / "plain");
  Sidebar s((work / "plain").string(), 0);
  s.h.calls->log.clear();
  s.prompt(0);
  EXPECT_EQ(s.view().model.pane_roots[0], (work / "plain").string());
  EXPECT_EQ(s.h.calls->count("conversation_replaced 0 built-in"), 1u);
  EXPECT_EQ(s.h.calls->count("set_pane_mode"), 0u);
}

TEST(FolderPrompt, ACancelAMissingChooserOrAClosedWindowChangeNothing) {
  testsupport::TempDir work;
  fs::create_directories(work / "proj");
  {
    Sidebar s("", 1);
    const auto before = s.view().model.pane_roots;
    s.h.calls->log.clear();
    s.prompt(0);
    EXPECT_EQ(s.view().model.pane_roots, before);
    EXPECT_TRUE(s.view().model.projects.empty());
    EXPECT_EQ(s.calls(), (std::vector<std::string>{}));
  }
  {
    Sidebar s((work / "proj").string(), 0);
    fs::remove(s.bin / "zenity");
    // Only this test's bin and the system folders: no zenity anywhere.
    testsupport::ScopedEnv path("PATH", s.bin.path().string());
    s.h.with_view(s.w, [&](RootView& v, RootCx& cx) { workbench::open_pane_folder(v, 0, *s.w, cx); });
    for (int i = 0; i < 40; ++i) {
      s.h.advance(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(s.view().model.pane_roots[0].has_value());
  }
  {
    // The chooser answers only once the window is gone.
    Sidebar s((work / "proj").string(), 0);
    s.chooser((work / "proj").string() + "'; sleep 1; echo '", 0);
    s.h.with_view(s.w, [&](RootView& v, RootCx& cx) { workbench::open_pane_folder(v, 0, *s.w, cx); });
    s.h.with_view(s.w, [&](RootView& v, RootCx& cx) { v.close_window(*s.w, cx); });
    ASSERT_TRUE(testsupport::wait_for([&] { return fs::exists(s.bin / "zenity.log"); }));
    for (int i = 0; i < 40; ++i) {
      s.h.advance(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    SUCCEED();  // nothing ran on a view that is gone
  }
}

TEST(FolderPrompt, ReRootingDropsTheOldProjectUnlessAnotherPaneUsesItsName) {
  testsupport::TempDir work;
  for (const char* d : {"A", "B", "C", "x/B"}) fs::create_directories(work / d);
  struct Case {
    std::string pane_a;
    std::vector<std::string> projects;
  };
  const std::vector<Case> cases = {
      {(work / "A").string(), {"A", "C"}},
      {(work / "x/B").string(), {"B", "C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pane_a);
    Sidebar s((work / "C").string(), 0);
    s.set([&](RootView& v) {
      v.model.split_layout = SplitLayout::LeftRight;
      v.model.pane_roots = {c.pane_a, (work / "B").string()};
      v.model.projects.clear();
      v.model.ensure_project(brackwin_core::state::project_name_from_root(c.pane_a));
      v.model.ensure_project("B");
      v.nb().ensure_pane_state(v);
    });
    s.prompt(1);
    std::vector<std::string> names;
    for (const auto& p : s.view().model.projects) names.push_back(p.name);
    EXPECT_EQ(names, c.projects);
  }
}

TEST(FolderPrompt, AnotherProjectInOnePaneKeepsThePreviousCardWithItsSessions) {
  testsupport::TempDir work;
  for (const char* d : {"first", "second"}) fs::create_directories(work / d);
  save("first", "chat A");
  save("second", "chat B");
  Sidebar s((work / "first").string(), 0);
  s.prompt(0);
  s.chooser((work / "second").string(), 0);
  s.prompt(0);
  auto cards = [&] {
    std::vector<std::string> out;
    for (const auto& p : s.view().model.projects) {
      std::string row = p.name + ":";
      for (const auto& label : p.sessions) row += " " + label;
      out.push_back(row);
    }
    return out;
  };
  // The pane's project comes first; the empty session the pane left is not kept, and the
  // folder given to the pane lists none until its first prompt.
  EXPECT_EQ(cards(), (std::vector<std::string>{"second: chat B", "first: chat A"}));
  // The index refresh keeps both cards, each with its saved sessions.
  s.clock = 40'000;
  s.set([](RootView&) {});
  const auto after = cards();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_NE(after[0].find("second:"), std::string::npos);
  EXPECT_NE(after[0].find("chat B"), std::string::npos);
  EXPECT_NE(after[1].find("first:"), std::string::npos);
  EXPECT_NE(after[1].find("chat A"), std::string::npos);
}

// ---- Sidebar ----

TEST(SidebarView, OpenPanesListsThePanesOfSplitLayouts) {
  Sidebar s;
  EXPECT_FALSE(s.has("open-panes"));
  s.set([](RootView& v) {
    v.model.lang = brackwin_core::i18n::Lang::Korean;  // the rows as a Korean window words them
    v.model.split_layout = SplitLayout::Quad;
    v.model.pane_roots = {"/w/alpha", "/w/beta", std::nullopt, "/w/delta"};
    v.model.active_pane = 1;
    v.nb().ensure_pane_state(v);
  });
  EXPECT_EQ(s.text("open-panes"), "열린 패널 (4분할)1📂 alpha2📂 beta3＋ 빈 패널4📂 delta");
  s.set([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::English; });
  EXPECT_EQ(s.text("open-panes"), "Open panes (4-way split)1📂 alpha2📂 beta3＋ Empty pane4📂 delta");
  s.set([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::Korean; });
  const auto focused = s.w->find("pane-row/1");
  ASSERT_TRUE(focused.has_value());
  EXPECT_TRUE(near(focused->style.background.value_or(ui::Rgba{}), theme(4)));
  EXPECT_TRUE(near(*focused->text_style.color, theme(6)));
  EXPECT_TRUE(near(*s.w->find("pane-row/0")->text_style.color, theme(8)));

  // A row with a folder focuses it; an empty one asks for its folder and keeps the focus.
  ASSERT_TRUE(s.click("pane-row/3"));
  EXPECT_EQ(s.view().model.active_pane, 3u);
  ASSERT_TRUE(s.click("pane-row/2"));
  EXPECT_EQ(s.view().model.active_pane, 3u);
  EXPECT_EQ(s.h.calls->count("open_pane_folder 2"), 1u);

  // More slots than pane roots: only as many rows as roots.
  s.set([](RootView& v) { v.model.pane_roots = {"/w/alpha", "/w/beta"}; });
  EXPECT_TRUE(s.has("pane-row/1"));
  EXPECT_FALSE(s.has("pane-row/2"));
}

TEST(SidebarView, TheCliSectionFollowsTheFocusedPane) {
  Sidebar s;
  auto item = [](const char* id, agent::bridge::Provider p) {
    CliSessionItem it;
    it.id = id;
    it.provider = p;
    return it;
  };
  struct Case {
    std::optional<std::string> root;
    PaneMode mode;
    std::string text;  // "" for no section
  };
  const std::vector<Case> cases = {
      {"/w/proj", PaneMode::Claude, "proj · Claude 세션c1c2"},
      {"/w/proj", PaneMode::Codex, "proj · Codex 세션x1"},
      {"/w/proj", PaneMode::Brak, ""},
      {std::nullopt, PaneMode::Claude,
       "워크스페이스 · Claude 세션" +
           std::string(brackwin_core::i18n::t(brackwin_core::i18n::Lang::Korean, "sessions.empty_folder"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    s.set([&](RootView& v) {
      v.model.lang = brackwin_core::i18n::Lang::Korean;  // the title as a Korean window words it
      v.model.pane_roots = {c.root};
      v.panes.panes[0].mode = c.mode;
      v.panes.cli_sessions.root = c.root.value_or("");
      v.panes.cli_sessions.items = {};
      if (c.root) {
        v.panes.cli_sessions.items = {item("c1", agent::bridge::Provider::Claude),
                                      item("x1", agent::bridge::Provider::Codex),
                                      item("c2", agent::bridge::Provider::Claude)};
      }
    });
    if (c.text.empty()) {
      EXPECT_FALSE(s.has("cli-sessions"));
    } else {
      EXPECT_EQ(s.text("cli-sessions"), c.text);
    }
  }
}

TEST(SidebarView, TheCliListIsRebuiltOnlyWhenTheFocusedFolderChanges) {
  Sidebar s;
  s.set([](RootView& v) {
    v.model.pane_roots = {"/w/one", "/w/two"};
    v.model.split_layout = SplitLayout::LeftRight;
    v.nb().ensure_pane_state(v);
    v.panes.cli_sessions.root = "/w/one";
  });
  s.h.calls->log.clear();
  for (int i = 0; i < 3; ++i) s.set([](RootView&) {});
  EXPECT_EQ(s.h.calls->count("refresh_cli_sessions"), 0u);
  s.set([](RootView& v) { v.model.active_pane = 1; });
  EXPECT_EQ(s.h.calls->count("refresh_cli_sessions"), 1u);
}

TEST(SidebarView, TheIndexIsReadEvery30SecondsAndReconcilesTheLabels) {
  save("recon", "kept");
  save("recon", "second");
  save("ghost", "g");
  save("recon", "new in index");
  Sidebar s;
  s.set([](RootView& v) {
    v.model.pane_roots = {"/w/recon"};
    v.model.projects = {{"recon", {"second", "gone", "kept"}, true}};
    v.sidebar.sidebar_refreshed_at = 1000;
  });
  s.clock = 1000 + 29999;
  s.set([](RootView&) {});
  EXPECT_EQ(s.view().model.projects[0].sessions, (std::vector<std::string>{"second", "gone", "kept"}));
  s.clock = 1000 + 30000;
  s.set([](RootView&) {});
  ASSERT_EQ(s.view().model.projects.size(), 1u);
  EXPECT_EQ(s.view().model.projects[0].sessions, (std::vector<std::string>{"second", "kept", "new in index"}));
  EXPECT_EQ(s.view().sidebar.sidebar_refreshed_at, 31000);
  // A clock that reads earlier does nothing.
  s.set([](RootView& v) { v.model.projects[0].sessions.push_back("unsaved"); });
  s.clock = 500;
  s.set([](RootView&) {});
  EXPECT_EQ(s.view().model.projects[0].sessions.back(), "unsaved");
  EXPECT_EQ(s.view().sidebar.sidebar_refreshed_at, 31000);
}

TEST(SidebarView, CollapseRailsAndFooter) {
  using brackwin_core::keybind::Chord;
  using brackwin_core::keybind::KeyAction;
  Sidebar s;
  auto saved = [&] { return brackwin_settings::Settings::load(s.view().shell.settings_path); };
  EXPECT_EQ(s.text("collapse-left"), "◀(Ctrl+B)");
  // The hints follow a rebinding, on the header and on the rails alike.
  s.set([](RootView& v) {
    v.shell.key_overrides[KeyAction::LeftPanel] = Chord{"l", true, false, true};
    v.shell.key_overrides[KeyAction::RightPanel] = Chord{"r", true, false, true};
  });
  EXPECT_EQ(s.text("collapse-left"), "◀(Ctrl+Shift+L)");
  ASSERT_TRUE(s.click("collapse-left"));
  EXPECT_FALSE(s.view().model.left_panel_open);
  EXPECT_FALSE(saved().left_panel_open);
  EXPECT_FALSE(s.has("sidebar"));
  EXPECT_EQ(s.text("rail-left"), "▶Ctrl+Shift+L");
  EXPECT_EQ(s.at("rail-left").width, 28);
  s.set([](RootView& v) { v.model.side_panel_open = false; });
  EXPECT_EQ(s.text("rail-right"), "◀Ctrl+Shift+R");
  s.set([](RootView& v) { v.shell.key_overrides.clear(); });
  EXPECT_EQ(s.text("rail-right"), "◀Ctrl+Alt+B");
  ASSERT_TRUE(s.click("expand-right"));
  EXPECT_TRUE(s.view().model.side_panel_open);
  EXPECT_TRUE(saved().side_panel_open);
  ASSERT_TRUE(s.click("expand-left"));
  EXPECT_TRUE(s.view().model.left_panel_open);
  EXPECT_TRUE(saved().left_panel_open);
  EXPECT_EQ(s.at("sidebar").width, 260);

  s.set([](RootView& v) { v.model.active_pane = 0; });
  s.h.calls->log.clear();
  EXPECT_EQ(s.text("open-project"), "＋  Open project");
  ASSERT_TRUE(s.click("open-project"));
  ASSERT_TRUE(s.click("open-pair"));
  EXPECT_EQ(s.calls(), (std::vector<std::string>{"open_pane_folder 0", "open_pair_panel"}));
  ASSERT_TRUE(s.click("open-settings"));
  EXPECT_TRUE(s.view().model.settings_open);
}

// ---- Project cards ----

TEST(ProjectCards, HeaderToggleRemoveAndTheMenu) {
  testsupport::TempDir work;
  fs::create_directories(work / "alpha");
  Sidebar s;
  s.set([&](RootView& v) {
    v.model.pane_roots = {(work / "alpha").string()};
    v.model.projects = {{"alpha", {"a1"}, true}, {"beta", {"b1"}, false}, {"gamma", {}, true}};
    v.nb().ensure_pane_state(v);
  });
  // The remove buttons are not drawn while transparent.
  EXPECT_EQ(s.text("project/0"), "▾alpha");
  EXPECT_EQ(s.text("project/1"), "▸beta");
  EXPECT_FALSE(s.has("session/1/0"));
  // The remove button shows only while its header is hovered.
  EXPECT_EQ(s.w->find("project-remove/1")->style.opacity_level, 0);
  ASSERT_TRUE(ui::headless::move_to(*s.w, "project/1"));
  s.h.advance(50);
  EXPECT_EQ(s.w->find("project-remove/1")->style.opacity_level, 1);
  EXPECT_EQ(s.w->find("project-remove/0")->style.opacity_level, 0);

  ASSERT_TRUE(s.click("project/1"));
  EXPECT_TRUE(s.view().model.projects[1].expanded);
  EXPECT_TRUE(s.has("session/1/0"));

  // Right-click: the menu 28 px below the card's top and 8 px in, at least 160 px wide.
  s.right_click("project/0");
  ASSERT_EQ(s.view().sidebar.project_menu, 0u);
  const auto card = s.at("project-card/0");
  const auto menu = s.at("project-menu");
  EXPECT_NEAR(menu.y, card.y + 28, 0.5);
  EXPECT_NEAR(menu.x, card.x + 8, 0.5);
  EXPECT_GE(menu.width, 160);
  EXPECT_EQ(s.text("project-menu"), "📂📁 Open folder✕Remove workspace");
  s.right_click("project/0");
  EXPECT_FALSE(s.view().sidebar.project_menu.has_value());
  // A press outside the open menu only closes it: the next one opens the other card's.
  s.right_click("project/0");
  s.right_click("project/2");
  EXPECT_FALSE(s.view().sidebar.project_menu.has_value());
  s.right_click("project/2");
  EXPECT_EQ(s.view().sidebar.project_menu, 2u);
  // No pane folder of that name: only "Remove workspace".
  EXPECT_EQ(s.text("project-menu"), "✕Remove workspace");
  // A header click closes it and does not toggle that header.
  ASSERT_TRUE(s.click("project/1"));
  EXPECT_FALSE(s.view().sidebar.project_menu.has_value());
  EXPECT_FALSE(s.has("project-menu"));
  EXPECT_TRUE(s.view().model.projects[1].expanded);

  // "📁 Open folder" opens the pane's folder.
  s.right_click("project/0");
  ASSERT_TRUE(s.click("project-reveal/0"));
  EXPECT_FALSE(s.view().sidebar.project_menu.has_value());
  ASSERT_TRUE(testsupport::wait_for_whole_lines(s.log));
  EXPECT_EQ(testsupport::read_file(s.log), "xdg-open " + (work / "alpha").string() + "\n");

  // "✕" removes without toggling; no file is touched.
  save("beta", "b1");
  s.set([](RootView& v) { v.model.projects[1].expanded = true; });
  ASSERT_TRUE(ui::headless::move_to(*s.w, "project/1"));
  s.h.advance(50);
  ASSERT_TRUE(s.click("project-remove/1"));
  std::vector<std::string> names;
  for (const auto& p : s.view().model.projects) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_TRUE(s.view().model.projects[0].expanded);
  EXPECT_TRUE(s.view().model.projects[1].expanded);
  EXPECT_TRUE(fs::exists(session::session_path("beta", session::session_uuid("beta", "b1"))));
  s.right_click("project/1");
  ASSERT_TRUE(s.click("project-unregister/1"));
  ASSERT_EQ(s.view().model.projects.size(), 1u);
  EXPECT_FALSE(s.view().sidebar.project_menu.has_value());
}

TEST(ProjectCards, OpeningASessionLoadsItIntoTheFocusedPane) {
  brackwin_core::state::ChatMessage said;
  said.text = "hello from b2";
  ASSERT_TRUE(session::save_one_session("beta", "b2", {said}).ok());
  Sidebar s;
  auto saves = testing::count_saves(s.view());
  s.set([](RootView& v) {
    v.model.pane_roots = {"/w/alpha"};
    v.model.projects = {{"alpha", {"same"}, true}, {"beta", {"same", "b2"}, true}};
    v.model.session_label = "same";
    v.model.hidden_messages.push_back({});
    v.model.suggestions = {"chip"};
    v.nb().ensure_pane_state(v);
    v.panes.panes[0].turn_origin = brackwin_core::session::SessionKey{"alpha", "same"};
  });
  // The same label in two projects: only the active project's row is current.
  EXPECT_TRUE(s.w->find("session/0/0")->style.background.has_value());
  EXPECT_FALSE(s.w->find("session/1/0")->style.background.has_value());
  s.h.calls->log.clear();
  const int before = saves->load();
  ASSERT_TRUE(s.click("session/1/1"));
  auto& v = s.view();
  EXPECT_EQ(v.model.session_label, "b2");
  ASSERT_EQ(v.model.messages.size(), 1u);
  EXPECT_EQ(v.model.messages[0].text, "hello from b2");
  EXPECT_TRUE(v.model.hidden_messages.empty());
  EXPECT_TRUE(v.model.suggestions.empty());
  EXPECT_FALSE(v.panes.panes[0].turn_origin.has_value());
  EXPECT_EQ(v.model.pane_roots[0], "/w/alpha");
  // Once before the switch and once after it.
  EXPECT_TRUE(testsupport::wait_for([&] { return saves->load() - before >= 2; })) << saves->load() - before;
  EXPECT_EQ(s.calls(),
            (std::vector<std::string>{"stop_agent", "conversation_replaced 0 built-in", "clear_message_selection",
                                      "clear_expanded_texts", "clear_agent_history"}));
  // The pane stays in alpha: no row of beta is current (the pointer's hover aside).
  ASSERT_TRUE(ui::headless::move_to(*s.w, "project/0"));
  s.h.advance(50);
  EXPECT_FALSE(s.w->find("session/1/1")->style.background.has_value());
}

// A session remembers the folder it was saved from: opening it from the sidebar moves
// the pane there (and back again), with no empty session left behind by the move.
TEST(ProjectCards, ASessionOpensInTheFolderItWasSavedFrom) {
  testsupport::TempDir work;
  const fs::path alpha = work / "alpha";
  const fs::path beta = work / "beta";
  for (const auto& dir : {alpha, beta}) {
    fs::create_directories(dir);
    make_repo(dir);
  }
  brackwin_core::state::ChatMessage said;
  said.text = "in beta";
  ASSERT_TRUE(session::save_one_session("beta", "b1", {said}, beta.string()).ok());
  Sidebar s;
  s.set([&](RootView& v) {
    v.model.pane_roots = {alpha.string()};
    v.model.projects = {{"alpha", {"a1"}, true}, {"beta", {"b1"}, true}};
    v.model.session_label = "a1";
    v.model.messages = {brackwin_core::state::ChatMessage{}};
    v.model.messages[0].text = "in alpha";
    v.nb().ensure_pane_state(v);
    // The window records the folder its session is saved from.
    v.save_session();
    v.sessions->wait_idle();
  });
  EXPECT_EQ(session::session_folder("alpha", "a1"), alpha.string());
  // The row of `label` in the card of `project`, as the window draws the cards now.
  auto row = [&](const std::string& project, const std::string& label) {
    const auto& projects = s.view().model.projects;
    for (size_t i = 0; i < projects.size(); ++i) {
      if (projects[i].name != project) continue;
      const auto& labels = projects[i].sessions;
      const auto at = std::find(labels.begin(), labels.end(), label);
      if (at != labels.end()) return fmt::format("session/{}/{}", i, at - labels.begin());
    }
    ADD_FAILURE() << project << " has no row " << label;
    return std::string();
  };
  auto cards = [&] {
    std::vector<std::string> out;
    for (const auto& p : s.view().model.projects) {
      std::string line = p.name + ":";
      for (const auto& label : p.sessions) line += " " + label;
      out.push_back(line);
    }
    return out;
  };
  struct Step {
    std::string project, label;
    fs::path folder;
    std::string text;
  };
  for (const Step& step : {Step{"beta", "b1", beta, "in beta"}, Step{"alpha", "a1", alpha, "in alpha"}}) {
    SCOPED_TRACE(step.label);
    s.set([](RootView&) {});
    ASSERT_TRUE(s.click(row(step.project, step.label)));
    auto& v = s.view();
    EXPECT_EQ(v.model.pane_roots[0], step.folder.string());
    EXPECT_EQ(v.focused_root(), step.folder.string());
    EXPECT_EQ(v.model.session_label, step.label);
    ASSERT_EQ(v.model.messages.size(), 1u);
    EXPECT_EQ(v.model.messages[0].text, step.text);
    EXPECT_EQ(v.shown_session(), (session::SessionKey{step.project, step.label}));
    // The pane's project first; neither card gained an empty session.
    const std::string other = step.project == "beta" ? "alpha: a1" : "beta: b1";
    EXPECT_EQ(cards(), (std::vector<std::string>{step.project + ": " + step.label, other}));
  }
  s.view().sessions->wait_idle();
  for (const auto& e : session::load_index()) EXPECT_GT(e.msg_count, 0u) << e.project << " " << e.label;
  EXPECT_EQ(session::session_folder("beta", "b1"), beta.string());
}

TEST(ProjectCards, ArchivingDeletesTheSessionAndKeepsTheMessages) {
  brackwin_core::state::ChatMessage said;
  said.text = "keep me";
  ASSERT_TRUE(session::save_one_session("alpha", "a1", {said}).ok());
  Sidebar s;
  s.set([](RootView& v) {
    v.model.pane_roots = {"/w/alpha"};
    v.model.projects = {{"alpha", {"a1", "a2"}, true}};
    v.model.session_label = "a1";
    v.model.messages = {brackwin_core::state::ChatMessage{}};
    v.model.messages[0].text = "keep me";
  });
  EXPECT_EQ(s.w->find("sess-archive/0/0")->style.opacity_level, 0);
  ASSERT_TRUE(ui::headless::move_to(*s.w, "session/0/0"));
  s.h.advance(50);
  EXPECT_EQ(s.w->find("sess-archive/0/0")->style.opacity_level, 1);
  s.h.calls->log.clear();
  ASSERT_TRUE(s.click("sess-archive/0/0"));
  EXPECT_EQ(s.view().model.projects[0].sessions, (std::vector<std::string>{"a2"}));
  EXPECT_EQ(s.view().model.messages.size(), 1u);
  EXPECT_EQ(s.h.calls->count("conversation_replaced"), 0u);  // the row under it did not open
  EXPECT_FALSE(fs::exists(session::session_path("alpha", session::session_uuid("alpha", "a1"))));
  for (const auto& e : session::load_index()) EXPECT_FALSE(e.project == "alpha" && e.label == "a1");
}

TEST(ProjectCards, RowIdsStayDistinctPastAThousandLabels) {
  Sidebar s;
  s.set([](RootView& v) {
    v.model.pane_roots = {"/w/big"};
    std::vector<std::string> labels;
    for (int j = 0; j < 1001; ++j) labels.push_back(fmt::format("s{}", j));
    v.model.projects = {{"big", labels, true}, {"next", {"n0"}, true}};
  });
  // Scrolled to the end: both rows in view, each with its own text, hover and click.
  s.w->set_scroll_offset("sidebar-scroll", ui::Point{0, 1e7f});
  s.h.advance(50);
  EXPECT_EQ(s.text("session/0/1000"), "s1000");
  EXPECT_EQ(s.text("session/1/0"), "n0");
  ASSERT_TRUE(ui::headless::move_to(*s.w, "session/1/0"));
  s.h.advance(50);
  EXPECT_EQ(s.w->find("sess-archive/1/0")->style.opacity_level, 1);
  EXPECT_EQ(s.w->find("sess-archive/0/1000")->style.opacity_level, 0);
  ASSERT_TRUE(s.click("session/1/0"));
  EXPECT_EQ(s.view().model.session_label, "n0");
  ASSERT_TRUE(s.click("session/0/1000"));
  EXPECT_EQ(s.view().model.session_label, "s1000");
}

TEST(ProjectCards, OnlyRowsInViewAreBuiltAndTheViewStaysPutAsCardsFold) {
  Sidebar s;
  s.set([](RootView& v) {
    v.model.pane_roots = {"/w/project-0"};
    v.model.projects.clear();
    for (int i = 0; i < 200; ++i) {
      brackwin_core::state::Project p{fmt::format("project-{}", i), {}, true};
      for (int j = 0; j < 20; ++j) p.sessions.push_back(fmt::format("s{}", j));
      v.model.projects.push_back(std::move(p));
    }
  });
  const ui::Bounds list = s.at("sidebar-scroll");
  auto built = [&] {
    const std::string tree = s.w->dump_tree();
    size_t rows = 0;
    for (size_t at = tree.find("#session/"); at != std::string::npos; at = tree.find("#session/", at + 1)) ++rows;
    return rows;
  };
  EXPECT_TRUE(s.has("session/0/0"));
  EXPECT_FALSE(s.has("session/3/0"));
  EXPECT_LT(built(), 150u);
  // Far down the list: again only the rows around the view.
  s.w->set_scroll_offset("sidebar-scroll", ui::Point{0, 60000});
  s.h.advance(50);
  EXPECT_FALSE(s.has("session/0/0"));
  EXPECT_LT(built(), 150u);
  // The first header fully in view.
  size_t p = 0;
  while (p < 200 && !(s.has(fmt::format("project/{}", p)) && s.at(fmt::format("project/{}", p)).y > list.y)) ++p;
  ASSERT_LT(p, 199u);
  const std::string header = fmt::format("project/{}", p);
  const float y = s.at(header).y;
  ASSERT_LT(y + 100, list.bottom());
  // Folding a card above the view, and this one, moves nothing that stays in view.
  s.set([](RootView& v) { workbench::on_project_header_click(v, 0); });
  EXPECT_NEAR(s.at(header).y, y, 0.5);
  ASSERT_TRUE(s.click(header));
  EXPECT_FALSE(s.view().model.projects[p].expanded);
  EXPECT_NEAR(s.at(header).y, y, 0.5);
  EXPECT_EQ(s.text(fmt::format("project/{}", p + 1)), fmt::format("▾project-{}", p + 1));
  EXPECT_NEAR(s.at(fmt::format("project/{}", p + 1)).y, s.at(header).bottom() + 0.25f * s.w->rem_size(), 1);
  // The menu of a card deep in the list sits on that card.
  s.right_click(header);
  EXPECT_NEAR(s.at("project-menu").y, s.at(fmt::format("project-card/{}", p)).y + 28, 0.5);
  s.right_click(header);
  // The wheel scrolls the list; a row that came into view opens its session.
  s.w->dispatch_wheel(list.center(), 0, -3, false, {});
  s.h.advance(50);
  EXPECT_LT(s.at(header).y, y - 10);
  const std::string row = fmt::format("session/{}/0", p + 1);
  ASSERT_TRUE(s.click(row));
  EXPECT_EQ(s.view().model.session_label, "s0");
}

}  // namespace
}  // namespace brackwin
