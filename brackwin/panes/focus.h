#pragma once
// Growing the per-pane records, moving the focus between panes (the focus rule), the
// conversation a write to a pane lands in, and the CLI session a pane resumes.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "brackwin/panes/pane_window.h"

namespace brackwin {

// Grows the records to max(pane count, 1), never shrinking them (the panes beyond a
// shrunk layout keep their agents and come back when the layout grows); calls the
// grow hook when they grew.
void ensure_pane_state(PaneWindow& w);

// Moves the focus to `pos`: parks the old pane's conversation, draft and model mode,
// loads the new pane's, clears its unread mark and, when it has a root, rescans its
// folder (tree, git review, project root). Nothing when `pos` is focused already or
// not below the pane count.
void focus_pane(PaneWindow& w, size_t pos);
// The same move without the unread mark and the rescans (the tick's queued sends).
void focus_pane_no_scan(PaneWindow& w, size_t pos);

// The conversation a write to `pane` lands in: the visible one for the focused pane,
// else the pane's parked one. `pane` must be below the record count.
brackwin_core::state::Conversation& conversation_of(PaneWindow& w, size_t pane);

// The label of the built-in session pane `pane` shows (see PaneState::session_label):
// the window's for the focused pane, else the pane's own. `pane` must be below the
// record count.
std::string& session_label_of(PaneWindow& w, size_t pane);
// The session pane `pane` shows: (its folder's project, its label), when the pane runs
// the built-in agent, shows no CLI transcript, has a folder and a session.
std::optional<TurnOrigin> session_of(const PaneWindow& w, size_t pane);
// The pane other than `except` that shows the built-in session `key`, if any.
std::optional<size_t> pane_showing(const PaneWindow& w, const TurnOrigin& key, std::optional<size_t> except);

// Records a wholesale replacement of a pane's conversation (see ConversationOrigin);
// a built-in conversation the pane kept aside is dropped with what it showed.
void conversation_replaced(PaneWindow& w, size_t pane, ConversationOrigin origin);

// The session id pane `pane` resumes with `provider`: the text after the first ":" of
// its resume target when the word before it is exactly the provider's and the id is
// not empty.
std::optional<std::string> pane_resume_for(const std::vector<std::optional<std::string>>& resume_list, size_t pane,
                                           Provider provider);
std::vector<std::optional<std::string>> resume_list(const PanesState& panes);

// A CLI pane whose agent's turn is under way, or a built-in pane whose worker runs.
// A pane beyond the records is not busy.
bool pane_busy(const PanesState& panes, size_t pane);

}  // namespace brackwin
