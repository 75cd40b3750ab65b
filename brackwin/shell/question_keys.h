#pragma once
// The keys of a question over the window: Enter is the highlighted button, Escape its
// Cancel (the window's key handler closes the front layer).

#include "brackwin/root_view.h"
#include "brackwin_core/state.h"
#include "ui/app.h"

namespace brackwin {

// What a click on the highlighted button of the question `layer` does (Quit, Install,
// Log in, Update). False when `layer` is no such question or its button is not
// clickable now. The question before trashing an open file with unsaved edits is left
// out on purpose: those edits are lost only by a click on the button that says so.
bool press_highlighted_button(RootView& v, brackwin_core::state::InputLayer layer, ui::Window& w, RootCx& cx);

}  // namespace brackwin
