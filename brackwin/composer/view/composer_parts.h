#pragma once
// What the composer's source files share: the focused pane as the composer sees it,
// the click helper, and the pieces one file builds for another.

#include <functional>
#include <string>
#include <vector>

#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin::composer_view {

// The focused pane: a missing record reads as an idle built-in pane with nothing
// pending.
struct Focus {
  size_t index = 0;
  PaneState* pane = nullptr;
  PaneMode mode = PaneMode::Brak;
  bool busy = false;
  bool cli() const { return mode != PaneMode::Brak; }
};
Focus focus_of(RootView& v);

// "Claude" for a Claude pane, "Codex" for a Codex pane, `otherwise` for the rest.
std::string_view provider_label(PaneMode mode, std::string_view otherwise);

// A click that runs f on the view, goes no further and re-renders.
ui::ClickHandler on_click(RootCx& cx, std::function<void(RootView&)> f);

// The composer's clickable chip: faint border and fill, brighter under the pointer
// (suggestions, quick replies, the built-in permission chip).
ui::Div outlined_chip(ui::ElementId id);

// The input row and the popovers floating over the stack.
ui::AnyElement input_row(RootView& v, const Focus& f, ui::Window& w, RootCx& cx);
std::vector<ui::AnyElement> popovers(RootView& v, const Focus& f, RootCx& cx);

// Rows and chips of the popovers and of the suggestion and attachment rows.
ui::AnyElement slash_row(size_t command, size_t position, size_t highlighted, brackwin_core::i18n::Lang lang,
                         RootCx& cx);
ui::AnyElement mention_row(size_t position, const std::string& rel, const std::string& name, RootCx& cx);
ui::AnyElement suggestion_chip(size_t position, const std::string& text, RootCx& cx);
ui::AnyElement attachment_chip(size_t position, const std::string& path, RootCx& cx);

}  // namespace brackwin::composer_view
