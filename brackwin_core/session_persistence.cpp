#include "brackwin_core/session_persistence.h"

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <unordered_set>

#include "brackwin_core/chat_session.h"
#include "brackwin_core/detail/read_whole_file.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/project_name.h"
#include "brackwin_core/session.h"
#include "braklog/braklog.h"
#include "braklog/log_if_error.h"

namespace brackwin_core::session {

namespace fs = std::filesystem;

namespace {

// Process-wide ordering of session writes: snapshots are numbered when taken, and a
// writer skips any file that a newer snapshot has already written. Without this an
// older snapshot whose thread ran late would overwrite a newer conversation.
struct WriteOrder {
  // Numbering and the saves not yet finished, for `flush`; both under `flight_mutex`
  // so that a flush never misses a save that already has its number.
  std::mutex flight_mutex;
  std::condition_variable flight_done;
  uint64_t next = 1;
  std::set<uint64_t> in_flight;

  std::mutex mutex;
  std::map<std::string, uint64_t> written;  // file path -> newest snapshot written there
  // Window files this process has written once: from then on they hold its own saves,
  // so the check for a damaged file (a whole parse of a large file) is not repeated.
  std::set<std::string> vetted;

  // Under `mutex`: keeps a damaged `path` aside before its first write by this process;
  // false when it could not be kept and must not be overwritten.
  bool vet(const fs::path& path, bool (*is_valid)(std::string_view)) {
    if (vetted.count(path.string())) return true;
    if (!brackwin_core::detail::keep_aside_if_damaged(path, is_valid).ok()) return false;
    vetted.insert(path.string());
    return true;
  }

  // Under `mutex`: true when `seq` may write `path`, which it then claims.
  bool claim(const fs::path& path, uint64_t seq) {
    auto [it, inserted] = written.try_emplace(path.string(), seq);
    if (inserted) return true;
    if (it->second > seq) return false;
    it->second = seq;
    return true;
  }
};

// Never destroyed: detached writers may still finish while the process exits.
WriteOrder& write_order() {
  static WriteOrder* order = new WriteOrder;
  return *order;
}

uint64_t begin_save() {
  WriteOrder& order = write_order();
  std::lock_guard lock(order.flight_mutex);
  const uint64_t seq = order.next++;
  order.in_flight.insert(seq);
  return seq;
}

void end_save(uint64_t seq) {
  WriteOrder& order = write_order();
  std::lock_guard lock(order.flight_mutex);
  order.in_flight.erase(seq);
  order.flight_done.notify_all();
}

void write_snapshot(const SessionSnapshot& snapshot, const std::vector<state::Conversation>& panes,
                    uint64_t seq, const SessionPersistence::Options& options) {
  const state::Conversation whole = whole_conversation(snapshot);
  const size_t hidden = snapshot.hidden.size();
  WriteOrder& order = write_order();
  std::lock_guard lock(order.mutex);
  auto claim = [&](const fs::path& path) {
    if (!order.claim(path, seq)) return false;
    if (options.claimed) options.claimed(seq, path);
    return true;
  };
  if (snapshot.window == WindowKind::Main) {
    // A damaged file restored as nothing; keep it before the first save replaces it.
    const fs::path current = current_session_file();
    if (claim(current) && order.vet(current, [](std::string_view text) {
          return state::parse_conversation(text).has_value();
        })) {
      if (!atomic_write_json(current, state::to_json(whole, hidden)).ok()) order.vetted.erase(current.string());
    }
    const fs::path panes_file = default_sessions_file();
    if (claim(panes_file) && order.vet(panes_file, [](std::string_view text) {
          return parse_panes(text).has_value();
        })) {
      std::vector<size_t> hidden_per_pane(snapshot.active_pane + 1, 0);
      hidden_per_pane[snapshot.active_pane] = hidden;
      if (!save_panes(panes_file, panes, hidden_per_pane).ok()) order.vetted.erase(panes_file.string());
    }
  }
  if (snapshot.session) {
    const auto& key = *snapshot.session;
    // A newer snapshot that already wrote the file stored the conversation too.
    bool stored = true;
    if (claim(session_path(key.project, session_uuid(key.project, key.label)))) {
      stored = braklog::log_if_error(save_one_session(key.project, key.label, whole, snapshot.folder, hidden),
                                     "brackwin_core::session", "session save");
    }
    // The old name goes only once the new one holds the conversation; claiming its file
    // keeps an older snapshot still on its way from writing it back.
    const auto& old = snapshot.renamed_from;
    if (stored && old && !(*old == key) && claim(session_path(old->project, session_uuid(old->project, old->label)))) {
      delete_session(old->project, old->label);
    }
  }
  if (snapshot.window_file && claim(window_state::window_file(snapshot.window_file->id))) {
    braklog::log_if_error(window_state::save(snapshot.window_file->id, snapshot.window_file->state), "brackwin_core::session",
                          "window state save");
  }
}

}  // namespace

std::optional<SessionKey> session_key_for(const std::optional<std::string>& pane_mode,
                                          const std::optional<std::string>& pane_root,
                                          const std::string& label, bool cli_conversation) {
  const bool built_in = !pane_mode || *pane_mode == "brak";
  if (!built_in || cli_conversation || !pane_root || label.empty()) return std::nullopt;
  return SessionKey{state::project_name_from_root(*pane_root), label};
}

state::Conversation whole_conversation(const SessionSnapshot& snapshot) {
  state::Conversation whole;
  whole.reserve(snapshot.hidden.size() + snapshot.visible.size());
  whole.insert(whole.end(), snapshot.hidden.begin(), snapshot.hidden.end());
  whole.insert(whole.end(), snapshot.visible.begin(), snapshot.visible.end());
  return whole;
}

std::vector<state::Conversation> panes_for_storage(const SessionSnapshot& snapshot) {
  std::vector<state::Conversation> panes = snapshot.panes;
  if (panes.size() <= snapshot.active_pane) panes.resize(snapshot.active_pane + 1);
  panes[snapshot.active_pane] = whole_conversation(snapshot);
  return panes;
}

SessionPersistence::SessionPersistence() : SessionPersistence(Options{}) {}

SessionPersistence::SessionPersistence(Options options)
    : options_(std::move(options)), pending_(std::make_shared<Pending>()) {}

SessionPersistence::~SessionPersistence() { wait_idle(); }

uint64_t SessionPersistence::save(SessionSnapshot snapshot) {
  const uint64_t seq = begin_save();
  std::vector<state::Conversation> panes;
  if (snapshot.window == WindowKind::Main) panes = panes_for_storage(snapshot);
  {
    std::lock_guard lock(pending_->mutex);
    ++pending_->running;
  }
  std::thread([pending = pending_, options = options_, snapshot = std::move(snapshot),
               panes = std::move(panes), seq]() {
    try {
      if (options.before_write) options.before_write(seq);
      write_snapshot(snapshot, panes, seq, options);
      if (options.after_write) options.after_write(seq);
    } catch (const std::exception& e) {
      braklog::error("brackwin_core::session", "session save failed: {}", e.what());
    }
    end_save(seq);
    std::lock_guard lock(pending->mutex);
    if (--pending->running == 0) pending->idle.notify_all();
  }).detach();
  return seq;
}

void SessionPersistence::wait_idle() {
  std::unique_lock lock(pending_->mutex);
  pending_->idle.wait(lock, [&] { return pending_->running == 0; });
}

bool SessionPersistence::flush(std::chrono::milliseconds timeout) {
  WriteOrder& order = write_order();
  std::unique_lock lock(order.flight_mutex);
  const uint64_t taken = order.next;  // saves numbered below this one
  return order.flight_done.wait_for(lock, timeout, [&] {
    return order.in_flight.empty() || *order.in_flight.begin() >= taken;
  });
}

RestoredSessions SessionPersistence::restore(const std::vector<std::string>& pane_projects) {
  RestoredSessions out;
  maybe_migrate();
  const std::unordered_set<std::string> wanted(pane_projects.begin(), pane_projects.end());
  std::map<std::string, size_t> position;
  std::unordered_set<std::string> seen;  // project '\xFF' label
  for (const auto& entry : load_index()) {
    if (!wanted.empty() && !wanted.count(entry.project)) continue;
    if (!seen.insert(entry.project + '\xFF' + entry.label).second) continue;
    auto [it, inserted] = position.try_emplace(entry.project, out.projects.size());
    if (inserted) out.projects.push_back(ProjectSessions{entry.project, {}});
    out.projects[it->second].labels.push_back(entry.label);
  }

  auto stored = load_panes_split(default_sessions_file());
  out.panes = std::move(stored.panes);
  out.hidden = std::move(stored.hidden);
  if (out.panes.empty()) {
    auto current = load_split(current_session_file());
    if (!current.messages.empty()) {
      out.panes.push_back(std::move(current.messages));
      out.hidden.assign(1, current.hidden);
    }
  }
  return out;
}

}  // namespace brackwin_core::session
