/*
 * Holds prompts and permission answers from paired devices in two process-wide queues until a
 * window takes them, and keeps the switch that lets remote requests in. A queuing call checks that
 * the inboxes are installed and remote access is on, appends under that inbox's mutex, and runs
 * the listener only after unlocking. Prompts age: queuing and taking both drop the expired ones
 * first and then answer their devices. A permission id must be registered before an answer naming
 * it is accepted, and retiring the id also removes its waiting answers.
 */
#include "brackwin/relay_node/inbox.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "braklog/braklog.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin/relay_node/log_target.h"
#include "brackwin/relay_node/pairing.h"
#include "brackwin/relay_node/relay_node.h"
#include "relay/quic/identity.h"
#include "relay/transport/relay_tap.h"

namespace brackwin::relay_node {

void finish_remote_subscriptions();  // relay_node.cpp

namespace {

struct Prompt {
  std::string session_id;
  std::string text;
  int64_t queued_ms = 0;
};

struct PromptInbox {
  std::mutex mu;
  std::deque<Prompt> items;
};

struct PermInbox {
  std::mutex mu;
  // The transparent comparator lets a string_view be looked up without building a string.
  std::map<std::string, std::string, std::less<>> pending;  // permission id -> session id
  std::vector<PermAnswer> answers;
};

std::atomic<bool> g_installed{false};
// Starts closed: queuing is refused until set_remote_allowed opens the gate.
std::atomic<bool> g_remote{false};
PromptInbox g_prompts;
PermInbox g_perms;

std::mutex g_clock_mu;
std::function<int64_t()> g_clock;

std::mutex g_listener_mu;
std::function<void()> g_listener;

// Copies the callback under the lock and calls it after unlocking, so a listener may replace
// itself or take from the inboxes without deadlock.
void tell_listener() {
  std::function<void()> listener;
  {
    std::lock_guard lock(g_listener_mu);
    listener = g_listener;
  }
  if (listener) listener();
}

// A replacement clock runs with g_clock_mu held, so it must not call set_inbox_clock. The default
// is the steady clock, which changes to the system time do not move, so they cannot expire a
// prompt early or late.
int64_t now_ms() {
  {
    std::lock_guard lock(g_clock_mu);
    if (g_clock) return g_clock();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<uint8_t> g_answer_lang{brackwin_core::i18n::Lang::English};

// Drops prompts nobody took in time; called with the inbox's mutex held. The sessions
// of the dropped prompts are returned: their devices get an answer once the lock is
// released.
std::vector<std::string> expire_locked(int64_t now) {
  std::vector<std::string> dropped;
  // New prompts go to the back, so the loop can stop at the first one still fresh. With the 10000
  // ms limit, a prompt queued at 1000 stays at 10999 and is dropped at 11000.
  while (!g_prompts.items.empty() && now - g_prompts.items.front().queued_ms >= kPromptExpiry.count()) {
    BRAKLOG_WARN(kLogTarget, "원격 send 미처리 — 드롭(req={})", g_prompts.items.front().session_id);
    dropped.push_back(std::move(g_prompts.items.front().session_id));
    g_prompts.items.pop_front();
  }
  return dropped;
}

void answer_dropped(const std::vector<std::string>& sessions) {
  for (const auto& id : sessions) answer_unhandled_prompt(id);
}

}  // namespace

void install_inboxes() { g_installed.store(true); }

void set_inbox_listener(std::function<void()> listener) {
  std::lock_guard lock(g_listener_mu);
  g_listener = std::move(listener);
}

std::optional<std::chrono::milliseconds> next_prompt_expiry() {
  const int64_t now = now_ms();
  std::lock_guard lock(g_prompts.mu);
  if (g_prompts.items.empty()) return std::nullopt;
  // A prompt queued at 1000 and asked about at 4000 has 1000 + 10000 - 4000 = 7000 ms left. An
  // overdue one gives a negative number, which is raised to zero.
  const int64_t left = g_prompts.items.front().queued_ms + kPromptExpiry.count() - now;
  return std::chrono::milliseconds(std::max<int64_t>(0, left));
}

void set_answer_language(brackwin_core::i18n::Lang lang) { g_answer_lang.store(lang.value()); }

void answer_unhandled_prompt(std::string_view session_id) { answer_refused_prompt(session_id, "remote.unhandled"); }

void answer_refused_prompt(std::string_view session_id, std::string_view reason_key) {
  auto tap = relay::transport::RELAY_TAP.get();
  if (!tap) return;
  const auto lang = brackwin_core::i18n::Lang::from_value(g_answer_lang.load());
  tap->emit_delta(session_id, fmt::format("\n{}\n", brackwin_core::i18n::t(lang, reason_key)));
  tap->emit_done(session_id);
}

void set_remote_allowed(bool on) {
  // Only the variable's presence counts; even an empty value keeps the gate open.
  bool effective = on || std::getenv("BRACKWIN_RELAY") != nullptr;
  // Turning the switch off ends a pairing in progress, even while BRACKWIN_RELAY keeps
  // the gate itself open.
  if (!on) close_admission();
  // The exchange returns the previous state, so subscriptions are finished only on the step from
  // open to closed and not again on repeated calls.
  bool was = g_remote.exchange(effective);
  if (was && !effective) finish_remote_subscriptions();
  // The switch turned off ends the devices' connections whatever keeps the gate open:
  // the user asked for them to stop now.
  if (!on) close_peer_connections([](const relay::quic::PublicKey&) { return false; });
}

bool remote_allowed() { return g_remote.load(); }

base::Status queue_prompt(std::string_view session_id, std::string_view text) {
  if (!g_installed.load()) return base::Error("relay 인박스 미초기화");
  if (!remote_allowed()) return base::Error("relay 원격 접근 꺼짐");
  int64_t now = now_ms();
  std::vector<std::string> dropped;
  base::Status queued;
  {
    std::lock_guard lock(g_prompts.mu);
    // Expiry comes before the capacity check, so stale prompts do not cost a new one its place.
    dropped = expire_locked(now);
    if (g_prompts.items.size() >= kInboxCap) {
      queued = base::Error("relay 인박스 가득 참");
    } else {
      g_prompts.items.push_back(Prompt{std::string(session_id), std::string(text), now});
    }
  }
  // Answering goes through the relay's tap, so it waits until the inbox mutex is free.
  answer_dropped(dropped);
  if (queued) tell_listener();
  return queued;
}

std::vector<std::pair<std::string, std::string>> drain_inbox() {
  return take_inbox([](const std::string&, const std::string&) { return true; });
}

std::vector<std::pair<std::string, std::string>> take_inbox(
    const std::function<bool(const std::string&, const std::string&)>& wanted) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!g_installed.load()) return out;
  int64_t now = now_ms();
  std::deque<Prompt> items;
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(g_prompts.mu);
    dropped = expire_locked(now);
    // The swap empties the inbox in one short step; sorting the prompts happens on the local copy.
    items.swap(g_prompts.items);
  }
  answer_dropped(dropped);
  // The predicate is the window's code: it runs without the lock.
  std::deque<Prompt> kept;
  for (auto& p : items) {
    if (wanted(p.session_id, p.text)) {
      out.emplace_back(std::move(p.session_id), std::move(p.text));
    } else {
      kept.push_back(std::move(p));
    }
  }
  if (!kept.empty()) {
    // Kept prompts go back in front with their original queued_ms, so being passed over does not
    // extend their life.
    std::lock_guard lock(g_prompts.mu);
    // Prompts queued meanwhile are newer than the ones kept back.
    for (auto& p : g_prompts.items) kept.push_back(std::move(p));
    g_prompts.items.swap(kept);
  }
  return out;
}

std::string register_permission(std::string_view session_id) {
  std::array<uint8_t, 16> bytes{};
  relay::quic::fill_random(bytes);
  std::string id = relay::quic::to_hex(bytes);
  std::lock_guard lock(g_perms.mu);
  // The session is stored with the id so that queue_perm_answer can refuse an answer that names
  // another session.
  g_perms.pending[id] = std::string(session_id);
  return id;
}

void retire_permission(std::string_view permission_id) {
  std::lock_guard lock(g_perms.mu);
  auto it = g_perms.pending.find(permission_id);
  if (it != g_perms.pending.end()) g_perms.pending.erase(it);
  // Answers already queued go too, or a later drain would hand out a decision for a settled
  // prompt.
  std::erase_if(g_perms.answers, [&](const PermAnswer& a) { return a.permission_id == permission_id; });
}

base::Status queue_perm_answer(std::string_view session_id, std::string_view permission_id, uint8_t decision) {
  if (!g_installed.load()) return base::Error("relay 권한 인박스 미초기화");
  if (!remote_allowed()) return base::Error("relay 원격 접근 꺼짐");
  {
    std::lock_guard lock(g_perms.mu);
    auto it = g_perms.pending.find(permission_id);
    // Queuing an answer does not use up the id. It stays pending until retire_permission, so one
    // id can have several answers waiting.
    if (it == g_perms.pending.end() || it->second != session_id) return base::Error("relay 권한 요청 없음");
    if (g_perms.answers.size() >= kInboxCap) return base::Error("relay 권한 인박스 가득 참");
    g_perms.answers.push_back(PermAnswer{std::string(session_id), std::string(permission_id), decision});
  }
  tell_listener();
  return {};
}

std::vector<PermAnswer> take_perm_answers(std::string_view permission_id) {
  std::vector<PermAnswer> out;
  if (!g_installed.load()) return out;
  std::lock_guard lock(g_perms.mu);
  // Answers for other ids move to the front and the matching ones to the tail, both in arrival
  // order. For ids A, B, A, C and a request for A, B and C stay queued and both A answers are
  // returned.
  auto split = std::stable_partition(g_perms.answers.begin(), g_perms.answers.end(),
                                     [&](const PermAnswer& a) { return a.permission_id != permission_id; });
  out.assign(std::make_move_iterator(split), std::make_move_iterator(g_perms.answers.end()));
  g_perms.answers.erase(split, g_perms.answers.end());
  return out;
}

// Takes the answers for all ids at once; the ids themselves stay pending until they are retired.
std::vector<PermAnswer> drain_perm_inbox() {
  std::vector<PermAnswer> out;
  if (!g_installed.load()) return out;
  std::lock_guard lock(g_perms.mu);
  out.swap(g_perms.answers);
  return out;
}

void set_inbox_clock(std::function<int64_t()> now) {
  std::lock_guard lock(g_clock_mu);
  g_clock = std::move(now);
}

}  // namespace brackwin::relay_node
