#include "brackwin_core/chat_session.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/siphash.h"
#include "brackwin_core/detail/index_file.h"
#include "brackwin_core/detail/read_whole_file.h"
#include "brackwin_core/file_lock.h"
#include "brackwin_core/session.h"
#include "braklog/log_if_error.h"

namespace brackwin_core::session {

namespace fs = std::filesystem;
namespace json = base::json;

namespace {

base::Status create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::Error::from_errno("create directory " + dir.string(), ec.value());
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
  if (name.empty() || name == "." || name == "..") name.insert(0, "_");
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

std::optional<std::vector<SessionMeta>> parse_index(std::string_view text) {
  auto parsed = json::parse(text, json::Duplicates::Reject);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::vector<SessionMeta> out;
  out.reserve(parsed->size());
  for (auto& value : *parsed) {
    auto project = json::get_string(value, "project");
    auto label = json::get_string(value, "label");
    auto uuid = json::get_string(value, "uuid");
    auto msg_count = json::get_count(value, "msg_count");
    auto updated_at = json::get_count(value, "updated_at");
    if (!project || !label || !uuid || !msg_count || !updated_at) return std::nullopt;
    // Optional: an index written before folders were recorded has none.
    std::optional<std::string> folder = json::get_string(value, "folder");
    out.push_back(SessionMeta{std::move(*project), std::move(*label), std::move(*uuid), *msg_count,
                              *updated_at, std::move(folder)});
  }
  return out;
}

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

base::Status write_index(const std::vector<SessionMeta>& entries, IndexState prior) {
  const fs::path path = index_path();
  if (prior == IndexState::Damaged) {
    // Without the copy the old entries would be lost for good: refuse to overwrite.
    TRY(brackwin_core::detail::keep_aside_if_damaged(path, [](std::string_view text) {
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
                              size_t hidden) {
  TRY(create_dirs(data_dir() / "sessions"));
  const std::string uuid = session_uuid(project, label);
  const fs::path path = session_path(project, uuid);
  TRY(create_dirs(path.parent_path()));
  TRY(brackwin_core::detail::keep_aside_if_damaged(path, [](std::string_view text) {
    return state::parse_conversation(text).has_value();
  }));
  TRY(atomic_write_json(path, state::to_json(messages, hidden)));

  auto lock = file_lock::FileLock::acquire(index_lock_path());
  auto index = detail::read_index();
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
  return detail::write_index(index.entries, index.state);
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
  return SplitConversation{std::move(*messages), hidden};
}

Conversation load_one_by_label(std::string_view project, std::string_view label) {
  return load(session_path(project, session_uuid(project, label)));
}

SplitConversation load_one_split(std::string_view project, std::string_view label) {
  return load_split(session_path(project, session_uuid(project, label)));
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
    if (load_one_by_label(project, entry.label) == conversation) return entry.label;
  }
  return std::nullopt;
}

void delete_session(std::string_view project, std::string_view label) {
  std::error_code ec;
  fs::remove(session_path(project, session_uuid(project, label)), ec);

  auto lock = file_lock::FileLock::acquire(index_lock_path());
  auto index = detail::read_index();
  std::erase_if(index.entries, [&](const SessionMeta& e) { return e.project == project && e.label == label; });
  braklog::log_if_error(detail::write_index(index.entries, index.state), "brackwin_core::session", "session index save");
}

}  // namespace brackwin_core::session
