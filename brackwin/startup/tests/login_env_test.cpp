// The login environment import: the rules on a fake shell's output, run in this
// process through the planner, and the real import through `bwprobe login-env`.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "agent/bridge/discovery.h"
#include "base/child_env.h"
#include "base/process.h"
#include "brackwin/startup/login_env.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using brackwin::LoginEnvInputs;
using brackwin::LoginEnvPlan;
using testsupport::TempDir;
using Vars = std::vector<std::pair<std::string, std::string>>;

// The standard folders in the order the planner adds them. This exact run of text shows up in a
// result only when none of them came earlier from the shell or the process.
const std::string kFixed = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// Writes an executable shell script and gives its path, so that a test can pass it off as a login
// shell or a Java locator. The body must bring its own final newline.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  testsupport::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// A shell that prints these lines, whatever its arguments.
std::string printing_shell(const TempDir& dir, const std::vector<std::string>& lines) {
  // The quoted end marker keeps sh from expanding dollar signs, backquotes and backslashes, so the
  // lines come out byte for byte.
  std::string body = "cat <<'EOF_LINES'\n";
  for (const auto& l : lines) body += l + "\n";
  body += "EOF_LINES\n";
  return script(dir, "shell", body);
}

// Makes planner inputs that read variables from a map instead of the real environment, so results
// do not depend on the machine the test runs on.
LoginEnvInputs inputs_with(std::map<std::string, std::string> env, std::string shell) {
  LoginEnvInputs in;
  // The lambda owns its copy of the map, since it is called after this function has returned.
  in.getenv = [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    // A missing name gives nullopt and an empty value gives an empty string. The planner treats
    // the two differently, as the EMPTYHAS case shows.
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  in.shell = std::move(shell);
  // No program is there, so the Java locator adds nothing unless a test puts its own script in.
  in.java_home_program = "/nonexistent/java_home";
  return in;
}

TEST(LoginEnv, VariablesOfTheShellFollowTheNameAndFirstOfferRules) {
  TempDir dir;
  // A splits at its first equals sign and keeps b=c as its value. E is dropped for being empty,
  // HAS and EMPTYHAS because the process has them already, even with an empty value. The names
  // with a leading digit, a hyphen or a non-ASCII letter are refused, the first D wins, and CR
  // loses its carriage return.
  std::vector<std::string> lines = {"A=b=c", "E=", "HAS=new", "EMPTYHAS=new", "1X=1", "A-B=1", "\xC3\x89=1",
                                    "no equals sign", "D=first", "D=second", "CR=v\r"};
  // Each name on the skip list is offered with a value, and none may turn up in the plan.
  for (std::string_view skipped : brackwin::kSkippedLoginNames) lines.push_back(std::string(skipped) + "=1");
  const auto in = inputs_with({{"HAS", "old"}, {"EMPTYHAS", ""}, {"HOME", ""}}, printing_shell(dir, lines));

  const LoginEnvPlan plan = brackwin::plan_login_env(in);
  // The comparison covers order as well: variables come out in the order the shell printed them.
  EXPECT_EQ(plan.set, (Vars{{"A", "b=c"}, {"D", "first"}, {"CR", "v"}}));
}

TEST(LoginEnv, PathJoinsShellProcessFixedAndHomeEntriesWithoutRepeats) {
  TempDir dir;
  const std::string h = (dir / "h").string();
  // The shell gives /s1 and /usr/bin once its empty entry and its repeat are gone. The process
  // adds /p1 and /bin, and the fixed list then adds just the four folders still missing. The home
  // folder is never created, so its entries are added without a look at the disk.
  const auto in = inputs_with({{"HOME", h}, {"PATH", "/p1:/bin"}},
                              printing_shell(dir, {"PATH=/s1::/usr/bin:/s1"}));
  EXPECT_EQ(brackwin::plan_login_env(in).path,
            "/s1:/usr/bin:/p1:/bin:/opt/homebrew/bin:/usr/local/bin:/usr/sbin:/sbin:" + h + "/.npm-global/bin:" + h +
                "/.cargo/bin:" + h + "/.bun/bin:" + h + "/.volta/bin:" + h + "/.local/bin:" + h + "/.deno/bin");
}

TEST(LoginEnv, PathKeepsTheUsersOrderAndAddsStandardFoldersOnlyAtTheEnd) {
  TempDir dir;
  // This shell prints nothing and fails, so those cases show the inherited PATH on its own.
  const std::string failing = script(dir, "failing-shell", "exit 1\n");
  struct Case {
    std::optional<std::string> inherited;
    std::optional<std::string> shell_path;  // nullopt: the login shell fails
    std::string expected;
  };
  const Case cases[] = {
      // A folder of the user's own stays ahead of the system folders it precedes.
      {"/home/u/bin:/usr/bin:/bin", std::nullopt, "/home/u/bin:/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin:/usr/sbin:/sbin"},
      // Standard folders the user already has keep the user's place.
      {"/usr/bin:/home/u/.cargo/bin:/usr/local/bin", std::nullopt,
       "/usr/bin:/home/u/.cargo/bin:/usr/local/bin:/opt/homebrew/bin:/bin:/usr/sbin:/sbin"},
      // Empty entries go; a relative one keeps its place for the user's own shells
      // (programs are never looked up there).
      {".::/usr/bin:/bin:", std::nullopt, ".:/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin:/usr/sbin:/sbin"},
      // The login shell's entries come first, the inherited ones it lacks right after.
      {"/p1:/bin", "/s1:/p1", "/s1:/p1:/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/usr/sbin:/sbin"},
      {std::nullopt, std::nullopt, kFixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inherited.value_or("(unset)"));
    // An empty HOME keeps the home entries out, so the expected paths end with the standard
    // folders.
    std::map<std::string, std::string> env{{"HOME", ""}};
    // An unset PATH is left out of the map rather than stored empty, so the planner sees nullopt
    // for it.
    if (c.inherited) env["PATH"] = *c.inherited;
    const auto in = inputs_with(env, c.shell_path ? printing_shell(dir, {"PATH=" + *c.shell_path}) : failing);
    EXPECT_EQ(brackwin::plan_login_env(in).path, c.expected);
  }
}

TEST(LoginEnv, FirstAndroidSdkWinsAndItsToolsFollowTheHomeEntries) {
  TempDir dir;
  const std::string h = (dir / "h").string();
  // Both candidate folders exist, so the planner's order of preference decides, and the one under
  // Library must win for both variables.
  fs::create_directories(h + "/Library/Android/sdk");
  fs::create_directories(h + "/Android/Sdk");
  const auto in = inputs_with({{"HOME", h}}, script(dir, "shell", "exit 1\n"));
  const LoginEnvPlan plan = brackwin::plan_login_env(in);
  const std::string sdk = h + "/Library/Android/sdk";
  EXPECT_EQ(plan.set, (Vars{{"ANDROID_HOME", sdk}, {"ANDROID_SDK_ROOT", sdk}}));
  // Only the SDK folder itself was made, not the tool folders below it, so the tool entries are
  // derived from its path without a check of their own.
  EXPECT_NE(plan.path.find(h + "/.deno/bin:" + sdk + "/platform-tools:" + sdk + "/cmdline-tools/latest/bin:" + sdk +
                           "/emulator:" + sdk + "/tools/bin:" + sdk + "/tools"),
            std::string::npos)
      << plan.path;
}

TEST(LoginEnv, JavaHomeComesFromProcessThenShellThenSdkManThenLocator) {
  struct Case {
    const char* name;
    bool in_process;
    bool in_shell;
    bool sdkman;
    std::optional<std::string> expected;  // nullopt: not set by the import
    bool locator_runs;
  };
  // The locator runs in the shell and sdkman cases too, although its answer loses there. Of these
  // cases only the one with JAVA_HOME in the process keeps it from starting.
  const Case cases[] = {
      {"process", true, true, true, std::nullopt, false},
      {"shell", false, true, true, "/shell/java", true},
      {"sdkman", false, false, true, "SDKMAN", true},
      {"locator", false, false, false, "/located/java", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string h = (dir / "h").string();
    if (c.sdkman) fs::create_directories(h + "/.sdkman/candidates/java/current");
    std::map<std::string, std::string> env{{"HOME", h}};
    if (c.in_process) env["JAVA_HOME"] = "/process/java";
    // Without a Java line the shell still prints a valid variable, so that the case differs in the
    // missing JAVA_HOME and not in a shell without output.
    auto in = inputs_with(env, printing_shell(dir, {c.in_shell ? "JAVA_HOME=/shell/java" : "X=1"}));
    const fs::path marker = dir / "locator-ran";
    // The marker file records that the script ran, whatever becomes of its answer. The spaces
    // around the path must be trimmed to match the expected value.
    in.java_home_program = script(dir, "java_home", "touch '" + marker.string() + "'\necho '  /located/java  '\n");

    const LoginEnvPlan plan = brackwin::plan_login_env(in);
    // Stays nullopt when the plan does not set JAVA_HOME. That is right for the process case,
    // where there is nothing to import.
    std::optional<std::string> java;
    for (const auto& [name, value] : plan.set) {
      if (name == "JAVA_HOME") java = value;
    }
    std::optional<std::string> expected = c.expected;
    // The real path lies under this round's temporary folder, so the table can carry only a marker
    // for it.
    if (expected == "SDKMAN") expected = h + "/.sdkman/candidates/java/current";
    EXPECT_EQ(java, expected);
    EXPECT_EQ(fs::exists(marker), c.locator_runs);
  }
}

TEST(LoginEnv, WithoutHomeOrShellOnlyTheFixedPartsRemain) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string shell_body;
    std::string home;
  };
  // The second shell prints usable lines and then exits with 1. Its whole output must be dropped,
  // so neither /s1 nor A may appear in the plan.
  const Case cases[] = {
      {"home empty", "echo PATH=/s1\n", ""},
      {"shell fails", "echo PATH=/s1\necho A=1\nexit 1\n", (dir / "h").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto in = inputs_with({{"HOME", c.home}, {"PATH", "/p1"}}, script(dir, "shell", c.shell_body));
    const LoginEnvPlan plan = brackwin::plan_login_env(in);
    if (c.home.empty()) {
      EXPECT_EQ(plan.path, "/s1:/p1:" + kFixed);
    } else {
      EXPECT_TRUE(plan.set.empty());
      // Only the beginning is compared: the process entry, the fixed folders and the first home
      // entry. It leaves no room for the failed shell's /s1 in front.
      EXPECT_EQ(plan.path.rfind("/p1:" + kFixed + ":" + c.home + "/.npm-global/bin", 0), 0u) << plan.path;
    }
  }
}

// Counts the live members of a process group by reading the stat file of every process in /proc.
int running_in_group(pid_t group) {
  int running = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Process folders have names made of digits alone; everything else in /proc is passed over.
    if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read. The text is then empty, no parenthesis
    // is found and the entry is skipped.
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the last one marks its end. For "42 (a) b) S 1 40" the fields after it are state S,
    // parent 1 and group 40.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0, pgrp = 0;
    fields >> state >> ppid >> pgrp;
    // Zombies (Z) and dead entries (X) have stopped running and merely wait to be reaped, so they
    // do not count.
    if (pgrp == group && state != 'Z' && state != 'X') ++running;
  }
  return running;
}

TEST(LoginEnv, AHangingShellIsKilledWithItsGroupAtTheTimeOut) {
  TempDir dir;
  // The shell writes its own pid here, and the test later uses it as the group id. That holds only
  // while the launcher makes the shell the leader of its own group.
  const fs::path pid_file = dir / "pid";
  auto in = inputs_with({{"HOME", ""}},
                        script(dir, "shell", "echo $$ > '" + pid_file.string() + "'\necho A=1\nsleep 60\n"));
  // Far shorter than the script's sleep of 60 seconds, so the planner has to end the shell itself.
  in.child_timeout = std::chrono::milliseconds(300);
  const LoginEnvPlan plan = brackwin::plan_login_env(in);
  // The shell printed A=1 before it hung. Output from a shell that timed out is dropped, just like
  // that of one that failed.
  EXPECT_TRUE(plan.set.empty());
  EXPECT_EQ(plan.path, kFixed);
  // Nothing of the shell's group runs on (an ended member may wait a moment for its
  // new parent to reap it). SIGKILL is delivered when the member next runs, so a busy
  // machine may show it alive for a moment after the kill.
  const pid_t group = std::stoi(testsupport::read_file(pid_file));
  int running = running_in_group(group);
  // Looks again every 10 ms, up to 1000 times, so a slow machine gets about 10 s before the check
  // fails.
  for (int i = 0; i < 1000 && running != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running = running_in_group(group);
  }
  EXPECT_EQ(running, 0);
}

// The import changes the process it runs in, so the real thing runs in the probe.
base::process::Output probe_login_env(const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  base::process::Command command({testsupport::bwprobe_path().string(), "login-env"});
  command.env = env;
  auto out = base::process::run(command, std::chrono::seconds(60));
  EXPECT_TRUE(out.ok());
  // When the run itself failed, the caller goes on with an empty Output rather than reading a
  // result that is not there.
  return out ? *out : base::process::Output{};
}

// Looks for a whole line. The newline put in front lets the first line match too, and the one
// behind keeps A=b from matching A=b=c.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(LoginEnv, ProbeImportsAFakeShellIntoItsOwnEnvironment) {
  TempDir dir;
  const std::string shell = printing_shell(dir, {"A=b=c", "KEEP=shell", "PATH=/s1"});
  // A is removed so that the shell's value can come in, while KEEP is present and must win over
  // the shell's. JAVA_HOME is set so that no Java locator has to run.
  const auto out = probe_login_env({{"SHELL", shell}, {"HOME", ""}, {"KEEP", "mine"}, {"PATH", "/p1:/usr/bin:/bin"},
                                    {"A", std::nullopt}, {"JAVA_HOME", "/j"}});
  EXPECT_TRUE(out.status.success()) << out.err;
  EXPECT_TRUE(has_line(out.out, "A=b=c")) << out.out;
  EXPECT_TRUE(has_line(out.out, "KEEP=mine"));
  EXPECT_TRUE(has_line(out.out, "PATH=/s1:/p1:/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin:/usr/sbin:/sbin"));
}

// The application never writes its own environment once threads run: the login
// shell's answer reaches children and program lookups through the overlay. The
// overlay is once per process, so this runs in a process of its own.
TEST(LoginEnvDeathTest, ChildrenAndLookupsGetTheLoginShellsPathAndVariables) {
  // In this style the child starts the test program afresh and runs just this test, so the overlay
  // cannot have been set up by an earlier one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const fs::path bin = dir / "login-bin";
  fs::create_directories(bin);
  // The script prints a version text for any arguments, which is enough for the lookup, the
  // discovery and the version check below.
  script(dir, "login-bin/claude", "echo 'claude 9.9.9'\n");
  const std::string shell = printing_shell(dir, {"PATH=" + bin.string(), "BW_FROM_LOGIN=yes"});
  testsupport::ScopedEnv shell_env("SHELL", shell);
  testsupport::ScopedEnv home("HOME", (dir / "home").string());
  // With the variable removed from the process, a child can get its value from the login shell
  // alone.
  testsupport::ScopedEnv unset("BW_FROM_LOGIN", std::nullopt);
  testsupport::ScopedEnv java("JAVA_HOME", "/j");  // no Java locator
  // The statement runs in a child process, where a failed check would not reach the parent as a
  // test failure. It therefore collects failures in a flag, prints them and turns the flag into
  // the exit code. The final _Exit flushes no streams, hence the fflush before it.
  EXPECT_EXIT(
      {
        brackwin::expect_login_env();
        bool ok = true;
        auto fail = [&](const std::string& what) {
          std::fprintf(stderr, "%s\n", what.c_str());
          ok = false;
        };
        // Nothing asked for the overlay yet: the first launch starts it and waits.
        base::process::Command echo({"sh", "-c", "printf '%s|%s' \"$BW_FROM_LOGIN\" \"$PATH\""});
        auto out = base::process::run(echo, std::chrono::seconds(30));
        if (!out || !out->out.starts_with("yes|" + bin.string() + ":")) fail("child: " + (out ? out->out : ""));
        // The process itself is untouched.
        if (std::getenv("BW_FROM_LOGIN")) fail("the process environment was written");
        const fs::path found =
            base::process::find_in_path("claude", base::process::child_getenv("PATH").value_or(""));
        if (found != bin / "claude") fail("lookup: " + found.string());
        if (!agent::bridge::cli_installed(agent::bridge::Provider::Claude)) fail("claude not found by discovery");
        if (agent::bridge::cli_version(agent::bridge::Provider::Claude) != "9.9.9") fail("claude --version");
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(LoginEnv, RealBashLoginShellReadsTheProfile) {
  REQUIRE_PEER("bash");
  TempDir dir;
  const fs::path home = dir / "home";
  // Bash reads this file when it starts as a login shell, so the variable arrives only if the
  // import asks for one. The export is needed for it to reach the printed environment.
  testsupport::write_file(home / ".bash_profile", "export BW_LOGIN_PROBE=yes\n");
  const auto out = probe_login_env({{"SHELL", testsupport::find_program("bash").string()},
                                    {"HOME", home.string()}, {"BW_LOGIN_PROBE", std::nullopt}});
  EXPECT_TRUE(out.status.success()) << out.err;
  EXPECT_TRUE(has_line(out.out, "BW_LOGIN_PROBE=yes")) << out.out;
}

}  // namespace
