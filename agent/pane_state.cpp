#include "agent/pane_state.h"

#include <algorithm>

#include "base/utf8.h"

namespace agent {

void ensure_pane_state(std::vector<PaneShared>& panes, size_t pane_count) {
  const size_t n = std::max<size_t>(pane_count, 1);
  while (panes.size() < n) panes.emplace_back();
}

void cap_message_text(std::string& text) {
  if (text.size() <= kMessageTextLimit) return;
  const size_t start = base::utf8::ceil_boundary(text, text.size() - kMessageTextKeep);
  size_t cut = start;
  const size_t lf = text.find('\n', start);
  if (lf != std::string::npos) cut = lf + 1;
  std::string out;
  out.reserve(kCutNotice.size() + text.size() - cut);
  out.append(kCutNotice);
  out.append(text, cut, std::string::npos);
  text = std::move(out);
}

bool sync_ai_stream(StreamBuffer& stream, brackwin_core::state::Conversation& conversation) {
  std::lock_guard lock(stream.mu);
  if (stream.text.empty()) return false;
  cap_message_text(stream.text);
  if (conversation.empty()) return false;
  auto& last = conversation.back();
  if (last.role != brackwin_core::state::ChatRole::Assistant || last.text == stream.text) return false;
  last.text = stream.text;
  return true;
}

}  // namespace agent
