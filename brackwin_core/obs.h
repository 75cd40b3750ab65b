#pragma once
// Process-wide counters that only logs read.

#include <atomic>
#include <cstdint>

namespace brackwin_core::obs {

// Live background agent workers and compaction workers: raised by whoever starts one,
// lowered by the worker's own thread when it ends.
inline std::atomic<int64_t> GAUGES{0};

}  // namespace brackwin_core::obs
