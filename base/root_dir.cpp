#include "base/root_dir.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define BASE_HAVE_OPENAT2_HEADER 1
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.h"

namespace base {

namespace fs = std::filesystem;

namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;
// Set once a kernel has said it has no openat2, so later lookups go straight to the walk.
std::atomic<bool> g_no_openat2{false};

Error outside(std::string_view path) {
  return Error(fmt::format("{}: leads outside the root", path), ErrorKind::Outside);
}

// One lookup by the kernel that never leaves `dir_fd`: no absolute link, no ".." above
// it, no magic link. -1 with errno on failure, ENOSYS where the call does not exist.
int openat2_beneath(int dir_fd, const std::string& path, int flags) {
#if defined(SYS_openat2) && defined(BASE_HAVE_OPENAT2_HEADER)
  if (g_no_openat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) g_no_openat2.store(true, std::memory_order_relaxed);
  return static_cast<int>(fd);
#else
  (void)dir_fd, (void)path, (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

// The components of a path, with "" (repeated or outer "/") and "." left out.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view c = path.substr(0, slash);
    if (!c.empty() && c != ".") out.push_back(c);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// A file path without its trailing "/." parts; nothing when it names no file of its
// own: empty, ".", ending in "/" or in "..".
std::optional<std::string_view> file_path(std::string_view path) {
  while (path.size() >= 2 && path.ends_with("/.")) path.remove_suffix(2);
  if (path.empty() || path == "." || path.back() == '/') return std::nullopt;
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "..") return std::nullopt;
  return path;
}

// The canonical path of an open directory, from the kernel when /proc is there.
std::string canonical_of(int fd, const fs::path& fallback) {
  char buf[PATH_MAX];
  const std::string link = fmt::format("/proc/self/fd/{}", fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n > 0 && static_cast<size_t>(n) < sizeof buf && buf[0] == '/') return std::string(buf, static_cast<size_t>(n));
  std::error_code ec;
  fs::path c = fs::canonical(fallback, ec);
  return ec ? fallback.native() : c.native();
}

}  // namespace

// The user-space lookup: a stack of open directories from the root down to where the
// walk stands, and the components still to take. Every step opens one name in the
// innermost directory without following a link; a link's text is read from the link
// that was opened and queued ahead of the rest, so ".." after it goes up from where
// its target really is.
class RootDir::Walk {
 public:
  explicit Walk(const RootDir& root) : root_(root) {}

  bool done() const { return pending_.empty(); }
  size_t pending() const { return pending_.size(); }
  std::string next() {
    std::string c = std::move(pending_.back());
    pending_.pop_back();
    return c;
  }
  int top() const { return dirs_.empty() ? root_.fd_.get() : dirs_.back().get(); }

  // Queues the components of `path` ahead of those pending. An absolute path must
  // begin with the root's path and goes on from the root.
  Status enter(std::string_view path) {
    std::vector<std::string_view> parts = components(path);
    if (!path.empty() && path.front() == '/') {
      size_t skip = 0;
      for (const std::string& prefix : {root_.path_.native(), root_.canonical_}) {
        std::vector<std::string_view> p = components(prefix);
        if (p.size() <= parts.size() && std::equal(p.begin(), p.end(), parts.begin())) {
          skip = p.size() + 1;
          break;
        }
      }
      if (skip == 0) return outside(path);
      parts.erase(parts.begin(), parts.begin() + static_cast<ptrdiff_t>(skip - 1));
      dirs_.clear();
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending_.emplace_back(*it);
    return {};
  }

  // Takes one component that must be a directory or lead to one.
  Status step(const std::string& name) {
    if (name == "..") {
      if (dirs_.empty()) return outside(name);
      dirs_.pop_back();
      return {};
    }
    UniqueFd fd(::openat(top(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return Error::from_errno(name, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error::from_errno(name, errno);
    if (S_ISDIR(st.st_mode)) {
      dirs_.push_back(std::move(fd));
      return {};
    }
    if (S_ISLNK(st.st_mode)) return follow(fd.get(), "");
    return Error::from_errno(name, ENOTDIR);
  }

  // Queues the target of the link `name` in `dir_fd` ("" for the link itself).
  Status follow(int dir_fd, const std::string& name) {
    if (++links_ > kMaxLinks) return Error::from_errno(name, ELOOP);
    char buf[PATH_MAX];
    ssize_t n = ::readlinkat(dir_fd, name.c_str(), buf, sizeof buf);
    if (n < 0) return Error::from_errno(name, errno);
    if (static_cast<size_t>(n) >= sizeof buf) return Error::from_errno(name, ENAMETOOLONG);
    return enter(std::string_view(buf, static_cast<size_t>(n)));
  }

  // The innermost directory, owned by the caller.
  Result<UniqueFd> take_top() {
    if (!dirs_.empty()) {
      UniqueFd fd = std::move(dirs_.back());
      dirs_.pop_back();
      return fd;
    }
    UniqueFd fd(::fcntl(root_.fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd) return Error::from_errno("dup", errno);
    return fd;
  }

 private:
  const RootDir& root_;
  std::vector<UniqueFd> dirs_;
  std::vector<std::string> pending_;  // the next component last
  int links_ = 0;
};

RootDir::RootDir(UniqueFd fd, fs::path path, std::string canonical, Options options)
    : fd_(std::move(fd)), path_(std::move(path)), canonical_(std::move(canonical)), options_(options) {}

Result<RootDir> RootDir::open(const fs::path& root, Options options) {
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec).lexically_normal();
  if (ec) return Error::from_errno("root " + root.string(), ec.value());
  if (abs.has_parent_path() && !abs.has_filename()) abs = abs.parent_path();  // no trailing "/"
  UniqueFd fd(::open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Error::from_errno("open " + abs.string(), errno);
  std::string canonical = canonical_of(fd.get(), abs);
  return RootDir(std::move(fd), std::move(abs), std::move(canonical), options);
}

fs::path RootDir::path_of(std::string_view path) const {
  fs::path p(path);
  return (p.is_absolute() ? p : path_ / p).lexically_normal();
}

Result<RootDir::Place> RootDir::place(std::string_view path) const {
  auto file = file_path(path);
  if (!file) return outside(path);
  if (options_.use_openat2 && file->front() != '/') {
    // The common case: the kernel opens the directory, and the name in it is no link.
    size_t slash = file->rfind('/');
    std::string name(slash == std::string_view::npos ? *file : file->substr(slash + 1));
    UniqueFd dir(slash == std::string_view::npos
                     ? ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0)
                     : openat2_beneath(fd_.get(), std::string(file->substr(0, slash)), O_PATH | O_DIRECTORY));
    struct stat st {};
    if (dir && name != "." &&
        !(::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
      return Place{std::move(dir), std::move(name)};
    }
  }

  return walk_place(*file);
}

Result<RootDir::Place> RootDir::walk_place(std::string_view file) const {
  Walk walk(*this);
  TRY(walk.enter(file));
  bool through_link = false;
  for (;;) {
    while (walk.pending() > 1) TRY(walk.step(walk.next()));
    // A link to a directory ("." or a path ending in "..") names no file.
    if (walk.done()) return Error::from_errno(std::string(file), EISDIR);
    std::string name = walk.next();
    if (name == "..") {
      TRY(walk.step(name));
      return Error::from_errno(std::string(file), EISDIR);
    }
    struct stat st {};
    if (::fstatat(walk.top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        TRY(walk.follow(walk.top(), name));
        through_link = true;
        continue;
      }
    } else if (errno == ENOENT && through_link) {
      // A link whose target does not exist cannot be shown to stay inside once
      // something is created there.
      return outside(file);
    }
    TRY_ASSIGN(dir, walk.take_top());
    return Place{std::move(dir), std::move(name)};
  }
}

Result<UniqueFd> RootDir::open_file(std::string_view path, int flags) const {
  auto file = file_path(path);
  if (!file) return outside(path);
  if (options_.use_openat2 && file->front() != '/') {
    UniqueFd fd(openat2_beneath(fd_.get(), std::string(*file), flags));
    if (fd) return fd;
    // Whatever the kernel refused (an absolute link, a dangling one, an old kernel)
    // gets its answer from the walk below.
  }
  // The last name can turn into a link between finding the place and opening it; the
  // open then refuses it, and the lookup starts again from the root.
  int err = ELOOP;
  for (int attempt = 0; attempt < 3 && err == ELOOP; ++attempt) {
    TRY_ASSIGN(place, walk_place(*file));
    UniqueFd fd(::openat(place.dir.get(), place.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    err = errno;
  }
  return Error::from_errno(std::string(path), err);
}

Result<UniqueFd> RootDir::open_dir(std::string_view path) const {
  if (options_.use_openat2 && !path.empty() && path.front() != '/') {
    UniqueFd fd(openat2_beneath(fd_.get(), std::string(path), O_RDONLY | O_DIRECTORY));
    if (fd) return fd;
  }
  Walk walk(*this);
  TRY(walk.enter(path));
  while (!walk.done()) TRY(walk.step(walk.next()));
  UniqueFd fd(::openat(walk.top(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Error::from_errno(std::string(path), errno);
  return fd;
}

Result<UniqueFd> RootDir::open_regular(std::string_view path) const {
  TRY_ASSIGN(fd, open_file(path, O_RDONLY | O_NONBLOCK));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::from_errno(std::string(path), errno);
  if (S_ISDIR(st.st_mode)) return Error::from_errno(std::string(path), EISDIR);
  if (!S_ISREG(st.st_mode)) return Error(std::string(path) + ": not a regular file", ErrorKind::Unsupported);
  // Reads of a regular file never wait; the flag only mattered for the open.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Error::from_errno(std::string(path), errno);
  }
  return fd;
}

Result<std::string> RootDir::read_file(std::string_view path, size_t max) const {
  TRY_ASSIGN(fd, open_regular(path));
  std::string out;
  char buf[65536];
  for (;;) {
    const size_t want = max == SIZE_MAX ? sizeof buf : std::min(sizeof buf, max + 1 - out.size());
    if (want == 0) break;
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(std::string(path), errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (out.size() > max) return Error(std::string(path) + ": larger than the bound", ErrorKind::InvalidData);
  return out;
}

Status RootDir::replace_file(std::string_view path, std::string_view bytes) const {
  TRY_ASSIGN(place, this->place(path));
  return replace_file_at(place.dir.get(), place.name, bytes);
}

}  // namespace base
