// The built-in agent worker's hot paths: turn-loop steps against a fake model and
// against the gateway client on a loopback fake (tool time is nothing: a no-op tool
// behind the gate and the chains), one stream piece appended under its lock, the
// tick's copy of a 32 KB stream into a message, and the wake-up of a worker waiting
// for approval. BRACKWIN_BENCH_QUICK=1 shrinks the fixtures for CTest.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "agent/approval.h"
#include "agent/fs_tools.h"
#include "agent/gated_tools.h"
#include "agent/pane_state.h"
#include "agent/relay_llm.h"
#include "agent/worker.h"
#include "base/json.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

using namespace agent;

// Only the first character is tested, so "0" and "00" both mean full size.
bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

class NoopTools final : public Tools {
 public:
  // The name must match the one in the fake model's tool call and in the gateway's canned answer,
  // or the calls would not reach this tool.
  std::vector<ToolDef> defs() const override { return {ToolDef{"noop", "nothing", Json{{"type", "object"}}}}; }
  ToolOutput run(std::string_view, const Json&) const override { return {"ok", false}; }
};

// Asks for the no-op tool in every turn.
class ToolLoopLlm final : public Llm {
 public:
  // The history is ignored and the stop reason is a tool call on every turn. The model never gives
  // a final answer, so a run goes on until its step limit, which is what lets the benchmarks count
  // `steps` items per run.
  base::Result<LlmResponse> turn(std::string_view, const std::vector<Message>&, const std::vector<ToolDef>&,
                                 const Cancel&, const TextSink& sink) const override {
    sink("step ");
    return LlmResponse{{text_block("step "), tool_use_block("c", "noop", Json{{"x", 1}})}, StopReason::tool_use()};
  }
  uint64_t total_tokens() const override { return 0; }
};

// The order of the members matters. They are built from top to bottom, and the later ones take the
// earlier ones: `files` needs `root`, `chain` needs `files` and `noop`, and `gate` needs `chain`
// and `yes`. Destruction runs in reverse, so the directory goes last.
struct Gate {
  testsupport::TempDir root;
  FsTools files{root.path()};
  NoopTools noop;
  ChainedTools chain{files, noop};
  // Answers at once, so the gate's own cost is measured without any waiting.
  struct Yes final : Approver {
    bool approve(std::string_view, std::string_view) const override { return true; }
  } yes;
  GatedTools gate{chain, yes};
};

void BM_TurnLoopStepFakeLlm(benchmark::State& state) {
  const uint32_t steps = quick() ? 20 : 200;
  Gate g;
  ToolLoopLlm llm;
  std::atomic<bool> stop{false};
  StreamBuffer stream;
  for (auto _ : state) {
    // A fresh history with one user message gives every iteration the same starting point, and
    // clearing the stream keeps text from piling up between runs.
    std::vector<Message> history{{Role::User, {text_block("go")}}};
    stream.clear();
    auto st = run_agent(llm, g.gate, g.chain.defs(), "system", history, stop, steps,
                        [&](std::string_view s) { stream.append(s); });
    benchmark::DoNotOptimize(st);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * steps));
  // The rate is inverted to give time per step, and its value is in seconds: a run of 200 steps
  // taking 1 ms yields 1 ms / 200, or 0.000005.
  state.counters["per_step_us"] = benchmark::Counter(static_cast<double>(state.iterations() * steps),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                     benchmark::Counter::kIs1000);
}
BENCHMARK(BM_TurnLoopStepFakeLlm)->Unit(benchmark::kMillisecond);

void BM_TurnLoopStepGateway(benchmark::State& state) {
  const uint32_t steps = quick() ? 5 : 50;
  // A streamed answer in four events: a piece of text, a complete tool call, the finish reason and
  // the end marker. The arguments are JSON inside a JSON string, hence the double escaping.
  const std::string answer =
      "data: {\"choices\":[{\"delta\":{\"content\":\"step \"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":{\"name\":\"noop\","
      "\"arguments\":\"{\\\"x\\\":1}\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"
      "data: [DONE]\n\n";
  // The handler captures `answer` by reference, so the string has to be declared before the server
  // and outlive it. The request is not looked at, so every turn gets the same reply.
  testsupport::HttpServer server([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.start_chunked(200);
    c.chunk(answer);
    c.end_chunked();
  });
  // Locals are destroyed in reverse order, so the client declared below goes before the server it
  // talks to.
  testsupport::ScopedEnv env("BRACKWIN_RELAY", server.url() + "/v1");
  auto llm = std::move(RelayLlm::create("flow", "tok")).value();
  Gate g;
  std::atomic<bool> stop{false};
  StreamBuffer stream;
  for (auto _ : state) {
    std::vector<Message> history{{Role::User, {text_block("go")}}};
    stream.clear();
    auto st = run_agent(*llm, g.gate, g.chain.defs(), "system", history, stop, steps,
                        [&](std::string_view s) { stream.append(s); });
    if (!st.ok()) state.SkipWithError(st.error().outermost().c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * steps));
}
// Much of a step is spent waiting on the loopback connection, which the processor time of this
// thread would leave out.
BENCHMARK(BM_TurnLoopStepGateway)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamAppend(benchmark::State& state) {
  StreamBuffer stream;
  const std::string piece = "a token ";
  for (auto _ : state) {
    stream.append(piece);
    // Bounds memory over millions of iterations. With 8 bytes a piece, about 131,000 appends pass
    // between two clears, so the clearing hardly shows in the average.
    if (stream.text.size() > (1u << 20)) stream.clear();
  }
}
BENCHMARK(BM_StreamAppend);

void BM_SyncStream32K(benchmark::State& state) {
  StreamBuffer stream;
  // 32,000 + 1 + 700 bytes make 32,701, split into one very long line and a shorter last line with
  // no newline.
  stream.append(std::string(32000, 'x') + "\n" + std::string(700, 'y'));
  brackwin_core::state::Conversation conversation{{brackwin_core::state::ChatRole::User, "q"},
                                                  {brackwin_core::state::ChatRole::Assistant, ""}};
  for (auto _ : state) {
    conversation.back().text.resize(1);  // differs, keeps its capacity like a growing reply
    benchmark::DoNotOptimize(sync_ai_stream(stream, conversation));
  }
}
BENCHMARK(BM_SyncStream32K);

void BM_ApprovalWakeUp(benchmark::State& state) {
  auto perm = std::make_shared<PermState>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  GuiApprover approver(perm, stop);
  std::atomic<bool> finished{false};
  std::atomic<int64_t> returned_ns{0};
  std::atomic<int> answered{0};
  std::thread worker([&] {
    while (!finished) {
      // A refusal is not counted. It leads back to the loop condition, which is how the thread
      // gets out at the end.
      if (!approver.approve("bash", "ls")) continue;
      // The time is stored before the counter goes up. The main thread waits for the counter and
      // then reads the time, so the reverse order could hand it the stamp of an earlier round.
      returned_ns = std::chrono::steady_clock::now().time_since_epoch().count();
      ++answered;
    }
  });
  for (auto _ : state) {
    while (!pending_request(*perm)) std::this_thread::yield();
    // Read before the request is resolved. Taken afterwards, it could already include this answer,
    // and the wait below would not end.
    const int before = answered.load();
    const auto t0 = std::chrono::steady_clock::now();
    resolve_permission(*perm, true);
    while (answered.load() == before) std::this_thread::yield();
    // Both sides use the raw tick count of the same clock, so the time point is rebuilt without
    // any unit conversion.
    const auto t1 = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(returned_ns.load()));
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  // Set before `stop`, so a worker released by the stop flag finds the loop finished. The join
  // must come before the locals that the thread uses by reference go away.
  finished = true;
  stop->store(true);
  worker.join();
}
BENCHMARK(BM_ApprovalWakeUp)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
