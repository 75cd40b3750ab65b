#pragma once
// The composer's views: the stack drawn once per window under the pane grid, always for
// the focused pane (prompts and notices, chips, CLI update rows, the queued prompt,
// suggestions, attachments, the input row and its popovers), the draft with its caret
// and selection, and the draft's cut, copy and paste. Rebuilt on every frame from the
// window's state; every button calls an operation of the UI-free libraries or of the
// neighbour table and asks for a re-render.
//
// Everything here runs on the UI thread. Rendering touches no file and starts no
// process: the mention search reads the in-memory tree, busy flags are atomic loads.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "agent/bridge/types.h"
#include "brackwin/neighbours.h"

namespace brackwin {

class RootView;

// Puts the entries below into the table.
void install_composer_views(Neighbours& n);

ui::AnyElement render_composer(RootView& v, ui::Window& w, RootCx& cx);
// The draft with its caret (a canvas over the laid-out text, so blinking reshapes
// nothing) or its one selection highlight; the placeholder while the draft is empty. A
// left press in the text puts the caret at the nearest character boundary.
ui::AnyElement render_draft_text(RootView& v, const std::string& placeholder, ui::Window& w, RootCx& cx);
void cut_composer(RootView& v, ui::App& app);
void copy_composer(RootView& v, ui::App& app);
void paste_composer(RootView& v, ui::App& app);

// Clipboard text as the draft takes it: CR LF, then a lone CR, become LF, and line
// feeds (only those) at both ends are dropped.
std::string draft_paste_text(std::string_view clipboard);
// The number of a quick reply's id: its key read as an unsigned decimal with an
// optional leading "+", else 0.
int64_t quick_reply_number(std::string_view key);
// The preview line of a CLI permission card: the input's first 220 characters, empty
// when they are only white space.
std::string cli_permission_preview(std::string_view input);
// The positions [start, end) the CLI slash popover shows of `matches` entries with the
// selection at `selected` (clamped to the last entry): at most nine, following the
// selection once it passes the eighth.
std::pair<size_t, size_t> cli_slash_window(size_t matches, size_t selected);
// Takes the first update offer of `provider` out of the window's offers.
void remove_cli_update_offer(RootView& v, agent::bridge::Provider provider);
// The responding line's dots at a window tick: a step every four ticks.
std::string_view responding_dots(uint64_t tick);

// Sizes the tests and the tree dump rely on.
inline constexpr float kComposerInputMaxHeight = 160;
inline constexpr float kPopoverBottom = 84;
inline constexpr float kPopoverLeft = 12;
inline constexpr float kSlashPopoverWidth = 340;
inline constexpr float kCliSlashPopoverWidth = 280;
inline constexpr float kCliSlashPopoverMaxHeight = 300;
inline constexpr float kMentionPopoverWidth = 360;
inline constexpr size_t kMentionLimit = 8;
inline constexpr size_t kPermissionPreviewChars = 220;
// The most of the main column's height the composer takes, in percent: the rest keeps
// the pane header and some of the conversation in sight at the largest text size.
inline constexpr float kComposerMaxSharePct = 40;

}  // namespace brackwin
