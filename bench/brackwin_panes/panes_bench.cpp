// Hot paths of the panes: the bridge step of every tick with nothing to do, a long CLI
// turn folded into one message, tool-call lines of huge inputs, the CLI session list of
// a busy HOME, and focus moves with and without the folder rescan.
// BRACKWIN_BENCH_QUICK=1 shrinks every fixture so that a CTest run stays short.

#include <benchmark/benchmark.h>

#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "brackwin/panes/bridge_sync.h"
#include "brackwin/panes/cli_session_discovery.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin/panes/tool_call.h"
#include "testsupport/testsupport.h"

namespace {

using namespace brackwin;
namespace event = agent::bridge::event;
namespace fs = std::filesystem;
using brackwin_core::state::ChatRole;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q && *q && std::string(q) != "0";
}

class NoHost : public PanesHost {
 public:
  void persist_settings() override {}
};

struct Window {
  brackwin_core::state::AppState model;
  PanesState panes;
  fs::path project_root = "/";
  file_tree::FileTree tree;
  std::string toast;
  uint32_t toast_ticks = 0;
  NoHost host;
  PaneSeams seams;
  explicit Window(size_t n) {
    model.pane_roots.assign(n, std::nullopt);
    seams.relay_tap = [] { return std::optional<relay::transport::RelayTap>(); };
  }
  PaneWindow w() { return PaneWindow{model, panes, project_root, tree, toast, toast_ticks, host, seams}; }
};

// Four Codex panes (no process before their first turn) with nothing to deliver.
void BM_SyncBridgesIdle(benchmark::State& state) {
  Window win(4);
  auto w = win.w();
  ensure_pane_state(w);
  for (auto& p : win.panes.panes) {
    p.mode = PaneMode::Codex;
    auto bridge = agent::bridge::CliBridge::spawn(Provider::Codex, "/", std::nullopt, 6, std::nullopt);
    if (!bridge) std::abort();
    p.bridge = std::move(*bridge);
  }
  for (auto _ : state) benchmark::DoNotOptimize(sync_bridges(w));
  state.counters["per_pane"] = benchmark::Counter(4.0 * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SyncBridgesIdle);

// A long turn: 10,000 text events of 100 bytes into one capped message.
void BM_AssistantTextFold(benchmark::State& state) {
  const size_t n = quick() ? 500 : 10'000;
  std::vector<agent::bridge::BridgeEvent> events(n, event::AssistantText{std::string(99, 'x') + "\n"});
  for (auto _ : state) {
    Window win(1);
    auto w = win.w();
    ensure_pane_state(w);
    win.panes.panes[0].mode = PaneMode::Claude;
    win.model.messages = {{ChatRole::User, "q"}, {ChatRole::Assistant, ""}};
    apply_bridge_events(w, 0, events);
    benchmark::DoNotOptimize(win.model.messages.back().text.size());
  }
}
BENCHMARK(BM_AssistantTextFold)->Unit(benchmark::kMillisecond);

void BM_FmtToolCallHuge(benchmark::State& state) {
  const size_t size = quick() ? 64 * 1024 : 1024 * 1024;
  const std::string json = R"({"command":")" + std::string(size, 'a') + R"("})";
  const std::string cut = json.substr(0, json.size() - 3);  // not JSON: the lenient scan
  const std::string& input = state.range(0) == 0 ? json : cut;
  for (auto _ : state) benchmark::DoNotOptimize(fmt_tool_call(brackwin_core::i18n::Lang::Korean, "Bash", input));
}
// 0: valid JSON; 1: cut short (not JSON, the lenient scan).
BENCHMARK(BM_FmtToolCallHuge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void set_time(const fs::path& path, time_t t) {
  timeval times[2] = {{t, 0}, {t, 0}};
  ::utimes(path.c_str(), times);
}

// 2,000 Claude transcripts of the project and 400 rollouts, 100 of them the project's.
void BM_RefreshCliSessions(benchmark::State& state) {
  const size_t claude = quick() ? 100 : 2000;
  const size_t rollouts = quick() ? 40 : 400;
  testsupport::TempDir home;
  const std::string root = "/srv/a/proj";
  const fs::path claude_dir = home / ".claude/projects/-srv-a-proj";
  for (size_t i = 0; i < claude; ++i) {
    const fs::path p = claude_dir / ("s" + std::to_string(i) + ".jsonl");
    testsupport::write_file(p, R"({"type":"user","message":{"role":"user","content":"question )" + std::to_string(i) +
                                   R"("}})" "\n" + std::string(2000, ' ') + "\n");
    set_time(p, 1000 + static_cast<time_t>(i));
  }
  for (size_t i = 0; i < rollouts; ++i) {
    const fs::path p = home / ".codex/sessions/2026/01" / ("rollout-" + std::to_string(i) + ".jsonl");
    const std::string cwd = i % 4 == 0 ? root : "/else";
    testsupport::write_file(p, R"({"type":"session_meta","payload":{"id":"r)" + std::to_string(i) + R"(","cwd":")" +
                                   cwd + R"("}})" "\n" +
                                   R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"do it"}]}})" "\n");
    set_time(p, 500 + static_cast<time_t>(i));
  }
  Window win(1);
  win.model.pane_roots[0] = root;
  const std::string home_text = home.path().string();
  win.seams.home = [home_text] { return std::optional<std::string>(home_text); };
  auto w = win.w();
  for (auto _ : state) {
    refresh_cli_sessions(w);
    benchmark::DoNotOptimize(win.panes.cli_sessions.items.size());
  }
}
BENCHMARK(BM_RefreshCliSessions)->Unit(benchmark::kMillisecond);

// Resident and peak memory of the process in MiB, from /proc.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
  }
  return 0;
}

// A 200 MB Claude transcript (40 questions and answers among tool results of 1 MB and
// one 50 MB line) opened in a pane and then closed: the window's thread only starts the
// reading and takes its result (`ui_ms`, the longest of those steps); the counters give
// the process's peak and resident memory while open and after the close.
void BM_OpenLargeTranscript(benchmark::State& state) {
  const size_t megabytes = quick() ? 20 : 200;
  testsupport::TempDir dir;
  const fs::path path = dir / "big.jsonl";
  {
    std::ofstream out(path, std::ios::binary);
    const std::string tool(1 << 20, 'r');
    const std::string huge(50u << 20, 'h');
    size_t written = 0;
    for (int i = 0; written < (megabytes << 20); ++i) {
      const std::string q = R"({"type":"user","message":{"role":"user","content":"question )" + std::to_string(i) + "\"}}\n";
      const std::string a = R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"answer )" +
                            std::to_string(i) + "\"}]}}\n";
      const std::string& body = (i == 3 && !quick()) ? huge : tool;
      const std::string r = R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":")" +
                            body + "\"}]}}\n";
      out << q << r << a;
      written += q.size() + r.size() + a.size();
    }
  }
  Window win(1);
  win.model.pane_roots[0] = "/srv/a/proj";
  auto w = win.w();
  ensure_pane_state(w);
  double ui_ms = 0;
  double peak = 0;
  double open_rss = 0;
  double closed_rss = 0;
  const double before = status_mib("VmRSS:");
  for (auto _ : state) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak
    win.panes.panes[0].cli_conversation = true;
    win.panes.panes[0].mode = PaneMode::Claude;
    auto t0 = std::chrono::steady_clock::now();
    load_transcript(w, 0, path, Provider::Claude);
    ui_ms = std::max(ui_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    win.panes.panes[0].transcript_load->wait();
    t0 = std::chrono::steady_clock::now();
    install_transcript_loads(w);
    ui_ms = std::max(ui_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    open_rss = status_mib("VmRSS:");
    peak = status_mib("VmHWM:");
    benchmark::DoNotOptimize(win.model.messages.size());
    // Closed: the pane goes back to the built-in agent's conversation.
    set_pane_mode(w, 0, PaneMode::Brak);
    closed_rss = status_mib("VmRSS:");
  }
  state.counters["ui_ms"] = ui_ms;
  state.counters["rss_before_mib"] = before;
  state.counters["peak_mib"] = peak;
  state.counters["rss_open_mib"] = open_rss;
  state.counters["rss_closed_mib"] = closed_rss;
}
BENCHMARK(BM_OpenLargeTranscript)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FocusNoScanLongConversation(benchmark::State& state) {
  Window win(2);
  auto w = win.w();
  ensure_pane_state(w);
  for (int i = 0; i < 1000; ++i) win.model.messages.push_back({ChatRole::Assistant, std::string(300, 'm')});
  size_t next = 1;
  for (auto _ : state) {
    focus_pane_no_scan(w, next);
    next = 1 - next;
  }
}
BENCHMARK(BM_FocusNoScanLongConversation)->Unit(benchmark::kMicrosecond);

// A git repository of 2,000 entries: the scan and git separately, then the whole move.
struct Repo {
  testsupport::TempDir dir;
  Repo() {
    const size_t files = quick() ? 100 : 1990;
    for (size_t i = 0; i < files; ++i) {
      testsupport::write_file(dir / ("d" + std::to_string(i % 9)) / ("f" + std::to_string(i) + ".txt"), "x\n");
    }
    const std::string git = "git -C '" + dir.path().string() + "' -c user.email=b@b -c user.name=b ";
    if (std::system((git + "init -q && " + git + "add -A && " + git + "commit -qm init").c_str()) != 0) std::abort();
    testsupport::write_file(dir / "d0/f0.txt", "y\n");
  }
};

void BM_FocusScanOnly(benchmark::State& state) {
  Repo repo;
  for (auto _ : state) benchmark::DoNotOptimize(file_tree::FileTree::scan(repo.dir.path(), kPaneTreeLimit));
}
BENCHMARK(BM_FocusScanOnly)->Unit(benchmark::kMillisecond);

void BM_FocusGitOnly(benchmark::State& state) {
  Repo repo;
  for (auto _ : state) benchmark::DoNotOptimize(brackwin_core::state::git_review(repo.dir.path()));
}
BENCHMARK(BM_FocusGitOnly)->Unit(benchmark::kMillisecond);

void BM_FocusWithRescan(benchmark::State& state) {
  Repo repo;
  Window win(2);
  win.model.pane_roots = {repo.dir.path().string(), repo.dir.path().string()};
  auto w = win.w();
  size_t next = 1;
  for (auto _ : state) {
    focus_pane(w, next);
    next = 1 - next;
  }
}
BENCHMARK(BM_FocusWithRescan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
