#pragma once
// The window's first frame comes before any work that waits on another process (the
// login shell, git, the CLI agents' discovery and version checks): such work is handed
// here and starts, each on a thread of its own, once the first frame is on screen.
//
// The gate is held only by the application's `main` (`hold_until_first_frame`, while
// the process has one thread); in every other process (tests, tools) it is open and
// work starts at once. Every function may be called from any thread.

#include <functional>
#include <string>

namespace brackwin::startup {

// Holds work handed to `after_first_frame` until `first_frame_painted`.
void hold_until_first_frame();

// The first frame is on screen: held work starts, in the order it was handed over.
// Later calls do nothing.
void first_frame_painted();

// Whether the gate still holds work back (the process's first frame is not on screen).
bool first_frame_pending();

// Runs `work` on a thread of its own: at once when the gate is open, else when it
// opens. `name` goes to the log when the work starts. An exception ends the work
// with a log line.
void after_first_frame(std::string name, std::function<void()> work);

}  // namespace brackwin::startup
