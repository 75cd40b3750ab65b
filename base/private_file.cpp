#include "base/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

namespace base {

namespace {
std::atomic<uint64_t> g_counter{0};
}

Status write_private_file(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path temp = target;
  temp += fmt::format(".{}.{}.tmp", ::getpid(), g_counter.fetch_add(1));
  int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error::from_errno("open " + temp.string(), errno);
  auto fail = [&](const char* what) {
    Error error = Error::from_errno(std::string(what) + " " + temp.string(), errno);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return error;
  };
  // The umask may have taken bits away, never added any; this makes the mode exact.
  if (::fchmod(fd, 0600) != 0) return fail("fchmod");
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return fail("fsync");
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("close");
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("rename");
  return {};
}

}  // namespace base
