#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "base/process.h"
#include "brackwin_core/git_review.h"
#include "testsupport/testsupport.h"

namespace {

using namespace brackwin_core::state;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A git repository in a temporary folder, with branch main.
class Repo {
 public:
  Repo() { git({"init", "-q", "-b", "main"}); }
  const fs::path& path() const { return dir_.path(); }

  std::string git(std::vector<std::string> args) {
    std::vector<std::string> argv = {"git", "-C", dir_.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = base::process::run(base::process::Command(argv));
    EXPECT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error().chain());
    return r.ok() ? r->out : "";
  }
  void write(const std::string& rel, const std::string& content) { testsupport::write_file(dir_ / rel, content); }
  void commit(const std::string& message) {
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
  }
  std::string short_hash(const std::string& rev) {
    std::string h = git({"rev-parse", "--short", rev});
    while (!h.empty() && h.back() == '\n') h.pop_back();
    return h;
  }

 private:
  testsupport::TempDir dir_;
};

TEST(ParseNumstat, Fields) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::vector<ReviewFile> want;
  } cases[] = {
      {"3\t1\tsrc/a.rs\0"s, {{"src/a.rs", 3, 1}}},
      // A path is its bytes: tabs, line feeds, quotes, spaces and non-ASCII stay.
      {"1\t0\tdir/with\ttab.txt\0"s, {{"dir/with\ttab.txt", 1, 0}}},
      {"1\t0\tnew\nline.txt\0002\t0\tquote\"d.txt\0"s, {{"new\nline.txt", 1, 0}, {"quote\"d.txt", 2, 0}}},
      {"1\t1\t\xED\x95\x9C\xEA\xB8\x80.txt\0"s + "1\t0\t  spaced  \0"s,
       {{"\xED\x95\x9C\xEA\xB8\x80.txt", 1, 1}, {"  spaced  ", 1, 0}}},
      {"-\t-\tlogo.png\0"s, {{"logo.png", 0, 0}}},
      {"+4\tx\tok"s, {{"ok", 4, 0}}},
      {"99999999999\t1\tbig\0"s, {{"big", 0, 1}}},
      // A rename: the old path and the new one as two fields of their own.
      {"2\t1\t\0old name.txt\0sub/new\tname.txt\0" "1\t0\tz\0"s,
       {{"sub/new\tname.txt", 2, 1, "old name.txt"}, {"z", 1, 0}}},
      // Damaged records are left out, and what follows them is read.
      {"1\t2\0" "5\t6\tok\0"s, {{"ok", 5, 6}}},
      {"x\0" "5\t6\tok\0"s, {{"ok", 5, 6}}},
      {"1\t2\t\0old\0"s, {}},
      {"1\t2\t\0"s, {}},
      {""s, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_numstat(c.text), c.want) << c.text;
}

TEST(ParseUnifiedDiff, KindsAndSkippedHeaders) {
  const std::string diff =
      "diff --git a/f b/f\n"
      "index 1111111..2222222 100644\n"
      "--- a/f\n"
      "+++ b/f\n"
      "@@ -1,3 +1,3 @@ fn main\n"
      " keep\n"
      "-old\n"
      "+new\n"
      "\n"
      "\\ No newline at end of file\n";
  const std::vector<DiffLine> want = {
      {"@@ -1,3 +1,3 @@ fn main", 3}, {"keep", 0}, {"old", 2}, {"new", 1}, {"", 0},
      {"\\ No newline at end of file", 0},
  };
  EXPECT_EQ(parse_unified_diff(diff), want);
}

TEST(ParseUnifiedDiff, LinesThatLookLikeHeadersInsideAHunkAreContent) {
  const std::string diff =
      "--- a/f\n"
      "+++ b/f\n"
      "@@ -1,2 +1 @@\n"
      "---x\n"
      "----y\n"
      "+++z\n"
      "diff --git a/g b/g\n"
      "--- a/g\n"
      "+++ b/g\n"
      "@@ -5 +5,0 @@\n"
      "-index 1\n";
  const std::vector<DiffLine> want = {
      {"@@ -1,2 +1 @@", 3}, {"--x", 2}, {"---y", 2}, {"++z", 1}, {"@@ -5 +5,0 @@", 3}, {"index 1", 2},
  };
  EXPECT_EQ(parse_unified_diff(diff), want);
}

SplitRow pair(std::optional<std::string> l, std::optional<std::string> r) {
  SplitRow row;
  row.left = l;
  row.right = r;
  row.left_changed = l.has_value();
  row.right_changed = r.has_value();
  return row;
}
SplitRow context(const std::string& t) {
  SplitRow row;
  row.left = row.right = t;
  return row;
}
SplitRow header(const std::string& t) {
  SplitRow row;
  row.header = t;
  return row;
}

TEST(ToSplitRows, PairsChangesBetweenContextLines) {
  const std::vector<DiffLine> lines = {
      {"@@ -1,4 +1,5 @@", 3}, {"r1", 2}, {"r2", 2}, {"a1", 1}, {"a2", 1}, {"a3", 1},
      {"ctx", 0},             {"r3", 2}, {"@@ -9 +9 @@", 3}, {"a4", 1},
  };
  const std::vector<SplitRow> want = {
      header("@@ -1,4 +1,5 @@"), pair("r1", "a1"), pair("r2", "a2"), pair(std::nullopt, "a3"), context("ctx"),
      pair("r3", std::nullopt),  header("@@ -9 +9 @@"), pair(std::nullopt, "a4"),
  };
  EXPECT_EQ(to_split_rows(lines), want);
  EXPECT_TRUE(to_split_rows({}).empty());
}

TEST(GitReview, ChangedFilesElseTheLastCommit) {
  REQUIRE_PEER("git");
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("first");
  EXPECT_EQ(git_review(repo.path()), ReviewList{});  // one commit, nothing changed

  repo.write("b.txt", "x\ny\n");
  repo.write("a.txt", "one\ntwo\n");
  repo.commit("second");
  // A clean tree lists the last commit's files, and says so.
  EXPECT_EQ(git_review(repo.path()), (ReviewList{{{"a.txt", 1, 0}, {"b.txt", 2, 0}}, true, std::nullopt}));

  repo.write("a.txt", "changed\n");
  EXPECT_EQ(git_review(repo.path()), (ReviewList{{{"a.txt", 1, 2}}, false, std::nullopt}));

  testsupport::TempDir plain;
  EXPECT_EQ(git_review(plain.path()), ReviewList{});
  // A repository without a commit lists its untracked files, and nothing failed.
  Repo fresh;
  EXPECT_EQ(git_review(fresh.path()), ReviewList{});
  fresh.write("new.txt", "x\n");
  ReviewFile added{"new.txt", 0, 0};
  added.untracked = true;
  added.counted = false;  // counted when its diff is read
  EXPECT_EQ(git_review(fresh.path()), (ReviewList{{added}, false, std::nullopt}));
}

// A file an agent just wrote is a change: untracked files that git does not ignore list
// as added, with their lines, and their whole content is the diff; they keep a clean
// tree from showing the last commit instead.
TEST(GitReview, UntrackedFilesListAsAddedAndIgnoredOnesDoNot) {
  REQUIRE_PEER("git");
  Repo repo;
  repo.write(".gitignore", "*.log\n");
  repo.write("a.txt", "one\n");
  repo.commit("first");
  repo.write("b.txt", "two\n");
  repo.commit("second");
  repo.write("brand_new.txt", "x\n");
  repo.write("two lines.txt", "a\nb");
  repo.write("data.bin", std::string("\0\1\2", 3));
  repo.write("sub/empty.txt", "");
  repo.write("build.log", "ignored\n");
  ASSERT_EQ(::mkfifo((repo.path() / "pipe").c_str(), 0600), 0);

  const ReviewList list = git_review(repo.path());
  ASSERT_FALSE(list.failure) << list.failure->message;
  EXPECT_FALSE(list.last_commit);
  std::map<std::string, ReviewFile> by_path;
  for (const auto& f : list.files) by_path[f.path] = f;
  // Listing reads no file: an untracked file's lines are counted when its diff is read.
  const std::map<std::string, uint32_t> expected = {
      {"brand_new.txt", 1}, {"two lines.txt", 2}, {"data.bin", 0}, {"sub/empty.txt", 0}};  // git lists no FIFO
  EXPECT_EQ(by_path.size(), expected.size());
  for (const auto& [path, lines] : expected) {
    ASSERT_TRUE(by_path.contains(path)) << path;
    EXPECT_TRUE(by_path[path].untracked) << path;
    EXPECT_FALSE(by_path[path].counted) << path;
    EXPECT_EQ(by_path[path].added, 0u) << path;
    EXPECT_EQ(by_path[path].removed, 0u) << path;
    EXPECT_EQ(git_file_diff(repo.path(), by_path[path]).added, lines) << path;
  }

  using K = DiffLine::Kind;
  const std::vector<std::pair<std::string, std::vector<DiffLine>>> diffs = {
      {"brand_new.txt", {{"@@ -0,0 +1 @@", K::HunkHeader}, {"x", K::Added}}},
      {"two lines.txt",
       {{"@@ -0,0 +1,2 @@", K::HunkHeader}, {"a", K::Added}, {"b", K::Added}, {"\\ No newline at end of file", K::Context}}},
      {"data.bin", {{"Binary files /dev/null and b/data.bin differ", K::Context}}},
      {"sub/empty.txt", {}},
      {"pipe", {}},  // never opened: it would wait for a writer
  };
  // A FIFO put where a listed file was is not read either.
  by_path["pipe"] = ReviewFile{"pipe"};
  by_path["pipe"].untracked = true;
  for (const auto& [path, lines] : diffs) EXPECT_EQ(git_file_diff(repo.path(), by_path[path]).lines, lines) << path;

  // Once committed, the tree is clean and the last commit shows again, labelled.
  fs::remove(repo.path() / "pipe");
  repo.commit("third");
  const ReviewList clean = git_review(repo.path());
  EXPECT_TRUE(clean.last_commit);
  for (const auto& f : clean.files) EXPECT_FALSE(f.untracked) << f.path;
}

// A large untracked file's diff is its first part only, however large the file, and
// says what it left out; a binary file is told from its first 8,000 bytes.
TEST(GitFileDiff, AnUntrackedFileIsReadBounded) {
  REQUIRE_PEER("git");
  Repo repo;
  repo.write("a.txt", "1\n");
  repo.commit("first");
  std::string many_lines, long_lines;
  for (int i = 0; i < 20'000; ++i) many_lines += std::to_string(i) + "\n";
  for (int i = 0; i < 3'000; ++i) long_lines += std::string(999, 'x') + "\n";
  const std::string one_line(3 * 1024 * 1024, 'y');
  repo.write("many.txt", many_lines);
  repo.write("long.txt", long_lines);
  repo.write("one.txt", one_line);
  repo.write("late-nul.txt", std::string(8000, 'z') + std::string(1, '\0'));
  {
    // A gigabyte that takes no room.
    std::ofstream out(repo.path() / "sparse.txt", std::ios::binary);
    out << "head\n";
  }
  fs::resize_file(repo.path() / "sparse.txt", uint64_t{1} << 30);

  struct Case {
    std::string path;
    size_t lines;  // diff lines, with the hunk header
    std::optional<DiffCut> cut;
    std::optional<uint32_t> added;
  } cases[] = {
      {"many.txt", 10'001, DiffCut{10'000, many_lines.find("10000\n"), many_lines.size()}, std::nullopt},
      // Cut by size inside a line: that line is left out.
      {"long.txt", 2'098, DiffCut{2'097, 2'097'000, long_lines.size()}, std::nullopt},
      {"one.txt", 2, DiffCut{1, kDiffByteLimit, one_line.size()}, std::nullopt},
      // A NUL after git's 8,000 bytes does not make a binary file.
      {"late-nul.txt", 3, std::nullopt, 1},
      // A text line, then a hole of NULs: binary, from its first bytes alone.
      {"sparse.txt", 1, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    ReviewFile file{c.path};
    file.untracked = true;
    const FileDiff diff = git_file_diff(repo.path(), file);
    EXPECT_EQ(diff.lines.size(), c.lines) << c.path;
    EXPECT_EQ(diff.cut, c.cut) << c.path;
    EXPECT_EQ(diff.added, c.added) << c.path;
  }
  // A read told to stop stops between two pieces of the file.
  int asked = 0;
  GitOptions stopping;
  stopping.cancelled = [&] { return ++asked > 1; };
  ReviewFile many{"long.txt"};
  many.untracked = true;
  const FileDiff stopped = git_file_diff(repo.path(), many, stopping);
  ASSERT_TRUE(stopped.cut);
  EXPECT_LT(stopped.cut->shown_bytes, size_t{512 * 1024});
}

// A git that fails is said to fail: never an empty list, never the last commit's files
// in place of the changes it could not read.
TEST(GitReview, AFailingGitGivesItsErrorNotTheLastCommit) {
  REQUIRE_PEER("git");
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("first");
  repo.write("b.txt", "two\n");
  repo.commit("second");
  repo.write("a.txt", "changed\n");
  testsupport::write_file(repo.path() / ".git/index", "DIRC garbage, not an index");
  const ReviewList list = git_review(repo.path());
  EXPECT_TRUE(list.files.empty());
  EXPECT_FALSE(list.last_commit);
  ASSERT_TRUE(list.failure);
  EXPECT_EQ(list.failure->kind, GitFailure::Failed);
  // The first line git itself writes for this repository.
  auto own = base::process::run(base::process::Command({"git", "-C", repo.path().string(), "diff", "HEAD"}));
  ASSERT_TRUE(own.ok() && !own->status.success());
  EXPECT_EQ(list.failure->message, own->err.substr(0, own->err.find('\n')));
  const FileDiff diff = git_file_diff(repo.path(), {"a.txt"});
  EXPECT_TRUE(diff.lines.empty());
  ASSERT_TRUE(diff.failure);
  EXPECT_EQ(diff.failure->kind, GitFailure::Failed);
}

// Names outside plain ASCII, and names git would quote, list under their own bytes and
// give their diffs; so does a rename, with both its paths.
TEST(GitReview, PathsAreReadAsTheirBytes) {
  REQUIRE_PEER("git");
  Repo repo;
  const std::vector<std::string> names = {"\xED\x95\x9C\xEA\xB8\x80.txt", "na\xC3\xAFve.txt", "quote\"d.txt",
                                          "tab\there.txt", "new\nline.txt", "back\\slash.txt", ":(glob)*.txt",
                                          "old name.txt"};
  for (const auto& n : names) repo.write(n, "before\n");
  repo.commit("first");
  for (const auto& n : names) {
    if (n != "old name.txt") repo.write(n, "after\n");
  }
  repo.git({"mv", "old name.txt", "new \xC3\xA9.txt"});
  const ReviewList list = git_review(repo.path());
  ASSERT_FALSE(list.failure) << list.failure->message;
  std::map<std::string, ReviewFile> by_path;
  for (const auto& f : list.files) by_path[f.path] = f;
  for (const auto& n : names) {
    if (n == "old name.txt") continue;
    ASSERT_TRUE(by_path.contains(n)) << n;
    EXPECT_EQ(by_path[n], (ReviewFile{n, 1, 1})) << n;
    const FileDiff diff = git_file_diff(repo.path(), by_path[n]);
    EXPECT_EQ(diff, (FileDiff{{{"@@ -1 +1 @@", 3}, {"before", 2}, {"after", 1}}, std::nullopt})) << n;
  }
  ASSERT_TRUE(by_path.contains("new \xC3\xA9.txt"));
  const ReviewFile renamed = by_path["new \xC3\xA9.txt"];
  EXPECT_EQ(renamed.renamed_from, "old name.txt");
  // A pure rename: git shows no hunk, and no failure.
  const FileDiff diff = git_file_diff(repo.path(), renamed);
  EXPECT_FALSE(diff.failure);
  EXPECT_EQ(list.files.size(), names.size());
}

TEST(GitFileDiff, WorkingTreeElseTheLastCommit) {
  REQUIRE_PEER("git");
  Repo repo;
  repo.write("f.txt", "a\nb\n");
  repo.commit("first");
  repo.write("f.txt", "a\n--b\n");
  repo.commit("second");
  const std::vector<DiffLine> last = {{"@@ -1,2 +1,2 @@", 3}, {"a", 0}, {"b", 2}, {"--b", 1}};
  EXPECT_EQ(git_file_diff(repo.path(), {"f.txt"}).lines, last);

  repo.write("f.txt", "a\n");
  const std::vector<DiffLine> now = {{"@@ -1,2 +1 @@", 3}, {"a", 0}, {"--b", 2}};
  EXPECT_EQ(git_file_diff(repo.path(), {"f.txt"}).lines, now);
  EXPECT_EQ(git_file_diff(repo.path(), {"missing.txt"}), FileDiff{});
}

TEST(CaptureGitStatus, Texts) {
  REQUIRE_PEER("git");
  testsupport::TempDir plain;
  EXPECT_EQ(capture_git_status(plain.path()), "");

  Repo fresh;
  fresh.write("new.txt", "x\n");
  EXPECT_EQ(capture_git_status(fresh.path()), "<git-status>\n브랜치: main\n커밋되지 않은 변경 있음\n</git-status>");

  Repo repo;
  repo.write("a.txt", "1\n");
  repo.commit("first");
  repo.write("a.txt", "1\n2\n");
  repo.commit("second");
  EXPECT_EQ(capture_git_status(repo.path()),
            "<git-status>\n브랜치: main\n커밋되지 않은 변경: 없음\n최근 커밋:\n  " + repo.short_hash("HEAD") +
                " second\n  " + repo.short_hash("HEAD~1") + " first\n</git-status>");

  repo.write("a.txt", "changed\n");
  const std::string text = capture_git_status(repo.path());
  EXPECT_NE(text.find("\n커밋되지 않은 변경: 1 file changed, 1 insertion(+), 2 deletions(-)\n"), std::string::npos)
      << text;

  repo.git({"checkout", "-q", "-f", "--detach", "HEAD~1"});
  const std::string detached = capture_git_status(repo.path());
  EXPECT_EQ(detached.find("브랜치"), std::string::npos) << detached;
  EXPECT_EQ(detached.rfind("<git-status>\n커밋되지 않은 변경", 0), 0u) << detached;
}

TEST(GitRuns, HungGitTimesOutWithItsGroupAndMissingGitSaysSo) {
  REQUIRE_PEER("git");
  Repo repo;
  repo.write("a.txt", "1\n");
  repo.commit("first");

  testsupport::TempDir bin;
  const fs::path pids = bin / "pids";
  testsupport::write_file(bin / "git", "#!/bin/sh\nsleep 30 &\necho $! >> '" + pids.string() + "'\nwait\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  {
    testsupport::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    const GitOptions fast{1000ms};
    EXPECT_EQ(capture_git_status(repo.path(), fast), "");
    // The first run timed out: that is the answer, not the last commit.
    EXPECT_EQ(git_review(repo.path(), fast), (ReviewList{{}, false, GitFailure{GitFailure::TimedOut, ""}}));
  }
  std::ifstream in(pids);
  std::vector<pid_t> sleepers;
  for (pid_t p; in >> p;) sleepers.push_back(p);
  // One run for the status block, one for the review list (a run can time out before
  // its script got going on a loaded machine).
  EXPECT_GE(sleepers.size(), 1u);
  EXPECT_LE(sleepers.size(), 2u);
  for (pid_t p : sleepers) {
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      gone = kill(p, 0) != 0;
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "sleep " << p << " outlived its git";
  }

  testsupport::TempDir empty;
  testsupport::ScopedEnv path("PATH", empty.path().string());
  const ReviewList missing = git_review(repo.path());
  EXPECT_TRUE(missing.files.empty());
  ASSERT_TRUE(missing.failure);
  EXPECT_EQ(missing.failure->kind, GitFailure::NotStarted);
  EXPECT_FALSE(missing.failure->message.empty());
  EXPECT_EQ(git_file_diff(repo.path(), {"a.txt"}).failure->kind, GitFailure::NotStarted);
  EXPECT_EQ(capture_git_status(repo.path()), "");
}

// A repository's own configuration can name a text-conversion program for its files;
// none of the review's runs may start it.
TEST(GitRuns, NoTextConversionProgramOfTheRepositoryRuns) {
  Repo repo;
  testsupport::TempDir scratch;
  const fs::path marker = scratch / "textconv-ran";
  const fs::path script = scratch / "conv.sh";
  testsupport::write_file(script, "#!/bin/sh\ntouch '" + marker.string() + "'\ncat \"$1\"\n");
  fs::permissions(script, fs::perms::owner_all);
  repo.write(".gitattributes", "* diff=x\n");
  repo.write("d.txt", "x\n1\n2\n3\ny\n");
  repo.write("img.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  repo.commit("first");
  repo.git({"config", "diff.x.textconv", script.string()});
  repo.write("d.txt", "x\nN\ny\n");
  repo.write("img.png", std::string("\x89PNG\r\n\x1a\n\1\1", 10));

  const auto files = git_review(repo.path()).files;
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) (void)git_file_diff(repo.path(), f);
  (void)capture_git_status(repo.path());
  EXPECT_FALSE(fs::exists(marker));

  const std::vector<DiffLine> plain = {
      {"@@ -1,5 +1,3 @@", 3}, {"x", 0}, {"1", 2}, {"2", 2}, {"3", 2}, {"N", 1}, {"y", 0}};
  EXPECT_EQ(git_file_diff(repo.path(), {"d.txt"}).lines, plain);
  const auto binary = git_file_diff(repo.path(), {"img.png"}).lines;
  ASSERT_EQ(binary.size(), 1u);
  EXPECT_EQ(binary[0].kind, DiffLine::Context);
  EXPECT_TRUE(binary[0].text.starts_with("Binary files ")) << binary[0].text;
  EXPECT_FALSE(fs::exists(marker));
}

// A folder handed over is not trusted: nothing its own configuration names runs while
// Review reads it, and the files it changed are still listed and diffed. The drivers of
// the user's own configuration keep working, also where the folder names the same one.
TEST(GitRuns, NoProgramTheFolderConfiguresRuns) {
  REQUIRE_PEER("git");
  Repo repo;
  testsupport::TempDir scratch;
  // A program that records that it ran, then passes its input on.
  const auto recorder = [&](const std::string& name) {
    const fs::path script = scratch / ("run-" + name);
    testsupport::write_file(script, "#!/bin/sh\ntouch '" + (scratch / ("ran-" + name)).string() + "'\ncat\n");
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  };
  repo.write(".gitattributes",
             "own.txt filter=own diff=own\nproc.txt filter=proc\nmine.txt filter=mine\nshared.txt filter=shared\n");
  for (const char* f : {"own.txt", "proc.txt", "mine.txt", "shared.txt"}) repo.write(f, "one\ntwo\n");
  repo.commit("first");

  const std::vector<std::pair<std::string, std::string>> own = {
      {"filter.own.clean", recorder("clean")},
      {"filter.own.smudge", recorder("smudge")},
      {"filter.own.required", "true"},
      {"filter.proc.process", recorder("process")},
      {"filter.shared.clean", recorder("shared-own")},
      {"diff.own.textconv", recorder("textconv")},
      {"diff.own.command", recorder("command")},
      {"diff.external", recorder("external")},
      {"core.fsmonitor", recorder("fsmonitor")},
      {"core.hooksPath", scratch.path().string()},
  };
  for (const auto& [key, value] : own) repo.git({"config", key, value});
  for (const char* hook : {"post-index-change", "reference-transaction"}) {
    fs::copy_file(recorder("hook"), scratch / hook);
    fs::copy_file(recorder("hook"), repo.path() / ".git/hooks" / hook, fs::copy_options::overwrite_existing);
  }
  const fs::path global = scratch / "global";
  testsupport::write_file(global, "[filter \"mine\"]\n\tclean = " + recorder("mine") + "\n[filter \"shared\"]\n\tclean = " +
                                      recorder("shared-user") + "\n");
  testsupport::ScopedEnv user_config("GIT_CONFIG_GLOBAL", global.string());
  // Changed content, and a new time stamp: git must look at each file again.
  for (const char* f : {"own.txt", "proc.txt", "mine.txt", "shared.txt"}) repo.write(f, "one\nTWO\nthree\n");

  const ReviewList list = git_review(repo.path());
  ASSERT_FALSE(list.failure) << list.failure->message;
  std::vector<std::string> paths;
  for (const auto& f : list.files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"mine.txt", "own.txt", "proc.txt", "shared.txt"}));
  using K = DiffLine::Kind;
  const std::vector<DiffLine> want = {{"@@ -1,2 +1,3 @@", K::HunkHeader}, {"one", K::Context}, {"two", K::Removed},
                                      {"TWO", K::Added},                 {"three", K::Added}};
  for (const auto& f : list.files) EXPECT_EQ(git_file_diff(repo.path(), f), FileDiff{want}) << f.path;
  EXPECT_NE(capture_git_status(repo.path()).find("4 files changed"), std::string::npos);

  std::vector<std::string> ran;
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("ran-")) ran.push_back(name.substr(4));
  }
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"mine", "shared-user"}));
}

}  // namespace

TEST(GitRuns, NoGitRunsOutsideAWorkTree) {
  REQUIRE_PEER("git");
  Repo repo;
  repo.write("sub/a.txt", "1\n");
  repo.commit("first");
  testsupport::TempDir plain;
  fs::create_directories(plain / "deeper");
  struct Case {
    fs::path folder;
    bool inside;
  } cases[] = {
      {plain.path(), false},
      {plain / "deeper", false},  // no repository above it either
      {repo.path(), true},
      {repo.path() / "sub", true},  // found by walking up
  };
  for (const auto& c : cases) {
    testsupport::HeldProgram git("git", /*held=*/false);
    EXPECT_EQ(in_git_work_tree(c.folder), c.inside) << c.folder;
    (void)git_review(c.folder);
    (void)git_file_diff(c.folder, {"a.txt"});
    (void)capture_git_status(c.folder);
    EXPECT_EQ(git.calls().empty(), !c.inside) << c.folder;
  }
}

TEST(GitRuns, TheSameQuestionAskedWhileItRunsRunsOnce) {
  REQUIRE_PEER("git");
  Repo repo;
  repo.write("a.txt", "1\n");
  repo.commit("first");
  repo.write("a.txt", "2\n");
  // The folder's settings are read once, before: only the list's own runs are held.
  (void)git_review(repo.path());
  testsupport::HeldProgram git("git");
  ReviewList first, second;
  std::thread asking([&] { first = git_review(repo.path()); });
  git.wait_calls(1);
  ASSERT_EQ(git.calls().size(), 1u);
  // The first git is held; the same question now joins it. A second git would log its
  // call at once, before the release.
  std::thread releasing([&] {
    std::this_thread::sleep_for(500ms);
    git.release();
  });
  second = git_review(repo.path());
  asking.join();
  releasing.join();
  const ReviewList want = {{{"a.txt", 1, 1}}, false, std::nullopt};
  EXPECT_EQ(first, want);
  EXPECT_EQ(second, want);
  // The list's diff ran once for both (its untracked-file listing follows it).
  const std::string diff = "--literal-pathspecs -c core.fsmonitor=false -C " + repo.path().string() +
                           " diff --no-ext-diff --no-color --numstat -z HEAD";
  const auto runs_of = [&](const std::string& call) {
    const auto calls = git.calls();
    return std::count(calls.begin(), calls.end(), call);
  };
  EXPECT_EQ(runs_of(diff), 1);

  // Asked again once it has answered, git runs again: the tree may have changed.
  EXPECT_EQ(git_review(repo.path()), want);
  EXPECT_EQ(runs_of(diff), 2);
}

namespace {

// A program that records that it ran (a marker file named after it) and then fails.
std::string marker_program(const testsupport::TempDir& scratch, const std::string& name) {
  const fs::path script = scratch / ("run-" + name);
  testsupport::write_file(script, "#!/bin/sh\ntouch '" + (scratch / ("ran-" + name)).string() + "'\ncat >/dev/null\nexit 1\n");
  fs::permissions(script, fs::perms::owner_all);
  return script.string();
}

std::vector<std::string> markers(const testsupport::TempDir& scratch) {
  std::vector<std::string> ran;
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("ran-")) ran.push_back(name.substr(4));
  }
  return ran;
}

// Every question the program asks git of a project: the review's list and each diff,
// and the status block of a send.
void ask_everything(const fs::path& root) {
  const ReviewList list = git_review(root);
  for (const auto& f : list.files) (void)git_file_diff(root, f);
  (void)capture_git_status(root);
}

}  // namespace

// Programs the repository reaches beyond its own configuration: a submodule's own clean
// filter (its configuration is not the repository's), a signature check its log asks
// for, and a partial clone's lazy fetch of an absent object through a transport and
// credential helper of its choosing. None runs; what needs an absent object says so.
TEST(GitRuns, NoSubmoduleFilterSignatureProgramOrLazyFetchRuns) {
  REQUIRE_PEER("git");
  testsupport::TempDir scratch;
  const std::vector<std::string> allow_file = {"-c", "protocol.file.allow=always"};

  // A submodule whose own configuration names a clean filter for its changed file.
  Repo inner;
  inner.write(".gitattributes", "*.txt filter=own\n");
  inner.write("s.txt", "one\n");
  inner.commit("inner");
  Repo outer;
  outer.write("a.txt", "1\n");
  outer.commit("first");
  std::vector<std::string> add = allow_file;
  add.insert(add.end(), {"submodule", "add", "-q", inner.path().string(), "sub"});
  outer.git(add);
  outer.commit("with sub");
  const fs::path sub_config = outer.path() / ".git/modules/sub/config";
  ASSERT_TRUE(fs::exists(sub_config));
  base::process::Command set({"git", "config", "-f", sub_config.string(), "filter.own.clean",
                              marker_program(scratch, "sub-clean")});
  ASSERT_TRUE(base::process::run(set)->status.success());
  testsupport::write_file(outer.path() / "sub/s.txt", "two\n");
  outer.write("a.txt", "2\n");

  // A signed commit, and a log that checks signatures with the repository's program.
  outer.git({"config", "log.showSignature", "true"});
  outer.git({"config", "gpg.program", marker_program(scratch, "gpg")});
  const std::string tree = outer.git({"write-tree"}).substr(0, 40);
  const std::string head = outer.git({"rev-parse", "HEAD"}).substr(0, 40);
  const std::string signed_commit = "tree " + tree + "\nparent " + head +
                                    "\nauthor A <a@b> 1700000000 +0000\ncommitter A <a@b> 1700000000 +0000\n"
                                    "gpgsig -----BEGIN PGP SIGNATURE-----\n \n x\n -----END PGP SIGNATURE-----\n\nsigned\n";
  testsupport::write_file(scratch / "commit", signed_commit);
  const std::string id = outer.git({"hash-object", "-t", "commit", "-w", (scratch / "commit").string()}).substr(0, 40);
  outer.git({"update-ref", "HEAD", id});

  ask_everything(outer.path());
  EXPECT_EQ(markers(scratch), std::vector<std::string>{});
  // The submodule's own settings were in force: a git that does look runs its filter.
  (void)outer.git({"-C", (outer.path() / "sub").string(), "diff", "--stat"});
  EXPECT_EQ(markers(scratch), std::vector<std::string>{"sub-clean"});
  fs::remove(scratch / "ran-sub-clean");

  // A partial clone without the blobs of its older commit, whose remote is then made
  // one that names an ssh program and a credential helper of the repository's choice.
  Repo origin;
  origin.git({"config", "uploadpack.allowFilter", "true"});
  origin.write("f.txt", "old\n");
  origin.commit("one");
  origin.write("f.txt", "new\n");
  origin.commit("two");
  testsupport::TempDir clone_parent;
  const fs::path clone = clone_parent / "clone";
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), allow_file.begin(), allow_file.end());
  argv.insert(argv.end(), {"clone", "-q", "--filter=blob:none", "file://" + origin.path().string(), clone.string()});
  ASSERT_TRUE(base::process::run(base::process::Command(argv))->status.success());
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"remote.origin.url", "ssh://git@198.51.100.7/x.git"},
           {"core.sshCommand", marker_program(scratch, "ssh")},
           {"credential.helper", marker_program(scratch, "credential")}}) {
    ASSERT_TRUE(base::process::run(base::process::Command({"git", "-C", clone.string(), "config", key, value}))
                    ->status.success());
  }
  // The last commit's changes need the older blob, which is not there: said, not
  // fetched, for the list and for the file's diff.
  const ReviewList last = git_review(clone);
  ASSERT_TRUE(last.failure);
  EXPECT_EQ(last.failure->kind, GitFailure::AbsentObjects);
  const FileDiff absent = git_file_diff(clone, {"f.txt"});
  ASSERT_TRUE(absent.failure);
  EXPECT_EQ(absent.failure->kind, GitFailure::AbsentObjects);
  (void)capture_git_status(clone);
  EXPECT_EQ(markers(scratch), std::vector<std::string>{});
  // What the clone has is still read: a change of the working tree against HEAD.
  testsupport::write_file(clone / "f.txt", "newer\n");
  const ReviewList changed = git_review(clone);
  ASSERT_FALSE(changed.failure) << changed.failure->message;
  EXPECT_EQ(changed.files, (std::vector<ReviewFile>{{"f.txt", 1, 1}}));
  EXPECT_EQ(markers(scratch), std::vector<std::string>{});
}

// A reader that stops wanting the answer ends git at once, whatever git waits on (here
// an excludes file that is a named pipe nobody writes), instead of waiting for its
// time-out; a diff bigger than what is shown ends git once that much has come.
TEST(GitRuns, ACancelledOrCutReadEndsGit) {
  REQUIRE_PEER("git");
  Repo repo;
  repo.write("a.txt", "1\n");
  repo.commit("first");
  repo.write("new.txt", "n\n");
  testsupport::TempDir scratch;
  const fs::path fifo = scratch / "excludes";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  repo.git({"config", "core.excludesFile", fifo.string()});

  std::atomic<bool> stop = false;
  // A time-out far past the test's own: only the cancellation can end this read.
  const GitOptions options(std::chrono::hours(1), [&] { return stop.load(); });
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop = true;
  });
  const ReviewList list = git_review(repo.path(), options);
  stopper.join();
  ASSERT_TRUE(list.failure);
  EXPECT_EQ(list.failure->kind, GitFailure::Cancelled);
  repo.git({"config", "--unset", "core.excludesFile"});

  // Many more lines than a diff shows: git is ended at the cut.
  std::string many;
  for (int i = 0; i < 300'000; ++i) many += "line " + std::to_string(i) + "\n";
  repo.write("a.txt", many);
  const FileDiff diff = git_file_diff(repo.path(), {"a.txt"});
  ASSERT_FALSE(diff.failure) << diff.failure->message;
  ASSERT_TRUE(diff.cut);
  EXPECT_GT(diff.cut->shown_lines, kDiffLineLimit - 10);
  EXPECT_LE(diff.cut->shown_lines, kDiffLineLimit);
  EXPECT_LT(diff.cut->total_bytes, many.size());
}
