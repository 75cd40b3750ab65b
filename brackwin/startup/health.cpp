/*
 * Samples the process's own CPU share and memory, probes two addresses over HTTP, and publishes
 * both in a record that one thread writes and the windows read. Each cycle compares the record
 * before and after and calls the listener only when the display would change. Windows steer the
 * pace through a shared count of awake windows: at zero the thread sleeps several periods between
 * cycles. Slow work is done outside the record's mutex, which is held just to copy values.
 */
#include "brackwin/startup/health.h"

#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string_view>
#include <thread>

#include "base/file_io.h"
#include "base/http.h"
#include "base/utf8.h"

namespace brackwin::health {

namespace {

// What one read of /proc/self/stat tells: utime + stime in clock ticks, and the
// resident set in bytes.
struct ProcessFigures {
  uint64_t cpu_ticks = 0;
  uint64_t resident_bytes = 0;
};

std::optional<ProcessFigures> process_figures() {
  auto text = base::read_whole_file("/proc/self/stat");
  if (!text) return std::nullopt;
  // The command name may hold spaces and parentheses; the fields follow its last ")".
  const size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  // Fields after ")": state is field 3; utime and stime are fields 14 and 15, rss
  // (in pages) field 24.
  uint64_t values[3] = {0, 0, 0};
  // The command name is field 2, so the first word after it is counted as field 3.
  int field = 2;
  size_t i = 0;
  while (i < rest.size() && field < 24) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    const size_t start = i;
    while (i < rest.size() && rest[i] != ' ') ++i;
    ++field;
    const int slot = field == 14 ? 0 : field == 15 ? 1 : field == 24 ? 2 : -1;
    if (slot < 0) continue;
    uint64_t v = 0;
    for (size_t k = start; k < i; ++k) {
      if (rest[k] < '0' || rest[k] > '9') return std::nullopt;
      v = v * 10 + static_cast<uint64_t>(rest[k] - '0');
    }
    if (start == i) return std::nullopt;
    values[slot] = v;
  }
  // The text ended before rss was reached, so the figures would be incomplete.
  if (field < 24) return std::nullopt;
  static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return ProcessFigures{values[0] + values[1], values[2] * page};
}

std::string connectivity_url(const SamplerOptions& options) {
  const char* value = ::getenv("BRACKWIN_CONNCHECK");
  if (value && base::utf8::is_valid(value) && !base::utf8::trim(value).empty()) return value;
  return options.default_connectivity_url;
}

bool answers(const std::string& url, const SamplerOptions& options) {
  base::http::Request request;
  request.method = "HEAD";
  request.url = url;
  request.timeouts.connect = options.probe_connect_timeout;
  request.timeouts.overall = options.probe_overall_timeout;
  // A probe every few seconds: one connection kept, not one handshake per probe.
  request.reuse_connection = true;
  return base::http::fetch(request).ok();
}

void sleep_for(std::chrono::milliseconds period) {
  // nanosleep writes the unslept time back into `left` when a signal interrupts it, so the loop
  // sleeps only the remainder.
  timespec left{static_cast<time_t>(period.count() / 1000), static_cast<long>((period.count() % 1000) * 1000000)};
  while (::nanosleep(&left, &left) != 0) {
  }
}

// Guards g_record, so that two first calls at once cannot start two samplers.
std::mutex g_spawn_mu;
std::shared_ptr<SharedHealth> g_record;

}  // namespace

Sampler::Sampler(std::string gateway, SamplerOptions options, std::shared_ptr<SharedHealth> record)
    : gateway_(std::move(gateway)), options_(std::move(options)), record_(std::move(record)) {
  // The baseline is taken here so that the first cycle can already report a share, measured since
  // construction. If the read fails, the first good sample reports 0 and becomes the baseline.
  if (auto figures = process_figures()) {
    last_cpu_ticks_ = figures->cpu_ticks;
    last_time_ = std::chrono::steady_clock::now();
    have_baseline_ = true;
  }
}

void Sampler::sample_process() {
  // One read of /proc per sample.
  const auto figures = process_figures();
  if (!figures) return;
  const uint64_t ticks = figures->cpu_ticks;
  const auto now = std::chrono::steady_clock::now();
  float cpu = 0.0f;
  if (have_baseline_) {
    static const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double wall = std::chrono::duration<double>(now - last_time_).count();
    // With 100 ticks per second, 50 new ticks over 2 s of wall time are 0.5 s of work, so 25
    // percent.
    const double used = static_cast<double>(ticks - last_cpu_ticks_) / ticks_per_second;
    if (wall > 0) cpu = static_cast<float>(100.0 * used / wall);
  }
  last_cpu_ticks_ = ticks;
  last_time_ = now;
  have_baseline_ = true;
  std::lock_guard lock(record_->mu);
  record_->value.cpu_percent = cpu;
  record_->value.memory_mb = figures->resident_bytes >> 20;
  record_->value.sampled = true;
}

void Sampler::probe() {
  ServerState server = ServerState::Reachable;
  bool internet = true;
  // A gateway that answers also proves the internet is there, so the second address is asked only
  // after a failure. Both requests finish before the lock is taken, as each may last up to the
  // overall time-out.
  if (!answers(gateway_, options_)) {
    server = ServerState::Unreachable;
    internet = answers(connectivity_url(options_), options_);
  }
  std::lock_guard lock(record_->mu);
  record_->value.server = server;
  record_->value.internet = internet;
  record_->value.probed = true;
}

bool shown_differently(const SystemHealth& a, const SystemHealth& b) {
  // Rounding hides small movements: 12.1 against 12.4 counts as the same, 12.4 against 12.6 does
  // not.
  return std::nearbyint(a.cpu_percent) != std::nearbyint(b.cpu_percent) || a.memory_mb != b.memory_mb ||
         a.sampled != b.sampled || a.server != b.server || a.internet != b.internet || a.probed != b.probed;
}

void Sampler::cycle(uint64_t round) {
  const SystemHealth before = record_->snapshot();
  sample_process();
  if (round % 5 == 0) probe();
  std::function<void()> tell;
  {
    std::lock_guard lock(record_->mu);
    // The callback is copied under the lock and called after it: one that calls snapshot() would
    // otherwise lock the same mutex twice on this thread.
    if (shown_differently(before, record_->value)) tell = record_->shown_changed;
  }
  if (tell) tell();
}

void Sampler::run() {
  for (uint64_t round = 0;; ++round) {
    cycle(round);
    sleep_for(options_.period);
    // By default this adds up to four sleeps to the one above, so cycles at rest are about 10 s
    // apart and probes, on each fifth cycle, about 50 s. A window that wakes is noticed after at
    // most one period.
    for (uint32_t skipped = 1; skipped < options_.resting_every && record_->resting(); ++skipped) {
      sleep_for(options_.period);
    }
  }
}

void WindowRest::set(const std::shared_ptr<SharedHealth>& record, bool resting) {
  if (record != record_) {
    leave();
    record_ = record;
  }
  // Repeating the same state changes nothing, so a window is counted at most once.
  if (!record_ || awake_ == !resting) return;
  awake_ = !resting;
  if (awake_) {
    record_->awake_windows.fetch_add(1, std::memory_order_relaxed);
  } else {
    record_->awake_windows.fetch_sub(1, std::memory_order_relaxed);
  }
}

void WindowRest::leave() {
  // Gives back this window's count only if it holds one; an extra subtraction would wrap the
  // unsigned counter and keep the sampler awake.
  if (record_ && awake_) record_->awake_windows.fetch_sub(1, std::memory_order_relaxed);
  record_.reset();
  awake_ = false;
}

std::shared_ptr<SharedHealth> spawn(std::string gateway, SamplerOptions options) {
  std::lock_guard lock(g_spawn_mu);
  // This also holds after a failed thread start, which is not tried again.
  if (g_record) return g_record;
  g_record = std::make_shared<SharedHealth>();
  try {
    std::thread thread([gateway = std::move(gateway), options = std::move(options), record = g_record]() mutable {
      ::pthread_setname_np(::pthread_self(), "health-sampler");
      Sampler(std::move(gateway), std::move(options), std::move(record)).run();
    });
    thread.detach();
  } catch (const std::system_error&) {
    // The record stays at its start values; the windows show their waiting texts.
  }
  return g_record;
}

}  // namespace brackwin::health
