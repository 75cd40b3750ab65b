#pragma once
// The sessions a paired device can list and read: the built-in agent's chat sessions
// from the session index, and the past sessions of the `claude` and `codex` agents from
// their own transcript files under HOME. Everything is computed from disk at every
// call; nothing is cached, nothing is logged and no error reaches the caller (what
// cannot be read is left out).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin_core/chat_message.h"
#include "brackwin_core/chat_session.h"
#include "relay/records.h"

namespace brackwin_core::relay_sessions {

inline constexpr size_t kMaxListed = 100;
inline constexpr size_t kMaxRollouts = 500;
inline constexpr size_t kClaudeHeadBytes = 32768;
inline constexpr size_t kRolloutMetaBytes = 65536;
inline constexpr size_t kRolloutTitleBytes = 262144;
// Rollout directories nest by date a few levels deep; anything far deeper is not a
// rollout tree, and the cap keeps a pathological tree from exhausting the stack.
inline constexpr int kMaxRolloutDepth = 32;
// A Messages reply is kept within this many encoded bytes; see messages_for.
inline constexpr size_t kMaxReplyBytes = 16u * 1024 * 1024;

// One CLI transcript found on disk.
struct CliEntry {
  std::string id;       // "claude:<file stem>" or "codex:<session id>"
  std::string title;    // empty when titles were not asked for
  std::string project;  // the session's working directory
  std::filesystem::path path;
  double mtime = 0.0;  // ms since the Unix epoch
  bool codex = false;
};

// At most kMaxListed sessions, built-in and CLI together, newest first; equal times in
// byte order of the ids.
std::vector<relay::SessionInfo> list_sessions();

// The messages of one session in order, ids being their positions; empty when the id
// names no session. A session whose encoded reply would exceed kMaxReplyBytes gives
// only its newest messages that fit, so the gap shows in the first id.
std::vector<relay::Message> messages_for(std::string_view session_id);

// The `claude` transcripts in directory-listing order, then the `codex` rollouts in
// collection order. Without titles no `claude` transcript is read.
std::vector<CliEntry> enumerate_cli(bool with_titles);

relay::SessionInfo meta_to_info(const session::SessionMeta& meta);
relay::Message chat_to_message(uint64_t position, const state::ChatMessage& message);

// Appends rollout files ("rollout-*.jsonl") found below `dir`, depth first in listing
// order, until `paths` holds kMaxRollouts. Symbolic links are never descended into (a
// link to a file is still collected) and the walk stops kMaxRolloutDepth levels down.
void collect_codex_rollouts(const std::filesystem::path& dir, std::vector<std::filesystem::path>& paths);

// At most `max` bytes from the start of the file in a single read, invalid UTF-8
// replaced by U+FFFD; empty when the file cannot be opened or read.
std::string read_head(const std::filesystem::path& path, size_t max);

// The modification time (following symbolic links) in whole ms since the epoch; 0 when
// the file cannot be examined or the time lies before the epoch.
double mtime_ms(const std::filesystem::path& path);

}  // namespace brackwin_core::relay_sessions
