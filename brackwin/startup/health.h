#pragma once
// The health sampler: the process's CPU and memory every 2 s, and whether the model
// gateway and the internet can be reached, probed at the start and on every fifth
// sample. One thread per process, named "health-sampler"; every window reads the same
// shared record.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace brackwin::health {

enum class ServerState : uint8_t { NotProbed = 0, Reachable = 1, Unreachable = 2 };

struct SystemHealth {
  float cpu_percent = 0.0f;  // of one core over the last interval; may pass 100
  uint64_t memory_mb = 0;    // resident bytes >> 20
  bool sampled = false;
  ServerState server = ServerState::NotProbed;
  bool internet = true;
  bool probed = false;
};

// The record shared by the sampler (its only writer) and the windows: lock, copy,
// unlock.
struct SharedHealth {
  mutable std::mutex mu;
  SystemHealth value;
  // Called on the sampler's thread after a cycle that changed what the status bar shows
  // (the CPU share as a whole percent, the memory, the probes), so that windows need
  // not look for changes on a clock.
  std::function<void()> shown_changed;
  // The windows whose tick is awake (something going on), each counted once through its
  // WindowRest. While none is, the sampler samples only every
  // `SamplerOptions::resting_every`-th period, so that windows at rest are not drawn
  // again for a CPU figure every two seconds; one busy window keeps the pace, whichever
  // window spoke last.
  std::atomic<uint32_t> awake_windows{0};
  bool resting() const { return awake_windows.load(std::memory_order_relaxed) == 0; }
  SystemHealth snapshot() const {
    std::lock_guard lock(mu);
    return value;
  }
};

// One window's part in whether the sampler rests: counted in its record's awake windows
// while it says it is awake, and no longer once it rests, is pointed at another record
// or goes.
class WindowRest {
 public:
  WindowRest() = default;
  WindowRest(const WindowRest&) = delete;
  WindowRest& operator=(const WindowRest&) = delete;
  ~WindowRest() { leave(); }
  void set(const std::shared_ptr<SharedHealth>& record, bool resting);

 private:
  void leave();
  std::shared_ptr<SharedHealth> record_;
  bool awake_ = false;
};

// Whether the status bar would show `a` and `b` differently.
bool shown_differently(const SystemHealth& a, const SystemHealth& b);

// A public plain-HTTP address that answers HEAD with 204.
inline constexpr const char* kDefaultConnectivityUrl = "http://connectivitycheck.gstatic.com/generate_204";

struct SamplerOptions {
  std::chrono::milliseconds period{2000};
  // While the windows rest, one period in this many is sampled.
  uint32_t resting_every = 5;
  // Used when BRACKWIN_CONNCHECK is unset, not valid text or blank.
  std::string default_connectivity_url = kDefaultConnectivityUrl;
  std::chrono::milliseconds probe_connect_timeout{4000};
  std::chrono::milliseconds probe_overall_timeout{6000};
};

// The work of one thread: one sample per cycle, the probes when the cycle number is a
// multiple of 5.
class Sampler {
 public:
  Sampler(std::string gateway, SamplerOptions options, std::shared_ptr<SharedHealth> record);
  void cycle(uint64_t round);
  // cycle(0), sleep, cycle(1), ... for ever; while the record says every window rests,
  // the sleep lasts `resting_every` periods (looked at after each one).
  [[noreturn]] void run();

 private:
  void sample_process();
  void probe();

  std::string gateway_;
  SamplerOptions options_;
  std::shared_ptr<SharedHealth> record_;
  uint64_t last_cpu_ticks_ = 0;
  std::chrono::steady_clock::time_point last_time_;
  bool have_baseline_ = false;
};

// Starts the process's sampler on the first call and returns its record; every later
// call returns the same record (whatever gateway it passes). The record keeps its start
// values when the thread cannot be started.
std::shared_ptr<SharedHealth> spawn(std::string gateway, SamplerOptions options = {});

}  // namespace brackwin::health
