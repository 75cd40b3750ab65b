#pragma once
// A test that needs a file nobody may read (mode 000), or a folder that refuses new
// files (0555), runs as root here and in CI, and root passes those checks all the same
// through its capabilities. While a WithoutPermissionBypass lives, the calling thread
// lacks them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER in its effective
// set; the permitted set keeps them), so file modes hold for it as for any user; the
// destructor gives them back. Capabilities belong to a thread: work done on
// other threads meanwhile keeps them.
//
//   testsupport::WithoutPermissionBypass plain;
//   ASSERT_TRUE(plain.ok()) << plain.error();
//   ::chmod(path, 0);  // now unreadable for this thread

#include <string>

namespace testsupport {

class WithoutPermissionBypass {
 public:
  WithoutPermissionBypass();
  ~WithoutPermissionBypass();
  WithoutPermissionBypass(const WithoutPermissionBypass&) = delete;
  WithoutPermissionBypass& operator=(const WithoutPermissionBypass&) = delete;

  // Whether the capabilities are off for this thread (always true for a plain user).
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool restore_ = false;
  unsigned effective_[2] = {0, 0};
};

}  // namespace testsupport
