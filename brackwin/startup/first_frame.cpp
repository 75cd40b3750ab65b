/*
 * Queues named jobs while a gate is held and starts each on a detached thread of its own once it
 * opens. The flag and the queue share one mutex, so a job handed over during the opening is either
 * in the released batch or finds the gate open and starts directly.
 */
#include "brackwin/startup/first_frame.h"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "braklog/braklog.h"

namespace brackwin::startup {
namespace {

struct Held {
  std::string name;
  std::function<void()> work;
};

struct Gate {
  std::mutex mutex;
  bool held = false;
  std::vector<Held> waiting;
};

Gate& gate() {
  // Never destroyed: work may be handed over while the process ends.
  static Gate* g = new Gate();
  return *g;
}

void start(Held held) {
  std::thread([held = std::move(held)] {
    braklog::info("brackwin", "첫 화면 이후 작업 시작: {}", held.name);
    try {
      // An exception leaving a thread function would call std::terminate, so the handlers below
      // stop it here.
      held.work();
    } catch (const std::exception& e) {
      braklog::error("brackwin", "첫 화면 이후 작업 실패({}): {}", held.name, e.what());
    } catch (...) {
      braklog::error("brackwin", "첫 화면 이후 작업 실패({})", held.name);
    }
  }).detach();
}

}  // namespace

void hold_until_first_frame() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  g.held = true;
}

void first_frame_painted() {
  Gate& g = gate();
  std::vector<Held> released;
  {
    std::lock_guard lock(g.mutex);
    if (!g.held) return;
    g.held = false;
    // Emptied under the lock but started after it, so logging and thread creation don't hold up
    // other callers.
    released.swap(g.waiting);
  }
  braklog::info("brackwin", "첫 화면 그림 — 대기 작업 {}개 시작", released.size());
  for (auto& h : released) start(std::move(h));
}

bool first_frame_pending() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  return g.held;
}

void after_first_frame(std::string name, std::function<void()> work) {
  Gate& g = gate();
  {
    std::lock_guard lock(g.mutex);
    if (g.held) {
      g.waiting.push_back(Held{std::move(name), std::move(work)});
      return;
    }
  }
  start(Held{std::move(name), std::move(work)});
}

}  // namespace brackwin::startup
