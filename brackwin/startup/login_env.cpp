/*
 * Works out which environment variables and which PATH child processes should get, by running the
 * user's login shell and merging its output with our own environment and well-known folders. A
 * Collector gathers the candidates, and the first one offered wins, so the order of the calls is
 * the order of precedence. Our own environment is only read; the result is returned as a list of
 * pairs. A shell that fails or times out costs only its own share, as the other sources still fill
 * the plan.
 */
#include "brackwin/startup/login_env.h"

#include <stdlib.h>

#include <filesystem>

#include "base/child_env.h"
#include "base/process.h"
#include "base/utf8.h"
#include "braklog/braklog.h"

namespace brackwin {

namespace {

namespace fs = std::filesystem;

// Text that is not valid UTF-8 is treated like an unset variable.
std::optional<std::string> valid_text(const std::optional<std::string>& value) {
  if (!value || !base::utf8::is_valid(*value)) return std::nullopt;
  return value;
}

bool is_dir(const std::string& path) {
  // With an error_code the check does not throw: a path that cannot be examined counts as no
  // directory.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool valid_name(std::string_view name) {
  if (name.empty() || !(is_ascii_letter(name[0]) || name[0] == '_')) return false;
  for (char c : name) {
    if (!(is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool skipped_name(std::string_view name) {
  for (std::string_view s : kSkippedLoginNames) {
    if (s == name) return true;
  }
  return false;
}

class Collector {
 public:
  explicit Collector(const LoginEnvInputs& inputs) : inputs_(inputs) {}

  void path_entry(std::string_view entry) {
    // In PATH an empty entry means the current directory; none is carried over.
    if (entry.empty()) return;
    for (const auto& e : entries_) {
      if (e == entry) return;
    }
    entries_.emplace_back(entry);
  }
  // "/a::/b" yields "/a", an empty piece that path_entry drops, and "/b". The last piece has no
  // colon after it and ends the loop.
  void path_list(std::string_view list) {
    size_t start = 0;
    while (true) {
      const size_t colon = list.find(':', start);
      path_entry(list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  void offer(std::string_view name, std::string_view value) {
    // A variable that our environment already has is left out of the plan, even when it is set to
    // an empty text.
    if (value.empty() || inputs_.getenv(std::string(name))) return;
    for (const auto& [n, v] : pending_) {
      if (n == name) return;
    }
    pending_.emplace_back(std::string(name), std::string(value));
  }

  // Moves the gathered variables out, so it is called once, at the end.
  LoginEnvPlan finish() {
    LoginEnvPlan plan;
    plan.set = std::move(pending_);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (i) plan.path += ':';
      plan.path += entries_[i];
    }
    return plan;
  }

 private:
  const LoginEnvInputs& inputs_;
  std::vector<std::string> entries_;
  std::vector<std::pair<std::string, std::string>> pending_;
};

void take_shell_output(std::string_view text, Collector& out) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Split at the first "=", so "A=b=c" gives the name A and the value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (!valid_name(name) || skipped_name(name)) continue;
    // PATH is merged entry by entry; offer would drop it whenever our own environment has one.
    if (name == "PATH") {
      out.path_list(value);
    } else {
      out.offer(name, value);
    }
  }
}

// A child that may hang (a login script waiting for input, a broken Java locator) must
// not hold up the start: stdin is the null device and the group dies at the time-out.
std::optional<std::string> run_captured(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
  base::process::Command command(std::move(argv));
  // These children are where the overlay comes from: they see our environment alone.
  command.without_overlay = true;
  command.stdin_mode = base::process::Stdio::Null;
  command.stderr_mode = base::process::Stdio::Null;
  auto result = base::process::run(command, timeout);
  // No start, a time-out and a non-zero exit all count as no output, so partial text is not used.
  if (!result || result->timed_out || !result->status.success()) return std::nullopt;
  return base::utf8::lossy(result->out);
}

}  // namespace

// Takes the first of: the shell set in the inputs, SHELL, zsh if it exists, sh.
std::string login_shell(const LoginEnvInputs& inputs) {
  if (!inputs.shell.empty()) return inputs.shell;
  if (auto shell = valid_text(inputs.getenv("SHELL"))) return *shell;
  std::error_code ec;
  if (fs::exists("/bin/zsh", ec)) return "/bin/zsh";
  return "/bin/sh";
}

LoginEnvPlan plan_from_shell_output(const std::optional<std::string>& shell_output,
                                    const LoginEnvInputs& inputs, bool run_java_home) {
  Collector out(inputs);
  if (shell_output) take_shell_output(*shell_output, out);
  // The user's own entries keep their order, the inherited ones right after the
  // shell's; the standard folders only fill in what is missing, at the end, so that a
  // system folder never moves in front of a folder the user put first.
  if (auto path = valid_text(inputs.getenv("PATH"))) out.path_list(*path);

  // Entries already present keep their place. With "/a:/usr/bin" from the shell and "/usr/bin:/b"
  // inherited, the list is /a, /usr/bin, /b, and then the standard folders except /usr/bin.
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    out.path_entry(dir);
  }

  const std::string home = valid_text(inputs.getenv("HOME")).value_or("");
  if (!home.empty()) {
    // These folders are added without checking that they exist, unlike the SDK folders below.
    for (const char* rel : {".npm-global/bin", ".cargo/bin", ".bun/bin", ".volta/bin", ".local/bin", ".deno/bin"}) {
      out.path_entry(home + "/" + rel);
    }
    for (const char* rel : {"/Library/Android/sdk", "/Android/Sdk"}) {
      const std::string sdk = home + rel;
      // The first SDK folder that exists is used and the loop ends there, so entries of two SDKs
      // are not mixed.
      if (!is_dir(sdk)) continue;
      out.offer("ANDROID_HOME", sdk);
      out.offer("ANDROID_SDK_ROOT", sdk);
      for (const char* sub : {"platform-tools", "cmdline-tools/latest/bin", "emulator", "tools/bin", "tools"}) {
        out.path_entry(sdk + "/" + sub);
      }
      break;
    }
    const std::string sdkman_java = home + "/.sdkman/candidates/java/current";
    // Offered before the locator program below runs, so an sdkman Java takes precedence over its
    // answer; a JAVA_HOME from the login shell precedes both.
    if (is_dir(sdkman_java)) out.offer("JAVA_HOME", sdkman_java);
  }

  if (run_java_home && !inputs.getenv("JAVA_HOME") && !inputs.java_home_program.empty()) {
    std::error_code ec;
    if (fs::exists(inputs.java_home_program, ec)) {
      if (auto java = run_captured({inputs.java_home_program}, inputs.child_timeout)) {
        // The program's output ends in a line break, which must not become part of the path.
        out.offer("JAVA_HOME", base::utf8::trim(*java));
      }
    }
  }

  return out.finish();
}

LoginEnvPlan plan_login_env(const LoginEnvInputs& inputs) {
  // "-l" makes it a login shell, which reads the user's profile files, and "-c env" prints the
  // resulting variables one per line.
  const std::optional<std::string> output = run_captured({login_shell(inputs), "-lc", "env"}, inputs.child_timeout);
  return plan_from_shell_output(output, inputs);
}

std::vector<std::pair<std::string, std::string>> login_env_overlay() {
  LoginEnvInputs inputs;
  // Our own environment, as it was at start (it is never written since).
  inputs.getenv = [](const std::string& name) -> std::optional<std::string> {
    const char* value = ::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
  LoginEnvPlan plan = plan_login_env(inputs);
  std::vector<std::pair<std::string, std::string>> overlay = std::move(plan.set);
  // Added even though our environment has a PATH, because this one is the merged list. It cannot
  // appear twice, as take_shell_output keeps the name out of plan.set.
  overlay.emplace_back("PATH", std::move(plan.path));
  return overlay;
}

void expect_login_env() {
  // The shell runs inside this callback, so its run time falls wherever base::process calls it.
  base::process::expect_environment_overlay([] {
    braklog::info("brackwin", "로그인 셸 환경 읽기 시작");
    auto overlay = login_env_overlay();
    braklog::info("brackwin", "로그인 셸 환경 읽음: 변수 {}개", overlay.size());
    return overlay;
  });
}

}  // namespace brackwin
