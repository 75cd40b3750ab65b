#pragma once
// Where per-user state lives, and the atomic JSON writer every stored record uses.

#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace brackwin_core::session {

// BRACKWIN_DATA_DIR (taken literally, even when empty), else XDG_DATA_HOME/brackwin,
// else $HOME/.local/share/brackwin (HOME absent: "."). Recomputed at every call;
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

}  // namespace brackwin_core::session
