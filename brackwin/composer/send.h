#pragma once
// The send road of the focused pane (built-in worker or CLI bridge, queued while the
// pane is busy) and the reply stream step over all panes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin/composer/composer_window.h"

namespace brackwin {

// True when `path`, lower-cased in ASCII, ends with ".png", ".jpg", ".jpeg", ".gif" or
// ".webp".
bool is_image_path(std::string_view path);

// Appends each of `paths` that `files` does not hold yet, in order: a file is attached
// once however often it comes back.
void attach_once(std::vector<std::string>& files, std::vector<std::string> paths);

// The reason a built-in send is refused in a pane without a folder (a catalogue key).
inline constexpr std::string_view kSendNoFolderKey = "send.no_folder";

// Sends the focused pane's draft with the composer's attachments: queued while its
// agent is busy, else a built-in turn or a CLI prompt. The composer is cleared and the
// attachments that went along leave it only when the text was taken; a built-in pane
// without a folder keeps it and notes why in `send_refused`. Attachments that are not
// absolute paths are dropped with a warning.
void send_to_ai(ComposerWindow& w);

// Sends a prompt written for pane `pane` (a queued prompt, a paired device's prompt)
// exactly as the composer's send would, with the pane's own folder, tree, model mode
// and conversation and the prompt's own attachments, whether or not the pane has the
// focus. The composer's draft and attachments are never touched. When the pane does
// not take it, the catalogue key of the reason (no gateway, no folder, no sign-in);
// none when it was sent or queued, or was empty.
std::optional<std::string> send_prompt(ComposerWindow& w, size_t pane, PanePrompt prompt);

// Reasons a pane gives for a prompt it did not take (catalogue keys).
inline constexpr std::string_view kNoGatewayKey = "agent.no_gateway";
inline constexpr std::string_view kSignInNeededKey = "login.sub";
inline constexpr std::string_view kRemoteUnhandledKey = "remote.unhandled";

// Makes the last message of pane `pane`'s conversation the reply its stream fills from
// now on, in the conversation shown now.
void mark_turn_reply(PaneWindow& w, size_t pane);

// "+ Session" during a built-in reply: the running turn of pane `pane` goes on in the
// session it was sent from, its reply streaming into a copy of that conversation the
// pane keeps (`PaneState::detached`) while the pane shows another. False (nothing
// changes) when no built-in turn of the shown conversation runs, or it has no session.
bool detach_running_turn(PaneWindow& w, size_t pane);
// The stream step of a pane's detached turn; true when its reply changed.
bool sync_detached_turn(PaneState& pane);
// Opening again the session pane `pane`'s detached turn goes on in: the pane shows that
// conversation with the reply as far as it has come, and the reply streams into it
// again (the pane's own turn once more). False (nothing changes) when the pane has no
// detached turn of `key`.
bool reattach_detached_turn(PaneWindow& w, size_t pane, const TurnOrigin& key);

// Copies each built-in pane's stream into its turn's reply message (an assistant
// message) of the conversation it was started for; a pane whose conversation was
// replaced since is skipped. True when a conversation changed.
bool sync_ai_stream(PaneWindow& w);

// At the end of pane `pane`'s turn: takes the suggestion block off the turn's reply
// (the message its stream filled, not whatever was appended after it, such as an
// approval notice) and offers the suggestions in the composer.
void take_turn_suggestions(PaneWindow& w, size_t pane);
// The same cut without offering anything: the suggestions of the reply, none when the
// reply is gone. For a turn whose chips nobody is shown (another pane's, or one sent
// from a session no longer open), whose reply must not keep the block either.
std::optional<std::vector<std::string>> cut_turn_suggestions(PaneWindow& w, size_t pane);

}  // namespace brackwin
