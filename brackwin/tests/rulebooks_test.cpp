// The planner views' rulebooks in a project folder: their texts, the dashboard's
// secrets template and .gitignore line, the agents' hint line, and what is never
// overwritten, rewritten or followed out of the project.

#include "brackwin/planner/rulebooks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "agent/memory.h"
#include "base/json.h"
#include "base/process.h"
#include "base/unique_fd.h"
#include "brackwin_core/file_lock.h"
#include "brackwin/tests/planner_support.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace planner = brackwin::planner;
using brackwin_core::state::WorkspaceTab;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

const std::string kHint(planner::kHintLine);

// Counts matches that do not overlap, going on after the end of each: "aa" is found twice in
// "aaaa". The part must not be empty, since the search would then never move forward.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Splits at line feeds and drops them. A final line feed adds no empty line, so "a" and "a\n" both
// give one line; tests that care about the ending compare the whole text instead. A carriage
// return would stay in the line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}


// The file name serves twice: for the file written in the project's .brackwin folder and for the
// golden text it is compared with.
struct GoldenCase {
  WorkspaceTab view;
  const char* file;
};

TEST(Rulebooks, TheThreeShortRulebooksAreTheGoldenTexts) {
  for (const auto& c : {GoldenCase{WorkspaceTab::Todo, "todo.md"}, GoldenCase{WorkspaceTab::Kanban, "kanban.md"},
                        GoldenCase{WorkspaceTab::Calendar, "calendar.md"}}) {
    // A fresh project for each view, so that the checks for absent files speak of this view alone.
    TempDir project;
    planner::write_view_rulebook(project.path().string(), c.view);
    const std::string written = read_file(project / ".brackwin" / c.file);
    EXPECT_EQ(written, read_file(testsupport::source_dir() / "brackwin/tests/golden" / c.file)) << c.file;
    EXPECT_EQ(written.find('\r'), std::string::npos);
    // Only the dashboard brings the secrets template.
    EXPECT_FALSE(fs::exists(project / ".brackwin/dashboard.local.toml"));
    EXPECT_FALSE(fs::exists(project / ".gitignore"));
  }
}

// The long rulebook is not compared as a whole: its opening five lines, its second-level headings
// in order and two of its sentences are pinned, so other wording can change without touching this
// test.
TEST(Rulebooks, TheDashboardRulebookKeepsItsQuotedLinesAndHeadings) {
  TempDir project;
  planner::write_view_rulebook(project.path().string(), WorkspaceTab::Dashboard);
  const auto lines = lines_of(read_file(project / ".brackwin/dashboard.md"));
  // Stops the test here if the text is too short, because the next lines index 0 to 4 directly.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "# 대시보드 시스템 (이 워크스페이스)");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "> 이 파일은 워크스페이스 \"대시보드\" 탭의 **init** 이 생성하는 에이전트 룰북이다. 에이전트는 이");
  EXPECT_EQ(lines[3], "> 워크스페이스에서 대시보드를 만들 때 아래 규약을 따른다. **토큰 등 시크릿은 절대 여기 넣지 말 것**");
  EXPECT_EQ(lines[4], "> (이 파일은 LLM 컨텍스트로 주입됨) → `.brackwin/dashboard.local.toml` 에만.");
  std::vector<std::string> headings;
  // The space after the two signs matters: neither the "# " title nor a deeper "### " heading is
  // gathered.
  for (const auto& line : lines) {
    if (line.starts_with("## ")) headings.push_back(line);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"## 스택 (고정)", "## 폴더 구조",
                                                "## 설정: `.brackwin/dashboard.local.toml` (시크릿 — 커밋 금지)",
                                                "## 규약 (에이전트가 지킬 것)",
                                                "## 흔한 작업 (말로 시키면 에이전트가 이대로)"}));
  const std::string text = read_file(project / ".brackwin/dashboard.md");
  EXPECT_NE(text.find("- 실행: `bun install` → `bun dev` (Vite dev 서버, 기본 :5176). brackwin 탭이 이 URL 을 연다.\n"),
            std::string::npos);
  EXPECT_NE(text.find("init 이 `.gitignore` 에 `*.local.toml` 한 줄을 추가한다.\n"), std::string::npos);
  // Every example address is on a reserved example host.
  for (size_t at = text.find("https://"); at != std::string::npos; at = text.find("https://", at + 1)) {
    const std::string host = text.substr(at + 8, text.find('/', at + 8) - at - 8);
    EXPECT_TRUE(host.ends_with(".example")) << host;
  }
}

TEST(Rulebooks, TheSecretsTemplateIsOwnerOnlyAndGitIgnoredInARealRepository) {
  REQUIRE_PEER("git");
  TempDir project;
  auto init = base::process::run(base::process::Command({"git", "init", "-q", project.path().string()}),
                                 std::chrono::seconds(30));
  ASSERT_TRUE(init.ok() && init->status.success());
  // Makes sure the repository starts without the file, so the content compared further down comes
  // from the rulebook alone.
  ASSERT_FALSE(fs::exists(project / ".gitignore"));
  // A permissive umask must not open the file to others.
  const mode_t old = ::umask(0);
  // With a mask of 0 a file created with default permissions would end up as 0666, so the 0600
  // found below must have been asked for explicitly. The mask belongs to the whole process and is
  // put back straight after.
  planner::write_view_rulebook(project.path().string(), WorkspaceTab::Dashboard);
  ::umask(old);

  const fs::path local = project / ".brackwin/dashboard.local.toml";
  // Each line is a comment or blank, so a new template configures no project until the user edits
  // it.
  EXPECT_EQ(lines_of(read_file(local)),
            (std::vector<std::string>{"# 대시보드 데이터 소스 — 시크릿(커밋 금지, .gitignore 처리됨).",
                                      "# 각 프로젝트의 admin API + 내 관리자 토큰. dashboard.md/코드엔 절대 넣지 말 것.",
                                      "",
                                      "# [[project]]",
                                      "# name = \"ferrow\"",
                                      "# admin_url = \"https://admin.ferrow.example/api\"",
                                      "# auth = \"token\"            # token | apikey | login",
                                      "# token = \"여기에-내-토큰\"",
                                      "# metrics = [\"revenue\", \"users\", \"admin\"]"}));
  struct stat st {};
  ASSERT_EQ(::stat(local.c_str(), &st), 0);
  // The mask 0777 removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(project / ".gitignore"), ".brackwin/*.local.toml\n");

  // Git itself judges the pattern: check-ignore exits with 0 when the path is ignored. It runs in
  // the project folder because the path is relative to it.
  base::process::Command check({"git", "check-ignore", "-q", ".brackwin/dashboard.local.toml"});
  check.cwd = project.path();
  auto ignored = base::process::run(check, std::chrono::seconds(30));
  ASSERT_TRUE(ignored.ok());
  EXPECT_TRUE(ignored->status.success());
  // A second write leaves .gitignore as it is.
  planner::write_view_rulebook(project.path().string(), WorkspaceTab::Dashboard);
  EXPECT_EQ(read_file(project / ".gitignore"), ".brackwin/*.local.toml\n");
}

// Covers both ways a file gets the line: CLAUDE.md exists and lacks a final line feed, so one is
// put in before the hint; AGENTS.md and memory.md do not exist and are created with the hint
// alone.
TEST(Rulebooks, TheHintLineIsAppendedOnceToEachInstructionFile) {
  TempDir project;
  write_file(project / "CLAUDE.md", "# Notes");  // no final line feed
  planner::write_view_rulebook(project.path().string(), WorkspaceTab::Kanban);
  EXPECT_EQ(read_file(project / "CLAUDE.md"), "# Notes\n" + kHint + "\n");
  EXPECT_EQ(read_file(project / "AGENTS.md"), kHint + "\n");
  EXPECT_EQ(read_file(project / ".brackwin/memory.md"), kHint + "\n");
  struct stat st {};
  ASSERT_EQ(::stat((project / "AGENTS.md").c_str(), &st), 0);
  // The mask can be read only by setting it, hence the set to 0 and the restore. With a mask of
  // 022 the expected mode is 0644: an instruction file gets ordinary permissions, unlike the
  // secrets template.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

  // A second view adds nothing to them.
  planner::write_view_rulebook(project.path().string(), WorkspaceTab::Calendar);
  EXPECT_EQ(read_file(project / "CLAUDE.md"), "# Notes\n" + kHint + "\n");
  EXPECT_EQ(read_file(project / "AGENTS.md"), kHint + "\n");
  EXPECT_EQ(read_file(project / ".brackwin/memory.md"), kHint + "\n");
}

// Both names lead to one file inside the project. The link is kept and followed, and the line must
// not be appended a second time through the other name.
TEST(Rulebooks, AnAgentsFileLinkedToClaudeMdGetsTheLineOnce) {
  TempDir project;
  write_file(project / "CLAUDE.md", "rules\n");
  fs::create_symlink("CLAUDE.md", project / "AGENTS.md");
  planner::write_view_rulebook(project.path().string(), WorkspaceTab::Todo);
  EXPECT_TRUE(fs::is_symlink(project / "AGENTS.md"));
  EXPECT_EQ(read_file(project / "CLAUDE.md"), "rules\n" + kHint + "\n");
}

// The agent and the rulebooks change the same memory file at once. If either side read the file
// and wrote it back without regard to the other, a note or the hint would be lost or doubled.
TEST(Rulebooks, TheMemoryHintSurvivesTheAgentRememberingMeanwhile) {
  TempDir project;
  const std::string root = project.path().string();
  constexpr int kNotes = 50;
  std::thread agent([&] {
    for (int i = 0; i < kNotes; ++i) {
      auto args = base::json::Json::object();
      args["note"] = "note " + std::to_string(i);
      const auto out = agent::memory::remember(root, args);
      EXPECT_FALSE(out.is_error) << out.text;
    }
  });
  // Four writes give the hint four chances to meet a note being added, yet it may end up in the
  // file once.
  for (auto view : {WorkspaceTab::Todo, WorkspaceTab::Kanban, WorkspaceTab::Calendar, WorkspaceTab::Dashboard}) {
    planner::write_view_rulebook(root, view);
  }
  agent.join();
  const std::string memory = read_file(project / ".brackwin/memory.md");
  // The line feed in the searched text keeps numbers apart: without it "- note 1" would also be
  // found in "- note 10" to "- note 19".
  for (int i = 0; i < kNotes; ++i) EXPECT_EQ(occurrences(memory, "- note " + std::to_string(i) + "\n"), 1u) << i;
  EXPECT_EQ(occurrences(memory, kHint), 1u) << memory;
}

// The memory lock is taken, and the hint written, in the .brackwin folder that was
// opened, not by name: while the rulebook waits for the agent's lock, the folder is
// moved away and a link to a folder outside put at its name; nothing is made there, and
// the hint lands in the moved folder, the locked one, once the agent is done.
TEST(Rulebooks, TheMemoryLockStaysInTheOpenedFolderWhenItIsSwappedForALink) {
  using namespace std::chrono_literals;
  TempDir project;
  TempDir outside;
  // The folder has to exist already, so that the test can open it and hold the lock before the
  // rulebook starts.
  fs::create_directories(project / ".brackwin");
  // The descriptor stays tied to this folder whatever happens to its name, which is how the
  // agent's lock remains in the folder that is moved later.
  base::UniqueFd real(::open((project / ".brackwin").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(real);
  // Held in an optional so that the lock can be released in the middle of the test by a reset, not
  // just at the end of the scope.
  auto agent_lock =
      std::make_optional(brackwin_core::file_lock::FileLock::acquire_at(real.get(), "memory.md.lock"));
  ASSERT_TRUE(agent_lock->held());
  std::atomic<bool> done{false};
  std::thread init([&] {
    planner::write_view_rulebook(project.path().string(), WorkspaceTab::Todo);
    done = true;
  });
  // The rulebook is written through the opened folder before the lock is waited for.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(project / ".brackwin/todo.md") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(fs::exists(project / ".brackwin/todo.md"));
  // The rename must come first, since it frees the name the link then takes.
  fs::rename(project / ".brackwin", project / "moved");
  fs::create_directory_symlink(outside.path(), project / ".brackwin");
  // Polling by name would now find the lock free outside and finish at once.
  for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(1ms);
  // Still blocked after about 100 ms, so the thread is waiting for the lock held in the moved
  // folder.
  EXPECT_FALSE(done);
  agent_lock.reset();
  init.join();
  // Neither a lock file nor a memory file was made through the link.
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(read_file(project / "moved/memory.md"), kHint + "\n");
  // The lock file is gone from the moved folder too once both sides are done.
  EXPECT_FALSE(fs::exists(project / "moved/memory.md.lock"));
}

// Even an empty rulebook counts as existing and stays empty, and so does a secrets file with the
// user's own token. The shared files are treated differently: .gitignore gains its line after a
// line feed that ends "build/", and CLAUDE.md gets the hint once although two views were written.
TEST(Rulebooks, AnExistingRulebookIsNeverTouched) {
  TempDir project;
  write_file(project / ".brackwin/todo.md", "");
  write_file(project / ".brackwin/dashboard.local.toml", "token = \"mine\"\n");
  write_file(project / ".gitignore", "build/");
  planner::write_view_rulebook(project.path().string(), WorkspaceTab::Todo);
  planner::write_view_rulebook(project.path().string(), WorkspaceTab::Dashboard);
  EXPECT_EQ(read_file(project / ".brackwin/todo.md"), "");
  EXPECT_EQ(read_file(project / ".brackwin/dashboard.local.toml"), "token = \"mine\"\n");
  EXPECT_EQ(read_file(project / ".gitignore"), "build/\n.brackwin/*.local.toml\n");
  EXPECT_EQ(read_file(project / "CLAUDE.md"), kHint + "\n");
}

TEST(Rulebooks, ViewInitRecordsItsEventAndNothingForAnEmptyRoot) {
  testing::RecordedEvents recorded;
  TempDir cwd_dir;
  const fs::path old = fs::current_path();
  // An empty root joined with a relative name would land in the working directory, so the test
  // moves to an empty one where a stray file would show. The old directory is restored before the
  // checks because the setting is process-wide.
  fs::current_path(cwd_dir.path());
  planner::view_init(WorkspaceTab::Kanban, "");
  fs::current_path(old);
  EXPECT_TRUE(fs::is_empty(cwd_dir.path()));
  EXPECT_TRUE(recorded.take().empty());

  TempDir project;
  planner::view_init(WorkspaceTab::Todo, project.path().string());
  EXPECT_TRUE(fs::exists(project / ".brackwin/todo.md"));
  // The event names the view but not the project's path.
  EXPECT_EQ(recorded.take(), (std::vector<std::string>{R"(workspace.view.init {"view":"todo"})"}));
}

TEST(Rulebooks, ADanglingRulebookLinkIsNotFollowedOutOfTheProject) {
  TempDir project;
  TempDir outside;
  fs::create_directories(project / ".brackwin");
  // The link's target does not exist. A plain existence check follows links and reports such a
  // name as free, and creating the file by that name could then make it outside the project.
  fs::create_symlink(outside / "planted.md", project / ".brackwin/todo.md");
  planner::write_view_rulebook(project.path().string(), WorkspaceTab::Todo);
  EXPECT_FALSE(fs::exists(outside / "planted.md"));
  EXPECT_TRUE(fs::is_symlink(project / ".brackwin/todo.md"));
  // A dangling link does not count as a rulebook, although the name is taken and nothing was
  // written there.
  EXPECT_FALSE(planner::rulebook_exists(project.path().string(), WorkspaceTab::Todo));
  // The hint lines still go where they belong.
  EXPECT_EQ(read_file(project / "CLAUDE.md"), kHint + "\n");
  EXPECT_EQ(read_file(project / ".brackwin/memory.md"), kHint + "\n");

  // A dangling hint file is not followed either.
  TempDir other;
  // Here the hint file itself is the dangling link, in a second project so that the files made
  // above play no part.
  fs::create_symlink(outside / "AGENTS.md", other / "AGENTS.md");
  planner::write_view_rulebook(other.path().string(), WorkspaceTab::Todo);
  EXPECT_FALSE(fs::exists(outside / "AGENTS.md"));
}

// The dashboard view is used because it writes the most into the folder, the secrets template
// included. A refused folder does not stop the rest: CLAUDE.md lies in the project root and still
// gets its line.
TEST(Rulebooks, ABrackwinFolderThatIsALinkGetsNoFiles) {
  TempDir project;
  TempDir outside;
  fs::create_directory_symlink(outside.path(), project / ".brackwin");
  planner::write_view_rulebook(project.path().string(), WorkspaceTab::Dashboard);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(read_file(project / "CLAUDE.md"), kHint + "\n");
}

// Links named like the files the creation adds a line to, leading to files outside the
// project: nothing is written through them, and they are named for the user.
TEST(Rulebooks, LinksOutOfTheProjectAreNamedNotWrittenThrough) {
  TempDir project;
  TempDir outside;
  fs::create_directories(project / ".brackwin");
  // The targets exist this time, so the links are not dangling, and their unchanged content shows
  // that nothing was appended through them.
  for (const char* name : {"gitignore", "CLAUDE.md", "memory.md"}) write_file(outside / name, "kept\n");
  fs::create_symlink(outside / "gitignore", project / ".gitignore");
  fs::create_symlink(outside / "CLAUDE.md", project / "CLAUDE.md");
  fs::create_symlink(outside / "memory.md", project / ".brackwin/memory.md");
  std::vector<std::string> not_followed;
  auto written = planner::write_view_rulebook(project.path().string(), WorkspaceTab::Dashboard, &not_followed);
  for (const char* name : {"gitignore", "CLAUDE.md", "memory.md"}) EXPECT_EQ(read_file(outside / name), "kept\n") << name;
  // Names are relative to the project and come in a fixed order: .gitignore, then the memory file,
  // then CLAUDE.md. The message below keeps that order.
  EXPECT_EQ(not_followed, (std::vector<std::string>{".gitignore", ".brackwin/memory.md", "CLAUDE.md"}));
  // Lists what was really written. AGENTS.md is there because no link stood in its way, while the
  // three linked names are missing from it.
  EXPECT_EQ(written, (std::vector<std::string>{".brackwin/dashboard.md", ".brackwin/dashboard.local.toml", "AGENTS.md"}));
  // The links are left as links, not replaced by new files of the same name.
  for (const char* name : {".gitignore", "CLAUDE.md", ".brackwin/memory.md"}) EXPECT_TRUE(fs::is_symlink(project / name));
  // The label comes first and the skipped names follow on a second line, separated by commas, in
  // the language passed in.
  const std::string told = planner::with_links_told(brackwin_core::state::Lang::English, "Dashboard", not_followed);
  EXPECT_EQ(told, "Dashboard\nNot written: a link there leads out of the project (.gitignore, .brackwin/memory.md, CLAUDE.md)");
}

}  // namespace
}  // namespace brackwin
