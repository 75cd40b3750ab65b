/*
 * Reads and writes the panes file and its owners file, and turns the older single-file store into
 * session files plus an index. Reading is all or nothing: an element that fails to parse discards
 * the whole list, so no skipped entry can shift the positions that tie panes, hidden counts and
 * owners together. Migration goes by what is on disk: without the legacy file nothing happens,
 * beside an index the legacy file is only removed, and otherwise the session files are written
 * first and the index after them.
 */
#include "brackwin_core/legacy_sessions.h"

#include <algorithm>
#include <system_error>

#include "base/file_io.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/detail/read_whole_file.h"
#include "brackwin_core/session.h"
#include "braklog/log_if_error.h"

namespace brackwin_core::session {

namespace fs = std::filesystem;
namespace json = base::json;

namespace {

// One bad entry rejects the whole text, so maybe_migrate imports either all sessions or none and
// never removes a file it understood only in part.
std::optional<std::vector<NamedSession>> parse_legacy(std::string_view text) {
  auto parsed = json::parse(text, json::Duplicates::Reject);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::vector<NamedSession> out;
  for (const auto& value : *parsed) {
    auto project = json::get_string(value, "project");
    auto label = json::get_string(value, "label");
    const json::Json* messages = json::get_array(value, "messages");
    if (!project || !label || !messages) return std::nullopt;
    auto conversation = state::conversation_from_json(*messages);
    if (!conversation) return std::nullopt;
    out.push_back(NamedSession{std::move(*project), std::move(*label), std::move(*conversation)});
  }
  return out;
}

}  // namespace

fs::path legacy_sessions_file() { return data_dir() / "brak_sessions.json"; }
fs::path default_sessions_file() { return data_dir() / "sessions.json"; }
fs::path current_session_file() { return data_dir() / "session.json"; }

base::Status save_panes(const fs::path& path, const std::vector<state::Conversation>& panes,
                        const std::vector<size_t>& hidden) {
  json::Json out = json::Json::array();
  // `hidden` may be shorter than `panes`; panes beyond its end are written with 0 messages out of
  // view.
  for (size_t i = 0; i < panes.size(); ++i) out.push_back(state::to_json(panes[i], i < hidden.size() ? hidden[i] : 0));
  return atomic_write_json(path, out, "panes");
}

// Tells an empty array from damaged text: "[]" gives an empty list, damage gives none.
// load_panes_split returns the same empty result for both.
std::optional<std::vector<state::Conversation>> parse_panes(std::string_view text) {
  auto parsed = json::parse(text, json::Duplicates::Reject);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::vector<state::Conversation> panes;
  panes.reserve(parsed->size());
  for (const auto& element : *parsed) {
    auto conversation = state::conversation_from_json(element);
    if (!conversation) return std::nullopt;
    panes.push_back(std::move(*conversation));
  }
  return panes;
}

std::vector<state::Conversation> load_panes(const fs::path& path) { return load_panes_split(path).panes; }

StoredPanes load_panes_split(const fs::path& path) {
  auto text = brackwin_core::detail::read_whole_file(path);
  if (!text.ok()) return {};
  auto parsed = json::parse(*text, json::Duplicates::Reject);
  if (!parsed.ok() || !parsed->is_array()) return {};
  StoredPanes out;
  out.panes.reserve(parsed->size());
  for (const auto& element : *parsed) {
    auto conversation = state::conversation_from_json(element);
    // Returns a fresh empty result instead of `out`, so the panes already read are dropped too and
    // no caller sees part of a file.
    if (!conversation) return {};
    // The stored count is capped at the messages really there: 5 hidden of 3 messages becomes 3.
    // The size has to be read before the next line moves the conversation away. One push to each
    // vector per element keeps the two equally long.
    out.hidden.push_back(std::min(state::hidden_prefix(element), conversation->size()));
    out.panes.push_back(std::move(*conversation));
  }
  return out;
}

fs::path default_pane_owners_file() { return data_dir() / "pane_owners.json"; }

base::Status save_pane_owners(const fs::path& path, const std::vector<PaneOwner>& owners) {
  json::Json out = json::Json::array();
  for (const auto& owner : owners) {
    json::Json entry = json::Json::object();
    entry["mode"] = owner.mode;
    entry["folder"] = owner.folder ? json::Json(*owner.folder) : json::Json(nullptr);
    entry["label"] = owner.label ? json::Json(*owner.label) : json::Json(nullptr);
    if (owner.stopped) entry["stopped"] = *owner.stopped;
    out.push_back(std::move(entry));
  }
  return atomic_write_json(path, out, "owners");
}

std::optional<std::vector<PaneOwner>> parse_pane_owners(std::string_view text) {
  auto parsed = json::parse(text, json::Duplicates::Reject);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::vector<PaneOwner> out;
  for (const auto& element : *parsed) {
    if (!element.is_object()) return std::nullopt;
    PaneOwner owner;
    // True for an absent key or a null, which leave the field empty, and for a text; false only
    // for a value of another type, which rejects the whole list below.
    auto text_or_null = [&](const char* key, std::optional<std::string>& field) {
      const json::Json* v = json::member(element, key);
      if (!v || v->is_null()) return true;
      field = json::get_string(element, key);
      return field.has_value();
    };
    auto mode = json::get_string(element, "mode");
    if (!mode || !text_or_null("folder", owner.folder) || !text_or_null("label", owner.label)) return std::nullopt;
    owner.mode = std::move(*mode);
    owner.stopped = json::get_string(element, "stopped");
    out.push_back(std::move(owner));
  }
  return out;
}

// None means the file could not be read or parsed; a file holding an empty array gives an empty
// list instead.
std::optional<std::vector<PaneOwner>> load_pane_owners(const fs::path& path) {
  auto text = brackwin_core::detail::read_whole_file(path);
  if (!text.ok()) return std::nullopt;
  return parse_pane_owners(*text);
}

void maybe_migrate() {
  const fs::path legacy = legacy_sessions_file();
  std::error_code ec;
  // The error_code form does not throw. A status query that fails yields a status that exists()
  // counts as absent, so the call ends here and touches nothing.
  if (!fs::exists(fs::status(legacy, ec))) return;

  // An existing index always wins; the legacy sessions are not merged into it.
  if (fs::exists(fs::status(index_path(), ec))) {
    fs::remove(legacy, ec);
    return;
  }

  auto text = brackwin_core::detail::read_whole_file(legacy);
  if (!text.ok()) return;
  auto sessions = parse_legacy(*text);
  if (!sessions) return;

  if (auto made = base::make_folders(data_dir() / "sessions", true); !made.ok()) ec.assign(made.error().code(), std::generic_category());
  // Read once, so that all the imported entries carry the same time.
  const uint64_t now = brackwin_core::detail::wall_clock_ms();
  std::vector<SessionMeta> index;
  index.reserve(sessions->size());
  for (const auto& named : *sessions) {
    const std::string uuid = session_uuid(named.project, named.label);
    const fs::path path = session_path(named.project, uuid);
    braklog::log_if_error(atomic_write_json(path, state::to_json(named.messages)), "brackwin_core::session",
                          "legacy session import");
    index.push_back(SessionMeta{named.project, named.label, uuid, named.messages.size(), now});
  }
  // Saved after the session files because the presence of the index is what makes a later call
  // skip the import; a run cut short before this point starts again from the legacy file.
  braklog::log_if_error(save_index(index), "brackwin_core::session", "session index save");
  fs::remove(legacy, ec);
}

// The error_code overload reports a failure instead of throwing it, so a file that is missing or
// cannot be removed does not keep the ones after it from being tried.
void delete_legacy_files() {
  std::error_code ec;
  fs::remove(legacy_sessions_file(), ec);
  fs::remove(default_sessions_file(), ec);
  fs::remove(current_session_file(), ec);
}

}  // namespace brackwin_core::session
