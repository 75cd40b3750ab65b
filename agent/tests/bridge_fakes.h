#pragma once
// The fake `claude` and `codex` installed in a test directory, with helpers to read what
// they recorded and to wait for what they do.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/bridge/cli_bridge.h"
#include "testsupport/testsupport.h"

#ifndef BRIDGE_FAKE_CLAUDE
#error BRIDGE_FAKE_CLAUDE must name the built fake claude
#endif

namespace agent::bridge::testing {

namespace fs = std::filesystem;

// Polls `pred` until it holds or a generous limit passes (the limit only keeps a broken
// test from hanging; nothing is asserted about time).
inline bool wait_until(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The process state letter from /proc ('Z' zombie), or 0 when it is gone.
inline char proc_state(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(f, s)) return 0;
  size_t close = s.rfind(')');
  return close == std::string::npos || close + 2 >= s.size() ? 0 : s[close + 2];
}
inline bool alive(pid_t pid) {
  char st = proc_state(pid);
  return st != 0 && st != 'Z' && st != 'X';
}
// Sends `sig` to `pid` only while that pid is still a process whose environment holds
// `env_entry` ("NAME=value"). A pid read from a run record may by now belong to an
// unrelated process (pids are reused quickly on a busy machine), which a plain kill
// would end. The pidfd pins the process that was checked.
inline void signal_if_still(pid_t pid, const std::string& env_entry, int sig) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  std::ifstream f("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string env((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (('\0' + env).find('\0' + env_entry + '\0') != std::string::npos) {
    (void)::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
  }
  ::close(fd);
}

// Clock ticks since boot, the unit of a process's start time in /proc.
inline unsigned long long ticks_since_boot() {
  std::ifstream f("/proc/uptime");
  double seconds = 0;
  f >> seconds;
  return static_cast<unsigned long long>(seconds * static_cast<double>(sysconf(_SC_CLK_TCK))) + 1;
}

// Every living process whose group is `pgid` and that started no later than
// `started_by` (so that a group id reused by an unrelated newcomer is not counted).
inline std::vector<pid_t> living_group_members(pid_t pgid, unsigned long long started_by = ~0ull) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(it->path() / "stat");
    std::string s;
    if (!std::getline(f, s)) continue;
    size_t close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    char state;
    long ppid, pgrp;
    rest >> state >> ppid >> pgrp;
    // Field 22 (starttime) is the 20th after the command name.
    std::string skip;
    for (int i = 0; i < 16; ++i) rest >> skip;
    unsigned long long start = 0;
    rest >> start;
    if (pgrp == pgid && state != 'Z' && state != 'X' && start <= started_by) {
      out.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return out;
}

class FakeAgents {
 public:
  FakeAgents() {
    fs::create_directories(bin());
    fs::create_directories(cwd());
    fs::create_directories(records(Provider::Claude));
    fs::create_directories(records(Provider::Codex));
    fs::copy_file(BRIDGE_FAKE_CLAUDE, bin() / "claude");
    fs::copy_file(BRIDGE_FAKE_CODEX, bin() / "codex");
  }

  fs::path bin() const { return dir_ / "bin"; }
  fs::path cwd() const { return dir_ / "work"; }
  fs::path root() const { return dir_.path(); }
  fs::path records(Provider p) const { return dir_ / (p == Provider::Claude ? "rec-claude" : "rec-codex"); }
  fs::path run_dir(Provider p, int run) const { return records(p) / ("run-" + std::to_string(run)); }

  // Scripts and variables for the children started from now on.
  void script(Provider p, const std::string& steps, int run = 0) {
    std::string key = p == Provider::Claude ? "FAKE_CLAUDE_SCRIPT" : "FAKE_CODEX_SCRIPT";
    if (run > 0) key += "_" + std::to_string(run);
    (*env_)[key] = steps;
  }
  void set_self_exe(std::optional<std::string> exe) { *self_exe_ = std::move(exe); }

  CliHost host() const {
    auto env = env_;
    auto exe = self_exe_;
    const std::string path = bin().string();
    const std::string claude_dir = records(Provider::Claude).string();
    const std::string codex_dir = records(Provider::Codex).string();
    return CliHost{[env, path, claude_dir, codex_dir](base::process::Command& c) {
                     c.env.emplace_back("PATH", path);
                     c.env.emplace_back("FAKE_CLAUDE_DIR", claude_dir);
                     c.env.emplace_back("FAKE_CODEX_DIR", codex_dir);
                     for (const auto& [k, v] : *env) c.env.emplace_back(k, v);
                   },
                   [exe] { return *exe; }};
  }

  // The pid file is the last one a run writes before its script starts.
  bool has_run(Provider p, int run) const { return !read_if_present(run_dir(p, run) / "pid").empty(); }
  static std::string read_if_present(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::vector<std::string> argv(Provider p, int run) const {
    std::string raw = testsupport::read_file(run_dir(p, run) / "argv");
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t z; (z = raw.find('\0', start)) != std::string::npos; start = z + 1) out.push_back(raw.substr(start, z - start));
    return out;
  }
  std::map<std::string, std::string> env(Provider p, int run) const {
    std::string raw = testsupport::read_file(run_dir(p, run) / "env");
    std::map<std::string, std::string> out;
    size_t start = 0;
    for (size_t z; (z = raw.find('\0', start)) != std::string::npos; start = z + 1) {
      std::string kv = raw.substr(start, z - start);
      out[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    }
    return out;
  }
  std::string stdin_of(Provider p, int run) const {
    std::error_code ec;
    if (!fs::exists(run_dir(p, run) / "stdin", ec)) return {};
    return testsupport::read_file(run_dir(p, run) / "stdin");
  }
  pid_t pid(Provider p, int run) const {
    return static_cast<pid_t>(std::stol(testsupport::read_file(run_dir(p, run) / "pid")));
  }
  bool wait_run(Provider p, int run) const {
    return wait_until([&] { return has_run(p, run); });
  }

 private:
  testsupport::TempDir dir_;
  std::shared_ptr<std::map<std::string, std::string>> env_ = std::make_shared<std::map<std::string, std::string>>();
  std::shared_ptr<std::optional<std::string>> self_exe_ = std::make_shared<std::optional<std::string>>();
};

// Polls the bridge, collecting events, until `done` holds for what was collected.
inline std::vector<BridgeEvent> poll_until(CliBridge& bridge, const std::function<bool(const std::vector<BridgeEvent>&)>& done) {
  std::vector<BridgeEvent> all;
  wait_until([&] {
    for (auto& e : bridge.poll()) all.push_back(std::move(e));
    return done(all);
  });
  return all;
}

inline bool has_event(const std::vector<BridgeEvent>& events, const BridgeEvent& want) {
  for (const auto& e : events) {
    if (e == want) return true;
  }
  return false;
}

inline std::vector<std::string> described(const std::vector<BridgeEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

// A stand-in script that replays what the real `codex` printed (agent/tests/fixtures/
// codex/NAME.*): its standard error, then its standard output line by line, then `tail`.
inline std::string codex_capture_script(const std::string& name, const std::string& tail) {
  const fs::path dir = testsupport::source_dir() / "agent/tests/fixtures/codex";
  std::string script;
  for (const auto& [file, step] : {std::pair<std::string, std::string>{name + ".stderr.txt", "err "},
                                   std::pair<std::string, std::string>{name + ".stdout.jsonl", "out "}}) {
    std::istringstream lines(testsupport::read_file(dir / file));
    for (std::string line; std::getline(lines, line);) script += step + line + "\n";
  }
  return script + tail;
}

}  // namespace agent::bridge::testing
