#include "base/child_groups.h"

#include <signal.h>
#include <sys/wait.h>

#include <dirent.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/file_io.h"

namespace base::process {
namespace {

struct Groups {
  std::mutex mu;
  std::condition_variable changed;
  std::unordered_map<pid_t, GroupKind> live;
};

// Never destroyed: children are reaped by threads that may outlive static destruction.
Groups& groups() {
  static Groups* g = new Groups();
  return *g;
}

}  // namespace

void track_group(pid_t group, GroupKind kind) {
  if (group <= 0) return;
  std::lock_guard lock(groups().mu);
  groups().live[group] = kind;
}

void forget_group(pid_t group) {
  {
    std::lock_guard lock(groups().mu);
    groups().live.erase(group);
  }
  groups().changed.notify_all();
}

bool tracked(pid_t group) {
  std::lock_guard lock(groups().mu);
  return groups().live.count(group) != 0;
}

void end_child_groups(std::chrono::milliseconds hangup_wait) {
  auto& g = groups();
  std::unique_lock lock(g.mu);
  auto shells_left = [&] {
    for (const auto& [pid, kind] : g.live) {
      if (kind != GroupKind::Plain) return true;
    }
    return false;
  };
  for (const auto& [pid, kind] : g.live) {
    if (kind != GroupKind::Terminal) continue;
    ::kill(pid, SIGHUP);
    ::kill(pid, SIGCONT);
  }
  // A shell's end is seen by its reaper, which forgets its group.
  g.changed.wait_for(lock, hangup_wait, [&] { return !shells_left(); });
  for (const auto& [pid, kind] : g.live) ::kill(-pid, SIGKILL);
}

namespace {

// The group and session of process `pid` from /proc/<pid>/stat ("pid (comm) state ppid
// pgrp session ..."); the name may hold spaces and parentheses, so the fields are read
// after its last ')'. False when the process is gone.
bool group_and_session(const char* pid, pid_t& group, pid_t& session) {
  const auto text = read_whole_file(std::string("/proc/") + pid + "/stat");
  if (!text) return false;
  const size_t close_paren = text->rfind(')');
  if (close_paren == std::string::npos) return false;
  char state;
  int ppid, pgrp, sid;
  if (std::sscanf(text->c_str() + close_paren + 1, " %c %d %d %d", &state, &ppid, &pgrp, &sid) != 4) return false;
  group = pgrp;
  session = sid;
  return true;
}

// How process `pid` disposes of SIGHUP, from the masks in /proc/<pid>/status.
enum class HangUpAction { Default, Ignored, Caught, Gone };

HangUpAction hang_up_action(const char* pid) {
  const auto text = read_whole_file(std::string("/proc/") + pid + "/status");
  if (!text) return HangUpAction::Gone;
  auto mask = [&](const char* field) -> unsigned long long {
    const size_t at = text->find(field);
    return at == std::string::npos ? 0 : std::strtoull(text->c_str() + at + std::strlen(field), nullptr, 16);
  };
  const unsigned long long bit = 1ULL << (SIGHUP - 1);
  if (mask("SigIgn:") & bit) return HangUpAction::Ignored;
  if (mask("SigCgt:") & bit) return HangUpAction::Caught;
  return HangUpAction::Default;
}

// Calls `fn(pid text, group)` for every process of `session` but its leader.
template <typename Fn>
void for_each_member(pid_t session, Fn&& fn) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    pid_t group = 0, sid = 0;
    if (!group_and_session(e->d_name, group, sid) || sid != session) continue;
    if (std::atoi(e->d_name) == session || group <= 0) continue;
    fn(e->d_name, group);
  }
  ::closedir(proc);
}

void hang_up_group(pid_t group) {
  ::kill(-group, SIGHUP);
  ::kill(-group, SIGCONT);
}

}  // namespace

size_t hang_up_session(pid_t session) {
  if (session <= 0) return 0;
  std::unordered_set<pid_t> hung_up;
  for_each_member(session, [&](const char*, pid_t group) {
    if (hung_up.insert(group).second) hang_up_group(group);
  });
  return hung_up.size();
}

void hang_up_stragglers(pid_t session, std::chrono::milliseconds settle) {
  if (session <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + settle;
  for (;;) {
    bool waiting = false;
    std::unordered_set<pid_t> hung_up;
    for_each_member(session, [&](const char* pid, pid_t group) {
      switch (hang_up_action(pid)) {
        case HangUpAction::Default:
          // Alive with the default action after a hang-up: it missed the signal, or
          // has not run since it came.
          if (hung_up.insert(group).second) hang_up_group(group);
          waiting = true;
          break;
        case HangUpAction::Caught:
          // Maybe a job still running the shell's handler before its exec.
          waiting = true;
          break;
        case HangUpAction::Ignored:
        case HangUpAction::Gone:
          break;
      }
    });
    if (!waiting || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

pid_t reap_tracked(pid_t pid, int* status, bool block) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, options);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0 && info.si_pid == 0) return 0;  // still running
  // Ended (a zombie until the wait below), or not ours to wait for any more: either way
  // its id is no longer one to signal.
  forget_group(pid);
  pid_t r;
  do {
    r = ::waitpid(pid, status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace base::process
