#include "brackwin_core/chat_session.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/siphash.h"
#include "base/utf8.h"
#include "brackwin_core/detail/index_file.h"
#include "brackwin_core/detail/index_rebuild.h"
#include "brackwin_core/detail/read_whole_file.h"
#include "brackwin_core/file_lock.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/session.h"
#include "braklog/keep_aside.h"
#include "braklog/log_if_error.h"

namespace brackwin_core::session {

namespace fs = std::filesystem;
namespace json = base::json;
namespace i18n = brackwin_core::i18n;

namespace {

base::Status create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  TRY(base::make_folders(dir, true));
  return {};
}

}  // namespace

std::string session_uuid(std::string_view project, std::string_view label) {
  base::SipHash13 hasher(0, 0);
  hasher.update(project);
  hasher.update_byte(0xFF);
  hasher.update(label);
  hasher.update_byte(0xFF);
  return fmt::format("{:016x}", hasher.finish());
}

std::string project_dir_name(std::string_view project) {
  std::string name(project);
  for (char& c : name) {
    if (c == '/' || c == ':' || c == '\\') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return name;
}

fs::path session_path(std::string_view project, std::string_view uuid) {
  return data_dir() / "sessions" / project_dir_name(project) / (std::string(uuid) + ".json");
}

json::Json index_to_json(const std::vector<SessionMeta>& entries) {
  json::Json out = json::Json::array();
  for (const auto& e : entries) {
    json::Json entry = json::Json::object();
    entry["project"] = e.project;
    entry["label"] = e.label;
    entry["uuid"] = e.uuid;
    entry["msg_count"] = e.msg_count;
    entry["updated_at"] = e.updated_at;
    if (e.folder) entry["folder"] = *e.folder;
    out.push_back(std::move(entry));
  }
  return out;
}

namespace detail {

namespace {

std::optional<SessionMeta> entry_from_json(const json::Json& value) {
  auto project = json::get_string(value, "project");
  auto label = json::get_string(value, "label");
  auto uuid = json::get_string(value, "uuid");
  auto msg_count = json::get_count(value, "msg_count");
  auto updated_at = json::get_count(value, "updated_at");
  if (!project || !label || !uuid || !msg_count || !updated_at) return std::nullopt;
  // Optional: an index written before folders were recorded has none.
  std::optional<std::string> folder = json::get_string(value, "folder");
  return SessionMeta{std::move(*project), std::move(*label), std::move(*uuid), *msg_count, *updated_at,
                     std::move(folder)};
}

}  // namespace

std::optional<std::vector<SessionMeta>> parse_index(std::string_view text) {
  auto parsed = json::parse(text, json::Duplicates::Reject);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::vector<SessionMeta> out;
  out.reserve(parsed->size());
  for (auto& value : *parsed) {
    auto entry = entry_from_json(value);
    if (!entry) return std::nullopt;
    out.push_back(std::move(*entry));
  }
  return out;
}

namespace {

// The valid entries of an index that parses as an array but holds invalid ones.
std::vector<SessionMeta> readable_part(std::string_view text) {
  std::vector<SessionMeta> out;
  auto parsed = json::parse(text, json::Duplicates::Reject);
  if (!parsed.ok() || !parsed->is_array()) return out;
  for (const auto& value : *parsed) {
    if (auto entry = entry_from_json(value)) out.push_back(std::move(*entry));
  }
  return out;
}

uint64_t modified_ms(const fs::path& file) {
  std::error_code ec;
  const auto at = fs::last_write_time(file, ec);
  if (ec) return 0;
  const auto since = std::chrono::file_clock::to_sys(at).time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

LoadedIndex read_index() {
  auto text = brackwin_core::detail::read_whole_file(index_path());
  if (!text.ok()) {
    if (text.error().kind() == base::ErrorKind::NotFound) return {{}, IndexState::Missing};
    return {{}, IndexState::Damaged};
  }
  auto entries = parse_index(*text);
  if (!entries) return {{}, IndexState::Damaged};
  return {std::move(*entries), IndexState::Good};
}

bool rebuild(LoadedIndex& index, const std::optional<fs::path>& being_saved) {
  if (index.state == IndexState::Good) return false;
  std::error_code ec;
  // A legacy store still to migrate makes its own index; one rebuilt first would stop it.
  if (index.state == IndexState::Missing && fs::exists(legacy_sessions_file(), ec)) return false;
  if (index.state == IndexState::Damaged && index.entries.empty()) {
    if (auto text = brackwin_core::detail::read_whole_file(index_path()); text.ok()) {
      index.entries = readable_part(*text);
    }
  }
  auto files = brackwin_core::detail::indexed_files(data_dir() / "sessions", 2);
  // The file a save has just written gets its entry from that save, under its label.
  if (being_saved) std::erase(files, *being_saved);
  const size_t before = index.entries.size();
  std::set<std::pair<std::string, std::string>> labels;
  for (const auto& e : index.entries) labels.emplace(e.project, e.label);
  index.entries = brackwin_core::detail::rebuild_index<SessionMeta>(
      std::move(index.entries), files,
      [](const SessionMeta& e) { return session_path(e.project, e.uuid); },
      [&](const fs::path& file) -> std::optional<SessionMeta> {
        const Conversation messages = load(file);
        if (!holds_user_message(messages)) return std::nullopt;
        // The folder's name is the project's (lossy only for names holding "/", ":" or
        // "\"); the label is the one the session's first prompt gave it, else its file
        // name. The entry keeps the file's own stem.
        std::string project = file.parent_path().filename().string();
        const std::string uuid = file.stem().string();
        const std::string title = state::title_of(messages).value_or(uuid);
        std::string label = title;
        for (size_t n = 2; labels.count({project, label}); ++n) label = title + " (" + std::to_string(n) + ")";
        labels.emplace(project, label);
        return SessionMeta{std::move(project), std::move(label), uuid, messages.size(), modified_ms(file)};
      });
  return index.state == IndexState::Damaged || index.entries.size() != before;
}

base::Status write_index(const std::vector<SessionMeta>& entries, IndexState prior) {
  const fs::path path = index_path();
  if (prior == IndexState::Damaged) {
    // Without the copy the old entries would be lost for good: refuse to overwrite.
    TRY(brackwin_core::detail::clear_damaged_index(path, [](std::string_view text) {
      return parse_index(text).has_value();
    }));
  }
  return atomic_write_json(path, index_to_json(entries), "idx");
}

}  // namespace detail

std::vector<SessionMeta> load_index() { return detail::read_index().entries; }

base::Status save_index(const std::vector<SessionMeta>& entries) {
  return detail::write_index(entries, detail::read_index().state);
}

base::Status save_one_session(std::string_view project, std::string_view label,
                              const Conversation& messages, const std::optional<std::string>& folder,
                              size_t hidden, const std::optional<state::ConversationSummary>& summary) {
  TRY(create_dirs(data_dir() / "sessions"));
  const std::string uuid = stored_uuid(load_index(), project, label);
  const fs::path path = session_path(project, uuid);
  TRY(create_dirs(path.parent_path()));
  TRY(brackwin_core::detail::keep_aside_if_damaged(path, [](std::string_view text) {
    return state::parse_conversation(text).has_value();
  }));
  base::json::Json stored = state::to_json(messages, hidden);
  if (summary) state::mark_summary(stored, *summary);
  TRY(atomic_write_json(path, stored));

  auto lock = file_lock::FileLock::acquire(index_lock_path());
  auto index = detail::read_index();
  const bool rebuilt = detail::rebuild(index, path);
  const uint64_t now = brackwin_core::detail::wall_clock_ms();
  bool found = false;
  for (auto& entry : index.entries) {
    if (entry.project == project && entry.label == label) {
      entry.msg_count = messages.size();
      entry.updated_at = now;
      if (folder) entry.folder = folder;
      found = true;
      break;
    }
  }
  if (!found) {
    index.entries.push_back(
        SessionMeta{std::string(project), std::string(label), uuid, messages.size(), now, folder});
  }
  TRY(detail::write_index(index.entries, index.state));
  if (rebuilt) brackwin_core::detail::tell_index_rebuilt(index_path());
  return {};
}

bool index_needs_repair() {
  if (detail::read_index().state == detail::IndexState::Good) return false;
  std::error_code ec;
  return fs::is_directory(data_dir() / "sessions", ec);
}

bool repair_index() {
  if (!index_needs_repair()) return false;
  auto lock = file_lock::FileLock::acquire(index_lock_path());
  auto index = detail::read_index();
  if (!detail::rebuild(index)) return false;
  if (!braklog::log_if_error(detail::write_index(index.entries, index.state), "brackwin_core::session",
                             "session index rebuild")) {
    return false;
  }
  brackwin_core::detail::tell_index_rebuilt(index_path());
  return true;
}

std::string stored_uuid(const std::vector<SessionMeta>& index, std::string_view project, std::string_view label) {
  for (const auto& entry : index) {
    if (entry.project == project && entry.label == label) return entry.uuid;
  }
  return session_uuid(project, label);
}

bool holds_user_message(const Conversation& conversation) {
  return std::any_of(conversation.begin(), conversation.end(),
                     [](const ChatMessage& m) { return m.role == state::ChatRole::User; });
}

std::string stored_cut_off_mark() {
  return "\n" + std::string(i18n::t(i18n::Lang::Korean, "agent.reply.cut_off")) + "\n";
}

Conversation merged_for_save(const Conversation& stored, const Conversation& copy) {
  const std::string mark = stored_cut_off_mark();
  // A reply stored while it streamed, its cut-off mark aside.
  auto streamed = [&](const std::string& text) {
    return std::string_view(text).substr(0, text.ends_with(mark) ? text.size() - mark.size() : text.size());
  };
  // A reply stored marked was stored while its turn still ran: whatever the copy holds in
  // its place is the same turn, later (grown, finished, its suggestion block taken off),
  // never a second reply beside it.
  auto same = [&](const ChatMessage& a, const ChatMessage& b) {
    return a == b ||
           (a.role == state::ChatRole::Assistant && b.role == a.role && a.text.ends_with(mark));
  };
  const auto [s_end, c_end] = std::mismatch(stored.begin(), stored.end(), copy.begin(), copy.end(), same);
  if (s_end == stored.end()) return copy;
  const size_t k = static_cast<size_t>(s_end - stored.begin());
  const size_t s_tail = stored.size() - k;
  const size_t c_tail = copy.size() - k;
  // The longest run of the stored tail's end that the copy's tail starts with: those
  // turns are the copy's own, saved before; the last of them may have grown since.
  for (size_t j = std::min(s_tail, c_tail); j > 0; --j) {
    bool same_run = true;
    for (size_t t = 0; t < j && same_run; ++t) {
      const ChatMessage& a = stored[stored.size() - j + t];
      const ChatMessage& b = copy[k + t];
      same_run = same(a, b) || (t + 1 == j && a.role == state::ChatRole::Assistant && b.role == a.role &&
                                 b.text.starts_with(streamed(a.text)));
    }
    if (!same_run) continue;
    Conversation out(stored.begin(), stored.end() - static_cast<ptrdiff_t>(j));
    out.insert(out.end(), copy.begin() + static_cast<ptrdiff_t>(k), copy.end());
    return out;
  }
  Conversation out = stored;
  out.insert(out.end(), copy.begin() + static_cast<ptrdiff_t>(k), copy.end());
  return out;
}

std::optional<std::string> session_folder(std::string_view project, std::string_view label) {
  for (auto& entry : load_index()) {
    if (entry.project == project && entry.label == label) return std::move(entry.folder);
  }
  return std::nullopt;
}

Conversation load(const fs::path& path) { return load_split(path).messages; }

SplitConversation load_split(const fs::path& path) {
  auto text = brackwin_core::detail::read_whole_file(path);
  if (!text.ok()) return {};
  auto parsed = base::json::parse(*text, base::json::Duplicates::Reject);
  if (!parsed.ok()) return {};
  auto messages = state::conversation_from_json(*parsed);
  if (!messages) return {};
  const size_t hidden = std::min(state::hidden_prefix(*parsed), messages->size());
  return SplitConversation{std::move(*messages), hidden, state::summary_of(*parsed)};
}

namespace {

// The end of the last whole element of the JSON array `text` starts (just after its
// closing brace or bracket), 0 when there is none: what a cut file still holds whole.
size_t last_whole_element_end(std::string_view text) {
  size_t end = 0;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
      if (depth == 1) end = i + 1;
      if (depth <= 0) break;
    }
  }
  return end;
}

// The messages a damaged session file still holds whole, from its start.
SplitConversation salvage(std::string_view text) {
  const size_t end = last_whole_element_end(text);
  if (end == 0) return {};
  std::string whole(text.substr(0, end));
  whole += "]";
  auto parsed = base::json::parse(whole, base::json::Duplicates::Reject);
  if (!parsed.ok() || !parsed->is_array()) return {};
  SplitConversation out;
  for (const auto& element : *parsed) {
    auto message = state::message_from_json(element);
    if (!message) break;
    out.messages.push_back(std::move(*message));
  }
  json::Json kept = json::Json::array();
  for (size_t i = 0; i < out.messages.size(); ++i) kept.push_back((*parsed)[i]);
  out.hidden = std::min(state::hidden_prefix(kept), out.messages.size());
  return out;
}

// The copy a damaged session file was last kept aside as ("<name>.corrupt-<ms>[-n]"
// beside it), when there is one.
std::optional<fs::path> last_kept_copy(const fs::path& path) {
  const std::string prefix = path.filename().string() + ".corrupt-";
  std::optional<fs::path> newest;
  std::pair<uint64_t, uint64_t> newest_at{0, 0};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string stamp = name.substr(prefix.size());
    const size_t dash = stamp.find('-');
    std::pair<uint64_t, uint64_t> at{0, 0};
    try {
      at.first = std::stoull(stamp.substr(0, dash));
      if (dash != std::string::npos) at.second = std::stoull(stamp.substr(dash + 1));
    } catch (const std::exception&) {
      continue;
    }
    if (!newest || at > newest_at) {
      newest = entry.path();
      newest_at = at;
    }
  }
  return newest;
}

}  // namespace

OpenedSession open_one_split(std::string_view project, std::string_view label) {
  const fs::path path = session_path(project, session_uuid(project, label));
  auto text = brackwin_core::detail::read_whole_file(path);
  if (!text.ok()) {
    if (text.error().kind() != base::ErrorKind::NotFound) return OpenedSession{{}, true};
    // Opened again before the user went on with it: nothing was written to the session
    // since its damaged file was kept aside, and what could be read of that copy is
    // shown again, as the first time.
    const auto kept = last_kept_copy(path);
    if (!kept) return {};
    auto copy = brackwin_core::detail::read_whole_file(*kept);
    if (!copy.ok()) return {};
    OpenedSession out{salvage(*copy), true};
    braklog::note_record({braklog::RecordNotice::Kind::Recovered, path, *kept, out.stored.messages.size()});
    return out;
  }
  if (base::utf8::trim(*text).empty()) return {};
  auto parsed = base::json::parse(*text, base::json::Duplicates::Reject);
  if (parsed.ok()) {
    if (auto messages = state::conversation_from_json(*parsed)) {
      const size_t hidden = std::min(state::hidden_prefix(*parsed), messages->size());
      return OpenedSession{SplitConversation{std::move(*messages), hidden, state::summary_of(*parsed)}, false};
    }
  }
  OpenedSession out{salvage(*text), true};
  // Kept aside now, so the user is told of the copy as the session opens, and no later
  // save replaces the bytes the salvage left out.
  braklog::log_if_error(brackwin_core::detail::keep_aside_if_damaged(
                            path, [](std::string_view t) { return state::parse_conversation(t).has_value(); }),
                        "brackwin_core::session", "damaged session kept aside");
  // The user is told what came back of it, not that it was reset: nothing is written
  // to the session until they go on with it.
  braklog::note_record({braklog::RecordNotice::Kind::Recovered, path, {}, out.stored.messages.size()});
  return out;
}

Conversation load_one_by_label(std::string_view project, std::string_view label) {
  return load(session_path(project, stored_uuid(load_index(), project, label)));
}

SplitConversation load_one_split(std::string_view project, std::string_view label) {
  return load_split(session_path(project, session_uuid(project, label)));
}

std::optional<state::ConversationSummary> stored_summary(std::string_view project, std::string_view label,
                                                         const Conversation& conversation) {
  auto stored = load_split(session_path(project, stored_uuid(load_index(), project, label)));
  return state::summary_for(stored.summary, stored.messages, conversation);
}

std::optional<std::string> label_holding(std::string_view project, const Conversation& conversation) {
  if (conversation.empty()) return std::nullopt;
  std::vector<SessionMeta> candidates;
  for (auto& entry : load_index()) {
    if (entry.project == project && entry.msg_count == conversation.size()) candidates.push_back(std::move(entry));
  }
  // The latest save first: of two sessions holding the same turns, the one the window
  // wrote last is the one it showed (within one millisecond, the one listed later).
  std::reverse(candidates.begin(), candidates.end());
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SessionMeta& a, const SessionMeta& b) { return a.updated_at > b.updated_at; });
  for (const auto& entry : candidates) {
    if (load(session_path(project, entry.uuid)) == conversation) return entry.label;
  }
  return std::nullopt;
}

void delete_session(std::string_view project, std::string_view label) {
  std::error_code ec;
  fs::remove(session_path(project, stored_uuid(load_index(), project, label)), ec);

  auto lock = file_lock::FileLock::acquire(index_lock_path());
  auto index = detail::read_index();
  const bool rebuilt = detail::rebuild(index);
  std::erase_if(index.entries, [&](const SessionMeta& e) { return e.project == project && e.label == label; });
  if (braklog::log_if_error(detail::write_index(index.entries, index.state), "brackwin_core::session",
                            "session index save") &&
      rebuilt) {
    brackwin_core::detail::tell_index_rebuilt(index_path());
  }
}

}  // namespace brackwin_core::session
