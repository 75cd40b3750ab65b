// The row of six split-layout buttons above the pane grid, and what choosing a layout
// does: the layout is stored, a focus pushed out of the layout moves to pane 0 (the
// composer's model mode stays), every slot gets its pane state, and the first
// multi-pane layout opens the pane-navigation hint once.

#include <array>
#include <string>

#include "brackwin/panes/view/pane_views.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"

namespace brackwin {

using brackwin_core::split::SplitLayout;

namespace {

constexpr std::array<const char*, 6> kLayoutGlyphs = {"▢", "▥", "▤", "▦", "◫", "⦀"};

}  // namespace

ui::AnyElement split_layout_choice(RootView& v, SplitLayout layout, RootCx& cx) {
  const auto index = static_cast<size_t>(layout);
  const bool current = v.model.split_layout == layout;
  return ui::div()
      .id(ui::ElementId("split", static_cast<int64_t>(index)))
      .text_size(ui::rem(0.875))
      .p(ui::rem(0.25))
      .rounded(ui::rem(0.375))
      .cursor_pointer()
      .when(current, [](ui::Div& d) { d.bg(theme(4)).text_color(theme(6)); })
      .when(!current, [](ui::Div& d) { d.text_color(theme(8)); })
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .on_click(view_click(cx,
                           [layout](RootView& view, ui::Window&, RootCx& c) {
                             on_split_layout_click(view, layout);
                             c.notify();
                           }))
      .child(index < kLayoutGlyphs.size() ? kLayoutGlyphs[index] : "?");
}

void on_split_layout_click(RootView& v, SplitLayout layout) {
  const auto& n = v.nb();
  // 1–3. A focus that leaves the layout parks its pane and loads pane 0, as a focus
  // move without rescans does; the composer keeps the model mode it shows.
  const size_t before = v.model.active_pane;
  const auto mode = v.model.mode;
  v.model.set_split_layout(layout);
  if (v.model.active_pane != before) {
    const size_t after = v.model.active_pane;
    v.model.active_pane = before;
    n.ensure_pane_state(v);
    n.focus_pane_no_scan(v, after);
    v.model.active_pane = after;
    v.model.mode = mode;
  }
  // 4.
  n.ensure_pane_state(v);
  // 5. The hint is taught once, with the first layout of several panes.
  if (layout.pane_count() > 1 && !v.settings.pane_hint_shown && !v.settings.pane_hint) v.settings.pane_hint = true;
  // 6.
  v.persist_settings();
}

}  // namespace brackwin
