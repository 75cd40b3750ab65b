// The gateway client's hot paths: reading a long stream of small deltas from a loopback
// fake through the sink, writing the request body of a large history, and capping a
// large tool output. BRACKWIN_BENCH_QUICK=1 shrinks the fixtures for CTest.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "agent/model/model.h"
#include "agent/output_cap.h"
#include "agent/relay_llm.h"
#include "base/json.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

struct Never : agent::Cancel {
  bool is_cancelled() const override { return false; }
};

void BM_StreamDeltas(benchmark::State& state) {
  const size_t deltas = quick() ? 2000 : 100000;
  // The whole answer is built once and sent in 64 KiB chunks, so the fake is not what
  // is measured.
  std::string body;
  for (size_t i = 0; i < deltas; ++i) {
    body += R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"tok)" +
            std::to_string(i % 100) + R"( "}}]})" "\n\n";
  }
  body += "data: [DONE]\n\n";
  testsupport::HttpServer server([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.start_chunked(200);
    for (size_t at = 0; at < body.size(); at += 65536) c.chunk(std::string_view(body).substr(at, 65536));
    c.end_chunked();
  });
  testsupport::ScopedEnv env("BRACKWIN_RELAY", server.url() + "/v1");
  auto llm = std::move(agent::RelayLlm::create("flow", "tok")).value();
  size_t pieces = 0;
  for (auto _ : state) {
    auto r = llm->turn("", {}, {}, Never{}, [&](std::string_view s) { pieces += !s.empty(); });
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * deltas));
  state.counters["deltas"] = static_cast<double>(deltas);
}
BENCHMARK(BM_StreamDeltas)->Unit(benchmark::kMillisecond);

void BM_RequestBody(benchmark::State& state) {
  // About 250,000 bytes of history with 200 tool results.
  std::vector<agent::Message> history;
  const std::string output(1000, 'o');
  for (int i = 0; i < 200; ++i) {
    std::string id = "call_" + std::to_string(i);
    history.push_back({agent::Role::Assistant,
                       {agent::text_block("checking the file"),
                        agent::tool_use_block(id, "read_file", agent::Json{{"path", "src/module_" + std::to_string(i) + ".rs"}})}});
    history.push_back({agent::Role::User, {agent::tool_result_block(id, output + "\n한국어 출력", false)}});
  }
  testsupport::ScopedEnv env("BRACKWIN_RELAY", "http://127.0.0.1:9/v1");
  auto llm = std::move(agent::RelayLlm::create("logic", "tok")).value();
  size_t bytes = 0;
  for (auto _ : state) {
    agent::Json body = llm->request_body("system", history, {});
    agent::apply_sampling_override(body, *llm);
    std::string text = base::json::compact(body);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RequestBody)->Unit(benchmark::kMillisecond);

void BM_CapOutput(benchmark::State& state) {
  std::string text;
  const size_t size = quick() ? 1000000 : 10 * 1024 * 1024;
  while (text.size() < size) text += "line of output with 한글 text\n";
  for (auto _ : state) {
    std::string capped = agent::cap_output(text);
    benchmark::DoNotOptimize(capped);
  }
  state.counters["input_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_CapOutput)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
