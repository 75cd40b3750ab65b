/*
 * Grows the per-pane state and carries streamed text from a pane's buffer into its chat message.
 * Both sync functions hold the stream's lock for the whole step, so no piece is appended between
 * capping and copying; that lock does not cover the conversation. An empty buffer changes nothing,
 * so clearing the stream leaves the shown reply in place.
 */
#include "agent/pane_state.h"

#include <algorithm>

#include "agent/reply_cap.h"
#include "base/utf8.h"

namespace agent {

void ensure_pane_state(std::vector<PaneShared>& panes, size_t pane_count) {
  const size_t n = std::max<size_t>(pane_count, 1);
  while (panes.size() < n) panes.emplace_back();
}

std::string cut_notice_in(brackwin_core::i18n::Lang lang) {
  return "⟦…" + std::string(brackwin_core::i18n::t(lang, "agent.note.cut")) + "⟧";
}

std::string_view cut_notice() {
  static const std::string notice = cut_notice_in(brackwin_core::i18n::Lang::Korean) + "\n";
  return notice;
}

void cap_message_text(std::string& text) {
  if (text.size() <= kReplyTextLimit) return;
  const std::string_view notice = cut_notice();
  // Room for the notice is set aside first, so the result stays within the limit. An earlier
  // notice lies wholly before `start`, so notices do not pile up as the text keeps growing.
  const size_t keep = kReplyTextLimit - notice.size();
  const size_t start = base::utf8::ceil_boundary(text, text.size() - keep);
  size_t cut = start;
  const size_t lf = text.find('\n', start);
  if (lf != std::string::npos) cut = lf + 1;
  std::string out;
  out.reserve(notice.size() + text.size() - cut);
  out.append(notice);
  out.append(text, cut, std::string::npos);
  text = std::move(out);
}

namespace {

// With the stream locked and non-empty: caps it and copies it into `reply`.
bool copy_locked(std::string& text, brackwin_core::state::ChatMessage* reply) {
  cap_message_text(text);
  // Equal text reports no change, so a tick without new pieces returns false.
  if (!reply || reply->role != brackwin_core::state::ChatRole::Assistant || reply->text == text) return false;
  reply->text = text;
  return true;
}

}  // namespace

bool sync_ai_stream(StreamBuffer& stream, brackwin_core::state::Conversation& conversation) {
  std::lock_guard lock(stream.mu);
  if (stream.text.empty()) return false;
  return copy_locked(stream.text, conversation.empty() ? nullptr : &conversation.back());
}

bool sync_ai_stream(StreamBuffer& stream, brackwin_core::state::ChatMessage* reply) {
  std::lock_guard lock(stream.mu);
  if (stream.text.empty()) return false;
  return copy_locked(stream.text, reply);
}

}  // namespace agent
