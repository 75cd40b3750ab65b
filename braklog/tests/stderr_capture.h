#pragma once
// Sends this process's standard error into a temporary file for the lifetime of the
// object, so that tests can read what the logger wrote there.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "testsupport/testsupport.h"

namespace braklog_test {

class StderrCapture {
 public:
  StderrCapture() : saved_(::dup(STDERR_FILENO)) {
    const int fd = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string text() const { return testsupport::read_file(dir_ / "stderr"); }

 private:
  testsupport::TempDir dir_;
  int saved_;
};

}  // namespace braklog_test
