#pragma once
// What git says about a project folder, as records: the changed files of the review
// panel, one file's unified diff and its side-by-side rows, and the <git-status> block
// of the built-in agent's system prompt.
//
// git is run without a shell, with the repository's fsmonitor hook switched off,
// without external diff drivers and, for the diff of one file, without text-conversion
// filters (a repository's own configuration can name helper programs for both, and we
// open untrusted repositories), with paths read as git's raw bytes and passed back as
// literal paths, and with a time-out after which its whole process group is killed.
// The review's list and diff say when git failed or timed out, so that a broken
// repository is never shown as one without changes or as its last commit; a folder
// that is not a repository gives empty results.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  bool operator==(const ReviewFile&) const = default;
};

// Why git gave no answer.
struct GitFailure {
  enum Kind : uint8_t { Failed = 0, TimedOut = 1, NotStarted = 2 };
  Kind kind = Failed;
  // Failed: the first line of git's standard error (its exit status when it wrote
  // none); NotStarted: why it could not be started; TimedOut: empty.
  std::string message;
  bool operator==(const GitFailure&) const = default;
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

// A hung git (a huge repository, a stuck network file system) must not freeze the
// window that asked.
inline constexpr std::chrono::milliseconds kGitTimeout{15000};

struct GitOptions {
  std::chrono::milliseconds timeout = kGitTimeout;
};

// Whether `folder` is inside a git work tree, as far as a walk up its parents for
// ".git" tells (a repository named by GIT_DIR counts). No git runs outside one, and
// the same git question asked again while a run of it is in flight shares that run.
bool in_git_work_tree(const std::filesystem::path& folder);

// The files changed against HEAD and the untracked files that are not ignored (a file
// an agent just wrote is a change); only when there are none, those of the last
// commit. A repository with one commit and a clean tree lists nothing; one without
// commits lists its untracked files.
ReviewList git_review(const std::filesystem::path& folder, const GitOptions& options = {});
// Reads `git diff --numstat -z`: "added\tremoved\tpath\0" per file, and for a rename
// "added\tremoved\t\0old path\0new path\0".
std::vector<ReviewFile> parse_numstat(std::string_view text);

struct FileDiff {
  std::vector<DiffLine> lines;
  std::optional<GitFailure> failure;
  bool operator==(const FileDiff&) const = default;
};

// The diff of one listed file against HEAD (a rename with its old path); when there is
// none, its diff in the last commit. An untracked file's diff is its whole content,
// added (a binary file or one that is not a regular file or a link: git's one line).
FileDiff git_file_diff(const std::filesystem::path& folder, const ReviewFile& file, const GitOptions& options = {});
std::vector<DiffLine> parse_unified_diff(std::string_view text);
std::vector<SplitRow> to_split_rows(const std::vector<DiffLine>& lines);

// The <git-status> block; empty outside a work tree.
std::string capture_git_status(const std::filesystem::path& folder, const GitOptions& options = {});

}  // namespace brackwin_core::state
