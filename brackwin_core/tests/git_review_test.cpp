#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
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
  struct Case {
    const char* text;
    std::vector<ReviewFile> want;
  } cases[] = {
      {"3\t1\tsrc/a.rs\n", {{"src/a.rs", 3, 1}}},
      {"1\t0\tdir/with\ttab.txt\r\n", {{"dir/with\ttab.txt", 1, 0}}},
      {"-\t-\tlogo.png\n", {{"logo.png", 0, 0}}},
      {"+4\tx\t  spaced  \n", {{"spaced", 4, 0}}},
      {"1\t2\n\n3\t4\t \n5\t6\tok", {{"ok", 5, 6}}},
      {"99999999999\t1\tbig\n", {{"big", 0, 1}}},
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
  EXPECT_TRUE(git_review(repo.path()).empty());  // one commit, nothing changed

  repo.write("b.txt", "x\ny\n");
  repo.write("a.txt", "one\ntwo\n");
  repo.commit("second");
  EXPECT_EQ(git_review(repo.path()), (std::vector<ReviewFile>{{"a.txt", 1, 0}, {"b.txt", 2, 0}}));

  repo.write("a.txt", "changed\n");
  EXPECT_EQ(git_review(repo.path()), (std::vector<ReviewFile>{{"a.txt", 1, 2}}));

  testsupport::TempDir plain;
  EXPECT_TRUE(git_review(plain.path()).empty());
}

TEST(GitFileDiff, WorkingTreeElseTheLastCommit) {
  REQUIRE_PEER("git");
  Repo repo;
  repo.write("f.txt", "a\nb\n");
  repo.commit("first");
  repo.write("f.txt", "a\n--b\n");
  repo.commit("second");
  const std::vector<DiffLine> last = {{"@@ -1,2 +1,2 @@", 3}, {"a", 0}, {"b", 2}, {"--b", 1}};
  EXPECT_EQ(git_file_diff(repo.path(), "f.txt"), last);

  repo.write("f.txt", "a\n");
  const std::vector<DiffLine> now = {{"@@ -1,2 +1 @@", 3}, {"a", 0}, {"--b", 2}};
  EXPECT_EQ(git_file_diff(repo.path(), "f.txt"), now);
  EXPECT_TRUE(git_file_diff(repo.path(), "missing.txt").empty());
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

TEST(GitRuns, HungGitTimesOutWithItsGroupAndMissingGitGivesEmpty) {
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
    EXPECT_TRUE(git_review(repo.path(), fast).empty());  // both runs tried, both timed out
  }
  std::ifstream in(pids);
  std::vector<pid_t> sleepers;
  for (pid_t p; in >> p;) sleepers.push_back(p);
  // One run for the status block, two for the review list (a run can time out before
  // its script got going on a loaded machine).
  EXPECT_GE(sleepers.size(), 1u);
  EXPECT_LE(sleepers.size(), 3u);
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
  EXPECT_TRUE(git_review(repo.path()).empty());
  EXPECT_TRUE(git_file_diff(repo.path(), "a.txt").empty());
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

  const auto files = git_review(repo.path());
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) (void)git_file_diff(repo.path(), f.path);
  (void)capture_git_status(repo.path());
  EXPECT_FALSE(fs::exists(marker));

  const std::vector<DiffLine> plain = {
      {"@@ -1,5 +1,3 @@", 3}, {"x", 0}, {"1", 2}, {"2", 2}, {"3", 2}, {"N", 1}, {"y", 0}};
  EXPECT_EQ(git_file_diff(repo.path(), "d.txt"), plain);
  const auto binary = git_file_diff(repo.path(), "img.png");
  ASSERT_EQ(binary.size(), 1u);
  EXPECT_EQ(binary[0].kind, DiffLine::Context);
  EXPECT_TRUE(binary[0].text.starts_with("Binary files ")) << binary[0].text;
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace

namespace {

// A `git` first on PATH that writes each call's arguments to a log, waits until the
// test lets it go on (when made held) and runs the real git.
struct RecordingGit {
  testsupport::TempDir bin;
  fs::path log = bin / "calls";
  fs::path release = bin / "release";
  std::unique_ptr<testsupport::ScopedEnv> path;
  explicit RecordingGit(bool held = false) {
    const fs::path real = testsupport::find_program("git");
    if (!held) testsupport::write_file(release, "");
    testsupport::write_file(bin / "git", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nwhile [ ! -e '" +
                                             release.string() + "' ]; do sleep 0.01; done\nexec '" + real.string() +
                                             "' \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    path = std::make_unique<testsupport::ScopedEnv>("PATH", bin.path().string() + ":" + (old ? old : ""));
  }
  std::vector<std::string> calls() const {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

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
    RecordingGit git;
    EXPECT_EQ(in_git_work_tree(c.folder), c.inside) << c.folder;
    (void)git_review(c.folder);
    (void)git_file_diff(c.folder, "a.txt");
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
  RecordingGit git(/*held=*/true);
  std::vector<ReviewFile> first, second;
  std::thread asking([&] { first = git_review(repo.path()); });
  for (int i = 0; i < 6000 && git.calls().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(git.calls().size(), 1u);
  // The first git is held; the same question now joins it. A second git would log its
  // call at once, before the release.
  std::thread releasing([&] {
    std::this_thread::sleep_for(500ms);
    testsupport::write_file(git.release, "");
  });
  second = git_review(repo.path());
  asking.join();
  releasing.join();
  const std::vector<ReviewFile> want = {{"a.txt", 1, 1}};
  EXPECT_EQ(first, want);
  EXPECT_EQ(second, want);
  EXPECT_EQ(git.calls(), std::vector<std::string>{"-c core.fsmonitor=false -C " + repo.path().string() +
                                                  " diff --no-ext-diff --numstat HEAD"});

  // Asked again once it has answered, git runs again: the tree may have changed.
  EXPECT_EQ(git_review(repo.path()), want);
  EXPECT_EQ(git.calls().size(), 2u);
}
