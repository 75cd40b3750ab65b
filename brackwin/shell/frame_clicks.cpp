// The click handlers that the bars, the update modal and the title bar share.

#include "brackwin/shell/frame.h"

namespace brackwin {

void on_terminal_toggle_click(RootView& v, ui::Window&, RootCx& cx) {
  v.model.terminal_open = !v.model.terminal_open;
  if (v.model.terminal_open) v.nb().ensure_terminal(v);
  cx.notify();
}

void on_update_click(RootView& v, bool restarts, ui::Window&, RootCx&) {
  // The flag is the stage the button was drawn for, not the stage now: a click on
  // "restart" never turns into a second download.
  if (restarts) {
    v.nb().restart_to_apply(v);
  } else {
    v.nb().trigger_update(v);
  }
}

void on_update_later_click(RootView& v, ui::Window&, RootCx& cx) {
  v.settings.update_postponed = true;
  cx.notify();
}

void on_update_toast_close_click(RootView& v, ui::Window&, RootCx& cx) {
  v.settings.update_dismissed = true;
  cx.notify();
}

void on_help_click(RootView& v, ui::Window&, RootCx& cx) {
  v.settings.help = true;
  cx.notify();
}

}  // namespace brackwin
