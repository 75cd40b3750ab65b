#pragma once
// The project's past CLI sessions found under HOME: Claude transcripts in
// `.claude/projects/<root with "/" as "-">/`, Codex rollout files under
// `.codex/sessions/` whose first line names the root as their working directory.
// Synchronous, on the UI thread; reads files, never writes any.

#include <atomic>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brackwin/panes/pane_window.h"

namespace brackwin {

inline constexpr size_t kCliSessionListLimit = 30;
inline constexpr size_t kCodexRolloutScanLimit = 400;
inline constexpr size_t kCodexRolloutRestoreLimit = 1000;
inline constexpr size_t kClaudeHeadBytes = 32 * 1024;
inline constexpr size_t kCodexHeadBytes = 256 * 1024;
// A rollout's first line longer than this counts as no line: one newline-free file
// must not fill memory on the UI thread.
inline constexpr size_t kRolloutFirstLineLimit = 1024 * 1024;
// Rollout files lie at most this many directory levels below the sessions folder.
inline constexpr size_t kRolloutDepth = 5;

// Rebuilds `cli_sessions` for the focused pane's root: pinned first, newest first, at
// most 30. No root empties the list; no HOME leaves it as it was.
void refresh_cli_sessions(PaneWindow& w);

struct RolloutFile {
  std::filesystem::path path;
  // Following links; (0, 0) and `has_time` false when unreadable.
  timespec modified{0, 0};
  bool has_time = false;
};

// Rollout files ("rollout-*.jsonl") under `dir`, newest first, at most `limit`. Each
// file's time is read once, before the sort (a file touched during the sort cannot
// break its order); unreadable times sort last.
std::vector<RolloutFile> codex_rollouts(const std::filesystem::path& dir, size_t limit);
std::vector<std::filesystem::path> codex_rollout_files(const std::filesystem::path& dir, size_t limit);

// When a transcript's head gives no title, the line its limit cut is read on to its
// end, up to this many bytes in all: a long first prompt still gives the title.
inline constexpr size_t kHeadLineLimit = 2 * 1024 * 1024;

// At most the first `max` bytes of the file, and on to the end of the line they cut
// while the whole stays within `line_limit`; a character cut at the end is dropped and
// invalid bytes become U+FFFD. "" when the file cannot be opened.
std::string read_file_head(const std::filesystem::path& path, size_t max, size_t line_limit = 0);

// The conversation of a transcript file, read in pieces: only its messages and the
// line being read are held, never the whole file. None when the file cannot be opened
// or `cancel` was raised meanwhile.
std::optional<brackwin_core::state::Conversation> read_transcript(const std::filesystem::path& path, Provider provider,
                                                                  const std::atomic<bool>* cancel = nullptr);

// The file's first line with its line feed (or the whole file when it has none); ""
// when it cannot be opened, is not valid UTF-8 or is longer than `limit` bytes.
std::string read_first_line(const std::filesystem::path& path, size_t limit = kRolloutFirstLineLimit);

}  // namespace brackwin
