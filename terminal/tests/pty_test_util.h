#pragma once
// Helpers for tests that drive a real shell: waiting on the screen instead of sleeping,
// and reading the process table.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "terminal/pty_terminal.h"

namespace terminal::testing {

// Polls `pred` until it holds or the time-out passes (a failure guard, not a timing
// check).
bool eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

std::vector<std::string> screen_rows(const TermSnapshot& snap);
bool has_line(const PtyTerminal& term, const std::string& line);
// Index of the first history line equal to `line`.
std::optional<size_t> find_line(const std::vector<std::string>& lines, const std::string& line);
bool has_line_starting(const PtyTerminal& term, const std::string& prefix);

struct ProcInfo {
  pid_t pid = 0;
  char state = '?';
  pid_t pgrp = 0;
  pid_t session = 0;
  std::string comm;
};
std::optional<ProcInfo> proc_info(pid_t pid);
// Processes of a session that are not zombies.
std::vector<ProcInfo> live_session_members(pid_t sid);
bool session_runs(pid_t sid, const std::string& comm);
// One line per process: pid, name, state, group, and its signal state (pending,
// blocked, ignored, caught) from /proc, so a failure says why something is still there.
std::string describe_processes(const std::vector<ProcInfo>& processes);
size_t open_fd_count();

// The prompt start_bash sets, so that tests can tell when the shell waits for input.
inline constexpr const char* kPrompt = "PROMPT>";
// Waits until the last line containing `marker` is followed by a fresh prompt (the shell has
// finished the command and turned its prompt modes on again).
bool wait_for_prompt_after(const PtyTerminal& term, const std::string& marker);
bool has_line_containing(const PtyTerminal& term, const std::string& part);

// Spawns bash as a login shell in `cwd` with LANG=C.UTF-8 and waits for its first
// prompt. Fails the test when bash is missing.
PtyTerminal start_bash(const std::string& cwd, uint16_t rows = 14, uint16_t cols = 80);

}  // namespace terminal::testing
