/*
 * Checks how the old brak_sessions.json is moved into session files with an index, and how the
 * panes file, a list of conversations by position, is read and written. maybe_migrate has three
 * outcomes when the legacy file is there: an existing index wins and the file is deleted, a valid
 * file is turned into sessions and then deleted, and an invalid one stays with nothing created.
 * The tests compare the data directory before and after to show what was or was not touched.
 */
#include "brackwin_core/legacy_sessions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "brackwin_core/chat_session.h"
#include "brackwin_core/session.h"
#include "brackwin_core/tests/session_test_util.h"

namespace brackwin_core::session {
namespace {

namespace fs = std::filesystem;
using state::ChatRole;
using testsupport::read_file;
using testsupport::write_file;

using LegacySessionsTest = DataDirTest;

// Every file below the data directory with its content, to show "nothing changed".
std::map<std::string, std::string> snapshot_tree(const fs::path& root) {
  // A sorted map makes two snapshots comparable whatever order the directory is walked in. Folders
  // get an entry too, so a newly made empty one shows up. Times are not recorded: a file rewritten
  // with the same bytes looks unchanged.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  }
  return out;
}

// The second session has a member the format does not need and no messages; neither is a reason to
// refuse the file.
constexpr const char* kTwoSessions = R"([
  {"project": "app", "label": "main", "messages": [{"role": "User", "text": "q"}, {"role": "Assistant", "text": "a"}]},
  {"project": "web", "label": "fix", "extra": true, "messages": []}
])";

TEST_F(LegacySessionsTest, NoLegacyFileChangesNothing) {
  write_file(data() / "sessions.json", "[]");
  const auto before = snapshot_tree(data());
  maybe_migrate();
  EXPECT_EQ(snapshot_tree(data()), before);
}

TEST_F(LegacySessionsTest, ExistingIndexWinsAndTheLegacyFileGoes) {
  write_file(data() / "brak_sessions.json", kTwoSessions);
  // The label "kept" does not occur in the legacy file, so an unchanged index also shows that
  // nothing was merged into it.
  ASSERT_TRUE(save_one_session("app", "kept", {}).ok());
  const std::string index = read_file(index_path());
  maybe_migrate();
  EXPECT_FALSE(fs::exists(data() / "brak_sessions.json"));
  EXPECT_EQ(read_file(index_path()), index);
  EXPECT_FALSE(fs::exists(session_path("app", session_uuid("app", "main"))));
}

TEST_F(LegacySessionsTest, TwoLegacySessionsBecomeFilesAndIndexEntries) {
  write_file(data() / "brak_sessions.json", kTwoSessions);
  maybe_migrate();
  EXPECT_FALSE(fs::exists(data() / "brak_sessions.json"));
  const auto index = load_index();
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0], (SessionMeta{"app", "main", session_uuid("app", "main"), 2, index[0].updated_at}));
  // The time is compared with the first entry's, so both sessions have to carry the same one. The
  // 0 is the message count of the empty conversation.
  EXPECT_EQ(index[1], (SessionMeta{"web", "fix", session_uuid("web", "fix"), 0, index[0].updated_at}));
  EXPECT_EQ(load_one_by_label("app", "main"),
            (state::Conversation{{ChatRole::User, "q"}, {ChatRole::Assistant, "a"}}));
  // A session without messages gets its file as well, so the index does not point at nothing.
  EXPECT_TRUE(fs::exists(session_path("web", session_uuid("web", "fix"))));

  const auto after = snapshot_tree(data());
  maybe_migrate();
  EXPECT_EQ(snapshot_tree(data()), after);
}

TEST_F(LegacySessionsTest, InvalidLegacyFileStaysAndNoIndexIsCreated) {
  // Besides plain garbage: missing messages, a role in lower case, a repeated member, and text
  // after the closing bracket. The last two would pass a lenient parser.
  const std::vector<std::string> invalid = {
      "not json",
      R"([{"project": "app", "label": "main"}])",
      R"([{"project": "app", "label": "main", "messages": [{"role": "user", "text": "x"}]}])",
      R"([{"project": "app", "project": "app", "label": "main", "messages": []}])",
      R"([{"project": "app", "label": "main", "messages": []}] trailing)",
  };
  for (const auto& text : invalid) {
    SCOPED_TRACE(text);
    write_file(data() / "brak_sessions.json", text);
    maybe_migrate();
    EXPECT_EQ(read_file(data() / "brak_sessions.json"), text);
    EXPECT_FALSE(fs::exists(index_path()));
    // Not even the folder may exist, so the whole file has to be checked before the first write.
    EXPECT_FALSE(fs::exists(data() / "sessions"));
  }
}

TEST_F(LegacySessionsTest, PanesFileRoundTripAndDamage) {
  const fs::path path = default_sessions_file();
  EXPECT_EQ(path, data() / "sessions.json");
  write_file(path, R"([[], [{"role": "User", "text": "hi"}]])");
  const auto panes = load_panes(path);
  ASSERT_EQ(panes.size(), 2u);
  // An empty pane keeps its place; dropping it would move the later conversations to other panes.
  EXPECT_TRUE(panes[0].empty());
  EXPECT_EQ(panes[1], (state::Conversation{{ChatRole::User, "hi"}}));

  // One bad message discards the whole file: the first case holds a sound pane and a sound
  // message, and still nothing is loaded. The third lists a message where a pane belongs, and the
  // fourth has a second value after the first.
  const std::vector<std::string> damaged = {
      R"([[], [{"role": "User", "text": "hi"}, {"role": "Bot", "text": "x"}]])",
      R"([[{"role": "User"}]])",
      R"([{"role": "User", "text": "hi"}])",
      R"([[]] [])",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    write_file(path, text);
    EXPECT_TRUE(load_panes(path).empty());
  }
  // A missing file gives the same empty result as a damaged one, so a caller cannot tell them
  // apart by it.
  EXPECT_TRUE(load_panes(data() / "missing.json").empty());

  ASSERT_TRUE(save_panes(path, panes).ok());
  EXPECT_EQ(load_panes(path), panes);
}

TEST_F(LegacySessionsTest, PanesTemporaryFileCarriesThePanesTag) {
  // A directory in the target's place makes the rename fail, leaving the temporary file.
  fs::create_directories(data() / "sessions.json" / "x");
  EXPECT_FALSE(save_panes(data() / "sessions.json", {{}}).ok());
  std::vector<std::string> temporary;
  for (const auto& name : names(data())) {
    if (name != "sessions.json") temporary.push_back(name);
  }
  ASSERT_EQ(temporary.size(), 1u);
  // The process id in the name keeps two running processes from writing the same temporary file.
  const std::string prefix = "sessions." + std::to_string(::getpid()) + ".";
  EXPECT_TRUE(temporary[0].starts_with(prefix)) << temporary[0];
  EXPECT_TRUE(temporary[0].ends_with(".panes.tmp")) << temporary[0];
}

TEST_F(LegacySessionsTest, DeleteLegacyFiles) {
  delete_legacy_files();  // none of them: nothing happens, nothing is reported
  EXPECT_TRUE(names(data()).empty());
  for (const char* name : {"brak_sessions.json", "sessions.json", "session.json", "other.json"}) {
    write_file(data() / name, "[]");
  }
  delete_legacy_files();
  // Deletion goes by exact name, so a neighbouring JSON file stays.
  EXPECT_EQ(names(data()), std::vector<std::string>{"other.json"});
}

}  // namespace
}  // namespace brackwin_core::session
