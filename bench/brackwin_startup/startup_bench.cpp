// Start-up costs: the login environment's rules, the single-instance lock and its
// IPC line, crash report serialisation and one sampler cycle.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <map>

#include "brackwin/startup/crash.h"
#include "brackwin/startup/health.h"
#include "brackwin/startup/login_env.h"
#include "brackwin/startup/single_instance.h"
#include "testsupport/testsupport.h"

namespace {

namespace si = brackwin_core::single_instance;

// The shell output and the inputs are built once before the loop, so only the planning call is
// timed.
void BM_LoginEnvFromShellOutput(benchmark::State& state) {
  std::string output;
  for (int i = 0; i < 199; ++i) output += "VAR_" + std::to_string(i) + "=value number " + std::to_string(i) + "\n";
  // PATH is the 200th line, after VAR_0 to VAR_198. It repeats /s1, has an empty entry at "::" and
  // shares /usr/bin with the PATH in env; VAR_7 is also set on both sides.
  output += "PATH=/s1:/s2::/usr/bin:/s1:/home/u/.cargo/bin:/opt/x/bin\n";
  const std::map<std::string, std::string> env{{"HOME", "/nonexistent-home"}, {"PATH", "/p1:/bin:/usr/bin"},
                                               {"VAR_7", "x"}, {"JAVA_HOME", "/j"}};
  brackwin::LoginEnvInputs inputs;
  // Answers from the fixed map, so the process's own variables don't enter through this lookup. It
  // holds env by reference, so the map must outlive inputs.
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
    // The counter gives each iteration a path not used before (lock0, lock1, ...), so no run meets
    // an earlier lock.
    auto acquired = si::acquire(dir / ("lock" + std::to_string(n++)), si::IpcCommand::open_window());
    if (!acquired) state.SkipWithError("acquire failed");
    state.PauseTiming();
    // Must happen while the clock is stopped: left to the end of the scope, the teardown would run
    // after ResumeTiming and be counted.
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
    // SkipWithError doesn't leave the function, and the std::get below needs an Owned result.
    return;
  }
  // Refers into owned, which therefore has to stay alive and unassigned throughout the loop.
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
  // The stack is 20,015 bytes: a 15-byte first line with a source position, then one unbroken run.
  const std::string stack = "src/x.cpp:10:5\n" + std::string(20000, 's');
  for (auto _ : state) {
    benchmark::DoNotOptimize(brackwin::crash::report_line("fatal-exit", "FatalExit", message, stack));
  }
}
BENCHMARK(BM_CrashReportWithCuts);

void BM_SamplerCycleWithoutProbes(benchmark::State& state) {
  auto record = std::make_shared<brackwin::health::SharedHealth>();
  // One sampler and one record serve all iterations, so their construction isn't timed.
  brackwin::health::Sampler sampler("http://127.0.0.1:1", {}, record);
  for (auto _ : state) sampler.cycle(1);
}
BENCHMARK(BM_SamplerCycleWithoutProbes);

}  // namespace

BENCHMARK_MAIN();
