#pragma once
// The one route by which typed and composed text reaches the window's text fields. The
// root view answers the UI layer's text-input calls through `ImeBridge`: at every call
// it picks the receiving field (`AppState::input_target`: palette query, active editor,
// search query, file-picker query, composer draft) and converts the platform's UTF-16
// offsets to the fields' UTF-8 byte offsets. A field takes text only while it draws
// `ime_input_canvas`, whose paint registers the bridge for the root view's focus handle.
//
// The UI layer keeps the handler beyond any render and calls it from its dispatch, while
// the root view is an entity: so each call runs inside an update of the view, and when
// the view is gone or already being updated it answers none (or false) and changes
// nothing.

#include <memory>
#include <optional>
#include <string>

#include "brackwin/root_view.h"
#include "brackwin_core/editbuffer.h"
#include "ui/app.h"

namespace brackwin {

class ImeBridge final : public ui::InputHandler {
 public:
  ImeBridge(ui::WeakEntity<RootView> view, ui::App& app) : view_(std::move(view)), app_(app) {}

  std::optional<std::string> text_for_range(ui::Utf16Range range, ui::Utf16Range* adjusted) override;
  std::optional<ui::SelectedRange> selected_text_range() override;
  std::optional<ui::Utf16Range> marked_text_range() override;
  void unmark_text() override;
  void replace_text_in_range(std::optional<ui::Utf16Range> range, const std::string& text) override;
  void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, const std::string& text,
                                      std::optional<ui::Utf16Range> new_selected) override;
  // The canvas's bounds, for every range: the candidate window goes by the field.
  std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range range, ui::Bounds element_bounds) override;
  std::optional<size_t> character_index_for_point(ui::Point p) override;
  bool accepts_text_input() override;

 private:
  template <typename R, typename F>
  R on_view(R none, F&& f);
  void replace(std::optional<ui::Utf16Range> range, const std::string& text, bool mark);

  ui::WeakEntity<RootView> view_;
  ui::App& app_;
};

// Whether a field can take text now: the palette, the search bar or the file picker is
// open, the composer has the focus, or the editor is active; never while the shell
// holds the keys (a chord being recorded, the file-name prompt).
bool accepts_text_input(const RootView& v);

// The UTF-8 byte range of the input target to replace: the converted range when one is
// given (a reversed one reads as empty at its start); else the target's marked range,
// else its selection (for the queries, the end of the query).
brackwin_core::editbuffer::Range ime_resolve_range(const RootView& v, std::optional<ui::Utf16Range> range);

// The invisible canvas a text field includes while it can take text: it fills its
// parent and, painted while the root view's focus handle holds the focus, registers the
// bridge with its bounds.
ui::AnyElement ime_input_canvas(RootView& v, ui::Window& window, RootCx& cx);

// The element id of every input canvas.
inline constexpr const char* kImeCanvasId = "ime-input";

}  // namespace brackwin
