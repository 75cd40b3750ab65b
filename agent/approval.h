#pragma once
// The window's approval handshake: one pending request per window, shared by every
// built-in agent worker the window starts, answered from the UI thread (or a paired
// device through it). GuiApprover is the workers' side; resolve_permission and
// set_permission_mode are the window's.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/model/model.h"
#include "brackwin_core/state.h"

namespace agent {

using brackwin_core::state::PermissionMode;

inline constexpr uint8_t kAnswerNone = 2;
inline constexpr uint8_t kAnswerApprove = 1;
inline constexpr uint8_t kAnswerDeny = 0;

// The request name under which a worker asks to start a project's MCP servers. No
// permission mode answers it: only the user does.
inline constexpr std::string_view kMcpConsentRequest = "mcp_servers";

struct PermState {
  std::mutex mu;
  // Waiters for a free slot and the waiter for the answer share it, so wake-ups are
  // always broadcast.
  std::condition_variable cv;
  std::optional<std::string> pending;
  // Raised for every posted request: an answer given for one prompt (a paired device's)
  // must never settle a later one.
  uint64_t request = 0;
  // The pane whose worker posted the pending request: a stop of another pane must not
  // deny it.
  size_t pending_pane = 0;
  // The pending request asks to start the project's MCP servers (`pending` then lists
  // them) rather than to run one tool call.
  bool pending_consent = false;
  uint8_t answer = kAnswerNone;
  PermissionMode mode = PermissionMode::AcceptEdits;
};

// The note a decision of the user leaves in the reply, where the tool call stands:
// "\n✓ 승인됨 — 실행: {preview}\n" or "\n✕ 거부됨: {preview}\n".
std::string approval_note(bool approved, std::string_view preview);

class GuiApprover final : public Approver {
 public:
  // `notes`, when given, receives the note of every request the user (or a paired
  // device) decided, on the worker's thread before the tool runs, so the note stands
  // between the tool's card and its output. Decisions of the mode, refusals by a stop
  // and the MCP servers' consent (no tool call of the reply) leave none.
  GuiApprover(std::shared_ptr<PermState> state, std::shared_ptr<std::atomic<bool>> stop,
              std::chrono::milliseconds slice = std::chrono::milliseconds(100), size_t pane = 0, TextSink notes = {})
      : state_(std::move(state)), stop_(std::move(stop)), slice_(slice), pane_(pane), notes_(std::move(notes)) {}

  // Blocks the worker until the request is decided; a set stop flag answers no within
  // one slice and never leaves a request pending.
  bool approve(std::string_view tool_name, std::string_view preview) const override;

 private:
  bool wait_for_user(std::string_view tool_name, std::string_view preview) const;

  std::shared_ptr<PermState> state_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::chrono::milliseconds slice_;
  size_t pane_;
  TextSink notes_;
};

// Stores the answer (kept even when nothing is pending; the next request drops it)
// and wakes every waiter.
void resolve_permission(PermState& state, bool approve);
// The same, only while request number `request` is the one pending; false otherwise.
bool resolve_request(PermState& state, uint64_t request, bool approve);
// A stop of `pane`: stores a deny answer and wakes every waiter only while the pending
// request is that pane's own. True when it did.
bool deny_pane_request(PermState& state, size_t pane);
// Later requests use the new mode; a request already waiting keeps waiting.
void set_permission_mode(PermState& state, PermissionMode mode);
// The preview now waiting for the user, if any.
std::optional<std::string> pending_request(PermState& state);

struct PendingRequest {
  uint64_t number = 0;
  std::string text;
  size_t pane = 0;
  bool consent = false;  // the MCP servers' consent: `text` lists them
};
// The request now waiting for the user, with its number; none once it was answered.
std::optional<PendingRequest> pending_numbered(PermState& state);

}  // namespace agent
