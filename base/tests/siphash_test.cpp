#include "base/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(SipHash13, KnownDigestAndFinishLeavesTheState) {
  // The stored-records session id of project "app", label "main".
  SipHash13 h;
  h.update("app");
  h.update_byte(0xFF);
  h.update("main");
  h.update_byte(0xFF);
  EXPECT_EQ(h.finish(), 0xd77b4d6570a0c6b6ULL);
  // finish() leaves the hasher as it was.
  EXPECT_EQ(h.finish(), 0xd77b4d6570a0c6b6ULL);
}

TEST(SipHash13, IncrementalFeedingMatchesOneShot) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i * 7));
  SipHash13 whole;
  whole.update(bytes);
  for (size_t split : {0, 1, 7, 8, 9, 15, 16, 63, 99, 100}) {
    SipHash13 parts;
    parts.update(bytes.substr(0, split));
    for (size_t i = split; i < bytes.size(); ++i) parts.update_byte(static_cast<uint8_t>(bytes[i]));
    EXPECT_EQ(parts.finish(), whole.finish()) << split;
  }
}

}  // namespace
}  // namespace base
