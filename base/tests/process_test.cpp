#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "testsupport/scoped_cwd.h"
#include "testsupport/testsupport.h"

namespace {

using base::process::Command;
using base::process::Stdio;
using namespace std::chrono_literals;

// Running, as opposed to gone or a zombie.
bool alive(pid_t pid) {
  const std::string text = testsupport::proc_stat(pid);
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return false;
  const char state = text[paren + 2];
  return state != 'Z' && state != 'X';
}

TEST(Process, OutputAndExitStatusComeBackExactly) {
  auto r = base::process::run(Command{{"sh", "-c", "printf 'a\\nb'; printf 'x\\0y' >&2; exit 3"}});
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->out, "a\nb");
  EXPECT_EQ(r->err, std::string("x\0y", 3));
  EXPECT_EQ(r->status.code, 3);
  EXPECT_FALSE(r->status.success());
  EXPECT_FALSE(r->timed_out);

  // Arguments reach the program as they are, without a shell in between.
  auto p = base::process::run(Command{{"printf", "%s|%s", "$HOME `x` ;", "*"}});
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->out, "$HOME `x` ;|*");
  EXPECT_TRUE(p->status.success());
}

// A program without a "#!" line runs under the shell, so that what it prints (here, why
// it cannot go on) reaches the caller instead of "Exec format error".
TEST(Process, AProgramWithoutAShebangRunsUnderTheShell) {
  testsupport::TempDir dir;
  const auto script = dir / "claude";
  testsupport::write_file(script, "echo \"this needs Node 20, found $1\" >&2\nexit 7\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  auto r = base::process::run(Command{{script.string(), "18"}});
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->err, "this needs Node 20, found 18\n");
  EXPECT_EQ(r->status.code, 7);
}

TEST(Process, TimeoutKillsTheWholeGroupAndReaps) {
  auto r = base::process::run(Command{{"sh", "-c", "echo $$; sleep 30 & echo $!; sleep 30"}}, 300ms);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->status.signal, SIGKILL);
  std::istringstream lines(r->out);
  pid_t leader = 0, background = 0;
  lines >> leader >> background;
  ASSERT_GT(leader, 0);
  ASSERT_GT(background, 0);
  // The leader is already reaped; the background sleep was killed with the group
  // (it is reparented away from us, so we watch it in /proc until it has died).
  errno = 0;
  EXPECT_EQ(waitpid(leader, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !alive(background);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "background sleep " << background << " survived the time-out";
}

// A caller that stops wanting the answer, or has as much of the output as it shows,
// ends the whole group at once: no time-out is waited for, and nothing is left running.
TEST(Process, CancelledOrCutRunsEndTheirGroupAtOnce) {
  struct Case {
    const char* script;
    bool cancel;
    size_t out_limit;
  } cases[] = {
      // Silent and waiting: only a cancellation can end it before its hour.
      {"echo $$; sleep 3600 & echo $!; sleep 3600", true, SIZE_MAX},
      // Streams closed, still running: the wait for its exit is cancelled too.
      {"echo $$; sleep 3600 & echo $!; exec >/dev/null 2>&1; sleep 3600", true, SIZE_MAX},
      // Endless output: cut once the limit has come.
      {"echo $$; sleep 3600 & echo $!; yes", false, 1 << 20},
  };
  for (const auto& c : cases) {
    std::atomic<bool> stop = false;
    base::process::RunBounds bounds;
    bounds.timeout = std::chrono::hours(1);
    bounds.out_limit = c.out_limit;
    if (c.cancel) bounds.cancelled = [&] { return stop.load(); };
    std::thread stopper([&] {
      std::this_thread::sleep_for(200ms);
      stop = true;
    });
    auto r = base::process::run(Command{{"sh", "-c", c.script}}, bounds);
    stopper.join();
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(r->cancelled, c.cancel) << c.script;
    EXPECT_EQ(r->cut, !c.cancel) << c.script;
    EXPECT_FALSE(r->timed_out) << c.script;
    if (!c.cancel) {
      EXPECT_GE(r->out.size(), c.out_limit);
    }
    std::istringstream lines(r->out);
    pid_t leader = 0, background = 0;
    lines >> leader >> background;
    ASSERT_GT(background, 0) << c.script;
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      gone = !alive(background);
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "background sleep of " << c.script << " survived";
  }
}

TEST(Process, ChildStartsClean) {
  // A descriptor without CLOEXEC, an ignored SIGPIPE (set by the test main) and a
  // blocked signal must not reach the child.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // The shell reads its own signal masks itself: a child reading them could catch the
  // shell in the middle of starting that child, with every signal blocked for a moment.
  auto r = base::process::run(Command{{"sh", "-c",
                                       "ls /proc/$$/fd; while read -r k v; do case $k in SigBlk:|SigIgn:) "
                                       "echo $k $v;; esac; done < /proc/$$/status; "
                                       "cut -d' ' -f5 /proc/$$/stat; echo $$; cat"}});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(leaked);
  ASSERT_TRUE(r.ok());
  std::istringstream in(r->out);
  std::string fd0, fd1, fd2, blk_label, blk, ign_label, ign;
  pid_t pgid = 0, pid = 0;
  in >> fd0 >> fd1 >> fd2 >> blk_label >> blk >> ign_label >> ign >> pgid >> pid;
  EXPECT_EQ(fd0 + fd1 + fd2, "012") << r->out;
  ASSERT_EQ(blk_label + ign_label, "SigBlk:SigIgn:") << r->out;
  EXPECT_EQ(std::stoull(blk, nullptr, 16), 0u) << r->out;
  // glibc keeps its two internal signals (32 and 33) ignored across posix_spawn; the
  // new program's own libc takes them over. Every other signal has its default.
  const unsigned long long glibc_internal = (1ull << 31) | (1ull << 32);
  EXPECT_EQ(std::stoull(ign, nullptr, 16) & ~glibc_internal, 0u) << r->out;
  EXPECT_EQ(pgid, pid);  // its own process group
  std::string rest;
  EXPECT_FALSE(in >> rest) << "stdin was not empty: " << rest;  // `cat` read /dev/null
}

TEST(Process, CwdAndEnvironmentOverlay) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv gone("BW_GONE", "still here");
  testsupport::ScopedEnv kept("BW_KEPT", "kept");
  Command c{{"sh", "-c", "pwd; echo \"$BW_NEW|${BW_GONE-unset}|$BW_KEPT\"; echo oops >&2"}};
  c.cwd = dir.path();
  c.env = {{"BW_NEW", "new value"}, {"BW_GONE", std::nullopt}};
  c.stderr_mode = Stdio::Null;
  auto r = base::process::run(c);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, std::filesystem::canonical(dir.path()).string() + "\nnew value|unset|kept\n");
  EXPECT_EQ(r->err, "");
}

TEST(Process, ProgramLookupUsesTheChildsPath) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "bw-hello", "#!/bin/sh\necho hello\n");
  std::filesystem::permissions(dir / "bw-hello", std::filesystem::perms::owner_all);
  Command c{{"bw-hello"}};
  c.env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}};
  auto r = base::process::run(c);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->out, "hello\n");

  auto missing = base::process::run(Command{{"bw-no-such-program"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);
  EXPECT_FALSE(base::process::run(Command{}).ok());
  Command bad_cwd{{"true"}};
  bad_cwd.cwd = dir / "nope";
  EXPECT_FALSE(base::process::run(bad_cwd).ok());
}

// A program in the folder we run in is never found through ".", an empty entry or any
// other relative entry of PATH: anyone who can put a file there would choose what runs.
TEST(Process, ProgramLookupSkipsEmptyAndRelativeEntries) {
  testsupport::TempDir cwd;
  testsupport::TempDir real;
  const std::filesystem::path marker = cwd / "ran";
  for (const auto& dir : {cwd.path(), cwd / "bin", real.path()}) {
    testsupport::write_file(dir / "bw-tool", "#!/bin/sh\necho ran > '" + marker.string() + "'\necho " + dir.string() + "\n");
    std::filesystem::permissions(dir / "bw-tool", std::filesystem::perms::owner_all);
  }
  testsupport::ScopedCwd in_cwd(cwd.path());
  const std::string found = (real / "bw-tool").string();
  struct Case {
    std::string path;
    std::string expected;  // empty: not found
  };
  const Case cases[] = {
      {".", ""},
      {"", ""},
      {"::bin:./bin:../" + cwd.path().filename().string(), ""},
      {".:" + real.path().string(), found},
      {"bin::" + real.path().string() + ":.", found},
      {cwd.path().string(), (cwd / "bw-tool").string()},  // an absolute entry is searched as it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::process::find_in_path("bw-tool", c.path).string(), c.expected) << c.path;
  }
  Command command{{"bw-tool"}};
  command.env = {{"PATH", ".:bin:/usr/bin:/bin"}};
  auto r = base::process::run(command);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), base::ErrorKind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, DroppedChildIsKilledAndReaped) {
  Command c{{"sh", "-c", "sleep 30 & sleep 30"}};
  c.stdin_mode = Stdio::Pipe;
  pid_t pid;
  {
    auto child = base::process::Child::spawn(c);
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    EXPECT_TRUE(child->stdin_pipe().valid());
    EXPECT_FALSE(child->wait_for(10ms).has_value());
  }
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, PipedStdinReachesTheChild) {
  Command c{{"cat"}};
  c.stdin_mode = Stdio::Pipe;
  auto child = base::process::Child::spawn(c);
  ASSERT_TRUE(child.ok());
  ASSERT_EQ(write(child->stdin_pipe().get(), "ping", 4), 4);
  child->stdin_pipe().reset();
  char buf[16];
  EXPECT_EQ(read(child->stdout_pipe().get(), buf, sizeof buf), 4);
  EXPECT_TRUE(child->wait().success());
}

}  // namespace
