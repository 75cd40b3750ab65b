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
  ASSERT_TRUE(h.click(w, "day-summary-btn"));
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
  ASSERT_TRUE(h.click(w, "day-summary-btn"));
  EXPECT_EQ(summary(), kTodays);
  // An active pane index past the list reads the same way.
  h.with_view(w, [](RootView& v, RootCx&) { v.model.active_pane = 5; });
  ASSERT_TRUE(h.click(w, "day-summary-btn"));
  EXPECT_EQ(summary(), kTodays);
}

TEST_F(DaySummary, AFolderWithoutARepositoryHasNoCommits) {
  REQUIRE_PEER("git");
  testsupport::TempDir plain;
  for (const auto& folder : {plain.path().string(), (plain.path() / "missing").string()}) {
    SCOPED_TRACE(folder);
    h.with_view(w, [](RootView& v, RootCx&) { v.planner.day_summary = "old"; });
    root(folder);
    ASSERT_TRUE(h.click(w, "day-summary-btn"));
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
  root(h.workdir().string());
  ASSERT_TRUE(h.click(w, "day-summary-btn"));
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

TEST(DaySummaryLines, SubjectsAreReadLineByLine) {
  REQUIRE_PEER("git");
  testsupport::TempDir repo;
  make_repository(repo.path());
  const auto subjects = planner::todays_commit_subjects(repo.path(), std::chrono::seconds(15));
  EXPECT_EQ(subjects, (std::vector<std::string>{"feat(ui): c", "fix: b", "feat: a"}));
}

}  // namespace
}  // namespace brackwin
