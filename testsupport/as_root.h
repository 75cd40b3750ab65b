#pragma once
// Fixtures for tests that only root can set up: a small file system of its own, and
// file permissions that hold for root too. Such a test checks `is_root()` first and
// skips with a message otherwise.

#include <filesystem>
#include <string>

#include "testsupport/testsupport.h"
#include "testsupport/without_permission_bypass.h"

namespace testsupport {

// The process runs with the effective user id 0.
bool is_root();

// A tmpfs of `bytes` mounted on a fresh temporary folder, unmounted and removed on
// drop: a disk that fills up after a known amount, without touching the real one.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(size_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  // False when the mount failed; `error` says why.
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return dir_.path() / rel; }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string error_;
};

// Fills the file system holding `file` by writing that new file until not one more
// byte fits; the file's size.
size_t fill_disk(const std::filesystem::path& file);


}  // namespace testsupport
