#include "brackwin_core/session.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/base_dirs.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace brackwin_core::session {
namespace fs = std::filesystem;

namespace {

// Numbers the temporary files of this process; with the pid in the name they are
// unique across threads and processes.
std::atomic<uint64_t> g_write_counter{0};

// A variable counts only when present with a value that is valid UTF-8.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !base::utf8::is_valid(v)) return nullptr;
  return v;
}

base::Status write_all(const fs::path& path, std::string_view bytes) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return base::Error::from_errno("create " + path.string(), errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Error::from_errno("write " + path.string(), n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  if (::close(fd.release()) != 0) return base::Error::from_errno("write " + path.string(), errno);
  return base::ok_status();
}

}  // namespace

// An XDG_DATA_HOME that is empty or relative counts as unset: the data would
// otherwise land in whatever folder the application was started from.
fs::path data_dir() {
  if (const char* dir = env_value("BRACKWIN_DATA_DIR")) return fs::path(dir);
  if (auto xdg = base::xdg_base_dir("XDG_DATA_HOME")) return *xdg / "brackwin";
  const char* home = env_value("HOME");
  return fs::path(home ? home : ".") / ".local" / "share" / "brackwin";
}

fs::path index_path() { return data_dir() / "sessions" / "_index.json"; }

fs::path index_lock_path() { return data_dir() / "sessions" / "_index.lock"; }

fs::path temporary_path(const fs::path& target, pid_t pid, uint64_t n, std::string_view tag) {
  std::string ext = std::to_string(pid) + "." + std::to_string(n);
  if (!tag.empty()) {
    ext += '.';
    ext += tag;
  }
  ext += ".tmp";
  fs::path tmp = target;
  tmp.replace_extension(ext);
  return tmp;
}

base::Status atomic_write_json(const fs::path& path, const base::json::Json& value) {
  return atomic_write_json(path, value, {}, WriteHooks{});
}

base::Status atomic_write_json(const fs::path& path, const base::json::Json& value, std::string_view tag) {
  return atomic_write_json(path, value, tag, WriteHooks{});
}

base::Status atomic_write_json(const fs::path& path, const base::json::Json& value, std::string_view tag,
                               const WriteHooks& hooks) {
  // 1. The parent directory; a failure leaves the counter where it is.
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      return base::Error("create directory " + parent.string() + ": " + ec.message(), base::ErrorKind::Io,
                         ec.value())
          .context("write " + path.string());
    }
  }
  // 2.-3. The temporary name beside the target.
  const uint64_t n = g_write_counter.fetch_add(1);
  const fs::path tmp = temporary_path(path, ::getpid(), n, tag);
  // 4. The whole text in memory, before any file is touched.
  std::string text;
  try {
    text = base::json::pretty(value);
  } catch (const std::exception& e) {
    return base::Error(std::string("serialise: ") + e.what(), base::ErrorKind::InvalidData)
        .context("write " + path.string());
  }
  // 5. One write; a partial temporary file stays where it is.
  TRY(write_all(tmp, text).context("write " + path.string()));
  if (hooks.before_rename) hooks.before_rename(tmp);
  // 6. The rename replaces the target in one step.
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    return base::Error("rename " + tmp.string() + ": " + ec.message(), base::ErrorKind::Io, ec.value())
        .context("write " + path.string());
  }
  return base::ok_status();
}

}  // namespace brackwin_core::session
