#pragma once
// Waking the windows' ticks from other threads. A resting tick runs only when a duty
// of its own is due; what other threads bring (an agent's output, new status figures,
// a paired device's prompt, a found update, the planner file changed by another
// process) wakes it through here, so that nothing has to be looked for on a clock.

#include <memory>

#include "brackwin/state/shell.h"
#include "ui/app.h"

namespace brackwin {

// The tick's one timer, on the UI thread: set to run `delay` ms from now (replacing
// what was set), or left unarmed until a key, a click or a wake from another thread.
void arm_tick(ui::App& app, TickTimer& timer, double delay);
void rest_tick(ui::App& app, TickTimer& timer);

// Runs the tick now unless it is due within one active period anyway (UI thread).
void wake_tick(ui::App& app, TickTimer& timer);

// The tick of a window, woken by `wake_window_ticks` until the view lets it go.
void register_tick(ui::App& app, const std::shared_ptr<TickTimer>& timer);
void unregister_tick(const std::shared_ptr<TickTimer>& timer);

// From any thread: every registered window's tick runs soon. Calls in quick
// succession are taken together (one task on the loop until it has run).
void wake_window_ticks();

}  // namespace brackwin
