// Publishing on the relay tap: with nobody listening, with two receivers (with and
// without wake-up hooks), and from eight threads at once while a receiver never reads.
// The wire codec: decoding a large Send, encoding session and message replies, and the
// frame of one streamed delta.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "relay/fbs/codec.h"
#include "relay/fbs/peer.h"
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

void BM_PublishTwoReceiversWithWakeHooks(benchmark::State& state) {
  RelayTap tap;
  // What an event loop passes: a flag set by the first publish until the loop drains.
  std::atomic<bool> pending_a{false};
  std::atomic<bool> pending_b{false};
  Receiver a = tap.subscribe([&] { pending_a.store(true, std::memory_order_relaxed); });
  Receiver b = tap.subscribe([&] { pending_b.store(true, std::memory_order_relaxed); });
  for (auto _ : state) tap.emit_delta("session-1", kDelta);
}
BENCHMARK(BM_PublishTwoReceiversWithWakeHooks);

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

void BM_DecodeSend64KiB(benchmark::State& state) {
  const std::string text(65536 - 64, 'w');
  const std::vector<uint8_t> bytes = relay::fbs::peer::encode_request(relay::request::Send{"session-1", text});
  for (auto _ : state) benchmark::DoNotOptimize(relay::fbs::decode_request(bytes));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DecodeSend64KiB)->Unit(benchmark::kMicrosecond);

// The same size in Korean: every byte goes through the full UTF-8 check.
void BM_DecodeSend64KiBKorean(benchmark::State& state) {
  std::string text;
  while (text.size() + 3 <= 65536 - 64) text += "한";
  const std::vector<uint8_t> bytes = relay::fbs::peer::encode_request(relay::request::Send{"session-1", text});
  for (auto _ : state) benchmark::DoNotOptimize(relay::fbs::decode_request(bytes));
}
BENCHMARK(BM_DecodeSend64KiBKorean)->Unit(benchmark::kMicrosecond);

void BM_EncodeSessions100(benchmark::State& state) {
  relay::response::Sessions reply;
  for (int i = 0; i < 100; ++i) {
    reply.sessions.push_back(relay::SessionInfo{"claude:3f6a9c1e-0000-4000-8000-" + std::to_string(100000000000 + i),
                                                "Refactor the settings loader and its tests",
                                                "/Users/dev/projects/brackwin", 1700000000000.0 + i,
                                                1700000000000.0 + i});
  }
  const relay::ControlResponse response = reply;
  for (auto _ : state) benchmark::DoNotOptimize(relay::fbs::encode_response(response));
}
BENCHMARK(BM_EncodeSessions100)->Unit(benchmark::kMicrosecond);

void BM_EncodeMessages10000(benchmark::State& state) {
  // 10,000 messages with 2 MiB of text in all.
  relay::response::Messages reply;
  const std::string text((2u << 20) / 10000, 't');
  for (int i = 0; i < 10000; ++i) {
    reply.messages.push_back(
        relay::Message{std::to_string(i), static_cast<uint8_t>(i % 2), {relay::MsgPart{"text", text, std::nullopt}}});
  }
  const relay::ControlResponse response = reply;
  for (auto _ : state) benchmark::DoNotOptimize(relay::fbs::encode_response(response));
}
BENCHMARK(BM_EncodeMessages10000)->Unit(benchmark::kMillisecond);

void BM_EncodeEventFrame64(benchmark::State& state) {
  const relay::Event event{"claude:3f6a9c1e-0000-4000-8000-000000000001", std::string(64, 'd'), std::nullopt, false};
  for (auto _ : state) benchmark::DoNotOptimize(relay::fbs::encode_event_frame(event));
}
BENCHMARK(BM_EncodeEventFrame64);

}  // namespace

BENCHMARK_MAIN();
