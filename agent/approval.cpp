#include "agent/approval.h"

#include <fmt/format.h>

#include "brackwin_core/i18n/i18n.h"

namespace agent {

std::string approval_note(bool approved, std::string_view preview) {
  // Stored in the one form every reader shares (the catalogue's Korean row); windows
  // draw it in their own language.
  return "\n" +
         brackwin_core::i18n::tf(brackwin_core::i18n::Lang::Korean,
                                 approved ? "agent.note.approved" : "agent.note.denied", preview) +
         "\n";
}

bool GuiApprover::approve(std::string_view tool_name, std::string_view preview) const {
  {
    PermState& s = *state_;
    std::lock_guard lock(s.mu);
    if (tool_name != kMcpConsentRequest) {
      switch (s.mode) {
        case PermissionMode::Plan: return false;
        case PermissionMode::BypassPermissions: return true;
        case PermissionMode::AcceptEdits:
          if (tool_name == "edit_file" || tool_name == "write_file") return true;
          break;
      }
    }
  }
  const bool approved = wait_for_user(tool_name, preview);
  // A stop refuses without anyone deciding: no note then. The consent belongs to no
  // tool call: a note in the reply would only go on to the model with it.
  if (notes_ && tool_name != kMcpConsentRequest && !stop_->load(std::memory_order_acquire)) {
    notes_(approval_note(approved, preview));
  }
  return approved;
}

bool GuiApprover::wait_for_user(std::string_view tool_name, std::string_view preview) const {
  PermState& s = *state_;
  std::unique_lock lock(s.mu);
  while (s.pending) {
    if (stop_->load(std::memory_order_acquire)) return false;
    s.cv.wait_for(lock, slice_);
  }
  s.pending = std::string(preview);
  s.pending_pane = pane_;
  s.pending_consent = tool_name == kMcpConsentRequest;
  ++s.request;
  s.answer = kAnswerNone;
  for (;;) {
    if (stop_->load(std::memory_order_acquire)) {
      s.pending.reset();
      s.cv.notify_all();
      return false;
    }
    s.cv.wait_for(lock, slice_);
    if (s.answer != kAnswerNone) {
      const bool approved = s.answer == kAnswerApprove;
      s.pending.reset();
      s.answer = kAnswerNone;
      s.cv.notify_all();
      return approved;
    }
  }
}

void resolve_permission(PermState& state, bool approve) {
  {
    std::lock_guard lock(state.mu);
    state.answer = approve ? kAnswerApprove : kAnswerDeny;
  }
  state.cv.notify_all();
}

bool resolve_request(PermState& state, uint64_t request, bool approve) {
  {
    std::lock_guard lock(state.mu);
    if (!state.pending || state.request != request || state.answer != kAnswerNone) return false;
    state.answer = approve ? kAnswerApprove : kAnswerDeny;
  }
  state.cv.notify_all();
  return true;
}

bool deny_pane_request(PermState& state, size_t pane) {
  {
    std::lock_guard lock(state.mu);
    if (!state.pending || state.pending_pane != pane) return false;
    state.answer = kAnswerDeny;
  }
  state.cv.notify_all();
  return true;
}

void set_permission_mode(PermState& state, PermissionMode mode) {
  std::lock_guard lock(state.mu);
  state.mode = mode;
}

std::optional<std::string> pending_request(PermState& state) {
  std::lock_guard lock(state.mu);
  return state.pending;
}

std::optional<PendingRequest> pending_numbered(PermState& state) {
  std::lock_guard lock(state.mu);
  // An answered request (a stop's refusal among them) waits only for its worker to take
  // the answer: it asks the user nothing any more.
  if (!state.pending || state.answer != kAnswerNone) return std::nullopt;
  return PendingRequest{state.request, *state.pending, state.pending_pane, state.pending_consent};
}

}  // namespace agent
