/*
 * Checks how the environment decides the data directory, and how a JSON file is written through a
 * temporary file that is then renamed over the target. Some tests call the session functions
 * directly; two start bwprobe as a child process, one to compare its view of the environment and
 * one to kill it before the rename. The number in the temporary names counts on within the
 * process, so its test compares differences, not fixed values.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/json.h"
#include "base/process.h"
#include "brackwin_core/session.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
namespace session = brackwin_core::session;
using base::json::Json;

// BRACKWIN_DATA_DIR wins when set, even to an empty string, which gives paths relative to the
// current directory; a value that is not UTF-8 is passed over for the next rule. Without HOME the
// last rule starts from ".".
TEST(DataDir, FirstRuleThatAppliesWins) {
  struct Case {
    std::optional<std::string> data, xdg, home;
    fs::path expected;
  } cases[] = {
      {"/d", "/x", "/h", "/d"},
      {"", "/x", "/h", ""},
      {std::nullopt, "/x", "/h", "/x/brackwin"},
      {std::nullopt, std::nullopt, "/h", "/h/.local/share/brackwin"},
      {std::nullopt, std::nullopt, std::nullopt, "./.local/share/brackwin"},
      {"/bad\xff", "/x", "/h", "/x/brackwin"},
      // An empty or relative XDG_DATA_HOME counts as unset.
      {std::nullopt, "", "/h", "/h/.local/share/brackwin"},
      {std::nullopt, "relative/dir", "/h", "/h/.local/share/brackwin"},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv data("BRACKWIN_DATA_DIR", c.data);
    testsupport::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    testsupport::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(session::data_dir(), c.expected) << c.expected;
  }
  testsupport::ScopedEnv empty("BRACKWIN_DATA_DIR", "");
  EXPECT_EQ(session::index_path(), fs::path("sessions/_index.json"));
  EXPECT_EQ(session::index_lock_path(), fs::path("sessions/_index.lock"));
}

TEST(DataDir, ProbeSeesTheSameDirectory) {
  testsupport::ScopedEnv data("BRACKWIN_DATA_DIR", std::nullopt);
  testsupport::ScopedEnv xdg("XDG_DATA_HOME", "/somewhere/xdg");
  auto r = base::process::run(base::process::Command({testsupport::bwprobe_path().string(), "datadir"}));
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->out, "/somewhere/xdg/brackwin\n");
}

// The last extension gives way to process id, counter, optional tag and ".tmp": "sessions.json"
// with 8 and "panes" becomes "sessions.4242.8.panes.tmp". The directory stays that of the target,
// as a rename cannot cross file systems.
TEST(AtomicWrite, TemporaryNames) {
  struct Case {
    const char* target;
    uint64_t n;
    const char* tag;
    const char* expected;
  } cases[] = {
      {"sessions/app/0f3a9c2e5b7d4a10.json", 7, "", "sessions/app/0f3a9c2e5b7d4a10.4242.7.tmp"},
      {"sessions.json", 8, "panes", "sessions.4242.8.panes.tmp"},
      {"sessions/_index.json", 9, "idx", "sessions/_index.4242.9.idx.tmp"},
      {"dir/notes", 0, "", "dir/notes.4242.0.tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session::temporary_path(c.target, 4242, c.n, c.tag), fs::path(c.expected));
  }
}

// The largest number n of the temporary files "<stem>.<our pid>.<n>.tmp" in `dir`.
std::optional<uint64_t> leftover_counter(const fs::path& dir, const std::string& stem) {
  const std::string prefix = stem + "." + std::to_string(getpid()) + ".";
  std::optional<uint64_t> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    // The 5 stands for at least one digit plus ".tmp". With pid 4242, "busy.4242.7.tmp" has a
    // prefix of 10 characters and a length of 15, so it just passes and leaves "7" as digits.
    if (f.rfind(prefix, 0) != 0 || f.size() < prefix.size() + 5 || f.substr(f.size() - 4) != ".tmp") continue;
    const std::string digits = f.substr(prefix.size(), f.size() - 4 - prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const uint64_t n = std::stoull(digits);
    if (!found || n > *found) found = n;
  }
  return found;
}

// A write that fails while creating directories uses up no number. Counting from n0, the blocked
// write takes none, the next failed rename n0+1, the write of plain.json n0+2 and the last failed
// rename n0+3.
TEST(AtomicWrite, CounterAdvancesOnlyPastTheDirectoryStep) {
  testsupport::TempDir dir;
  // A target that is a non-empty directory makes the rename fail and keeps the
  // temporary file, which shows the counter.
  testsupport::write_file(dir / "busy.json" / "keep", "x");
  auto failed_rename = [&] {
    auto st = session::atomic_write_json(dir / "busy.json", Json::object());
    EXPECT_FALSE(st.ok());
    return leftover_counter(dir.path(), "busy");
  };
  const auto n0 = failed_rename();
  ASSERT_TRUE(n0.has_value());

  testsupport::write_file(dir / "file", "not a directory");
  auto blocked = session::atomic_write_json(dir / "file" / "sub" / "x.json", Json::object());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().outermost(), "write " + (dir / "file" / "sub" / "x.json").string());
  EXPECT_EQ(failed_rename(), *n0 + 1);

  // A target without a parent directory counts too.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  auto plain = session::atomic_write_json("plain.json", Json::array({1}), "panes");
  // The old directory is restored before the assertion, because a failing ASSERT leaves the test
  // at once and the process would stay in a directory about to be deleted.
  fs::current_path(old_cwd);
  ASSERT_TRUE(plain.ok()) << plain.error().chain();
  EXPECT_EQ(testsupport::read_file(dir / "plain.json"), "[\n  1\n]");
  EXPECT_EQ(failed_rename(), *n0 + 3);
}

TEST(AtomicWrite, WritesPrettyJsonByteExactAndReplacesTheTarget) {
  testsupport::TempDir dir;
  const fs::path target = dir / "deep" / "er" / "record.json";
  testsupport::write_file(target, "old");
  Json v = Json::object();
  v["title"] = "세션 요약";
  v["messages"] = Json::array({Json{{"role", "User"}, {"text", "안녕"}}, Json{{"role", "Assistant"}, {"text", "a\"b\n"}}});
  v["empty_list"] = Json::array();
  v["empty_obj"] = Json::object();
  v["nested"] = Json{{"z", 1}, {"a", Json::array({-2, 2.5, true, nullptr})}};
  // A byte that is not valid UTF-8 must not make the write fail; the golden file fixes what is
  // written for it.
  v["broken"] = std::string("x\xff" "y");
  auto st = session::atomic_write_json(target, v, "idx");
  ASSERT_TRUE(st.ok()) << st.error().chain();
  const std::string golden =
      testsupport::read_file(testsupport::source_dir() / "brackwin_core/tests/data/pretty_golden.json");
  EXPECT_EQ(testsupport::read_file(target), golden);
  EXPECT_EQ(golden.back(), '}');
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);  // no temporary file left
}

TEST(AtomicWrite, KilledBeforeRenameLeavesTargetAndTemporary) {
  testsupport::TempDir dir;
  const fs::path target = dir / "sessions" / "_index.json";
  testsupport::write_file(target, "[]");
  base::process::Command c({testsupport::bwprobe_path().string(), "write-json", target.string(), "idx",
                            "--pause-before-rename"});
  auto child = base::process::Child::spawn(c);
  ASSERT_TRUE(child.ok()) << child.error().chain();
  // The probe prints the temporary path and then pauses, so the newline tells that the file exists
  // and the rename has not happened. Reading to the end of the pipe would wait for a child that is
  // still paused.
  std::string line;
  char ch;
  while (::read(child->stdout_pipe().get(), &ch, 1) == 1 && ch != '\n') line += ch;
  const fs::path tmp = line;
  const std::string expected_name_start = "_index." + std::to_string(child->pid()) + ".";
  EXPECT_EQ(tmp.parent_path(), target.parent_path());
  EXPECT_EQ(tmp.filename().string().rfind(expected_name_start, 0), 0u) << tmp;
  EXPECT_EQ(tmp.extension(), ".tmp");
  EXPECT_NE(tmp.filename().string().find(".idx.tmp"), std::string::npos) << tmp;
  // SIGKILL cannot be caught, so the child gets no chance to rename or clean up.
  child->kill_group(SIGKILL);
  EXPECT_EQ(child->wait().signal, SIGKILL);

  EXPECT_EQ(testsupport::read_file(target), "[]");
  ASSERT_TRUE(fs::exists(tmp));
  auto parsed = base::json::parse(testsupport::read_file(tmp), base::json::Duplicates::Reject);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(base::json::get_string(*parsed, "tag"), "idx");
}

}  // namespace
