/*
 * Keeps a bounded run of durations and works out the percentile on demand by sorting a copy, so
 * the samples themselves stay in arrival order.
 */
#include "brackwin_core/jank.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace brackwin_core::jank {

void JankTracker::record(double duration_ms) {
  if (duration_ms == 0.0 || duration_ms == std::numeric_limits<double>::infinity()) return;
  // With no room at all, the next test would hold for an empty deque, and pop_front on that is
  // undefined.
  if (capacity_ == 0) return;
  if (samples_.size() >= capacity_) samples_.pop_front();
  samples_.push_back(duration_ms);
}

double JankTracker::recent_p95_ms() const {
  if (samples_.empty()) return 0.0;
  std::vector<double> sorted(samples_.begin(), samples_.end());
  // NaN sorts last so that the ordering stays strict-weak whatever was recorded.
  std::sort(sorted.begin(), sorted.end(),
            [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
  const size_t n = sorted.size();
  // For n = 50, 47.5 rounds up to k = 48 and index 47; for n = 10, k is 10, so the largest sample
  // is returned.
  const auto k = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n)));
  const size_t index = k == 0 ? 0 : std::min(k - 1, n - 1);
  return sorted[index];
}

}  // namespace brackwin_core::jank
