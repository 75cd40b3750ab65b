#pragma once
// The durations of a window's most recent renders and their 95th percentile, for the
// slow-frame log line.

#include <cstddef>
#include <deque>

namespace brackwin_core::jank {

class JankTracker {
 public:
  explicit JankTracker(size_t capacity = 120) : capacity_(capacity) {}

  // Adds one render duration; 0 (a clock that went backwards) and +infinity are not
  // recorded. The oldest sample goes when the tracker is full.
  void record(double duration_ms);

  // The sample at index min(ceil(0.95 n) - 1, n - 1) of the sorted samples; 0 when
  // there are none.
  double recent_p95_ms() const;

  const std::deque<double>& samples() const { return samples_; }

 private:
  size_t capacity_;
  std::deque<double> samples_;  // oldest first
};

}  // namespace brackwin_core::jank
