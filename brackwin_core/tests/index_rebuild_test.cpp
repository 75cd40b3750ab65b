// A damaged or missing index is rebuilt from the record files it lists (session files
// under each project folder, window state files), merged with what of the old index can
// still be read; the damaged file is kept aside and the user is told once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "brackwin_core/chat_session.h"
#include "brackwin_core/session.h"
#include "brackwin_core/tests/session_test_util.h"
#include "brackwin_core/window_state.h"
#include "braklog/keep_aside.h"
#include "testsupport/testsupport.h"
#include "testsupport/without_permission_bypass.h"

namespace brackwin_core::session {
namespace {

namespace fs = std::filesystem;
using state::ChatRole;
using testsupport::read_file;
using testsupport::write_file;

// The kinds of damage an index can suffer, each made over whatever file is at `path`.
struct Damage {
  const char* what;
  std::function<void(const fs::path& path)> make;
};

std::vector<Damage> damages() {
  return {
      {"truncated",
       [](const fs::path& p) {
         const std::string text = read_file(p);
         write_file(p, text.substr(0, text.size() / 2));
       }},
      {"garbage", [](const fs::path& p) { write_file(p, "\x01\x02 not json at all"); }},
      {"empty", [](const fs::path& p) { write_file(p, ""); }},
      {"a directory",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directories(p / "inside");
       }},
      {"unreadable", [](const fs::path& p) { ::chmod(p.c_str(), 0); }},
  };
}

// How many notices of each kind were noted since the last call; `told_kept` counts the
// rebuilds that name a kept-aside copy.
std::pair<size_t, size_t> notices(size_t* told_kept = nullptr) {
  size_t rebuilt = 0, kept = 0;
  for (const auto& n : braklog::take_record_notices()) {
    (n.kind == braklog::RecordNotice::Kind::Rebuilt ? rebuilt : kept) += 1;
    if (told_kept && n.kind == braklog::RecordNotice::Kind::Rebuilt && !n.kept.empty()) ++*told_kept;
  }
  return {rebuilt, kept};
}

std::vector<std::string> labels(const std::vector<SessionMeta>& index) {
  std::vector<std::string> out;
  for (const auto& e : index) out.push_back(e.project + "/" + e.label);
  std::sort(out.begin(), out.end());
  return out;
}

Conversation turn(const std::string& prompt) {
  return {{ChatRole::User, prompt}, {ChatRole::Assistant, "reply to " + prompt}};
}

class IndexRebuildTest : public DataDirTest {
 protected:
  IndexRebuildTest() { braklog::take_record_notices(); }
  testsupport::WithoutPermissionBypass plain_;  // so that mode 000 means unreadable
};

TEST_F(IndexRebuildTest, EveryStoredSessionIsListedAgainAfterTheStartAndTheNextSave) {
  for (const auto& damage : damages()) {
    SCOPED_TRACE(damage.what);
    testsupport::TempDir dir;
    testsupport::ScopedEnv env("BRACKWIN_DATA_DIR", dir.path().string());
    ASSERT_TRUE(save_one_session("alpha", "first prompt", turn("first prompt")).ok());
    ASSERT_TRUE(save_one_session("alpha", "second", turn("second")).ok());
    ASSERT_TRUE(save_one_session("beta", "third", turn("third")).ok());
    const auto before = labels(load_index());
    damage.make(index_path());
    braklog::take_record_notices();

    // At start: all three listed again, and one notice of the rebuild.
    EXPECT_TRUE(repair_index());
    EXPECT_EQ(labels(load_index()), before);
    size_t told_kept = 0;
    const auto [rebuilt, kept] = notices(&told_kept);
    EXPECT_EQ(rebuilt, 1u);
    // The damaged index is kept aside, and the one notice of the rebuild says so (not a
    // second one that the index was reset).
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(told_kept, 1u) << "the rebuild names the kept-aside copy";
    // Each listed session opens with its own turns.
    EXPECT_EQ(load_one_by_label("beta", "third"), turn("third"));

    // The next save keeps them all, and says nothing more.
    ASSERT_TRUE(save_one_session("beta", "fourth", turn("fourth")).ok());
    auto after = before;
    after.push_back("beta/fourth");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(labels(load_index()), after);
    EXPECT_EQ(notices(), std::make_pair(size_t{0}, size_t{0}));
  }
}

TEST_F(IndexRebuildTest, TheFirstSaveAfterTheDamageRebuildsToo) {
  ASSERT_TRUE(save_one_session("alpha", "one", turn("one")).ok());
  ASSERT_TRUE(save_one_session("alpha", "two", turn("two")).ok());
  write_file(index_path(), "[{\"project\": \"alpha\"");
  ASSERT_TRUE(save_one_session("alpha", "three", turn("three")).ok());
  EXPECT_EQ(labels(load_index()), (std::vector<std::string>{"alpha/one", "alpha/three", "alpha/two"}));
  EXPECT_EQ(notices().first, 1u);
}

TEST_F(IndexRebuildTest, ReadableEntriesOfTheOldIndexKeepTheirLabelsAndOrder) {
  ASSERT_TRUE(save_one_session("alpha", "kept label", turn("whatever was asked")).ok());
  ASSERT_TRUE(save_one_session("alpha", "New session 2", turn("the lost one")).ok());
  // One entry readable, one broken: the broken one is found again from its file.
  const std::string kept_entry = R"({"project": "alpha", "label": "kept label", "uuid": ")" +
                                 session_uuid("alpha", "kept label") + R"(", "msg_count": 2, "updated_at": 5})";
  write_file(index_path(), "[" + kept_entry + R"(, {"project": "alpha", "label": 3}])");
  EXPECT_TRUE(repair_index());
  const auto index = load_index();
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].label, "kept label");
  // The lost label cannot be read back from its file: the session is listed under its
  // first prompt and still opens with its turns.
  EXPECT_EQ(index[1].label, "the lost one");
  EXPECT_EQ(load_one_by_label("alpha", "the lost one"), turn("the lost one"));
  // Saving it again writes the same file, not a second copy.
  ASSERT_TRUE(save_one_session("alpha", "the lost one", turn("the lost one")).ok());
  EXPECT_EQ(names(data() / "sessions/alpha").size(), 2u);
}

TEST_F(IndexRebuildTest, NothingToRebuildLeavesEverythingAsItIs) {
  // A sound index, and a data directory with no session at all.
  EXPECT_FALSE(repair_index());
  ASSERT_TRUE(save_one_session("alpha", "one", turn("one")).ok());
  const std::string text = read_file(index_path());
  EXPECT_FALSE(repair_index());
  EXPECT_EQ(read_file(index_path()), text);
  EXPECT_EQ(notices(), std::make_pair(size_t{0}, size_t{0}));
}

TEST_F(IndexRebuildTest, EmptySessionFilesAreNotListed) {
  ASSERT_TRUE(save_one_session("alpha", "one", turn("one")).ok());
  write_file(session_path("alpha", session_uuid("alpha", "New session 1")), "[]");
  fs::remove(index_path());
  EXPECT_TRUE(repair_index());
  EXPECT_EQ(labels(load_index()), std::vector<std::string>{"alpha/one"});
}

TEST_F(IndexRebuildTest, ALostWindowIndexIsRebuiltFromTheStateFiles) {
  for (const auto& damage : damages()) {
    SCOPED_TRACE(damage.what);
    testsupport::TempDir dir;
    testsupport::ScopedEnv env("BRACKWIN_DATA_DIR", dir.path().string());
    window_state::WindowState saved;
    saved.pane_roots = {"/p"};
    saved.panes_messages = {turn("kept in the window")};
    window_state::register_window("w1");
    ASSERT_TRUE(window_state::save("w1", saved).ok());
    damage.make(window_state::index_path());
    braklog::take_record_notices();

    EXPECT_TRUE(window_state::repair_index());
    EXPECT_EQ(window_state::load_index(), std::vector<std::string>{"w1"});
    EXPECT_EQ(window_state::load_for_restore("w1"), saved);
    EXPECT_EQ(notices().first, 1u);
    // A new window keeps the old one listed.
    window_state::register_window("w2");
    EXPECT_EQ(window_state::load_index(), (std::vector<std::string>{"w1", "w2"}));
    EXPECT_EQ(notices().first, 0u);
  }
}

}  // namespace
}  // namespace brackwin_core::session
