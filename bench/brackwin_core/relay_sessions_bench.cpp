// The session listing for paired devices, warm: an index of 1,000 entries, 100 claude
// transcripts of over 32 KiB and 500 rollouts of over 320 KiB, once with the first
// prompt near the start of each rollout (as the agent writes them) and once with no
// prompt in the part read for titles (every line of those heads is parsed); and all
// messages of a 50 MB claude transcript. BRACKWIN_BENCH_QUICK=1 uses a tenth of each.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "brackwin_core/chat_session.h"
#include "brackwin_core/relay_sessions.h"
#include "testsupport/testsupport.h"

namespace {

namespace rs = brackwin_core::relay_sessions;
namespace session = brackwin_core::session;
using testsupport::write_file;

// Unset, empty and values starting with '0' select the full size. Only the first character is
// looked at, so "no" shrinks the data just as "1" does.
bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

// Integer division: 1000, 500 and 100 become 100, 50 and 10 in a quick run.
int scaled(int n) { return quick() ? n / 10 : n; }

// One transcript line with its newline, so results can simply be joined. The text goes into the
// JSON unescaped and must hold no quotes, backslashes or control characters. A user line carries
// its content as a plain string; any other role yields an assistant line with a list of text
// blocks.
std::string claude_line(const std::string& role, const std::string& text) {
  if (role == "user") {
    return R"({"type":"user","cwd":"/Users/dev/app","message":{"role":"user","content":")" + text + "\"}}\n";
  }
  return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" + text +
         "\"}]}}\n";
}

// Here the role is inserted as given, and both roles share one shape. The text is unescaped as
// well.
std::string codex_line(const std::string& role, const std::string& text) {
  return R"({"type":"response_item","payload":{"type":"message","role":")" + role +
         R"(","content":[{"type":"input_text","text":")" + text + "\"}]}}\n";
}

// HOME and the data directory of one benchmark, filled once.
struct Tree {
  // Members are destroyed in reverse order, so the environment guards go before the directories
  // they point at.
  testsupport::TempDir home;
  testsupport::TempDir data;
  std::unique_ptr<testsupport::ScopedEnv> home_env;
  std::unique_ptr<testsupport::ScopedEnv> data_env;

  Tree() {
    home_env = std::make_unique<testsupport::ScopedEnv>("HOME", home.path().string());
    data_env = std::make_unique<testsupport::ScopedEnv>("BRACKWIN_DATA_DIR", data.path().string());
  }
};

// The caller owns the result. Building a tree redirects HOME and the data directory for the whole
// process, and the benchmarks keep their trees until exit, so all runs of one benchmark must be
// over before the next builds its own.
Tree* make_listing_tree(bool prompt_first) {
    auto* t = new Tree();
    std::vector<session::SessionMeta> index;
    for (int i = 0; i < scaled(1000); ++i) {
      index.push_back(session::SessionMeta{"/Users/dev/app", "chat " + std::to_string(i),
                                           "u" + std::to_string(i), 10, 1700000000000ull + i});
    }
    if (!session::save_index(index).ok()) std::abort();
    const std::string prose(900, 'p');
    // One user and assistant pair is 1,978 bytes, so the loop stops after 21 pairs, at about 41.5
    // kB and thus past 32 KiB. All transcripts share this text.
    std::string claude;
    while (claude.size() < 40 * 1024) claude += claude_line("user", "Change it " + prose) + claude_line("assistant", prose);
    for (int i = 0; i < scaled(100); ++i) {
      write_file(t->home / ".claude/projects/-Users-dev-app" / ("c" + std::to_string(i) + ".jsonl"), claude);
    }
    std::string rollout_body = codex_line("user", "<environment_context>" + prose);
    if (prompt_first) rollout_body += codex_line("user", "The real task");
    // The limit of 330 KiB leaves a margin over the 320 KiB the rollouts have to exceed.
    while (rollout_body.size() < 330 * 1024) {
      rollout_body += codex_line("user", "<environment_context>" + prose) + codex_line("assistant", prose);
    }
    // Appended only after the filler, the prompt lies beyond 330 KiB. With `prompt_first` it is
    // the third line of the file, after the metadata and one context message.
    if (!prompt_first) rollout_body += codex_line("user", "The real task");
    for (int i = 0; i < scaled(500); ++i) {
      const std::string id = "019a-" + std::to_string(i);
      // The id in the file name matches the one in the metadata line. With 500 rollouts, `i % 28`
      // puts 17 or 18 files in each of 28 folders.
      write_file(t->home / ".codex/sessions/2026/01" / std::to_string(i % 28) / ("rollout-" + id + ".jsonl"),
                 R"({"type":"session_meta","payload":{"id":")" + id + R"(","cwd":"/Users/dev/app"}})" "\n" +
                     rollout_body);
    }
    return t;
}

void BM_ListSessions(benchmark::State& state) {
  // The library may call this function several times to settle the iteration count; the static
  // tree is built on the first call only, outside the timed loop.
  static const std::unique_ptr<Tree> tree(make_listing_tree(true));
  size_t listed = 0;
  for (auto _ : state) listed = rs::list_sessions().size();
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListSessions)->Unit(benchmark::kMillisecond);

void BM_ListSessionsNoPromptInRolloutHeads(benchmark::State& state) {
  static const std::unique_ptr<Tree> tree(make_listing_tree(false));
  for (auto _ : state) benchmark::DoNotOptimize(rs::list_sessions());
}
BENCHMARK(BM_ListSessionsNoPromptInRolloutHeads)->Unit(benchmark::kMillisecond);

void BM_MessagesOfLargeClaudeTranscript(benchmark::State& state) {
  static const std::unique_ptr<Tree> tree = [] {
    auto t = std::make_unique<Tree>();
    const size_t bytes = quick() ? 5u * 1000 * 1000 : 50u * 1000 * 1000;
    const std::string prose(900, 'p');
    std::string text;
    // The loop overshoots `bytes` by less than one pair of lines, which fits in the extra 4096
    // bytes, so the string never has to grow.
    text.reserve(bytes + 4096);
    while (text.size() < bytes) text += claude_line("user", "Change it " + prose) + claude_line("assistant", prose);
    write_file(t->home / ".claude/projects/-Users-dev-app/big.jsonl", text);
    return t;
  }();
  // The part after the colon is the name of the file written above, without its extension.
  for (auto _ : state) benchmark::DoNotOptimize(rs::messages_for("claude:big"));
}
BENCHMARK(BM_MessagesOfLargeClaudeTranscript)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
