/*
 * Checks the queue's order, its capacity limit and its behaviour once closed.
 */
#include "terminal/write_queue.h"

#include <gtest/gtest.h>

namespace terminal {
namespace {

TEST(WriteQueue, KeepsOrderAndDropsBeyondCapacity) {
  WriteQueue q(10);
  q.push("abc");
  q.push("defghijkl");  // only "defghij" fits
  q.push("z");          // full: dropped
  EXPECT_EQ(q.take(), "abcdefghij");
  // The take above emptied the queue, so there is room again.
  q.push("after");
  EXPECT_EQ(q.take(), "after");
  q.close();
  q.push("lost");
  EXPECT_EQ(q.pending(), 0u);
  EXPECT_TRUE(q.closed());
}

}  // namespace
}  // namespace terminal
