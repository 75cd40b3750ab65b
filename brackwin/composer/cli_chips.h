#pragma once
// What the composer offers while the focused pane runs a CLI agent: the popover of the
// agent's slash commands, the model and provider chips, quick replies for numbered
// choices closing the agent's last answer, and the answer to a pending tool-permission
// request. The views lay them out; nothing here draws.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brackwin/panes/pane_window.h"

namespace brackwin {

// The model names a Claude pane offers.
const std::vector<std::string>& claude_model_names();
// The models of the focused pane's agent: the Claude list, the window's Codex models,
// none for the built-in agent.
std::vector<std::string> cli_model_names(const PaneWindow& w);

// The focused CLI pane's slash commands matching the draft "/word" ("model" expanded
// into one entry per model).
std::vector<std::string> cli_slash_matches(const PaneWindow& w);
bool cli_slash_open(const PaneWindow& w);
// Moves the selection by `delta`, wrapping around.
void cli_slash_move(PaneWindow& w, int32_t delta);
// Puts the selected entry into the draft as "/entry "; the selection returns to 0.
void cli_slash_apply(PaneWindow& w);

// The model chip `name` is current for the focused pane's agent.
bool cli_model_chip_current(const PaneWindow& w, const std::string& name);
// A model chip's click: asks pane `pane`'s agent to change its model.
void on_cli_model_chip(PaneWindow& w, size_t pane, const std::string& name);

// A provider chip of pane `pane`: active while the pane runs that agent.
bool provider_chip_active(const PaneWindow& w, size_t pane, Provider provider);
// "Claude"; "Codex (installing…)" while its install wait holds for this pane, "Codex
// (checking…)" while its installation is not known yet, "Codex (install)" when the agent
// is not installed; in the window's language.
std::string provider_chip_label(const PaneWindow& w, size_t pane, Provider provider);
// A provider chip's click: focuses the pane and switches it to that agent, or back to
// the built-in agent when it already runs it.
void on_provider_chip(PaneWindow& w, size_t pane, Provider provider);

// A quick reply: (number text, label).
using QuickReply = std::pair<std::string, std::string>;
// The numbered choices (2 to 9 of them) closing the last assistant message of the
// focused CLI pane; at most a short question may follow them.
std::vector<QuickReply> active_cli_options(const PaneWindow& w);
// The same reading of one message text.
std::vector<QuickReply> quick_replies_of(std::string_view text);

// Answers the focused pane's pending permission request (the request is taken either
// way; without a bridge nothing is sent).
void respond_cli_perm(PaneWindow& w, bool allow);

}  // namespace brackwin
