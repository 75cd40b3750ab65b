#pragma once
// The checks every resource run makes at its quiet points.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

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

// Waits for the run to settle, then checks that descriptors, threads, zombies and
// processes in our groups are back to `baseline`; with `memory_base`, heap and resident
// growth since it stay within the bounds. Prints the figures; gives the snapshot.
inline testsupport::ResourceSnapshot expect_same_resources(const testsupport::ResourceSnapshot& baseline,
                                                          const std::string& when,
                                                          const testsupport::ResourceSnapshot* memory_base = nullptr) {
  const auto now = testsupport::ResourceSnapshot::settle(baseline);
  EXPECT_EQ(now.differences_from(baseline), "") << when;
  const auto& mem = memory_base ? *memory_base : baseline;
  std::printf("%s: %zu descriptors, %zu threads, heap %+lld bytes, rss %+lld bytes%s\n", when.c_str(), now.fds.size(),
              now.threads, static_cast<long long>(now.heap_growth_from(mem)),
              static_cast<long long>(now.rss_growth_from(mem)), memory_base ? " since the first check" : "");
  if (memory_base && kMemoryBounds) {
    EXPECT_LE(now.heap_growth_from(mem), kHeapGrowthBound) << when;
    EXPECT_LE(now.rss_growth_from(mem), kRssGrowthBound) << when;
  }
  return now;
}

}  // namespace reliability
