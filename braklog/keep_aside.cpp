#include "braklog/keep_aside.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

#include "braklog/braklog.h"

namespace braklog {

namespace {

uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// The first free "<name>.corrupt-<ms>[-n]" in the directory open at `dir_fd` (`name` may
// be a path relative to it).
std::string free_aside_name(int dir_fd, const std::string& name) {
  const std::string stem = name + ".corrupt-" + std::to_string(wall_clock_ms());
  std::string aside = stem;
  struct stat st {};
  for (int n = 2; n < 100 && ::fstatat(dir_fd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; ++n) {
    aside = stem + "-" + std::to_string(n);
  }
  return aside;
}

struct Notices {
  std::mutex mutex;
  std::vector<RecordNotice> list;
};

// Never destroyed: stores may keep records aside on threads that outlive main.
Notices& notices() {
  static Notices* n = new Notices;
  return *n;
}

}  // namespace

void note_record(RecordNotice notice) {
  auto& n = notices();
  std::lock_guard lock(n.mutex);
  if (notice.kind == RecordNotice::Kind::Rebuilt) {
    // The damaged index was kept aside just before: one notice says both.
    for (auto it = n.list.rbegin(); it != n.list.rend(); ++it) {
      if (it->kind != RecordNotice::Kind::KeptAside || it->file != notice.file) continue;
      it->kind = RecordNotice::Kind::Rebuilt;
      return;
    }
  }
  if (notice.kind == RecordNotice::Kind::Recovered) {
    // Said of the copy just kept aside, in its place. Without one, only a notice that
    // names its copy is said: when the move failed there is none, and the log says why.
    for (auto it = n.list.rbegin(); it != n.list.rend(); ++it) {
      if (it->kind != RecordNotice::Kind::KeptAside || it->file != notice.file) continue;
      it->kind = RecordNotice::Kind::Recovered;
      it->recovered = notice.recovered;
      return;
    }
    if (notice.kept.empty()) return;
  }
  n.list.push_back(std::move(notice));
}

std::vector<RecordNotice> take_record_notices() {
  auto& n = notices();
  std::lock_guard lock(n.mutex);
  return std::exchange(n.list, {});
}

base::Result<std::string> keep_aside_at(int dir_fd, const std::string& name, std::string_view shown,
                                        std::string_view target) {
  const std::string aside = free_aside_name(dir_fd, name);
  if (::renameat(dir_fd, name.c_str(), dir_fd, aside.c_str()) != 0) {
    return base::Error::from_errno("rename " + std::string(shown) + " to " + aside, errno);
  }
  warn(target, "damaged {} kept as {}", shown, aside);
  const std::filesystem::path file{std::string(shown)};
  std::filesystem::path kept = file;
  kept.replace_filename(std::filesystem::path(aside).filename());
  note_record({RecordNotice::Kind::KeptAside, file, kept, 0});
  return aside;
}

base::Result<std::filesystem::path> keep_aside(const std::filesystem::path& path, std::string_view target) {
  // Relative to the working directory, a path names the same file as "<path>.corrupt-…"
  // names its sibling.
  const std::filesystem::path moved = free_aside_name(AT_FDCWD, path.string());
  if (::rename(path.c_str(), moved.c_str()) != 0) {
    return base::Error::from_errno("rename " + path.string() + " to " + moved.string(), errno);
  }
  warn(target, "damaged {} kept as {}", path.string(), moved.string());
  note_record({RecordNotice::Kind::KeptAside, path, moved, 0});
  return moved;
}

}  // namespace braklog
