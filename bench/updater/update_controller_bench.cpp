/*
 * Times three parts of updating: starting an update from the caller's side, running the script
 * that swaps bundles, and checking the command-line tools for newer versions. Each benchmark
 * builds its files in a scratch directory of its own and deletes it at the end. A local server, a
 * host that does nothing and a fake npm stand in for the outside world, while the swap runs under
 * the real shell. Setup sits before the loop or between PauseTiming and ResumeTiming, so a new
 * step has to be placed with care.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "brackwin/updates/cli_version_check.h"
#include "brackwin/updates/update_controller.h"
#include "testsupport/http_server.h"
#include "updater/install.h"

namespace {

namespace fs = std::filesystem;
using namespace brackwin;

// Only the variable's presence counts: setting it to 0 or to nothing also selects the small sizes.
bool quick() { return std::getenv("BRACKWIN_BENCH_QUICK") != nullptr; }

// The pid keeps parallel runs apart and the name keeps the benchmarks apart. Pids are reused, so
// leftovers under the same name are deleted first; the caller deletes the directory when done.
fs::path scratch(const char* what) {
  fs::path p = fs::temp_directory_path() / (std::string("bw-") + what + "-" + std::to_string(getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Answers the controller without side effects, so that an update under test opens no browser and
// does not end the benchmark process.
struct QuietHost : UpdateHost {
  bool open_url(const std::string&) override { return true; }
  void save_session() override {}
  void stop_agents() override {}
  void quit_application() override {}
  void request_render() override {}
};

// The caller's side of a click: the download itself runs on the installer thread
// (here against a server that refuses it at once).
void BM_TriggerUpdate(benchmark::State& state) {
  fs::path root = scratch("trigger");
  fs::path exe = root / "opt/Brackwin.app/Contents/MacOS/brackwin";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "#!/bin/sh\n";
  testsupport::HttpServer server([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) { c.respond(500, "no"); });
  auto slot = std::make_shared<updater::AvailableSlot>();
  slot->value = updater::Available{"9.9.9", {server.url() + "/a.tar.gz", std::string(64, '0'), "", "9.9.9", std::nullopt}};
  QuietHost host;
  UpdateController::Options options;
  options.available = slot;
  options.executable = [exe]() -> base::Result<fs::path> { return exe; };
  for (auto _ : state) {
    state.PauseTiming();
    auto controller = std::make_unique<UpdateController>(host, options);
    state.ResumeTiming();
    controller->trigger_update();
    state.PauseTiming();
    // Waits for the refused download to reach Failed before the controller goes out of scope. The
    // loop has no other exit, so the server's answer must be one that makes the update fail.
    while (!std::holds_alternative<update_stage::Failed>(controller->update_stage()))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.ResumeTiming();
  }
  fs::remove_all(root);
}
BENCHMARK(BM_TriggerUpdate)->Unit(benchmark::kMicrosecond)->Iterations(50);

// The swap script on a bundle of incompressible files, run to its end with the real
// /bin/sh (the process it waits for is long gone).
void BM_SwapScript(benchmark::State& state) {
  const size_t total = quick() ? (size_t{1} << 20) : (size_t{50} << 20);
  fs::path root = scratch("swap");
  std::string chunk(size_t{1} << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (char& c : chunk) {
    // A xorshift generator: the fixed seed gives the same bytes in each run, and it must not be
    // zero, because zero would only produce zeros.
    x ^= x << 13; x ^= x >> 7; x ^= x << 17;
    c = static_cast<char>(x);
  }
  auto make_bundle = [&](const fs::path& app) {
    fs::create_directories(app / "Contents/MacOS");
    fs::create_directories(app / "Contents/Resources");
    for (size_t i = 0; i * chunk.size() < total; ++i)
      std::ofstream(app / "Contents/Resources" / ("r" + std::to_string(i)), std::ios::binary) << chunk;
    std::ofstream(app / "Contents/MacOS/brackwin") << "#!/bin/sh\nexit 0\n";
    fs::permissions(app / "Contents/MacOS/brackwin", fs::perms::owner_all);
  };
  // A pid that no process has: the script does not wait.
  auto gone = base::process::Child::spawn(base::process::Command({"true"}));
  pid_t pid = gone.ok() ? gone->pid() : 999999;
  // Waiting reaps the child; until then even a finished process keeps its pid as a zombie.
  if (gone.ok()) gone->wait();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path install = root / "opt/Brackwin.app", work = root / "work";
    // Both bundles are rebuilt for each iteration, so the script always starts from an installed
    // copy and a new one beside it.
    fs::remove_all(root / "opt");
    fs::remove_all(work);
    make_bundle(install);
    make_bundle(work / "Brackwin.app");
    auto script = updater::write_swap_script(work, updater::swap_script(pid, install, work / "Brackwin.app", work));
    state.ResumeTiming();
    if (!script.ok()) {
      state.SkipWithError("script");
      // SkipWithError does not leave the loop body, so the break is needed before script is
      // dereferenced below.
      break;
    }
    auto ran = base::process::run(base::process::Command({"/bin/sh", script->string()}), std::chrono::minutes(5));
    if (!ran.ok() || !ran->status.success()) state.SkipWithError("swap failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  fs::remove_all(root);
}
// The work happens in a child process, whose CPU time is not this thread's, hence real time.
BENCHMARK(BM_SwapScript)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Both agents' check with a fake npm that answers at once.
void BM_CliVersionCheck(benchmark::State& state) {
  fs::path root = scratch("npm");
  fs::create_directories(root / "bin");
  std::ofstream(root / "bin/npm") << "#!/bin/sh\necho 1.0.120\n";
  fs::permissions(root / "bin/npm", fs::perms::owner_all);
  CliVersionSources sources;
  // The fake npm needs nothing else on this path: its interpreter is absolute and echo is built
  // into the shell.
  sources.npm.path_var = (root / "bin").string();
  sources.npm.cwd = root;
  // Older than the 1.0.120 that the fake npm prints, for whichever provider is asked, so there is
  // a newer version to find.
  sources.installed = [](agent::bridge::Provider) { return std::optional<std::string>("1.0.113"); };
  for (auto _ : state) {
    CliUpdatesSlot slot;
    cli_version_check(sources, slot);
    benchmark::DoNotOptimize(slot.offers);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_CliVersionCheck)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
