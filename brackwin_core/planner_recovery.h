#pragma once
// The planner's changes that could not be saved, kept where the program ends without
// a chance to ask (a signal, the desktop session ending): the state folder, else the
// cache folder, hold them as two stores of the usual format, the store the changes
// were made over and the store with them, so that the next start merges them into
// whatever the planner file holds by then.

#include <filesystem>
#include <functional>
#include <mutex>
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

// The recovery as a window keeps it while its changes fail to save, from its own
// thread and from the saves it runs off it. The quit's word is the last: once the
// keeper is closed nothing is written or removed any more, also not by a save that was
// already under way, whose outcome is older than the quit's (changes the user let go
// would come back at the next start, saved ones would be applied twice).
class RecoveryKeeper {
 public:
  // Writes the recovery; nothing once closed.
  base::Status keep(const Recovery& recovery);
  // The changes reached the planner file: removes the recovery; nothing once closed.
  void saved();
  // The quit's last word, each closing the keeper whatever it gives: the recovery
  // becomes `last`; it is removed (the changes are saved or let go); it is left as it
  // is (this window had nothing to keep, and a recovery there is not its own).
  base::Status close_keeping(const Recovery& last);
  void close_removing();
  void close();

  // One save of `changes` off the window's thread: `step` puts them into the planner
  // file; then the recovery goes, and while it fails the recovery holds them.
  base::Result<CommitResult> commit(const Recovery& changes, const std::function<base::Result<CommitResult>()>& step);

 private:
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace brackwin_core::workspace_store
