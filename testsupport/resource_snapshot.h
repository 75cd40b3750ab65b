#pragma once
// What a long run may leak, counted at quiet points: descriptors, threads, zombie
// children, processes still alive in a group or session that we started, heap in use
// and resident memory. A test takes a baseline, runs, waits for the run to settle and
// compares:
//
//   testsupport::watch_spawned_groups();
//   ... run a while ...
//   auto base = testsupport::ResourceSnapshot::quiet();
//   ... run on ...
//   auto now = testsupport::ResourceSnapshot::settle(base);
//   EXPECT_EQ(now.differences_from(base), "");
//   EXPECT_LE(now.heap_growth_from(base), 1 << 20);

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One row of /proc/<pid>/stat.
struct ProcessRow {
  pid_t pid = 0;
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
  // Clock ticks after boot at which the process started; with the pid, it names one
  // process even once pids wrap around.
  unsigned long long start = 0;
  std::string comm;
};

// Every process of the machine that could be read.
std::vector<ProcessRow> process_table();

// Records the process group of every child started from now on (the spawn observer of
// the child-process facility); `ResourceSnapshot::live_in_groups` looks at them.
void watch_spawned_groups();

struct ResourceSnapshot {
  std::vector<std::string> fds;             // "<fd> -> <target>" of /proc/self/fd
  size_t threads = 0;                       // entries of /proc/self/task
  std::vector<std::string> zombies;         // "<pid> <comm>": our children not yet reaped
  std::vector<std::string> live_in_groups;  // "<pid> <comm> <state>": alive in a watched group or session
  int64_t heap_in_use = 0;                  // mallinfo2: allocated arena and mmapped bytes
  int64_t rss = 0;                          // resident bytes, after malloc_trim

  static ResourceSnapshot take();

  // Waits until no child of ours is a zombie, nothing is alive in a watched group and
  // the descriptor and thread counts hold still between two looks; gives that snapshot,
  // the baseline of a run's later checks (one-time threads and descriptors, such as a
  // logger's, are in it by then). Gives the last snapshot when the time-out passes.
  static ResourceSnapshot quiet(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Retakes the snapshot until its counts are back to the baseline's (children reaped,
  // threads ended, a drop's grace passed) or the time-out passes; gives the last one.
  static ResourceSnapshot settle(const ResourceSnapshot& baseline,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Each countable growth over the baseline in words (more descriptors, threads,
  // zombies or live processes), with the descriptors' targets, the zombies and the live
  // processes named; empty when none.
  std::string differences_from(const ResourceSnapshot& baseline) const;

  int64_t heap_growth_from(const ResourceSnapshot& baseline) const { return heap_in_use - baseline.heap_in_use; }
  int64_t rss_growth_from(const ResourceSnapshot& baseline) const { return rss - baseline.rss; }
};

}  // namespace testsupport
