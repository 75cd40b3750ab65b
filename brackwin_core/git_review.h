#pragma once
// What git says about a project folder, as records: the changed files of the review
// panel, one file's unified diff and its side-by-side rows, and the <git-status> block
// of the built-in agent's system prompt.
//
// git runs through the guarded runner (git_runner.h), with paths read as git's raw bytes
// and passed back as literal paths. The review's list and diff say when git failed or timed out, so that a broken
// repository is never shown as one without changes or as its last commit; a folder
// that is not a repository gives empty results.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brackwin_core/git_runner.h"

namespace brackwin_core::state {

struct ReviewFile {
  ReviewFile() = default;
  ReviewFile(std::string path, uint32_t added = 0, uint32_t removed = 0, std::string renamed_from = {})
      : path(std::move(path)), added(added), removed(removed), renamed_from(std::move(renamed_from)) {}

  std::string path;  // relative to the repository, its bytes as they are on disk
  uint32_t added = 0;
  uint32_t removed = 0;
  std::string renamed_from;  // the old path of a renamed file; empty otherwise
  // Not tracked by git and not ignored: listed as added, its whole content the diff.
  bool untracked = false;
  // Whether `added` and `removed` were counted. An untracked file's lines are counted
  // only when its diff is read: listing never reads a file's content.
  bool counted = true;
  bool operator==(const ReviewFile&) const = default;
};

// Review's changed files.
struct ReviewList {
  std::vector<ReviewFile> files;
  // The working tree has no changes against HEAD: `files` are those of the last commit.
  bool last_commit = false;
  // git failed or timed out; `files` is then empty.
  std::optional<GitFailure> failure;
  bool operator==(const ReviewList&) const = default;
};

struct DiffLine {
  enum Kind : uint8_t { Context = 0, Added = 1, Removed = 2, HunkHeader = 3 };
  std::string text;  // without the leading "+", "-" or " "; a hunk header's whole line
  uint8_t kind = Context;
  bool operator==(const DiffLine&) const = default;
};

// One row of the side-by-side diff.
struct SplitRow {
  std::optional<std::string> left;    // old side
  std::optional<std::string> right;   // new side
  std::optional<std::string> header;  // a hunk header spanning both sides
  bool left_changed = false;
  bool right_changed = false;
  bool operator==(const SplitRow&) const = default;
};

// A diff shows at most this much of a file (or of git's diff): whatever a file's size,
// the memory a diff takes and the time it takes to read stay bounded.
inline constexpr size_t kDiffLineLimit = 10'000;
inline constexpr size_t kDiffByteLimit = 2 * 1024 * 1024;
// git's own test for a binary file looks this far: a NUL among these bytes.
inline constexpr size_t kBinaryProbeBytes = 8000;

// The files changed against HEAD and the untracked files that are not ignored (a file
// an agent just wrote is a change); only when there are none, those of the last
// commit. A repository with one commit and a clean tree lists nothing; one without
// commits lists its untracked files.
ReviewList git_review(const std::filesystem::path& folder, const GitOptions& options = {});
// Reads `git diff --numstat -z`: "added\tremoved\tpath\0" per file, and for a rename
// "added\tremoved\t\0old path\0new path\0".
std::vector<ReviewFile> parse_numstat(std::string_view text);

// What a diff bounded by `kDiffLineLimit` and `kDiffByteLimit` left out.
struct DiffCut {
  uint64_t shown_lines = 0;
  uint64_t shown_bytes = 0;
  // The file's size (an untracked file), or as much of git's diff as was read: git is
  // ended soon after the cut.
  uint64_t total_bytes = 0;
  bool operator==(const DiffCut&) const = default;
};

struct FileDiff {
  FileDiff() = default;
  FileDiff(std::vector<DiffLine> lines, std::optional<GitFailure> failure = std::nullopt)
      : lines(std::move(lines)), failure(std::move(failure)) {}
  std::vector<DiffLine> lines;
  std::optional<GitFailure> failure;
  std::optional<DiffCut> cut;
  // An untracked file read whole: its line count, for its row in the list.
  std::optional<uint32_t> added;
  bool operator==(const FileDiff&) const = default;
};

// The diff of one listed file against HEAD (a rename with its old path); when there is
// none, its diff in the last commit. An untracked file's diff is its content, added (a
// binary file: git's one line; one that is not a regular file or a link: nothing). Both
// are bounded: the first `kDiffLineLimit` lines or `kDiffByteLimit` bytes, and `cut`
// says what was left out.
FileDiff git_file_diff(const std::filesystem::path& folder, const ReviewFile& file, const GitOptions& options = {});
std::vector<DiffLine> parse_unified_diff(std::string_view text);
std::vector<SplitRow> to_split_rows(const std::vector<DiffLine>& lines);

// The <git-status> block; empty outside a work tree.
std::string capture_git_status(const std::filesystem::path& folder, const GitOptions& options = {});

}  // namespace brackwin_core::state
