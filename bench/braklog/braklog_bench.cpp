// Logger throughput with standard error on /dev/null, and the cost of a record the
// filter rejects.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "braklog/braklog.h"
#include "testsupport/testsupport.h"

namespace {

void BM_LogInfoRecord(benchmark::State& state) {
  int64_t n = 0;
  for (auto _ : state) braklog::info("brackwin_core::session", "saved session {} with {} messages", ++n, 42);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogInfoRecord)->UseRealTime();
BENCHMARK(BM_LogInfoRecord)->Threads(4)->UseRealTime();

void BM_RejectedRecord(benchmark::State& state) {
  int64_t n = 0;
  for (auto _ : state) BRAKLOG_DEBUG("relay::quic::socket", "packet {} dropped", ++n);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RejectedRecord);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The log file goes to a scratch directory; standard error to /dev/null.
  testsupport::TempDir dir;
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  unsetenv("BRACKWIN_LOG");
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, STDERR_FILENO);
  close(null);
  braklog::init();
  benchmark::RunSpecifiedBenchmarks();
  dup2(saved, STDERR_FILENO);
  benchmark::Shutdown();
  return 0;
}
