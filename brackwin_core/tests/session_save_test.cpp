// The window's session save as the quit paths and several windows use it: which files a
// snapshot writes, the order of overlapping saves per file, and the flush before exit.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "base/process.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/project_name.h"
#include "brackwin_core/session_persistence.h"
#include "brackwin_core/tests/session_test_util.h"

namespace brackwin_core::session {
namespace {

namespace fs = std::filesystem;
using state::ChatRole;
using testsupport::write_file;

using SessionSaveTest = DataDirTest;

Conversation said(const std::string& text) { return {{ChatRole::User, text}}; }

// Runs all 16 combinations of mode, label and root. Two of them give a key: the built-in mode and
// no mode at all, each with label "L" and a root.
TEST(CurrentSession, OnlyBuiltInOrUnknownModeWithALabelAndARoot) {
  const std::optional<std::string> modes[] = {"brak", "claude", "codex", std::nullopt};
  const std::string labels[] = {"", "L"};
  const std::optional<std::string> roots[] = {"/work/my-app/", std::nullopt};
  for (const auto& mode : modes) {
    for (const auto& label : labels) {
      for (const auto& root : roots) {
        SCOPED_TRACE(mode.value_or("(none)") + " '" + label + "' " + root.value_or("(no root)"));
        const bool present = (!mode || *mode == "brak") && label == "L" && root;
        const auto key = session_key_for(mode, root, label);
        ASSERT_EQ(key.has_value(), present);
        if (present) {
          EXPECT_EQ(*key, (SessionKey{state::project_name_from_root(*root), "L"}));
        }
      }
    }
  }
}

// For each case the data directory is emptied, one snapshot is saved and flushed, and the files
// are compared with the two flags. The window kind decides the window files; the session file
// depends on whether session_key_for gave a key.
TEST_F(SessionSaveTest, WhichFilesASnapshotWrites) {
  struct Case {
    const char* name;
    WindowKind window;
    std::optional<std::string> mode;
    std::string label;
    bool window_files;
    bool session_file;
  };
  const Case cases[] = {
      {"main, built-in pane", WindowKind::Main, "brak", "L", true, true},
      {"main, no recorded mode", WindowKind::Main, std::nullopt, "L", true, true},
      {"main, CLI pane", WindowKind::Main, "claude", "L", true, false},
      {"main, empty label", WindowKind::Main, "brak", "", true, false},
      {"secondary", WindowKind::Secondary, "brak", "L", false, true},
  };
  const std::string project = state::project_name_from_root("/work/app");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(data(), ec);
    // An entry of another project is stored first. It has to survive at index 0, which shows that
    // a save adds to the index instead of replacing it.
    ASSERT_TRUE(save_index({{"other", "kept", "u0", 1, 7}}).ok());
    SessionSnapshot s;
    s.window = c.window;
    s.panes = {said("m1")};
    // One stored pane but the active pane is number 2, so the visible conversation goes to index 2
    // and an empty conversation fills index 1.
    s.active_pane = 2;
    s.visible = said("v");
    s.session = session_key_for(c.mode, "/work/app", c.label);
    {
      SessionPersistence store;
      store.save(s);
      // The writer may still be busy when save returns, so the files may be read only after the
      // flush.
      ASSERT_TRUE(SessionPersistence::flush());
    }
    if (c.window_files) {
      EXPECT_EQ(load_panes(default_sessions_file()), (std::vector<Conversation>{said("m1"), {}, said("v")}));
      EXPECT_EQ(load(current_session_file()), said("v"));
    } else {
      EXPECT_FALSE(fs::exists(default_sessions_file()));
      EXPECT_FALSE(fs::exists(current_session_file()));
    }
    const auto index = load_index();
    if (c.session_file) {
      EXPECT_EQ(load_one_by_label(project, "L"), said("v"));
      ASSERT_EQ(index.size(), 2u);
      EXPECT_EQ(index[1].project, project);
      EXPECT_EQ(index[1].label, "L");
    } else {
      EXPECT_FALSE(fs::exists(data() / "sessions" / project_dir_name(project)));
      EXPECT_EQ(index, (std::vector<SessionMeta>{{"other", "kept", "u0", 1, 7}}));
    }
  }
}

// Holds the writer of one chosen snapshot until released, and reports finished writes
// and, per file, the snapshots that went on to write it.
struct SaveGate {
  std::promise<void> release;
  std::shared_future<void> released{release.get_future().share()};
  // Stays 0 until hold_next picks a number. A test that never calls hold_next relies on no
  // snapshot being numbered 0, since that one would wait for a release.
  std::atomic<uint64_t> held{0};
  std::mutex mutex;
  std::condition_variable cv;
  std::set<uint64_t> done;
  std::map<fs::path, std::vector<uint64_t>> claims;

  // The hooks keep a pointer to this gate, so it must outlive the stores and their writers. The
  // tests declare it before the stores, which makes it the last to be destroyed.
  SessionPersistence::Options options() {
    SessionPersistence::Options o;
    // Waits without holding the mutex; otherwise the writers that overtake the held one could not
    // record their claims and finished writes.
    o.before_write = [this](uint64_t seq) {
      if (seq == held.load()) released.wait();
    };
    o.after_write = [this](uint64_t seq) {
      std::lock_guard lock(mutex);
      done.insert(seq);
      cv.notify_all();
    };
    o.claimed = [this](uint64_t seq, const fs::path& file) {
      std::lock_guard lock(mutex);
      claims[file].push_back(seq);
    };
    return o;
  }
  // Returns at once if the snapshot has already finished. Waiting for the held snapshot before
  // release is set would never return.
  void wait_done(uint64_t seq) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done.count(seq) > 0; });
  }
  // Holds the next snapshot that `store` numbers.
  void hold_next(SessionPersistence& store) {
    // A secondary window with no session and no window file gives the writer no file to write, so
    // this save serves just to learn the current number.
    SessionSnapshot nothing;
    nothing.window = WindowKind::Secondary;
    // The next number is taken to be this one plus one, so no other save may come in between. The
    // tests compare the number of the save they want held with this value.
    held = store.save(nothing) + 1;
    store.wait_idle();
  }
};

// The first save of window A is held while B's save and A's second one run to their end. Released
// last, it must still not put its older conversation over the newer one.
TEST_F(SessionSaveTest, OverlappingSavesOfTwoWindowsKeepEachFilesNewest) {
  SaveGate gate;
  SessionPersistence window_a(gate.options());
  SessionPersistence window_b(gate.options());
  gate.hold_next(window_a);

  SessionSnapshot a;
  a.session = SessionKey{"app", "A1"};
  a.visible = said("a first");
  ASSERT_EQ(window_a.save(a), gate.held.load());
  SessionSnapshot b;
  b.window = WindowKind::Secondary;
  b.session = SessionKey{"app", "B1"};
  b.visible = said("b only");
  gate.wait_done(window_b.save(b));
  a.visible = said("a second");
  gate.wait_done(window_a.save(a));

  gate.release.set_value();
  ASSERT_TRUE(SessionPersistence::flush());
  EXPECT_EQ(load_one_by_label("app", "A1"), said("a second"));
  EXPECT_EQ(load_one_by_label("app", "B1"), said("b only"));
  EXPECT_EQ(load(current_session_file()), said("a second"));
  EXPECT_EQ(load_panes(default_sessions_file()), std::vector<Conversation>{said("a second")});
  // The held snapshot wrote nothing at all: every file already had a newer one.
  for (const auto& [file, seqs] : gate.claims) {
    EXPECT_EQ(std::count(seqs.begin(), seqs.end(), gate.held.load()), 0) << file;
  }
}

// The older state, with "old", is released after the newer one is finished, so a writer going by
// arrival alone would leave "old" in the file.
TEST_F(SessionSaveTest, ASecondaryWindowsStateFileIsWrittenInOrderByTheWriter) {
  SaveGate gate;
  SessionPersistence store(gate.options());
  gate.hold_next(store);
  SessionSnapshot s;
  s.window = WindowKind::Secondary;
  s.visible = said("v");
  s.window_file = SessionSnapshot::WindowFile{"w1-2-3", {}};
  s.window_file->state.split_layout = "single";
  s.window_file->state.panes_messages = {said("old")};
  ASSERT_EQ(store.save(s), gate.held.load());
  s.window_file->state.panes_messages = {said("new")};
  gate.wait_done(store.save(s));
  gate.release.set_value();
  ASSERT_TRUE(SessionPersistence::flush());
  const auto loaded = window_state::load("w1-2-3");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->panes_messages, std::vector<Conversation>{said("new")});
  EXPECT_EQ(loaded->split_layout, "single");
  // No session key and a secondary window: nothing but the window state directory may appear.
  EXPECT_EQ(DataDirTest::names(data()), std::vector<std::string>{"windows"});
}

TEST_F(SessionSaveTest, ManyGrowingSnapshotsEndWithTheLastAndNeverGoBack) {
  SaveGate gate;
  SessionPersistence store(gate.options());
  SessionSnapshot s;
  s.session = SessionKey{"app", "grow"};
  for (int i = 1; i <= 200; ++i) {
    s.visible.push_back({ChatRole::User, std::to_string(i)});
    store.save(s);
  }
  // Two hundred whole-file writes under a sanitizer can outlast the quit's budget; what
  // is checked here is their order, so the flush waits for all of them.
  ASSERT_TRUE(SessionPersistence::flush(std::chrono::minutes(2)));
  EXPECT_EQ(load(current_session_file()).size(), 200u);
  EXPECT_EQ(load_one_by_label("app", "grow").size(), 200u);
  EXPECT_EQ(load_panes(default_sessions_file()).at(0).size(), 200u);
  std::lock_guard lock(gate.mutex);
  // session.json, sessions.json, pane_owners.json and the session's own file.
  ASSERT_EQ(gate.claims.size(), 4u);
  for (const auto& [file, seqs] : gate.claims) {
    // Gaps are allowed, as a newer snapshot may overtake an older one. Sorted and without equal
    // neighbours means strictly rising: 3, 7, 200 passes, 7, 3 fails the first check and 3, 3 the
    // second.
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end())) << file;
    EXPECT_EQ(std::adjacent_find(seqs.begin(), seqs.end()), seqs.end()) << file;
  }
}

TEST_F(SessionSaveTest, FlushReportsASaveThatIsStillHeld) {
  SaveGate gate;
  SessionPersistence store(gate.options());
  gate.hold_next(store);
  SessionSnapshot s;
  s.visible = said("late");
  store.save(s);
  // The writer is waiting at the gate, so flush has to give up after 20 ms and return false
  // instead of blocking the exit.
  EXPECT_FALSE(SessionPersistence::flush(std::chrono::milliseconds(20)));
  EXPECT_FALSE(fs::exists(current_session_file()));
  gate.release.set_value();
  EXPECT_TRUE(SessionPersistence::flush());
  EXPECT_EQ(load(current_session_file()), said("late"));
}

// A regular file stands where the data directory should be, so nothing can be created below it.
// Flush still returns true: it reports that the writes have ended, not that they succeeded.
TEST_F(SessionSaveTest, ADataDirectoryThatIsAFileFailsQuietlyAndLaterSavesWork) {
  const fs::path blocked = data() / "blocked";
  write_file(blocked, "x");
  SessionSnapshot s;
  s.visible = said("v");
  s.session = SessionKey{"app", "L"};
  SessionPersistence store;
  {
    testsupport::ScopedEnv env("BRACKWIN_DATA_DIR", blocked.string());
    store.save(s);
    ASSERT_TRUE(SessionPersistence::flush());
  }
  EXPECT_EQ(testsupport::read_file(blocked), "x");
  s.visible = said("later");
  store.save(s);
  ASSERT_TRUE(SessionPersistence::flush());
  EXPECT_EQ(load(current_session_file()), said("later"));
  EXPECT_EQ(load_one_by_label("app", "L"), said("later"));
}

TEST_F(SessionSaveTest, AProcessThatFlushesAndExitsAtOnceKeepsItsSave) {
  const fs::path probe = testsupport::bwprobe_path();
  if (!fs::exists(probe)) {
    if (testsupport::in_ci()) FAIL() << "bwprobe not built";
    GTEST_SKIP() << "bwprobe is not part of this build";
  }
  // Each run saves a different text, so a file left by the run before cannot pass for this one's.
  for (int run = 0; run < 5; ++run) {
    const std::string text = "quit " + std::to_string(run);
    auto r = base::process::run(base::process::Command({probe.string(), "session-flush", text}));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->status.success()) << r->err;
    EXPECT_EQ(load(current_session_file()), said(text));
    EXPECT_EQ(load_panes(default_sessions_file()), std::vector<Conversation>{said(text)});
  }
}

}  // namespace
}  // namespace brackwin_core::session
