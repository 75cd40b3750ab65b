// Stand-in of "Sidebar, project cards, folder prompt, file opening and file picker". The
// file-picker rows are drawn in full: the picker is checked through them.

#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

namespace {

// The name does not shrink, while the folder takes the remaining width and is truncated. In a
// narrow picker a long path thus loses folder text first. The folder's zero minimum width is what
// lets it get narrower than its text.
ui::AnyElement file_picker_row(RootView&, size_t position, const std::string& path, size_t selected, RootCx& cx) {
  // The left border is drawn on every row and only its colour changes, so moving the selection
  // does not shift the text.
  const bool on = position == selected;
  // The folder keeps its slash: "src/ui/a.cpp" splits into "a.cpp" and "src/ui/". A path without a
  // slash is all name, with an empty folder.
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return ui::div()
      .id(ui::ElementId("filepick", static_cast<int64_t>(position)))
      .flex()
      .flex_row()
      .items_baseline()
      .gap(ui::rem(0.5))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .border_l(ui::px(2))
      .border_color(theme(on ? 14 : 2))
      .when(on, [](ui::Div& d) { d.bg(theme(4)); })
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .on_click(view_click(cx, [position](RootView& view, ui::Window& w, RootCx& c) {
        // The index must be set before the call, because open_file_picker_selection is passed no
        // row. The position is captured by value, as the click comes after this function has
        // returned.
        view.model.file_picker_index = position;
        view.nb().open_file_picker_selection(view, w);
        c.notify();
      }))
      .child(ui::div().flex_shrink_0().text_color(theme(6)).child(name))
      .child(ui::div().flex_1().min_w(ui::px(0)).truncate().text_color(theme(9)).child(folder));
}

}  // namespace

void install_sidebar_stand_ins(Neighbours& n) {
  n.file_picker_matches = [](RootView&) { return std::vector<std::string>{}; };
  n.file_picker_move = [](RootView&, int32_t) {};
  n.open_file_picker_selection = [](RootView&, ui::Window&) {};
  n.open_file_in_viewer = [](RootView&, const std::string&) {};
  n.file_picker_rows = file_picker_row;
  n.render_sidebar = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
    return stand_in_div("sidebar").id("sidebar").w(ui::px(260)).flex_shrink_0();
  };
  // One entry draws both rails, so the side also picks the id; the two can then be on screen
  // together.
  n.render_collapsed_rail = [](RootView&, bool right, ui::Window&, RootCx&) -> ui::AnyElement {
    return stand_in_div(right ? "rail right" : "rail left")
        .id(right ? "rail-right" : "rail-left")
        .w(ui::px(40))
        .flex_shrink_0();
  };
  n.open_pane_folder = [](RootView&, size_t, ui::Window&, RootCx&) {};
}

}  // namespace brackwin
