// The planner store: loading, a locked save, the application's merging commit and
// store equality on 10,000 todos, 2,000 cards and 5,000 events; and tools/call round
// trips against the stdio server (bwprobe mcp-serve) on a small and that large store.
// BRACKWIN_BENCH_QUICK=1 shrinks the large store.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/piped_child.h"
#include "brackwin_core/file_lock.h"
#include "brackwin_core/workspace_store.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
namespace ws = brackwin_core::workspace_store;
using namespace std::chrono_literals;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

ws::WorkspaceStore make_store(int todos, int cards, int events) {
  ws::WorkspaceStore store;
  for (int i = 0; i < todos; ++i) {
    store.todos.push_back({"Write the release notes for build " + std::to_string(i), i % 3 == 0,
                           i % 2 == 0 ? std::optional<std::string>("2025-03-" + std::to_string(1 + i % 28)) : std::nullopt,
                           i % 7 == 0 ? std::optional<uint8_t>(i % 6) : std::nullopt, static_cast<uint8_t>(i % 4)});
  }
  // Cards go round the three columns in turn: 2,000 cards give 667, 667 and 666.
  for (int i = 0; i < cards; ++i) store.kanban_add(static_cast<size_t>(i % 3), "Card number " + std::to_string(i));
  // Month and day advance together and repeat after 84 events, so 5,000 events share 84 dates,
  // about 60 on each. Every second event has no time.
  for (int i = 0; i < events; ++i) {
    store.event_add_at("2025-" + std::to_string(1 + i % 12) + "-" + std::to_string(1 + i % 28),
                       i % 2 == 0 ? std::optional<std::string_view>("10:30") : std::nullopt,
                       "Meeting " + std::to_string(i));
  }
  return store;
}

ws::WorkspaceStore large_store() { return quick() ? make_store(100, 20, 50) : make_store(10000, 2000, 5000); }

void BM_WorkspaceLoad(benchmark::State& state) {
  testsupport::TempDir dir;
  const fs::path path = dir / "workspace.json";
  // `SkipWithError` only marks the run as failed and does not leave the function, hence the return
  // before the loop.
  if (!ws::save(path, large_store()).ok()) return state.SkipWithError("save failed");
  for (auto _ : state) {
    auto store = ws::load(path);
    if (!store) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(store);
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_WorkspaceLoad)->Unit(benchmark::kMillisecond);

void BM_WorkspaceLockSaveRelease(benchmark::State& state) {
  testsupport::TempDir dir;
  const fs::path path = dir / "workspace.json";
  const auto store = large_store();
  for (auto _ : state) {
    // Held until the end of the loop body, so the save happens under the lock and each iteration
    // pays for taking and releasing it.
    auto lock = brackwin_core::file_lock::FileLock::acquire(ws::lock_path_for(path));
    if (!ws::save(path, store).ok()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_WorkspaceLockSaveRelease)->Unit(benchmark::kMillisecond);

// The file changed under the window: a few edits on each side, merged and written.
void BM_WorkspaceCommitLocalMerge(benchmark::State& state) {
  testsupport::TempDir dir;
  const fs::path path = dir / "workspace.json";
  // The common ancestor of both sides. `local` and `theirs` start as copies of it and are edited
  // separately, which lets the commit tell whose change is whose.
  const auto base = large_store();
  auto local = base;
  local.todos[5].done = !local.todos[5].done;
  local.todos.insert(local.todos.begin() + 40, {"mine", false, std::nullopt, std::nullopt, 0});
  local.kanban.move_card(0, 3, 1);
  local.kanban_add(2, "mine");
  local.event_remove(7);
  auto theirs = base;
  theirs.todos.erase(theirs.todos.begin() + 2);
  theirs.kanban_add(2, "theirs");
  theirs.kanban.move_card(1, 0, 1);
  theirs.event_add_at("2025-05-05", std::nullopt, "theirs");
  for (auto _ : state) {
    state.PauseTiming();
    // The commit writes its result to this same path. Without putting `theirs` back, later
    // iterations would merge into an already merged file. The reset is kept out of the timing.
    if (!ws::save(path, theirs).ok()) state.SkipWithError("save failed");
    state.ResumeTiming();
    auto written = ws::commit_local(path, base, local);
    if (!written.ok()) state.SkipWithError("commit failed");
  }
}
BENCHMARK(BM_WorkspaceCommitLocalMerge)->Unit(benchmark::kMillisecond);

void BM_WorkspaceEquality(benchmark::State& state) {
  const auto a = large_store();
  // An equal copy offers no early difference to stop at, so the comparison has to go through the
  // whole store.
  const auto b = a;
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_WorkspaceEquality)->Unit(benchmark::kMicrosecond);

// Request written -> response line read, against a running server process.
void round_trip(benchmark::State& state, const char* tool, bool large) {
  const fs::path probe = testsupport::bwprobe_path();
  if (!fs::exists(probe)) return state.SkipWithError("bwprobe not built");
  testsupport::TempDir dir;
  // For the small case no file is written, and the server starts on an empty data directory.
  if (large && !ws::save(dir / "workspace.json", large_store()).ok()) return state.SkipWithError("save failed");
  base::process::Command command({probe.string(), "mcp-serve"});
  // Set for the child only; the environment of the benchmark process stays as it is.
  command.env.push_back({"BRACKWIN_DATA_DIR", dir.path().string()});
  command.stdin_mode = base::process::Stdio::Pipe;
  auto child = base::process::PipedChild::spawn(command);
  if (!child.ok()) return state.SkipWithError("spawn failed");
  // One message per line, so the newline ends the request. Both tools are sent the same arguments,
  // and the id can repeat because just one request is open at a time.
  const std::string request = std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")") +
                              tool + R"(","arguments":{"title":"bench"}}})" "\n";
  // The first answer also waits for the process to start; it is not counted.
  const std::string warm_up = R"({"jsonrpc":"2.0","id":0,"method":"tools/list"})" "\n";
  // The answer must be read here too, or the first timed read would return it and every later
  // answer would be one behind.
  if (!child.value().write(warm_up, base::process::deadline_in(10s)).ok() ||
      !child.value().out().read_line(base::process::deadline_in(10s)).ok()) {
    return state.SkipWithError("server did not start");
  }
  for (auto _ : state) {
    if (!child.value().write(request, base::process::deadline_in(10s)).ok()) state.SkipWithError("write failed");
    auto line = child.value().out().read_line(base::process::deadline_in(10s));
    // A read can succeed and still bring no line, so both the status and the value are checked.
    if (!line.ok() || !line.value()) state.SkipWithError("no answer");
  }
  // Closing the pipe first gives the server its end of input; the wait then lasts at most 10
  // seconds.
  child.value().close_stdin();
  child.value().wait_for(10s);
}

void BM_McpKanbanListSmall(benchmark::State& state) { round_trip(state, "kanban_list", false); }
void BM_McpKanbanAddSmall(benchmark::State& state) { round_trip(state, "kanban_add", false); }
// Sends the same request as the small case, so the difference in time comes from the size of the
// stored file.
void BM_McpKanbanAddLarge(benchmark::State& state) { round_trip(state, "kanban_add", true); }
BENCHMARK(BM_McpKanbanListSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_McpKanbanAddSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_McpKanbanAddLarge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
