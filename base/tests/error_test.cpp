/*
 * Checks that an error keeps its kind and code when context is wrapped around it, and that
 * TRY_ASSIGN hands a failure on to the caller.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/result.h"

namespace {

base::Result<int> parse_positive(int v) {
  if (v <= 0) return base::Error("not positive", base::ErrorKind::InvalidData);
  return v;
}

base::Result<int> doubled(int v) {
  TRY_ASSIGN(x, parse_positive(v));
  return x * 2;
}

TEST(Error, OutermostIsOnlyTheOuterContextAndChainShowsAll) {
  base::Error io = base::Error::from_errno("read /tmp/x", EIO);
  base::Error wrapped = std::move(io).context("LSP initialize");
  EXPECT_EQ(wrapped.outermost(), "LSP initialize");
  EXPECT_EQ(wrapped.kind(), base::ErrorKind::Io);
  EXPECT_EQ(wrapped.code(), EIO);
  // The match ends after the colon, so the system's wording for EIO is not pinned.
  EXPECT_NE(wrapped.chain().find("LSP initialize: read /tmp/x: "), std::string::npos);
}

TEST(Result, TryPropagatesErrorsAndContextWrapsThem) {
  EXPECT_EQ(doubled(4).value(), 8);
  // -1 fails in parse_positive, so doubled returns before multiplying, and the cause stays last in
  // messages().
  auto r = doubled(-1).context("doubling");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().outermost(), "doubling");
  EXPECT_EQ(r.error().messages().back(), "not positive");
  EXPECT_EQ(r.error().kind(), base::ErrorKind::InvalidData);
  EXPECT_EQ(base::Error::from_errno("open", ENOENT).kind(), base::ErrorKind::NotFound);
}

}  // namespace
