#pragma once
// The planner's persisted state (todos, the kanban board, calendar events) in
// workspace.json, shared by the windows, the built-in agent and every MCP server
// process. Processes meet only through the file: atomic replacement plus the lock
// file workspace.lock around every read-modify-write.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "brackwin_core/file_lock.h"
#include "brackwin_core/kanban.h"
#include "brackwin_core/todo_item.h"

namespace brackwin_core::workspace_store {

using kanban::KanbanBoard;
using kanban::KanbanCard;
using kanban::KanbanColumn;
using state::TodoItem;

struct CalendarEvent {
  std::string date;                 // "YYYY-MM-DD" as given
  std::optional<std::string> time;  // "HH:MM"; nothing = all day
  std::string title;
  std::optional<uint8_t> label;
  bool operator==(const CalendarEvent&) const = default;
};

struct WorkspaceStore {
  std::vector<TodoItem> todos;
  KanbanBoard kanban = KanbanBoard::default_board();
  std::vector<CalendarEvent> events;
  bool operator==(const WorkspaceStore&) const = default;

  // Store operations of the agents' tools; none of them saves.
  // Adds a card at the bottom of the column; false for a missing column or a title
  // that is blank after trimming. The title is kept exactly as passed.
  bool kanban_add(size_t column, std::string_view title);
  // "[column]\n  0: card" blocks; "  (없음)" for an empty column.
  std::string kanban_list() const;
  // Appends an event and gives its index; nothing for a blank title, a date or a
  // given time that does not read. The time is stored as "HH:MM".
  std::optional<size_t> event_add_at(std::string_view date, std::optional<std::string_view> time,
                                     std::string_view title);
  bool event_remove(size_t index);
  // One "index: date [time] title" line per event by (date, time); "(이벤트 없음)".
  std::string event_list() const;
};

// workspace.json in the data directory.
std::filesystem::path default_workspace_file();
// The store's path with its extension replaced by "lock".
std::filesystem::path lock_path_for(const std::filesystem::path& store);
// The store's path with its extension replaced by "<pid>.ws.tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& store, pid_t pid);

// The file format: pretty JSON with every key in field order, no final line feed.
base::json::Json to_json(const WorkspaceStore& store);
std::string serialize(const WorkspaceStore& store);
// Strict reading: a duplicated key, a wrong type, an integer out of range (a float
// where an integer is due included), a missing required key or trailing text gives
// nothing. Unknown keys are skipped.
std::optional<WorkspaceStore> parse(std::string_view text);

// Nothing on any failure (missing, unreadable, invalid UTF-8, any parse error).
std::optional<WorkspaceStore> load(const std::filesystem::path& path);
// The same, telling a store that is not there (nothing: no file, or its content does
// not read) from one that cannot be reached: a link that points nowhere, a file the
// process may not open or read. That is an error whose message says why.
base::Result<std::optional<WorkspaceStore>> read(const std::filesystem::path& path);
// Creates the parent directories, writes the temporary file and renames it over the
// path; the error of the first failing step.
base::Status save(const std::filesystem::path& path, const WorkspaceStore& store);

// What a process shares between its threads: the store behind one mutex.
struct SharedStore {
  std::mutex mutex;
  WorkspaceStore store;
};
using StoreHandle = std::shared_ptr<SharedStore>;
StoreHandle make_handle(WorkspaceStore store = {});

// A workspace.json that exists, is not empty and reads but is no store is renamed to
// "workspace.json.corrupt-<unix ms>" so that no save replaces its bytes unseen. Gives
// the new path, nothing when there was nothing to move, or an error (then nothing may
// be written): the rename's, or read()'s for a file that cannot be read, which is
// left where it is. Call it holding the lock.
base::Result<std::optional<std::filesystem::path>> set_aside_damaged(
    const std::filesystem::path& path);

// Identity of the file as last seen (to notice another process's save cheaply).
struct FileStamp {
  bool exists = false;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const std::filesystem::path& path);

// The three-way merge of one side's edits (base -> local) into what another process
// saved meanwhile (theirs). Todos and events are merged as whole records by edit
// script, cards by id; next_id ends above every id.
WorkspaceStore merge(const WorkspaceStore& base, const WorkspaceStore& local,
                     const WorkspaceStore& theirs);

// The application's save: under the lock, re-read the file; write `local` when the
// file is missing, empty, damaged (moved aside) or still equal to `base`, otherwise
// write merge(base, local, file). Gives the store written, or an error with nothing
// moved or written when the file is there but cannot be read (see read()).
struct CommitResult {
  WorkspaceStore written;
  std::optional<std::filesystem::path> set_aside;  // a damaged file moved away
};
base::Result<CommitResult> commit_local(const std::filesystem::path& path, const WorkspaceStore& base,
                                        const WorkspaceStore& local);
// The same, waiting for the store's lock by `clock` (the quit waits only briefly).
base::Result<CommitResult> commit_local(const std::filesystem::path& path, const WorkspaceStore& base,
                                        const WorkspaceStore& local, const file_lock::LockClock& clock);

// One tool of the set, as offered to a model.
struct WorkspaceToolDef {
  std::string name;
  std::string description;
  base::json::Json parameters;
  bool operator==(const WorkspaceToolDef&) const = default;
};
struct WorkspaceToolOutput {
  std::string text;
  bool is_error = false;
  bool operator==(const WorkspaceToolOutput&) const = default;
};

// The six kanban and calendar tools over a shared store. Names ending in "_add",
// "_move" or "_remove" are exactly the ones that change the store. The agent wraps
// this set in its Tools interface; the MCP server serves it directly.
class WorkspaceTools {
 public:
  explicit WorkspaceTools(StoreHandle store) : store_(std::move(store)) {}

  std::vector<WorkspaceToolDef> defs() const;
  // Locks the store for the whole call; never writes the file; never throws for bad
  // arguments (they are error outputs).
  WorkspaceToolOutput run(std::string_view name, const base::json::Json& arguments) const;

  const StoreHandle& store() const { return store_; }

  static bool changes_store(std::string_view name);

 private:
  StoreHandle store_;
};

}  // namespace brackwin_core::workspace_store
