#include "base/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "base/unique_fd.h"

namespace base {

namespace {
std::atomic<uint64_t> g_temp_counter{0};
}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::from_errno("open " + path.string(), errno);
  auto bytes = read_whole_fd(fd.get());
  if (!bytes.ok()) return Error::from_errno("read " + path.string(), bytes.error().code());
  return bytes;
}

Result<std::string> read_whole_fd(int fd) {
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("read", errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t max) {
  // Non-blocking, so that opening a pipe returns at once; it is refused just below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Error::from_errno("open " + path.string(), errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::from_errno("stat " + path.string(), errno);
  if (!S_ISREG(st.st_mode)) return Error("not a regular file: " + path.string(), ErrorKind::Io);
  std::string out;
  if (st.st_size > 0) out.reserve(std::min(max, static_cast<size_t>(st.st_size)));
  char buf[65536];
  while (out.size() < max) {
    ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, max - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("read " + path.string(), errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<std::string> read_file_at(int dir_fd, const std::string& name) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Error::from_errno("open " + name, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::from_errno("stat " + name, errno);
  if (!S_ISREG(st.st_mode)) return Error("not a regular file: " + name);
  auto bytes = read_whole_fd(fd.get());
  if (!bytes.ok()) return Error::from_errno("read " + name, bytes.error().code());
  return bytes;
}

Status replace_file_at(int dir_fd, const std::string& name, std::string_view bytes) {
  struct stat st {};
  const bool exists = ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  const std::string temp = fmt::format(".{}.{}.{}.tmp", name, ::getpid(), g_temp_counter.fetch_add(1));
  UniqueFd fd(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return Error::from_errno("create " + temp, errno);
  auto fail = [&](const char* what, int err) {
    fd.reset();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return Error::from_errno(what + (" " + temp), err);
  };
  if (exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail("fchmod", errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd.release()) != 0) return fail("close", errno);
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) return fail("rename", errno);
  return {};
}

}  // namespace base
