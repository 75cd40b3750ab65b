// bwprobe pane-cli claude|codex ROOT PROMPT: one pane of a headless window rooted at
// ROOT switches to that agent (found on the agents' search path: the real CLI where
// installed, or a fake one put first on PATH), gets PROMPT, and the window's bridge step
// runs every 50 ms; the pane's conversation is printed as it grows, until the turn ends
// (or 300 s pass).
#include <chrono>
#include <cstdio>
#include <thread>

#include "brackwin/panes/bridge_sync.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin/panes/probe/conversation_growth.h"
#include "tools/bwprobe/probe.h"

namespace {

using brackwin::probe::print_growth;

class PrintingPanesHost : public brackwin::PanesHost {
 public:
  void persist_settings() override { std::printf("[settings saved]\n"); }
};

int pane_cli(const bwprobe::Args& args) {
  if (args.size() != 3 || (args[0] != "claude" && args[0] != "codex")) {
    std::fprintf(stderr, "usage: bwprobe pane-cli claude|codex ROOT PROMPT\n");
    return 2;
  }
  const brackwin::PaneMode mode = args[0] == "claude" ? brackwin::PaneMode::Claude : brackwin::PaneMode::Codex;
  brackwin_core::state::AppState model;
  model.pane_roots = {args[1]};
  brackwin::PanesState panes;
  std::filesystem::path project_root = args[1];
  file_tree::FileTree tree;
  std::string toast;
  uint32_t toast_ticks = 0;
  PrintingPanesHost host;
  brackwin::PaneWindow w{model, panes, project_root, tree, toast, toast_ticks, host, {}};

  brackwin_core::state::Conversation seen;
  brackwin::set_pane_mode(w, 0, mode);
  print_growth(model.messages, seen);
  if (panes.install_prompt) {
    std::printf("\n%s is not installed (the window would offer to install it)\n", args[0].c_str());
    return 1;
  }
  if (!panes.panes[0].bridge) return 1;

  brackwin::bridge_send_with_images(w, 0, args[2], {});
  print_growth(model.messages, seen);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    brackwin::sync_bridges(w);
    print_growth(model.messages, seen);
    if (!brackwin::pane_busy(panes, 0)) break;
  }
  const auto& pane = panes.panes[0];
  std::printf("\n\n[resume %s, model %s%s]\n", pane.resume.value_or("-").c_str(),
              pane.bridge && pane.bridge->reported_model ? pane.bridge->reported_model->c_str() : "-",
              brackwin::pane_busy(panes, 0) ? ", still running after 300 s" : "");
  if (panes.login_prompt) std::printf("[sign-in prompt open]\n");
  if (toast_ticks > 0) std::printf("[toast: %s]\n", toast.c_str());
  return 0;
}

const bwprobe::Registrar register_pane_cli("pane-cli", "claude|codex ROOT PROMPT", &pane_cli);

}  // namespace
