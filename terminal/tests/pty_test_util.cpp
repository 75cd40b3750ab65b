/*
 * Polls a live terminal and the Linux process table so that tests can wait for a state rather than
 * guess how long it takes. The text helpers each fetch the history anew on every call, which lets
 * them serve as predicates for the polling loop. Process queries parse one stat record per pid,
 * and the session scan filters those records by session id. Starting a shell ties both halves
 * together: it spawns bash, sets a known prompt and returns once that prompt shows.
 */
#include "terminal/tests/pty_test_util.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport/testsupport.h"

namespace terminal::testing {

// The predicate is tested before the clock, so it runs at least once even with a zero time-out,
// and once more after a sleep that crosses the deadline.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<std::string> screen_rows(const TermSnapshot& snap) {
  std::vector<std::string> rows;
  for (uint16_t r = 0; r < snap.rows; ++r) {
    std::string text;
    for (uint16_t c = 0; c < snap.cols; ++c) text += snap.at(r, c).contents;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    rows.push_back(text);
  }
  return rows;
}

std::optional<size_t> find_line(const std::vector<std::string>& lines, const std::string& line) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line) return i;
  }
  return std::nullopt;
}

bool has_line(const PtyTerminal& term, const std::string& line) {
  return find_line(term.history_lines(), line).has_value();
}

bool has_line_starting(const PtyTerminal& term, const std::string& prefix) {
  for (const auto& l : term.history_lines()) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::optional<ProcInfo> proc_info(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The name may itself hold spaces and parentheses, so it spans from the first '(' to the last
  // ')': "42 (a) b) S 1 42 42" gives "a) b".
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcInfo info;
  info.pid = pid;
  info.comm = stat.substr(open + 1, close - open - 1);
  // Skips the ") " after the name, so that the next character read is the state.
  std::istringstream rest(stat.substr(close + 2));
  pid_t ppid;
  rest >> info.state >> ppid >> info.pgrp >> info.session;
  return info;
}

std::vector<ProcInfo> live_session_members(pid_t sid) {
  std::vector<ProcInfo> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Names such as "self" parse to 0 and are passed over; only all-digit entries are processes.
    if (pid <= 0 || *end != 0) continue;
    auto info = proc_info(pid_t(pid));
    // A process can end between the listing and the read of its stat, which leaves no info here.
    if (info && info->session == sid && info->state != 'Z') out.push_back(*info);
  }
  ::closedir(dir);
  return out;
}

bool session_runs(pid_t sid, const std::string& comm) {
  for (const auto& p : live_session_members(sid)) {
    if (p.comm == comm) return true;
  }
  return false;
}

std::string describe_processes(const std::vector<ProcInfo>& processes) {
  std::string out;
  for (const auto& p : processes) {
    out += std::to_string(p.pid) + " " + p.comm + " state " + p.state + " group " + std::to_string(p.pgrp);
    std::ifstream status("/proc/" + std::to_string(p.pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      for (const char* key : {"SigPnd:", "ShdPnd:", "SigBlk:", "SigIgn:", "SigCgt:"}) {
        if (line.rfind(key, 0) == 0) out += " " + line;
      }
    }
    out += "\n";
  }
  return out;
}

size_t open_fd_count() {
  size_t n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n - 1;  // the directory stream itself
}

bool wait_for_prompt_after(const PtyTerminal& term, const std::string& marker) {
  return eventually([&] {
    auto lines = term.history_lines();
    size_t i = lines.size();
    while (i > 0 && lines[i - 1].find(marker) == std::string::npos) --i;
    // i is now one past the last line with the marker: found at index 2, the prompt search starts
    // at 3. Zero means no line has it.
    if (i == 0) return false;
    for (; i < lines.size(); ++i) {
      if (lines[i].rfind(kPrompt, 0) == 0) return true;
    }
    return false;
  });
}

bool has_line_containing(const PtyTerminal& term, const std::string& part) {
  for (const auto& l : term.history_lines()) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

PtyTerminal start_bash(const std::string& cwd, uint16_t rows, uint16_t cols) {
  testsupport::ScopedEnv lang("LANG", "C.UTF-8");
  testsupport::ScopedEnv ps1("PS1", "$ ");
  auto term = PtyTerminal::spawn("/bin/bash", cwd, rows, cols);
  if (!term.ok()) {
    ADD_FAILURE() << term.error().chain();
    // A recorded failure does not stop the function, and without a terminal there is nothing to
    // return.
    std::abort();
  }
  PtyTerminal t = std::move(term).value();
  // A marker echoed through the shell shows that it reads input.
  t.write("PS1='" + std::string(kPrompt) + " '; echo sta''rted\r");
  // The typed command shows sta''rted, which lacks the marker, so only echo's output can match.
  if (!wait_for_prompt_after(t, "started")) ADD_FAILURE() << "bash never answered";
  return t;
}

}  // namespace terminal::testing
