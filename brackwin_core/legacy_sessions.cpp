#include "brackwin_core/legacy_sessions.h"

#include <algorithm>
#include <system_error>

#include "brackwin_core/chat_session.h"
#include "brackwin_core/detail/read_whole_file.h"
#include "brackwin_core/session.h"
#include "braklog/log_if_error.h"

namespace brackwin_core::session {

namespace fs = std::filesystem;
namespace json = base::json;

namespace {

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
  for (size_t i = 0; i < panes.size(); ++i) out.push_back(state::to_json(panes[i], i < hidden.size() ? hidden[i] : 0));
  return atomic_write_json(path, out, "panes");
}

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
    if (!conversation) return {};
    out.hidden.push_back(std::min(state::hidden_prefix(element), conversation->size()));
    out.panes.push_back(std::move(*conversation));
  }
  return out;
}

void maybe_migrate() {
  const fs::path legacy = legacy_sessions_file();
  std::error_code ec;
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

  fs::create_directories(data_dir() / "sessions", ec);
  const uint64_t now = brackwin_core::detail::wall_clock_ms();
  std::vector<SessionMeta> index;
  index.reserve(sessions->size());
  for (const auto& named : *sessions) {
    const std::string uuid = session_uuid(named.project, named.label);
    const fs::path path = session_path(named.project, uuid);
    fs::create_directories(path.parent_path(), ec);
    braklog::log_if_error(atomic_write_json(path, state::to_json(named.messages)), "brackwin_core::session",
                          "legacy session import");
    index.push_back(SessionMeta{named.project, named.label, uuid, named.messages.size(), now});
  }
  braklog::log_if_error(save_index(index), "brackwin_core::session", "session index save");
  fs::remove(legacy, ec);
}

void delete_legacy_files() {
  std::error_code ec;
  fs::remove(legacy_sessions_file(), ec);
  fs::remove(default_sessions_file(), ec);
  fs::remove(current_session_file(), ec);
}

}  // namespace brackwin_core::session
