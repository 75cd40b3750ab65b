#pragma once
// The built-in panes' slash commands with their window-side work (saving, the MCP
// listing, compaction on a thread of its own) and clearing a pane's agent history.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/mcp.h"
#include "agent/pane_state.h"
#include "agent/send_prep.h"
#include "brackwin/composer/composer_window.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

// Older messages are summarised until only this many recent ones are left.
inline constexpr size_t kCompactKeepRecent = 4;

// What a compaction hands to its thread.
struct CompactJob {
  std::string token;
  std::vector<agent::Message> history;
  // The history generation when `history` was copied: the summary replaces the
  // history only while it is unchanged.
  uint64_t generation_at_copy = 0;
  agent::PaneShared shared;
  size_t pane = 0;
  agent::LlmFactory make_llm;
  // The window's language, for the failure the thread writes into the reply.
  brackwin_core::i18n::Lang lang;
};

// The compaction thread's body: summarises with the "flow" model, streaming into the
// pane's buffer, replaces the history (when nobody changed it meanwhile), and clears
// the running flag.
void run_compact_job(CompactJob job);

// The text of the "mcp" command for the project at `root`, in `lang`.
// `failures`: the servers the pane's agent started that are of no use, said beside them.
std::string mcp_listing_text(const std::filesystem::path& root, brackwin_core::i18n::Lang lang,
                             const std::vector<agent::mcp::McpTools::Failure>& failures = {});

// Empties pane `pane`'s agent history; a turn still running writes nothing back into
// it, and a compaction still running keeps its summary out. Nothing for a pane beyond
// the records.
void clear_agent_history(PaneWindow& w, size_t pane);

// Runs the selected command of the composer's slash popup for the focused pane.
void apply_brak_slash(ComposerWindow& w);

}  // namespace brackwin
