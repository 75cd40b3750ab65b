// The daily summary button over real git repositories: today's non-merge commits of the
// active pane's folder (else the current directory), a folder without a repository, and
// a git that hangs.

#include "brackwin/planner/day_summary.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "brackwin/planner/calendar_view.h"
#include "brackwin/tests/planner_support.h"
#include "testsupport/xvfb.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace planner = brackwin::planner;
using brackwin_core::state::WorkspaceTab;
using testing::hex;
using testing::strings_under;

// Local midnight today, as seconds since the epoch.
time_t midnight_today() {
  const time_t now = ::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void git(const fs::path& dir, std::vector<std::string> args, std::optional<time_t> when = std::nullopt) {
  args.insert(args.begin(), "git");
  base::process::Command command(std::move(args));
  command.cwd = dir;
  if (when) {
    const std::string date = "@" + std::to_string(*when) + " +0000";
    command.env = {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}};
  }
  auto out = base::process::run(command, std::chrono::seconds(30));
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out->status.success()) << out->err;
}

void commit(const fs::path& dir, const std::string& subject, time_t when) {
  testsupport::write_file(dir / "log.txt", subject);
  git(dir, {"add", "log.txt"});
  git(dir, {"commit", "-q", "-m", subject}, when);
}

// A repository with a commit of yesterday, then "feat: a" and "fix: b" on the main
// branch and "feat(ui): c" on a branch merged with a merge commit, ten seconds apart.
void make_repository(const fs::path& dir) {
  fs::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
  git(dir, {"config", "user.email", "t@example.invalid"});
  git(dir, {"config", "user.name", "T"});
  git(dir, {"config", "commit.gpgsign", "false"});
  const time_t midnight = midnight_today();
  commit(dir, "chore: yesterday", midnight - 3600);
  commit(dir, "feat: a", midnight + 10);
  commit(dir, "fix: b", midnight + 20);
  git(dir, {"checkout", "-q", "-b", "side"});
  commit(dir, "feat(ui): c", midnight + 30);
  git(dir, {"checkout", "-q", "main"});
  git(dir, {"merge", "-q", "--no-ff", "-m", "Merge side", "side"}, midnight + 40);
}

class DaySummary : public ::testing::Test {
 protected:
  void SetUp() override {
    auto n = testing::workspace_neighbours(h.calls);
    n.render_calendar = planner::render_calendar_body;
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    h.options.summary_git_timeout = std::chrono::milliseconds(500);
    w = testing::open_workspace_tab(h, WorkspaceTab::Calendar);
    // The summary as written in Korean; another language sets its own.
    h.with_view(w, [](RootView& v, RootCx&) { v.model.lang = brackwin_core::i18n::Lang::Korean; });
  }
  void root(std::optional<std::string> folder) {
    h.with_view(w, [&](RootView& v, RootCx&) {
      v.model.pane_roots = {folder};
      v.model.active_pane = 0;
    });
  }
  std::string summary() { return h.view(w).planner.day_summary.value_or("<none>"); }
  // Presses the button and lets the window run until the summary, read off its thread,
  // is in.
  bool press() {
    if (!h.click(w, "day-summary-btn")) return false;
    return testsupport::wait_for([&] {
      h.advance(20);
      return !h.view(w).planner.day_summary_run;
    });
  }

  testing::RecordedEvents recorded;
  testing::WindowHarness h;
  ui::Window* w = nullptr;
};

const char* const kTodays = "오늘 커밋 3건 · feat 2 · fix 1\n- feat(ui): c\n- fix: b\n- feat: a";

TEST_F(DaySummary, TodaysCommitsOfTheActivePanesFolder) {
  REQUIRE_PEER("git");
  testsupport::TempDir repo;
  make_repository(repo.path() / "r");
  root((repo.path() / "r").string());
  EXPECT_FALSE(w->find("day-summary-text"));
  EXPECT_EQ(strings_under(*w, "day-summary-btn"), std::vector<std::string>{"📋 Today's summary"});
  recorded.take();
  ASSERT_TRUE(press());
  EXPECT_EQ(summary(), kTodays);
  const auto box = w->find("day-summary-text");
  ASSERT_TRUE(box);
  EXPECT_EQ(hex(*box->style.background), hex(theme(4)));
  const auto lines = w->find("day-summary-lines");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->text, kTodays);
  EXPECT_EQ(hex(*lines->text_style.color), hex(theme(8)));
  // Four lines of text, one under the other.
  EXPECT_GT(lines->bounds.height, 3.5 * 0.75 * w->rem_size());
  EXPECT_EQ(recorded.take(), std::vector<std::string>{"workspace.summary.refresh {}"});
}

TEST_F(DaySummary, WithoutAPaneRootGitRunsInTheCurrentDirectory) {
  REQUIRE_PEER("git");
  make_repository(h.workdir());
  root(std::nullopt);
  ASSERT_TRUE(press());
  EXPECT_EQ(summary(), kTodays);
  // An active pane index past the list reads the same way.
  h.with_view(w, [](RootView& v, RootCx&) { v.model.active_pane = 5; });
  ASSERT_TRUE(press());
  EXPECT_EQ(summary(), kTodays);
}

TEST_F(DaySummary, AFolderWithoutARepositoryHasNoCommits) {
  REQUIRE_PEER("git");
  testsupport::TempDir plain;
  for (const auto& folder : {plain.path().string(), (plain.path() / "missing").string()}) {
    SCOPED_TRACE(folder);
    h.with_view(w, [](RootView& v, RootCx&) { v.planner.day_summary = "old"; });
    root(folder);
    ASSERT_TRUE(press());
    EXPECT_EQ(summary(), "오늘 커밋 없음");
  }
}

bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A hung git must not hold the window: at the time-out its whole group is killed and
// the summary says there were no commits.
TEST_F(DaySummary, AHungGitIsKilledWithItsGroup) {
  testsupport::TempDir bin;
  testsupport::write_file(bin.path() / "git", "#!/bin/sh\nsleep 60 &\necho $! > \"" + (bin.path() / "child").string() +
                                                  "\"\nwait\n");
  ::chmod((bin.path() / "git").c_str(), 0755);
  const char* old = std::getenv("PATH");
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":" + (old ? old : ""));
  // git runs only in a work tree; this one's ".git" is all the stand-in needs.
  fs::create_directories(h.workdir() / ".git");
  root(h.workdir().string());
  ASSERT_TRUE(press());
  EXPECT_EQ(summary(), "오늘 커밋 없음");
  pid_t child = 0;
  std::ifstream(bin.path() / "child") >> child;
  ASSERT_GT(child, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !running(child);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the hung git's child " << child << " still runs";
}

// git runs off the window's thread: while a git that takes its time (a huge or blocked
// repository) answers, the window draws and takes input, and the summary comes when git
// is done. A newer press ends the git before it at once, and so does the window's end.
TEST_F(DaySummary, AGitThatTakesItsTimeHoldsTheSummaryNotTheWindow) {
  REQUIRE_PEER("git");
  testsupport::TempDir repo;
  make_repository(repo.path() / "r");
  root((repo.path() / "r").string());
  // A git whose log waits until the test lets it go on, however long that is.
  testsupport::TempDir bin;
  const auto real = testsupport::find_program("git");
  testsupport::write_file(bin / "git", "#!/bin/sh\nfor a in \"$@\"; do\n  if [ \"$a\" = log ]; then\n    echo $$ >> '" +
                                           (bin / "pids").string() + "'\n    while [ ! -e '" + (bin / "go").string() +
                                           "' ]; do sleep 0.02; done\n    break\n  fi\ndone\nexec '" + real.string() +
                                           "' \"$@\"\n");
  ::chmod((bin / "git").c_str(), 0755);
  const char* old = std::getenv("PATH");
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":" + (old ? old : ""));
  h.with_view(w, [](RootView& v, RootCx&) {
    v.options.summary_git_timeout = std::chrono::minutes(10);
    v.planner.day_summary = "yesterday's";
  });
  auto pids = [&] {
    std::vector<pid_t> out;
    std::ifstream in(bin / "pids");
    for (pid_t p = 0; in >> p;) out.push_back(p);
    return out;
  };

  ASSERT_TRUE(h.click(w, "day-summary-btn"));
  ASSERT_TRUE(testsupport::wait_for([&] { return pids().size() == 1; }));
  // git waits; the window goes on drawing what it is asked to, the old text still there.
  for (int frame = 0; frame < 3; ++frame) {
    const uint64_t before = w->render_count();
    h.with_view(w, [](RootView&, RootCx& cx) { cx.notify(); });
    h.advance(20);
    EXPECT_GT(w->render_count(), before);
  }
  EXPECT_TRUE(running(pids()[0]));
  EXPECT_EQ(summary(), "yesterday's");

  // Pressed again: the first git ends at once, the second waits in its place.
  ASSERT_TRUE(h.click(w, "day-summary-btn"));
  ASSERT_TRUE(testsupport::wait_for([&] { return pids().size() == 2; }));
  EXPECT_TRUE(testsupport::wait_for([&] { return !running(pids()[0]); })) << "the replaced git still runs";
  EXPECT_TRUE(running(pids()[1]));

  // Let go: the summary of today's commits comes in.
  testsupport::write_file(bin / "go", "");
  ASSERT_TRUE(testsupport::wait_for([&] {
    h.advance(20);
    return !h.view(w).planner.day_summary_run;
  }));
  EXPECT_EQ(summary(), kTodays);
  EXPECT_EQ(recorded.take(), std::vector<std::string>{"workspace.summary.refresh {}"});

  // A read dropped as the window's end drops it ends its git too, and shows nothing.
  std::filesystem::remove(bin / "go");
  ASSERT_TRUE(h.click(w, "day-summary-btn"));
  ASSERT_TRUE(testsupport::wait_for([&] { return pids().size() == 3; }));
  h.with_view(w, [](RootView& v, RootCx&) { v.planner.day_summary_run.reset(); });
  EXPECT_TRUE(testsupport::wait_for([&] { return !running(pids()[2]); })) << "the dropped read's git still runs";
  h.advance(50);
  EXPECT_EQ(summary(), kTodays);
}

TEST(DaySummaryLines, SubjectsAreReadLineByLine) {
  REQUIRE_PEER("git");
  testsupport::TempDir repo;
  make_repository(repo.path());
  const auto commits = planner::todays_commits(repo.path(), std::chrono::seconds(15));
  EXPECT_EQ(commits.subjects, (std::vector<std::string>{"feat(ui): c", "fix: b", "feat: a"}));
  EXPECT_EQ(commits.more, 0u);
}

// Only as many subjects as asked for are read whole; the next ones are read cut, for
// their types, and any beyond only counted (not yesterday's, not the merge), so the text
// says the same total, types and how many more as when every subject is read whole.
TEST(DaySummaryLines, OnlyTheSubjectsAskedForAreReadWholeTheRestTypedOrCounted) {
  REQUIRE_PEER("git");
  testsupport::TempDir repo;
  make_repository(repo.path());
  const std::vector<std::string> all = {"feat(ui): c", "fix: b", "feat: a"};
  const struct {
    size_t at_most, typed;
    planner::TodaysCommits want;
  } cases[] = {
      {4, 0, {all, 0}},
      {3, 0, {all, 0}},
      {2, 5, {all, 0}},
      {1, 2, {all, 0}},
      {1, 1, {{"feat(ui): c", "fix: b"}, 1}},
      {1, 0, {{"feat(ui): c"}, 2}},
  };
  const std::string whole =
      brackwin_core::daily::summarize_commits(all, brackwin_core::i18n::Lang::Korean, 0).text;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at_most << " whole, " << c.typed << " typed");
    const auto commits = planner::todays_commits(repo.path(), std::chrono::seconds(15), nullptr, c.at_most, c.typed);
    EXPECT_EQ(commits, c.want);
    const auto text =
        brackwin_core::daily::summarize_commits(commits.subjects, brackwin_core::i18n::Lang::Korean, commits.more).text;
    EXPECT_TRUE(text.starts_with("오늘 커밋 3건 · ")) << text;
    if (commits.more == 0) {
      EXPECT_EQ(text, whole);
    }
  }
}

// A repository that asks its log to check signatures names the program that checks
// them: the summary lists today's subjects without starting it.
TEST(DaySummaryLines, NoSignatureProgramOfTheRepositoryRuns) {
  REQUIRE_PEER("git");
  testsupport::TempDir repo, scratch;
  make_repository(repo.path());
  const fs::path marker = scratch.path() / "gpg-ran";
  const fs::path gpg = scratch.path() / "gpg";
  testsupport::write_file(gpg, "#!/bin/sh\ntouch '" + marker.string() + "'\ncat >/dev/null\nexit 1\n");
  ::chmod(gpg.c_str(), 0755);
  git(repo.path(), {"config", "log.showSignature", "true"});
  git(repo.path(), {"config", "gpg.program", gpg.string()});
  // A signed commit on top, made by hand: its signature is what the log would check.
  const auto out = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", repo.path().string()});
    auto r = base::process::run(base::process::Command(args));
    return r.ok() ? r->out.substr(0, 40) : std::string();
  };
  const std::string when = std::to_string(midnight_today() + 50) + " +0000";
  testsupport::write_file(scratch.path() / "commit",
                          "tree " + out({"rev-parse", "HEAD^{tree}"}) + "\nparent " + out({"rev-parse", "HEAD"}) +
                              "\nauthor T <t@example.invalid> " + when + "\ncommitter T <t@example.invalid> " + when +
                              "\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n x\n -----END PGP SIGNATURE-----\n\nfeat: signed\n");
  const std::string id = out({"hash-object", "-t", "commit", "-w", (scratch.path() / "commit").string()});
  git(repo.path(), {"update-ref", "HEAD", id});

  const auto commits = planner::todays_commits(repo.path(), std::chrono::seconds(15));
  EXPECT_EQ(commits.subjects, (std::vector<std::string>{"feat: signed", "feat(ui): c", "fix: b", "feat: a"}));
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace brackwin
