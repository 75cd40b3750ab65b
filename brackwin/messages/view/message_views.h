#pragma once
// Drawing of conversation messages: an assistant message as the "Assistant" label and
// its segments (paragraphs, tool cards, tool output, alerts, quotes, code, thinking,
// tables, lists), a user message as a right-aligned bubble, each fading in once and
// carrying a copy button. Every text in them is one selectable styled text, so the
// window's one `MessageSelection` can run across segments and messages of a pane;
// `copy_selection` turns that selection back into the text that was shown.
//
// The text model (parsing, display forms, caches) is the UI-free `brackwin_messages`;
// this is the view layer over it, run on the UI thread as operations of the root view.
//
// Element ids: ("seltext" | "seg-more-top" | "seg-more", pane × 1e9 + message × 1e5 +
// segment mod 65536), segment copy buttons (kind name, message × 1e5 + segment),
// ("toolcard", message × 1e5 + segment), ("chat-msg", i), ("copy-msg", i). The numbers
// of different panes can meet from message 10,000 on; that is harmless, since element
// state is keyed by the id together with its ancestors' ids.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brackwin/messages/rendered_text.h"
#include "brackwin/messages/segments.h"
#include "brackwin/messages/text_render_cache.h"
#include "brackwin/neighbours.h"
#include "brackwin/state/messages.h"
#include "brackwin_core/chat_message.h"
#include "brackwin_core/i18n/i18n.h"
#include "ui/app.h"

namespace brackwin {

class RootView;

// ---- The pieces of a selectable text, pure so they can be checked alone ----

// Texts longer than this show only a part until unfolded.
inline constexpr size_t kFoldBytes = 12288;

// A conversation's last message is laid out in blocks of about this many bytes, each
// cut after a line feed within half a block past its grid line (else after a space,
// else at a character): a reply that grows lays out only its last block again, and
// its fold moves a whole block at a time, leaving the other blocks' layouts as they
// were.
inline constexpr size_t kStreamBlockBytes = 4096;

// An expanded text longer than this is drawn in blocks (see kStreamBlockBytes) like a
// last message, not as one layout.
inline constexpr size_t kWholeTextBytes = 64 * 1024;

// Where the blocks of `text` after its first one start, ascending; only the cuts that
// nothing appended to the text can move.
std::vector<size_t> stream_block_starts(std::string_view text);

// The shown part [start, end) of a text; the rest is folded away.
struct ShownRange {
  size_t start = 0;
  size_t end = 0;
};

// Whole when `expanded` or the text fits; else for the last message of a conversation
// (a streaming reply grows at its end) its tail from the latest block start that leaves
// at least kFoldBytes, for the others the first kFoldBytes bytes, never cutting a
// character.
ShownRange fold_range(std::string_view text, bool expanded, bool last_message);

// Keeps the runs / links lying wholly inside `shown`, moved to offsets in the shown text.
std::vector<StyleRun> runs_inside(const std::vector<StyleRun>& runs, ShownRange shown);
std::vector<LinkRange> links_inside(const std::vector<LinkRange>& links, ShownRange shown);

// The part of text (message, segment) of `pane` that the selection highlights, as a
// non-empty range of the shown text; none when the text is outside it or it covers
// nothing there.
std::optional<std::pair<size_t, size_t>> highlight_range(const std::optional<MessageSelection>& selection,
                                                         size_t pane, size_t message, size_t segment,
                                                         size_t shown_length);

// The message-search query as hits are found with: trimmed and lowercased; empty when
// the search bar is closed or searches the terminal.
std::string message_search_query(const brackwin_core::state::AppState& model);

// Hits of a (trimmed, lowercased) query in a text, compared character by character
// against the first character of each text character's lowercase mapping; hits do not
// overlap. Byte ranges of the text.
std::vector<std::pair<size_t, size_t>> search_hits(std::string_view text, std::string_view query);

// The highlight runs of a shown text: the selection alone while part of the text is
// selected; else its style runs and link runs (an earlier-starting run wins an overlap,
// a style run wins over a link at the same start), cut by the search hits, which are
// drawn on the accent. Colours are the current theme's.
std::vector<ui::TextRun> highlight_runs(std::string_view shown, const std::vector<StyleRun>& runs,
                                        const std::vector<LinkRange>& links,
                                        std::optional<std::pair<size_t, size_t>> selected, std::string_view query);

// Cuts text[a, b) with both ends clamped to the text and moved forward to character
// boundaries; empty when they cross.
std::string_view safe_slice(std::string_view text, size_t a, size_t b);

// What a segment's copy button copies: its text as drawn, without the agent's markers
// (a tool card is its title and its output).
std::string segment_copy_text(const Segment& segment);

// A tool card's title as shown: unchanged when it holds "·", else its comma-separated
// tool names counted ("Read ×3, Edit").
std::string displayed_tool_title(std::string_view title);

// A list segment's display form: one line per item ("  " per indent level, marker,
// space, item display), with the items' runs and links moved into place and the bare
// links of the whole text after them.
RenderedText list_display(const std::vector<ListItem>& items, const TextPalette& palette = TextPalette::current());

// ---- Cached display forms of the window ----
std::shared_ptr<const RenderedText> cached_text_render(RootView& v, std::string_view text);
std::shared_ptr<const TableRender> cached_table_render(RootView& v, const Segment::Table& table);
std::shared_ptr<const RenderedText> cached_list_render(RootView& v, const std::vector<ListItem>& items);

// The conversation a pane draws: the focused pane's visible conversation, another
// pane's parked one, nothing beyond the window's panes.
const brackwin_core::state::Conversation& pane_conversation(const RootView& v, size_t pane);

// ---- Views ----
ui::AnyElement selectable_text(RootView& v, size_t pane, size_t message, size_t segment, std::string text,
                               std::vector<StyleRun> runs, std::vector<LinkRange> links, ui::Window& w, RootCx& cx);
// The same in another text colour than the usual secondary text (tool outputs).
ui::AnyElement selectable_text_coloured(RootView& v, size_t pane, size_t message, size_t segment, std::string text,
                                        std::vector<StyleRun> runs, std::vector<LinkRange> links, ui::Rgba colour,
                                        ui::Window& w, RootCx& cx);
// A raw text through its cached display form.
ui::AnyElement render_text_with_links(RootView& v, size_t pane, size_t message, size_t segment, std::string_view text,
                                      ui::Window& w, RootCx& cx);
ui::AnyElement render_segment(RootView& v, size_t pane, size_t m, size_t s, const Segment& segment, ui::Window& w,
                              RootCx& cx);
// Places a button at the top right corner of its (relatively positioned) parent.
ui::AnyElement top_right_corner(ui::AnyElement button);
// The look of a copy button: hidden until the pointer is over `group`; its click never
// reaches the elements under it.
ui::Div copy_button(ui::ElementId id, const std::string& group);
ui::AnyElement segment_copy_button(RootView& v, ui::ElementId id, const std::string& group, std::string copy_text,
                                   RootCx& cx);
ui::AnyElement render_message_with_copy(RootView& v, size_t pane, size_t i,
                                        const brackwin_core::state::ChatMessage& message, ui::Window& w, RootCx& cx);
ui::AnyElement render_timeline_item(RootView& v, size_t i, std::optional<size_t> current_match, ui::Window& w,
                                    RootCx& cx);

// ---- Operations ----
// Writes the selected text, as shown, to the clipboard; false (clipboard untouched)
// when nothing is selected.
bool copy_selection(RootView& v, ui::App& app);
// The text of the selection as `copy_selection` writes it (empty when none).
std::string selection_text(const RootView& v);
void clear_message_selection(RootView& v);
void clear_expanded_texts(RootView& v);

// Assigns this layer's entries of the neighbour table.
void install_message_views(Neighbours& n);

}  // namespace brackwin
