/*
 * Fills the editor, input-method and search slots of a Neighbours table, each with the function of
 * the same name, so callers reach them through the table.
 */
#include "brackwin/workbench/entries.h"

#include "brackwin/root_view.h"
#include "brackwin/workbench/editor_follow.h"
#include "brackwin/workbench/editor_pane.h"
#include "brackwin/workbench/ime_bridge.h"
#include "brackwin/workbench/search_bar.h"

namespace brackwin {

// Only assigns and calls nothing. Slots not set here, such as open_file_in_viewer from
// install_file_open, keep their value.
void install_editor_entries(Neighbours& n) {
  n.copy_editor = copy_editor;
  n.cut_editor = cut_editor;
  n.paste_editor = paste_editor;
  n.save_editor = save_editor;
  n.close_editor = close_editor;
  n.follow_disk = follow_disk;
  n.editor_page = editor_page;
  n.file_search_move = file_search_move;
  n.show_file_hit = show_file_hit;
  n.render_editor = render_editor;
  n.ime_input_canvas = ime_input_canvas;
  n.render_search_bar = render_search_bar;
  n.recompute_term_search = recompute_term_search;
  n.scroll_to_term_match = scroll_to_term_match;
  n.term_search_move = term_search_move;
  n.scroll_to_search_match = scroll_to_search_match;
  n.close_search_bar = close_search_bar;
}

}  // namespace brackwin
