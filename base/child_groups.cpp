#include "base/child_groups.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unordered_map>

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
