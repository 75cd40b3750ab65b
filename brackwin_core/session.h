#pragma once
// Where per-user state lives, and the atomic JSON writer every stored record uses.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/file_io.h"
#include "base/json.h"
#include "base/result.h"

namespace brackwin_core::session {

// BRACKWIN_DATA_DIR (taken literally, even when empty), else XDG_DATA_HOME/brackwin
// when XDG_DATA_HOME is an absolute path (empty or relative counts as unset), else
// $HOME/.local/share/brackwin (HOME absent: "."). Recomputed at every call;
// computing it creates nothing. A variable that is not valid UTF-8 counts as absent.
std::filesystem::path data_dir();

// The data folder `dir` as it must be: the user's alone. One that an older build (or a
// umask of 022) left open to other accounts is narrowed to its owner's bits, once; only
// a folder that belongs to this user is touched, and a missing one is left to be made
// (0700) by the first save. True when its mode was changed.
base::Result<bool> narrow_data_dir(const std::filesystem::path& dir);

// The data folder made ready to be trusted: narrowed as above, then checked to be this
// user's own and not writable by others (base::check_owned_privately). The error says
// why it cannot be used; true when its mode was narrowed.
base::Result<bool> prepare_data_dir(const std::filesystem::path& dir);

// sessions/_index.json and sessions/_index.lock in the data directory.
std::filesystem::path index_path();
std::filesystem::path index_lock_path();

// Writes `value` as pretty JSON to a temporary file beside `path` and renames it over
// `path`, so a reader sees the old file or the whole new one. A link at `path` is
// followed (the file it names is replaced, the link stays); the file is 0600 and the
// folders made on the way 0700, whatever the umask. The temporary name is
// the target with its extension replaced by "<pid>.<n>[.<tag>].tmp", n from one
// process-wide counter. Tags in use: "idx", "panes", "winidx", "win".
base::Status atomic_write_json(const std::filesystem::path& path, const base::json::Json& value);
base::Status atomic_write_json(const std::filesystem::path& path, const base::json::Json& value,
                               std::string_view tag);

// What happens around one atomic write, for probes that stop a write half-way.
struct WriteHooks {
  // Called after the temporary file is complete and before it is renamed.
  std::function<void(const std::filesystem::path& temporary)> before_rename;
};
base::Status atomic_write_json(const std::filesystem::path& path, const base::json::Json& value,
                               std::string_view tag, const WriteHooks& hooks);

// How a record is saved (`base::save_file`): owner-only, its temporary file named by
// `temporary_path` with write number `n` and kept when a step fails, links followed.
base::ReplaceOptions record_write_options(std::string_view tag, uint64_t n, const WriteHooks& hooks = {});

// The temporary name of the write numbered `n` of process `pid`:
// sessions/_index.json, 4242, 9, "idx" -> sessions/_index.4242.9.idx.tmp.
std::filesystem::path temporary_path(const std::filesystem::path& target, pid_t pid, uint64_t n,
                                     std::string_view tag);

}  // namespace brackwin_core::session
