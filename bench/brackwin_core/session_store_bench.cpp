// The chat-session store on a large index: saving one session into an index of 5,000
// entries (write the session file, lock, read, change, atomic write of the index),
// reading that index, and the migration check without a legacy file (one status
// query). BRACKWIN_BENCH_QUICK=1 shrinks the index.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "brackwin_core/chat_session.h"
#include "brackwin_core/legacy_sessions.h"
#include "testsupport/testsupport.h"

namespace {

namespace session = brackwin_core::session;
using brackwin_core::state::ChatRole;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

// A data directory holding an index of `entries` sessions (no session files needed).
class Store {
 public:
  explicit Store(int entries) : env_("BRACKWIN_DATA_DIR", dir_.path().string()) {
    std::vector<session::SessionMeta> index;
    for (int i = 0; i < entries; ++i) {
      const std::string project = "workspace-" + std::to_string(i % 40);
      const std::string label = "Refactor the session store and its index, part " + std::to_string(i);
      index.push_back({project, label, session::session_uuid(project, label),
                       static_cast<uint64_t>(i % 300), 1765700000000ULL + i});
    }
    if (!session::save_index(index).ok()) std::abort();
  }

 private:
  testsupport::TempDir dir_;
  testsupport::ScopedEnv env_;
};

int index_size() { return quick() ? 50 : 5000; }

void BM_SaveOneSession(benchmark::State& state) {
  Store store(index_size());
  const brackwin_core::state::Conversation conversation(
      20, {ChatRole::Assistant, std::string(400, 'x')});
  // An existing entry in the middle of the index: found, refreshed, written back.
  const std::string label = "Refactor the session store and its index, part " + std::to_string(index_size() / 2);
  const std::string project = "workspace-" + std::to_string((index_size() / 2) % 40);
  for (auto _ : state) {
    if (!session::save_one_session(project, label, conversation).ok()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveOneSession)->Unit(benchmark::kMillisecond);

void BM_LoadIndex(benchmark::State& state) {
  Store store(index_size());
  for (auto _ : state) {
    auto index = session::load_index();
    if (index.size() != static_cast<size_t>(index_size())) state.SkipWithError("index lost entries");
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond);

void BM_MaybeMigrateWithoutLegacyFile(benchmark::State& state) {
  Store store(1);
  for (auto _ : state) session::maybe_migrate();
}
BENCHMARK(BM_MaybeMigrateWithoutLegacyFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
