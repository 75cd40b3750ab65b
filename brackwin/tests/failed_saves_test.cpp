// Records the window saves on its own while their folder refuses writes: the window
// keeps them, says once why they are not on disk, writes them when the folder takes
// writes again (without another change) or at quit, and the notice goes.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "braklog/braklog.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/planner_recovery.h"
#include "brackwin_core/workspace_store.h"
#include "brackwin_settings/settings.h"
#include "testsupport/as_root.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace ws = brackwin_core::workspace_store;
namespace i18n = brackwin_core::i18n;
using testing::WindowHarness;

// Ticks until `pred` holds (the commits run on their own threads).
bool tick_until(WindowHarness& h, const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    h.advance(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// A folder that refuses writes for a while, and why the window says it does.
struct Refusal {
  const char* name;
  std::function<void(const testsupport::SmallTmpfs&)> refuse;
  std::function<void(const testsupport::SmallTmpfs&)> allow;
  const char* why_key;
};

std::vector<Refusal> refusals() {
  return {
      {"a full disk", [](const testsupport::SmallTmpfs& disk) { ASSERT_GT(testsupport::fill_disk(disk / "filler"), 0u); },
       [](const testsupport::SmallTmpfs& disk) { fs::remove(disk / "filler"); }, "save.why.full"},
      {"a read-only mount",
       [](const testsupport::SmallTmpfs& disk) {
         ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
       },
       [](const testsupport::SmallTmpfs& disk) {
         ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT, nullptr), 0) << errno;
       },
       "save.why.denied"},
  };
}

bool on_disk_has_todo(const fs::path& path, const std::string& text) {
  auto stored = ws::load(path);
  return stored && !stored->todos.empty() && stored->todos.back().text == text;
}

void add_todo(WindowHarness& h, ui::Window* w, const std::string& text) {
  h.with_view(w, [&](RootView& v, RootCx& cx) {
    std::lock_guard lock(v.planner.store->mutex);
    v.planner.store->store.todos.push_back(brackwin_core::state::TodoItem{});
    v.planner.store->store.todos.back().text = text;
    cx.notify();
  });
}

// The main window with its planner store at `path` (an empty store written there).
ui::Window* planner_on(WindowHarness& h, const fs::path& path) {
  EXPECT_TRUE(ws::save(path, ws::WorkspaceStore{}).ok());
  auto* w = h.open_main();
  h.with_view(w, [&](RootView& v, RootCx&) { v.planner.path = path; });
  h.advance(1'100);
  return w;
}

class FailedSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::is_root()) GTEST_SKIP() << "needs root to mount a small tmpfs; skipped";
    braklog::init();
  }
};

TEST_F(FailedSaves, APlannerChangeReachesTheDiskWhenTheFolderTakesWritesAgain) {
  for (const auto& refusal : refusals()) {
    SCOPED_TRACE(refusal.name);
    testsupport::SmallTmpfs disk(1 << 20);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    const fs::path path = disk / "workspace.json";
    WindowHarness h;
    auto* w = planner_on(h, path);
    const std::string expected = i18n::tf(i18n::Lang::English, "save.failed.planner",
                                          i18n::t(i18n::Lang::English, refusal.why_key));
    const size_t warned_before = testing::logged("planner not saved, kept in memory and tried again");

    refusal.refuse(disk);
    add_todo(h, w, "written later");
    ASSERT_TRUE(tick_until(h, [&] { return w->find("save-notice").has_value(); }));
    EXPECT_EQ(testing::drawn_text(*w, "save-notice"), expected);
    // Further failed tries over a while change nothing the user sees and say it once.
    h.advance(20'000);
    EXPECT_EQ(testing::drawn_text(*w, "save-notice"), expected);
    EXPECT_EQ(testing::logged("planner not saved, kept in memory and tried again"), warned_before + 1);
    EXPECT_FALSE(on_disk_has_todo(path, "written later"));

    // The folder takes writes again; nothing else changes in the window.
    refusal.allow(disk);
    ASSERT_TRUE(tick_until(h, [&] { return on_disk_has_todo(path, "written later"); }));
    ASSERT_TRUE(tick_until(h, [&] { return !w->find("save-notice").has_value(); }));
    EXPECT_TRUE(h.view(w).shell.failed_saves.empty());
  }
}

TEST_F(FailedSaves, APlannerChangeThatCouldNotBeSavedIsWrittenAtQuit) {
  testsupport::SmallTmpfs disk(1 << 20);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  const fs::path path = disk / "workspace.json";
  WindowHarness h;
  auto* w = planner_on(h, path);
  ASSERT_GT(testsupport::fill_disk(disk / "filler"), 0u);
  add_todo(h, w, "written at quit");
  ASSERT_TRUE(tick_until(h, [&] { return w->find("save-notice").has_value(); }));

  // Room again only as the user quits: the quit asks first, and its Retry writes the
  // change before the quit ends.
  fs::remove(disk / "filler");
  quit_application(h.app());
  h.advance(1);
  ASSERT_TRUE(w->find("planner-quit-prompt").has_value());
  h.key(w, "enter");
  EXPECT_TRUE(h.app().quitting());
  EXPECT_TRUE(on_disk_has_todo(path, "written at quit"));
}

// A store file that is there but cannot be read (here a link to a file that is gone)
// is said at once with its reason, not shown as an empty planner; once the link finds
// its file the planner reads it and the notice goes.
TEST_F(FailedSaves, APlannerThatCannotBeReadIsSaidWithItsReason) {
  const fs::path link = ws::default_workspace_file();
  const fs::path target = link.parent_path() / "elsewhere" / "plans.json";
  fs::create_directories(link.parent_path());
  fs::remove(link);
  fs::create_symlink(target, link);
  WindowHarness h;
  auto* w = h.open_main();
  h.advance(1);
  ASSERT_TRUE(w->find("save-notice").has_value());
  const std::string why = i18n::tf(i18n::Lang::English, "save.why.link",
                                   "the link " + link.string() + " points to " + target.string() +
                                       ", which does not exist");
  EXPECT_EQ(testing::drawn_text(*w, "save-notice"), i18n::tf(i18n::Lang::English, "planner.unreadable", why));
  h.with_view(w, [](RootView& v, RootCx& cx) {
    v.model.lang = i18n::Lang::German;
    cx.notify();
  });
  h.advance(1);
  EXPECT_EQ(testing::drawn_text(*w, "save-notice"),
            i18n::tf(i18n::Lang::German, "planner.unreadable", i18n::tf(i18n::Lang::German, "save.why.link",
                                                                          "the link " + link.string() + " points to " +
                                                                              target.string() +
                                                                              ", which does not exist")));

  ws::WorkspaceStore stored;
  stored.todos.push_back(brackwin_core::state::TodoItem{});
  stored.todos.back().text = "behind the link";
  ASSERT_TRUE(ws::save(target, stored).ok());
  ASSERT_TRUE(tick_until(h, [&] { return !w->find("save-notice").has_value(); }));
  h.with_view(w, [](RootView& v, RootCx&) {
    std::lock_guard lock(v.planner.store->mutex);
    ASSERT_EQ(v.planner.store->store.todos.size(), 1u);
    EXPECT_EQ(v.planner.store->store.todos[0].text, "behind the link");
  });
  fs::remove(link);
}

// A quit the user asks for while the planner's folder refuses its changes asks first:
// Cancel keeps the window and the changes, Retry tries again (and asks again while the
// folder still refuses), Quit without them ends the program and lets them go.
TEST_F(FailedSaves, AQuitAsksAboutPlannerChangesItCouldNotSave) {
  testsupport::SmallTmpfs disk(1 << 20);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  const fs::path path = disk / "workspace.json";
  WindowHarness h;
  auto* w = planner_on(h, path);
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
  add_todo(h, w, "kept for now");
  ASSERT_TRUE(tick_until(h, [&] { return w->find("save-notice").has_value(); }));

  quit_application(h.app());
  h.advance(1);
  ASSERT_TRUE(w->find("planner-quit-prompt").has_value());
  EXPECT_EQ(testing::drawn_text(*w, "planner-quit-title"), i18n::t(i18n::Lang::English, "quit.planner.title"));
  EXPECT_EQ(testing::drawn_text(*w, "planner-quit-detail"),
            i18n::tf(i18n::Lang::English, "quit.planner.detail", i18n::t(i18n::Lang::English, "save.why.denied")));
  ASSERT_TRUE(h.click(w, "planner-quit-cancel"));
  EXPECT_FALSE(w->find("planner-quit-prompt").has_value());
  EXPECT_FALSE(h.app().quitting());
  EXPECT_TRUE(h.view(w).planner_changes_kept());

  // In the window's language; a retry while the folder still refuses asks again.
  h.with_view(w, [](RootView& v, RootCx&) { v.model.lang = i18n::Lang::Korean; });
  quit_application(h.app());
  h.advance(1);
  EXPECT_EQ(testing::drawn_text(*w, "planner-quit-discard"), i18n::t(i18n::Lang::Korean, "quit.planner.discard"));
  h.key(w, "enter");
  EXPECT_TRUE(w->find("planner-quit-prompt").has_value());
  EXPECT_FALSE(h.app().quitting());

  ASSERT_TRUE(h.click(w, "planner-quit-discard"));
  EXPECT_TRUE(h.app().quitting());
  EXPECT_FALSE(ws::load_recovery());
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT, nullptr), 0) << errno;
  EXPECT_FALSE(on_disk_has_todo(path, "kept for now"));
}

// Retry once the folder takes writes again saves the changes and the quit goes on.
TEST_F(FailedSaves, ARetryThatSavesLetsTheQuitGoOn) {
  testsupport::SmallTmpfs disk(1 << 20);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  const fs::path path = disk / "workspace.json";
  WindowHarness h;
  auto* w = planner_on(h, path);
  ASSERT_GT(testsupport::fill_disk(disk / "filler"), 0u);
  add_todo(h, w, "saved by the retry");
  ASSERT_TRUE(tick_until(h, [&] { return w->find("save-notice").has_value(); }));
  quit_application(h.app());
  h.advance(1);
  ASSERT_TRUE(w->find("planner-quit-prompt").has_value());
  fs::remove(disk / "filler");
  ASSERT_TRUE(h.click(w, "planner-quit-retry"));
  EXPECT_TRUE(h.app().quitting());
  EXPECT_TRUE(on_disk_has_todo(path, "saved by the retry"));
  EXPECT_FALSE(ws::load_recovery());
}

// Ended by a signal, the window cannot ask: the changes go to the recovery file, and
// the next start, its folder taking writes, brings them back into the planner and
// says so once.
TEST_F(FailedSaves, ASignalKeepsPlannerChangesForTheNextStart) {
  {
    testsupport::SmallTmpfs disk(1 << 20);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    WindowHarness h;
    auto* w = planner_on(h, disk / "workspace.json");
    ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
    add_todo(h, w, "back at the next start");
    ASSERT_TRUE(tick_until(h, [&] { return w->find("save-notice").has_value(); }));
    quit_application(h.app(), QuitCause::Signal);
    EXPECT_FALSE(w->find("planner-quit-prompt").has_value());
    EXPECT_TRUE(h.app().quitting());
    const auto kept = ws::load_recovery();
    ASSERT_TRUE(kept);
    ASSERT_FALSE(kept->local.todos.empty());
    EXPECT_EQ(kept->local.todos.back().text, "back at the next start");
    ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT, nullptr), 0) << errno;
  }
  // The next start: its planner file (another todo added meanwhile) takes writes.
  const fs::path path = ws::default_workspace_file();
  ws::WorkspaceStore meanwhile;
  meanwhile.todos.push_back(brackwin_core::state::TodoItem{});
  meanwhile.todos.back().text = "added meanwhile";
  ASSERT_TRUE(ws::save(path, meanwhile).ok());
  WindowHarness h;
  auto* w = h.open_main();
  const auto texts_on_disk = [&] {
    std::multiset<std::string> out;
    if (auto stored = ws::load(path)) {
      for (const auto& todo : stored->todos) out.insert(todo.text);
    }
    return out;
  };
  const std::multiset<std::string> both{"added meanwhile", "back at the next start"};
  ASSERT_TRUE(tick_until(h, [&] { return texts_on_disk() == both; }));
  ASSERT_TRUE(tick_until(h, [&] { return !ws::load_recovery().has_value(); }));
  EXPECT_EQ(h.view(w).shell.toast, i18n::t(i18n::Lang::English, "planner.recovered"));
  fs::remove(path);
}

TEST_F(FailedSaves, SettingsThatCouldNotBeSavedAreWrittenAgainAndTheNoticeGoes) {
  testsupport::SmallTmpfs disk(1 << 20);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  WindowHarness h;
  auto* w = h.open_main();
  h.with_view(w, [&](RootView& v, RootCx&) { v.shell.settings_path = disk / "settings.json"; });
  h.advance(1'100);
  ASSERT_GT(testsupport::fill_disk(disk / "filler"), 0u);
  h.with_view(w, [](RootView& v, RootCx&) {
    v.shell.font_size = 19;
    v.persist_settings();
  });
  ASSERT_TRUE(tick_until(h, [&] { return w->find("save-notice").has_value(); }));
  EXPECT_EQ(testing::drawn_text(*w, "save-notice"),
            i18n::tf(i18n::Lang::English, "save.failed.settings", i18n::t(i18n::Lang::English, "save.why.full")));
  fs::remove(disk / "filler");
  ASSERT_TRUE(tick_until(h, [&] { return !w->find("save-notice").has_value(); }));
  EXPECT_EQ(brackwin_settings::Settings::load(disk / "settings.json").font_size, 19);
}

TEST_F(FailedSaves, ConversationsThatCouldNotBeSavedAreWrittenAgain) {
  testsupport::SmallTmpfs disk(1 << 20);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  testsupport::ScopedEnv data("BRACKWIN_DATA_DIR", (disk / "data").string());
  WindowHarness h;
  auto* w = h.open_main();
  h.advance(1'100);
  ASSERT_GT(testsupport::fill_disk(disk / "filler"), 0u);
  h.with_view(w, [](RootView& v, RootCx&) {
    v.model.messages = {brackwin_core::state::ChatMessage{brackwin_core::state::ChatRole::User, "kept until written"}};
    v.save_session();
  });
  ASSERT_TRUE(tick_until(h, [&] { return w->find("save-notice").has_value(); }));
  EXPECT_EQ(testing::drawn_text(*w, "save-notice"),
            i18n::tf(i18n::Lang::English, "save.failed.sessions", i18n::t(i18n::Lang::English, "save.why.full")));
  fs::remove(disk / "filler");
  ASSERT_TRUE(tick_until(h, [&] { return !w->find("save-notice").has_value(); }));
  EXPECT_NE(testsupport::read_file(brackwin_core::session::current_session_file()).find("kept until written"),
            std::string::npos);
}

}  // namespace
}  // namespace brackwin
