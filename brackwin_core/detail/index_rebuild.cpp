/*
 * Collects the record files a rebuilt index has to cover, moves a damaged index out of the way,
 * and posts the notice that a rebuild took place. Listing is lenient about file system errors, but
 * a failure to keep the old index aside is returned to the caller.
 */
#include "brackwin_core/detail/index_rebuild.h"

#include <errno.h>

#include <algorithm>
#include <system_error>

#include "brackwin_core/detail/read_whole_file.h"
#include "braklog/keep_aside.h"

namespace brackwin_core::detail {

namespace fs = std::filesystem;

namespace {

bool is_record_file(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec)) return false;
  const std::string name = entry.path().filename().string();
  return !name.starts_with("_") && entry.path().extension() == ".json";
}

}  // namespace

std::vector<fs::path> indexed_files(const fs::path& dir, int depth) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A folder that can't be opened gives an empty list; an error midway ends the walk with what was
  // found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (depth <= 1) {
      if (is_record_file(*it)) out.push_back(it->path());
      continue;
    }
    // A separate error code lets an unreadable subfolder be skipped without ending the outer walk.
    std::error_code sub_ec;
    if (!it->is_directory(sub_ec)) continue;
    for (fs::directory_iterator sub(it->path(), sub_ec), sub_end; !sub_ec && sub != sub_end; sub.increment(sub_ec)) {
      if (is_record_file(*sub)) out.push_back(sub->path());
    }
  }
  // Directory iteration has no guaranteed order, so sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

base::Status clear_damaged_index(const fs::path& path, bool (*is_valid)(std::string_view text)) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    auto moved = braklog::keep_aside(path, "brackwin_core::session");
    // ENOENT means the directory has already gone, so nothing blocks the write.
    if (!moved.ok() && moved.error().code() != ENOENT) {
      return std::move(moved).error().context("damaged " + path.filename().string() + " could not be kept");
    }
    return {};
  }
  return keep_aside_if_damaged(path, is_valid);
}

void tell_index_rebuilt(const fs::path& path) {
  braklog::note_record({braklog::RecordNotice::Kind::Rebuilt, path, {}, 0});
}

}  // namespace brackwin_core::detail
