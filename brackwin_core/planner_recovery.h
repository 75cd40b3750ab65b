#pragma once
// The planner's changes that could not be saved, kept where the program ends without
// a chance to ask (a signal, the desktop session ending): the state folder, else the
// cache folder, hold them as two stores of the usual format, the store the changes
// were made over and the store with them, so that the next start merges them into
// whatever the planner file holds by then.

#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.h"
#include "brackwin_core/workspace_store.h"

namespace brackwin_core::workspace_store {

struct Recovery {
  WorkspaceStore base;   // the store as last read or written
  WorkspaceStore local;  // the store with the changes not saved
};

// The folders a recovery may be kept in, in the order they are tried: the state
// folder's "brackwin", then the cache folder's.
std::vector<std::filesystem::path> recovery_folders();

// Writes the recovery into the first folder that takes it (its error when none does)
// and removes an older one from the folders after it.
base::Status save_recovery(const Recovery& recovery);
// The recovery of the first folder that holds a whole one.
std::optional<Recovery> load_recovery();
// Removes every recovery: the changes are saved or given up.
void remove_recovery();

}  // namespace brackwin_core::workspace_store
