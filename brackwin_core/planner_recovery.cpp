/*
 * Saves a pair of stores as two files in one folder, reads the pair back and removes it, with a
 * keeper whose mutex and closed flag put a window's saves and its quit in order. The local file
 * marks a pair as whole: saving deletes it first and writes it last, and loading needs both files.
 * A save that breaks off halfway is therefore not loaded as a mix of old and new stores.
 */
#include "brackwin_core/planner_recovery.h"

#include <cstdlib>

#include "base/base_dirs.h"
#include "braklog/log_if_error.h"

namespace brackwin_core::workspace_store {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLocalName = "planner-recovery.json";
constexpr const char* kBaseName = "planner-recovery-base.json";

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  // A relative HOME counts as none, since the folders built on it would change with the working
  // directory.
  if (home == nullptr || *home == '\0' || home[0] != '/') return std::nullopt;
  return fs::path(home);
}

}  // namespace

std::vector<fs::path> recovery_folders() {
  std::vector<fs::path> out;
  const auto home = home_dir();
  if (auto state = base::xdg_base_dir("XDG_STATE_HOME")) {
    out.push_back(*state / "brackwin");
  } else if (home) {
    out.push_back(*home / ".local" / "state" / "brackwin");
  }
  if (auto cache = base::xdg_base_dir("XDG_CACHE_HOME")) {
    out.push_back(*cache / "brackwin");
  } else if (home) {
    out.push_back(*home / ".cache" / "brackwin");
  }
  return out;
}

base::Status save_recovery(const Recovery& recovery) {
  const auto folders = recovery_folders();
  if (folders.empty()) return base::Error("no state or cache folder to keep the planner's changes in");
  base::Status last = base::Error("no folder took the planner's changes");
  for (size_t i = 0; i < folders.size(); ++i) {
    // The base first: a recovery whose local store is missing is none.
    std::error_code ec;
    fs::remove(folders[i] / kLocalName, ec);
    last = save(folders[i] / kBaseName, recovery.base);
    if (last.ok()) last = save(folders[i] / kLocalName, recovery.local);
    if (!last.ok()) continue;
    // Folders before this one had their local file removed above, so loading passes them over;
    // those after it may still hold an older pair.
    for (size_t j = i + 1; j < folders.size(); ++j) {
      fs::remove(folders[j] / kLocalName, ec);
      fs::remove(folders[j] / kBaseName, ec);
    }
    return {};
  }
  return last;
}

std::optional<Recovery> load_recovery() {
  for (const auto& folder : recovery_folders()) {
    auto local = load(folder / kLocalName);
    auto base = load(folder / kBaseName);
    if (local && base) return Recovery{std::move(*base), std::move(*local)};
  }
  return std::nullopt;
}

void remove_recovery() {
  for (const auto& folder : recovery_folders()) {
    std::error_code ec;
    fs::remove(folder / kLocalName, ec);
    fs::remove(folder / kBaseName, ec);
  }
}

base::Status RecoveryKeeper::keep(const Recovery& recovery) {
  std::lock_guard lock(mutex_);
  // Success rather than an error, so a late save that finds the keeper closed logs no failure.
  if (closed_) return {};
  return save_recovery(recovery);
}

void RecoveryKeeper::saved() {
  std::lock_guard lock(mutex_);
  if (!closed_) remove_recovery();
}

base::Status RecoveryKeeper::close_keeping(const Recovery& last) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Calls save_recovery directly because keep() does nothing once the flag is set.
  return save_recovery(last);
}

void RecoveryKeeper::close_removing() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  remove_recovery();
}

void RecoveryKeeper::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

base::Result<CommitResult> RecoveryKeeper::commit(const Recovery& changes,
                                                  const std::function<base::Result<CommitResult>()>& step) {
  // Runs without the mutex, so a quit need not wait for a slow save. saved() and keep() each take
  // the lock themselves and check the flag, and std::mutex must not be locked twice by one thread.
  auto committed = step();
  if (committed) {
    saved();
  } else {
    braklog::log_if_error(keep(changes), "brackwin_core::workspace_store", "planner recovery file");
  }
  return committed;
}

}  // namespace brackwin_core::workspace_store
