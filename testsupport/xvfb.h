#pragma once
// An X server of the test's own (Xvfb) and small helpers to drive real windows on it,
// shared by the UI layer's tests and the application's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/testsupport.h"

namespace testsupport {

inline bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

inline pid_t spawn(const std::vector<std::string>& argv, const std::string& display) {
  pid_t pid = fork();
  if (pid == 0) {
    // Ends with the test process, and never holds its output open: a test runner waits
    // for that output to close.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int st;
  waitpid(pid, &st, 0);
}

// Output of a command run through the shell with DISPLAY set; arguments are ours.
inline std::string run(const std::string& display, const std::string& cmd) {
  std::string full = "DISPLAY=" + display + " " + cmd + " 2>&1";
  FILE* f = popen(full.c_str(), "r");
  if (!f) return "";
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  pclose(f);
  return out;
}

// Moves the pointer to (x, y) of window `wid` and returns once it is there. xdotool's
// --sync waits for the pointer to move, and when it already rests at the target (a
// fixture after another in the same place) it waits 15 s for a motion that never comes;
// a step one pixel aside first makes both moves real.
inline void rest_pointer(const std::string& display, const std::string& wid, int x, int y) {
  run(display, "xdotool mousemove --sync --window " + wid + " " + std::to_string(x + 1) + " " + std::to_string(y) +
                   " mousemove --sync --window " + wid + " " + std::to_string(x) + " " + std::to_string(y));
}

template <typename F>
bool wait_for(F&& cond) {
  // Generous: this waits for another process, it does not measure anything. Bounded by
  // the time spent, not by the number of checks: a check that itself takes seconds (a
  // screenshot and a comparison on a loaded machine) must still end in a failed wait
  // that reports, not in a test the runner kills.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Waits until a stand-in command's log holds whole lines. A shell stand-in's `>>`
// creates the file before it writes the line, so existing is not enough.
inline bool wait_for_whole_lines(const std::filesystem::path& log) {
  return wait_for([&] { return std::filesystem::exists(log) && read_file(log).ends_with("\n"); });
}

class Xvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "xdotool"}) REQUIRE_PEER(p);
    // Xvfb picks a free display number itself and writes it to the pipe once it
    // listens, so parallel tests never share or race for a display. -noreset: by
    // default the server resets whenever its last client leaves, and a connection
    // arriving meanwhile is dropped; a test polling with xdotool while the application
    // starts makes that happen (the application then found no display).
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1440x900x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(fds[1]);
    ASSERT_GT(pid, 0);
    xvfb_ = pid;
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
  }
  void TearDown() override { stop(xvfb_); }

  std::string display_;
  pid_t xvfb_ = -1;
};

}  // namespace testsupport
