#pragma once
// The file-system side of an in-app update: where the installed application lives,
// the private work directory, unpacking and checking the downloaded archive, and the
// detached swap script that replaces the application once it has quit.
//
// The installed application is a directory `<dir>/<name>.app` whose executable is
// `Contents/MacOS/brackwin`; the archive holds `Brackwin.app` at its top.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace updater {

namespace fs = std::filesystem;

// The executable of this process, symlinks resolved.
base::Result<fs::path> running_executable();

// The `<name>.app` directory that holds `exe` as `Contents/MacOS/brackwin`, when the
// directory around it is writable by us (the swap must be able to replace it).
// Anything else is not an installation that can update itself.
std::optional<fs::path> bundle_of(const fs::path& exe);

struct Staged {
  fs::path staged;  // <work>/Brackwin.app
  fs::path work;    // the private work directory, which also holds the archive
};

struct StageOptions {
  std::string tar = "tar";
  // For the listing and the unpacking together.
  std::chrono::milliseconds tar_limit{std::chrono::minutes(10)};
  // What an update may unpack to: bytes of its files and entries, checked on tar's
  // listing before anything is written and on the directory while it unpacks.
  uint64_t max_unpacked = uint64_t{1} << 30;
  uint64_t max_entries = 100'000;
  // Free disk space that unpacking must leave.
  uint64_t free_reserve = uint64_t{64} << 20;
  // How often the unpacking directory is looked at.
  std::chrono::milliseconds watch_interval{100};
  // The free bytes of the file system holding a directory (empty: the system's answer).
  std::function<std::optional<uint64_t>(const fs::path&)> free_bytes;
};

// A fresh private work directory (mode 0700, ours) in the temporary folder, named after
// this process. It is removed by remove_unapplied_work_dirs unless handed over.
base::Result<fs::path> make_work_dir();
// The swap script owns `work` now: a quit leaves it to the script.
void hand_over_work_dir(const fs::path& work);
// Removes `work` and forgets it.
void remove_work_dir(const fs::path& work);
// At quit: removes every work directory of this process not handed over (a download
// or a staged update that was not applied).
void remove_unapplied_work_dirs();
// At start: removes the work directories that processes of ours left when they ended
// without applying them. Gives how many were removed.
size_t remove_stale_work_dirs();

// Writes the archive into a fresh private work directory, unpacks it and checks the
// result. Errors carry the message a user sees as outermost; a failed staging removes
// its own work directory.
base::Result<Staged> stage_archive(std::string_view archive, const StageOptions& options = {});
// The same for an archive already downloaded to <work>/update.tar.gz; the archive is
// removed once unpacked.
base::Result<Staged> stage_archive_file(const fs::path& work, const StageOptions& options = {});

// The script that waits for `pid` to end, swaps `staged` in at `install`, relaunches
// the application and removes `work`.
std::string swap_script(pid_t pid, const fs::path& install, const fs::path& staged, const fs::path& work);

// Writes `text` as <work>/swap.sh (a new file, mode 0700) and gives its path.
base::Result<fs::path> write_swap_script(const fs::path& work, std::string_view text);

// Starts `shell script` in its own session with stdio on /dev/null. It outlives us and
// is reaped if it ends first.
base::Result<pid_t> start_detached(const fs::path& shell, const fs::path& script);

}  // namespace updater
