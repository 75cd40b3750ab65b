#include "brackwin_core/session.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/base_dirs.h"
#include "base/file_io.h"
#include "base/owned_privately.h"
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

}  // namespace

base::ReplaceOptions record_write_options(std::string_view tag, uint64_t n, const WriteHooks& hooks) {
  base::ReplaceOptions options;
  options.owner_only = true;
  options.keep_failed_temp = true;
  options.temp_name = [tag = std::string(tag), n](const std::string& name) {
    return temporary_path(name, ::getpid(), n, tag).string();
  };
  options.before_rename = hooks.before_rename;
  return options;
}

// An XDG_DATA_HOME that is empty or relative counts as unset: the data would
// otherwise land in whatever folder the application was started from.
fs::path data_dir() {
  if (const char* dir = env_value("BRACKWIN_DATA_DIR")) return fs::path(dir);
  if (auto xdg = base::xdg_base_dir("XDG_DATA_HOME")) return *xdg / "brackwin";
  const char* home = env_value("HOME");
  return fs::path(home ? home : ".") / ".local" / "share" / "brackwin";
}

base::Result<bool> narrow_data_dir(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return base::Error::from_errno("stat " + dir.string(), errno);
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return false;
  if (::chmod(dir.c_str(), st.st_mode & 07700) != 0) return base::Error::from_errno("chmod " + dir.string(), errno);
  return true;
}

base::Result<bool> prepare_data_dir(const fs::path& dir) {
  auto narrowed = narrow_data_dir(dir);
  // A folder that could not be narrowed is judged as it is.
  TRY(base::check_owned_privately(dir));
  return narrowed.ok() && *narrowed;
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
  // 1. The missing folders, private to the user; a failure leaves the counter where it is.
  const fs::path parent = path.parent_path();
  TRY(base::make_folders(parent, true).context("write " + path.string()));
  // 2.-3. The temporary name beside the target (beside the file a link names).
  const uint64_t n = g_write_counter.fetch_add(1);
  // 4. The whole text in memory, before any file is touched.
  std::string text;
  try {
    text = base::json::pretty(value);
  } catch (const std::exception& e) {
    return base::Error(std::string("serialise: ") + e.what(), base::ErrorKind::InvalidData)
        .context("write " + path.string());
  }
  // 5.-6. Written whole to the temporary file, then renamed over the target; the file
  // is the user's own (conversations hold pasted code and keys). A failed step leaves
  // the temporary file where it is.
  return base::save_file(path, text, record_write_options(tag, n, hooks)).context("write " + path.string());
}

}  // namespace brackwin_core::session
