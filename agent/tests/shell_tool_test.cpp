/*
 * Runs real commands through FsTools::run and checks the text and error flag that come back, along
 * with what is left behind: zombies, process groups, background jobs and memory. Most of the tests
 * unset SHELL so that the outcome does not depend on the user's own shell. The last test starts no
 * process. It feeds random bytes to BoundedText in pieces and requires the same answer as capping
 * the whole text at once.
 */
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "agent/detail/bounded_output.h"
#include "agent/fs_tools.h"
#include "agent/output_cap.h"
#include "base/utf8.h"
#include "base/json.h"
#include "testsupport/testsupport.h"

namespace agent {
namespace {

namespace fs = std::filesystem;

Json shell_args(std::string_view text) { return *base::json::parse(text); }

TEST(ShellTool, LimitsAndShellChoice) {
  // Numbers are brought into range: 500 is raised to 1,000 and 10,000,000 lowered to 600,000. A
  // negative number or a string is not clamped but replaced by the default of 120,000.
  EXPECT_EQ(shell_timeout_ms(shell_args(R"({"timeout_ms":500})")), 1000u);
  EXPECT_EQ(shell_timeout_ms(shell_args(R"({"timeout_ms":10000000})")), 600000u);
  EXPECT_EQ(shell_timeout_ms(shell_args(R"({"timeout_ms":-5})")), 120000u);
  EXPECT_EQ(shell_timeout_ms(shell_args(R"({"timeout_ms":"1500"})")), 120000u);
  struct Case {
    std::optional<std::string> env;
    std::string shell, flag;
  };
  // Without SHELL the choice is /bin/sh. Of the shells listed only bash gets the login flag; dash
  // is run with a plain -c.
  for (const Case& c : std::vector<Case>{{std::nullopt, "/bin/sh", "-c"},
                                         {"/bin/bash", "/bin/bash", "-lc"},
                                         {"/usr/bin/dash", "/usr/bin/dash", "-c"}}) {
    auto inv = shell_invocation(c.env);
    EXPECT_EQ(inv.shell, c.shell);
    EXPECT_EQ(inv.flag, c.flag);
  }
}

// Processes in our session that are zombies (unreaped children).
int zombie_children() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string stat;
    try {
      // A process can end between the listing and the read, and many entries in /proc are not
      // processes at all, so a failed read just moves on.
      stat = testsupport::read_file(e.path() / "stat");
    } catch (...) {
      continue;
    }
    // The name in parentheses may itself contain spaces and parentheses, so the fields are counted
    // from the last one. In "12 (a) b) Z 7" the state is two characters after it and the parent's
    // pid four.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    int ppid = std::atoi(stat.c_str() + close + 4);
    if (stat[close + 2] == 'Z' && ppid == ::getpid()) ++n;
  }
  return n;
}

TEST(ShellTool, RunsCommandsAndCombinesOutput) {
  testsupport::TempDir tmp;
  FsTools tools(tmp.path());
  testsupport::ScopedEnv shell("SHELL", std::nullopt);
  // The first printf ends without a newline, so one is put between stdout and stderr to keep them
  // on separate lines.
  EXPECT_EQ(tools.run("bash", shell_args(R"({"command":"printf a; printf b >&2"})")), (ToolOutput{"a\nb", false}));
  EXPECT_EQ(tools.run("bash", shell_args(R"({"command":"exit 1"})")), (ToolOutput{"", true}));
  EXPECT_EQ(tools.run("bash", shell_args("{}")), (ToolOutput{"command 누락", true}));
  {
    testsupport::ScopedEnv bash("SHELL", "/bin/bash");
    EXPECT_EQ(tools.run("bash", shell_args(R"({"command":"echo $BASH_VERSION | cut -c1"})")).is_error, false);
  }
  EXPECT_EQ(zombie_children(), 0);
}

TEST(ShellTool, TimeOutKillsTheGroup) {
  testsupport::TempDir tmp;
  FsTools tools(tmp.path());
  testsupport::ScopedEnv shell("SHELL", std::nullopt);
  // The shell prints 40,000 bytes and records its own pid before it sleeps, so output exists when
  // the limit strikes. The message shows whole seconds, so 1,500 ms reads as 1s.
  auto out = tools.run("bash", shell_args(R"({"command":"head -c 40000 /dev/zero | tr '\\0' a; echo $$ > pid; sleep 30","timeout_ms":1500})"));
  EXPECT_TRUE(out.is_error);
  const std::string head = "⏱ 타임아웃(1s) — 명령을 강제 종료했습니다. 오래 도는 명령(서버 기동 등)은 백그라운드(`cmd &`)로 띄우거나 timeout_ms 를 올리거나 더 짧게 나누세요.\n";
  // Only the command's output goes through the cap; the timeout message stands in front of it in
  // full.
  EXPECT_EQ(out.text, head + cap_output(std::string(40000, 'a')));
  const std::string pid = testsupport::read_file(tmp / "pid");
  // Killed members may linger briefly as zombies until their new parent reaps them.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 sends nothing and only asks whether the target exists. The negative pid addresses
    // the whole group, so this fails once no member is left.
    gone = ::kill(-std::atoi(pid.c_str()), 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(zombie_children(), 0);
}

// A background job the command leaves running keeps the pipes open after the shell has
// exited: the answer is everything the shell printed until then, then the loss note;
// the job keeps running. A command without one answers as always.
TEST(ShellTool, ABackgroundJobKeepsWhatTheShellPrintedBeforeTheLossNote) {
  testsupport::TempDir tmp;
  FsTools tools(tmp.path());
  ShellTimings t;
  // The jobs hold the pipes for 40 seconds; a short wait lets each case answer long before that.
  t.collect_wait_ms = 300;
  tools.set_shell_timings(t);
  testsupport::ScopedEnv shell("SHELL", std::nullopt);
  // The note brings its own newline, so after output that already ended its line an empty line
  // appears before it.
  const std::string note =
      "\n(일부 출력 유실 — 백그라운드 자식이 파이프를 잡고 있습니다. 출력이 필요한 명령은 `&` 백그라운드로 돌리지 마세요.)";
  struct Case {
    const char* name;
    const char* command;  // leaves its background job's pid in the file bg, if any
    std::string expected;  // "{pid}" stands for that pid
  };
  const Case cases[] = {
      {"pid of the job", "echo start; sleep 40 & echo $! > bg; echo pid=$!", "start\npid={pid}\n" + note},
      {"both streams", "echo out; echo err >&2; printf 'no end'; sleep 40 & echo $! > bg", "out\nno end\nerr\n" + note},
      {"job silent on stdout only", "echo hi; sleep 40 >/dev/null & echo $! > bg; echo bye >&2", "hi\nbye\n" + note},
      {"job silent on stderr only", "echo hi; sleep 40 2>/dev/null & echo $! > bg", "hi\n" + note},
      {"no job", "echo a; echo b >&2", "a\nb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // A pid file from the previous case would make the case without a job look as if it had one.
    fs::remove(tmp / "bg", ec);
    const ToolOutput out = tools.run("bash", Json{{"command", c.command}});
    std::string expected = c.expected;
    if (fs::exists(tmp / "bg")) {
      const std::string pid = std::string(base::utf8::trim(testsupport::read_file(tmp / "bg")));
      if (const auto at = expected.find("{pid}"); at != std::string::npos) expected.replace(at, 5, pid);
      // The job was left running, not killed with the answer.
      EXPECT_EQ(::kill(std::atoi(pid.c_str()), 0), 0);
      ::kill(std::atoi(pid.c_str()), SIGKILL);
    }
    EXPECT_EQ(out.text, expected);
    EXPECT_FALSE(out.is_error);
  }
}

TEST(ShellTool, LargeOutputStaysBoundedInMemory) {
  testsupport::TempDir tmp;
  FsTools tools(tmp.path());
  testsupport::ScopedEnv shell("SHELL", std::nullopt);
  const char* size = std::getenv("BRACKWIN_BENCH_QUICK") ? "1000000" : "200000000";
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  auto out = tools.run("bash", shell_args(std::string(R"({"command":"yes | head -c )") + size + R"("})"));
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_FALSE(out.is_error);
  // ru_maxrss is the peak of this process, so 200 MB of output may raise it by less than 32 MiB.
  // Holding the whole output would exceed that.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024);  // KiB
  EXPECT_LT(out.text.size(), kCapLimit + 200);
}

TEST(BoundedText, EqualsTheCapOfTheWholeCombination) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(12345);
  const std::vector<std::string> pieces = {"a", "\n", "가", "\xf0\x9f\x98\x80", "\xff", "\xe0\x80", "\xed\xa0\x80", "\xc3"};
  const std::string note = "\n(loss)";
  for (int round = 0; round < 300; ++round) {
    std::string raw[2];
    for (auto& r : raw) {
      // About one text in four is at most a few dozen bytes, or empty; the others range from 7,990
      // bytes upwards, so both uncut and cut texts occur.
      const size_t target = std::uniform_int_distribution<size_t>(0, 3)(rng) == 0
                                ? std::uniform_int_distribution<size_t>(0, 40)(rng)
                                : std::uniform_int_distribution<size_t>(7990, 40000)(rng);
      while (r.size() < target) {
        const auto& p = pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
        r += std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? p : std::string(
                 std::uniform_int_distribution<size_t>(1, 500)(rng), 'x');
      }
    }
    detail::BoundedText text[2];
    for (int s = 0; s < 2; ++s) {
      size_t pos = 0;
      while (pos < raw[s].size()) {
        // The pieces are cut without regard to characters, so a multi-byte character can be split
        // between two feeds and still has to decode as one.
        size_t n = std::uniform_int_distribution<size_t>(1, 5000)(rng);
        text[s].feed(std::string_view(raw[s]).substr(pos, n));
        pos += n;
      }
      text[s].finish();
    }
    const bool lost = round % 2 == 0;
    std::string o = base::utf8::lossy(raw[0]), e = base::utf8::lossy(raw[1]);
    std::string combined = o;
    // The reference for the joining rule: a newline is added only when both streams have text and
    // stdout does not already end with one.
    if (!e.empty() && !o.empty() && o.back() != '\n') combined += '\n';
    combined += e;
    if (lost) combined += note;
    ASSERT_EQ(detail::capped_combination(text[0], text[1], lost ? note : ""), cap_output(combined)) << round;
  }
}

}  // namespace
}  // namespace agent
