// A stand-in for a command-line agent, built twice (as `claude` and `codex`). It records
// how it was started and what it read, then plays a script from the environment.
//
// Environment (PREFIX is FAKE_CLAUDE or FAKE_CODEX):
//   PREFIX_DIR        record directory; run N writes run-N/{argv,cwd,env,stdin,pid}
//   PREFIX_SCRIPT_N   the script of run N, else PREFIX_SCRIPT
// Script: one step per line:
//   out TEXT | err TEXT   print a line on stdout / stderr
//   outhex HEX | errhex HEX   print the decoded bytes and "\n" on stdout / stderr
//   read                  wait for one stdin line and record it (EOF: go on)
//   readall               record stdin lines until EOF
//   sleep MS | exit CODE | close_stdin
//   raise SIGNAL          end by that signal (its default action)
//   grandchild            start a child in the same group that sleeps for a minute

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef FAKE_PREFIX
#error FAKE_PREFIX must be defined
#endif

namespace {

std::string env_or(const std::string& name, const std::string& fallback) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : fallback;
}

void append(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::app | std::ios::binary);
  f << data;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

bool read_line(std::string& line) {
  line.clear();
  char c;
  for (;;) {
    ssize_t n = ::read(0, &c, 1);
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = FAKE_PREFIX;
  const std::string dir = env_or(prefix + "_DIR", "");
  std::string run_dir;
  int run = 0;
  if (!dir.empty()) {
    for (run = 1;; ++run) {
      run_dir = dir + "/run-" + std::to_string(run);
      if (::mkdir(run_dir.c_str(), 0700) == 0) break;
      if (errno != EEXIST) return 90;
    }
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + '\0';
    append(run_dir + "/argv", args);
    char cwd[4096];
    append(run_dir + "/cwd", getcwd(cwd, sizeof cwd) ? cwd : "?");
    std::string env;
    for (const char* var : {"PATH", "NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE"}) {
      if (const char* v = std::getenv(var)) env += std::string(var) + "=" + v + '\0';
    }
    append(run_dir + "/env", env);
    append(run_dir + "/pid", std::to_string(getpid()) + " " + std::to_string(getpgrp()));
    append(run_dir + "/stdin", "");
  }
  const std::string script = env_or(prefix + "_SCRIPT_" + std::to_string(run), env_or(prefix + "_SCRIPT", ""));
  std::istringstream steps(script);
  std::string step;
  while (std::getline(steps, step)) {
    const size_t sp = step.find(' ');
    const std::string op = step.substr(0, sp);
    const std::string arg = sp == std::string::npos ? "" : step.substr(sp + 1);
    if (op == "out") {
      std::cout << arg << '\n' << std::flush;
    } else if (op == "outhex") {
      std::cout << from_hex(arg) << '\n' << std::flush;
    } else if (op == "err") {
      std::cerr << arg << '\n' << std::flush;
    } else if (op == "errhex") {
      std::cerr << from_hex(arg) << '\n' << std::flush;
    } else if (op == "read") {
      std::string line;
      if (read_line(line) && !run_dir.empty()) append(run_dir + "/stdin", line + "\n");
    } else if (op == "readall") {
      std::string line;
      while (read_line(line)) {
        if (!run_dir.empty()) append(run_dir + "/stdin", line + "\n");
      }
    } else if (op == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg)));
    } else if (op == "exit") {
      return std::stoi(arg);
    } else if (op == "raise") {
      std::fflush(nullptr);
      ::signal(std::stoi(arg), SIG_DFL);
      ::raise(std::stoi(arg));
    } else if (op == "close_stdin") {
      ::close(0);
    } else if (op == "grandchild") {
      pid_t pid = fork();
      if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        _exit(0);
      }
      if (!run_dir.empty()) append(run_dir + "/grandchild", std::to_string(pid));
    }
  }
  return 0;
}
