/*
 * Holds one process-wide observer under a mutex, with an atomic flag as a shortcut past the lock.
 */
#include "base/spawn_observer.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace base::process {
namespace {

std::mutex& observer_mutex() {
  static std::mutex m;
  return m;
}

SpawnObserver& observer_slot() {
  static SpawnObserver observer;
  return observer;
}

std::atomic<bool> installed{false};

}  // namespace

void set_spawn_observer(SpawnObserver observer) {
  std::lock_guard lock(observer_mutex());
  installed.store(static_cast<bool>(observer));
  observer_slot() = std::move(observer);
}

void notify_spawned(pid_t group) {
  if (!installed.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(observer_mutex());
  // The flag was read without the lock, so the slot is tested again; the observer runs with the
  // mutex held and must not call back into this pair.
  if (observer_slot()) observer_slot()(group);
}

}  // namespace base::process
