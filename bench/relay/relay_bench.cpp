// Publishing on the relay tap: with nobody listening, with two receivers, and from
// eight threads at once while a receiver never reads.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "relay/transport/relay_tap.h"

namespace {

using relay::transport::Receiver;
using relay::transport::RelayTap;

const std::string kDelta = "a streamed delta of typical size";

void BM_PublishNoReceiver(benchmark::State& state) {
  RelayTap tap;
  for (auto _ : state) tap.emit_delta("session-1", kDelta);
}
BENCHMARK(BM_PublishNoReceiver);

void BM_PublishTwoReceivers(benchmark::State& state) {
  RelayTap tap;
  Receiver a = tap.subscribe();
  Receiver b = tap.subscribe();
  for (auto _ : state) tap.emit_delta("session-1", kDelta);
}
BENCHMARK(BM_PublishTwoReceivers);

// Eight publishers share one tap; the receiver stalls, so they only ever overwrite.
RelayTap* shared_tap = nullptr;
std::unique_ptr<Receiver> stalled;

void BM_PublishEightThreadsStalledReceiver(benchmark::State& state) {
  if (state.thread_index() == 0) {
    shared_tap = new RelayTap();
    stalled = std::make_unique<Receiver>(shared_tap->subscribe());
  }
  // Benchmark threads start the timed loop together, after thread 0's set-up.
  for (auto _ : state) shared_tap->emit_delta("session-1", kDelta);
  if (state.thread_index() == 0) {
    stalled.reset();
    delete shared_tap;
    shared_tap = nullptr;
  }
}
BENCHMARK(BM_PublishEightThreadsStalledReceiver)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
