// One pane of the split layout: the outer column with its focus colours, the folder
// header, the body (open-folder button, the focused pane's timeline with its scrollbar
// and search bar, or another pane's placeholder or read-only history), the responding
// line; and what keeps the timeline and the histories in step with their
// conversations.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "agent/bridge/types.h"
#include "brackwin/panes/awaiting.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/view/pane_views.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin/startup/open_url.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/project_name.h"

namespace brackwin {

namespace {

namespace i18n = brackwin_core::i18n;
using brackwin_core::state::project_name_from_root;
using brackwin_core::split::SplitLayout;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;

// Weights the message count in history_fingerprint, so that one message more is not mistaken for a
// small change in the last text's length. Three messages ending in a text of 120 bytes give
// 3000009 + 120 = 3000129.
constexpr uint64_t kHistoryCountFactor = 1000003;
// A long conversation would shrink the thumb to a sliver too small to grab. scrollbar_geometry
// keeps it at this height or more, unless the viewport itself is lower.
constexpr float kMinThumbPx = 20;
constexpr uint64_t kTicksPerDot = 4;
// The sidebar reads the session index again this long after a new built-in session.
constexpr double kIndexReloadLeadMs = 3000;

ui::ElementId pane_id(const char* name, size_t pane) { return {name, static_cast<int64_t>(pane)}; }

// An index past the folder table means no folder; render_pane then leaves the header out and
// offers the open-folder button.
std::optional<std::string> pane_root(const RootView& v, size_t pane) {
  if (pane >= v.model.pane_roots.size()) return std::nullopt;
  return v.model.pane_roots[pane];
}

// A pane without a record yet counts as the built-in agent.
PaneMode mode_of(const RootView& v, size_t pane) {
  return pane < v.panes.panes.size() ? v.panes.panes[pane].mode : PaneMode::Brak;
}

std::string agent_name(PaneMode mode) {
  if (mode == PaneMode::Claude) return "Claude";
  if (mode == PaneMode::Codex) return "Codex";
  return "Brackwin";
}

// ---- Synchronisation ----

bool dragging(const ui::ListState& list) { return list.scrollbar_drag_content_height().has_value(); }

// Brings the list's items in step with the active conversation before they are drawn.
// timeline_step picks the change, and a full reset, which drops what the list has measured, is
// left for the cases where the items no longer match.
void sync_timeline(RootView& v) {
  auto& pv = v.pane_views;
  auto& list = v.messages.timeline;
  const size_t n = v.model.messages.size();
  const size_t c = list.item_count();
  // Read before the next line overwrites it; the comparison below needs the pane of the previous
  // sync.
  const size_t previous = pv.timeline_pane;
  pv.timeline_pane = v.model.active_pane;
  const TimelineSync s{n,
                       c,
                       previous != v.model.active_pane,
                       timeline_fingerprint(v.model.messages),
                       pv.timeline_fingerprint,
                       v.model.hidden_messages.size(),
                       pv.timeline_hidden};
  switch (timeline_step(s)) {
    case TimelineStep::Reset: list.reset(n); break;
    // Unlike an append this does not scroll to the end: the reader has just asked for older
    // messages.
    case TimelineStep::Prepend: list.splice(0, 0, n - c); break;
    case TimelineStep::Append:
      list.splice(c, c, n - c);
      // A new message brings the view to the end even when the reader had scrolled up; only a
      // scrollbar drag holds it back.
      if (!dragging(list)) list.scroll_to_end();
      break;
    case TimelineStep::Remeasure: {
      // Asked before the remeasure, since a last message that has grown can push the end out of
      // view and the answer would then be no. When the list has no answer, it is not scrolled.
      const auto at_end = list.is_at_end();
      list.remeasure(n - 1, n);
      if (at_end.value_or(false) && !dragging(list)) list.scroll_to_end();
      break;
    }
    case TimelineStep::None: break;
  }
  // Stored after each step, None included, so that the next sync compares with what the list holds
  // now.
  pv.timeline_fingerprint = s.fingerprint;
  pv.timeline_hidden = s.hidden;
}

// A parked conversation gets a full reset on a changed fingerprint, without the finer steps of the
// timeline. The pane's list and fingerprint must exist already: render_pane grows the tables
// before it comes here.
void sync_history(RootView& v, size_t pane) {
  auto& pv = v.pane_views;
  const auto& parked = v.panes.panes[pane].messages;
  const uint64_t h = history_fingerprint(parked);
  if (pv.list_fingerprints[pane] != h) {
    pv.list_states[pane].reset(parked.size());
    pv.list_fingerprints[pane] = h;
  }
}

std::optional<size_t> current_search_hit(const RootView& v) {
  // Terminal and file searches share the open flag with the conversation search but mark nothing
  // in the timeline.
  if (!v.model.search_open || v.model.search_terminal || v.model.search_file) return std::nullopt;
  const auto matches = v.model.search_matches();
  if (matches.empty()) return std::nullopt;
  // The index is held to the last match, as the matches can become fewer while it stays: index 5
  // with three matches gives the third.
  return matches[std::min(v.model.search_index, matches.size() - 1)];
}

// ---- Pieces ----

ui::Div header_button(ui::ElementId id, std::string label) {
  return ui::div()
      .id(std::move(id))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .text_color(theme(9))
      .cursor_pointer()
      .flex_shrink_0()
      .hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(7)); })
      .child(std::move(label));
}

// The handlers take the pane's index and a copy of the folder, because they run after `root` has
// gone out of scope.
ui::AnyElement header(RootView& v, size_t p, const std::string& root, RootCx& cx) {
  const auto lang = v.model.lang;
  // The folder's name takes what the chips leave, down to its icon and an ellipsis;
  // below that the chips wrap under it (and among themselves) instead of running over
  // it or out of the pane.
  auto label = ui::div()
                   .id(pane_id("pane-folder-open", p))
                   .flex_grow()
                   .flex_basis(ui::rem(2))
                   .min_w(ui::px(0))
                   .truncate()
                   .text_size(ui::rem(0.75))
                   .text_color(theme(8))
                   .cursor_pointer()
                   .hover([](ui::Style& s) { s.text_color(theme(7)); })
                   .on_click(view_click(cx, [root](RootView&, ui::Window&, RootCx&) { open_url(root); }))
                   .child("📂 " + project_name_from_root(root));
  auto right = ui::div()
                   .id(pane_id("pane-chips", p))
                   .flex()
                   .flex_row()
                   .flex_wrap()
                   .items_center()
                   .justify_end()
                   .gap(ui::rem(0.25))
                   .min_w(ui::px(0))
                   .ml(ui::auto_length());
  // The button goes away once all four view files exist. The disk is asked each time a header is
  // drawn, and the counter passed in adds up the stat calls this takes.
  if (!pane_views_complete(root, v.pane_views.views_stat_calls)) {
    right.child(header_button(pane_id("pane-views", p), "📊")
                    .on_click(view_click(cx, [p](RootView& view, ui::Window& w, RootCx& c) {
                      view.nb().on_pane_views_click(view, p, w, c);
                      c.notify();
                    })));
  }
  right.child(header_button(pane_id("pane-new", p), std::string(i18n::t(lang, "session.new")))
                  .on_click(view_click(cx, [p](RootView& view, ui::Window&, RootCx& c) {
                    new_pane_session(view, p);
                    c.notify();
                  })));
  right.child(header_button(pane_id("pane-folder", p), std::string(i18n::t(lang, "folder.short")))
                  .on_click(view_click(cx, [p](RootView& view, ui::Window& w, RootCx& c) {
                    view.nb().open_pane_folder(view, p, w, c);
                    c.notify();
                  })));
  // A provider that is not enabled gets no chip at all; one that is enabled but not installed
  // still gets its chip, with another label.
  if (v.model.claude_enabled) right.child(render_pane_provider_chip(v, p, Provider::Claude, "pane-claude", cx));
  if (v.model.codex_enabled) right.child(render_pane_provider_chip(v, p, Provider::Codex, "pane-codex", cx));
  return ui::div()
      .id(pane_id("pane-header", p))
      .flex()
      .flex_row()
      .flex_wrap()
      .items_center()
      .justify_between()
      .gap(ui::rem(0.5))
      .flex_shrink_0()
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .border_b(ui::px(1))
      .border_color(theme(12))
      .child(label)
      .child(right);
}

ui::Div centred() { return ui::div().flex_1().min_h(ui::px(0)).flex().flex_col().items_center().justify_center(); }

ui::AnyElement open_folder_body(RootView& v, size_t p, RootCx& cx) {
  auto body = centred().gap(ui::rem(0.5));
  body.child(ui::div()
                             .id(pane_id("open-folder", p))
                             .p_y(ui::rem(0.5))
                             .p_x(ui::rem(1))
                             .rounded(ui::rem(0.375))
                             .border(ui::px(1))
                             .border_color(theme(11))
                             .text_size(ui::rem(0.875))
                             .text_color(theme(7))
                             .cursor_pointer()
                             .hover([](ui::Style& s) { s.bg(theme(5)); })
                             .on_click(view_click(cx,
                                                  [p](RootView& view, ui::Window& w, RootCx& c) {
                                                    view.nb().open_pane_folder(view, p, w, c);
                                                    c.notify();
                                                  }))
                             .child(std::string(i18n::t(v.model.lang, "folder.open"))));
  // Why the prompt just sent from here is still in the composer.
  if (p < v.panes.panes.size() && v.panes.panes[p].send_refused) {
    // `send_refused` holds a text key and not the text, so the reason follows the language in use
    // when it is drawn.
    body.child(ui::div()
                   .id(pane_id("send-refused", p))
                   .max_w(ui::rem(22))
                   .text_size(ui::rem(0.8125))
                   .text_color(theme(9))
                   .child(std::string(i18n::t(v.model.lang, *v.panes.panes[p].send_refused))));
  }
  return body;
}

// The content height the scrollbar maps: while a drag lasts, the height it started with.
float scrollbar_content(const ui::ListState& list) {
  // With the live height, a reply growing during the drag would shrink the thumb and move it away
  // under a still pointer.
  return list.scrollbar_drag_content_height().value_or(list.total_height());
}

// Where the timeline's thumb sits now, or none when the list shows no scrollbar.
struct ThumbPlace {
  float viewport = 0;
  ScrollbarGeometry geometry;
  float top = 0;
};

// None in two cases: the list has no viewport bounds, or scrollbar_geometry finds nothing to
// scroll. The drawing, the mouse handlers and timeline_thumb_pixels share this one calculation, so
// they agree on where the thumb is.
std::optional<ThumbPlace> thumb_place(const ui::ListState& list) {
  const auto bounds = list.viewport_bounds();
  if (!bounds) return std::nullopt;
  const auto g = scrollbar_geometry(bounds->height, scrollbar_content(list));
  if (!g) return std::nullopt;
  return ThumbPlace{bounds->height, *g, scrollbar_thumb_top(bounds->height, *g, list.scrollbar_offset().y)};
}

ScrollbarPixels pixels_of(const ThumbPlace& place) {
  // Both edges are rounded, not the top and the height, so the pair changes just when an edge
  // reaches another pixel. A top of 150.4 with a thumb of 100 gives 150 and 250.
  return {static_cast<int>(std::lround(place.top)), static_cast<int>(std::lround(place.top + place.geometry.thumb))};
}

ui::AnyElement scrollbar(RootView& v, RootCx& cx) {
  // The handlers below act on copies of this, which relies on copies of a ListState standing for
  // one and the same list.
  auto list = v.messages.timeline;
  const auto place = thumb_place(list);
  // Records the pixels this frame draws, or clears them when there is no scrollbar.
  // timeline_thumb_pixels gives the same pair for the list as it is later, so the two can be
  // compared.
  v.pane_views.timeline_thumb = place ? std::optional(pixels_of(*place)) : std::nullopt;
  if (!place) return ui::div();
  auto self = cx.weak_entity();
  // The handlers read the list's geometry when they run: a scroll that leaves the thumb's
  // pixels as they are draws no new frame, so what this frame saw can be out of date.
  auto offset_at = [](ui::ListState& list, float local_y) {
    if (const auto now = thumb_place(list)) {
      list.set_scrollbar_offset({0, scrollbar_offset_for(local_y, now->viewport, now->geometry.overflow)});
    }
  };
  return ui::div()
      .id("timeline-scrollbar")
      .absolute()
      .top(ui::px(0))
      .bottom(ui::px(0))
      .right(ui::px(2))
      .w(ui::px(6))
      .rounded_full()
      .bg(theme(11))
      .on_mouse_down(ui::MouseButton::Left,
                     [list, offset_at](const ui::MouseEvent& e, ui::Window&, ui::App&) mutable {
                       // The drag remembers the content height, so the thumb keeps its
                       // size and new messages are not followed while it lasts.
                       list.set_scrollbar_drag_content_height(list.total_height());
                       offset_at(list, e.local.y);
                     })
      .on_mouse_move([list, offset_at, self](const ui::MouseEvent& e, ui::Window&, ui::App& app) mutable {
        // The track also gets moves from plain hovering, and those must not scroll.
        if (!e.is_held(ui::MouseButton::Left)) return;
        offset_at(list, e.local.y);
        // The thumb's place was fixed when this frame was built, so it follows the pointer only if
        // a new frame is asked for.
        with_view(self, app, [](RootView&, RootCx& c) { c.notify(); });
      })
      .child(ui::div()
                 .id("timeline-thumb")
                 .absolute()
                 .top(ui::px(place->top))
                 .left(ui::px(0))
                 .w_full()
                 .h(ui::px(place->geometry.thumb))
                 .rounded_full()
                 .bg(theme(9))
                 .hover([](ui::Style& s) { s.bg(theme(7)); }));
}

ui::AnyElement timeline_body(RootView& v, ui::Window& w, RootCx& cx) {
  // Comes first: the list below asks for items by index and the scrollbar reads the content
  // height, so both need the item count already matched to the messages.
  sync_timeline(v);
  const auto hit = current_search_hit(v);
  auto self = cx.weak_entity();
  auto list = v.messages.timeline;
  auto body = ui::div()
                  .id("chat-timeline")
                  .flex_1()
                  .min_h(ui::px(0))
                  .flex()
                  .flex_col()
                  .relative()
                  .p(ui::rem(1))
                  // A drag ends on any left release in the window, also outside the track.
                  .on_mouse_up_anywhere([list, self](const ui::MouseEvent& e, ui::Window&, ui::App& app) mutable {
                    // Ordinary clicks in the window arrive here too; without a drag to end they
                    // cause no redraw.
                    if (e.button != ui::MouseButton::Left || !list.scrollbar_drag_content_height()) return;
                    // From here on scrollbar_content maps the real height again, and sync_timeline
                    // may follow new messages.
                    list.set_scrollbar_drag_content_height(std::nullopt);
                    with_view(self, app, [](RootView&, RootCx& c) { c.notify(); });
                  });
  // Shown as long as messages are held back. After load_more the next sync sees the hidden count
  // fall by as much as the list has to grow, and prepends.
  if (!v.model.hidden_messages.empty()) {
    body.child(ui::div().flex().flex_row().justify_center().flex_shrink_0().child(
        ui::div()
            .id("load-more")
            .p_y(ui::rem(0.25))
            .p_x(ui::rem(0.75))
            .rounded(ui::rem(0.375))
            .text_size(ui::rem(0.75))
            .text_color(theme(8))
            .cursor_pointer()
            .hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(7)); })
            .on_click(view_click(cx,
                                 [](RootView& view, ui::Window&, RootCx& c) {
                                   view.model.load_more();
                                   c.notify();
                                 }))
            .child(std::string(i18n::t(v.model.lang, "history.more")))));
  }
  body.child(ui::list(list,
                      [self, hit](size_t i, ui::Window& win, ui::App& app) -> ui::AnyElement {
                        // The empty div is what the list gets when the inner callback does not
                        // run, as can happen once the view behind the weak handle is gone.
                        ui::AnyElement out = ui::div();
                        with_view(self, app, [&](RootView& view, RootCx& c) {
                          out = view.nb().render_timeline_item(view, i, hit, win, c);
                        });
                        return out;
                      })
                 .flex_1()
                 .min_h(ui::px(0)));
  body.child(scrollbar(v, cx));
  // The same condition as in current_search_hit, so the bar and the marked hit belong to the same
  // kind of search.
  if (v.model.search_open && !v.model.search_terminal && !v.model.search_file) body.child(v.nb().render_search_bar(v, w, cx));
  return body;
}

// Draws the pane's own parked messages, not `model.messages`, which hold the active pane's
// conversation. The caller has checked that the pane has a record with at least one message;
// sync_history reads it without a check.
ui::AnyElement history_body(RootView& v, size_t p, RootCx& cx) {
  sync_history(v, p);
  auto self = cx.weak_entity();
  return ui::div()
      .id(pane_id("pane-history", p))
      .flex_1()
      .min_h(ui::px(0))
      .flex()
      .flex_col()
      .relative()
      .p(ui::rem(1))
      .child(ui::list(v.pane_views.list_states[p],
                      [self, p](size_t i, ui::Window& win, ui::App& app) -> ui::AnyElement {
                        ui::AnyElement out = ui::div();
                        with_view(self, app, [&](RootView& view, RootCx& c) {
                          // The list calls this later than it was built, so pane and index are
                          // checked again against the records of that moment.
                          if (p >= view.panes.panes.size() || i >= view.panes.panes[p].messages.size()) return;
                          out = ui::div().w_full().pb(ui::rem(0.75)).child(view.nb().render_message_with_copy(
                              view, p, i, view.panes.panes[p].messages[i], win, c));
                        });
                        return out;
                      })
                 .flex_1()
                 .min_h(ui::px(0)));
}

// Drawn only while pane_busy holds, so the choice here is between two kinds of busy. The dots move
// with the shell's tick and are left out while the user is awaited.
ui::AnyElement status_line(RootView& v, size_t p) {
  // A turn that waits for the user's answer is not busy working: the user is.
  const bool awaiting = pane_awaits_answer(v.panes, p, v.composer.perm.get());
  return ui::div()
      .id(pane_id("pane-status", p))
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.5))
      .flex_shrink_0()
      .p_y(ui::rem(0.5))
      .p_x(ui::rem(0.75))
      .text_size(ui::rem(0.75))
      .child(ui::div().text_color(theme(14)).child(awaiting ? "✋" : "⟳"))
      .child(ui::div().text_color(theme(8)).child(
          awaiting ? i18n::tf(v.model.lang, "status.awaiting_answer", agent_name(mode_of(v, p)))
                   : i18n::tf(v.model.lang, "status.responding", agent_name(mode_of(v, p))) +
                         status_line_dots(v.shell.tick)));
}

}  // namespace

// ---- Pure pieces ----

uint64_t timeline_fingerprint(const Conversation& messages) {
  if (messages.empty()) return kNoFingerprint;
  const auto& last = messages.back();
  // The lowest bit is the role and the rest the text's length in bytes: an assistant reply of 5
  // bytes gives 11, a 5-byte message of another role gives 10. A growing reply thus changes the
  // value without its text being read.
  return (static_cast<uint64_t>(last.text.size()) << 1) | (last.role == ChatRole::Assistant ? 1u : 0u);
}

uint64_t history_fingerprint(const Conversation& messages) {
  if (messages.empty()) return kNoFingerprint;
  return static_cast<uint64_t>(messages.size()) * kHistoryCountFactor + messages.back().text.size();
}

TimelineStep timeline_step(const TimelineSync& s) {
  // With fewer messages than items, or with another pane's conversation, the heights the list has
  // measured belong to other messages.
  if (s.messages < s.items || s.pane_changed) return TimelineStep::Reset;
  if (s.messages > s.items) {
    // Older messages come in at the top only when just as many left the hidden part;
    // an appended message whose role and length equal the old last one's also leaves
    // the fingerprint unchanged.
    const size_t grown = s.messages - s.items;
    // With 20 items, 50 messages and the hidden count down from 80 to 50, both differences are 30
    // and the new ones go on top. A reply added to the same list leaves the hidden count alone,
    // and 0 is not 1. Testing `stored_hidden >= hidden` first keeps the unsigned subtraction from
    // wrapping.
    const bool older = s.items != 0 && s.fingerprint == s.stored && s.stored_hidden >= s.hidden &&
                       s.stored_hidden - s.hidden == grown;
    return older ? TimelineStep::Prepend : TimelineStep::Append;
  }
  // Equal counts with another fingerprint mean that the last message changed, such as a reply
  // still growing. The test for zero keeps `n - 1` in sync_timeline from wrapping.
  if (s.messages != 0 && s.fingerprint != s.stored) return TimelineStep::Remeasure;
  return TimelineStep::None;
}

std::optional<ScrollbarGeometry> scrollbar_geometry(float viewport, float content) {
  // Written as a negated comparison so that a NaN height is refused too; the overflow test below
  // does the same.
  if (!(viewport > 1)) return std::nullopt;
  const float overflow = content - viewport;
  if (!(overflow > 0)) return std::nullopt;
  // The thumb takes the share of the track that the viewport takes of the content: 400 px showing
  // 1600 px gives 400 * 400 / 1600 = 100.
  float thumb = viewport * viewport / (viewport + overflow);
  // The viewport limit is applied last and so wins. In 400 px over 40000 px the computed 4 is
  // raised to 20, while in a viewport of 10 px the thumb gets 10.
  thumb = std::min(std::max(thumb, kMinThumbPx), viewport);
  return ScrollbarGeometry{overflow, thumb};
}

float scrollbar_thumb_top(float viewport, const ScrollbarGeometry& g, float offset_y) {
  // Offsets run from 0 at the top to minus the overflow at the end. With an overflow of 1200, an
  // offset of -600 gives 0.5, and a thumb of 100 in 400 sits at 150. The overflow is above zero,
  // as scrollbar_geometry returns nothing otherwise.
  const float r = std::clamp(-offset_y / g.overflow, 0.0f, 1.0f);
  return (viewport - g.thumb) * r;
}

std::optional<ScrollbarPixels> timeline_thumb_pixels(const ui::ListState& list) {
  const auto place = thumb_place(list);
  if (!place) return std::nullopt;
  return pixels_of(*place);
}

float scrollbar_offset_for(float local_y, float viewport, float overflow) {
  // The pointer's share of the track becomes the share scrolled: 100 of 400 with an overflow of
  // 1200 gives -300. A thumb of 100 then starts at 75, so the pointer is a quarter down the thumb
  // just as it is a quarter down the track. The clamp holds a pointer outside the track to its
  // ends.
  const float r = std::clamp(local_y / viewport, 0.0f, 1.0f);
  return -r * overflow;
}

std::string status_line_dots(uint64_t tick) {
  // Ticks 0 to 3 show one dot, 4 to 7 two, and 8 to 15 three, as the last two values share the
  // default; tick 16 starts over.
  switch ((tick / kTicksPerDot) % 4) {
    case 0: return "·";
    case 1: return "··";
    default: return "···";
  }
}

bool pane_views_complete(const std::filesystem::path& folder, uint64_t& stat_calls) {
  static constexpr std::array<const char*, 4> kViews = {"calendar.md", "todo.md", "kanban.md", "dashboard.md"};
  const auto dir = folder / ".brackwin";
  for (const char* name : kViews) {
    struct stat st {};
    ++stat_calls;
    if (::stat((dir / name).c_str(), &st) != 0) return false;
  }
  return true;
}

// ---- The pane ----

ui::AnyElement render_pane(RootView& v, size_t p, ui::Window& w, RootCx& cx) {
  // Tables that grow the pane records themselves still find a list for every pane.
  v.pane_views.grow(std::max(v.panes.panes.size(), p + 1));
  const bool single = v.model.split_layout == SplitLayout::Single;
  const bool focused = p == v.model.active_pane;
  auto outer = ui::div()
                   .id(pane_id("pane", p))
                   .flex()
                   .flex_col()
                   .flex_1()
                   .flex_basis(ui::px(0))
                   .min_w(ui::px(0))
                   .min_h(ui::px(0))
                   .overflow_hidden()
                   .border(ui::px(2))
                   .on_click(view_click(cx, [p](RootView& view, ui::Window&, RootCx& c) {
                     view.nb().focus_pane(view, p);
                     c.notify();
                   }));
  // The border is as wide in all three cases and only its colour changes, so moving the focus does
  // not shift the content. In a single pane it has the background's colour and does not show.
  if (single) {
    outer.bg(theme(0)).border_color(theme(0));
  } else if (focused) {
    outer.bg(theme(0)).border_color(theme(14));
  } else {
    outer.bg(theme(2)).border_color(theme(12)).hover([](ui::Style& s) { s.bg(theme(0)).border_color(theme(11)); });
  }

  const auto root = pane_root(v, p);
  if (root) outer.child(header(v, p, *root, cx));
  const auto lang = v.model.lang;
  // A restored pane shows its last conversation before its agent runs, and says so.
  if (p < v.panes.panes.size() && v.panes.panes[p].agent_pending != AgentPending::None &&
      v.panes.panes[p].mode != PaneMode::Brak) {
    const std::string name(agent::bridge::provider_name(provider_of(v.panes.panes[p].mode)));
    outer.child(ui::div()
                    .id(pane_id("agent-starting", p))
                    .flex_shrink_0()
                    .p_y(ui::rem(0.25))
                    .p_x(ui::rem(0.75))
                    .text_size(ui::rem(0.75))
                    .text_color(theme(9))
                    .bg(theme(4))
                    .child(i18n::tf(lang, "cli.session_starting", name)));
  }
  // The order matters: a missing folder outranks the focus, and the focused pane shows its live
  // timeline whatever `split_show_all` says. Only the other panes choose between placeholder,
  // history and the empty note.
  if (!root) {
    outer.child(open_folder_body(v, p, cx));
  } else if (focused) {
    outer.child(timeline_body(v, w, cx));
  } else if (!v.model.split_show_all) {
    outer.child(centred()
                    .gap(ui::rem(0.25))
                    .child(ui::div()
                               .text_size(ui::rem(0.875))
                               .text_color(theme(7))
                               .child("📂 " + project_name_from_root(*root)))
                    .child(ui::div()
                               .text_size(ui::rem(0.75))
                               .text_color(theme(9))
                               .child(std::string(i18n::t(lang, "pane.activate")))));
  } else if (p < v.panes.panes.size() && !v.panes.panes[p].messages.empty()) {
    outer.child(history_body(v, p, cx));
  } else {
    outer.child(
        centred().child(ui::div().text_color(theme(9)).child(std::string(i18n::t(lang, "session.empty")))));
  }
  // Independent of the body above, so a pane showing just its placeholder still tells that its
  // agent is at work.
  if (pane_busy(v.panes, p)) outer.child(status_line(v, p));
  return outer;
}

// ---- Buttons ----

void on_pane_views_click(RootView& v, size_t pane) {
  v.nb().focus_pane(v, pane);
  v.planner.views_modal_root = pane_root(v, pane);
  v.planner.views_modal = true;
}

// Runs for built-in and CLI panes alike: save what is there, empty the conversation, cut off the
// old turn, then restart the agent if it is a CLI one, and save again. The steps rely on this
// order.
void new_pane_session(RootView& v, size_t pane) {
  const auto& n = v.nb();
  // 1. The pane gets the focus; its conversation is saved as it stands.
  n.focus_pane(v, pane);
  // Taken from the model after the focus has moved, because save_session, stop_agent and the
  // message lists below take no pane index.
  const size_t a = v.model.active_pane;
  // The records may not reach this pane yet, so they are built on demand. If there is still none,
  // nothing but the focus has changed.
  if (a >= v.panes.panes.size()) n.ensure_pane_state(v);
  if (a >= v.panes.panes.size()) return;
  const bool cli = v.panes.panes[a].mode != PaneMode::Brak;
  // A built-in turn still running goes on in the session it was sent from, never in the
  // new one; only one that has no session to go on in is stopped.
  if (!cli && v.panes.panes[a].shared.running->load() && !n.detach_running_turn(v, a)) n.stop_agent(v);
  // Has to come before step 2, which replaces or empties the messages being saved.
  v.save_session();

  // 2. A new built-in session, or an empty CLI conversation.
  if (!cli) {
    const double now = v.sidebar.clock ? v.sidebar.clock() : v.loop_now_ms();
    // Sets the last refresh back by the lead: at 10000 ms it stores 7000. Below 3000 ms the time
    // itself is stored, so the value never goes negative.
    v.sidebar.sidebar_refreshed_at = now >= kIndexReloadLeadMs ? now - kIndexReloadLeadMs : now;
    v.model.new_session();
  } else {
    v.model.messages.clear();
    // Hidden messages left behind would keep the load-more button on screen and bring the old
    // conversation back.
    v.model.hidden_messages.clear();
  }

  // 3. No turn of the old conversation writes into the new one.
  v.panes.panes[a].turn_origin.reset();
  n.clear_agent_history(v);
  n.conversation_replaced(v, a, cli ? ConversationOrigin::Cli : ConversationOrigin::BuiltIn);

  // 4. A CLI pane starts a fresh session of its agent.
  if (cli) {
    auto& p = v.panes.panes[a];
    p.drop_queued();
    // The old target has to go before set_pane_mode, or the pane would still name the session it
    // is leaving. The mode handed over is the one the pane has already: the call is made for the
    // restart, not for a change of mode.
    p.resume.reset();
    n.set_pane_mode(v, a, p.mode);
  }

  // 5–6.
  if (!v.messages.expanded_texts.empty()) n.clear_expanded_texts(v);
  // The first save kept the conversation being left; this one stores the state after the
  // replacement.
  v.save_session();
}

// Fills the table that the rest of the program calls through v.nb(). The click handler in the
// header above takes this way too, and so reaches on_pane_views_click by its slot. The lambdas
// only drop arguments that the functions here do not take.
void install_pane_views(Neighbours& n) {
  n.render_pane = render_pane;
  n.split_layout_choices = split_layout_choice;
  n.on_pane_views_click = [](RootView& v, size_t pane, ui::Window&, RootCx&) { on_pane_views_click(v, pane); };
  n.render_cli_session_row = render_cli_session_row;
  // The composer draws these in its stack, for the focused pane.
  n.render_cli_question_dock = render_cli_question_dock;
  n.render_cli_model_chips = [](RootView& v, const std::vector<std::string>& models, ui::Window&, RootCx& cx) {
    return render_cli_model_chips(v, models, cx);
  };
  n.render_pane_provider_chip = [](RootView& v, size_t pane, Provider provider, const std::string& id_name,
                                   ui::Window&, RootCx& cx) {
    return render_pane_provider_chip(v, pane, provider, id_name, cx);
  };
  n.cli_agent_installed = cli_agent_installed;
}

}  // namespace brackwin
