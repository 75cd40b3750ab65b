// Secondary windows and session saves: a window's state record (4 panes of 500
// messages of 1 kB) copied for the writer and written by it, registering in an index of 100 ids, and a session save of 10,000
// messages taken and flushed (the copy on the caller's thread, the writes on the
// writer's). BRACKWIN_BENCH_QUICK=1 shrinks the records.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "brackwin_core/session_persistence.h"
#include "brackwin_core/window_state.h"
#include "testsupport/testsupport.h"

namespace {

namespace session = brackwin_core::session;
namespace ws = brackwin_core::window_state;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

class DataDir {
 public:
  DataDir() : env_("BRACKWIN_DATA_DIR", dir_.path().string()) {}

 private:
  testsupport::TempDir dir_;
  testsupport::ScopedEnv env_;
};

Conversation conversation(size_t messages, size_t bytes) {
  Conversation out;
  for (size_t i = 0; i < messages; ++i) {
    out.push_back({i % 2 ? ChatRole::Assistant : ChatRole::User, std::string(bytes, static_cast<char>('a' + i % 26))});
  }
  return out;
}

ws::WindowState big_record() {
  ws::WindowState record;
  record.split_layout = "quad";
  const size_t messages = quick() ? 20 : 500;
  for (int pane = 0; pane < 4; ++pane) {
    record.pane_roots.push_back("/work/project-" + std::to_string(pane));
    record.pane_mode.push_back("brak");
    record.pane_model_mode.push_back("flow");
    record.pane_cli_session.push_back(std::nullopt);
    record.panes_messages.push_back(conversation(messages, 1000));
  }
  return record;
}

// What the UI thread pays: the record copied into the session save's snapshot.
void BM_WindowStateCopy(benchmark::State& state) {
  const ws::WindowState record = big_record();
  for (auto _ : state) {
    ws::WindowState copy = record;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_WindowStateCopy)->Unit(benchmark::kMillisecond);

// The writer's part: serialising and writing the state file.
void BM_SaveWindowState(benchmark::State& state) {
  DataDir dir;
  const ws::WindowState record = big_record();
  for (auto _ : state) {
    if (!ws::save("w12b7-17d3f0c2a1b4e000-0", record).ok()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveWindowState)->Unit(benchmark::kMillisecond);

void BM_RegisterInIndexOf100(benchmark::State& state) {
  DataDir dir;
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.push_back("w" + std::to_string(i) + "-17d3f0c2a1b4e000-0");
  if (!ws::save_index(ids).ok()) std::abort();
  for (auto _ : state) ws::register_window(ids[50]);
}
BENCHMARK(BM_RegisterInIndexOf100)->Unit(benchmark::kMicrosecond);

session::SessionSnapshot big_snapshot() {
  session::SessionSnapshot s;
  s.visible = conversation(quick() ? 200 : 10000, 200);
  s.panes = {s.visible};
  s.session = session::SessionKey{"app", "long"};
  return s;
}

void BM_SessionSaveTakeSnapshot(benchmark::State& state) {
  const session::SessionSnapshot source = big_snapshot();
  for (auto _ : state) {
    session::SessionSnapshot copy = source;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SessionSaveTakeSnapshot)->Unit(benchmark::kMillisecond);

void BM_SessionSaveWritten(benchmark::State& state) {
  DataDir dir;
  session::SessionPersistence store;
  const session::SessionSnapshot source = big_snapshot();
  for (auto _ : state) {
    store.save(source);
    if (!session::SessionPersistence::flush()) state.SkipWithError("flush timed out");
  }
}
BENCHMARK(BM_SessionSaveWritten)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
