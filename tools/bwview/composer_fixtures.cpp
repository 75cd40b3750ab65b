// The composer's fixtures: the built-in pane's stack, a CLI pane's stack with its slash
// popover, the quick replies, and the built-in slash and mention popovers.

#include <filesystem>
#include <fstream>
#include <mutex>

#include "agent/approval.h"
#include "brackwin/updates/cli_version_check.h"
#include "brackwin/state/sidebar.h"
#include "file_tree/file_tree.h"
#include "tools/bwview/fixtures.h"

namespace bwview {

namespace {

namespace fs = std::filesystem;
using brackwin::PaneMode;
using brackwin::RootCx;
using brackwin::RootView;
using brackwin_core::split::SplitLayout;

// A signed-in workbench with the given panes, every one rooted in a project folder of
// the fixture's working directory (so the provider chips show), the composer unfocused.
void composer_base(RootView& v, SplitLayout layout, size_t pane_count) {
  v.settings.signed_in = true;
  v.settings.onboarding = false;
  v.model.composer_focus = false;
  v.model.shell = brackwin_core::state::Shell::Workbench;
  v.model.terminal_open = false;
  v.model.set_split_layout(layout);
  const fs::path dir = fs::current_path() / "proj";
  for (const char* f : {"src/main.rs", "src/map.rs", "src/mark.rs", "src/mask.rs", "src/mast.rs", "src/math.rs",
                        "src/matrix.rs", "src/maze.rs", "src/mail.rs", "README.md"}) {
    fs::create_directories((dir / f).parent_path());
    std::ofstream(dir / f) << "x\n";
  }
  v.model.pane_roots.assign(pane_count, dir.string());
  v.model.active_pane = 0;
  v.nb().ensure_pane_state(v);
  v.shell.project_root = dir;
  v.sidebar.tree = file_tree::FileTree::scan(dir, brackwin::kProjectTreeLimit);
}

void offers(RootView& v) {
  std::lock_guard lock(v.settings.cli_updates->mutex);
  v.settings.cli_updates->offers = {{agent::bridge::Provider::Claude, "1.0.31", "1.0.44"},
                                    {agent::bridge::Provider::Codex, "0.20.0", "0.21.1"}};
}

// Approval dock, model-mode chips, the permission chip, suggestions, attachments and a
// three-line draft with its middle line selected (a selection draws no caret, so the
// picture holds still).
void composer_builtin(RootView& v, RootCx&) {
  composer_base(v, SplitLayout::Single, 1);
  {
    auto& p = *v.composer.perm;
    std::lock_guard lock(p.mu);
    p.pending = "cargo test --workspace";
    p.request = 1;
  }
  v.model.mode = brackwin_core::state::ModelMode::Logic;
  v.model.permission_mode = brackwin_core::state::PermissionMode::Plan;
  v.model.suggestions = {"Add a test for the empty input", "Explain the change", "Run clippy"};
  v.model.attachments = {v.shell.project_root.string() + "/src/main.rs", v.shell.project_root.string() + "/README.md"};
  v.model.set_draft("Refactor the parser:\nkeep the public API\nand add tests");
  v.model.draft_sel_start = 21;
  v.model.draft_sel_end = 40;
  v.model.composer_focus = true;
}

// A Claude pane with a permission request, a question, a stopped turn, a queued prompt
// and the slash popover over "/"; the built-in pane beside it is answering.
void composer_cli(RootView& v, RootCx&) {
  composer_base(v, SplitLayout::LeftRight, 2);
  auto& p = v.panes.panes[0];
  p.mode = PaneMode::Claude;
  p.cli_permission =
      agent::bridge::event::PermissionRequest{"r1", "Bash", R"({"command":"npm test -- --watch=false"})", "{}"};
  p.cli_question = agent::bridge::QuestionRequest{};
  p.cli_interrupted = true;
  p.queued = "run the linter\nthen fix what it finds";
  v.panes.panes[1].shared.running->store(true);
  offers(v);
  v.model.set_draft("/");
}

// The commands a Claude pane starts with, and its quick replies, answered here as the
// composer logic will.
void cli_answers(brackwin::Neighbours& n) {
  n.cli_slash_matches = [](RootView& v) {
    if (v.model.draft != "/") return std::vector<std::string>{};
    return std::vector<std::string>{"help", "clear", "compact", "model opus", "model sonnet", "model haiku",
                                    "model opus[1m]", "model sonnet[1m]", "model default", "cost", "review",
                                    "login", "logout"};
  };
  n.cli_slash_selected = [](RootView&) -> size_t { return 2; };
  n.active_cli_options = [](RootView&) {
    return brackwin::Neighbours::Prompts{{"1", "Yes, apply it"}, {"2", "No"}, {"3", "Show me the diff first"}};
  };
}

}  // namespace

std::vector<Fixture> composer_fixtures() {
  return {
      {"composer-builtin",
       "the composer of a built-in pane: approval dock, model-mode and permission chips, suggestions, attachments, a "
       "selected line",
       composer_builtin, 1440, nullptr, nullptr},
      {"composer-cli",
       "the composer of a Claude pane: permission card, question dock, responding line, resume notice, chips, two "
       "update rows, the queue pill and the slash popover",
       composer_cli, 1440, cli_answers, nullptr},
      {"composer-cli-replies", "the composer of an idle Claude pane with three quick replies",
       [](RootView& v, RootCx&) {
         composer_base(v, SplitLayout::Single, 1);
         v.panes.panes[0].mode = PaneMode::Claude;
       },
       1440, cli_answers, nullptr},
      {"composer-no-gateway",
       "a built-in pane whose prompt stayed in the draft for want of a gateway, offering the installed CLI agents",
       [](RootView& v, RootCx&) {
         composer_base(v, SplitLayout::Single, 1);
         v.options.cli_installed = [](agent::bridge::Provider) { return true; };
         v.model.set_draft("Fix the failing build");
         v.panes.panes[0].no_gateway = true;
       },
       1440, nullptr, nullptr},
      {"composer-chips-checking",
       "the provider chips of a built-in pane while the agents' discovery has not answered: neutral, claiming neither",
       [](RootView& v, RootCx&) {
         composer_base(v, SplitLayout::Single, 1);
         v.options.cli_installed = nullptr;
         v.options.cli_known = [](agent::bridge::Provider) { return std::optional<bool>(); };
       },
       1440, nullptr, nullptr},
      {"composer-slash", "the built-in slash popover over the draft \"/\"",
       [](RootView& v, RootCx&) {
         composer_base(v, SplitLayout::Single, 1);
         v.model.set_draft("/");
         v.model.slash_index = 1;
       },
       1440, nullptr, nullptr},
      {"composer-mentions", "the mention popover with eight files for \"@src/ma\"",
       [](RootView& v, RootCx&) {
         composer_base(v, SplitLayout::Single, 1);
         v.model.set_draft("look at @src/ma");
       },
       1440, nullptr, nullptr},
      {"composer-megabyte-line", "a pasted draft of one line of a megabyte, focused: drawn inside the composer",
       [](RootView& v, RootCx&) {
         composer_base(v, SplitLayout::Single, 1);
         v.model.set_draft(std::string(1 << 20, 'x'));
         v.model.composer_focus = true;
       },
       1440, nullptr, nullptr},
  };
}

}  // namespace bwview
