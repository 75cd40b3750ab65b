/*
 * Holds one process-wide overlay of variables and merges it with our environment for children. The
 * resolver is stored first, started once on a detached thread, and publishes its result; readers
 * start it if needed and wait on the condition variable.
 */
#include "base/child_env.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

extern char** environ;

namespace base::process {
namespace {

// The mutex guards all the other members.
struct OverlayState {
  std::mutex mutex;
  std::condition_variable published;
  std::function<EnvVars()> resolve;  // set while expected and not yet started
  bool expected = false;
  std::shared_ptr<const EnvVars> vars;  // null until published
};

OverlayState& state() {
  // Never destroyed: a detached resolver may still publish while the process ends.
  static OverlayState* s = new OverlayState();
  return *s;
}

void publish(std::shared_ptr<const EnvVars> vars) {
  OverlayState& s = state();
  {
    std::lock_guard lock(s.mutex);
    // The first result stays, so a published overlay does not change under its readers.
    if (s.vars) return;
    s.vars = std::move(vars);
  }
  s.published.notify_all();
}

// Takes the resolver out under the lock, so that exactly one caller starts it.
void start_locked(OverlayState& s) {
  if (!s.resolve) return;
  std::thread([resolve = std::move(s.resolve)] {
    std::shared_ptr<const EnvVars> vars;
    try {
      vars = std::make_shared<const EnvVars>(resolve());
    } catch (...) {
      // An empty overlay is still published, so that waiting launches wake up.
      vars = std::make_shared<const EnvVars>();
    }
    publish(std::move(vars));
  }).detach();
  // A moved-from function has no specified value; clearing it is what makes the next call return
  // early.
  s.resolve = nullptr;
}

}  // namespace

void expect_environment_overlay(std::function<EnvVars()> resolve) {
  OverlayState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.expected) return;
  s.expected = true;
  s.resolve = std::move(resolve);
}

void start_environment_overlay() {
  OverlayState& s = state();
  std::lock_guard lock(s.mutex);
  start_locked(s);
}

std::shared_ptr<const EnvVars> environment_overlay(std::chrono::milliseconds limit) {
  OverlayState& s = state();
  std::unique_lock lock(s.mutex);
  if (s.expected && !s.vars) {
    start_locked(s);
    // Waiting releases the mutex, which the resolver's thread needs in order to publish.
    s.published.wait_for(lock, limit, [&] { return s.vars != nullptr; });
  }
  static const auto* none = new std::shared_ptr<const EnvVars>(std::make_shared<const EnvVars>());
  return s.vars ? s.vars : *none;
}

std::optional<std::string> child_getenv(std::string_view name) {
  const auto overlay = environment_overlay();
  std::optional<std::string> found;
  for (const auto& [n, v] : *overlay) {
    // No early exit: the last pair of a name wins, as it does when the pairs are applied in order.
    if (n == name) found = v;
  }
  if (found) return found;
  // Never written after start (see the header), so reading it from any thread is safe.
  if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
  return std::nullopt;
}

std::vector<std::string> environment_for_children() {
  const auto overlay = environment_overlay();
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : *overlay) set_variable(env, name, value);
  return env;
}

bool names_variable(std::string_view entry, std::string_view name) {
  // The size test comes first so that the '=' position exists. "PATH" does not match "PATHEXT=x".
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

void set_variable(std::vector<std::string>& env, std::string_view name, const std::optional<std::string>& value) {
  bool replaced = false;
  for (auto it = env.begin(); it != env.end();) {
    if (!names_variable(*it, name)) {
      ++it;
    } else if (value && !replaced) {
      *it = std::string(name) + "=" + *value;
      replaced = true;
      ++it;
    } else {
      // erase returns the next entry, so the iterator is not advanced again.
      it = env.erase(it);
    }
  }
  if (value && !replaced) env.push_back(std::string(name) + "=" + *value);
}

}  // namespace base::process
