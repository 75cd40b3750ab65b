#pragma once
// Pane modes and the lifecycle of their CLI bridges: switching a pane between the
// built-in agent and the `claude` / `codex` agents, bringing CLI panes back at window
// start, the CLI permission modes with their Shift+Tab cycles, and the separate notes
// a pane gets about all this.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin/panes/pane_window.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

using agent::bridge::CliPermMode;

// "기본승인", "편집허용", "전체허용", "계획(읽기)", "읽기전용", "작업영역쓰기", "전체접근"
// in Korean, "알 수 없음" for any other value; in `lang`.
std::string_view cli_perm_label(brackwin_core::i18n::Lang lang, CliPermMode mode);

// The slash commands a new bridge starts with (names without "/").
const std::vector<std::string>& default_cli_commands(Provider provider);

// Changes pane `pane`'s agent. Always stops a built-in turn of the pane. A CLI agent
// that is not installed opens the install prompt instead; a start failure is noted in
// the pane and leaves its mode and bridge as they were. A pane without a folder takes
// a CLI mode without starting the agent (choosing the folder starts it). A change of
// agent shows the conversation the new agent continues: the transcript of the CLI
// session it resumes (empty for a new one), with the built-in conversation saved and
// kept aside; going back to the built-in agent shows that kept conversation again.
void set_pane_mode(PaneWindow& w, size_t pane, PaneMode mode);

// At window start: `modes` are the saved mode words, one per pane; rooted panes saved
// as "claude" or "codex" get their agent back, and the transcript of the session they
// resume (when it can be read) as their conversation.
void restore_cli_panes(PaneWindow& w, const std::vector<std::string>& modes);

// Shift+Tab in a CLI pane: the focused pane's bridge moves to the next permission mode
// of its agent's cycle. True when the window should re-render.
bool cycle_cli_perm(PaneWindow& w);

// The note a pane gets when its CLI agent started: "✅ Claude 세션 시작" in Korean.
std::string cli_start_note(brackwin_core::i18n::Lang lang, Provider provider);

// A separate assistant message in the pane's conversation: never merged with the
// previous one, never shortened, never sent to paired devices.
void bridge_system_note(PaneWindow& w, size_t pane, std::string text);

}  // namespace brackwin
