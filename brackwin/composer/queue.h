#pragma once
// The queued prompt's operations, stopping the focused pane, and the approval answers
// and permission mode of the window.

#include <cstdint>

#include "brackwin/composer/composer_window.h"

namespace brackwin {

// Sends the focused pane's queued text together with the trimmed draft now; on a busy
// pane it becomes the queued text and the running turn is stopped.
void force_send_queued(ComposerWindow& w);
// Moves the focused pane's queued text into the composer (before a non-blank draft).
void edit_queued(PaneWindow& w);
// Drops the focused pane's queued text.
void cancel_queued(PaneWindow& w);
// A queued prompt that pane `pane` refused when its turn ended (no gateway, no folder,
// signed out): kept where the user sees it beside the pane's reason, never dropped. The
// focused pane's goes into the composer before the draft typed meanwhile, its files
// joining the composer's; another pane's goes back into that pane's queue.
void keep_refused_prompt(PaneWindow& w, size_t pane, PanePrompt prompt);

// Stops the focused pane's turn: interrupts its CLI agent, or sets its stop flag and
// denies the pending request when that request is the pane's own.
void stop_agent(ComposerWindow& w);

// Answers request number `request` when it is the one pending (its worker then notes the
// decision in its reply, where the tool call stands); an answer for any other request
// changes nothing. True when it answered.
bool resolve_permission(ComposerWindow& w, bool approve, uint64_t request);
// The next permission mode (acceptEdits, plan, bypassPermissions, around), into the
// model and the handshake, and saved.
void cycle_permission_mode(ComposerWindow& w);

}  // namespace brackwin
