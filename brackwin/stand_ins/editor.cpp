// Stand-in of "File editor pane, input-method bridge and in-pane search".

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_editor_stand_ins(Neighbours& n) {
  n.copy_editor = [](RootView&, ui::App&) {};
  n.cut_editor = [](RootView&, ui::App&) {};
  n.paste_editor = [](RootView&, ui::App&) {};
  n.save_editor = [](RootView&) {};
  n.render_editor = stand_in_fill("editor");
  n.ime_input_canvas = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement { return ui::div(); };
  n.render_search_bar = stand_in_render("search");
  n.recompute_term_search = [](RootView&) {};
  n.scroll_to_term_match = [](RootView&) {};
  n.term_search_move = [](RootView&, int32_t) {};
  n.scroll_to_search_match = [](RootView&) {};
}

}  // namespace brackwin
