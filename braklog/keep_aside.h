#pragma once
// The one rule for a stored record that cannot be used (unreadable, truncated, not what
// its reader expects): it is renamed aside to "<name>.corrupt-<ms>" in its own folder,
// the move is logged, and the store goes on as if the file were absent. The user's bytes
// then outlive whatever the store writes next and can be recovered by hand.
//
//   auto aside = braklog::keep_aside(path, "brackwin_core::session");
//   if (!aside.ok()) return std::move(aside).error();  // still in place: do not overwrite it
//   // WARN brackwin_core::session] damaged /d/sessions/_index.json kept as /d/sessions/_index.json.corrupt-1700000000000
//
// It lives in braklog rather than base because base sits below the logger.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace braklog {

// Renames `path` to "<name>.corrupt-<ms>" beside it (ms: milliseconds since 1970 by the
// wall clock; "-2", "-3", ... appended when a file of that name already exists, so two
// records kept within one millisecond do not replace each other) and logs the move at
// warn under `target`. Returns the new path, or the rename's error (code: errno), the
// file then left where it was.
base::Result<std::filesystem::path> keep_aside(const std::filesystem::path& path, std::string_view target);

// The same for the entry `name` of the directory open at `dir_fd`, renamed on that
// descriptor (a folder swapped meanwhile cannot send it elsewhere); `shown` is how the
// log line names the file. Returns the new name.
base::Result<std::string> keep_aside_at(int dir_fd, const std::string& name, std::string_view shown,
                                        std::string_view target);

// What the user is told about a stored record replaced or recovered behind their back:
// a damaged file kept aside (`kept` names the copy), or an index rebuilt from the files
// it lists. Every keep_aside notes one; whichever window shows notices takes them, so
// each is said once per process. An index kept aside and then rebuilt is one notice:
// the rebuild takes the place of the kept-aside one still waiting. So does a record
// whose readable part was recovered when it was kept aside: the user is told what came
// back, not that the record was reset.
struct RecordNotice {
  enum class Kind { KeptAside, Rebuilt, Recovered };
  Kind kind = Kind::KeptAside;
  std::filesystem::path file;
  // KeptAside: the copy. Rebuilt: the damaged file kept aside before the rebuild, when
  // one was (empty when the index was missing). Recovered: the copy (empty: the one
  // just kept aside for `file`).
  std::filesystem::path kept;
  // Recovered: how many entries (messages) of the damaged file could still be read.
  size_t recovered = 0;
};
void note_record(RecordNotice notice);
// The notices not taken yet, oldest first; the list is empty afterwards.
std::vector<RecordNotice> take_record_notices();

}  // namespace braklog
