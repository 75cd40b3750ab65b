/*
 * Stores each window's state as a JSON file beside a shared index of ids, and converts both to and
 * from JSON. Index changes go through update_index, which takes the index lock, rebuilds a missing
 * or damaged list, applies the caller's change and saves. State files are read and written without
 * that lock. Reading is all or nothing: one value of the wrong type makes the whole record or
 * index count as invalid. load_index shows a damaged index as an empty list, so repair_index has
 * to run before it at start.
 */
#include "brackwin_core/window_state.h"

#include <algorithm>
#include <system_error>

#include "brackwin_core/detail/index_rebuild.h"
#include "base/file_io.h"
#include "brackwin_core/detail/read_whole_file.h"
#include "brackwin_core/file_lock.h"
#include "brackwin_core/session.h"
#include "braklog/log_if_error.h"

namespace brackwin_core::window_state {

namespace fs = std::filesystem;
namespace json = base::json;

namespace {

fs::path windows_dir() { return session::data_dir() / "windows"; }

// Ids name files inside `windows`; one read from a damaged or edited index must not
// reach a file elsewhere (unregister deletes the id's file).
bool names_a_state_file(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// An empty entry becomes null instead of being left out, so positions survive: "a", none, "b" is
// written as ["a", null, "b"].
json::Json optional_texts_to_json(const std::vector<std::optional<std::string>>& values) {
  json::Json out = json::Json::array();
  for (const auto& v : values) out.push_back(v ? json::Json(*v) : json::Json(nullptr));
  return out;
}

json::Json texts_to_json(const std::vector<std::string>& values) {
  json::Json out = json::Json::array();
  for (const auto& v : values) out.push_back(v);
  return out;
}

// The type is tested before get, so a value of another type returns false and leaves `out` as it
// was.
bool read_text(const json::Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_bool(const json::Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// On a non-string element `out` already holds the elements before it; both callers throw the
// partial list away when this returns false.
bool read_texts(const json::Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  out.clear();
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}

// Unlike read_texts, null is accepted here and becomes an empty entry; a number or an object still
// fails the whole list.
bool read_optional_texts(const json::Json& v, std::vector<std::optional<std::string>>& out) {
  if (!v.is_array()) return false;
  out.clear();
  out.reserve(v.size());
  for (const auto& e : v) {
    if (e.is_null()) {
      out.emplace_back();
    } else if (e.is_string()) {
      out.emplace_back(e.get<std::string>());
    } else {
      return false;
    }
  }
  return true;
}

// Fills `out` and `hidden` in step, so hidden[i] belongs to out[i] until the check at the end
// empties a `hidden` that holds only zeros.
bool read_conversations(const json::Json& v, std::vector<state::Conversation>& out, std::vector<size_t>& hidden) {
  if (!v.is_array()) return false;
  out.clear();
  hidden.clear();
  out.reserve(v.size());
  for (const auto& e : v) {
    auto conversation = state::conversation_from_json(e);
    if (!conversation) return false;
    // The count is capped at the number of messages, so a 5 on a conversation of 3 is kept as 3.
    // The size has to be read here, before the conversation is moved from.
    hidden.push_back(std::min(state::hidden_prefix(e), conversation->size()));
    out.push_back(std::move(*conversation));
  }
  // A window saved without any part out of view reads as it was written.
  if (std::all_of(hidden.begin(), hidden.end(), [](size_t n) { return n == 0; })) hidden.clear();
  return true;
}

enum class IndexState { Missing, Good, Damaged };

IndexState index_state() {
  auto text = detail::read_whole_file(index_path());
  // Only a file that is not there counts as Missing. Any other read error counts as Damaged, so
  // update_index tries to move the file aside instead of writing over it.
  if (!text.ok()) return text.error().kind() == base::ErrorKind::NotFound ? IndexState::Missing : IndexState::Damaged;
  return parse_index(*text) ? IndexState::Good : IndexState::Damaged;
}

// Read, change and write back the index under its lock. A damaged index is moved aside
// first so the ids it listed can still be recovered by hand, and one that is damaged or
// missing is rebuilt from the state files in `windows`: a window whose id it lost would
// otherwise never reopen. True when a rebuilt index was written.
template <typename Change>
bool update_index(Change&& change) {
  std::error_code ec;
  // A failure here does not end the call: the directory test below decides, so a folder that
  // already exists is enough.
  if (auto made = base::make_folders(windows_dir(), true); !made.ok()) ec.assign(made.error().code(), std::generic_category());
  // Without the directory neither the lock nor the index can be created; waiting the
  // lock's 20 s for that would only stall the caller.
  if (!fs::is_directory(windows_dir(), ec)) return false;
  // Comes before the index is examined and stays in scope until the return. Examining first would
  // let another process change the file between the check and the save.
  const auto lock = file_lock::FileLock::acquire(index_lock_path());
  const IndexState state = index_state();
  // A damaged index that could not be moved aside is left alone rather than replaced.
  if (state == IndexState::Damaged && !detail::clear_damaged_index(index_path(), [](std::string_view text) {
                                         return parse_index(text).has_value();
                                       }).ok()) {
    return false;
  }
  std::vector<std::string> ids = load_index();
  bool rebuilt = false;
  if (state != IndexState::Good) {
    const size_t before = ids.size();
    // The two callbacks are inverses: window_file turns "w1" into "w1.json", and stem turns that
    // file name back into "w1".
    ids = detail::rebuild_index<std::string>(
        std::move(ids), detail::indexed_files(windows_dir(), 1), [](const std::string& id) { return window_file(id); },
        [](const fs::path& file) -> std::optional<std::string> { return file.stem().string(); });
    // A missing index counts as rebuilt only if state files were found: 0 ids growing to 2 does,
    // while a first start with an empty folder stays at 0 and is not reported.
    rebuilt = state == IndexState::Damaged || ids.size() != before;
  }
  // Runs after the rebuild, so unregister also erases an id the rebuild has just found again, and
  // an id added by register_window does not count as a rebuild.
  change(ids);
  if (!braklog::log_if_error(save_index(ids), "brackwin_core::window_state", "window index save")) return false;
  // Told only once the new index has been saved; a failed save returned above.
  if (rebuilt) detail::tell_index_rebuilt(index_path());
  return rebuilt;
}

}  // namespace

fs::path index_path() { return windows_dir() / "_index.json"; }

fs::path index_lock_path() { return windows_dir() / "_index.lock"; }

fs::path window_file(std::string_view id) { return windows_dir() / (std::string(id) + ".json"); }

// An empty array gives an empty list, which is a good index; nullopt means the text is no index at
// all. index_state relies on that difference.
std::optional<std::vector<std::string>> parse_index(std::string_view text) {
  auto parsed = json::parse(text, json::Duplicates::Reject);
  if (!parsed.ok()) return std::nullopt;
  std::vector<std::string> ids;
  if (!read_texts(*parsed, ids)) return std::nullopt;
  return ids;
}

std::vector<std::string> load_index() {
  auto text = detail::read_whole_file(index_path());
  if (!text.ok()) return {};
  return parse_index(*text).value_or(std::vector<std::string>{});
}

// Takes no lock itself; update_index calls it with the lock step already done.
base::Status save_index(const std::vector<std::string>& ids) {
  return session::atomic_write_json(index_path(), texts_to_json(ids), "winidx");
}

void register_window(std::string_view id) {
  update_index([&](std::vector<std::string>& ids) {
    // The search sees the list after a rebuild, which may already hold this id from its state
    // file; appending without looking could list it twice.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
  });
}

bool repair_index() {
  // A quick look without the lock. update_index examines the index again after the lock step, so a
  // repair made by another process in between is not repeated.
  if (index_state() == IndexState::Good) return false;
  std::error_code ec;
  // update_index would create the folder, so this keeps a start without one from making it.
  if (!fs::is_directory(windows_dir(), ec)) return false;
  return update_index([](std::vector<std::string>&) {});
}

void unregister(std::string_view id) {
  update_index([&](std::vector<std::string>& ids) { std::erase(ids, id); });
  // The index entry is erased before this test, so an unusable id from an edited index can still
  // be removed from the list.
  if (!names_a_state_file(id)) return;
  std::error_code ec;
  fs::remove(window_file(id), ec);
}

json::Json to_json(const WindowState& s) {
  json::Json panes = json::Json::array();
  for (size_t i = 0; i < s.panes_messages.size(); ++i) {
    // panes_hidden may be shorter than panes_messages, or empty after read_conversations cleared
    // it; what it lacks counts as 0. Three conversations with a single count of 2 are written with
    // 2, 0 and 0.
    panes.push_back(state::to_json(s.panes_messages[i], i < s.panes_hidden.size() ? s.panes_hidden[i] : 0));
  }
  json::Json out = json::Json::object();
  out["split_layout"] = s.split_layout;
  out["pane_roots"] = optional_texts_to_json(s.pane_roots);
  out["split_show_all"] = s.split_show_all;
  out["left_panel_open"] = s.left_panel_open;
  out["side_panel_open"] = s.side_panel_open;
  out["pane_cli_session"] = optional_texts_to_json(s.pane_cli_session);
  out["pane_mode"] = texts_to_json(s.pane_mode);
  out["pane_model_mode"] = texts_to_json(s.pane_model_mode);
  out["workspace_tabs"] = texts_to_json(s.workspace_tabs);
  out["workspace_tab"] = s.workspace_tab;
  out["mode"] = s.mode;
  out["active_pane"] = s.active_pane;
  out["panes_messages"] = std::move(panes);
  // Written only when they say something, so a file stays as older versions wrote it.
  if (std::any_of(s.pane_session.begin(), s.pane_session.end(), [](const auto& v) { return v.has_value(); })) {
    // A list of nothing but empty entries is left out and parses back as an empty list, so its
    // length is not kept.
    out["pane_session"] = optional_texts_to_json(s.pane_session);
  }
  if (std::any_of(s.pane_perm_mode.begin(), s.pane_perm_mode.end(), [](const auto& v) { return v.has_value(); })) {
    out["pane_perm_mode"] = optional_texts_to_json(s.pane_perm_mode);
  }
  if (std::any_of(s.pane_stopped.begin(), s.pane_stopped.end(), [](const auto& v) { return v.has_value(); })) {
    out["pane_stopped"] = optional_texts_to_json(s.pane_stopped);
  }
  return out;
}

std::optional<WindowState> parse(std::string_view text) {
  auto parsed = json::parse(text, json::Duplicates::Reject);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  WindowState s;
  for (const auto& [key, v] : parsed->items()) {
    // Stays true when no branch matches, which is what lets an unknown key pass. A known key with
    // a wrong value, such as 1 for split_show_all, rejects the whole record, while {} gives one
    // with all defaults.
    bool ok = true;
    if (key == "split_layout") {
      ok = read_text(v, s.split_layout);
    } else if (key == "pane_roots") {
      ok = read_optional_texts(v, s.pane_roots);
    } else if (key == "split_show_all") {
      ok = read_bool(v, s.split_show_all);
    } else if (key == "left_panel_open") {
      ok = read_bool(v, s.left_panel_open);
    } else if (key == "side_panel_open") {
      ok = read_bool(v, s.side_panel_open);
    } else if (key == "pane_cli_session") {
      ok = read_optional_texts(v, s.pane_cli_session);
    } else if (key == "pane_mode") {
      ok = read_texts(v, s.pane_mode);
    } else if (key == "pane_model_mode") {
      ok = read_texts(v, s.pane_model_mode);
    } else if (key == "workspace_tabs") {
      ok = read_texts(v, s.workspace_tabs);
    } else if (key == "workspace_tab") {
      ok = read_text(v, s.workspace_tab);
    } else if (key == "mode") {
      ok = read_text(v, s.mode);
    } else if (key == "active_pane") {
      auto index = json::as_count(v);
      // Stored without comparing it to the pane lists, which may come later in the object.
      if (index) s.active_pane = *index;
      ok = index.has_value();
    } else if (key == "panes_messages") {
      ok = read_conversations(v, s.panes_messages, s.panes_hidden);
    } else if (key == "pane_session") {
      ok = read_optional_texts(v, s.pane_session);
    } else if (key == "pane_perm_mode") {
      ok = read_optional_texts(v, s.pane_perm_mode);
    } else if (key == "pane_stopped") {
      ok = read_optional_texts(v, s.pane_stopped);
    }
    if (!ok) return std::nullopt;
  }
  return s;
}

std::optional<WindowState> load(std::string_view id) {
  if (!names_a_state_file(id)) return std::nullopt;
  auto text = detail::read_whole_file(window_file(id));
  if (!text.ok()) return std::nullopt;
  return parse(*text);
}

std::optional<WindowState> load_for_restore(std::string_view id) {
  if (auto state = load(id)) return state;
  // Moving the damaged file has to come before unregister, which deletes the state file by name.
  // An id that names no file skips this step and is simply dropped from the index.
  if (names_a_state_file(id) && !detail::keep_aside_if_damaged(window_file(id), [](std::string_view text) {
        return parse(text).has_value();
      }).ok()) {
    return std::nullopt;
  }
  unregister(id);
  return std::nullopt;
}

// Writes only the state file; the id gets into the index through register_window.
base::Status save(std::string_view id, const WindowState& state) {
  if (!names_a_state_file(id)) {
    return base::Error("window id \"" + std::string(id) + "\" cannot name a state file", base::ErrorKind::InvalidData);
  }
  // The directory first: when it cannot be made nothing is written.
  std::error_code ec;
  // Here a folder that cannot be made ends the save, and its error code is passed on to the caller
  // in the returned error.
  if (auto made = base::make_folders(windows_dir(), true); !made.ok()) ec.assign(made.error().code(), std::generic_category());
  if (ec) {
    return base::Error("create directory " + windows_dir().string() + ": " + ec.message(), base::ErrorKind::Io,
                       ec.value())
        .context("write " + window_file(id).string());
  }
  return session::atomic_write_json(window_file(id), to_json(state), "win");
}

}  // namespace brackwin_core::window_state
