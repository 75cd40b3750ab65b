#pragma once
// The window tick's CLI step: every pane's bridge events folded into the pane, text
// into its conversation in the agent text marker language ("⟦think⟧", "⟦tool_out⟧",
// "⟦tool_err⟧", "🔧 " lines), permission requests and questions into its record, turn
// ends into notices, unread marks and queued sends; and the two ways CLI text enters a
// conversation besides the notes of pane_modes.h.

#include <cstddef>
#include <string>
#include <vector>

#include "agent/bridge/types.h"
#include "brackwin/panes/pane_window.h"

namespace brackwin {

// Tool outputs are cut to this many characters.
inline constexpr size_t kToolOutputChars = 4000;

// Drains every pane's bridge and applies its events; true when any event arrived.
bool sync_bridges(PaneWindow& w);

// Applies `events` to pane `pane`, in order, as `sync_bridges` does with what a poll
// gave (the bridge is looked up again for each event).
void apply_bridge_events(PaneWindow& w, size_t pane, const std::vector<agent::bridge::BridgeEvent>& events);

// Appends `text` to the pane's last assistant message (or starts one), capped, and
// sends it to paired devices under the pane's resume target.
void bridge_append_assistant(PaneWindow& w, size_t pane, std::string_view text);

// Sends a prompt (and image paths) to the pane's CLI agent and echoes it; "/model NAME"
// in a CLI pane changes the agent's model instead.
void bridge_send_with_images(PaneWindow& w, size_t pane, std::string text, std::vector<std::string> images);

}  // namespace brackwin
