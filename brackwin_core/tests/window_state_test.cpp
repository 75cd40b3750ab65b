/*
 * Tests how window states and the list of open windows are kept as JSON files under the data
 * folder's windows directory. The index file holds the ids in order, and each id has a state file
 * of its own; registering, unregistering and restoring keep the two in step. Most tests write
 * exact bytes, call the API and then look at the files themselves, so formatting, leftover locks
 * and copies set aside are checked as well as return values. The last two cover what several
 * writers share: the counter in temporary file names and the index under concurrent processes.
 */
#include "brackwin_core/window_state.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/process.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/tests/session_test_util.h"
#include "testsupport/testsupport.h"
#include "testsupport/without_permission_bypass.h"

namespace brackwin_core::window_state {
namespace {

namespace fs = std::filesystem;
using state::ChatRole;
using testsupport::read_file;
using testsupport::write_file;

// Gives each test the data folder of its base class. windows() only builds a path and creates
// nothing, so tests can check whether the code under test made the directory.
class WindowStateTest : public session::DataDirTest {
 protected:
  fs::path windows() const { return data() / "windows"; }
};

// The record behind the golden file. Where a list has one entry per pane, the two entries differ,
// so swapped panes or a dropped null show up. The message mixes Korean text and quotes to exercise
// encoding and escaping.
WindowState golden_record() {
  WindowState s;
  s.split_layout = "left_right";
  s.pane_roots = {"/p", std::nullopt};
  s.split_show_all = true;
  s.side_panel_open = true;
  s.pane_cli_session = {std::nullopt, "claude:3f6a"};
  s.pane_mode = {"brak", "claude"};
  s.pane_model_mode = {"flow", "logic"};
  s.mode = "flow";
  s.active_pane = 1;
  s.panes_messages = {{}, {{ChatRole::User, "안녕 \"you\""}}};
  return s;
}

TEST_F(WindowStateTest, IndexWritesExactBytes) {
  EXPECT_TRUE(load_index().empty());
  // Reading a missing index must not create the directory as a side effect.
  EXPECT_FALSE(fs::exists(windows()));
  register_window("w1");
  EXPECT_EQ(read_file(index_path()), "[\n  \"w1\"\n]");
  register_window("w2");
  register_window("w1");  // already listed: unchanged, still rewritten
  EXPECT_EQ(load_index(), (std::vector<std::string>{"w1", "w2"}));
  unregister("w1");
  unregister("w2");
  EXPECT_EQ(read_file(index_path()), "[]");
  // The lock file exists only while the index is being changed.
  EXPECT_FALSE(fs::exists(index_lock_path()));
}

TEST_F(WindowStateTest, UnregisterDropsEveryCopyAndDeletesTheStateFile) {
  // The index is written directly, since register_window would not list "a" twice.
  ASSERT_TRUE(save_index({"a", "b", "a", "c"}).ok());
  ASSERT_TRUE(save("a", WindowState{}).ok());
  ASSERT_TRUE(save("x", WindowState{}).ok());
  unregister("a");
  EXPECT_EQ(load_index(), (std::vector<std::string>{"b", "c"}));
  EXPECT_FALSE(fs::exists(window_file("a")));
  unregister("x");  // not listed: the list stays, the file still goes
  EXPECT_EQ(load_index(), (std::vector<std::string>{"b", "c"}));
  EXPECT_FALSE(fs::exists(window_file("x")));
}

// Reading is all or nothing: one number among the strings, a second value after the array or a
// byte that is not UTF-8 makes the whole list empty. Trailing white space is accepted, and
// duplicates are kept in order.
TEST_F(WindowStateTest, LoadIndexReadsOnlyAnArrayOfStrings) {
  const struct {
    const char* text;
    std::vector<std::string> ids;
  } cases[] = {
      {"[\"a\", \"b\", \"a\"]\r\n\t ", {"a", "b", "a"}},
      {"[]", {}},
      {"[\"a\", 1]", {}},
      {"[\"a\"] x", {}},
      {"[\"a\"][]", {}},
      {"{\"a\": 1}", {}},
      {"[\"\xff\"]", {}},
  };
  for (const auto& c : cases) {
    write_file(index_path(), c.text);
    EXPECT_EQ(load_index(), c.ids) << c.text;
  }
}

TEST_F(WindowStateTest, DamagedIndexIsKeptAsideBeforeItIsReplaced) {
  write_file(index_path(), "{\"x\"");
  // Loading reports a damaged index as empty; the next change is what moves it aside.
  EXPECT_TRUE(load_index().empty());
  register_window("w2");
  EXPECT_EQ(load_index(), std::vector<std::string>{"w2"});
  std::vector<std::string> kept;
  for (const auto& name : names(windows())) {
    if (name.rfind("_index.json.corrupt-", 0) == 0) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(windows() / kept[0]), "{\"x\"");
  // A sound index is never moved.
  unregister("w2");
  // The unregister above rewrote a sound index, so there is still just the one copy from before.
  EXPECT_EQ(names(windows()), (std::vector<std::string>{"_index.json", kept[0]}));
}

TEST_F(WindowStateTest, AtStartADamagedStateFileIsKeptAsideAndOnlyItsIdIsForgotten) {
  // Without the capabilities root reads through, so that mode 000 means unreadable.
  testsupport::WithoutPermissionBypass plain;
  ASSERT_TRUE(plain.ok()) << plain.error();
  WindowState st = golden_record();
  st.panes_messages = {{}, {state::ChatMessage{ChatRole::User, "the window's conversation"}}};
  ASSERT_TRUE(save("w-good", st).ok());
  const std::string whole = read_file(window_file("w-good"));
  const struct {
    const char* id;
    std::string bytes;  // empty: no state file
    bool unreadable;
  } cases[] = {
      {"w-truncated", whole.substr(0, whole.size() / 2), false},
      {"w-garbage", "garbage {\"split_layout\"", false},
      {"w-empty-file", " ", false},
      {"w-unreadable", whole, true},
      {"w-missing", "", false},
  };
  for (const auto& c : cases) {
    register_window(c.id);
    // Empty bytes stand for a missing state file, which is why the blank file case holds one
    // space.
    if (c.bytes.empty()) continue;
    write_file(window_file(c.id), c.bytes);
    if (c.unreadable) {
      // The mode is taken away only after writing, as the file could not be filled otherwise.
      ASSERT_EQ(::chmod(window_file(c.id).c_str(), 0), 0);
    }
  }
  register_window("w-good");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A failed restore also moves the damaged file aside and drops the id from the index, which
    // the checks below rely on.
    EXPECT_FALSE(load_for_restore(c.id).has_value());
    std::vector<std::string> kept;
    for (const auto& name : names(windows())) {
      // The prefix matches the original name as well as a copy. Exactly one match that carries the
      // corrupt suffix therefore proves that the file was moved and not duplicated.
      if (name.rfind(std::string(c.id) + ".json", 0) == 0) kept.push_back(name);
    }
    if (c.bytes.empty()) {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].starts_with(std::string(c.id) + ".json.corrupt-")) << kept[0];
    if (c.unreadable) {
      // The copy still has mode 000 from the original, so it must be made readable before its
      // bytes can be compared.
      ASSERT_EQ(::chmod((windows() / kept[0]).c_str(), 0644), 0);
    }
    EXPECT_EQ(read_file(windows() / kept[0]), c.bytes);
  }
  // Only the damaged and missing ids are forgotten; the sound window reopens as saved.
  EXPECT_EQ(load_index(), std::vector<std::string>{"w-good"});
  EXPECT_EQ(load_for_restore("w-good"), st);
  // Restoring a sound window leaves its id listed.
  EXPECT_EQ(load_index(), std::vector<std::string>{"w-good"});
}

// A missing key takes its default and an unknown key is ignored, but a duplicate key, a wrong type
// or anything after the object rejects the whole file. Null is accepted as an entry of pane_roots,
// yet not for split_layout, active_pane or an entry of pane_mode.
TEST_F(WindowStateTest, LoadAcceptsDefaultsAndRejectsAnythingDoubtful) {
  ASSERT_TRUE(fs::create_directories(windows()));
  WindowState roots;
  roots.pane_roots = {std::nullopt, "/p"};
  const struct {
    const char* text;
    std::optional<WindowState> state;
  } cases[] = {
      {"{}", WindowState{}},
      {" {\"later\": {\"x\": [1]}, \"mode\": \"\"} \n", WindowState{}},
      {"{\"pane_roots\": [null, \"/p\"]}", roots},
      {"{\"mode\": \"a\", \"mode\": \"b\"}", std::nullopt},
      {"{\"active_pane\": -1}", std::nullopt},
      {"{\"active_pane\": 1.5}", std::nullopt},
      {"{\"active_pane\": \"x\"}", std::nullopt},
      {"{\"active_pane\": null}", std::nullopt},
      {"{\"active_pane\": 18446744073709551616}", std::nullopt},
      {"{\"pane_mode\": [null]}", std::nullopt},
      {"{\"split_layout\": null}", std::nullopt},
      {"{\"split_show_all\": 1}", std::nullopt},
      {"{\"panes_messages\": [[{\"role\": \"user\", \"text\": \"x\"}]]}", std::nullopt},
      {"{\"panes_messages\": [null]}", std::nullopt},
      {"{} {}", std::nullopt},
      {"{}x", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(window_file("w"), c.text);
    EXPECT_EQ(load("w"), c.state) << c.text;
  }
  EXPECT_EQ(load("missing"), std::nullopt);
  WindowState top;
  // The largest active_pane that fits in 64 bits. The table above holds the next number,
  // 18446744073709551616, which must be refused and not wrapped to 0.
  top.active_pane = UINT64_MAX;
  write_file(window_file("w"), "{\"active_pane\": 18446744073709551615}");
  EXPECT_EQ(load("w"), top);
}

TEST_F(WindowStateTest, SaveMatchesTheGoldenFileAndLoadsBack) {
  ASSERT_TRUE(save("w12b7-17d3f0c2a1b4e000-0", golden_record()).ok());
  const std::string written = read_file(window_file("w12b7-17d3f0c2a1b4e000-0"));
  EXPECT_EQ(written, read_file(testsupport::source_dir() / "brackwin_core/tests/data/window_state_golden.json"));
  // A pane without messages is written as [] on one line, while filled lists are indented by two
  // spaces per level.
  EXPECT_NE(written.find("\n    [],\n"), std::string::npos);
  EXPECT_NE(written.find("\n      {\n        \"role\""), std::string::npos);
  EXPECT_EQ(load("w12b7-17d3f0c2a1b4e000-0"), golden_record());
}

// A window whose conversation has a part out of view stores it whole, that part
// marked, and gets the same split back; a file without marks loads as none hidden.
TEST_F(WindowStateTest, TheHiddenPartOfAConversationRoundTrips) {
  WindowState s = golden_record();
  s.panes_messages[1].insert(s.panes_messages[1].begin(), state::ChatMessage{ChatRole::User, "older"});
  // Counts of hidden messages per pane, taken from the front: pane 0 hides none, and pane 1 hides
  // the "older" message just inserted at its start.
  s.panes_hidden = {0, 1};
  ASSERT_TRUE(save("w", s).ok());
  EXPECT_NE(read_file(window_file("w")).find("\"hidden\": true"), std::string::npos);
  EXPECT_EQ(load("w"), s);
  // Saving over the same window must also remove the mark written before.
  ASSERT_TRUE(save("w", golden_record()).ok());
  EXPECT_TRUE(load("w")->panes_hidden.empty());
}

TEST_F(WindowStateTest, WindowsBeingAFileFailsSavesAndIgnoresIndexChanges) {
  write_file(windows(), "not a directory");
  EXPECT_FALSE(save("w1", golden_record()).ok());
  register_window("w1");
  unregister("w1");
  EXPECT_TRUE(load_index().empty());
  EXPECT_EQ(load("w1"), std::nullopt);
  // The failed calls leave no temporary or lock file in the data folder either.
  EXPECT_EQ(names(data()), std::vector<std::string>{"windows"});
  EXPECT_EQ(read_file(windows()), "not a directory");
}

TEST_F(WindowStateTest, AnIdThatIsNoFileNameNeverReachesOtherFiles) {
  write_file(data() / "sessions" / "_index.json", "[]");
  write_file(data() / "keep.json", "{}");
  // save_index stores ids as given, which puts the bad ones into the list for unregister to
  // remove.
  ASSERT_TRUE(save_index({"../sessions/_index", "..", "", "w1"}).ok());
  for (const char* id : {"../sessions/_index", "..", "", "/keep"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(load(id), std::nullopt);
    EXPECT_FALSE(save(id, WindowState{}).ok());
    unregister(id);
  }
  // A bad id can still be taken off the list; only the file access is refused.
  EXPECT_EQ(load_index(), std::vector<std::string>{"w1"});
  EXPECT_EQ(read_file(data() / "sessions" / "_index.json"), "[]");
  EXPECT_EQ(read_file(data() / "keep.json"), "{}");
}

// Records the names of files created in the watched directories, in order.
class CreatedFiles {
 public:
  // Non-blocking, so that drain() returns once the queue is empty instead of waiting for another
  // event.
  CreatedFiles() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~CreatedFiles() { ::close(fd_); }
  // IN_CREATE reports a newly created name but not a file renamed into the folder. The fatal
  // assertion returns only from this method; the calling test goes on.
  void watch(const fs::path& dir) { ASSERT_GE(inotify_add_watch(fd_, dir.c_str(), IN_CREATE), 0) << dir; }
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        if (ev->len > 0) out.emplace_back(ev->name);
        // Events vary in length: len counts the name with its padding of zero bytes, so the next
        // header starts after both. The name itself ends at its first zero byte.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return out;
  }

 private:
  int fd_;
};

TEST_F(WindowStateTest, TemporaryNamesShareTheProcessCounter) {
  // A watch can only be placed on a directory that exists.
  ASSERT_TRUE(fs::create_directories(windows()));
  CreatedFiles created;
  created.watch(data());
  created.watch(windows());
  // Each round makes three writes in a fixed order, so five rounds yield the 15 numbers expected
  // below.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(session::save_panes(session::default_sessions_file(), {}).ok());
    ASSERT_TRUE(save_index({"w1"}).ok());
    ASSERT_TRUE(save("w1", WindowState{}).ok());
  }
  const std::string pid = std::to_string(::getpid());
  const std::vector<std::pair<std::string, std::string>> shapes = {
      {"sessions." + pid + ".", ".panes.tmp"},
      {"_index." + pid + ".", ".winidx.tmp"},
      {"w1." + pid + ".", ".win.tmp"},
  };
  std::vector<uint64_t> numbers;
  std::set<std::string> seen;
  size_t i = 0;
  // Both folders are watched through one descriptor, so their events arrive in a single order that
  // can be compared with the order of the writes.
  for (const auto& name : created.drain()) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".tmp") continue;
    SCOPED_TRACE(name);
    EXPECT_TRUE(seen.insert(name).second);
    // Advances only for .tmp names, so other files created in between do not shift the cycle of
    // sessions, index and window.
    const auto& [prefix, suffix] = shapes[i++ % shapes.size()];
    ASSERT_EQ(name.rfind(prefix, 0), 0u);
    ASSERT_GT(name.size(), prefix.size() + suffix.size());
    ASSERT_EQ(name.substr(name.size() - suffix.size()), suffix);
    // Takes the digits between prefix and suffix: with process id 4242, "w1.4242.7.win.tmp" gives
    // 7. The size check above ensures at least one character is there.
    numbers.push_back(std::stoull(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())));
  }
  ASSERT_EQ(numbers.size(), 15u);
  // Numbers must rise across all three kinds of file, which separate counters would not do; gaps
  // are allowed.
  for (size_t k = 1; k < numbers.size(); ++k) EXPECT_GT(numbers[k], numbers[k - 1]);
}

TEST_F(WindowStateTest, SeparateProcessesShareTheIndex) {
  const fs::path probe = testsupport::bwprobe_path();
  if (!fs::exists(probe)) {
    // In CI a missing helper program is a failure, so the test cannot silently drop out there.
    if (testsupport::in_ci()) FAIL() << "bwprobe not built";
    GTEST_SKIP() << "bwprobe is not part of this build";
  }
  constexpr int kProcesses = 8;
  constexpr int kIds = 50;
  // Ids of process p for the half-open range from..to, such as "w3-0" to "w3-49" for 0 and 50.
  // They are distinct across processes, so a lost update shows as a missing id.
  auto ids_of = [](int p, int from, int to) {
    std::vector<std::string> ids;
    for (int i = from; i < to; ++i) ids.push_back("w" + std::to_string(p) + "-" + std::to_string(i));
    return ids;
  };
  // Starts every child before waiting for any, so that their index changes overlap. The fatal
  // assertion inside leaves only this lambda.
  auto run_all = [&](const std::string& verb, int from, int to) {
    std::vector<base::process::Child> children;
    for (int p = 0; p < kProcesses; ++p) {
      std::vector<std::string> argv = {probe.string(), "window-index", verb};
      for (auto& id : ids_of(p, from, to)) argv.push_back(id);
      auto child = base::process::Child::spawn(base::process::Command(argv));
      ASSERT_TRUE(child.ok());
      children.push_back(std::move(*child));
    }
    for (auto& c : children) EXPECT_TRUE(c.wait().success());
  };
  run_all("register", 0, kIds);
  // Of the 400 ids registered, each process removes its first 25, which leaves 200.
  run_all("unregister", 0, kIds / 2);

  // The order depends on how the processes interleave, so only the contents are compared. A
  // multiset still notices an id listed twice.
  std::multiset<std::string> expected;
  for (int p = 0; p < kProcesses; ++p) {
    for (auto& id : ids_of(p, kIds / 2, kIds)) expected.insert(id);
  }
  const auto listed = load_index();
  EXPECT_EQ(std::multiset<std::string>(listed.begin(), listed.end()), expected);
  EXPECT_FALSE(fs::exists(index_lock_path()));
}

}  // namespace
}  // namespace brackwin_core::window_state
