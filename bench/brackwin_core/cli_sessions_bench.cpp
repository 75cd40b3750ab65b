// Reading the agents' transcripts: the title from the first 64 KiB of a large Claude
// transcript (stops at the first real user line), all messages of the whole file
// (assistant records grown in place), and a Codex title from a 256 KiB rollout head
// holding no real prompt (every line is read). BRACKWIN_BENCH_QUICK=1 shrinks the file.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/json.h"
#include "brackwin_core/cli_sessions.h"

namespace {

namespace cli = brackwin_core::cli_sessions;
using base::json::Json;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

std::string record(const std::string& role, const Json& content) {
  return base::json::compact(Json{{"type", role},
                                  {"sessionId", "3f6a9c1e-0000-4000-8000-000000000001"},
                                  {"message", {{"role", role}, {"content", content}}}}) +
         "\n";
}

// A transcript of about `bytes`: a synthetic preamble, then turns of a user prompt, an
// assistant text with a tool call, its tool result and a closing assistant text.
const std::string& transcript(size_t bytes) {
  static std::string text;
  if (!text.empty()) return text;
  text.reserve(bytes + 8192);
  text += record("user", "<command-name>/clear</command-name>");
  const std::string prose(900, 'p');
  for (int turn = 0; text.size() < bytes; ++turn) {
    text += record("user", "Please change module " + std::to_string(turn) + " " + prose);
    text += record("assistant", Json::array({Json{{"type", "thinking"}, {"thinking", prose}},
                                             Json{{"type", "text"}, {"text", "Looking at it. " + prose}},
                                             Json{{"type", "tool_use"}, {"id", "t"}, {"name", "Bash"},
                                                  {"input", {{"command", "make -j8"}}}}}));
    text += record("user", Json::array({Json{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", prose}}}));
    text += record("assistant", Json::array({Json{{"type", "text"}, {"text", "Done. " + prose}}}));
  }
  return text;
}

size_t file_size() { return quick() ? (1u << 20) : 50u * 1000 * 1000; }

void BM_TitleFromHead(benchmark::State& state) {
  const std::string head = transcript(file_size()).substr(0, 64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(cli::title_from_transcript(head));
}
BENCHMARK(BM_TitleFromHead)->Unit(benchmark::kMicrosecond);

void BM_MessagesOfWholeFile(benchmark::State& state) {
  const std::string& text = transcript(file_size());
  for (auto _ : state) benchmark::DoNotOptimize(cli::messages_from_transcript(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MessagesOfWholeFile)->Unit(benchmark::kMillisecond);

std::string rollout_line(const std::string& role, const std::string& text) {
  return base::json::compact(Json{{"timestamp", "2026-01-02T10:00:01.000Z"},
                                  {"type", "response_item"},
                                  {"payload", {{"type", "message"},
                                               {"role", role},
                                               {"content", Json::array({Json{{"type", role == "user" ? "input_text" : "output_text"},
                                                                             {"text", text}}})}}}}) +
         "\n";
}

void BM_CodexTitleNoPromptInHead(benchmark::State& state) {
  const std::string prose(900, 'p');
  std::string head;
  while (head.size() < 256 * 1024) {
    head += rollout_line("user", "<environment_context>\n  <cwd>/Users/dev/app</cwd>\n" + prose);
    head += rollout_line("assistant", prose);
  }
  head.resize(256 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(cli::codex_title(head));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * head.size()));
}
BENCHMARK(BM_CodexTitleNoPromptInHead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
