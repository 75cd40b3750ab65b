#pragma once
// The two process-wide inboxes through which paired devices reach the windows, the
// permission ids that tie an answer to the prompt a device was shown, and the gate
// that turns remote access off.
//
// Writers run on the relay's work threads; the window tick takes items on the UI
// thread, prompts first. Each inbox has its own mutex, held only for one append or one
// take, never both at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin::relay_node {

inline constexpr size_t kInboxCap = 256;
inline constexpr std::chrono::milliseconds kPromptExpiry{10000};

// Installs both inboxes, empty; later calls do nothing.
void install_inboxes();

// Whether paired devices may use the node now: true while BRACKWIN_RELAY is present or
// the remote-access switch is on. Turning it off finishes open subscriptions.
void set_remote_allowed(bool on);
bool remote_allowed();

// Prompts. One that no window takes within kPromptExpiry is dropped, and its device is
// answered that no window holds the session (`answer_unhandled_prompt`).
base::Status queue_prompt(std::string_view session_id, std::string_view text);
// Every queued prompt, oldest first; the inbox is left empty.
std::vector<std::pair<std::string, std::string>> drain_inbox();
// Only the prompts `wanted` accepts, oldest first; the others stay queued.
std::vector<std::pair<std::string, std::string>> take_inbox(
    const std::function<bool(const std::string& session_id, const std::string& text)>& wanted);

// How long until the oldest queued prompt is dropped (zero when it is due); none while
// the inbox is empty. A window that rests looks at the inbox again by then.
std::optional<std::chrono::milliseconds> next_prompt_expiry();

// Called on the queuing thread after a prompt or a permission answer was queued, so
// that the windows take it without looking on a clock; none by default.
void set_inbox_listener(std::function<void()> listener);

// Permission answers.
struct PermAnswer {
  std::string session_id;
  std::string permission_id;
  uint8_t decision = 1;  // 0 approve, 1 reject, 2 always
  // Only approve and always approve; reject and any unknown value do not.
  bool approves() const { return decision == 0 || decision == 2; }
  bool operator==(const PermAnswer&) const = default;
};
// A fresh permission id (32 lowercase hex digits) for a prompt of `session_id`.
std::string register_permission(std::string_view session_id);
// The prompt was settled: its id is forgotten, with any answers not yet taken.
void retire_permission(std::string_view permission_id);
base::Status queue_perm_answer(std::string_view session_id, std::string_view permission_id, uint8_t decision);
std::vector<PermAnswer> take_perm_answers(std::string_view permission_id);
std::vector<PermAnswer> drain_perm_inbox();

// Tells the device of `session_id` that its prompt went nowhere, in the answer language,
// and ends that answer; nothing before the relay node started.
void answer_unhandled_prompt(std::string_view session_id);
// The same with the reason the window refused it (a catalogue key: no gateway, no
// folder, no sign-in).
void answer_refused_prompt(std::string_view session_id, std::string_view reason_key);
// The language of such answers: the windows' interface language.
void set_answer_language(brackwin_core::i18n::Lang lang);

// The clock that ages prompts (milliseconds, any epoch); tests move it.
void set_inbox_clock(std::function<int64_t()> now_ms);

}  // namespace brackwin::relay_node
