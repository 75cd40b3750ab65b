#pragma once
// IsOk(): a gmock matcher for base::Status and base::Result<T> that prints the whole
// error chain when it fails, where ASSERT_TRUE(r.ok()) would only print "false".
//
//   ASSERT_THAT(store.save(record), testsupport::IsOk());
//   EXPECT_THAT(parse(text), Not(testsupport::IsOk()));

#include <gmock/gmock.h>

#include "base/result.h"

namespace testsupport {

MATCHER(IsOk, negation ? "is an error" : "is ok") {
  if (arg.ok()) return true;
  *result_listener << "error: " << arg.error().chain();
  return false;
}

}  // namespace testsupport
