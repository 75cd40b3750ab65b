/*
 * Saves and restores chat sessions in a data folder and checks the files that result. A save hands
 * a snapshot to a background writer and returns its number, so a test must call wait_idle, or let
 * the store go out of scope, before it looks at the files. A main window's snapshot feeds three
 * records: the panes in sessions.json, the visible conversation in session.json, and the session's
 * own file with its index entry. The last tests hook into the steps before and after a write to
 * force the order in which writers finish.
 */
#include "brackwin_core/session_persistence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "brackwin_core/chat_session.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/tests/session_test_util.h"
#include "braklog/braklog.h"

namespace brackwin_core::session {
namespace {

namespace fs = std::filesystem;
using state::ChatRole;
using state::Conversation;
using testsupport::write_file;

using SessionPersistenceTest = DataDirTest;

Conversation say(const std::string& text) { return {{ChatRole::User, text}}; }

// A secondary window showing "x" in the session "side" of project "app".
SessionSnapshot side_window() {
  SessionSnapshot s;
  s.window = WindowKind::Secondary;
  s.visible = say("x");
  s.session = SessionKey{"app", "side"};
  return s;
}

TEST(SessionKeyFor, OnlyBuiltInPanesWithARootAndALabel) {
  const SessionKey key{"app", "main"};
  // A pane with no agent named counts as built-in, just like "brak". The project is the name taken
  // from the root, so "/w/app/" with its trailing slash gives the same key as "/w/app".
  EXPECT_EQ(session_key_for(std::nullopt, "/w/app/", "main"), key);
  EXPECT_EQ(session_key_for("brak", "/w/app", "main"), key);
  EXPECT_EQ(session_key_for("claude", "/w/app", "main"), std::nullopt);
  EXPECT_EQ(session_key_for("brak", std::nullopt, "main"), std::nullopt);
  EXPECT_EQ(session_key_for("brak", "/w/app", ""), std::nullopt);
}

TEST(PanesForStorage, ActivePaneTakesTheVisibleConversation) {
  SessionSnapshot s;
  s.visible = say("v");
  s.panes = {say("a"), say("b")};
  // The list holds an older copy of the active pane, so the visible conversation replaces the
  // entry at that index: "b" gives way to "v".
  s.active_pane = 1;
  EXPECT_EQ(panes_for_storage(s), (std::vector<Conversation>{say("a"), say("v")}));
  // With two panes and the active one at index 3, the list grows to four entries. Index 2 is
  // filled with an empty conversation so that positions keep matching the panes on screen.
  s.active_pane = 3;
  EXPECT_EQ(panes_for_storage(s), (std::vector<Conversation>{say("a"), say("b"), {}, say("v")}));
  // The part out of view goes with it, in front.
  s.hidden = say("h");
  const Conversation whole = {{ChatRole::User, "h"}, {ChatRole::User, "v"}};
  EXPECT_EQ(panes_for_storage(s), (std::vector<Conversation>{say("a"), say("b"), {}, whole}));
}

TEST_F(SessionPersistenceTest, MainWindowSaveWritesAllThreeRecords) {
  {
    SessionPersistence store;
    // The window kind stays at its default, which is saved as the main window; a secondary one
    // would write neither session.json nor sessions.json.
    SessionSnapshot s;
    s.visible = say("visible");
    s.panes = {say("first")};
    // Only index 0 exists, so storing at index 2 also creates an empty pane at index 1.
    s.active_pane = 2;
    s.session = SessionKey{"app", "main"};
    store.save(s);
  }  // the drop waits for the writer
  EXPECT_EQ(load_panes(default_sessions_file()),
            (std::vector<Conversation>{say("first"), {}, say("visible")}));
  EXPECT_EQ(load(data() / "session.json"), say("visible"));
  EXPECT_EQ(load_one_by_label("app", "main"), say("visible"));
  ASSERT_EQ(load_index().size(), 1u);
  EXPECT_EQ(load_index()[0].msg_count, 1u);
}

// The save runs on a writer thread nobody waits on for an answer; a failure must still
// leave a trace.
TEST_F(SessionPersistenceTest, FailedSessionSaveLeavesOneWarnLine) {
  braklog::init();
  auto warnings = [] {
    size_t n = 0;
    for (const std::string& line : braklog::recent_lines()) {
      // The comparison adds 1 for a matching line and 0 otherwise. It looks for the level, the
      // module and the start of the message, so rewording any of them in the logging call breaks
      // this count.
      n += line.find(" WARN  brackwin_core::session] session save failed: ") != std::string::npos;
    }
    return n;
  };
  // The log is shared by the whole process, so the test compares with the count taken here instead
  // of expecting exactly one line.
  const size_t before = warnings();
  // A plain file in the folder's place makes the save fail whatever account runs the test; taking
  // away permissions would not stop root.
  write_file(data() / "sessions", "a file where the sessions folder belongs");
  SessionPersistence store;
  store.save(side_window());
  store.wait_idle();
  EXPECT_EQ(load_one_by_label("app", "side"), Conversation{});
  EXPECT_EQ(warnings(), before + 1);
}

TEST_F(SessionPersistenceTest, SecondaryWindowWritesOnlyItsSession) {
  SessionPersistence store;
  SessionSnapshot s = side_window();
  store.save(s);
  // A secondary window has its session record as its sole output, so without a key this second
  // save has nothing left to write and the first save's file stays as it was.
  s.session.reset();  // not a built-in agent pane: nothing at all is written
  store.save(s);
  store.wait_idle();
  EXPECT_FALSE(fs::exists(data() / "session.json"));
  EXPECT_FALSE(fs::exists(data() / "sessions.json"));
  EXPECT_EQ(load_one_by_label("app", "side"), say("x"));
  EXPECT_EQ(load_index().size(), 1u);
}

TEST_F(SessionPersistenceTest, ARenamedSessionMovesItsFileAndIndexEntry) {
  SessionPersistence store;
  SessionSnapshot s = side_window();
  s.session = SessionKey{"app", "새 세션 1"};
  store.save(s);
  store.wait_idle();
  s.visible = say("x, answered");
  s.session = SessionKey{"app", "Fix the parser"};
  // The old key tells the save which record to take away. Without it the new label would simply
  // become a second session, with its own file and index entry.
  s.renamed_from = SessionKey{"app", "새 세션 1"};
  store.save(s);
  store.wait_idle();
  ASSERT_EQ(load_index().size(), 1u);
  EXPECT_EQ(load_index()[0].label, "Fix the parser");
  EXPECT_EQ(load_one_by_label("app", "Fix the parser"), say("x, answered"));
  std::vector<fs::path> files;
  // The "x" is a placeholder: only the parent of the path is used, which is the folder holding the
  // sessions of "app".
  for (const auto& e : fs::directory_iterator(session_path("app", "x").parent_path())) files.push_back(e.path());
  EXPECT_EQ(files, std::vector<fs::path>{session_path("app", session_uuid("app", "Fix the parser"))});

  // An older save of the old name still on its way never brings it back.
  SessionSnapshot late = side_window();
  late.session = SessionKey{"app", "새 세션 1"};
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  SessionPersistence::Options waiting;
  // This hook blocks the writer until go is set, which lets a save that was asked for earlier
  // reach the disk last.
  waiting.before_write = [gate](uint64_t) { gate.wait(); };
  // A second store over the same data folder, so what keeps the old name from coming back cannot
  // be something that one object remembers by itself.
  SessionPersistence held(waiting);
  held.save(late);
  // The snapshot still carries renamed_from, so this repeats the rename while the late save is
  // held. Repeating it must do no harm: the index still has one entry at the end.
  store.save(s);
  store.wait_idle();
  go.set_value();
  held.wait_idle();
  ASSERT_EQ(load_index().size(), 1u);
  EXPECT_EQ(load_index()[0].label, "Fix the parser");
}

TEST_F(SessionPersistenceTest, RestoreReadsPanesWithFallbackAndDeletesNothing) {
  struct Case {
    const char* name;
    const char* panes_file;    // nullptr: absent
    const char* session_file;  // nullptr: absent
    std::vector<Conversation> panes;
    // Without a readable panes file nothing comes back by position: the panes are
    // recovered from their own records, session.json's conversation among them.
    bool lost;
    std::optional<Conversation> last_focused;
    bool kept_aside;  // a damaged panes file is kept aside at once, so the start says so
  };
  const std::vector<Case> cases = {
      {"panes file", R"([[], [{"role": "User", "text": "p"}]])", R"([{"role": "User", "text": "s"}])",
       {{}, say("p")}, false, std::nullopt, false},
      {"panes file missing", nullptr, R"([{"role": "User", "text": "s"}])", {}, true, say("s"), false},
      {"panes file empty", "", R"([{"role": "User", "text": "s"}])", {}, true, say("s"), true},
      {"panes file damaged", "[[{}]]", R"([{"role": "User", "text": "s"}])", {}, true, say("s"), true},
      {"no panes", "[]", R"([{"role": "User", "text": "s"}])", {}, false, std::nullopt, false},
      {"both empty", "[]", "[]", {}, false, std::nullopt, false},
      {"neither", nullptr, nullptr, {}, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The cases share one data folder, so the files of the previous case, kept-aside copies
    // included, are cleared first. Otherwise an old ".corrupt-" file would satisfy the check of a
    // later case.
    for (const auto& name : names(data())) fs::remove(data() / name, ec);
    if (c.panes_file) write_file(data() / "sessions.json", c.panes_file);
    if (c.session_file) write_file(data() / "session.json", c.session_file);
    SessionPersistence store;
    const RestoredSessions restored = store.restore({});
    EXPECT_EQ(restored.panes, c.panes);
    EXPECT_EQ(restored.panes_file_lost, c.lost);
    EXPECT_EQ(restored.last_focused ? std::optional<Conversation>(restored.last_focused->messages) : std::nullopt,
              c.last_focused);
    // Restoring must leave a readable panes file where it is. A damaged one is gone from its name
    // because it was moved aside, which the next check confirms by its prefix.
    EXPECT_EQ(fs::exists(data() / "sessions.json"), c.panes_file != nullptr && !c.kept_aside);
    const auto all = names(data());
    EXPECT_EQ(std::any_of(all.begin(), all.end(), [](const std::string& n) { return n.starts_with("sessions.json.corrupt-"); }),
              c.kept_aside);
    EXPECT_EQ(fs::exists(data() / "session.json"), c.session_file != nullptr);
  }
}

// Without a readable panes file each pane takes only what its own records hold: a
// built-in pane the session its owners entry names in its folder, session.json's
// conversation only a built-in pane of a folder whose sessions hold exactly it, a CLI
// pane no conversation (its agent's transcript comes back from its resume target).
TEST_F(SessionPersistenceTest, WithoutAPanesFileEachPaneTakesOnlyItsOwnRecords) {
  const Conversation built_in = {{ChatRole::User, "built-in prompt"}, {ChatRole::Assistant, "r"}};
  const Conversation claude = {{ChatRole::User, "claude prompt"}, {ChatRole::Assistant, "c"}};
  ASSERT_TRUE(save_one_session("alpha", "built-in prompt", built_in, "/w/alpha").ok());
  const std::vector<PaneClaim> claims = {{"brak", "/w/alpha"}, {"claude", "/w/beta"}};
  // The label in the first entry is the one the session was saved under just above, which is how
  // the pane finds its conversation. The claude entry has no label but a stopped prompt, which has
  // to survive the recovery.
  const std::vector<PaneOwner> owners = {{"brak", "/w/alpha", "built-in prompt", std::nullopt},
                                         {"claude", "/w/beta", std::nullopt, "claude prompt"}};
  const struct {
    const char* why;
    std::optional<std::vector<PaneOwner>> owners;
    Conversation last_focused;
    std::vector<Conversation> panes;
  } cases[] = {
      {"owners kept: each pane its own", owners, claude, {built_in, {}}},
      {"no owners: the last focused CLI conversation goes nowhere", std::nullopt, claude, {{}, {}}},
      {"no owners: the last focused built-in conversation of alpha", std::nullopt, built_in, {built_in, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RestoredSessions restored;
    restored.panes_file_lost = true;
    restored.lost_owners = c.owners;
    // The messages are given with a hidden count of 0, so nothing of the last focused conversation
    // is out of view. Who may take it depends on the content: it goes to pane 0 when it equals the
    // session stored for alpha, and to no pane when it is the claude one.
    restored.last_focused = SplitConversation{c.last_focused, 0, std::nullopt};
    // Fills both panes and owners, one entry for each claim and in the order of the claims. That
    // is why the match below gives the positions 0 and 1 even where a pane came back empty.
    recover_panes(restored, claims);
    EXPECT_EQ(restored.panes, c.panes);
    ASSERT_TRUE(restored.owners);
    EXPECT_EQ(match_stored_panes(restored.panes, restored.owners, claims),
              (std::vector<std::optional<size_t>>{0, 1}));
    EXPECT_EQ((*restored.owners)[1].stopped, c.owners ? std::optional<std::string>("claude prompt") : std::nullopt);
  }
}

TEST_F(SessionPersistenceTest, SavedPanesComeBackAfterARestart) {
  {
    SessionPersistence store;
    SessionSnapshot s;
    s.visible = say("v");
    s.panes = {say("a"), say("b")};
    // Pane 0 is the active one, so its listed copy "a" is replaced by the visible "v" and must not
    // come back after the restart.
    s.active_pane = 0;
    store.save(s);
  }
  SessionPersistence restarted;
  EXPECT_EQ(restarted.restore({}).panes, (std::vector<Conversation>{say("v"), say("b")}));
}

// A compacted conversation is stored whole in every file that holds it: its older part
// first, each of those messages marked hidden, so a restart shows the same split and a
// reader that knows nothing of the mark reads the whole conversation.
TEST_F(SessionPersistenceTest, TheHiddenPartIsStoredWholeAndComesBackHidden) {
  const Conversation older = {{ChatRole::User, "p1"}, {ChatRole::Assistant, "a1"}};
  const Conversation whole = {{ChatRole::User, "p1"}, {ChatRole::Assistant, "a1"}, {ChatRole::User, "p2"}};
  {
    SessionPersistence store;
    SessionSnapshot s;
    s.hidden = older;
    s.visible = say("p2");
    // The second entry stands at the active index and is out of date. The save has to replace it
    // with the hidden and visible parts joined, so "stale copy" must not show up in any file.
    s.panes = {say("a"), say("stale copy")};
    s.active_pane = 1;
    s.session = SessionKey{"app", "main"};
    store.save(s);
  }
  const fs::path session_file = session_path("app", session_uuid("app", "main"));
  for (const fs::path& file : {session_file, data() / "session.json"}) {
    SCOPED_TRACE(file.string());
    // load returns all messages and ignores the marks, while load_split also tells how many at the
    // front are hidden: here 2 of 3.
    EXPECT_EQ(load(file), whole);
    EXPECT_EQ(load_split(file).hidden, 2u);
    // Still a plain list of messages: the mark is one more key on the older ones.
    auto json = base::json::parse(testsupport::read_file(file));
    ASSERT_TRUE(json.ok());
    ASSERT_TRUE(json->is_array());
    ASSERT_EQ(json->size(), 3u);
    EXPECT_EQ(base::json::get_bool((*json)[0], "hidden"), true);
    EXPECT_EQ(base::json::get_bool((*json)[1], "hidden"), true);
    EXPECT_FALSE((*json)[2].contains("hidden"));
  }
  ASSERT_EQ(load_index().size(), 1u);
  // The index counts hidden messages too: two older ones and one visible make 3.
  EXPECT_EQ(load_index()[0].msg_count, 3u);
  const StoredPanes panes = load_panes_split(default_sessions_file());
  EXPECT_EQ(panes.panes, (std::vector<Conversation>{say("a"), whole}));
  // The counts run parallel to the panes, so pane 0 hides nothing and pane 1 hides its first two
  // messages.
  EXPECT_EQ(panes.hidden, (std::vector<size_t>{0, 2}));

  SessionPersistence restarted;
  const RestoredSessions restored = restarted.restore({});
  EXPECT_EQ(restored.panes, (std::vector<Conversation>{say("a"), whole}));
  EXPECT_EQ(restored.hidden, (std::vector<size_t>{0, 2}));
}

// Files written before the mark existed read as before: nothing hidden. Only a run of
// marks at the front counts.
TEST_F(SessionPersistenceTest, OnlyLeadingMarksHideMessages) {
  struct Case {
    const char* name;
    const char* text;
    size_t hidden;
  };
  // The count stops at the first message without a true mark. A mark on the second message alone
  // therefore gives 0, and so does the number 1, since the value has to be a JSON boolean.
  const Case cases[] = {
      {"no marks", R"([{"role": "User", "text": "a"}, {"role": "User", "text": "b"}])", 0},
      {"first marked", R"([{"role": "User", "text": "a", "hidden": true}, {"role": "User", "text": "b"}])", 1},
      {"mark after a shown one", R"([{"role": "User", "text": "a"}, {"role": "User", "text": "b", "hidden": true}])", 0},
      {"mark not a flag", R"([{"role": "User", "text": "a", "hidden": 1}, {"role": "User", "text": "b"}])", 0},
      {"all marked", R"([{"role": "User", "text": "a", "hidden": true}])", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(data() / "session.json", c.text);
    EXPECT_EQ(load_split(data() / "session.json").hidden, c.hidden);
  }
}

TEST_F(SessionPersistenceTest, DamagedWindowFilesAreKeptAsideByTheNextSave) {
  write_file(data() / "sessions.json", "[[{}]]");
  write_file(data() / "session.json", "[1]");
  SessionPersistence store;
  EXPECT_TRUE(store.restore({}).panes.empty());
  SessionSnapshot s;
  s.visible = say("v");
  store.save(s);
  store.wait_idle();
  EXPECT_EQ(load(data() / "session.json"), say("v"));
  EXPECT_EQ(load_panes(data() / "sessions.json"), std::vector<Conversation>{say("v")});
  std::map<std::string, std::string> kept;
  for (const auto& name : names(data())) {
    // Cuts the name at ".corrupt-", so a copy such as "session.json.corrupt-..." is filed under
    // "session.json" and can be found without knowing the rest of its name.
    if (name.find(".corrupt-") != std::string::npos) kept[name.substr(0, name.find(".corrupt-"))] = name;
  }
  ASSERT_EQ(kept.size(), 2u);
  // The copies must hold the exact bytes that were damaged, since they are what remains of the
  // user's data once new files take their names.
  EXPECT_EQ(testsupport::read_file(data() / kept["sessions.json"]), "[[{}]]");
  EXPECT_EQ(testsupport::read_file(data() / kept["session.json"]), "[1]");
}

TEST_F(SessionPersistenceTest, RestoreListsLabelsOfTheGivenProjectsOnce) {
  // The index lists "one" twice and mixes the projects, so the test covers grouping, dropping the
  // repeat and keeping the order in which labels first appear.
  ASSERT_TRUE(save_index({{"app", "one", "u1", 1, 1},
                          {"web", "x", "u2", 1, 1},
                          {"app", "two", "u3", 1, 1},
                          {"app", "one", "u1", 1, 1},
                          {"cli", "y", "u4", 1, 1}})
                  .ok());
  SessionPersistence store;
  auto only = store.restore({"app", "cli"}).projects;
  ASSERT_EQ(only.size(), 2u);
  EXPECT_EQ(only[0].project, "app");
  EXPECT_EQ(only[0].labels, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(only[1].project, "cli");
  EXPECT_EQ(only[1].labels, (std::vector<std::string>{"y"}));

  // An empty list of projects means no filter, not an empty result: app, web and cli all come
  // back, in the order of the index.
  auto all = store.restore({}).projects;
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].project, "web");
}

TEST_F(SessionPersistenceTest, RestoreMigratesTheLegacyStoreFirst) {
  write_file(data() / "brak_sessions.json",
             R"([{"project": "app", "label": "old", "messages": [{"role": "User", "text": "q"}]}])");
  SessionPersistence store;
  auto restored = store.restore({"app"});
  // The label can be here only if the old store was moved into the index before the projects were
  // listed. Its file is then removed, so the next start does not import it again.
  ASSERT_EQ(restored.projects.size(), 1u);
  EXPECT_EQ(restored.projects[0].labels, std::vector<std::string>{"old"});
  EXPECT_FALSE(fs::exists(data() / "brak_sessions.json"));
}

// Holds the writer of one chosen snapshot until released, and reports finished writes.
struct Gate {
  std::promise<void> release;
  // Built from the promise above, so the two must stay in this order. Once release is set, each
  // later wait returns at once.
  std::shared_future<void> released{release.get_future().share()};
  std::mutex mutex;
  std::condition_variable cv;
  std::set<uint64_t> done;
  // Atomic because the test sets it while writer threads may be reading it in the hook.
  std::atomic<uint64_t> held{0};

  SessionPersistence::Options options() {
    SessionPersistence::Options o;
    o.before_write = [this](uint64_t seq) {
      if (seq == held.load()) released.wait();
    };
    o.after_write = [this](uint64_t seq) {
      std::lock_guard lock(mutex);
      done.insert(seq);
      cv.notify_all();
    };
    return o;
  }
  // Finished numbers stay in the set, so a wait that starts after the write is done returns
  // immediately instead of missing the notification.
  void wait_done(uint64_t seq) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done.count(seq) > 0; });
  }
};

TEST_F(SessionPersistenceTest, AnOlderSnapshotNeverOverwritesANewerOne) {
  Gate gate;
  SessionPersistence store(gate.options());
  SessionSnapshot s;
  s.session = SessionKey{"app", "main"};
  s.visible = say("old");
  // The first snapshot's number is the next one; hold it before it is taken.
  gate.held = store.save(SessionSnapshot{}) + 1;
  store.wait_idle();
  const uint64_t first = store.save(s);
  // Guards the assumption that numbers go up by one. If they did not, the gate would hold no
  // writer and the test would pass without forcing the order it is about.
  ASSERT_EQ(first, gate.held.load());
  s.visible = say("new");
  const uint64_t second = store.save(s);
  // This returns only if the second write can finish while the first is still blocked in its hook;
  // a single queue worked off in order would hang here. The older snapshot then goes last and must
  // notice that a newer one is already stored.
  gate.wait_done(second);
  gate.release.set_value();
  store.wait_idle();
  EXPECT_EQ(load(data() / "session.json"), say("new"));
  EXPECT_EQ(load_panes(default_sessions_file()), std::vector<Conversation>{say("new")});
  EXPECT_EQ(load_one_by_label("app", "main"), say("new"));
}

TEST_F(SessionPersistenceTest, AHeldBackSaveOfAnotherSessionIsStillWritten) {
  Gate gate;
  SessionPersistence store(gate.options());
  // The throwaway save is there for its number: the next save gets the one after it, so the gate
  // is set before that save exists.
  gate.held = store.save(SessionSnapshot{}) + 1;
  store.wait_idle();
  SessionSnapshot a;
  a.session = SessionKey{"app", "a"};
  a.visible = say("from a");
  ASSERT_EQ(store.save(a), gate.held.load());
  SessionSnapshot b;
  b.session = SessionKey{"app", "b"};
  b.visible = say("from b");
  gate.wait_done(store.save(b));
  gate.release.set_value();
  store.wait_idle();
  // Being older is judged for each record by itself. The snapshot of "a" is late for session.json,
  // which "b" has already written, but nothing newer exists for the session "a", so dropping the
  // whole snapshot would lose that conversation.
  EXPECT_EQ(load_one_by_label("app", "a"), say("from a"));
  EXPECT_EQ(load_one_by_label("app", "b"), say("from b"));
  EXPECT_EQ(load_index().size(), 2u);
  // The window's own files hold the newer snapshot.
  EXPECT_EQ(load(data() / "session.json"), say("from b"));
}

}  // namespace
}  // namespace brackwin_core::session
