// The window's body: the workspace shell, or the workbench row with its sidebar (or
// rail), the main column of chooser, panes (or the editor), composer and terminal,
// and the side panel (or rail).

#include <cmath>

#include "brackwin/shell/frame.h"
#include "brackwin/workbench/editor_pane.h"

namespace brackwin {

namespace {

using brackwin_core::split::SplitLayout;

// A container sharing its children with 1 px between them, the parent's background
// showing through the gap.
ui::Div split(bool row) {
  auto d = ui::div().flex().size_full().gap(ui::px(1));
  if (row) {
    d.flex_row();
  } else {
    d.flex_col();
  }
  return d;
}

// Lines of the conversation a pane keeps in sight under its header, whatever the
// window's size and text size.
constexpr float kConversationMinLines = 4;

// The pane's header (0.75 rem text in buttons padded 0.125 rem, 0.25 rem above and
// below, its border) and kConversationMinLines lines of 0.875 rem text.
float conversation_min_height(float font_size) {
  const float header = std::ceil(0.75f * font_size * 1.5f + 0.25f * font_size + 0.5f * font_size) + 3;
  return header + kConversationMinLines * std::ceil(0.875f * font_size * 1.5f);
}

ui::Div grow(ui::Div d) { return d.flex_1().flex_basis(ui::px(0)).min_w(ui::px(0)).min_h(ui::px(0)); }

ui::AnyElement pane(RootView& v, size_t index, ui::Window& w, RootCx& cx) {
  return v.nb().render_pane(v, index, w, cx);
}

ui::AnyElement panes_of(RootView& v, SplitLayout layout, ui::Window& w, RootCx& cx) {
  switch (layout) {
    case SplitLayout::Single: return pane(v, 0, w, cx);
    case SplitLayout::LeftRight: return split(true).id("split").child(pane(v, 0, w, cx)).child(pane(v, 1, w, cx));
    case SplitLayout::TopBottom: return split(false).id("split").child(pane(v, 0, w, cx)).child(pane(v, 1, w, cx));
    case SplitLayout::Quad:
      return split(false)
          .id("split")
          .child(grow(split(true)).id("split-top").child(pane(v, 0, w, cx)).child(pane(v, 1, w, cx)))
          .child(grow(split(true)).id("split-bottom").child(pane(v, 2, w, cx)).child(pane(v, 3, w, cx)));
    case SplitLayout::LeftStackRight:
      return split(true)
          .id("split")
          .child(grow(split(false)).id("split-stack").child(pane(v, 0, w, cx)).child(pane(v, 1, w, cx)))
          .child(pane(v, 2, w, cx));
    case SplitLayout::ThreeColumn:
      return split(true).id("split").child(pane(v, 0, w, cx)).child(pane(v, 1, w, cx)).child(pane(v, 2, w, cx));
  }
  return pane(v, 0, w, cx);
}

ui::AnyElement main_column(RootView& v, ui::Window& w, RootCx& cx) {
  const auto& n = v.nb();
  auto items = ui::div()
                   .id("layout-chooser")
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(ui::rem(0.25))
                   .p_x(ui::rem(0.5))
                   .flex_shrink_0();
  for (auto layout : {SplitLayout::Single, SplitLayout::LeftRight, SplitLayout::TopBottom, SplitLayout::Quad,
                      SplitLayout::LeftStackRight, SplitLayout::ThreeColumn}) {
    items.child(n.split_layout_choices(v, layout, cx));
  }
  auto chooser = ui::div()
                     .id("chooser-row")
                     .flex()
                     .flex_row()
                     .items_center()
                     .justify_end()
                     .flex_shrink_0()
                     .p_y(ui::rem(0.25))
                     .p_x(ui::rem(0.5))
                     .child(items);
  auto area = grow(ui::div()).id("pane-area").flex().flex_col().overflow_hidden();
  if (v.model.editor) {
    // The open file keeps room for its first lines however large the text; what is
    // below it gives way instead.
    area.min_h(ui::px(editor_min_height(v.shell.font_size)));
    area.child(n.render_editor(v, w, cx));
  } else {
    // Likewise the panes keep their header and a few lines of the conversation: the
    // terminal panel gives way to them, and the composer takes no more than its share.
    area.min_h(ui::px(conversation_min_height(v.shell.font_size)));
    area.child(panes_of(v, v.model.split_layout, w, cx));
  }
  auto column = grow(ui::div())
                    .id("main-column")
                    .flex()
                    .flex_col()
                    .h_full()
                    .bg(theme(0))
                    .child(chooser)
                    .child(area)
                    .child(n.render_composer(v, w, cx));
  if (v.model.terminal_open) column.child(n.render_terminal(v, w, cx));
  return column;
}

}  // namespace

ui::AnyElement render_body(RootView& v, ui::Window& w, RootCx& cx) {
  const auto& n = v.nb();
  auto body = grow(ui::div()).id("body").flex();
  if (v.model.shell == brackwin_core::state::Shell::Workspace) {
    return body.flex_col().child(n.render_workspace(v, w, cx));
  }
  body.flex_row()
      .child(v.model.left_panel_open ? n.render_sidebar(v, w, cx) : n.render_collapsed_rail(v, false, w, cx))
      .child(main_column(v, w, cx))
      .child(v.model.side_panel_open ? n.render_side_panel(v, w, cx) : n.render_collapsed_rail(v, true, w, cx));
  return body;
}

}  // namespace brackwin
