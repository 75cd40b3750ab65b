#pragma once
// The environment our children see: ours, with an overlay on top that arrives after
// the process has started (the user's login shell's PATH and variables, read on a
// worker thread once the window is on screen).
//
// Why an overlay instead of setenv: setenv while any other thread may call getenv (or
// copy `environ` for a child) is undefined with glibc, and by the time the login shell
// has answered, SDL's, the log's and our workers' threads are running. So the process
// environment is never written after start; what the login shell adds lives here, and
// every launch (`Child::spawn`, `run`, the terminal's pty) and every program lookup
// reads through it.
//
// The order of events:
//   expect_environment_overlay(r)  main, before any thread: names the work that makes
//                                  the overlay; launches from now on wait for it;
//   start_environment_overlay()    when the process is ready for slow work (after the
//                                  window's first frame): runs `r` on a thread of its
//                                  own. A launch that needs the overlay earlier starts it
//                                  itself, so no launch waits for work nobody started.
// A process that never expects one (tests, tools) has no overlay and never waits.
//
// Thread safety: every function may be called from any thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::process {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// How long a launch waits at most for an expected overlay: longer than the login
// shell's and the Java locator's own time-outs together, so that it only passes when
// the publisher itself failed to come; the launch then goes on with our environment.
inline constexpr std::chrono::milliseconds kOverlayWait{12000};

// Launches from now on wait for the overlay that `resolve` returns (in order; a later
// pair of the same name wins). Call it while the process has a single thread, once.
void expect_environment_overlay(std::function<EnvVars()> resolve);

// Runs the expected overlay's `resolve` on a thread of its own, once; a no-op when
// none is expected or it has started. An exception from `resolve` leaves the overlay
// empty: launches go on with our environment.
void start_environment_overlay();

// The overlay once it is there (starting it, then waiting at most `limit` for an
// expected one); empty when none is expected or it did not come in time.
std::shared_ptr<const EnvVars> environment_overlay(std::chrono::milliseconds limit = kOverlayWait);

// A variable as a child would see it: the overlay's value, else ours; nullopt when
// absent. Waits like `environment_overlay`.
std::optional<std::string> child_getenv(std::string_view name);

// Our environment with the overlay applied ("NAME=value" entries): changed variables
// keep their place, new ones go last. Waits like `environment_overlay`.
std::vector<std::string> environment_for_children();

// Whether an environment entry ("NAME=value") is the variable `name`.
bool names_variable(std::string_view entry, std::string_view name);

// Sets `name` in a list of environment entries: its first entry takes the value and
// keeps its place, any later entry of that name goes, and a new name goes last;
// nullopt removes every entry of the name.
void set_variable(std::vector<std::string>& env, std::string_view name, const std::optional<std::string>& value);

}  // namespace base::process
