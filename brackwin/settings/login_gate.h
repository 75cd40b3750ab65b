#pragma once
// The sign-in gate: the full-window layer drawn over a window that is not signed in.
// It keeps no state of its own and reads the window's sign-in record every frame.

#include "brackwin/root_view.h"
#include "ui/app.h"

namespace brackwin {

// The gate's element tree: the idle body (button, last error) or, while an attempt
// starts or waits for approval, the code to approve and the link back to its page.
ui::AnyElement render_login_gate(RootView& v, ui::Window& w, RootCx& cx);

}  // namespace brackwin
