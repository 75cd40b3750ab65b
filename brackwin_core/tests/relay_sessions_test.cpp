/*
 * Lays out claude transcripts, codex rollouts and built-in sessions in temporary folders, then
 * checks how they are merged into one listing and read back as messages. The fixture points HOME
 * at one folder and BRACKWIN_DATA_DIR at another, so the CLI files come from the first and the
 * built-in sessions from the second. An id carries its source as a prefix, "claude:" or "codex:",
 * and a built-in id has none; the ids the listing gives are the ones messages_for takes.
 */
#include "brackwin_core/relay_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "relay/reply_size.h"
#include "testsupport/testsupport.h"

namespace brackwin_core::relay_sessions {
namespace {

namespace fs = std::filesystem;
using testsupport::write_file;

// Splits the time into whole seconds and nanoseconds: 1700000000123 becomes 1700000000 s and
// 123000000 ns. A negative time must be a multiple of 1000, as -5000 is, because the remainder
// would otherwise be a negative nanosecond count, which utimensat rejects. The ASSERT leaves only
// this helper, not the calling test.
void set_mtime_ms(const fs::path& path, int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Builds one transcript line, newline included, so calls can be joined into a file. The text goes
// in without JSON escaping and must not hold quotes, backslashes or line breaks. The "cwd" key is
// left out when none is given, which makes the reader fall back to the directory name for the
// project.
std::string claude_user(const std::string& text, const std::string& cwd = "") {
  std::string line = R"({"type":"user",)";
  if (!cwd.empty()) line += R"("cwd":")" + cwd + R"(",)";
  return line + R"("message":{"role":"user","content":")" + text + "\"}}\n";
}

std::string claude_assistant(const std::string& text) {
  return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" + text +
         "\"}]}}\n";
}

// This record has to be the first line of a rollout; one that comes later does not give the file
// an id.
std::string codex_meta_line(const std::string& id, const std::string& cwd) {
  return R"({"type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" + cwd + "\"}}\n";
}

std::string codex_item(const std::string& role, const std::string& text) {
  return R"({"type":"response_item","payload":{"type":"message","role":")" + role +
         R"(","content":[{"type":"input_text","text":")" + text + "\"}]}}\n";
}

std::vector<std::string> ids_of(const std::vector<relay::SessionInfo>& list) {
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.id);
  return ids;
}

std::vector<std::string> ids_of(const std::vector<CliEntry>& list) {
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e.id);
  return ids;
}

// The folders are declared before the environment guards because members are built in that order
// and the guards need the paths. On the way out the guards go first, while the folders they name
// still exist.
class RelaySessions : public ::testing::Test {
 protected:
  RelaySessions() : home_env_("HOME", home_.path().string()), data_env_("BRACKWIN_DATA_DIR", data_.path().string()) {}

  fs::path claude_dir(const std::string& name) const { return home_ / ".claude" / "projects" / name; }
  fs::path codex_dir() const { return home_ / ".codex" / "sessions"; }

  testsupport::TempDir home_;
  testsupport::TempDir data_;
  testsupport::ScopedEnv home_env_;
  testsupport::ScopedEnv data_env_;
};

TEST_F(RelaySessions, ListsTheHundredNewestOfAllSourcesWithTiesInByteOrderOfIds) {
  // 150 sessions in 50 groups of three with one time each: a built-in, a claude and a
  // codex session. Within a group the ids sort claude, codex, built-in, which is not the
  // order they are gathered in.
  const int64_t base = 1700000000123;
  std::vector<session::SessionMeta> index;
  for (int g = 0; g < 50; ++g) {
    const std::string n = std::to_string(100 + g);
    // Each group is one second newer than the one before, and its three sessions share that time
    // to the millisecond, so their order within the group rests on the ids.
    const int64_t at = base + g * 1000;
    index.push_back(session::SessionMeta{"/proj", "label " + n, "u" + n, 1, static_cast<uint64_t>(at)});
    const fs::path transcript = claude_dir("-p" + n) / ("c" + n + ".jsonl");
    write_file(transcript, claude_user("question " + n, "/work/" + n));
    set_mtime_ms(transcript, at);
    const fs::path rollout = codex_dir() / "2026" / "01" / n / ("rollout-" + n + ".jsonl");
    write_file(rollout, codex_meta_line("x" + n, "/cx/" + n) + codex_item("user", "task " + n));
    set_mtime_ms(rollout, at);
  }
  ASSERT_TRUE(session::save_index(index).ok());

  const auto listed = list_sessions();
  std::vector<std::string> expected;
  // Groups 49 down to 17 are 33 groups of three, which makes 99 entries. The hundredth is the
  // first id of group 16, "claude:c116", so the cut falls inside a group and the tie order decides
  // who stays.
  for (int g = 49; g >= 17; --g) {
    const std::string n = std::to_string(100 + g);
    expected.insert(expected.end(), {"claude:c" + n, "codex:x" + n, "u" + n});
  }
  expected.push_back("claude:c116");
  EXPECT_EQ(ids_of(listed), expected);

  const auto& newest_builtin = listed[2];
  // The time is the base plus 49 groups of 1000 ms: 1700000000123 + 49000 = 1700000049123. The 123
  // ms must survive, which a time kept in whole seconds would lose.
  EXPECT_EQ(newest_builtin, (relay::SessionInfo{"u149", "label 149", "/proj", 1700000049123.0, 1700000049123.0}));
  EXPECT_EQ(listed[0], (relay::SessionInfo{"claude:c149", "question 149", "/work/149", 1700000049123.0,
                                           1700000049123.0}));
  EXPECT_EQ(listed[1], (relay::SessionInfo{"codex:x149", "task 149", "/cx/149", 1700000049123.0, 1700000049123.0}));
  EXPECT_EQ(meta_to_info(session::SessionMeta{"p", "l", "u", 0, 1700000000123}).updated_ms, 1700000000123.0);
}

TEST_F(RelaySessions, ConsidersOnlyFiveHundredRollouts) {
  for (int i = 0; i < 600; ++i) {
    // The 600 files are spread over seven folders of about 86 each, so the cap has to be counted
    // across the whole walk; a limit per folder would never be reached.
    write_file(codex_dir() / std::to_string(i % 7) / ("rollout-" + std::to_string(i) + ".jsonl"),
               codex_meta_line("id" + std::to_string(i), "/w"));
  }
  // Not rollouts by name.
  write_file(codex_dir() / "rollout-x.json", codex_meta_line("no", "/w"));
  write_file(codex_dir() / "x-rollout-1.jsonl", codex_meta_line("no", "/w"));
  std::vector<fs::path> paths;
  collect_codex_rollouts(codex_dir(), paths);
  EXPECT_EQ(paths.size(), kMaxRollouts);
  // These rollouts hold no user message and are still counted, since false does not ask for one.
  // With true, a claude transcript without a user message is left out.
  EXPECT_EQ(enumerate_cli(false).size(), kMaxRollouts);
}

TEST_F(RelaySessions, ClaudeFilesNeedTheExactJsonlExtensionAndAStem) {
  for (const char* name : {"x.JSONL", "x.jsonl.bak", ".jsonl", "a.jsonl"}) {
    write_file(claude_dir("-home-u-my-app") / name, claude_user("hello"));
  }
  // Transcripts are looked for one level down, inside a project directory, so a file lying
  // directly in "projects" is passed over.
  write_file(home_ / ".claude" / "projects" / "stray.jsonl", claude_user("not in a project directory"));
  const auto entries = enumerate_cli(false);
  ASSERT_EQ(ids_of(entries), std::vector<std::string>{"claude:a"});
  EXPECT_EQ(entries[0].title, "");
  EXPECT_EQ(entries[0].project, "/home/u/my/app");  // every dash, also the one of "my-app"
  EXPECT_FALSE(entries[0].codex);
  EXPECT_EQ(entries[0].path, claude_dir("-home-u-my-app") / "a.jsonl");
}

TEST_F(RelaySessions, ClaudeTitleAndProjectComeFromTheHead) {
  // A head cut inside a multi-byte character still gives the title of the complete
  // user line before the cut, and the first line with a "cwd" gives the project.
  std::string text = R"({"type":"summary"})" "\n" + claude_user("first question", "/real/cwd");
  const std::string filler_start = R"({"type":"user","message":{"role":"user","content":")";
  std::string filler = filler_start;
  while (text.size() + filler.size() + 3 < kClaudeHeadBytes + 1) filler += "x";
  // The loop stops when text and filler together are two bytes short of kClaudeHeadBytes. The
  // first of these characters then has two bytes inside the head and its third just past it, so
  // the cut lands in the middle of the character.
  filler += "한한";  // 3-byte characters; the head ends inside the first one
  text += filler + "\"}}\n";
  ASSERT_GT(text.size(), kClaudeHeadBytes);
  // The directory name would give "/fallback" as the project, so finding "/real/cwd" below shows
  // that the "cwd" in the transcript wins over it.
  write_file(claude_dir("-fallback") / "s.jsonl", text);
  write_file(claude_dir("-fallback") / "none.jsonl", claude_assistant("only an answer"));

  const auto entries = enumerate_cli(true);
  ASSERT_EQ(ids_of(entries), std::vector<std::string>{"claude:s"});
  EXPECT_EQ(entries[0].title, "first question");
  EXPECT_EQ(entries[0].project, "/real/cwd");

  // Left out of the listing for want of a user message, still readable.
  const auto msgs = messages_for("claude:none");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].parts[0].text, "only an answer");
}

TEST_F(RelaySessions, ReadHeadReadsOnceAndReplacesCutCharacters) {
  write_file(home_ / "f", "ab한");
  struct Case {
    fs::path path;
    size_t max;
    std::string head;
  };
  // The file is five bytes long: two letters and one 3-byte character. A limit of 3 keeps one byte
  // of that character and a limit of 4 keeps two, and in both cases the partial character turns
  // into a single U+FFFD, not one for each stray byte.
  const std::vector<Case> cases = {
      {home_ / "f", 100, "ab한"},
      {home_ / "f", 3, "ab\xEF\xBF\xBD"},
      {home_ / "f", 4, "ab\xEF\xBF\xBD"},
      {home_ / "f", 0, ""},
      {home_ / "missing", 10, ""},
      {home_.path(), 10, ""},  // a directory opens but cannot be read
  };
  for (const Case& c : cases) EXPECT_EQ(read_head(c.path, c.max), c.head) << c.path << " " << c.max;
}

TEST_F(RelaySessions, MtimeFollowsLinksAndIsZeroWhenUnavailable) {
  write_file(home_ / "f", "x");
  set_mtime_ms(home_ / "f", 1700000000123);
  fs::create_symlink(home_ / "f", home_ / "link");
  EXPECT_EQ(mtime_ms(home_ / "f"), 1700000000123.0);
  EXPECT_EQ(mtime_ms(home_ / "link"), 1700000000123.0);
  EXPECT_EQ(mtime_ms(home_ / "missing"), 0.0);
  set_mtime_ms(home_ / "f", -5000);
  // A time before 1970 is reported as 0, the same as for a missing file, so callers never see a
  // negative time.
  EXPECT_EQ(mtime_ms(home_ / "f"), 0.0);
}

TEST_F(RelaySessions, RolloutWithoutSessionRecordFirstIsNeitherListedNorReadable) {
  write_file(codex_dir() / "rollout-bad.jsonl", codex_item("user", "hi") + codex_meta_line("late", "/w"));
  write_file(codex_dir() / "rollout-good.jsonl", codex_meta_line("good", "/w") + codex_item("user", "hi"));
  EXPECT_EQ(ids_of(list_sessions()), std::vector<std::string>{"codex:good"});
  // The id "late" does stand in the file, but on its second line. Looking a session up by id
  // follows the same rule as listing it, so it finds nothing.
  EXPECT_TRUE(messages_for("codex:late").empty());
  EXPECT_EQ(messages_for("codex:good").size(), 1u);
}

TEST_F(RelaySessions, SameStemInTwoProjectsReadsTheOneListedFirst) {
  write_file(claude_dir("-one") / "dup.jsonl", claude_user("from one"));
  write_file(claude_dir("-two") / "dup.jsonl", claude_user("from two"));
  const auto entries = enumerate_cli(false);
  ASSERT_EQ(ids_of(entries), (std::vector<std::string>{"claude:dup", "claude:dup"}));
  // The order in which a directory yields its entries is not specified, so the test asks which
  // project came first instead of assuming it. What matters is that messages_for picks the same
  // file as the listing.
  const std::string first = entries[0].project == "/one" ? "from one" : "from two";
  const auto msgs = messages_for("claude:dup");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].parts[0].text, first);
}

TEST_F(RelaySessions, MessagesCarryPositionsRolesAndOneTextPart) {
  write_file(claude_dir("-p") / "c.jsonl", claude_user("q") + claude_assistant("a"));
  write_file(codex_dir() / "rollout-1.jsonl",
             codex_meta_line("cx", "/w") + codex_item("user", "q") + codex_item("assistant", "a"));
  ASSERT_TRUE(session::save_one_session("/proj", "chat",
                                        {{state::ChatRole::User, "q"}, {state::ChatRole::Assistant, "a"}})
                  .ok());
  // The id is the position in the conversation written as a decimal string, and the number after
  // it is the role: 0 for the user, 1 for the assistant. All three sources must give exactly this
  // shape.
  const std::vector<relay::Message> expected = {
      relay::Message{"0", 0, {relay::MsgPart{"text", "q", std::nullopt}}},
      relay::Message{"1", 1, {relay::MsgPart{"text", "a", std::nullopt}}},
  };
  for (const std::string& id : {std::string("claude:c"), std::string("codex:cx"), session::session_uuid("/proj", "chat")}) {
    EXPECT_EQ(messages_for(id), expected) << id;
  }
  for (const char* id : {"codex:", "claude:", "claude:nope", "unknown-uuid", ""}) {
    EXPECT_TRUE(messages_for(id).empty()) << id;
  }
  // Without HOME there is no place to look for CLI files, so both kinds vanish from the listing.
  // The built-in session stays, as it is found through BRACKWIN_DATA_DIR.
  testsupport::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_TRUE(messages_for("claude:c").empty());
  EXPECT_TRUE(enumerate_cli(true).empty());
  EXPECT_EQ(ids_of(list_sessions()), std::vector<std::string>{session::session_uuid("/proj", "chat")});
}

TEST_F(RelaySessions, WalkNeverFollowsDirectoryLinksAndStopsAtTheDepthCap) {
  testsupport::TempDir elsewhere;
  write_file(elsewhere / "rollout-outside.jsonl", codex_meta_line("outside", "/w"));
  write_file(codex_dir() / "a" / "rollout-inside.jsonl", codex_meta_line("inside", "/w"));
  // The target is relative to the folder that holds the link, so it names the parent of the
  // sessions folder. A walk that followed it would come back to the sessions folder again and
  // again.
  fs::create_symlink("..", codex_dir() / "loop");
  fs::create_symlink(elsewhere.path(), codex_dir() / "away");
  // A link to a rollout file is still a rollout.
  fs::create_symlink(elsewhere / "rollout-outside.jsonl", codex_dir() / "rollout-linked.jsonl");
  // Real directories: one level short of the cap is walked, the cap itself is not.
  fs::path deep = codex_dir() / "deep";
  // "deep" is one level below the sessions folder and the loop adds one level for each step from 2
  // up to the cap minus one, so the path ends kMaxRolloutDepth - 1 levels down. The extra "d"
  // below is then exactly at the cap.
  for (int level = 2; level < kMaxRolloutDepth; ++level) deep /= "d";
  write_file(deep / "rollout-31.jsonl", codex_meta_line("31", "/w"));
  write_file(deep / "d" / "rollout-32.jsonl", codex_meta_line("32", "/w"));

  std::vector<fs::path> paths;
  collect_codex_rollouts(codex_dir(), paths);
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"rollout-31.jsonl", "rollout-inside.jsonl", "rollout-linked.jsonl"}));
}

TEST_F(RelaySessions, HugeSessionsKeepTheNewestMessagesThatFitTheReplyCap) {
  const std::string kib(1000, 'm');
  std::string text;
  // This makes 40000 messages of 1000 bytes each, about 40 MB of text before any JSON around it.
  for (int i = 0; i < 40000; ++i) text += i % 2 == 0 ? claude_user(kib) : claude_assistant(kib);
  write_file(claude_dir("-big") / "big.jsonl", text);

  const auto msgs = messages_for("claude:big");
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back().id, "39999");
  EXPECT_GT(std::stoul(msgs.front().id), 0u);
  // Ids are positions, so if the first one kept is N, a tail without gaps holds 40000 - N
  // messages. A message missing in between would make the sum too small.
  EXPECT_EQ(std::stoul(msgs.front().id) + msgs.size(), 40000u);  // a contiguous tail
  // Adds up the reply size from the base and the bound of each message, so the checks below hold
  // for the upper bound of the reply and not just for the length of its text.
  size_t bound = relay::kMessagesReplyBaseBound;
  for (const auto& m : msgs) bound += relay::message_size_bound(m);
  EXPECT_LE(bound, kMaxReplyBytes);
  // The oldest message kept stands in for the one dropped just before it, which is nearly the same
  // size. One more would come within 2048 bytes of the cap or go past it, so the trimming did not
  // throw away more than it had to.
  EXPECT_GT(bound + relay::message_size_bound(msgs.front()), kMaxReplyBytes - 2048);  // nearly full

  // 1 MiB in all: returned whole.
  std::string small;
  for (int i = 0; i < 1000; ++i) small += claude_user(kib);
  write_file(claude_dir("-big") / "small.jsonl", small);
  const auto whole = messages_for("claude:small");
  ASSERT_EQ(whole.size(), 1000u);
  EXPECT_EQ(whole.front().id, "0");
}

}  // namespace
}  // namespace brackwin_core::relay_sessions
