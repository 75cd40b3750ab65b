#pragma once
// A test hook on every child process we start: the observer hears the process group id
// of each new child (`Child::spawn` and the terminal's shells), so a test can later ask
// whether anything is still alive in a group it never held a handle to (a grandchild
// left behind by a killed agent, a shell's background job). Production installs none;
// the cost is then one atomic load per spawn.

#include <sys/types.h>

#include <functional>

namespace base::process {

using SpawnObserver = std::function<void(pid_t group)>;

// Installs the observer (an empty function removes it). Called from any thread; the
// observer itself runs on the spawning thread and must be quick.
void set_spawn_observer(SpawnObserver observer);

// Tells the observer about a new process group. Spawners outside `Child` call it right
// after their child exists.
void notify_spawned(pid_t group);

}  // namespace base::process
