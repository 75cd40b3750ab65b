#pragma once
// The secondary windows' saved state: the index of open window ids
// (windows/_index.json, guarded by windows/_index.lock) and one state file per window
// (windows/<id>.json), all in the data directory. Paths are recomputed on every call.
// Ids are opaque texts compared byte for byte; an id that could not be a file name in
// `windows` (empty, ".", "..", holding "/" or NUL) has no state file: it loads as
// nothing, cannot be saved, and unregistering it deletes no file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "brackwin_core/chat_message.h"

namespace brackwin_core::window_state {

// One secondary window's state. Field order is the key order of the JSON object; a
// missing key takes the value given here.
struct WindowState {
  std::string split_layout;                                // SplitLayout key
  std::vector<std::optional<std::string>> pane_roots;      // null: no project folder
  bool split_show_all = false;
  bool left_panel_open = false;
  bool side_panel_open = false;
  std::vector<std::optional<std::string>> pane_cli_session;  // null: no CLI session
  std::vector<std::string> pane_mode;                      // "claude", "codex", "brak"
  std::vector<std::string> pane_model_mode;                // "flow", "logic", "architect"
  std::vector<std::string> workspace_tabs;
  std::string workspace_tab;
  std::string mode;
  uint64_t active_pane = 0;
  std::vector<state::Conversation> panes_messages;
  // Per pane, both absent from files written before they were kept: the built-in
  // session its conversation belongs to (null: none), and the permission mode chosen
  // for its CLI agent (null: never chosen).
  std::vector<std::optional<std::string>> pane_session;
  std::vector<std::optional<std::string>> pane_perm_mode;
  // Per pane, absent from older files: the prompt of the CLI turn the user stopped, so
  // that the reply keeps its mark once the agent's own transcript replaces it (null:
  // no stopped turn).
  std::vector<std::optional<std::string>> pane_stopped;
  // Per pane: how many leading messages of its conversation are out of view (stored as
  // marks on those messages, not as a key of its own).
  std::vector<size_t> panes_hidden;

  bool operator==(const WindowState&) const = default;
};

// data_dir()/windows/_index.json, data_dir()/windows/_index.lock, data_dir()/windows/<id>.json
std::filesystem::path index_path();
std::filesystem::path index_lock_path();
std::filesystem::path window_file(std::string_view id);

// The listed ids in file order, duplicates kept. Empty when the file is missing,
// unreadable, or not exactly one JSON array of strings.
std::vector<std::string> load_index();
// Writes the ids atomically (temporary tag "winidx").
base::Status save_index(const std::vector<std::string>& ids);

// Adds the id at the end of the index unless listed, under the index lock; the index
// is rewritten even when unchanged. A damaged index is renamed to
// "_index.json.corrupt-<ms>" before it is replaced. Every failure is ignored.
// (`register` itself is a C++ keyword.)
void register_window(std::string_view id);
// At start, before the index is read: a damaged or missing index is rebuilt from the
// state files in `windows` (the damaged one kept aside), and the user told once. True
// when it rebuilt the index.
bool repair_index();
// Removes every copy of the id from the index under the lock (same damaged-index rule),
// then deletes the id's state file. Every failure is ignored.
void unregister(std::string_view id);

// The state file's record; none when it is missing, unreadable or not a valid record.
std::optional<WindowState> load(std::string_view id);
// At start, the state of a listed window to reopen; none when there is nothing to
// reopen, and the id is then unregistered. A state file that exists but cannot be read
// or is no valid record (truncated, garbage) is first kept aside as
// "<id>.json.corrupt-<ms>" with a log line, so the window's conversation outlives it;
// when it cannot be moved, it stays in place and listed, to be tried at the next start.
std::optional<WindowState> load_for_restore(std::string_view id);
// Writes the state file atomically (temporary tag "win") on the caller's thread.
base::Status save(std::string_view id, const WindowState& state);

// The JSON forms. The reader rejects duplicate keys, wrong types, null where the
// record has no optional value, and anything but white space after the object;
// unknown keys are skipped.
base::json::Json to_json(const WindowState& state);
std::optional<WindowState> parse(std::string_view text);
std::optional<std::vector<std::string>> parse_index(std::string_view text);

}  // namespace brackwin_core::window_state
