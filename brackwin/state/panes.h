#pragma once
// Per-pane state, kept as one record per pane (every list grows together), and the
// CLI install and login prompts that a pane's agent can open.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/bridge/cli_bridge.h"
#include "agent/bridge/types.h"
#include "agent/pane_state.h"
#include "brackwin_core/chat_message.h"
#include "brackwin_core/session_persistence.h"
#include "brackwin_core/state.h"
#include "ui/list.h"

namespace brackwin {

using agent::bridge::Provider;
using brackwin_core::state::ModelMode;

// What runs in a pane. The numbers are stored words' order ("claude", "codex", "brak").
enum class PaneMode : uint8_t { Claude = 0, Codex = 1, Brak = 2 };

inline PaneMode pane_mode_of(Provider p) { return p == Provider::Claude ? PaneMode::Claude : PaneMode::Codex; }

// The stored words: "claude", "brak", and "codex" for every other value.
inline std::string pane_mode_word(PaneMode mode) {
  if (mode == PaneMode::Claude) return "claude";
  if (mode == PaneMode::Brak) return "brak";
  return "codex";
}

// "architect" 2, "logic" 1, any other word (also "flow" and "Logic") 0.
inline ModelMode model_mode_word(std::string_view word) {
  return brackwin_core::state::model_mode_from_key(word).value_or(ModelMode::Flow);
}

// The (project, session label) a built-in turn was sent from.
using TurnOrigin = brackwin_core::session::SessionKey;

struct PaneState {
  agent::PaneShared shared;
  std::optional<TurnOrigin> turn_origin;
  std::optional<std::string> queued;
  PaneMode mode = PaneMode::Brak;
  ModelMode model_mode = ModelMode::Flow;
  std::unique_ptr<agent::bridge::CliBridge> bridge;
  std::optional<std::string> resume;
  bool was_running = false;
  // The visible conversation shows the pane's CLI transcript rather than a built-in
  // session (set by the pane layer).
  bool cli_conversation = false;
  brackwin_core::state::Conversation messages;
  ui::ListState chat_list{0, ui::ListAlignment::Bottom, 800};
  uint64_t fingerprint = ~uint64_t{0};
};

struct CliInstallWait {
  Provider provider;
  size_t pane = 0;
  uint32_t countdown = 0;
};

struct PanesState {
  std::vector<PaneState> panes;
  std::set<std::string> archived_cli_sessions;
  std::set<std::string> pinned_cli_sessions;
  std::set<std::string> unread_cli_sessions;
  std::vector<std::string> codex_models;

  // CLI prompts.
  std::optional<Provider> install_prompt;
  size_t install_prompt_pane = 0;
  std::optional<CliInstallWait> install_wait;
  std::optional<Provider> login_prompt;
};

}  // namespace brackwin
