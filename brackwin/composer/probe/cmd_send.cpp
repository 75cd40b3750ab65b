// bwprobe send --root DIR [--pane claude|codex|builtin] PROMPT…: one pane of a headless
// window rooted at DIR gets the prompts as if typed into the composer one after the
// other (a prompt typed while the agent works is queued; the built-in commands "/new",
// "/clear", "/mcp", "/compact", "/review" and "/fork" wait for the pane to be idle and
// run as the slash popup runs them). The built-in agent talks to BRACKWIN_RELAY (for
// instance `bwprobe fake-gateway SCRIPT`) without an account; the CLI agents are found
// on their search path. A window tick runs every 50 ms: the reply stream, the bridges,
// queued prompts at the end of a turn. Tool approvals, CLI permission requests and CLI
// questions are asked on the terminal. The conversation is printed as it grows.
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <thread>

#include "agent/worker_mcp.h"
#include "agent/workspace_tools_adapter.h"
#include "base/utf8.h"
#include "brackwin/composer/cli_chips.h"
#include "brackwin/composer/queue.h"
#include "brackwin/composer/questions.h"
#include "brackwin/composer/send.h"
#include "brackwin/composer/slash.h"
#include "brackwin/panes/bridge_sync.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin/panes/probe/conversation_growth.h"
#include "brackwin_core/workspace_store.h"
#include "tools/bwprobe/probe.h"

namespace {

using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;
using brackwin::probe::print_growth;

class PrintingHost : public brackwin::ComposerHost, public brackwin::PanesHost {
 public:
  void save_session() override { std::printf("\n[session saved]"); }
  void persist_settings() override { std::printf("\n[settings saved]"); }
  void run_in_terminal(const std::string& command) override { std::printf("\n[terminal: %s]", command.c_str()); }
  void turn_started() override {}
};

std::string ask_line(const std::string& question) {
  std::printf("\n%s ", question.c_str());
  std::fflush(stdout);
  std::string line;
  if (!std::getline(std::cin, line)) return {};
  return line;
}

bool ask_yes(const std::string& question) {
  const std::string answer(base::utf8::trim(ask_line(question + " [y/N]")));
  return answer == "y" || answer == "Y" || answer == "yes";
}

// A CLI question: one line per question, an option's number or a typed answer; an
// empty first line dismisses.
void answer_question(brackwin::PaneWindow& w) {
  const auto request = *w.panes.panes[0].cli_question;
  for (size_t qi = 0; qi < request.questions.size(); ++qi) {
    const auto& q = request.questions[qi];
    std::printf("\n[question %zu/%zu] %s", qi + 1, request.questions.size(), q.question.c_str());
    for (size_t j = 0; j < q.options.size(); ++j) std::printf("\n  %zu. %s", j + 1, q.options[j].label.c_str());
    const std::string line(base::utf8::trim(ask_line("answer (number, text, or empty to dismiss):")));
    if (line.empty()) {
      brackwin::submit_cli_question(w, true);
      return;
    }
    size_t pick = 0;
    for (char c : line) pick = c >= '0' && c <= '9' ? pick * 10 + static_cast<size_t>(c - '0') : 0;
    if (pick >= 1 && pick <= q.options.size()) {
      brackwin::choose_cli_option(w, q.options[pick - 1].label, qi);
      if (!w.panes.panes[0].cli_question) return;
    } else {
      std::vector<std::vector<std::string>> answers(request.questions.size());
      answers[0].push_back(line);
      brackwin::respond_cli_question(w, answers, false);
      return;
    }
  }
  if (w.panes.panes[0].cli_question) brackwin::submit_cli_question(w, false);
}

bool builtin_command(brackwin_core::state::AppState& model, const std::string& prompt) {
  for (const auto& cmd : brackwin_core::state::kSlashCommands) {
    if (prompt == "/" + std::string(cmd.name)) {
      model.set_draft(prompt);
      const auto matches = model.slash_matches();
      for (size_t i = 0; i < matches.size(); ++i) {
        if (brackwin_core::state::kSlashCommands[matches[i]].name == cmd.name) model.slash_index = i;
      }
      return true;
    }
  }
  return false;
}

int send(const bwprobe::Args& args) {
  std::string root;
  std::string pane_word = "builtin";
  std::deque<std::string> prompts;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--root" && i + 1 < args.size()) {
      root = args[++i];
    } else if (args[i] == "--pane" && i + 1 < args.size()) {
      pane_word = args[++i];
    } else {
      prompts.push_back(args[i]);
    }
  }
  if (root.empty() || prompts.empty() || (pane_word != "claude" && pane_word != "codex" && pane_word != "builtin")) {
    std::fprintf(stderr, "usage: bwprobe send --root DIR [--pane claude|codex|builtin] PROMPT...\n");
    return 2;
  }

  brackwin_core::state::AppState model;
  model.pane_roots = {root};
  brackwin::PanesState panes;
  std::filesystem::path project_root = root;
  file_tree::FileTree tree = file_tree::FileTree::scan(root, brackwin::kPaneTreeLimit);
  std::string toast;
  uint32_t toast_ticks = 0;
  PrintingHost host;
  brackwin::PaneWindow pw{model, panes, project_root, tree, toast, toast_ticks, host, {}};
  bool signed_in = true;
  // A workspace of its own, never saved: the probe leaves the user's planner alone.
  namespace ws = brackwin_core::workspace_store;
  brackwin::ComposerWindow w{pw,
                             signed_in,
                             host,
                             std::make_shared<agent::PermState>(),
                             nullptr,
                             nullptr,
                             nullptr,
                             std::make_shared<agent::WorkspaceToolsAdapter>(ws::make_handle(ws::WorkspaceStore{})),
                             std::make_shared<agent::ProjectMcpConnector>(),
                             {}};
  brackwin::ensure_pane_state(pw);

  Conversation seen;
  if (pane_word != "builtin") {
    brackwin::set_pane_mode(pw, 0, pane_word == "claude" ? brackwin::PaneMode::Claude : brackwin::PaneMode::Codex);
    print_growth(model.messages, seen);
    if (panes.install_prompt || !panes.panes[0].bridge) {
      std::printf("\n%s is not available (the window would offer to install it)\n", pane_word.c_str());
      return 1;
    }
  }

  auto& pane = panes.panes[0];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (std::chrono::steady_clock::now() < end) {
    // The composer: prompts go in order; a built-in command waits for an idle pane.
    while (!prompts.empty()) {
      const std::string& next = prompts.front();
      if (pane.mode == brackwin::PaneMode::Brak && builtin_command(model, next)) {
        if (brackwin::pane_busy(panes, 0)) break;
        brackwin::apply_brak_slash(w);
      } else {
        model.set_draft(next);
        brackwin::send_to_ai(w);
      }
      prompts.pop_front();
      print_growth(model.messages, seen);
      if (pane.queued) std::printf("\n[queued: %s]", pane.queued->c_str());
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The tick: bridges, the reply stream, a finished turn's queued prompt.
    brackwin::sync_bridges(pw);
    brackwin::sync_ai_stream(pw);
    const bool busy = brackwin::pane_busy(panes, 0);
    if (pane.mode == brackwin::PaneMode::Brak) {
      if (pane.was_running && !busy) {
        pane.was_running = false;
        pane.turn_origin.reset();
        if (pane.queued) {
          model.set_draft(std::move(*pane.queued));
          pane.queued.reset();
          brackwin::send_to_ai(w);
        }
      }
    } else if (!busy && pane.queued) {
      model.set_draft(std::move(*pane.queued));
      pane.queued.reset();
      brackwin::send_to_ai(w);
    }
    print_growth(model.messages, seen);

    if (auto pending = agent::pending_numbered(*w.perm)) {
      brackwin::resolve_permission(w, ask_yes("[approval] " + pending->text), pending->number);
    }
    if (pane.cli_permission) {
      const auto& req = *pane.cli_permission;
      brackwin::respond_cli_perm(pw, ask_yes("[permission] " + req.tool_name + ": " + req.input));
    }
    if (pane.cli_question) answer_question(pw);
    print_growth(model.messages, seen);

    if (prompts.empty() && !brackwin::pane_busy(panes, 0) && !pane.queued && !pane.cli_question) break;
  }
  if (!signed_in) std::printf("\n[no access token: the window would show the sign-in gate]");
  std::printf("\n\n[%s%s]\n", brackwin::pane_busy(panes, 0) ? "still running after 300 s" : "idle",
              toast_ticks > 0 ? (", toast: " + toast).c_str() : "");
  // A CLI pane's agent ends with its bridge.
  pane.bridge.reset();
  return 0;
}

const bwprobe::Registrar register_send("send", "--root DIR [--pane claude|codex|builtin] PROMPT...", &send);

}  // namespace
