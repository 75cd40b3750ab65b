// The CLI bridge's hot paths: parsing agent lines (huge tool results and typical
// assistant lines), cleaning status tags, draining queued events on the window tick,
// handing a large prompt to the writer thread, and the stdout reader's throughput.
// BRACKWIN_BENCH_QUICK=1 shrinks the fixtures for CTest.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "agent/bridge/claude_events.h"
#include "agent/bridge/cli_bridge.h"
#include "agent/bridge/codex_events.h"
#include "agent/bridge/readers.h"
#include "base/json.h"

namespace {

using namespace agent::bridge;
using base::json::Json;

// Unset, empty or starting with "0" means full-size fixtures; other values select the small ones,
// so "1" and even "false" both shrink them.
bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

// 1 MiB in quick mode, 10 MiB otherwise. This is the size of the text before JSON encoding.
size_t big_size() { return quick() ? (size_t{1} << 20) : size_t{10} << 20; }

std::string tool_result_text(size_t size) {
  std::string text;
  // Whole 49-byte lines are appended until `size` is reached, so the text can run at most 48 bytes
  // past it. The extra 64 bytes hold that overshoot without a reallocation.
  text.reserve(size + 64);
  while (text.size() < size) text += "line of tool output with <b>markup</b> and words\n";
  return text;
}

void BM_ParseClaudeToolResultLine(benchmark::State& state) {
  Json block = Json::object({{"type", "tool_result"}, {"tool_use_id", "t1"}});
  block["content"] = tool_result_text(big_size());
  Json line = Json::object({{"type", "user"}});
  line["message"] = Json::object({{"role", "user"}});
  line["message"]["content"] = Json::array({block});
  const std::string text = base::json::compact(line);
  for (auto _ : state) benchmark::DoNotOptimize(parse_claude_event(text));
  // The rate counts the encoded line, which is longer than the tool text because JSON writes each
  // newline as two characters.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseClaudeToolResultLine)->Unit(benchmark::kMillisecond);

void BM_ParseCodexOutputLine(benchmark::State& state) {
  Json payload = Json::object({{"type", "function_call_output"}});
  payload["output"] = tool_result_text(big_size());
  Json line = Json::object({{"type", "response_item"}});
  line["payload"] = payload;
  const std::string text = base::json::compact(line);
  for (auto _ : state) benchmark::DoNotOptimize(parse_codex_event(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCodexOutputLine)->Unit(benchmark::kMillisecond);

// Repeats a 56-byte sentence past `size`, then cuts to exactly `size` bytes: for 900, 17 copies
// make 952 and the last 52 are dropped. The text holds nothing that JSON must escape, so its
// encoded length is the same.
std::string words(size_t size) {
  std::string s;
  while (s.size() < size) s += "Here is some ordinary assistant prose, nothing special. ";
  return s.substr(0, size);
}

void BM_ParseClaudeAssistantLine1k(benchmark::State& state) {
  Json line = Json::object({{"type", "assistant"}});
  line["message"] = Json::object({{"role", "assistant"}});
  line["message"]["content"] = Json::array({Json::object({{"type", "text"}, {"text", words(900)}})});
  const std::string text = base::json::compact(line);
  for (auto _ : state) benchmark::DoNotOptimize(parse_claude_event(text));
}
BENCHMARK(BM_ParseClaudeAssistantLine1k)->Unit(benchmark::kMicrosecond);

void BM_ParseCodexMessageLine1k(benchmark::State& state) {
  Json line = Json::object({{"type", "item.completed"}});
  line["item"] = Json::object({{"id", "i1"}, {"type", "agent_message"}, {"text", words(900)}});
  const std::string text = base::json::compact(line);
  for (auto _ : state) benchmark::DoNotOptimize(parse_codex_event(text));
}
BENCHMARK(BM_ParseCodexMessageLine1k)->Unit(benchmark::kMicrosecond);

void BM_CleanCliNoiseTags(benchmark::State& state) {
  std::string text;
  const size_t tags = 10000;
  // 1000000 / 10000 - 40 leaves 60 filler bytes. With 27 bytes of tags and a space, each repeat is
  // 88 bytes and the whole input 880,000. Raising `tags` to 25000 or more would take the unsigned
  // subtraction to zero or wrap it around.
  const std::string filler(1000000 / tags - 40, 'x');
  for (size_t i = 0; i < tags; ++i) text += "<task_status>" + filler + "</task_status> ";
  for (auto _ : state) benchmark::DoNotOptimize(clean_cli_noise(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CleanCliNoiseTags)->Unit(benchmark::kMillisecond);

void BM_CleanCliNoiseNoTags(benchmark::State& state) {
  const std::string text = words(1000000);
  for (auto _ : state) benchmark::DoNotOptimize(clean_cli_noise(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CleanCliNoiseNoTags)->Unit(benchmark::kMicrosecond);

// What `poll` does with a full queue: drain the channel and apply the turn-end rule.
void BM_DrainQueuedEvents(benchmark::State& state) {
  auto [tx, rx] = make_channel<BridgeEvent>();
  // `seen` and `owed` live outside the loop, so the turn-end rule carries its state from one batch
  // to the next.
  std::atomic<bool> seen{false};
  uint32_t owed = 0;
  for (auto _ : state) {
    // Filling the queue is kept off the clock; only the drain and the turn-end rule are timed.
    state.PauseTiming();
    for (int i = 0; i < 10000; ++i) {
      // Every hundredth event ends a turn, so a batch of 10,000 holds 100 turn ends and 9,900
      // pieces of text.
      if (i % 100 == 99) {
        tx.send(event::TurnDone{});
      } else {
        tx.send(event::AssistantText{"a streamed piece of text"});
      }
    }
    state.ResumeTiming();
    auto events = rx.drain();
    agent::bridge::detail::apply_turn_end_rule(events, seen, owed);
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_DrainQueuedEvents)->Unit(benchmark::kMicrosecond);

void BM_PollEmpty(benchmark::State& state) {
  auto bridge = CliBridge::spawn(Provider::Codex, "/", std::nullopt, 6, std::nullopt);
  if (!bridge.ok()) {
    state.SkipWithError("spawn failed");
    // The loop below dereferences the result, so a failed spawn has to leave here.
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize((*bridge)->poll());
}
BENCHMARK(BM_PollEmpty)->Unit(benchmark::kNanosecond);

// `send` only builds the line and queues it; a child that discards its input stands in
// for Claude.
void BM_SendLargePrompt(benchmark::State& state) {
  // With the signal ignored, a write to a child that has already exited fails with an error
  // instead of killing the benchmark process. The setting is process-wide and stays in force for
  // benchmarks that run later.
  signal(SIGPIPE, SIG_IGN);
  CliHost host{[](base::process::Command& c) { c.argv = {"/bin/sh", "-c", "cat > /dev/null"}; },
               [] { return std::optional<std::string>(); }};
  auto bridge = CliBridge::spawn(Provider::Claude, "/", std::nullopt, 2, std::nullopt, host);
  if (!bridge.ok()) {
    state.SkipWithError("spawn failed");
    return;
  }
  const std::string prompt(size_t{5} << 20, 'p');
  for (auto _ : state) {
    state.PauseTiming();
    // The 5 MiB copy is made with the clock stopped and then moved into `send`, so the copy is not
    // part of the result.
    std::string text = prompt;  // the composer hands its draft over
    state.ResumeTiming();
    (*bridge)->send(std::move(text), {});
  }
}
// The fixed count limits the prompts handed over to 20 × 5 MiB, or 100 MiB, however quickly `send`
// returns.
BENCHMARK(BM_SendLargePrompt)->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_StdoutReaderThroughput(benchmark::State& state) {
  Json line = Json::object({{"type", "item.completed"}});
  line["item"] = Json::object({{"id", "i1"}, {"type", "agent_message"}, {"text", words(940)}});
  const std::string one = base::json::compact(line) + "\n";
  const size_t lines = quick() ? 2000 : 100000;
  std::string all;
  all.reserve(one.size() * lines);
  for (size_t i = 0; i < lines; ++i) all += one;
  for (auto _ : state) {
    int fds[2];
    // Close-on-exec keeps the write end out of any program executed meanwhile; a copy held there
    // would keep the reader from seeing end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    auto [tx, rx] = make_channel<BridgeEvent>();
    spawn_reader(base::UniqueFd(fds[0]), tx, Provider::Codex);
    // A pipe holds far less than `all`, so the writing has its own thread while this one drains
    // events. `fd` is captured by value, and closing it after the last byte is what gives the
    // reader its end of file.
    std::thread writer([&, fd = fds[1]] {
      size_t done = 0;
      while (done < all.size()) {
        ssize_t n = ::write(fd, all.data() + done, all.size() - done);
        if (n <= 0) break;
        // A write to a pipe may take only part of the data, so the next one resumes at `done`.
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    size_t got = 0;
    while (got < lines + 1) {  // every line, then the end the reader adds
      got += rx.drain().size();
      if (got < lines + 1) std::this_thread::yield();
    }
    // The thread borrows `all` and must be joined before its object is destroyed, or the program
    // terminates.
    writer.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}
// The work happens largely on other threads, so the rate is taken from wall time rather than this
// thread's CPU time.
BENCHMARK(BM_StdoutReaderThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
