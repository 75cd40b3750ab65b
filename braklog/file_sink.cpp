#include "braklog/file_sink.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <system_error>

#include "base/base_dirs.h"
#include "base/file_io.h"
#include "base/utf8.h"

namespace braklog::file_sink {
namespace fs = std::filesystem;

namespace {

const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && base::utf8::is_valid(v) ? v : nullptr;
}

// Writes all of `bytes`, retrying interrupted writes; stops silently at any other
// error or at a write that takes nothing.
void write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

fs::path default_log_file() {
  fs::path dir;
  if (auto xdg = base::xdg_base_dir("XDG_DATA_HOME")) {
    dir = *xdg;
  } else {
    const char* home = env_value("HOME");
    dir = fs::path(home ? home : ".") / ".local" / "share";
  }
  return dir / "brackwin" / "brackwin.log";
}

OpenedLog open_append(const fs::path& path) {
  OpenedLog opened;
  // The log lies in the data folder beside the conversations and names the user's
  // folders and projects: it is the user's alone, like the folders made for it.
  if (path.has_parent_path()) (void)base::make_folders(path.parent_path(), true);
  opened.file.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  struct stat st;
  if (opened.file && ::fstat(opened.file.get(), &st) == 0) {
    opened.size = static_cast<uint64_t>(st.st_size);
    // A log an older build left readable by others is narrowed as it is opened.
    if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) (void)::fchmod(opened.file.get(), st.st_mode & 0700);
  }
  return opened;
}

FileTee::FileTee(fs::path path) : path_(std::move(path)) {
  OpenedLog opened = open_append(path_);
  file_ = std::move(opened.file);
  written_ = opened.size;
}

size_t FileTee::write(std::string_view chunk) { return write(chunk, chunk); }

size_t FileTee::write(std::string_view for_stderr, std::string_view for_file) {
  // 1. Standard error first: it gets the record even when the file cannot.
  write_fully(STDERR_FILENO, for_stderr);
  // 2. Rotate before the file would pass 4 MiB (a total of exactly 4 MiB stays).
  const uint64_t len = for_file.size();
  const uint64_t total = written_ > std::numeric_limits<uint64_t>::max() - len
                             ? std::numeric_limits<uint64_t>::max()
                             : written_ + len;
  if (total > kMaxLogBytes) rotate();
  // 3. Append.
  if (file_) {
    write_fully(file_.get(), for_file);
    written_ += len;
  }
  // 4.
  return for_stderr.size();
}

void FileTee::rotate() {
  fs::path backup = path_;
  backup.replace_extension("log.1");
  // A failed rename is retried at the next record, since the size check fails again.
  ::rename(path_.c_str(), backup.c_str());
  OpenedLog reopened = open_append(path_);
  file_ = std::move(reopened.file);
  written_ = reopened.size;
}

}  // namespace braklog::file_sink
