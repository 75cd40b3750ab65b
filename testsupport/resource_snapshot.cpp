#include "testsupport/resource_snapshot.h"

#include <dirent.h>
#include <limits.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/spawn_observer.h"

namespace testsupport {
namespace {

std::mutex& groups_mutex() {
  static std::mutex m;
  return m;
}

// Each group or session the facility created, with its leader's start time. Pids wrap
// around: once a group has emptied, its number can lead an unrelated process's group,
// which must not count as ours. The list's room is taken once, before any baseline, so
// that watching does not show up as heap growth of the run it watches.
struct Watched {
  pid_t id;
  unsigned long long start;
  uint64_t seq;  // the order in which the groups were heard of
};
uint64_t next_seq = 0;  // guarded by groups_mutex()
std::vector<Watched>& groups() {
  static std::vector<Watched> g = [] {
    std::vector<Watched> v;
    v.reserve(1u << 18);
    return v;
  }();
  return g;
}

std::vector<std::string> numeric_entries(const char* path) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(path);
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') out.emplace_back(e->d_name);
  }
  ::closedir(dir);
  return out;
}

bool read_row(pid_t pid, ProcessRow& row) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  // The name sits in parentheses and may itself hold spaces and parentheses.
  const size_t open = line.find('(');
  const size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  row.pid = pid;
  row.comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  rest >> row.state >> row.ppid >> row.pgrp >> row.session;
  // Fields 7 to 21, then the start time (field 22).
  std::string skipped;
  for (int field = 7; field <= 21 && rest; ++field) rest >> skipped;
  rest >> row.start;
  return static_cast<bool>(rest);
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += "  " + i + "\n";
  return out;
}

}  // namespace

std::vector<ProcessRow> process_table() {
  std::vector<ProcessRow> out;
  for (const auto& name : numeric_entries("/proc")) {
    ProcessRow row;
    if (read_row(static_cast<pid_t>(std::atol(name.c_str())), row)) out.push_back(row);
  }
  return out;
}

void watch_spawned_groups() {
  {
    std::lock_guard lock(groups_mutex());
    groups();  // its room, before any baseline
  }
  base::process::set_spawn_observer([](pid_t group) {
    ProcessRow leader;
    const unsigned long long start = read_row(group, leader) ? leader.start : 0;
    std::lock_guard lock(groups_mutex());
    groups().push_back({group, start, next_seq++});
  });
}

ResourceSnapshot ResourceSnapshot::take() {
  // Groups heard of after the process table below was read are not in it yet: only
  // the earlier ones may be found over.
  uint64_t known;
  {
    std::lock_guard lock(groups_mutex());
    known = next_seq;
  }
  ResourceSnapshot s;
  for (const auto& fd : numeric_entries("/proc/self/fd")) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + fd;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) continue;  // the directory stream's own descriptor, closed by now
    s.fds.push_back(fd + " -> " + std::string(target, static_cast<size_t>(n)));
  }
  std::sort(s.fds.begin(), s.fds.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str()) < std::atoi(b.c_str());
  });
  s.threads = numeric_entries("/proc/self/task").size();
  const std::vector<ProcessRow> table = process_table();
  std::set<pid_t> watched;
  {
    // A number used as a group or session id is not given to a new process while any
    // member lives. So a group none of whose members lives is over for good, and when
    // its number names a process other than our leader, it is someone else's now.
    std::map<pid_t, unsigned long long> started;
    std::set<pid_t> in_use;
    for (const auto& row : table) {
      started[row.pid] = row.start;
      in_use.insert(row.pgrp);
      in_use.insert(row.session);
    }
    std::lock_guard lock(groups_mutex());
    std::erase_if(groups(), [&](const Watched& g) {
      if (g.seq >= known) return false;
      const auto leader = started.find(g.id);
      return !in_use.count(g.id) || (leader != started.end() && leader->second != g.start);
    });
    for (const Watched& g : groups()) watched.insert(g.id);
  }
  const pid_t self = ::getpid();
  for (const auto& row : table) {
    if (row.ppid == self && row.state == 'Z') s.zombies.push_back(std::to_string(row.pid) + " " + row.comm);
    if (row.pid == self || row.state == 'Z') continue;
    if (watched.count(row.pgrp) || watched.count(row.session)) {
      s.live_in_groups.push_back(std::to_string(row.pid) + " " + row.comm + " " + row.state);
    }
  }
  // Freed memory the allocator still keeps in its per-thread arenas is handed back
  // first, so that resident memory shows what is in use rather than what a thread
  // once touched.
  ::malloc_trim(0);
  const struct mallinfo2 info = ::mallinfo2();
  s.heap_in_use = static_cast<int64_t>(info.uordblks + info.hblkhd);
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  s.rss = resident * ::sysconf(_SC_PAGESIZE);
  return s;
}

ResourceSnapshot ResourceSnapshot::quiet(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ResourceSnapshot last = take();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ResourceSnapshot now = take();
    const bool still = now.zombies.empty() && now.live_in_groups.empty() && now.fds.size() == last.fds.size() &&
                       now.threads == last.threads;
    if (still || std::chrono::steady_clock::now() >= deadline) return now;
    last = std::move(now);
  }
}

ResourceSnapshot ResourceSnapshot::settle(const ResourceSnapshot& baseline, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ResourceSnapshot now = take();
    if (now.differences_from(baseline).empty() || std::chrono::steady_clock::now() >= deadline) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ResourceSnapshot::differences_from(const ResourceSnapshot& baseline) const {
  std::string out;
  if (fds.size() > baseline.fds.size()) {
    out += "descriptors: " + std::to_string(baseline.fds.size()) + " before, " + std::to_string(fds.size()) +
           " now\nbefore:\n" + join(baseline.fds) + "now:\n" + join(fds);
  }
  if (threads > baseline.threads) {
    out += "threads: " + std::to_string(baseline.threads) + " before, " + std::to_string(threads) + " now\n";
  }
  if (zombies.size() > baseline.zombies.size()) out += "zombie children:\n" + join(zombies);
  if (live_in_groups.size() > baseline.live_in_groups.size()) {
    out += "alive in groups we started:\n" + join(live_in_groups);
  }
  return out;
}

}  // namespace testsupport
