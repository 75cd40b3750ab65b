#pragma once
// The probe commands' printing of a conversation as it grows.

#include <cstdio>

#include "brackwin_core/chat_message.h"

namespace brackwin::probe {

// Prints what changed since the last look: new messages whole, the last one's growth,
// a rewritten message whole again; `seen` becomes `now`.
inline void print_growth(const brackwin_core::state::Conversation& now, brackwin_core::state::Conversation& seen) {
  for (size_t i = 0; i < now.size(); ++i) {
    const char* role = now[i].role == brackwin_core::state::ChatRole::User ? "user" : "assistant";
    if (i >= seen.size()) {
      std::printf("\n── %s ──\n%s", role, now[i].text.c_str());
    } else if (now[i].text != seen[i].text) {
      if (now[i].text.starts_with(seen[i].text)) {
        std::printf("%s", now[i].text.substr(seen[i].text.size()).c_str());
      } else {
        std::printf("\n── %s (rewritten) ──\n%s", role, now[i].text.c_str());
      }
    }
  }
  if (now.size() < seen.size()) std::printf("\n[conversation now %zu messages]", now.size());
  std::fflush(stdout);
  seen = now;
}

}  // namespace brackwin::probe
