// Rebuilding a damaged session index from 1,000 session files of 20 messages each, in 40
// project folders: list the folders, read and parse every file, title it and write the
// new index (the damaged one kept aside first). Each iteration damages the index again.
// BRACKWIN_BENCH_QUICK=1 shrinks the store to 50 files.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "brackwin_core/chat_session.h"
#include "brackwin_core/session.h"
#include "braklog/keep_aside.h"
#include "testsupport/testsupport.h"

namespace {

namespace session = brackwin_core::session;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

void BM_RebuildIndexFromSessionFiles(benchmark::State& state) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv env("BRACKWIN_DATA_DIR", dir.path().string());
  const int files = quick() ? 50 : 1000;
  for (int i = 0; i < files; ++i) {
    const std::string project = "workspace-" + std::to_string(i % 40);
    const std::string prompt = "Refactor the session store and its index, part " + std::to_string(i);
    Conversation c;
    for (int m = 0; m < 10; ++m) {
      c.push_back({ChatRole::User, m == 0 ? prompt : std::string(200, 'u')});
      c.push_back({ChatRole::Assistant, std::string(400, 'a')});
    }
    if (!session::save_one_session(project, prompt, c).ok()) std::abort();
  }
  for (auto _ : state) {
    state.PauseTiming();
    testsupport::write_file(session::index_path(), "[{\"project\": ");
    state.ResumeTiming();
    if (!session::repair_index()) state.SkipWithError("nothing rebuilt");
    state.PauseTiming();
    if (session::load_index().size() != static_cast<size_t>(files)) state.SkipWithError("sessions missing");
    braklog::take_record_notices();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RebuildIndexFromSessionFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
