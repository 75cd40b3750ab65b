#pragma once
// Pane modes and the lifecycle of their CLI bridges: switching a pane between the
// built-in agent and the `claude` / `codex` agents, bringing CLI panes back at window
// start, the CLI permission modes with their Shift+Tab cycles, and the separate notes
// a pane gets about all this.

#include <cstddef>
#include <functional>
#include <memory>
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

// Empties pane `pane`'s conversation and reads the CLI transcript at `path` off the
// window's thread; once read (`install_transcript_loads`) it goes in front of what the
// pane got meanwhile, if the pane still resumes the same session.
void load_transcript(PaneWindow& w, size_t pane, const std::filesystem::path& path, Provider provider);
// The tick's step: the panes whose transcript has been read show it. True when a
// conversation changed.
bool install_transcript_loads(PaneWindow& w);

// How restored panes get their agents: at once, on this thread, or `Later` through
// `take_restored_agents`, so that the window's first frame waits for no process (an
// agent's start waits for the login shell's environment). `Later` reads the resumed
// transcripts off the window's thread too (`install_transcript_loads` shows them).
enum class AgentStart : bool { Now, Later };

// Puts the stop mark (the text a stopped turn's reply ends with) on the reply to the
// last user message that reads `prompt` (both trimmed): appended to that reply, or as a
// reply of its own when the agent wrote none. False when no user message reads so; a
// reply that has the mark already keeps it once.
bool mark_stopped_reply(brackwin_core::state::Conversation& conversation, std::string_view prompt);

// At window start: `modes` are the saved mode words, one per pane; rooted panes saved
// as "claude" or "codex" get their agent back, and the transcript of the session they
// resume (when it can be read and holds messages) as their conversation; until a
// transcript read later is in, the pane shows its stored conversation.
void restore_cli_panes(PaneWindow& w, const std::vector<std::string>& modes, AgentStart start = AgentStart::Now);

// What starting a restored pane's agent needs, gathered on the UI thread.
struct RestoredAgent {
  size_t pane = 0;
  PaneMode mode = PaneMode::Claude;
  std::string cwd;
  std::optional<std::string> resume_id;
  CliPermMode perm = agent::bridge::kClaudeDefaultPerm;
  agent::bridge::CliHost host;
  // Null: looked up on the agents' search path.
  std::function<bool(Provider)> installed;
};

// What the start gave: the agent, or why there is none.
struct RestoredAgentStart {
  bool installed = true;
  base::Result<std::unique_ptr<agent::bridge::CliBridge>> bridge = base::Error("not started");
};

// The restored panes whose agents wait (marked as starting from now on).
std::vector<RestoredAgent> take_restored_agents(PaneWindow& w);
// Off the UI thread: looks the agent up and starts it.
RestoredAgentStart start_restored_agent(const RestoredAgent& agent);
// On the UI thread: the pane gets its agent (or the install prompt, or a noted
// failure), unless the user changed its agent meanwhile.
void finish_restored_agent(PaneWindow& w, const RestoredAgent& agent, RestoredAgentStart started);

// The stored word of a CLI permission mode ("default", "acceptEdits",
// "bypassPermissions", "plan" for Claude; "read-only", "workspace-write",
// "danger-full-access" for Codex), and back: none for any other word.
std::string_view cli_perm_word(CliPermMode mode);
std::optional<CliPermMode> cli_perm_from_word(std::string_view word);
// The mode a pane's agent of `provider` starts in: the one the user chose for the pane
// when it is one of that agent's, else the agent's default.
CliPermMode start_perm(const PaneState& pane, Provider provider);

// Shift+Tab in a CLI pane: the focused pane's bridge moves to the next permission mode
// of its agent's cycle. True when the window should re-render.
bool cycle_cli_perm(PaneWindow& w);

// The note a pane gets when its CLI agent started: "✅ Claude 세션 시작" in Korean.
std::string cli_start_note(brackwin_core::i18n::Lang lang, Provider provider);

// A separate assistant message in the pane's conversation: never merged with the
// previous one, never shortened, never sent to paired devices.
void bridge_system_note(PaneWindow& w, size_t pane, std::string text);

}  // namespace brackwin
