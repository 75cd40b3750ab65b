// Stand-in of "File editor pane, input-method bridge and in-pane search".

#include <memory>

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"
#include "braklog/log_if_error.h"

namespace brackwin {

namespace {

// Committed text only, no marked text: into the open palette's query, else the open
// file picker's, else the draft.
class CommitInput : public ui::InputHandler {
 public:
  // The view is held weakly, so a handler the window still keeps does not keep a closed view
  // alive. Both text entry points therefore check for the view or go through an update that can
  // fail. The app is a plain pointer and must outlive the handler.
  CommitInput(ui::WeakEntity<RootView> view, ui::App& app) : view_(std::move(view)), app_(&app) {}

  // Reporting no text and no selection tells the input method that it cannot read back or replace
  // what was typed.
  std::optional<std::string> text_for_range(ui::Utf16Range, ui::Utf16Range*) override { return std::nullopt; }
  std::optional<ui::SelectedRange> selected_text_range() override { return std::nullopt; }
  std::optional<ui::Utf16Range> marked_text_range() override { return std::nullopt; }
  void unmark_text() override {}
  // The range to replace is ignored, so the text is added and never overwrites any.
  void replace_text_in_range(std::optional<ui::Utf16Range>, const std::string& text) override { commit(text); }
  // Text still being composed is dropped. It reaches a field once the input method commits it
  // through replace_text_in_range.
  void replace_and_mark_text_in_range(std::optional<ui::Utf16Range>, const std::string&,
                                      std::optional<ui::Utf16Range>) override {}
  // No caret position is known, so the whole element's bounds are the answer for each range.
  std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range, ui::Bounds element) override { return element; }
  std::optional<size_t> character_index_for_point(ui::Point) override { return std::nullopt; }
  // Text is refused when the view is gone and while the shell holds the keys, so that a shell
  // keystroke does not also land in a field.
  bool accepts_text_input() override {
    auto view = view_.upgrade();
    return view && !view->read().keys_held_by_shell();
  }

 private:
  void commit(const std::string& text) {
    // The callback has no way to return an error, so a failed update, such as one on a view that
    // is gone, goes to the log.
    braklog::log_if_error(view_.update(*app_,
                                       [&](RootView& v, RootCx& cx) {
                                         auto& m = v.model;
                                         // The order decides who gets the text when both overlays
                                         // are open: the palette wins. Queries grow at their end,
                                         // so "b" typed into "a" gives "ab".
                                         if (m.palette_open) {
                                           m.palette_query += text;
                                         } else if (m.file_picker_open) {
                                           m.file_picker_query += text;
                                         } else {
                                           m.composer_insert(text);
                                         }
                                         cx.notify();
                                       }),
                          "brackwin", "text input");
  }

  ui::WeakEntity<RootView> view_;
  ui::App* app_;
};

}  // namespace

void install_editor_stand_ins(Neighbours& n) {
  n.copy_editor = [](RootView&, ui::App&) {};
  n.cut_editor = [](RootView&, ui::App&) {};
  n.paste_editor = [](RootView&, ui::App&) {};
  n.save_editor = [](RootView&) {};
  n.render_editor = stand_in_fill("editor");
  n.ime_input_canvas = [](RootView& v, ui::Window& window, RootCx& cx) -> ui::AnyElement {
    // Each render makes a new handler. The paint callback shares its ownership, because painting
    // happens after this function has returned, and the canvas is laid absolutely over its parent
    // so that it takes no room in the layout.
    auto handler = std::make_shared<CommitInput>(cx.weak_entity(), cx.app());
    ui::Window* win = &window;
    return ui::canvas([win, handler, focus = v.shell.focus](ui::Bounds b, ui::Painter&) {
             win->handle_input(focus, b, handler);
           })
        .absolute()
        .top(ui::px(0))
        .left(ui::px(0))
        .size_full();
  };
  n.render_search_bar = stand_in_render("search");
  n.recompute_term_search = [](RootView&) {};
  n.scroll_to_term_match = [](RootView&) {};
  n.term_search_move = [](RootView&, int32_t) {};
  n.scroll_to_search_match = [](RootView&) {};
}

}  // namespace brackwin
