/*
 * Keeps the planner's state as JSON on disk and carries out the edits and listings made on it in
 * memory. Loading goes from read() through parse() to the small typed readers, which pass failure
 * upwards so that one bad value refuses the whole text; saving goes through to_json() and
 * serialize() to save(). Damaged content and an unreachable file are kept apart all the way up,
 * because set_aside_damaged() may move the first but must leave the second. The code here takes
 * neither the SharedStore mutex nor the lock file, so callers hold whichever one their sequence of
 * calls needs.
 */
#include "brackwin_core/workspace_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include "base/file_io.h"
#include "base/utf8.h"
#include "brackwin_core/session.h"
#include "brackwin_core/workspace.h"
#include "braklog/keep_aside.h"

namespace brackwin_core::workspace_store {
namespace {

namespace fs = std::filesystem;
using base::json::Json;

// --- reading --------------------------------------------------------------------------

// Every reader gives false on the first violation; the whole load then fails.
bool read_u64(const Json& v, uint64_t& out) {
  if (!v.is_number_integer()) return false;  // 1.0 and 1e2 are floats
  // Unsigned values are taken as they are: 9223372036854775808 does not fit int64_t and would be
  // lost on the signed path below.
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
    return true;
  }
  const auto i = v.get<int64_t>();
  if (i < 0) return false;
  out = static_cast<uint64_t>(i);
  return true;
}

bool read_u8(const Json& v, uint8_t& out) {
  uint64_t wide = 0;
  // The range is checked before narrowing, since 256 cast to uint8_t would become 0 and pass for a
  // real value.
  if (!read_u64(v, wide) || wide > 255) return false;
  out = static_cast<uint8_t>(wide);
  return true;
}

bool read_string(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// The pointer refers into `object` and is good only while that object lives unchanged.
const Json* find(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Required member: present and well typed.
template <typename T, typename F>
bool required(const Json& object, const char* key, T& out, F reader) {
  // An explicit null counts as present here and reaches the reader; read_u64 and read_string both
  // refuse it.
  const Json* v = find(object, key);
  return v != nullptr && reader(*v, out);
}

// Optional member: absent or null gives nothing.
template <typename T, typename F>
bool nullable(const Json& object, const char* key, std::optional<T>& out, F reader) {
  const Json* v = find(object, key);
  if (v == nullptr || v->is_null()) {
    out.reset();
    return true;
  }
  // A present value of the wrong type fails instead of counting as absent. Reading into a local
  // leaves `out` untouched in that case.
  T value{};
  if (!reader(*v, value)) return false;
  out = std::move(value);
  return true;
}

// The array itself is required, though it may be empty. A failure halfway leaves `out` partly
// filled, which does no harm because parse() then drops the whole store.
template <typename T, typename F>
bool read_list(const Json& object, const char* key, std::vector<T>& out, F item_reader) {
  const Json* v = find(object, key);
  if (v == nullptr || !v->is_array()) return false;
  // A new WorkspaceStore starts with the columns of default_board(); without the clear, the loaded
  // columns would be appended after them.
  out.clear();
  out.reserve(v->size());
  for (const Json& item : *v) {
    if (!item.is_object()) return false;
    T value{};
    if (!item_reader(item, value)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

bool read_todo(const Json& o, TodoItem& t) {
  bool done = false;
  const Json* d = find(o, "done");
  if (d == nullptr || !d->is_boolean()) return false;
  done = d->get<bool>();
  t.done = done;
  if (!required(o, "text", t.text, read_string)) return false;
  if (!nullable(o, "due", t.due, read_string)) return false;
  if (!nullable(o, "label", t.label, read_u8)) return false;
  // A missing priority means 0, but a null one fails, because it goes straight to read_u8 and not
  // through nullable() as `due` and `label` do.
  t.priority = 0;
  if (const Json* p = find(o, "priority"); p != nullptr && !read_u8(*p, t.priority)) return false;
  return true;
}

bool read_card(const Json& o, KanbanCard& c) {
  return required(o, "id", c.id, read_u64) && required(o, "title", c.title, read_string) &&
         nullable(o, "label", c.label, read_u8);
}

bool read_column(const Json& o, KanbanColumn& c) {
  return required(o, "title", c.title, read_string) && read_list(o, "cards", c.cards, read_card);
}

// Date and time are only checked to be strings here; their format is checked in event_add_at, so a
// loaded event may hold text that the tool would refuse.
bool read_event(const Json& o, CalendarEvent& e) {
  return required(o, "date", e.date, read_string) && nullable(o, "time", e.time, read_string) &&
         required(o, "title", e.title, read_string) && nullable(o, "label", e.label, read_u8);
}

bool read_board(const Json& o, KanbanBoard& b) {
  return read_list(o, "columns", b.columns, read_column) && required(o, "next_id", b.next_id, read_u64);
}

// --- writing --------------------------------------------------------------------------

Json opt_string(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
// An absent value is written as null rather than left out, and nullable() turns that null back
// into nothing.
Json opt_u8(const std::optional<uint8_t>& v) { return v ? Json(static_cast<uint64_t>(*v)) : Json(nullptr); }

}  // namespace

// --- store operations -------------------------------------------------------------------

bool WorkspaceStore::kanban_add(size_t column, std::string_view title) {
  if (column >= kanban.columns.size() || base::utf8::trim(title).empty()) return false;
  // The last id is never handed out: taking it would wrap next_id below every id.
  if (kanban.next_id == std::numeric_limits<uint64_t>::max()) return false;
  // The card is stored before the counter moves, so an exception from push_back uses up no id.
  // With next_id 7, the card gets 7 and next_id becomes 8.
  kanban.columns[column].cards.push_back(KanbanCard{kanban.next_id, std::string(title), std::nullopt});
  ++kanban.next_id;
  return true;
}

// The number before each title is the card's position in its column, which is what kanban_move
// takes, and not its id. Line feeds go between lines only, so the text ends without one.
std::string WorkspaceStore::kanban_list() const {
  std::string out;
  for (size_t c = 0; c < kanban.columns.size(); ++c) {
    const auto& column = kanban.columns[c];
    if (c > 0) out += '\n';
    out += fmt::format("[{}]\n", column.title);
    if (column.cards.empty()) {
      out += "  (없음)";
      continue;
    }
    for (size_t i = 0; i < column.cards.size(); ++i) {
      if (i > 0) out += '\n';
      out += fmt::format("  {}: {}", i, column.cards[i].title);
    }
  }
  return out;
}

std::optional<size_t> WorkspaceStore::event_add_at(std::string_view date,
                                                   std::optional<std::string_view> time,
                                                   std::string_view title) {
  if (base::utf8::trim(title).empty() || !workspace::parse_ymd(date)) return std::nullopt;
  std::optional<std::string> stored_time;
  if (time) {
    const auto hm = workspace::parse_hm(*time);
    if (!hm) return std::nullopt;
    // Parsed numbers are printed back with two digits each, so hour 9 and minute 5 give "09:05".
    // event_list compares times as text, where "9:05" would land after "10:00".
    stored_time = fmt::format("{:02}:{:02}", hm->hour, hm->minute);
  }
  events.push_back(CalendarEvent{std::string(date), std::move(stored_time), std::string(title), std::nullopt});
  return events.size() - 1;
}

// Events after the removed one move down by one: after removing 1 of 0, 1 and 2, the old 2 answers
// to 1. Indexes taken from an earlier listing are then stale.
bool WorkspaceStore::event_remove(size_t index) {
  if (index >= events.size()) return false;
  events.erase(events.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

std::string WorkspaceStore::event_list() const {
  if (events.empty()) return "(이벤트 없음)";
  // Positions are sorted instead of the events, because the printed number must be the one
  // event_remove accepts. If events[0] is on 2025-03-02 and events[1] on 2025-03-01, the line for
  // 1 comes first.
  std::vector<size_t> order(events.size());
  std::iota(order.begin(), order.end(), size_t{0});
  static const std::string kNoTime;
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    const auto& ea = events[a];
    const auto& eb = events[b];
    // Text order equals date order as long as dates are zero-padded YYYY-MM-DD. An event without a
    // time compares as an empty string and so precedes the timed ones of its day; full ties keep
    // their stored order.
    if (ea.date != eb.date) return ea.date < eb.date;
    return ea.time.value_or(kNoTime) < eb.time.value_or(kNoTime);
  });
  std::string out;
  for (size_t n = 0; n < order.size(); ++n) {
    const auto& e = events[order[n]];
    if (n > 0) out += '\n';
    if (e.time) {
      out += fmt::format("{}: {} {} {}", order[n], e.date, *e.time, e.title);
    } else {
      out += fmt::format("{}: {} {}", order[n], e.date, e.title);
    }
  }
  return out;
}

// --- paths, format, load, save -------------------------------------------------------

fs::path default_workspace_file() { return session::data_dir() / "workspace.json"; }

// The lock needs a file of its own: save() renames a new file over the store, so a lock on the
// store would stay with the replaced one.
fs::path lock_path_for(const fs::path& store) {
  fs::path p = store;
  p.replace_extension("lock");
  return p;
}

// For pid 4242, workspace.json gives workspace.4242.ws.tmp. The pid keeps processes apart but not
// threads of one process, and staying in the same folder lets the rename replace the store
// atomically.
fs::path temporary_path_for(const fs::path& store, pid_t pid) {
  fs::path p = store;
  p.replace_extension(fmt::format("{}.ws.tmp", pid));
  return p;
}

// The keys must match those of the read_ functions above. A new key read with required() would
// make every file saved before it fail to load.
Json to_json(const WorkspaceStore& store) {
  Json todos = Json::array();
  for (const auto& t : store.todos) {
    Json o = Json::object();
    o["text"] = t.text;
    o["done"] = t.done;
    o["due"] = opt_string(t.due);
    o["label"] = opt_u8(t.label);
    o["priority"] = static_cast<uint64_t>(t.priority);
    todos.push_back(std::move(o));
  }
  Json columns = Json::array();
  for (const auto& c : store.kanban.columns) {
    Json cards = Json::array();
    for (const auto& card : c.cards) {
      Json o = Json::object();
      o["id"] = card.id;
      o["title"] = card.title;
      o["label"] = opt_u8(card.label);
      cards.push_back(std::move(o));
    }
    Json o = Json::object();
    o["title"] = c.title;
    o["cards"] = std::move(cards);
    columns.push_back(std::move(o));
  }
  Json events = Json::array();
  for (const auto& e : store.events) {
    Json o = Json::object();
    o["date"] = e.date;
    o["time"] = opt_string(e.time);
    o["title"] = e.title;
    o["label"] = opt_u8(e.label);
    events.push_back(std::move(o));
  }
  Json board = Json::object();
  board["columns"] = std::move(columns);
  board["next_id"] = store.kanban.next_id;
  Json root = Json::object();
  root["todos"] = std::move(todos);
  root["kanban"] = std::move(board);
  root["events"] = std::move(events);
  return root;
}

std::string serialize(const WorkspaceStore& store) { return base::json::pretty(to_json(store)); }

std::optional<WorkspaceStore> parse(std::string_view text) {
  if (!base::utf8::is_valid(text)) return std::nullopt;
  auto parsed = base::json::parse(text, base::json::Duplicates::Reject);
  if (!parsed.ok()) return std::nullopt;
  const Json& root = parsed.value();
  if (!root.is_object()) return std::nullopt;
  WorkspaceStore store;
  const Json* board = find(root, "kanban");
  if (!read_list(root, "todos", store.todos, read_todo) || board == nullptr || !board->is_object() ||
      !read_board(*board, store.kanban) || !read_list(root, "events", store.events, read_event)) {
    return std::nullopt;
  }
  return store;
}

base::Result<std::optional<WorkspaceStore>> read(const fs::path& path) {
  // Without blocking: a pipe put at the path reads as empty instead of holding the
  // reader (and the lock it may hold) until something writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // errno is kept at once, since the lstat below may overwrite it.
    const int err = errno;
    struct stat st {};
    // No entry, also a folder on the way that is none: the store was never written.
    if ((err == ENOENT || err == ENOTDIR) && ::lstat(path.c_str(), &st) != 0) return std::optional<WorkspaceStore>{};
    // The entry exists although open found nothing, which is a link without a target. `st` is
    // filled only when lstat ran, and testing ENOENT first guarantees that.
    if (err == ENOENT && S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const fs::path target = fs::read_symlink(path, ec);
      return base::Error(fmt::format("the link {} points to {}, which does not exist", path.string(), target.string()),
                         base::ErrorKind::Io, ENOENT);
    }
    return base::Error::from_errno("open " + path.string(), err);
  }
  std::string bytes;
  char buffer[65536];
  int failed = 0;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may change errno. A directory ends up here too: it opens for
      // reading, but read() fails on it.
      failed = errno;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (failed != 0) return base::Error::from_errno("read " + path.string(), failed);
  return parse(bytes);
}

// Folds errors into nothing; a caller that must not overwrite an unreachable file needs read()
// instead.
std::optional<WorkspaceStore> load(const fs::path& path) {
  auto got = read(path);
  if (!got.ok()) return std::nullopt;
  return std::move(got.value());
}

base::Status save(const fs::path& path, const WorkspaceStore& store) {
  // The plans are the user's own: the file 0600 and the folders made for it 0700. A
  // link at `path` is followed, so a store kept elsewhere through a link stays there.
  base::ReplaceOptions options;
  options.owner_only = true;
  options.create_folders = true;
  // The name is built from the path save_file passes in, not from `path`.
  options.temp_name = [](const std::string& name) { return temporary_path_for(name, ::getpid()).string(); };
  return base::save_file(path, serialize(store), options);
}

StoreHandle make_handle(WorkspaceStore store) {
  // A mutex can be neither copied nor moved, so the shared object is built first and the store
  // moved into it.
  auto handle = std::make_shared<SharedStore>();
  handle->store = std::move(store);
  return handle;
}

base::Result<std::optional<fs::path>> set_aside_damaged(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) return std::optional<fs::path>{};
  // A file that cannot be read is not known to be damaged: it stays where it is.
  TRY_ASSIGN(got, read(path));
  // A store that parses is not damaged. Past this point the file had bytes that could be read but
  // not parsed. Without the lock, another process could save a good file between this check and
  // the move.
  if (got) return std::optional<fs::path>{};
  TRY_ASSIGN(aside, braklog::keep_aside(path, "brackwin_core::workspace_store"));
  return std::optional<fs::path>{std::move(aside)};
}

// Any stat failure gives the default stamp, so two looks at a missing file compare equal.
FileStamp stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileStamp{};
  // The inode is included because a save by rename puts a different file at the path, even if size
  // and time happen to match. Seconds are widened before scaling: 2 s and 5 ns give 2000000005.
  return FileStamp{true, static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace brackwin_core::workspace_store
