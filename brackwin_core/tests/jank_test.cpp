/*
 * Pins the 95th percentile over the recorded samples, the window of 120 that drops its oldest
 * sample first, and the values that are not recorded.
 */
#include "brackwin_core/jank.h"

#include <gtest/gtest.h>

#include <limits>

namespace brackwin_core::jank {
namespace {

TEST(JankTracker, Percentile) {
  JankTracker t;
  EXPECT_EQ(t.recent_p95_ms(), 0.0);
  t.record(7.5);
  EXPECT_EQ(t.recent_p95_ms(), 7.5);
  JankTracker twenty;
  for (int i = 20; i >= 1; --i) twenty.record(i);
  // The samples arrive in falling order, so they have to be ranked first: 95% of 20 is the 19th
  // smallest.
  EXPECT_EQ(twenty.recent_p95_ms(), 19.0);

  for (int i = 1; i <= 120; ++i) t.record(i);  // the 7.5 drops out at the 120th
  EXPECT_EQ(t.samples().size(), 120u);
  EXPECT_EQ(t.samples().front(), 1.0);
  JankTracker exact;
  for (int i = 1; i <= 120; ++i) exact.record(i);
  // 95% of 120 is 114, and the 114th smallest is 114.
  EXPECT_EQ(exact.recent_p95_ms(), 114.0);
  exact.record(121);
  EXPECT_EQ(exact.samples().size(), 120u);
  EXPECT_EQ(exact.samples().front(), 2.0);
  EXPECT_EQ(exact.samples().back(), 121.0);
}

TEST(JankTracker, ZeroAndInfinityAreNotRecorded) {
  JankTracker t;
  t.record(0.0);
  t.record(std::numeric_limits<double>::infinity());
  EXPECT_TRUE(t.samples().empty());
  t.record(-0.0);
  EXPECT_TRUE(t.samples().empty());
  t.record(3.0);
  EXPECT_EQ(t.samples().size(), 1u);
}

}  // namespace
}  // namespace brackwin_core::jank
