#pragma once
// The login shell's environment, imported once at start so that every later child
// process (the CLI agents, language servers, git, the terminal pane, Android and Java
// tools) finds the user's tools as a terminal would.
//
// The work is split so that the rules can be checked without touching the process:
// `plan_login_env` computes what would change from its inputs (running the shell and
// the Java locator as children), `expect_login_env` feeds it the real environment and
// hands the result to the children's environment overlay (base/child_env.h). The
// process's own environment is never written: by the time the shell answers, other
// threads read it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brackwin {

// The 12 shell variables that describe the shell itself, not the user's tools.
inline constexpr std::string_view kSkippedLoginNames[] = {
    "_",       "PWD",       "PS1",       "SHLVL",          "LINES",           "OLDPWD",
    "PROMPT",  "COLUMNS",   "XPC_FLAGS", "TERM_SESSION_ID", "XPC_SERVICE_NAME", "SECURITYSESSIONID"};

struct LoginEnvInputs {
  // Reads one variable of the process; nullopt when absent (an empty value is present).
  std::function<std::optional<std::string>(const std::string&)> getenv;
  // The login shell; empty: SHELL, else "/bin/zsh" when it exists, else "/bin/sh".
  std::string shell;
  // The Java locator; run only when it exists and JAVA_HOME is absent.
  std::string java_home_program = "/usr/libexec/java_home";
  // Each of the two children gets this long, then its process group is killed.
  std::chrono::milliseconds child_timeout{5000};
};

// What the import changes: variables to set, in order, and the new PATH.
struct LoginEnvPlan {
  std::vector<std::pair<std::string, std::string>> set;
  std::string path;
};

// The shell named by SHELL (when it is valid text), else "/bin/zsh" when it exists,
// else "/bin/sh".
std::string login_shell(const LoginEnvInputs& inputs);

// The whole computation from the shell's output (nullopt: the shell failed), without
// running anything but the Java locator when `run_java_home` is set.
LoginEnvPlan plan_from_shell_output(const std::optional<std::string>& shell_output,
                                    const LoginEnvInputs& inputs, bool run_java_home = true);

// Runs the login shell with "-lc env" and then plans the import.
LoginEnvPlan plan_login_env(const LoginEnvInputs& inputs);

// The overlay of the real thing: reads the process environment, runs the shell and
// gives what the import changes (the variables, then PATH). Slow: call it off the UI
// thread.
std::vector<std::pair<std::string, std::string>> login_env_overlay();

// Every child launched from now on gets the login shell's variables and PATH, and
// waits for them; the shell runs when `base::process::start_environment_overlay` asks
// (or the first launch needs it). Call it while the process has only its main thread.
void expect_login_env();

}  // namespace brackwin
