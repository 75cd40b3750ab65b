/*
 * Exercises the store that keeps each conversation in its own JSON file and lists them all in a
 * shared index. A save writes the session file under a directory derived from the project, then
 * refreshes or appends the index entry; loads find the file again from project and label alone.
 * The tests share a data directory supplied by the fixture and check results both through the API
 * and by reading the raw files. Damaged input gets special attention: it has to be set aside as a
 * copy before anything replaces it. One test runs several processes against the same index.
 */
#include "brackwin_core/chat_session.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "base/json.h"
#include "base/process.h"
#include "brackwin_core/detail/read_whole_file.h"
#include "brackwin_core/tests/session_test_util.h"

namespace brackwin_core::session {
namespace {

namespace fs = std::filesystem;
using state::ChatRole;
using testsupport::read_file;
using testsupport::write_file;

// The second text holds quotes and the first is not ASCII, so the byte-exact file test covers
// escaping of the one and plain UTF-8 for the other.
Conversation two_messages() {
  return {{ChatRole::User, "안녕"}, {ChatRole::Assistant, "hi \"there\""}};
}

using ChatSessionTest = DataDirTest;

TEST_F(ChatSessionTest, UuidAndPathAreFixedByProjectAndLabel) {
  // The id is spelled out because file names are built from it: a different derivation would no
  // longer find sessions already on disk.
  EXPECT_EQ(session_uuid("app", "main"), "d77b4d6570a0c6b6");
  EXPECT_EQ(session_path("app", "d77b4d6570a0c6b6"), data() / "sessions/app/d77b4d6570a0c6b6.json");
  // The separator byte keeps ("ab", "c") and ("a", "bc") apart.
  EXPECT_NE(session_uuid("ab", "c"), session_uuid("a", "bc"));
}

TEST_F(ChatSessionTest, ProjectDirectoryNames) {
  // Path separators and the colon become underscores, while "", "." and ".." get an underscore so
  // that they can't name the sessions directory itself or its parent. Names such as "..." and ".x"
  // are ordinary and stay. Both "" and "/" end up as "_", so the directory name alone does not
  // identify a project.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b:c\\d", "a_b_c_d"}, {"웹 앱", "웹 앱"}, {"", "_"},   {".", "_."},
      {"..", "_.."},           {"...", "..."},   {"/", "_"}, {".x", ".x"},
  };
  for (const auto& [project, dir] : cases) {
    SCOPED_TRACE(project);
    EXPECT_EQ(project_dir_name(project), dir);
    const fs::path path = session_path(project, session_uuid(project, "l"));
    EXPECT_EQ(path.parent_path(), data() / "sessions" / dir);
  }
  // Run through a real save with the most awkward name: the directory is the altered "_..", but
  // the id is still computed from the raw "..".
  ASSERT_TRUE(save_one_session("..", "l", two_messages()).ok());
  EXPECT_TRUE(fs::exists(data() / "sessions" / "_.." / (session_uuid("..", "l") + ".json")));
  EXPECT_EQ(load_one_by_label("..", "l"), two_messages());
}

TEST_F(ChatSessionTest, SessionFileIsAPrettyArrayOfRoleAndText) {
  ASSERT_TRUE(save_one_session("app", "main", two_messages()).ok());
  // The comparison is byte for byte, so indentation, key order, the capitalised role names and the
  // missing final newline are all part of the format.
  EXPECT_EQ(read_file(data() / "sessions/app/d77b4d6570a0c6b6.json"),
            "[\n  {\n    \"role\": \"User\",\n    \"text\": \"안녕\"\n  },\n"
            "  {\n    \"role\": \"Assistant\",\n    \"text\": \"hi \\\"there\\\"\"\n  }\n]");
  EXPECT_EQ(load_one_by_label("app", "main"), two_messages());
}

TEST_F(ChatSessionTest, IndexMatchesGoldenFile) {
  // The second entry has zero for both count and time and non-ASCII names, so the golden file also
  // fixes how those are written.
  ASSERT_TRUE(save_index({{"app", "main", "d77b4d6570a0c6b6", 2, 1700000000000},
                          {"웹", "수정", "0000000000000000", 0, 0}})
                  .ok());
  EXPECT_EQ(read_file(data() / "sessions/_index.json"),
            read_file(testsupport::source_dir() / "brackwin_core/tests/data/session_index_golden.json"));
}

TEST_F(ChatSessionTest, SavingTwiceRefreshesTheEntryInPlace) {
  // Taken before the first save, this is the lower bound for the stored time; the clock is read
  // again at the end for the upper bound.
  const uint64_t before = detail::wall_clock_ms();
  ASSERT_TRUE(save_one_session("app", "main", {{ChatRole::User, "a"}}).ok());
  ASSERT_TRUE(save_one_session("app", "other", {}).ok());
  const auto first = load_index();
  ASSERT_EQ(first.size(), 2u);
  // The stored time is copied into the expected value, so this line checks the other fields and
  // the next one checks the time.
  EXPECT_EQ(first[0], (SessionMeta{"app", "main", "d77b4d6570a0c6b6", 1, first[0].updated_at}));
  EXPECT_GE(first[0].updated_at, before);

  ASSERT_TRUE(save_one_session("app", "main", two_messages()).ok());
  const auto second = load_index();
  ASSERT_EQ(second.size(), 2u);
  // The refreshed entry keeps its first position although it was saved last; position in the index
  // is not an order by time.
  EXPECT_EQ(second[0].label, "main");
  EXPECT_EQ(second[0].msg_count, 2u);
  // Equality is allowed, since both saves can fall within the same millisecond.
  EXPECT_GE(second[0].updated_at, first[0].updated_at);
  EXPECT_LE(second[0].updated_at, detail::wall_clock_ms());
  EXPECT_EQ(second[1], first[1]);
  // The lock file must not outlive the save that took it.
  EXPECT_FALSE(fs::exists(data() / "sessions/_index.lock"));
}

TEST_F(ChatSessionTest, AnEntryKeepsTheFolderItWasLastSavedFrom) {
  // An index written before folders were recorded reads as before, folder unknown.
  write_file(data() / "sessions/_index.json",
             R"([{"project":"app","label":"old","uuid":"u","msg_count":1,"updated_at":5}])");
  // A missing folder key must not count as damage, or one old entry would cost the whole index.
  EXPECT_EQ(load_index(), (std::vector<SessionMeta>{{"app", "old", "u", 1, 5, std::nullopt}}));
  EXPECT_EQ(session_folder("app", "old"), std::nullopt);

  ASSERT_TRUE(save_one_session("app", "main", two_messages(), "/w/one/app").ok());
  EXPECT_EQ(session_folder("app", "main"), "/w/one/app");
  // A save that names no folder keeps the one recorded; another folder replaces it.
  ASSERT_TRUE(save_one_session("app", "main", two_messages()).ok());
  EXPECT_EQ(session_folder("app", "main"), "/w/one/app");
  ASSERT_TRUE(save_one_session("app", "main", two_messages(), "/w/two/app").ok());
  EXPECT_EQ(session_folder("app", "main"), "/w/two/app");
  EXPECT_EQ(session_folder("app", "old"), std::nullopt);
  EXPECT_EQ(session_folder("other", "main"), std::nullopt);
  // Only a known folder is written.
  const std::string text = read_file(data() / "sessions/_index.json");
  // First and last match coincide only if the key occurs at most once. The "main" entry has a
  // folder, so the "old" entry must have been written without the key rather than with a null.
  EXPECT_EQ(text.find("\"folder\""), text.rfind("\"folder\"")) << text;
}

TEST_F(ChatSessionTest, TheSessionHoldingAConversationIsFoundByItsTurns) {
  // The three sessions saved first are near misses: "other" also has two messages but a different
  // reply, "longer" starts with the same two turns and adds a third, and "same" is identical but
  // belongs to another project. None may be returned, so neither the message count nor a matching
  // beginning is enough.
  const Conversation shown = two_messages();
  Conversation longer = shown;
  longer.push_back({ChatRole::User, "more"});
  Conversation other = shown;
  other[1].text = "another reply";
  ASSERT_TRUE(save_one_session("app", "other", other).ok());      // same count, other turns
  ASSERT_TRUE(save_one_session("app", "longer", longer).ok());    // these turns and more
  ASSERT_TRUE(save_one_session("elsewhere", "same", shown).ok()); // another project
  EXPECT_EQ(label_holding("app", shown), std::nullopt);
  ASSERT_TRUE(save_one_session("app", "older", shown).ok());
  // This save can get the same millisecond as the one before, so the later session has to win even
  // when the stored times are equal.
  ASSERT_TRUE(save_one_session("app", "newer", shown).ok());
  // Two sessions hold the turns: the one saved last is the one the window showed.
  EXPECT_EQ(label_holding("app", shown), "newer");
  // An empty conversation identifies no session, so it gives no label.
  EXPECT_EQ(label_holding("app", Conversation{}), std::nullopt);
}

TEST_F(ChatSessionTest, DeletedSessionComesBackAtTheEnd) {
  ASSERT_TRUE(save_one_session("app", "a", two_messages()).ok());
  ASSERT_TRUE(save_one_session("app", "b", two_messages()).ok());
  // Deleting has to remove both halves, the file and the index entry; the next lines check each of
  // them.
  delete_session("app", "a");
  EXPECT_FALSE(fs::exists(session_path("app", session_uuid("app", "a"))));
  ASSERT_EQ(load_index().size(), 1u);
  EXPECT_TRUE(load_one_by_label("app", "a").empty());
  ASSERT_TRUE(save_one_session("app", "a", two_messages()).ok());
  const auto index = load_index();
  ASSERT_EQ(index.size(), 2u);
  // The order was a, b and is now b, a: a label that was deleted is appended as new, unlike a
  // repeated save, which keeps its place.
  EXPECT_EQ(index[0].label, "b");
  EXPECT_EQ(index[1].label, "a");
}

TEST_F(ChatSessionTest, DeletingAnUnknownSessionRewritesTheIndexUnchanged) {
  // There is no index yet at this point, and the deletion still writes one, holding an empty
  // array.
  delete_session("app", "nothing");
  EXPECT_EQ(read_file(data() / "sessions/_index.json"), "[]");

  ASSERT_TRUE(save_one_session("app", "a", two_messages()).ok());
  const std::string before = read_file(data() / "sessions/_index.json");
  delete_session("app", "nothing");
  EXPECT_EQ(read_file(data() / "sessions/_index.json"), before);
}

// A session the user opens from a cut file: said to be damaged, kept aside at once,
// and showing every message it still holds whole; a whole file or none is no damage.
TEST_F(ChatSessionTest, OpeningACutSessionShowsWhatItStillHolds) {
  // The texts contain quotes, braces and brackets on purpose. A recovery that looked for closing
  // braces without tracking strings would end a message in the middle of its text.
  const Conversation three = {{ChatRole::User, "first {\"q\"}"}, {ChatRole::Assistant, "a ] } [ reply"},
                              {ChatRole::User, "third"}};
  // The 1 marks the first message as hidden, a count that has to survive the recovery along with
  // the messages.
  const std::string whole = base::json::pretty(state::to_json(three, 1));
  const size_t third = whole.find("\"third\"");
  ASSERT_NE(third, std::string::npos);
  struct Case {
    const char* why;
    std::optional<std::string> file;  // nothing: no file
    bool damaged;
    size_t messages;
    size_t hidden;
  };
  // Cutting at "third" leaves two complete messages and the start of another, so two come back and
  // the hidden count stays 1. Cutting three characters into "first" leaves no complete message,
  // and the hidden count drops to 0 with it. The search for the brace runs backwards from the
  // third text, so it finds the end of the second message. An empty file counts as having nothing
  // stored, not as damage.
  const Case cases[] = {
      {"whole", whole, false, 3, 1},
      {"cut inside the third message", whole.substr(0, third), true, 2, 1},
      {"cut inside the first message's text", whole.substr(0, whole.find("first") + 3), true, 0, 0},
      {"cut right after the second message", whole.substr(0, whole.rfind('}', third) + 1), true, 2, 1},
      {"not JSON", std::string("\x01\x02garbage"), true, 0, 0},
      {"no file", std::nullopt, false, 0, 0},
      {"empty", std::string(), false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path path = session_path("app", session_uuid("app", "cut"));
    // Clearing the directory removes the copies kept by the previous case, so the count below
    // belongs to this case alone.
    fs::remove_all(path.parent_path());
    if (c.file) write_file(path, *c.file);
    const auto opened = open_one_split("app", "cut");
    EXPECT_EQ(opened.damaged, c.damaged);
    // Stops the test on a wrong size, because the loop after it indexes that many messages.
    ASSERT_EQ(opened.stored.messages.size(), c.messages);
    for (size_t i = 0; i < c.messages; ++i) EXPECT_EQ(opened.stored.messages[i], three[i]);
    EXPECT_EQ(opened.stored.hidden, c.hidden);
    // A damaged file is kept aside, byte for byte, as it opens.
    size_t kept = 0;
    std::error_code ec;
    // In the case without a file the directory doesn't exist either. With the error code passed
    // in, the iterator is then simply at its end instead of throwing.
    for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
      if (entry.path().filename().string().find(".corrupt-") == std::string::npos) continue;
      ++kept;
      EXPECT_EQ(read_file(entry.path()), *c.file);
    }
    EXPECT_EQ(kept, c.damaged ? 1u : 0u);
  }
}

TEST_F(ChatSessionTest, ReadingDamagedOrUnusualFiles) {
  struct Case {
    const char* name;
    std::string text;
    size_t messages;
  };
  // Role names must match exactly, including case, and a known key given twice is refused. Unknown
  // keys, another key order and white space after the array are accepted, but other text after it
  // is not.
  const std::vector<Case> sessions = {
      {"lower-case role", R"([{"role": "user", "text": "x"}])", 0},
      {"numeric role", R"([{"role": 1, "text": "x"}])", 0},
      {"keys reordered plus unknown", R"([{"text": "x", "role": "User", "at": 5}])", 1},
      {"key given twice", R"([{"role": "User", "role": "User", "text": "x"}])", 0},
      {"missing text", R"([{"role": "User"}])", 0},
      {"trailing text", R"([{"role": "User", "text": "x"}] x)", 0},
      {"trailing whitespace", "[{\"role\": \"User\", \"text\": \"x\"}]\n\t ", 1},
      {"object instead of array", R"({"role": "User", "text": "x"})", 0},
      {"empty file", "", 0},
  };
  for (const auto& c : sessions) {
    SCOPED_TRACE(c.name);
    write_file(data() / "s.json", c.text);
    EXPECT_EQ(load(data() / "s.json").size(), c.messages);
  }
  EXPECT_TRUE(load(data() / "missing.json").empty());

  const std::string good = R"({"project": "p", "label": "l", "uuid": "u", "msg_count": 1, "updated_at": 2})";
  // A single bad entry makes the whole index read as empty: the cases that put a valid entry
  // before a bad one expect 0, not 1. Counts must be non-negative integers, so 1.0 is refused like
  // -1. The first case drops the closing brace of the valid entry to add one more key.
  const std::vector<Case> indexes = {
      {"valid, extra key", "[" + good.substr(0, good.size() - 1) + ", \"x\": null}]", 1},
      {"msg_count -1", "[" + good + R"(, {"project": "p", "label": "m", "uuid": "u", "msg_count": -1, "updated_at": 2}])", 0},
      {"msg_count 1.0", R"([{"project": "p", "label": "m", "uuid": "u", "msg_count": 1.0, "updated_at": 2}])", 0},
      {"missing uuid", "[" + good + R"(, {"project": "p", "label": "m", "msg_count": 1, "updated_at": 2}])", 0},
      {"key twice", R"([{"project": "p", "project": "p", "label": "l", "uuid": "u", "msg_count": 1, "updated_at": 2}])", 0},
      {"trailing x", "[" + good + "]x", 0},
  };
  for (const auto& c : indexes) {
    SCOPED_TRACE(c.name);
    write_file(data() / "sessions/_index.json", c.text);
    EXPECT_EQ(load_index().size(), c.messages);
  }
}

TEST_F(ChatSessionTest, DamagedIndexIsKeptAsideBeforeTheNextSave) {
  const std::string damaged = R"([{"project": "p", "label": "l", "uuid": "u", "msg_count": -1, "updated_at": 2}])";
  // This is well-formed JSON with an impossible count, so damage here means more than a file that
  // fails to parse.
  write_file(data() / "sessions/_index.json", damaged);
  ASSERT_TRUE(save_one_session("app", "main", two_messages()).ok());

  std::vector<std::string> corrupt;
  for (const auto& name : names(data() / "sessions")) {
    if (name.starts_with("_index.json.corrupt-")) corrupt.push_back(name);
  }
  ASSERT_EQ(corrupt.size(), 1u);
  EXPECT_EQ(read_file(data() / "sessions" / corrupt[0]), damaged);
  const auto index = load_index();
  // The new index starts from nothing: no entry of the damaged one is carried over, and its
  // content lives on only in the copy.
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].label, "main");

  // A good index is replaced in place, with nothing more kept aside.
  ASSERT_TRUE(save_one_session("app", "two", two_messages()).ok());
  EXPECT_EQ(names(data() / "sessions").size(), 3u);  // app/, _index.json and the kept copy
}

TEST_F(ChatSessionTest, DamagedSessionFileIsKeptAsideBeforeItIsReplaced) {
  const fs::path path = session_path("app", session_uuid("app", "main"));
  const std::string damaged = R"([{"role": "user", "text": "lost?"}])";
  write_file(path, damaged);
  // A damaged file loads as an empty conversation, so the caller can't tell it from a new session.
  // The save that follows is therefore the last chance to keep the old bytes.
  EXPECT_TRUE(load_one_by_label("app", "main").empty());
  ASSERT_TRUE(save_one_session("app", "main", two_messages()).ok());
  EXPECT_EQ(load_one_by_label("app", "main"), two_messages());
  const auto files = names(path.parent_path());
  ASSERT_EQ(files.size(), 2u);
  // Taking the copy at position 1 relies on the plain file name being listed before the longer
  // name that extends it.
  EXPECT_TRUE(files[1].starts_with(path.filename().string() + ".corrupt-")) << files[1];
  EXPECT_EQ(read_file(path.parent_path() / files[1]), damaged);
  // A sound file is replaced without a copy.
  ASSERT_TRUE(save_one_session("app", "main", {}).ok());
  EXPECT_EQ(names(path.parent_path()).size(), 2u);
}

TEST_F(ChatSessionTest, FailedSessionWriteLeavesTheIndexUntouched) {
  ASSERT_TRUE(save_one_session("app", "a", two_messages()).ok());
  const std::string before = read_file(data() / "sessions/_index.json");
  // A directory where the session file should go makes its rename fail.
  fs::create_directories(session_path("app", session_uuid("app", "b")) / "x");
  // The index must only change once the session file is in place; an entry added here would point
  // to a session that can't be loaded.
  auto status = save_one_session("app", "b", two_messages());
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(read_file(data() / "sessions/_index.json"), before);
}

TEST_F(ChatSessionTest, ConcurrentProcessesLoseNoIndexEntry) {
  const fs::path probe = testsupport::bwprobe_path();
  ASSERT_TRUE(fs::exists(probe)) << probe;
  std::vector<base::process::Child> children;
  for (int p = 0; p < 4; ++p) {
    // Each of the four processes gets its own label prefix, "w0-" to "w3-", and a count of 50,
    // which should give 4 * 50 = 200 sessions in one project. Updating the index means reading it,
    // changing it and writing it back, so without mutual exclusion two processes could start from
    // the same state and the later write would drop the other's entry.
    base::process::Command cmd({probe.string(), "session_save", "proj", "w" + std::to_string(p) + "-", "50"});
    cmd.stdout_mode = base::process::Stdio::Null;
    cmd.stderr_mode = base::process::Stdio::Inherit;
    auto child = base::process::Child::spawn(cmd);
    ASSERT_TRUE(child.ok()) << child.error().chain();
    children.push_back(std::move(*child));
  }
  // All children must have finished before the index is read, or the counts below would depend on
  // timing.
  for (auto& child : children) EXPECT_TRUE(child.wait().success());

  const auto index = load_index();
  EXPECT_EQ(index.size(), 200u);
  std::set<std::string> labels;
  for (const auto& e : index) labels.insert(e.label);
  // The set catches what the plain count can't: 200 entries in which one label appears twice and
  // another is lost.
  EXPECT_EQ(labels.size(), 200u);
  size_t files = 0;
  // The comparison adds 0 or 1, and only names that end in .json count, so other files left in the
  // directory don't distort the sum.
  for (const auto& name : names(data() / "sessions/proj")) files += name.ends_with(".json");
  EXPECT_EQ(files, 200u);
}

// A finished compaction's summary is stored on the message it was written into, with the
// count of messages it stands for; a reader that knows nothing of the two keys reads the
// conversation as before, and a file without them has no summary.
TEST_F(ChatSessionTest, TheSummaryOfACompactionIsStoredWithItsSession) {
  const Conversation talk = {{ChatRole::User, "one"},     {ChatRole::Assistant, "1"},
                             {ChatRole::User, "two"},     {ChatRole::Assistant, "2"},
                             {ChatRole::Assistant, "📦 summary"}, {ChatRole::User, "three"}};
  // The summary stands for the first 2 messages and sits on the message at index 4, the one that
  // starts with the box symbol.
  const state::ConversationSummary summary{2, 4, "they said one"};
  ASSERT_TRUE(save_one_session("proj", "label", talk, std::nullopt, 2, summary).ok());
  const auto path = session_path("proj", session_uuid("proj", "label"));
  const auto split = load_split(path);
  EXPECT_EQ(split.messages, talk);
  EXPECT_EQ(split.hidden, 2u);
  EXPECT_EQ(split.summary, summary);
  // Read as a plain conversation by a reader of the old form.
  EXPECT_EQ(state::parse_conversation(read_file(path)), talk);

  // The stored summary is given out only while the conversation still contains what it was made
  // from. A further turn does no harm, but the first four messages stop short of index 4. The last
  // case has the same message at index 4 and differs only in the first two, so comparing the
  // summary message alone would not be enough.
  const struct {
    const char* why;
    Conversation now;
    bool holds;
  } cases[] = {
      {"the same conversation", talk, true},
      {"a turn more", [&] { auto c = talk; c.push_back({ChatRole::Assistant, "3"}); return c; }(), true},
      {"a conversation that ends before the summary's message", Conversation(talk.begin(), talk.begin() + 4), false},
      {"another conversation", {{ChatRole::User, "else"}, {ChatRole::Assistant, "x"}, {ChatRole::User, "two"},
                                {ChatRole::Assistant, "2"}, {ChatRole::Assistant, "📦 summary"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(stored_summary("proj", "label", c.now).has_value(), c.holds);
  }

  // Saved again without one: none (a file of an older version reads the same).
  ASSERT_TRUE(save_one_session("proj", "label", talk).ok());
  // A save without a summary clears the one stored before, unlike the folder, which is kept when a
  // save doesn't name one.
  EXPECT_FALSE(load_split(path).summary);
  EXPECT_FALSE(stored_summary("proj", "label", talk));
}

}  // namespace
}  // namespace brackwin_core::session
