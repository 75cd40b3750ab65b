#pragma once
// Rebuilding an index (the session index, the window index) from the record files it
// lists, when the index is damaged or gone: the records themselves are still on disk,
// and without this they would never be listed again. Beside keep_aside_if_damaged,
// which keeps the damaged index before the rebuilt one replaces it.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace brackwin_core::detail {

// The record files under `dir` an index there lists: every "<stem>.json" directly in
// `dir` (depth 1) or in its immediate subfolders (depth 2), in name order. Names that
// start with "_" (the index itself) are left out; temporaries and kept-aside copies end
// in other suffixes and are never taken.
std::vector<std::filesystem::path> indexed_files(const std::filesystem::path& dir, int depth);

// The entries of an index rebuilt: those still readable from the old one first, in their
// order, then one for each record file that none of them names, made by `entry_of`
// (a file it makes nothing of, unreadable or empty, is left out), in file order.
template <typename Entry>
std::vector<Entry> rebuild_index(std::vector<Entry> readable, const std::vector<std::filesystem::path>& files,
                                 const std::function<std::filesystem::path(const Entry&)>& file_of,
                                 const std::function<std::optional<Entry>(const std::filesystem::path&)>& entry_of) {
  std::set<std::filesystem::path> named;
  for (const auto& entry : readable) named.insert(file_of(entry));
  for (const auto& file : files) {
    if (named.count(file)) continue;
    if (auto entry = entry_of(file)) {
      named.insert(file);
      readable.push_back(std::move(*entry));
    }
  }
  return readable;
}

// Before a rebuilt index is written over a damaged one: a damaged file is kept aside
// (as keep_aside_if_damaged does), and so is a directory standing where the index
// belongs, which no write could replace. An error when it could not be moved.
base::Status clear_damaged_index(const std::filesystem::path& path, bool (*is_valid)(std::string_view text));

// Says once, to whichever window shows notices, that the index at `path` was rebuilt.
void tell_index_rebuilt(const std::filesystem::path& path);

}  // namespace brackwin_core::detail
