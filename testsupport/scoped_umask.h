#pragma once
// A umask for the scope of a test: files and folders made meanwhile get the modes a
// user with that umask would see (022, the common one, leaves them readable by all).

#include <sys/stat.h>

namespace testsupport {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace testsupport
