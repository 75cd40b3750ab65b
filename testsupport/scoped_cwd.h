#pragma once
// A test fixture for behaviour that must not depend on the folder the application was
// started from.

#include <filesystem>

namespace testsupport {

// Makes `dir` the process's working directory; restores the previous one on drop.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace testsupport
