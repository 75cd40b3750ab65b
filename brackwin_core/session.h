#pragma once
// Where per-user state lives, and the atomic JSON writer every stored record uses.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace brackwin_core::session {

// BRACKWIN_DATA_DIR (taken literally, even when empty), else XDG_DATA_HOME/brackwin
// when XDG_DATA_HOME is an absolute path (empty or relative counts as unset), else
// $HOME/.local/share/brackwin (HOME absent: "."). Recomputed at every call;
// computing it creates nothing. A variable that is not valid UTF-8 counts as absent.
std::filesystem::path data_dir();

// sessions/_index.json and sessions/_index.lock in the data directory.
std::filesystem::path index_path();
std::filesystem::path index_lock_path();

// Writes `value` as pretty JSON to a temporary file beside `path` and renames it over
// `path`, so a reader sees the old file or the whole new one. The temporary name is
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

// The temporary name of the write numbered `n` of process `pid`:
// sessions/_index.json, 4242, 9, "idx" -> sessions/_index.4242.9.idx.tmp.
std::filesystem::path temporary_path(const std::filesystem::path& target, pid_t pid, uint64_t n,
                                     std::string_view tag);

}  // namespace brackwin_core::session
