#pragma once
// The checks every resource run makes at its quiet points.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/piped_child.h"
#include "base/process.h"
#include "testsupport/resource_snapshot.h"

namespace reliability {

// The memory bounds apply to the normal build; a sanitizer build has its own heap
// accounting and its leak checker.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryBounds = false;
#else
inline constexpr bool kMemoryBounds = true;
#endif

// Polls `pred` until it holds or a generous limit passes (a guard against a hang, not
// a timing check).
inline bool wait_for(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Whether a process named `comm` is alive in a group we started.
inline bool running_in_our_groups(const std::string& comm) {
  for (const auto& p : testsupport::ResourceSnapshot::take().live_in_groups) {
    if (p.find(" " + comm + " ") != std::string::npos) return true;
  }
  return false;
}

inline constexpr int64_t kHeapGrowthBound = 1 << 20;
inline constexpr int64_t kRssGrowthBound = 8 << 20;

// The process-wide reaper of dropped children starts at its first use and stays; a run
// starts it before its baseline, since whether a dropped child is still alive when it
// is dropped (and so whether the reaper starts) depends on timing.
inline void start_the_reaper() {
  auto sleeper = base::process::Child::spawn(base::process::Command({"sleep", "1000"}));
  ASSERT_TRUE(sleeper.ok());
  base::process::reap_in_background(std::move(sleeper).value());
}

// The first quiet point of a run: nothing of ours alive or unreaped, counts steady.
// Its snapshot is the baseline of the last check.
inline testsupport::ResourceSnapshot first_check(const std::string& when) {
  const auto now = testsupport::ResourceSnapshot::quiet();
  EXPECT_EQ(now.zombies, std::vector<std::string>{}) << when;
  EXPECT_EQ(now.live_in_groups, std::vector<std::string>{}) << when;
  std::printf("%s: %zu descriptors, %zu threads, heap %lld bytes, rss %lld bytes\n", when.c_str(), now.fds.size(),
              now.threads, static_cast<long long>(now.heap_in_use), static_cast<long long>(now.rss));
  return now;
}

// The last quiet point: descriptors, threads, zombies and processes in our groups are
// back to the first check's, and heap and resident growth since it stay within the
// bounds. Prints the figures.
inline void last_check(const testsupport::ResourceSnapshot& first, const std::string& when) {
  const auto now = testsupport::ResourceSnapshot::settle(first);
  EXPECT_EQ(now.differences_from(first), "") << when;
  std::printf("%s: %zu descriptors, %zu threads, heap %+lld bytes, rss %+lld bytes since the first check\n",
              when.c_str(), now.fds.size(), now.threads, static_cast<long long>(now.heap_growth_from(first)),
              static_cast<long long>(now.rss_growth_from(first)));
  if (kMemoryBounds) {
    EXPECT_LE(now.heap_growth_from(first), kHeapGrowthBound) << when;
    EXPECT_LE(now.rss_growth_from(first), kRssGrowthBound) << when;
  }
}

}  // namespace reliability
