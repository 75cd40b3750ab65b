// Lock files and atomic JSON writes: an uncontended lock cycle, and writing a session
// index of 5,000 entries (about 750 KB). BRACKWIN_BENCH_QUICK=1 shrinks the index.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/json.h"
#include "brackwin_core/file_lock.h"
#include "brackwin_core/session.h"
#include "testsupport/testsupport.h"

namespace {

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

// The lock is a local of the loop body, so its destructor runs at the end of each iteration and
// the next acquire meets no other holder. That release is part of the measured time.
void BM_FileLockAcquireRelease(benchmark::State& state) {
  testsupport::TempDir dir;
  const auto path = dir / "sessions" / "_index.lock";
  for (auto _ : state) {
    auto lock = brackwin_core::file_lock::FileLock::acquire(path);
    if (!lock.held()) state.SkipWithError("lock not taken");
  }
}
BENCHMARK(BM_FileLockAcquireRelease)->Unit(benchmark::kMicrosecond);

// Builds the entries as plain JSON objects, without the session types. Projects repeat after 40
// entries, while label, uuid and time differ in each.
base::json::Json make_index(int entries) {
  base::json::Json index = base::json::Json::array();
  for (int i = 0; i < entries; ++i) {
    base::json::Json e = base::json::Json::object();
    e["project"] = "/home/user/projects/app-" + std::to_string(i % 40);
    e["label"] = "Refactor the session index " + std::to_string(i);
    // Starting from a twelve-digit number keeps the last group at twelve digits for every index
    // used here, so all uuids have the same length: entry 7 ends in 100000000007.
    e["uuid"] = "0f3a9c2e-5b7d-4a10-8e2f-" + std::to_string(100000000000 + i);
    e["msg_count"] = i % 300;
    e["updated_at"] = 1765700000000 + i;
    index.push_back(std::move(e));
  }
  return index;
}

void BM_AtomicWriteSessionIndex(benchmark::State& state) {
  testsupport::TempDir dir;
  const auto path = dir / "sessions" / "_index.json";
  const base::json::Json index = make_index(quick() ? 50 : 5000);
  // Measured once before the loop, from the pretty-printed text, so that the extra serialisation
  // is not timed. Both the throughput and the `file_bytes` counter rest on this size.
  const size_t bytes = base::json::pretty(index).size();
  for (auto _ : state) {
    auto st = brackwin_core::session::atomic_write_json(path, index, "idx");
    if (!st.ok()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AtomicWriteSessionIndex)->Unit(benchmark::kMillisecond);

// The in-memory part of the write above, to tell serialisation from file-system time.
void BM_PrettySessionIndex(benchmark::State& state) {
  // Same entry counts as in the write benchmark, so the two times can be subtracted.
  const base::json::Json index = make_index(quick() ? 50 : 5000);
  for (auto _ : state) benchmark::DoNotOptimize(base::json::pretty(index));
}
BENCHMARK(BM_PrettySessionIndex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
