#include "agent/detail/file_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/unique_fd.h"

namespace agent::detail {

namespace fs = std::filesystem;

namespace {
std::atomic<uint64_t> temp_counter{0};
}  // namespace

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

std::optional<std::string> read_file_all(const fs::path& path, bool no_follow) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0)));
  if (!fd.valid()) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}


std::optional<std::string> replace_file_content(const fs::path& path, std::string_view content) {
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  fs::path tmp = path.parent_path() /
                 fmt::format(".{}.{}.{}.tmp", path.filename().string(), ::getpid(), temp_counter.fetch_add(1));
  base::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.valid()) return errno_text(errno);
  auto fail = [&](int e) {
    fd.reset();
    ::unlink(tmp.c_str());
    return errno_text(e);
  };
  if (exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd.release()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return errno_text(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return errno_text(e);
  }
  return std::nullopt;
}

}  // namespace agent::detail
