#pragma once
// The three single files in the data directory that hold conversations besides the
// per-session files: brak_sessions.json (the older store of all sessions, migrated
// once into session files and the index), sessions.json (one conversation per pane of
// the main window) and session.json (the main window's visible conversation).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "brackwin_core/chat_message.h"

namespace brackwin_core::session {

// data_dir()/brak_sessions.json, data_dir()/sessions.json, data_dir()/session.json
std::filesystem::path legacy_sessions_file();
std::filesystem::path default_sessions_file();
std::filesystem::path current_session_file();

// Writes one conversation per pane, atomically with the tag "panes"; the first
// `hidden[i]` messages of pane i are marked as its part out of view.
base::Status save_panes(const std::filesystem::path& path,
                        const std::vector<state::Conversation>& panes,
                        const std::vector<size_t>& hidden = {});

// The panes file's text as conversations; none when it is not a JSON array of valid
// conversations followed by nothing but whitespace.
std::optional<std::vector<state::Conversation>> parse_panes(std::string_view text);

// The panes' conversations; empty when the file is missing, unreadable or holds one
// invalid message anywhere.
std::vector<state::Conversation> load_panes(const std::filesystem::path& path);

// Who a pane conversation of sessions.json belongs to: the agent and folder of the pane
// it was saved from, and the built-in session it holds. Kept beside the panes file in
// pane_owners.json (same order), so that a conversation only ever comes back into a
// pane of the same agent and folder; the panes file keeps its own format.
struct PaneOwner {
  std::string mode = "brak";  // "brak", "claude", "codex"
  std::optional<std::string> folder;
  std::optional<std::string> label;
  // The stop mark of the pane's last turn: the prompt (as its agent got it) whose reply
  // the user stopped. A CLI pane shows its agent's transcript after a restart, which
  // knows nothing of the stop; this is how the reply gets its mark again. Written only
  // when there is one, so that older readers, which skip unknown keys, read the file
  // as before, and a file without it means no mark.
  std::optional<std::string> stopped;

  bool operator==(const PaneOwner&) const = default;
};

// data_dir()/pane_owners.json
std::filesystem::path default_pane_owners_file();
// Writes the owners atomically with the tag "owners".
base::Status save_pane_owners(const std::filesystem::path& path, const std::vector<PaneOwner>& owners);
// The owners; none when the file is missing (a panes file of an older version) or is
// not a JSON array of owner objects ("mode" a text; "folder" and "label" a text or
// null; unknown keys skipped; a "stopped" that is not a text counts as no mark).
std::optional<std::vector<PaneOwner>> load_pane_owners(const std::filesystem::path& path);
std::optional<std::vector<PaneOwner>> parse_pane_owners(std::string_view text);
// The same, with how many leading messages of each pane were out of view.
struct StoredPanes {
  std::vector<state::Conversation> panes;
  std::vector<size_t> hidden;  // one per pane
};
StoredPanes load_panes_split(const std::filesystem::path& path);

// Moves brak_sessions.json into session files and a new index, unless an index
// already exists (then the legacy file is just removed). A damaged legacy file is left
// in place and retried at the next call. Without a legacy file: one status query.
void maybe_migrate();

// Removes brak_sessions.json, sessions.json and session.json, ignoring every error.
void delete_legacy_files();

}  // namespace brackwin_core::session
