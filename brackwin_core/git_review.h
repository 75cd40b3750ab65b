#pragma once
// What git says about a project folder, as records: the changed files of the review
// panel, one file's unified diff and its side-by-side rows, and the <git-status> block
// of the built-in agent's system prompt.
//
// git is run without a shell, with the repository's fsmonitor hook switched off,
// without external diff drivers and, for the diff of one file, without text-conversion
// filters (a repository's own configuration can name helper programs for both, and we
// open untrusted repositories), and with a time-out after which its whole process group
// is killed. Nothing here reports an error: a folder that is not a
// repository, a missing git, a failing or hung run all give empty results.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackwin_core::state {

struct ReviewFile {
  std::string path;  // as git prints it, relative to the repository
  uint32_t added = 0;
  uint32_t removed = 0;
  bool operator==(const ReviewFile&) const = default;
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

// The files changed against HEAD; on a clean tree, those of the last commit.
std::vector<ReviewFile> git_review(const std::filesystem::path& folder, const GitOptions& options = {});
std::vector<ReviewFile> parse_numstat(std::string_view text);

// The diff of one file against HEAD; when there is none, its diff in the last commit.
std::vector<DiffLine> git_file_diff(const std::filesystem::path& folder, std::string_view path,
                                    const GitOptions& options = {});
std::vector<DiffLine> parse_unified_diff(std::string_view text);
std::vector<SplitRow> to_split_rows(const std::vector<DiffLine>& lines);

// The <git-status> block; empty outside a work tree.
std::string capture_git_status(const std::filesystem::path& folder, const GitOptions& options = {});

}  // namespace brackwin_core::state
