#pragma once
// Conversations of the built-in agent, stored one file per (project, label) under
// sessions/<project dir>/<uuid>.json, with an index sessions/_index.json of every
// stored session. The index is read-changed-written only under its lock file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "brackwin_core/chat_message.h"
#include "brackwin_core/conversation_summary.h"

namespace brackwin_core::session {

using state::ChatMessage;
using state::Conversation;

// One index entry; JSON keys in field order, the first five required when read.
struct SessionMeta {
  std::string project;
  std::string label;
  std::string uuid;
  uint64_t msg_count = 0;
  uint64_t updated_at = 0;  // ms since 1970-01-01 UTC of the last save
  // The folder the session was last saved from: several folders can share a project
  // name, and opening the session goes back to this one. None: not known (an index
  // written before it was recorded, or a save that named none).
  std::optional<std::string> folder;

  SessionMeta() = default;
  // The folder last, and optional: most entries are made knowing nothing of it.
  SessionMeta(std::string project_, std::string label_, std::string uuid_, uint64_t msg_count_, uint64_t updated_at_,
              std::optional<std::string> folder_ = std::nullopt)
      : project(std::move(project_)),
        label(std::move(label_)),
        uuid(std::move(uuid_)),
        msg_count(msg_count_),
        updated_at(updated_at_),
        folder(std::move(folder_)) {}

  bool operator==(const SessionMeta&) const = default;
};

// One session of the older single-file store.
struct NamedSession {
  std::string project;
  std::string label;
  Conversation messages;
};

// 16 lowercase hex digits of SipHash-1-3 (keys zero) over project, 0xFF, label, 0xFF.
// Fixed across runs and machines: it names the session's file.
std::string session_uuid(std::string_view project, std::string_view label);

// The directory a project's sessions live in: the name with "/", ":" and "\" replaced
// by "_"; a name that would then be "", "." or ".." gets a leading "_" so it can never
// point at sessions/ itself or above it.
std::string project_dir_name(std::string_view project);

// data_dir()/sessions/<project dir>/<uuid>.json
std::filesystem::path session_path(std::string_view project, std::string_view uuid);

// Writes the conversation (its first `hidden` messages marked as the part not shown, and
// the summary of its last finished compaction when given), then under the index lock
// refreshes or appends the
// session's index entry, recording `folder` when given (an entry keeps the folder it
// had otherwise). Errors: a directory, the session file or the index write.
base::Status save_one_session(std::string_view project, std::string_view label,
                              const Conversation& messages,
                              const std::optional<std::string>& folder = std::nullopt, size_t hidden = 0,
                              const std::optional<state::ConversationSummary>& summary = std::nullopt);

// The folder recorded for (project, label) in the index; none when the session or its
// folder is not known.
std::optional<std::string> session_folder(std::string_view project, std::string_view label);

// The index; missing, unreadable or damaged gives an empty list. Takes no lock.
std::vector<SessionMeta> load_index();

// Writes the index (tag "idx"). Takes no lock: callers hold the index lock. An
// existing index that does not parse is first renamed to _index.json.corrupt-<ms>.
base::Status save_index(const std::vector<SessionMeta>& entries);

// The stored conversation of (project, label); empty when missing or damaged.
Conversation load_one_by_label(std::string_view project, std::string_view label);

// The label of the project's session whose file holds exactly `conversation` (the one
// saved last when several do): how a window that starts again with a conversation finds
// the session it belongs to. None for an empty conversation or when no session holds it.
std::optional<std::string> label_holding(std::string_view project, const Conversation& conversation);

// One conversation file; empty when missing, unreadable or damaged.
Conversation load(const std::filesystem::path& path);

// A stored conversation with its split: the first `hidden` messages are the older part
// a window keeps out of view until asked ("Load earlier messages").
struct SplitConversation {
  Conversation messages;
  size_t hidden = 0;
  // What the model works from in place of the older part, once a compaction finished.
  std::optional<state::ConversationSummary> summary;
};
SplitConversation load_split(const std::filesystem::path& path);
SplitConversation load_one_split(std::string_view project, std::string_view label);
// A session opened by the user: as `load_one_split`, but a file that exists and does
// not read whole is said to be damaged, is kept aside at once, and gives the messages
// it still holds whole from its start.
struct OpenedSession {
  SplitConversation stored;
  bool damaged = false;
};
OpenedSession open_one_split(std::string_view project, std::string_view label);

// The summary the session's file holds for `conversation` (see `state::summary_for`):
// how a pane whose conversation came back from any stored copy finds what its last
// compaction left. None when the file holds none, or another conversation.
std::optional<state::ConversationSummary> stored_summary(std::string_view project, std::string_view label,
                                                         const Conversation& conversation);

// Removes the session's file and, under the index lock, its index entries.
void delete_session(std::string_view project, std::string_view label);

// The file stem of (project, label): the one its index entry names (a session recovered
// from its file keeps the file's name), else `session_uuid`.
std::string stored_uuid(const std::vector<SessionMeta>& index, std::string_view project, std::string_view label);

// Whether a conversation holds a message of the user: only such a session is stored and
// listed (an empty "New session N" is not).
bool holds_user_message(const Conversation& conversation);

// What a save writes over `stored` from a pane's `copy`: the copy when it goes on from
// the stored conversation; otherwise (the stored file holds turns the copy lacks, added
// by another pane or window) the stored turns and then the copy's own turns after them,
// so that no save drops a turn. A reply stored while it streamed counts as the same turn
// as its longer copy.
Conversation merged_for_save(const Conversation& stored, const Conversation& copy);

// The line a reply is stored with while it still streams (in its stored, Korean form):
// should the program end before the turn does, what was saved says it is not the whole
// reply. The save at the turn's end stores the reply without it.
std::string stored_cut_off_mark();

// When the index is damaged, or missing while session files exist, rebuilds it under
// its lock from the session files on disk (each project folder of sessions/), keeping
// what of the old index can be read and the damaged file itself aside, and notes once
// that the list was rebuilt. True when it wrote a rebuilt index.
bool repair_index();
// Whether `repair_index` has anything to do: a cheap check (one read of the index) for
// the start, which leaves the rebuild itself to a background thread.
bool index_needs_repair();

// Index JSON of entries (used by the legacy migration too).
base::json::Json index_to_json(const std::vector<SessionMeta>& entries);

}  // namespace brackwin_core::session
