#include "base/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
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

Result<UniqueFd> memory_file(std::string_view bytes) {
  UniqueFd fd(::memfd_create("brackwin-memory", MFD_CLOEXEC));
  if (!fd) return Error::from_errno("memfd_create", errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("write memory file", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return Error::from_errno("seek memory file", errno);
  return fd;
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

namespace {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("write", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A link at `path` resolved to the path it finally names (relative targets against the
// link's folder); any other path unchanged. A loop of links ends at the 40th step, where
// the open fails as it would for the direct write.
std::filesystem::path follow_links(std::filesystem::path path) {
  for (int step = 0; step < 40; ++step) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// The file overwritten in place, through its name (created when missing).
Status overwrite_in_place(const std::filesystem::path& path, std::string_view bytes, bool sync) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return Error::from_errno("open " + path.string(), errno);
  if (auto written = write_all(fd.get(), bytes); !written.ok()) return written;
  if (sync && ::fsync(fd.get()) != 0) return Error::from_errno("fsync " + path.string(), errno);
  if (::close(fd.release()) != 0) return Error::from_errno("close " + path.string(), errno);
  return {};
}

// `replace_file_at`, telling whether the folder refused the temporary file.
Status replace_in(int dir_fd, const std::string& name, std::string_view bytes, const ReplaceOptions& options,
                  bool* temp_refused) {
  struct stat st {};
  const bool exists = ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  const std::string temp = fmt::format(".{}.{}.{}.tmp", name, ::getpid(), g_temp_counter.fetch_add(1));
  const int made = options.create_temp
                       ? options.create_temp(dir_fd, temp.c_str(), 0666)
                       : ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  UniqueFd fd(made);
  if (!fd) {
    const int err = errno;
    *temp_refused = err == EACCES || err == EPERM;
    return Error::from_errno("create " + temp, err);
  }
  auto fail = [&](const char* what, int err) {
    fd.reset();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return Error::from_errno(what + (" " + temp), err);
  };
  if (exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail("fchmod", errno);
  if (auto written = write_all(fd.get(), bytes); !written.ok()) return fail("write", written.error().code());
  if (options.sync && ::fsync(fd.get()) != 0) return fail("fsync", errno);
  if (::close(fd.release()) != 0) return fail("close", errno);
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) return fail("rename", errno);
  return {};
}

}  // namespace

Status replace_file_at(int dir_fd, const std::string& name, std::string_view bytes, const ReplaceOptions& options) {
  bool refused = false;
  return replace_in(dir_fd, name, bytes, options, &refused);
}

Status save_user_file(const std::filesystem::path& path, std::string_view bytes, const ReplaceOptions& options) {
  const std::filesystem::path target = follow_links(path);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = target.filename().string();
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Error::from_errno("open " + folder.string(), errno);
  bool refused = false;
  auto replaced = replace_in(dir.get(), name, bytes, options, &refused);
  if (!replaced.ok() && refused && ::faccessat(dir.get(), name.c_str(), W_OK, 0) == 0) {
    return overwrite_in_place(target, bytes, options.sync);
  }
  return replaced;
}

}  // namespace base
