#pragma once
// Text warm-up: the font configuration and the faces the window's text uses are loaded
// on a thread of their own while the process starts, so that the first frame's layout
// finds them loaded instead of loading them on the UI thread. What the window shows is
// the same either way; only when the loading happens differs.

namespace ui {

// Starts the warm-up on a detached thread (once; later calls do nothing). Call it early
// in `main`, after the signal mask is set (the thread inherits it).
void warm_up_text();

}  // namespace ui
