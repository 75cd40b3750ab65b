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
  // Read straight into the string, sized by fstat: no bounce buffer and no second copy.
  // A file that grows meanwhile is read to its end all the same; one that shrinks is cut
  // to what was read.
  std::string out;
  struct stat st {};
  size_t capacity = 65536;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) capacity = static_cast<size_t>(st.st_size) + 1;
  size_t used = 0;
  out.resize(capacity);
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("read", errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  const bool mostly_unused = used < out.size() / 2;
  out.resize(used);
  if (mostly_unused) out.shrink_to_fit();  // a pipe or a /proc file that said no size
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

// Writes all of `bytes` at `offset` onwards, through the options' hook when it has one.
Status write_all_at(int fd, std::string_view bytes, off_t offset, const ReplaceOptions& options) {
  while (!bytes.empty()) {
    const ssize_t n = options.write_at ? options.write_at(fd, bytes.data(), bytes.size(), offset)
                                       : ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("write", errno);
    }
    if (n == 0) return Error::from_errno("write", EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

// The existing regular file `name` written in place, whole or not at all: the space for
// the new bytes is reserved before the first byte changes, and a write that fails anyway
// puts the old bytes back (the space they take is the file's already). Unreadable old
// bytes stop it before anything is written, as there would be nothing to put back.
Status overwrite_in_place(int dir_fd, const std::string& name, std::string_view bytes, const ReplaceOptions& options) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Error::from_errno("open " + name, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::from_errno("stat " + name, errno);
  if (!S_ISREG(st.st_mode)) return Error::from_errno("not a regular file: " + name, EINVAL);
  auto old = read_whole_fd(fd.get());
  if (!old.ok()) return Error::from_errno("read " + name, old.error().code());
  const off_t length = static_cast<off_t>(bytes.size());
  const int reserved = options.reserve ? options.reserve(fd.get(), length) : reserve_space(fd.get(), length);
  if (reserved != 0) return Error::from_errno("reserve space for " + name, reserved);
  auto put_back = [&](Error error) -> Error {
    const bool restored = write_all_at(fd.get(), *old, 0, options).ok() &&
                          ::ftruncate(fd.get(), static_cast<off_t>(old->size())) == 0;
    if (!restored) return std::move(error).context("the old bytes of " + name + " could not be put back");
    return error;
  };
  if (auto written = write_all_at(fd.get(), bytes, 0, options); !written.ok()) {
    return put_back(Error::from_errno("write " + name, written.error().code()));
  }
  if (bytes.size() < old->size() && ::ftruncate(fd.get(), length) != 0) {
    return put_back(Error::from_errno("truncate " + name, errno));
  }
  if (options.sync && ::fsync(fd.get()) != 0) return Error::from_errno("fsync " + name, errno);
  if (::close(fd.release()) != 0) return Error::from_errno("close " + name, errno);
  return {};
}

// `replace_file_at`, telling whether the folder refused the temporary file.
Status replace_in(int dir_fd, const std::string& name, std::string_view bytes, const ReplaceOptions& options,
                  bool* temp_refused) {
  struct stat st {};
  const bool exists = ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  const std::string temp = options.temp_name
                               ? options.temp_name(name)
                               : fmt::format(".{}.{}.{}.tmp", name, ::getpid(), g_temp_counter.fetch_add(1));
  const mode_t create_mode = options.owner_only ? 0600 : 0666;
  auto create = [&] {
    return options.create_temp ? options.create_temp(dir_fd, temp.c_str(), create_mode)
                               : ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                          create_mode);
  };
  int made = create();
  // A name the caller chose without a counter in it can be a leftover of an earlier
  // failed save of this process: it is nobody's now.
  if (made < 0 && errno == EEXIST && options.temp_name) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    made = create();
  }
  UniqueFd fd(made);
  if (!fd) {
    const int err = errno;
    *temp_refused = err == EACCES || err == EPERM;
    return Error::from_errno("create " + temp, err);
  }
  auto fail = [&](const char* what, int err) {
    fd.reset();
    if (!options.keep_failed_temp) ::unlinkat(dir_fd, temp.c_str(), 0);
    return Error::from_errno(what + (" " + temp), err);
  };
  // The umask may have taken bits away, never added any: this makes an owner-only
  // file's mode exact, and an existing file keeps the mode its owner gave it.
  if (options.owner_only) {
    if (::fchmod(fd.get(), 0600) != 0) return fail("fchmod", errno);
  } else if (exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0) {
    return fail("fchmod", errno);
  }
  if (auto written = write_all_at(fd.get(), bytes, 0, options); !written.ok()) return fail("write", written.error().code());
  if (options.sync && ::fsync(fd.get()) != 0) return fail("fsync", errno);
  if (::close(fd.release()) != 0) return fail("close", errno);
  if (options.before_rename) options.before_rename(temp);
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) return fail("rename", errno);
  return {};
}

}  // namespace

int reserve_space(int fd, off_t length) {
  if (length <= 0) return 0;
  // Blocks past the end are allocated without moving the end, so a failure part-way
  // changes nothing anyone can read.
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0) return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // A file system without it: the C library's fallocate writes zeros only where
  // the file holds zeros or past its end; a failure gives that end back.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  const int err = ::posix_fallocate(fd, 0, length);
  if (err != 0 && ::ftruncate(fd, st.st_size) != 0) return errno;
  return err;
}

Status replace_file_at(int dir_fd, const std::string& name, std::string_view bytes, const ReplaceOptions& options) {
  bool refused = false;
  return replace_in(dir_fd, name, bytes, options, &refused);
}

Status save_user_file_at(int dir_fd, const std::string& name, std::string_view bytes, const ReplaceOptions& options) {
  bool refused = false;
  auto replaced = replace_in(dir_fd, name, bytes, options, &refused);
  if (replaced.ok() || !refused) return replaced;
  // No regular file to write in place (missing, a link, or one that may not be
  // written): the folder's refusal is the answer.
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      ::faccessat(dir_fd, name.c_str(), W_OK, 0) != 0) {
    return replaced;
  }
  return overwrite_in_place(dir_fd, name, bytes, options);
}

Status save_user_file(const std::filesystem::path& path, std::string_view bytes, const ReplaceOptions& options) {
  ReplaceOptions user = options;
  user.in_place_fallback = true;
  return save_file(path, bytes, user);
}

Result<std::filesystem::path> save_target(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  bool through_link = false;
  for (int step = 0; step <= 40; ++step) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      const int err = errno;
      if (err == ENOENT && through_link) {
        return Error("the link " + path.string() + " points to " + at.string() + ", which does not exist",
                     ErrorKind::NotFound, ENOENT);
      }
      // Missing: a new file; any other failure shows again, with its errno, where the
      // save opens the folder or creates the file.
      return at;
    }
    if (!S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(at, ec);
    if (ec) return Error::from_errno("read link " + at.string(), ec.value());
    at = target.is_absolute() ? target : at.parent_path() / target;
    through_link = true;
  }
  return Error("the link " + path.string() + " is part of a loop of links", ErrorKind::Io, ELOOP);
}

Status make_folders(const std::filesystem::path& folder, bool owner_only) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::from_errno("create directory " + folder.string(), ENOTDIR);
  }
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) TRY(make_folders(parent, owner_only));
  if (::mkdir(folder.c_str(), owner_only ? 0700 : 0777) != 0) {
    const int err = errno;
    if (err == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Error::from_errno("create directory " + folder.string(), err);
  }
  // A umask that takes the owner's own bits away would leave a folder the program
  // cannot use; the mode is made exact.
  if (owner_only && ::chmod(folder.c_str(), 0700) != 0) {
    return Error::from_errno("chmod " + folder.string(), errno);
  }
  return {};
}

Status save_file(const std::filesystem::path& path, std::string_view bytes, const ReplaceOptions& options) {
  if (options.create_folders) TRY(make_folders(path.parent_path(), options.owner_only));
  TRY_ASSIGN(target, save_target(path));
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Error::from_errno("open " + folder.string(), errno);
  const std::string name = target.filename().string();
  ReplaceOptions in_folder = options;
  // A file reached through a link is the user's (kept in a folder of their choice,
  // perhaps shared or synced): it keeps the mode they gave it. Only a file the save
  // creates is made owner-only.
  if (options.owner_only && target != path) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) in_folder.owner_only = false;
  }
  if (options.before_rename) {
    in_folder.before_rename = [&options, &folder](const std::filesystem::path& temp) {
      options.before_rename(folder / temp);
    };
  }
  if (options.in_place_fallback) return save_user_file_at(dir.get(), name, bytes, in_folder);
  return replace_file_at(dir.get(), name, bytes, in_folder);
}

}  // namespace base
