// agent --root DIR [--mode flow|logic|architect] [--perm acceptEdits|plan|bypassPermissions] PROMPT
// One prompt to a built-in agent pane without a window: the send preparation, the
// worker against BRACKWIN_RELAY, approval requests answered on the terminal, and the
// stream printed as it grows. The token comes from the signed-in account, or with
// --token-stdin from the first line of standard input (the rest answers approvals).
// Planner tools work on a copy of workspace.json that is not saved.

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "agent/account_token_source.h"
#include "agent/send_prep.h"
#include "agent/workspace_tools_adapter.h"
#include "brackwin_core/project_name.h"
#include "brackwin_core/workspace_store.h"
#include "file_tree/file_tree.h"
#include "tools/bwprobe/probe.h"

namespace {

constexpr const char* kUsage =
    "usage: bwprobe agent --root DIR [--mode flow|logic|architect] "
    "[--perm acceptEdits|plan|bypassPermissions] [--token-stdin] PROMPT\n";

// Hands out the same token whatever time is asked for. It reports itself configured because
// prepare_send skips a source that is not and would go on with an empty token.
class GivenToken final : public agent::TokenSource {
 public:
  explicit GivenToken(std::string token) : token_(std::move(token)) {}
  base::Result<std::string> access_token_at(int64_t) override { return token_; }
  bool configured() const override { return true; }

 private:
  std::string token_;
};

}  // namespace

BWPROBE_COMMAND(agent, "--root DIR [--mode M] [--perm P] [--token-stdin] PROMPT   (gateway: BRACKWIN_RELAY)") {
  namespace state = brackwin_core::state;
  std::string root;
  std::string prompt;
  state::ModelMode mode = state::ModelMode::Flow;
  agent::PermissionMode perm = agent::PermissionMode::AcceptEdits;
  bool token_stdin = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--token-stdin") {
      token_stdin = true;
    } else if (args[i] == "--root" && i + 1 < args.size()) {
      root = args[++i];
    } else if (args[i] == "--mode" && i + 1 < args.size()) {
      auto m = state::model_mode_from_key(args[++i]);
      if (!m) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
      }
      mode = *m;
    } else if (args[i] == "--perm" && i + 1 < args.size()) {
      auto p = state::permission_mode_from_key(args[++i]);
      if (!p) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
      }
      // rfind with position 0 tests only the start of the argument. The first one without a
      // leading "--" is the prompt; a second one or an unknown flag ends in the usage text, so a
      // prompt of several words has to be quoted.
      perm = *p;
    } else if (prompt.empty() && args[i].rfind("--", 0) != 0) {
      prompt = args[i];
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  if (root.empty() || prompt.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::error_code ec;
  // The error_code overload makes an unreadable or missing path come back as false instead of
  // throwing.
  if (!std::filesystem::is_directory(root, ec)) {
    std::fprintf(stderr, "bwprobe: not a directory: %s\n", root.c_str());
    return 1;
  }

  std::vector<agent::PaneShared> panes;
  agent::ensure_pane_state(panes, 1);
  auto approval = std::make_shared<agent::PermState>();
  state::Conversation conversation;
  const file_tree::FileTree tree = file_tree::FileTree::scan(root, 2000);
  namespace ws = brackwin_core::workspace_store;

  agent::SendRequest req;
  req.draft = prompt;
  req.shared = panes[0];
  // A raw pointer into this frame, like the tree below. prepare_send uses both before it returns,
  // and the job it builds holds neither.
  req.conversation = &conversation;
  req.model_mode = mode;
  req.permission_mode = perm;
  req.approval = approval;
  if (token_stdin) {
    std::string token;
    // Takes one line only, since the approval answers are read from the same stream later.
    // Trailing carriage returns and spaces are then cut, so a line with a CRLF ending still gives
    // the bare token.
    std::getline(std::cin, token);
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    req.tokens = std::make_shared<GivenToken>(token);
  } else {
    req.tokens = agent::AccountTokenSource::runtime();
  }
  req.root = root;
  req.tree = &tree;
  req.project_name = state::project_name_from_root(root);
  req.session_label = "bwprobe";
  // A workspace file that does not load is replaced by a default-constructed store, so the run
  // goes on.
  req.workspace_tools = std::make_shared<agent::WorkspaceToolsAdapter>(
      ws::make_handle(ws::load(ws::default_workspace_file()).value_or(ws::WorkspaceStore{})));
  req.lang = brackwin_core::i18n::Lang::English;
  auto job = agent::prepare_send(std::move(req));
  if (!job.ok()) {
    std::fprintf(stderr, "bwprobe: no access token: %s\n", job.error().outermost().c_str());
    return 1;
  }
  // Success without a job means the draft was blank after trimming: a prompt of spaces passes the
  // empty() test above and is caught here.
  if (!job->has_value()) {
    std::fprintf(stderr, "bwprobe: empty prompt\n");
    return 2;
  }
  // The job points at the same stream, running flag and history as this pane, which is how the
  // loop below follows the worker.
  const agent::PaneShared pane = panes[0];
  agent::start_agent_worker(std::move(**job));

  // Count of bytes already printed. With 10 shown and a snapshot of 25, show_new writes the 15
  // bytes from offset 10.
  size_t shown = 0;
  const auto show_new = [&] {
    const std::string text = pane.stream->snapshot();
    if (text.size() > shown) {
      std::fwrite(text.data() + shown, 1, text.size() - shown, stdout);
      std::fflush(stdout);
      shown = text.size();
    }
  };
  for (;;) {
    // The flag is read before the text is printed. finish_turn appends its failure notice before
    // clearing the flag, so a pass that sees false also prints the last text; the other order
    // could miss it.
    const bool running = pane.running->load();
    show_new();
    if (auto request = agent::pending_request(*approval)) {
      std::printf("\n[approve] %s ? [y/N] ", request->c_str());
      std::fflush(stdout);
      std::string answer;
      // End of input leaves the answer empty, which counts as a refusal.
      if (!std::getline(std::cin, answer)) answer.clear();
      // The wait after this lasts until the answered request is gone; without it the next pass
      // could put the same question again.
      agent::resolve_permission(*approval, answer == "y" || answer == "Y" || answer == "yes");
      while (agent::pending_request(*approval) == request) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (!running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  show_new();
  std::printf("\n");
  // The count includes this turn, because finish_turn merges the history before it clears the
  // running flag.
  std::lock_guard lock(pane.agent_history->mu);
  std::printf("[history] %zu messages\n", pane.agent_history->messages.size());
  return 0;
}
