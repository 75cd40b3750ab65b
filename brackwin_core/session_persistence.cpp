#include "brackwin_core/session_persistence.h"

#include <algorithm>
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

SessionPersistence::Outcome write_snapshot(const SessionSnapshot& snapshot,
                                           const std::vector<state::Conversation>& panes, uint64_t seq,
                                           const SessionPersistence::Options& options) {
  SessionPersistence::Outcome outcome;
  outcome.seq = seq;
  auto note = [&](base::Status status) {
    outcome.conversations_tried = true;
    if (!status.ok() && !outcome.conversations) outcome.conversations = status.error();
    return status.ok();
  };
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
      if (!note(atomic_write_json(current, state::to_json(whole, hidden)))) order.vetted.erase(current.string());
    }
    const fs::path panes_file = default_sessions_file();
    if (claim(panes_file) && order.vet(panes_file, [](std::string_view text) {
          return parse_panes(text).has_value();
        })) {
      if (!note(save_panes(panes_file, panes, panes_hidden_for_storage(snapshot)))) {
        order.vetted.erase(panes_file.string());
      } else {
        std::vector<PaneOwner> owners = snapshot.owners;
        owners.resize(panes.size() - snapshot.unclaimed.size());
        for (const auto& [owner, conversation] : snapshot.unclaimed) owners.push_back(owner);
        const fs::path owners_file = default_pane_owners_file();
        if (claim(owners_file)) {
          braklog::log_if_error(save_pane_owners(owners_file, owners), "brackwin_core::session", "pane owners save");
        }
      }
    }
  }
  // `hidden_here`: how many leading messages of `messages` were out of view.
  auto store = [&](const SessionKey& key, const state::Conversation& messages, const std::optional<std::string>& folder,
                   const std::optional<SessionKey>& old, size_t hidden_here,
                   const std::optional<state::ConversationSummary>& summary) {
    // An empty conversation is no session yet: nothing is stored or listed for it.
    if (!holds_user_message(messages)) return;
    // A newer snapshot that already wrote the file stored the conversation too.
    bool stored = true;
    if (claim(session_path(key.project, session_uuid(key.project, key.label)))) {
      // Turns the stored file holds and this copy lacks (saved from elsewhere) stay;
      // they were never in view here.
      const SplitConversation on_disk =
          load_split(session_path(key.project, stored_uuid(load_index(), key.project, key.label)));
      const state::Conversation merged = merged_for_save(on_disk.messages, messages);
      const size_t out_of_view = std::min(merged.size(), hidden_here + (merged.size() - std::min(merged.size(), messages.size())));
      // The summary goes with the messages it stands for: written only while what is
      // saved still begins with them.
      const auto kept = summary ? state::summary_for(summary, messages, merged)
                                : state::summary_for(on_disk.summary, on_disk.messages, merged);
      auto saved = save_one_session(key.project, key.label, merged, folder, out_of_view, kept);
      stored = braklog::log_if_error(saved, "brackwin_core::session", "session save");
      note(std::move(saved));
    }
    // The old name goes only once the new one holds the conversation; claiming its file
    // keeps an older snapshot still on its way from writing it back.
    if (stored && old && !(*old == key) && claim(session_path(old->project, session_uuid(old->project, old->label)))) {
      delete_session(old->project, old->label);
    }
  };
  // The focused pane's session is stored whole, its part out of view included.
  if (snapshot.session) store(*snapshot.session, whole, snapshot.folder, snapshot.renamed_from, hidden, snapshot.summary);
  for (const auto& pane : snapshot.pane_sessions) {
    store(pane.session, pane.messages, pane.folder, pane.renamed_from, std::min(pane.hidden, pane.messages.size()),
          pane.summary);
  }
  if (snapshot.window_file && claim(window_state::window_file(snapshot.window_file->id))) {
    auto saved = window_state::save(snapshot.window_file->id, snapshot.window_file->state);
    outcome.window_file_tried = true;
    if (!braklog::log_if_error(saved, "brackwin_core::session", "window state save")) outcome.window_file = saved.error();
  }
  return outcome;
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

std::vector<size_t> panes_hidden_for_storage(const SessionSnapshot& snapshot) {
  std::vector<size_t> hidden(std::max(snapshot.panes.size(), snapshot.active_pane + 1), 0);
  for (size_t i = 0; i < snapshot.panes_hidden.size() && i < snapshot.panes.size(); ++i) {
    hidden[i] = std::min(snapshot.panes_hidden[i], snapshot.panes[i].size());
  }
  hidden[snapshot.active_pane] = snapshot.hidden.size();
  return hidden;
}

SessionPersistence::SessionPersistence() : SessionPersistence(Options{}) {}

SessionPersistence::SessionPersistence(Options options)
    : options_(std::move(options)), pending_(std::make_shared<Pending>()) {}

SessionPersistence::~SessionPersistence() { wait_idle(); }

uint64_t SessionPersistence::save(SessionSnapshot snapshot) {
  const uint64_t seq = begin_save();
  std::vector<state::Conversation> panes;
  if (snapshot.window == WindowKind::Main) {
    panes = panes_for_storage(snapshot);
    for (const auto& [owner, conversation] : snapshot.unclaimed) panes.push_back(conversation);
  }
  {
    std::lock_guard lock(pending_->mutex);
    ++pending_->running;
  }
  std::thread([pending = pending_, options = options_, snapshot = std::move(snapshot),
               panes = std::move(panes), seq]() {
    try {
      if (options.before_write) options.before_write(seq);
      auto outcome = write_snapshot(snapshot, panes, seq, options);
      {
        std::lock_guard lock(pending->mutex);
        if (outcome.seq >= pending->last.seq) pending->last = std::move(outcome);
      }
      if (options.after_write) options.after_write(seq);
    } catch (const std::exception& e) {
      braklog::error("brackwin_core::session", "session save failed: {}", e.what());
    }
    end_save(seq);
    if (options.finished) options.finished();
    std::lock_guard lock(pending->mutex);
    if (--pending->running == 0) pending->idle.notify_all();
  }).detach();
  return seq;
}

SessionPersistence::Outcome SessionPersistence::last_outcome() const {
  std::lock_guard lock(pending_->mutex);
  return pending_->last;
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

std::vector<std::optional<size_t>> match_stored_panes(const std::vector<state::Conversation>& stored,
                                                      const std::optional<std::vector<PaneOwner>>& owners,
                                                      const std::vector<PaneClaim>& panes) {
  std::vector<std::optional<size_t>> out(panes.size());
  if (!owners) {
    for (size_t i = 0; i < panes.size() && i < stored.size(); ++i) out[i] = i;
    return out;
  }
  auto fits = [&](size_t entry, const PaneClaim& pane) {
    return entry < owners->size() && (*owners)[entry].mode == pane.mode && (*owners)[entry].folder == pane.folder;
  };
  std::vector<bool> taken(stored.size(), false);
  for (size_t i = 0; i < panes.size(); ++i) {
    if (i < stored.size() && fits(i, panes[i])) {
      out[i] = i;
      taken[i] = true;
    }
  }
  for (size_t i = 0; i < panes.size(); ++i) {
    if (out[i]) continue;
    for (size_t e = 0; e < stored.size(); ++e) {
      // Only a conversation worth keeping moves to another position.
      if (taken[e] || stored[e].empty() || !fits(e, panes[i])) continue;
      out[i] = e;
      taken[e] = true;
      break;
    }
  }
  return out;
}

RestoredSessions SessionPersistence::restore(const std::vector<std::string>& pane_projects) {
  RestoredSessions out;
  maybe_migrate();
  const std::unordered_set<std::string> wanted(pane_projects.begin(), pane_projects.end());
  std::map<std::string, size_t> position;
  std::unordered_set<std::string> seen;  // project '\xFF' label
  for (const auto& entry : load_index()) {
    if (!wanted.empty() && !wanted.count(entry.project)) continue;
    if (entry.msg_count == 0) continue;
    if (!seen.insert(entry.project + '\xFF' + entry.label).second) continue;
    auto [it, inserted] = position.try_emplace(entry.project, out.projects.size());
    if (inserted) out.projects.push_back(ProjectSessions{entry.project, {}});
    out.projects[it->second].labels.push_back(entry.label);
  }

  const fs::path panes_file = default_sessions_file();
  auto text = brackwin_core::detail::read_whole_file(panes_file);
  if (text.ok() && parse_panes(*text)) {
    auto stored = load_panes_split(panes_file);
    out.panes = std::move(stored.panes);
    out.hidden = std::move(stored.hidden);
    if (!out.panes.empty()) out.owners = load_pane_owners(default_pane_owners_file());
    return out;
  }
  // Cut, garbage, empty or gone: kept aside now, so that the start says so before any
  // prompt goes out, and nothing is guessed from position.
  braklog::log_if_error(brackwin_core::detail::keep_aside_if_damaged(
                            panes_file, [](std::string_view t) { return parse_panes(t).has_value(); }),
                        "brackwin_core::session", "damaged panes file");
  out.panes_file_lost = true;
  out.lost_owners = load_pane_owners(default_pane_owners_file());
  if (auto current = load_split(current_session_file()); !current.messages.empty()) out.last_focused = std::move(current);
  return out;
}

void recover_panes(RestoredSessions& restored, const std::vector<PaneClaim>& claims) {
  const size_t n = claims.size();
  std::vector<state::Conversation> panes(n);
  std::vector<size_t> hidden(n, 0);
  std::vector<PaneOwner> owners(n);
  const auto index = load_index();
  for (size_t i = 0; i < n; ++i) {
    owners[i] = PaneOwner{claims[i].mode, claims[i].folder, std::nullopt, std::nullopt};
    const PaneOwner* was = restored.lost_owners && i < restored.lost_owners->size() ? &(*restored.lost_owners)[i] : nullptr;
    if (!was || was->mode != claims[i].mode || was->folder != claims[i].folder || !claims[i].folder) continue;
    if (claims[i].mode != "brak") {
      owners[i].stopped = was->stopped;
      continue;
    }
    if (!was->label) continue;
    const std::string project = state::project_name_from_root(*claims[i].folder);
    auto stored = load_split(session_path(project, stored_uuid(index, project, *was->label)));
    if (stored.messages.empty()) continue;
    panes[i] = std::move(stored.messages);
    hidden[i] = stored.hidden;
    owners[i].label = was->label;
  }
  if (restored.last_focused) {
    const state::Conversation& last = restored.last_focused->messages;
    const bool shown = std::find(panes.begin(), panes.end(), last) != panes.end();
    for (size_t i = 0; i < n && !shown; ++i) {
      if (claims[i].mode != "brak" || !claims[i].folder || !panes[i].empty()) continue;
      auto label = label_holding(state::project_name_from_root(*claims[i].folder), last);
      if (!label) continue;
      panes[i] = last;
      hidden[i] = std::min(restored.last_focused->hidden, last.size());
      owners[i].label = std::move(label);
      break;
    }
  }
  restored.panes = std::move(panes);
  restored.hidden = std::move(hidden);
  restored.owners = std::move(owners);
}

}  // namespace brackwin_core::session
