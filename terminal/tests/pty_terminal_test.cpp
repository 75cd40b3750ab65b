#include "terminal/pty_terminal.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>

#include "base/child_groups.h"
#include "terminal/tests/pty_test_util.h"
#include "testsupport/testsupport.h"

namespace terminal {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::has_line;
using testing::start_bash;

bool proc_gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(PtyTerminal, LoginShellInItsOwnSessionWithOnlyStandardDescriptors) {
  testsupport::TempDir dir;
  // Descriptors the test holds at spawn, deliberately without close-on-exec.
  int file = ::open((dir / "held.txt").c_str(), O_CREAT | O_RDWR, 0600);
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 1), 0);

  PtyTerminal term = start_bash(dir.path().string());
  ::close(file);
  ::close(sock);
  term.write("shopt -q login_shell && echo L; stty size; echo $TERM; pwd; ps -o sid=,pgid= -p $$\r");
  term.write("ls /proc/$$/fd | tr '\\n' ' '; echo\r");
  ASSERT_TRUE(eventually([&] { return has_line(term, "0 1 2 255"); })) << ::testing::PrintToString(term.history_lines());
  auto lines = term.history_lines();
  auto l = testing::find_line(lines, "L");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(lines[*l + 1], "14 80");
  EXPECT_EQ(lines[*l + 2], "xterm-256color");
  EXPECT_EQ(lines[*l + 3], dir.path().string());
  std::istringstream ids(lines[*l + 4]);
  int sid = 0, pgid = 0;
  ids >> sid >> pgid;
  EXPECT_EQ(sid, term.shell_pid());
  EXPECT_EQ(pgid, term.shell_pid());

  // A child started afterwards holds no descriptor of the master.
  FILE* p = ::popen("for f in /proc/self/fd/*; do readlink $f; done", "r");
  ASSERT_NE(p, nullptr);
  std::string links;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) links.append(buf, n);
  ::pclose(p);
  EXPECT_EQ(links.find("ptmx"), std::string::npos) << links;
}

TEST(PtyTerminal, EchoAndInterrupt) {
  testsupport::TempDir dir;
  PtyTerminal term = start_bash(dir.path().string());
  term.write("echo hi\r");
  ASSERT_TRUE(eventually([&] { return has_line(term, "hi"); }));
  term.write("sleep 30; echo slept\r");
  ASSERT_TRUE(eventually([&] { return testing::session_runs(term.shell_pid(), "sleep"); }));
  term.write("\x03");
  term.write("echo after\r");
  // Only an interrupted sleep lets "after" run within the time-out.
  ASSERT_TRUE(eventually([&] { return has_line(term, "after"); }, 20s));
  EXPECT_FALSE(has_line(term, "slept"));
}

TEST(PtyTerminal, AnswersCursorPositionQuery) {
  testsupport::TempDir dir;
  PtyTerminal term = start_bash(dir.path().string());
  term.write("clear; IFS='[;' read -rs -d R -p $'\\e[6n' _ r c; echo \"at $r $c\"\r");
  ASSERT_TRUE(eventually([&] { return has_line(term, "at 1 1"); }))
      << ::testing::PrintToString(term.history_lines());
}

TEST(PtyTerminal, PasteIsBracketedAtThePrompt) {
  testsupport::TempDir dir;
  PtyTerminal term = start_bash(dir.path().string());
  term.paste("echo a\necho b\n");
  ASSERT_TRUE(eventually([&] { return testing::has_line_starting(term, "echo b"); }));
  EXPECT_FALSE(has_line(term, "a"));
  term.write("\r");
  ASSERT_TRUE(eventually([&] { return has_line(term, "a") && has_line(term, "b"); }));

  term.write("clear; echo cle''ared\r");
  ASSERT_TRUE(testing::wait_for_prompt_after(term, "cleared"));
  term.paste("x\x1b[201~echo pwned\n");
  ASSERT_TRUE(eventually([&] {
    for (const auto& l : term.history_lines()) {
      if (l.find("xecho pwned") != std::string::npos) return true;
    }
    return false;
  }));
  term.write("\x03");
  ASSERT_TRUE(testing::wait_for_prompt_after(term, "xecho pwned"));
  term.write("echo done\r");
  ASSERT_TRUE(eventually([&] { return has_line(term, "done"); }));
  EXPECT_FALSE(has_line(term, "pwned")) << ::testing::PrintToString(term.history_lines());
}

TEST(PtyTerminal, PasteWithoutBracketsSendsCarriageReturns) {
  testsupport::TempDir dir;
  PtyTerminal term = start_bash(dir.path().string());
  term.write("stty raw -echo; echo re''ady; head -c 6 | od -c; stty sane\r");
  ASSERT_TRUE(eventually([&] { return has_line(term, "ready"); }));
  term.paste("a\r\nb\nc\r");
  ASSERT_TRUE(eventually([&] { return testing::has_line_containing(term, "0000000   a  \\r   b  \\r   c  \\r"); }))
      << ::testing::PrintToString(term.history_lines());
}

TEST(PtyTerminal, LargeWriteIsQueued) {
  testsupport::TempDir dir;
  PtyTerminal term = start_bash(dir.path().string());
  term.write("stty raw -echo; echo re''ady; sleep 1; head -c 5242880 > out.bin; stty sane; echo wr''itten\r");
  ASSERT_TRUE(eventually([&] { return has_line(term, "ready"); }));
  std::string data(5u << 20, '\0');
  std::mt19937 rng(7);
  for (char& c : data) c = char(rng());
  term.write(data);  // returns while the shell sleeps
  ASSERT_TRUE(eventually([&] { return testing::has_line_containing(term, "written"); }, 60s));
  EXPECT_TRUE(testsupport::read_file(dir / "out.bin") == data);
}

TEST(PtyTerminal, FullScreenProgramUsesTheAlternateScreen) {
  testsupport::TempDir dir;
  std::string text;
  for (int i = 1; i <= 100; ++i) text += "file line " + std::to_string(i) + "\n";
  testsupport::write_file(dir / "file.txt", text);
  std::string program;
  if (!testsupport::find_program("vim").empty()) {
    program = "vim -u NONE -N -n -i NONE -R file.txt";
  } else if (!testsupport::find_program("less").empty()) {
    program = "LESSHISTFILE=- less file.txt";
  }
  PtyTerminal term = start_bash(dir.path().string());
  if (program.empty()) {
    // Without a full-screen program, top's batch output simply lands in the history.
    REQUIRE_PEER("top");
    term.write("top -b -n 1; echo to''p-done\r");
    ASSERT_TRUE(testing::wait_for_prompt_after(term, "top-done"));
    EXPECT_TRUE(testing::has_line_starting(term, "top - "));
    return;
  }
  term.write("seq 1 40\r");
  ASSERT_TRUE(testing::wait_for_prompt_after(term, "40"));
  term.set_scroll(4);
  auto main_history = term.history_lines();
  uint64_t main_offset = term.scroll_offset();
  term.write(program + "\r");
  ASSERT_TRUE(eventually([&] {
    return term.history_lines().size() == 14 && testing::screen_rows(term.snapshot())[0] == "file line 1";
  }));
  term.set_scroll(3);
  EXPECT_EQ(term.scroll_offset(), 0u);
  term.write(program[0] == 'v' ? ":q\r" : "q");
  ASSERT_TRUE(eventually([&] { return term.history_lines().size() > 14; }));
  auto back = term.history_lines();
  // The main screen returns with the command line and the prompt added at its end.
  ASSERT_GE(back.size(), main_history.size());
  EXPECT_TRUE(std::equal(main_history.begin(), main_history.end() - 14, back.begin()));
  EXPECT_EQ(term.scroll_offset(), main_offset + (back.size() - main_history.size()));
}

TEST(PtyTerminal, ExitKeepsTheLastScreenAndReapsTheShell) {
  testsupport::TempDir dir;
  PtyTerminal term = start_bash(dir.path().string());
  pid_t pid = term.shell_pid();
  term.write("echo bye; exit\r");
  ASSERT_TRUE(term.wait_reader_finished(30s));
  TermSnapshot last = term.snapshot();
  auto history = term.history_lines();
  EXPECT_TRUE(testing::find_line(history, "bye").has_value());
  term.write("x");
  EXPECT_EQ(term.snapshot(), last);
  EXPECT_EQ(term.history_lines(), history);
  ASSERT_TRUE(eventually([&] { return proc_gone(pid); }));
  ASSERT_TRUE(term.exit_status().has_value());
  EXPECT_TRUE(WIFEXITED(*term.exit_status()));
}

// A window resting until something happens is told of each piece of output, and of the
// output's end once the terminal shows it ended: nothing has to be looked for on a clock.
TEST(PtyTerminal, TheOutputListenerIsToldOfOutputAndOfTheEnd) {
  testsupport::TempDir dir;
  PtyTerminal term = start_bash(dir.path().string());
  std::mutex mu;
  std::vector<std::pair<uint64_t, bool>> told;  // output count and whether it had ended
  term.set_output_listener([&] {
    std::lock_guard lock(mu);
    told.emplace_back(term.output_count(), term.reader_finished());
  });
  const auto told_now = [&] {
    std::lock_guard lock(mu);
    return told;
  };
  term.write("echo listened\r");
  ASSERT_TRUE(eventually([&] { return has_line(term, "listened"); }));
  ASSERT_TRUE(eventually([&] { return !told_now().empty(); }));
  // Told after the count moved: a window that looks then sees the new output.
  EXPECT_GT(told_now().front().first, 0u);
  term.write("exit\r");
  ASSERT_TRUE(term.wait_reader_finished(30s));
  ASSERT_TRUE(eventually([&] {
    const auto all = told_now();
    return !all.empty() && all.back().second;
  }));
  term.set_output_listener(nullptr);
}

TEST(PtyTerminal, DropHangsUpTheShellAndItsJobs) {
  testsupport::TempDir dir;
  // Long enough that the drop's own kill never ends the shell before it has hung up its
  // jobs; the drop itself does not wait for it.
  constexpr auto kGrace = 60s;
  pid_t pid;
  {
    PtyTerminal term = start_bash(dir.path().string());
    pid = term.shell_pid();
    term.write("sleep 1000 & sleep 1001\r");
    ASSERT_TRUE(eventually([&] {
      auto members = testing::live_session_members(pid);
      return std::count_if(members.begin(), members.end(), [](const auto& p) { return p.comm == "sleep"; }) == 2;
    }));
    term.set_hangup_grace(kGrace);
  }
  // The hang-up is asynchronous: the shell hangs up its jobs (each in a group of its
  // own) when it handles SIGHUP. The session is waited on for the drop's grace, and what
  // is left is named with its signal state.
  ASSERT_TRUE(eventually([&] { return testing::live_session_members(pid).empty(); }, kGrace))
      << "left in the session of shell " << pid << ":\n"
      << testing::describe_processes(testing::live_session_members(pid));
  ASSERT_TRUE(eventually([&] { return proc_gone(pid); }));
}

// A bash that ends at the end of its input, whatever the state of the drop's SIGHUP,
// still hangs up its jobs.
TEST(PtyTerminal, BashHangsUpItsJobsHoweverItEnds) {
  testsupport::TempDir dir;
  PtyTerminal term = start_bash(dir.path().string());
  term.write("shopt -q huponexit && echo hang''up-on-exit\r");
  EXPECT_TRUE(eventually([&] { return has_line(term, "hangup-on-exit"); }));
}

// Quitting hangs up every terminal's shell, which hangs up its jobs, before the groups
// still there are killed; the terminals themselves are not dropped first.
TEST(PtyTerminal, QuittingHangsUpShellsAndTheirJobs) {
  testsupport::TempDir dir;
  PtyTerminal term = start_bash(dir.path().string());
  const pid_t pid = term.shell_pid();
  term.write("sleep 1000 & sleep 1001\r");
  ASSERT_TRUE(eventually([&] {
    auto members = testing::live_session_members(pid);
    return std::count_if(members.begin(), members.end(), [](const auto& p) { return p.comm == "sleep"; }) == 2;
  }));
  base::process::end_child_groups(std::chrono::seconds(30));
  ASSERT_TRUE(eventually([&] { return testing::live_session_members(pid).empty(); }))
      << testing::describe_processes(testing::live_session_members(pid));
}

// A shell that never hangs up its jobs (here it became a program that ignores the
// hang-up; on a saturated machine a shell may merely be slower than the grace) is
// killed after the grace, and the jobs it left in groups of their own are hung up with
// it; a job started with nohup ignores that and stays.
TEST(PtyTerminal, ShellIgnoringHangUpIsKilledAfterTheGraceAndItsJobsWithIt) {
  testsupport::TempDir dir;
  pid_t pid;
  {
    PtyTerminal term = start_bash(dir.path().string());
    pid = term.shell_pid();
    term.write("sleep 1000 & nohup sleep 1001 >/dev/null 2>&1 & trap '' HUP; echo tr''apped; exec sleep 3000\r");
    ASSERT_TRUE(eventually([&] { return has_line(term, "trapped"); }));
    ASSERT_TRUE(eventually([&] {
      auto members = testing::live_session_members(pid);
      return std::count_if(members.begin(), members.end(), [](const auto& p) { return p.comm == "sleep"; }) == 3;
    }));
    term.set_hangup_grace(100ms);
  }
  ASSERT_TRUE(eventually([&] { return proc_gone(pid); }));
  ASSERT_TRUE(eventually([&] { return testing::live_session_members(pid).size() == 1; }))
      << testing::describe_processes(testing::live_session_members(pid));
  const auto left = testing::live_session_members(pid);
  EXPECT_NE(testsupport::read_file("/proc/" + std::to_string(left.front().pid) + "/cmdline").find("1001"),
            std::string::npos);
  ::kill(-left.front().pgrp, SIGKILL);
}

TEST(PtyTerminal, MissingProgramFailsWithoutLeaks) {
  size_t fds = testing::open_fd_count();
  auto term = PtyTerminal::spawn("/nonexistent/sh", std::nullopt, 14, 80);
  ASSERT_FALSE(term.ok());
  EXPECT_NE(term.error().chain().find("No such file or directory"), std::string::npos) << term.error().chain();
  EXPECT_EQ(testing::open_fd_count(), fds);
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A program named without a folder is looked up on PATH past its empty and relative
// entries: a file of that name in the working folder is never run.
TEST(PtyTerminal, AProgramIsNotFoundThroughRelativePathEntries) {
  testsupport::TempDir dir;
  const auto stand_in = [&](const std::filesystem::path& at, const std::string& marker) {
    std::filesystem::create_directories(at.parent_path());
    testsupport::write_file(at, "#!/bin/sh\n: > '" + (dir / marker).string() + "'\nsleep 5\n");
    std::filesystem::permissions(at, std::filesystem::perms::owner_all);
  };
  stand_in(dir / "work/bw-shell", "work-ran");
  stand_in(dir / "work/rel/bw-shell", "rel-ran");
  stand_in(dir / "bin/bw-shell", "bin-ran");
  const std::string work = (dir / "work").string();
  {
    testsupport::ScopedEnv path("PATH", ".::rel:/usr/bin:/bin");
    auto term = PtyTerminal::spawn("bw-shell", work, 14, 80);
    ASSERT_FALSE(term.ok());
    EXPECT_NE(term.error().chain().find("No such file or directory"), std::string::npos) << term.error().chain();
  }
  {
    testsupport::ScopedEnv path("PATH", ".::rel:" + (dir / "bin").string());
    auto term = PtyTerminal::spawn("bw-shell", work, 14, 80);
    ASSERT_TRUE(term.ok()) << term.error().chain();
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir / "bin-ran"); }));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "work-ran"));
  EXPECT_FALSE(std::filesystem::exists(dir / "rel-ran"));
}

TEST(PtyTerminal, MissingFolderStartsInHome) {
  testsupport::TempDir dir;
  PtyTerminal term = start_bash((dir / "absent").string());
  term.write("pwd\r");
  std::string home = std::filesystem::canonical(std::getenv("HOME")).string();
  ASSERT_TRUE(eventually([&] { return has_line(term, home); })) << ::testing::PrintToString(term.history_lines());
}

TEST(PtyTerminal, FullScreenProgramRedrawsAtTheNewSize) {
  if (testsupport::find_program("vim").empty()) GTEST_SKIP() << "vim not installed";
  testsupport::TempDir dir;
  testsupport::write_file(dir / "file.txt", "one\ntwo\nthree\n");
  PtyTerminal term = start_bash(dir.path().string());
  term.write("vim -u NONE -N -n -i NONE -R file.txt\r");
  // Resized only once vim has finished starting (its file message on the last row): a
  // window change during its start-up may be taken before it can redraw for it.
  ASSERT_TRUE(eventually([&] {
    const auto rows = testing::screen_rows(term.snapshot());
    return rows[12] == "~" && rows.back().find("file.txt") != std::string::npos;
  })) << ::testing::PrintToString(testing::screen_rows(term.snapshot()));
  term.resize(20, 100);
  ASSERT_TRUE(eventually([&] { return testing::screen_rows(term.snapshot())[18] == "~"; }))
      << ::testing::PrintToString(testing::screen_rows(term.snapshot()));
  term.write(":q\r");
}

TEST(PtyTerminal, ResizeTellsTheShell) {
  testsupport::TempDir dir;
  PtyTerminal term = start_bash(dir.path().string());
  term.resize(20, 100);
  term.write("stty size\r");
  ASSERT_TRUE(eventually([&] { return has_line(term, "20 100"); }));
  TermSnapshot snap = term.snapshot();
  EXPECT_EQ(snap.rows, 20);
  EXPECT_EQ(snap.cols, 100);
  EXPECT_EQ(snap.cells.size(), 2000u);
}

}  // namespace
}  // namespace terminal
