#pragma once
// Reading the session index while telling a missing index from a damaged one, so a
// damaged file can be kept aside before anything overwrites it.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "brackwin_core/chat_session.h"

namespace brackwin_core::session::detail {

enum class IndexState { Missing, Good, Damaged };

struct LoadedIndex {
  std::vector<SessionMeta> entries;
  IndexState state = IndexState::Missing;
};

std::optional<std::vector<SessionMeta>> parse_index(std::string_view text);
LoadedIndex read_index();
// When `index` is damaged, or missing while session files exist, adds an entry for each
// session file it does not name, after the entries still readable from a damaged one
// (see `repair_index`). True when the index written next
// is a rebuilt one the user should hear of.
// `being_saved`: a session file whose entry the caller is about to write itself.
bool rebuild(LoadedIndex& index, const std::optional<std::filesystem::path>& being_saved = std::nullopt);
// Writes the index; when `prior` says the file on disk is damaged, renames it aside
// first (and refuses to write when that rename fails for any reason but a vanished file).
base::Status write_index(const std::vector<SessionMeta>& entries, IndexState prior);

}  // namespace brackwin_core::session::detail
