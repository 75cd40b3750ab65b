#pragma once
// The pane views: one pane of the split layout (header, timeline or history or
// placeholder, responding line), the split-layout chooser, the rows of the CLI
// session list, the provider and model chips, and the CLI question dock. Views of the
// root view over the UI-free panes and composer libraries: the handlers call their
// operations, and keep the view's own lists (the timeline and the histories) in step
// with the conversations they show.
//
// Everything here runs on the UI thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brackwin/neighbours.h"
#include "brackwin/state/pane_views.h"
#include "brackwin_core/chat_message.h"
#include "ui/app.h"

namespace brackwin {

class RootView;

// ---- Pure pieces, checked alone ----

// Of the visible conversation: all bits set when empty; else the last text's byte
// length shifted left by one, with bit 0 set for an assistant message.
uint64_t timeline_fingerprint(const brackwin_core::state::Conversation& messages);
// Of a non-empty parked conversation: count × 1,000,003 + the last text's byte length.
uint64_t history_fingerprint(const brackwin_core::state::Conversation& messages);

// What the timeline must do to show the conversation now in view.
enum class TimelineStep : uint8_t { None, Reset, Prepend, Append, Remeasure };
struct TimelineSync {
  size_t messages = 0;      // n
  size_t items = 0;         // c, the list's item count
  bool pane_changed = false;
  uint64_t fingerprint = 0;  // of the conversation now
  uint64_t stored = 0;       // remembered at the last synchronisation
  size_t hidden = 0;         // older messages hidden now
  size_t stored_hidden = 0;  // ... and at the last synchronisation
};
TimelineStep timeline_step(const TimelineSync& s);

// The scrollbar of a viewport `viewport` px high over content `content` px high: none
// without overflow or for a viewport of 1 px or less.
struct ScrollbarGeometry {
  float overflow = 0;  // M
  float thumb = 0;     // T
};
std::optional<ScrollbarGeometry> scrollbar_geometry(float viewport, float content);
// The top of the thumb for the list's scrollbar offset y (0 at the top, negative below).
float scrollbar_thumb_top(float viewport, const ScrollbarGeometry& g, float offset_y);
// Where a press or move at `local_y` px below the track's top puts the content, as the
// list's scrollbar offset.
float scrollbar_offset_for(float local_y, float viewport, float overflow);
// The timeline's thumb as the pixels it covers (its top and bottom in its track, to the
// nearest pixel), or none: a scroll that leaves them as drawn needs no new frame.
std::optional<ScrollbarPixels> timeline_thumb_pixels(const ui::ListState& list);

// "·", "··" or "···" for the window tick counter.
std::string status_line_dots(uint64_t tick);

// Whether the folder's ".brackwin" holds the four view files; stops at the first one
// missing; `stat_calls` counts the file-status calls made.
bool pane_views_complete(const std::filesystem::path& folder, uint64_t& stat_calls);

// ---- Views ----
ui::AnyElement render_pane(RootView& v, size_t pane, ui::Window& w, RootCx& cx);
// The chooser button of `layout`, marked when it is the window's layout.
ui::AnyElement split_layout_choice(RootView& v, brackwin_core::split::SplitLayout layout, RootCx& cx);
// Row `row` of the CLI session list.
ui::AnyElement render_cli_session_row(RootView& v, size_t row, ui::Window& w, RootCx& cx);
// One chip per model name of the focused pane's agent.
std::vector<ui::AnyElement> render_cli_model_chips(RootView& v, const std::vector<std::string>& models, RootCx& cx);
// The Claude or Codex chip of a pane; the id is (`id_name`, pane).
// Whether the agent is on the search path; looked up at most once per provider and tick.
bool cli_agent_installed(RootView& v, Provider provider);
ui::AnyElement render_pane_provider_chip(RootView& v, size_t pane, Provider provider, const std::string& id_name,
                                         RootCx& cx);
// The focused pane's pending question with its options; an empty box without one.
ui::AnyElement render_cli_question_dock(RootView& v, ui::Window& w, RootCx& cx);

// ---- Operations behind the buttons ----
void on_split_layout_click(RootView& v, brackwin_core::split::SplitLayout layout);
void on_pane_views_click(RootView& v, size_t pane);
// A fresh conversation for the pane: a new built-in session, or a new CLI session.
void new_pane_session(RootView& v, size_t pane);
void open_cli_session(RootView& v, const CliSessionItem& item);
void toggle_cli_session_pin(RootView& v, const std::string& id);
void archive_cli_session(RootView& v, const std::string& id);
// The provider chip's click: focus the pane, then its agent becomes `provider`, or the
// built-in agent when it already is.
void on_pane_provider_chip_click(RootView& v, size_t pane, Provider provider);

// Assigns this layer's entries of the neighbour table.
void install_pane_views(Neighbours& n);

}  // namespace brackwin
