// Hot paths of the composer: a built-in send of a long conversation on the UI thread
// (history rebuild and cap included), the stream step of every tick, the quick replies
// and the CLI slash matches of every frame, and how soon an approval wakes its worker.
// BRACKWIN_BENCH_QUICK=1 shrinks every fixture so that a CTest run stays short.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agent/approval.h"
#include "base/process.h"
#include "brackwin/composer/cli_chips.h"
#include "brackwin/composer/send.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin_core/obs.h"
#include "testsupport/testsupport.h"

namespace {

using namespace brackwin;
namespace fs = std::filesystem;
using brackwin_core::state::ChatRole;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q && *q && std::string(q) != "0";
}

class NoHost : public PanesHost, public ComposerHost {
 public:
  void persist_settings() override {}
  void save_session() override {}
  void run_in_terminal(const std::string&) override {}
  void turn_started() override {}
};

struct Window {
  brackwin_core::state::AppState model;
  PanesState panes;
  fs::path project_root;
  file_tree::FileTree tree;
  std::string toast;
  uint32_t toast_ticks = 0;
  NoHost host;
  PaneSeams seams;
  bool signed_in = true;
  explicit Window(size_t n) {
    model.pane_roots.assign(n, std::nullopt);
    seams.relay_tap = [] { return std::optional<relay::transport::RelayTap>(); };
    auto pw = w();
    ensure_pane_state(pw);
  }
  PaneWindow w() { return PaneWindow{model, panes, project_root, tree, toast, toast_ticks, host, seams}; }
};

// The send road up to the worker, which is not the UI thread's cost: its job is dropped
// unstarted, and a model stands in for the gateway so that the send is not refused for
// want of one (it is never asked).
ComposerSeams send_seams() {
  ComposerSeams seams;
  seams.spawn = [](std::function<void()>) {};
  seams.make_llm = [](std::string_view, const std::string&) -> base::Result<std::unique_ptr<agent::Llm>> {
    return base::Error("not asked");
  };
  return seams;
}

// A conversation of `n` messages of 300 bytes each; the send rebuilds the agent history
// from it and caps the copy.
void BM_SendToAi(benchmark::State& state) {
  const size_t n = quick() ? 100 : 1000;
  // A pane sends only from a folder: an empty one, outside any git project.
  testsupport::TempDir dir;
  Window win(1);
  win.model.pane_roots[0] = dir.path().string();
  win.project_root = dir.path();
  auto pw = win.w();
  ComposerWindow w{pw, win.signed_in, win.host, std::make_shared<agent::PermState>(), nullptr, nullptr,
                   nullptr, nullptr, nullptr, send_seams()};
  brackwin_core::state::Conversation conversation;
  for (size_t i = 0; i < n; ++i) {
    conversation.push_back({i % 2 ? ChatRole::Assistant : ChatRole::User, std::string(300, 'a' + static_cast<char>(i % 26))});
  }
  for (auto _ : state) {
    state.PauseTiming();
    win.model.messages = conversation;
    win.panes.panes[0].shared.agent_history->messages.clear();
    win.panes.panes[0].shared.running->store(false);
    win.model.set_draft("next prompt");
    state.ResumeTiming();
    send_to_ai(w);
    state.PauseTiming();
    brackwin_core::obs::GAUGES.fetch_sub(1);
    state.ResumeTiming();
  }
  win.panes.panes[0].shared.running->store(false);
  state.counters["messages"] = static_cast<double>(n);
}
BENCHMARK(BM_SendToAi)->Unit(benchmark::kMillisecond);

// The same send in a pane rooted at a git project of 200 files: the project tree and
// the git status the send adds to the job.
void BM_SendToAiWithProject(benchmark::State& state) {
  testsupport::TempDir dir;
  const fs::path root = dir.path() / "proj";
  for (int i = 0; i < 200; ++i) testsupport::write_file(root / ("src/d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".txt"), "x\n");
  for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q"}, std::vector<std::string>{"add", "-A"}}) {
    args.insert(args.begin(), {"git", "-C", root.string()});
    if (auto r = base::process::run(base::process::Command(args)); !r.ok() || !r->status.success()) {
      state.SkipWithError("git failed");
      return;
    }
  }
  Window win(1);
  win.model.pane_roots[0] = root.string();
  win.project_root = root;  // the focused pane's folder, whose tree the window holds
  win.tree = file_tree::FileTree::scan(root.string(), kPaneTreeLimit);
  auto pw = win.w();
  ComposerWindow w{pw, win.signed_in, win.host, std::make_shared<agent::PermState>(), nullptr, nullptr,
                   nullptr, nullptr, nullptr, send_seams()};
  for (auto _ : state) {
    state.PauseTiming();
    win.model.messages.clear();
    win.panes.panes[0].shared.agent_history->messages.clear();
    win.panes.panes[0].shared.running->store(false);
    win.model.set_draft("next prompt");
    state.ResumeTiming();
    send_to_ai(w);
    state.PauseTiming();
    brackwin_core::obs::GAUGES.fetch_sub(1);
    state.ResumeTiming();
  }
  win.panes.panes[0].shared.running->store(false);
}
BENCHMARK(BM_SendToAiWithProject)->Unit(benchmark::kMillisecond);

// Four built-in panes whose 32 KiB streams have not changed since the last tick.
void BM_StreamStepUnchanged(benchmark::State& state) {
  Window win(4);
  auto pw = win.w();
  const std::string text(32 * 1024, 'x');
  for (size_t i = 0; i < 4; ++i) {
    win.panes.panes[i].shared.stream->append(text);
    win.panes.panes[i].messages = {{ChatRole::User, "q"}, {ChatRole::Assistant, text}};
  }
  win.model.messages = win.panes.panes[0].messages;
  for (auto _ : state) benchmark::DoNotOptimize(sync_ai_stream(pw));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4);  // per pane
}
BENCHMARK(BM_StreamStepUnchanged)->Unit(benchmark::kMicrosecond);

// The quick replies of a 32 KiB answer closing with three choices.
void BM_ActiveCliOptions(benchmark::State& state) {
  Window win(1);
  win.panes.panes[0].mode = PaneMode::Claude;
  std::string text;
  while (text.size() < 32 * 1024 - 64) text += "A line of the agent's long answer, with some words in it.\n";
  text += "1. Yes\n2. No\n3. Later\nWhich one?";
  win.model.messages = {{ChatRole::User, "q"}, {ChatRole::Assistant, text}};
  auto pw = win.w();
  for (auto _ : state) benchmark::DoNotOptimize(active_cli_options(pw));
}
BENCHMARK(BM_ActiveCliOptions)->Unit(benchmark::kMicrosecond);

void BM_CliSlashMatches(benchmark::State& state) {
  Window win(1);
  win.panes.panes[0].mode = PaneMode::Claude;
  win.panes.panes[0].cli_commands = default_cli_commands(Provider::Claude);
  win.model.set_draft("/mo");
  auto pw = win.w();
  for (auto _ : state) benchmark::DoNotOptimize(cli_slash_matches(pw));
}
BENCHMARK(BM_CliSlashMatches)->Unit(benchmark::kMicrosecond);

// From the window's answer to the waiting worker's return (manual time).
void BM_ApprovalWake(benchmark::State& state) {
  auto perm = std::make_shared<agent::PermState>();
  agent::set_permission_mode(*perm, agent::PermissionMode::AcceptEdits);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const agent::GuiApprover approver(perm, stop);
  for (auto _ : state) {
    std::atomic<int64_t> woke{0};
    std::thread worker([&] {
      (void)approver.approve("bash", "echo hi");
      woke = std::chrono::steady_clock::now().time_since_epoch().count();
    });
    std::optional<agent::PendingRequest> pending;
    while (!(pending = agent::pending_numbered(*perm))) std::this_thread::yield();
    const auto answered = std::chrono::steady_clock::now();
    agent::resolve_request(*perm, pending->number, true);
    worker.join();
    const auto elapsed = std::chrono::steady_clock::duration(woke.load()) - answered.time_since_epoch();
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}
BENCHMARK(BM_ApprovalWake)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
