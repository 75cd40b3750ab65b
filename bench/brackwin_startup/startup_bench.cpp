// Start-up costs: the login environment's rules, the single-instance lock and its
// IPC line, crash report serialisation, one sampler cycle, and the idle wait.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <map>
#include <thread>

#include "brackwin/startup/crash.h"
#include "brackwin/startup/headless_wait.h"
#include "brackwin/startup/health.h"
#include "brackwin/startup/login_env.h"
#include "brackwin/startup/single_instance.h"
#include "testsupport/testsupport.h"

namespace {

namespace si = brackwin_core::single_instance;

bool quick() { return ::getenv("BRACKWIN_BENCH_QUICK") != nullptr; }

void BM_LoginEnvFromShellOutput(benchmark::State& state) {
  std::string output;
  for (int i = 0; i < 199; ++i) output += "VAR_" + std::to_string(i) + "=value number " + std::to_string(i) + "\n";
  output += "PATH=/s1:/s2::/usr/bin:/s1:/home/u/.cargo/bin:/opt/x/bin\n";
  const std::map<std::string, std::string> env{{"HOME", "/nonexistent-home"}, {"PATH", "/p1:/bin:/usr/bin"},
                                               {"VAR_7", "x"}, {"JAVA_HOME", "/j"}};
  brackwin::LoginEnvInputs inputs;
  inputs.getenv = [&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(brackwin::plan_from_shell_output(output, inputs, false));
  }
}
BENCHMARK(BM_LoginEnvFromShellOutput);

void BM_AcquireFreshLock(benchmark::State& state) {
  testsupport::TempDir dir;
  int n = 0;
  for (auto _ : state) {
    auto acquired = si::acquire(dir / ("lock" + std::to_string(n++)), si::IpcCommand::open_window());
    if (!acquired) state.SkipWithError("acquire failed");
    state.PauseTiming();
    acquired = base::Error("dropped");  // drops the server: lock file removed
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AcquireFreshLock)->Unit(benchmark::kMicrosecond);

void BM_ClientAgainstLiveOwner(benchmark::State& state) {
  testsupport::TempDir dir;
  const auto lock = dir / "brackwin.lock";
  auto owned = si::acquire(lock, si::IpcCommand::open_window());
  if (!owned || !std::holds_alternative<si::Owned>(*owned)) {
    state.SkipWithError("no owner");
    return;
  }
  auto& server = *std::get<si::Owned>(*owned).server;
  for (auto _ : state) {
    auto sent = si::acquire(lock, si::IpcCommand::open_window("/tmp/p"));
    if (!sent || !std::holds_alternative<si::AlreadyRunning>(*sent)) state.SkipWithError("not handed over");
    state.PauseTiming();
    server.drain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ClientAgainstLiveOwner)->Unit(benchmark::kMicrosecond);

void BM_IpcDecode(benchmark::State& state) {
  const std::string line = R"({"cmd":"open_window","cwd":"/home/user/projects/brackwin","token":"0123456789abcdef0123456789abcdef"})";
  for (auto _ : state) benchmark::DoNotOptimize(si::IpcCommand::decode(line));
}
BENCHMARK(BM_IpcDecode);

void BM_CrashReportWithCuts(benchmark::State& state) {
  const std::string message(5000, 'm');
  const std::string stack = "src/x.cpp:10:5\n" + std::string(20000, 's');
  for (auto _ : state) {
    benchmark::DoNotOptimize(brackwin::crash::report_line("fatal-exit", "FatalExit", message, stack));
  }
}
BENCHMARK(BM_CrashReportWithCuts);

void BM_SamplerCycleWithoutProbes(benchmark::State& state) {
  auto record = std::make_shared<brackwin::health::SharedHealth>();
  brackwin::health::Sampler sampler("http://127.0.0.1:1", {}, record);
  for (auto _ : state) sampler.cycle(1);
}
BENCHMARK(BM_SamplerCycleWithoutProbes);

// The wait with nothing to do, for a while: the CPU it used in percent of one core.
void BM_HeadlessWaitIdle(benchmark::State& state) {
  const auto span = std::chrono::milliseconds(quick() ? 400 : 3000);
  const sigset_t stop = brackwin::stop_signals();
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  for (auto _ : state) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    std::thread waiter([] { brackwin::headless_wait(nullptr); });
    std::this_thread::sleep_for(span);
    ::pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    ::getrusage(RUSAGE_SELF, &after);
    auto us = [](const rusage& r) {
      return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e6 + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    state.counters["cpu_percent"] = 100.0 * (us(after) - us(before)) / (span.count() * 1000.0);
  }
}
BENCHMARK(BM_HeadlessWaitIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
