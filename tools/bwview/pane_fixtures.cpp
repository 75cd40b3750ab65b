// The pane views: the quad layout with every kind of pane, the CLI question dock, and
// the rows of the CLI session list.

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "brackwin/composer/send.h"
#include "brackwin/panes/view/pane_views.h"
#include "brackwin/root_view.h"
#include "tools/bwview/fixtures.h"

namespace bwview {

namespace {

namespace fs = std::filesystem;
using brackwin::RootCx;
using brackwin::RootView;
using brackwin_core::split::SplitLayout;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;

void base_window(RootView& v) {
  v.settings.signed_in = true;
  v.settings.onboarding = false;
  v.settings.pane_hint = false;
  v.model.composer_focus = false;
  v.model.shell = brackwin_core::state::Shell::Workbench;
  v.model.terminal_open = false;
}

// A project folder in the fixture's working directory, with its view files. A fixture
// makes all its folders first and then shows the focused pane's one through
// `rescan_project`, as opening a folder does: the side panel shows (and follows on
// disk) that folder, and nothing the fixture makes afterwards lies in it.
std::string project(const std::string& name, bool views) {
  const fs::path root = fs::current_path() / name;
  std::error_code ec;
  fs::create_directories(root / ".brackwin", ec);
  if (views) {
    for (const char* file : {"calendar.md", "todo.md", "kanban.md", "dashboard.md"}) {
      std::ofstream(root / ".brackwin" / file) << "# view\n";
    }
  }
  return root.string();
}

Conversation conversation(size_t n, const std::string& topic) {
  Conversation out;
  for (size_t i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      out.push_back({ChatRole::User, fmt::format("Question {} about {}: what changed in the build?", i / 2 + 1, topic)});
    } else {
      out.push_back({ChatRole::Assistant,
                     fmt::format("Step {} of the {} work: the parser now keeps its tokens, and the tests for the "
                                 "new cases pass.",
                                 i / 2 + 1, topic)});
    }
  }
  return out;
}

// The composer is not built yet: the fixture's composer row shows the model chips and
// the question dock, which the composer will draw.
void chips_composer(brackwin::Neighbours& n) {
  n.render_composer = [](RootView& v, ui::Window& w, RootCx& cx) -> ui::AnyElement {
    return ui::div()
        .id("composer")
        .flex()
        .flex_col()
        .gap(ui::rem(0.5))
        .flex_shrink_0()
        .p(ui::rem(0.75))
        .child(brackwin::render_cli_question_dock(v, w, cx))
        .child(ui::div().flex().flex_row().gap(ui::rem(0.25)).children(brackwin::render_cli_model_chips(
            v, {"opus", "sonnet", "haiku", "opus[1m]", "sonnet[1m]", "default"}, cx)));
  };
}

// The quad fixture on screen appends a message when the file "append-message" appears
// in its working directory (a check on a real X server drives it so).
void appending_quad(brackwin::Neighbours& n) {
  chips_composer(n);
  n.sync_bridges = [real = n.sync_bridges](RootView& v) {
    bool changed = real(v);
    std::error_code ec;
    const fs::path trigger = fs::current_path(ec) / "append-message";
    if (fs::exists(trigger, ec)) {
      fs::remove(trigger, ec);
      v.model.messages.push_back({ChatRole::User, "A new question arrives while the timeline is scrolled up."});
      changed = true;
    }
    return changed;
  };
}

void panes_quad(RootView& v, RootCx&) {
  base_window(v);
  v.model.left_panel_open = false;
  v.model.split_show_all = true;
  v.model.set_split_layout(SplitLayout::Quad);
  v.model.pane_roots = {project("app", false), project("api", true), project("web", true), std::nullopt};
  v.nb().ensure_pane_state(v);
  v.model.active_pane = 0;
  v.rescan_project(*v.model.pane_roots[0]);
  v.model.messages = conversation(60, "parser");
  v.panes.panes[0].shared.running->store(true);
  v.shell.tick = 5;
  v.panes.panes[1].mode = brackwin::PaneMode::Claude;
  v.panes.panes[1].resume = "claude:S1";
  v.panes.panes[1].messages = conversation(5, "API");
  v.panes.panes[2].mode = brackwin::PaneMode::Codex;
  v.panes.panes[2].messages = conversation(3, "web");
}

// One pane whose conversation holds a pasted log of 1.2 MB, folded under "Show more",
// between a question and a short reply; a check on a real X server unfolds it.
void large_paste(RootView& v, RootCx&) {
  base_window(v);
  v.model.left_panel_open = false;
  v.model.pane_roots = {project("app", false)};
  v.nb().ensure_pane_state(v);
  v.model.active_pane = 0;
  v.rescan_project(*v.model.pane_roots[0]);
  std::string log;
  for (int row = 0; log.size() < 1'200'000; ++row) log += fmt::format("row {:05} of the pasted build log\n", row);
  v.model.messages = {{ChatRole::User, "Why does the build fail? Here is the log:"},
                      {ChatRole::User, std::move(log)},
                      {ChatRole::Assistant, "The linker runs out of memory near the end of the log."}};
}

// A prompt sent from the pane without a folder: it stays in the composer and the pane
// says why.
void no_folder_refused(RootView& v, RootCx&) {
  base_window(v);
  v.model.left_panel_open = false;
  v.model.set_split_layout(SplitLayout::LeftRight);
  v.model.pane_roots = {project("app", false), std::nullopt};
  v.nb().ensure_pane_state(v);
  // The left pane's folder stays shown when the pane without one takes the focus.
  v.rescan_project(*v.model.pane_roots[0]);
  v.panes.panes[0].messages = conversation(4, "parser");
  v.model.active_pane = 1;
  v.panes.panes[1].send_refused = std::string(brackwin::kSendNoFolderKey);
  v.model.set_draft("Summarise the open issues");
  v.model.composer_focus = true;
}

void question_dock(RootView& v, RootCx&) {
  base_window(v);
  v.model.left_panel_open = false;
  v.model.pane_roots = {project("app", true)};
  v.nb().ensure_pane_state(v);
  v.rescan_project(*v.model.pane_roots[0]);
  v.model.messages = conversation(4, "release");
  auto& p = v.panes.panes[0];
  p.mode = brackwin::PaneMode::Claude;
  agent::bridge::QuestionRequest q;
  q.tool_use_id = "toolu_1";
  q.questions.push_back({"Scope",
                         "Which packages should the release include?",
                         {{"All packages", "core, cli and the web client"}, {"Core only", ""}, {"Core and CLI", ""}},
                         false});
  q.questions.push_back({"", "Anything the notes must mention?", {}, false});
  p.cli_question = q;
  p.cli_answers = {std::string("Core only"), std::nullopt};
}

// The largest text size in the smallest window: a Claude pane with a conversation, and
// in the composer a permission request (`permission`) or a question with options.
void composer_large(RootView& v, bool permission) {
  base_window(v);
  v.shell.font_size = 24;
  v.model.left_panel_open = false;
  v.model.pane_roots = {project("app", true)};
  v.nb().ensure_pane_state(v);
  v.rescan_project(*v.model.pane_roots[0]);
  v.model.messages = conversation(6, "release");
  auto& p = v.panes.panes[0];
  p.mode = brackwin::PaneMode::Claude;
  if (permission) {
    p.cli_permission = agent::bridge::event::PermissionRequest{
        "r1", "Bash", R"({"command":"npm test -- --watch=false && npm run lint -- --max-warnings=0"})", "{}"};
    return;
  }
  agent::bridge::QuestionRequest q;
  q.tool_use_id = "toolu_1";
  q.questions.push_back({"Scope",
                         "Which packages should the release include?",
                         {{"All packages", "core, cli and the web client"}, {"Core only", ""}, {"Core and CLI", ""}},
                         false});
  q.questions.push_back({"", "Anything the notes must mention?", {}, false});
  p.cli_question = q;
  p.cli_answers = {std::string("Core only"), std::nullopt};
}

void session_rows(RootView& v, RootCx&) {
  base_window(v);
  v.model.left_panel_open = true;
  const std::string root = project("app", true);
  v.model.set_split_layout(SplitLayout::LeftRight);
  v.model.pane_roots = {root, root};
  v.nb().ensure_pane_state(v);
  v.model.active_pane = 0;
  v.rescan_project(root);
  v.panes.panes[0].mode = brackwin::PaneMode::Claude;
  v.panes.panes[0].resume = "claude:s-current";
  v.panes.panes[1].resume = "claude:s-running";
  v.panes.panes[1].shared.running->store(true);
  v.panes.pinned_cli_sessions = {"s-pinned"};
  v.panes.unread_cli_sessions = {"s-unread", "s-running"};
  v.panes.cli_sessions.root = root;
  auto item = [](std::string id, std::string title) {
    brackwin::CliSessionItem i;
    i.id = std::move(id);
    i.title = std::move(title);
    i.provider = brackwin::Provider::Claude;
    return i;
  };
  v.panes.cli_sessions.items = {
      item("s-pinned", "Pinned: release checklist"),
      item("s-current", "Current: fix the parser"),
      item("s-running", "Running: migrate the database"),
      item("s-unread", "Unread: review the API change"),
      item("s-long", "A long title that goes on and on about the refactoring of the session store and more"),
      item("s-plain", "Plain: write the docs"),
  };
}

}  // namespace

std::vector<Fixture> pane_fixtures() {
  return {
      {"panes-quad",
       "the quad layout with show-all on: a focused built-in pane answering with a long timeline, a Claude pane "
       "and a Codex pane with their histories, a pane without a folder, the chooser row above",
       panes_quad, 1440, appending_quad, nullptr},
      {"messages-large-paste",
       "a pasted log of 1.2 MB folded under Show more between a question and a short reply, in the real timeline",
       large_paste, 1440, nullptr, nullptr},
      {"pane-no-folder-refused",
       "a prompt sent from the right pane, which has no folder: the draft stays and the pane says why",
       no_folder_refused, 1440, nullptr, nullptr},
      {"panes-question-dock", "a Claude question with options (one chosen) and one without, in the composer row",
       question_dock, 1440, chips_composer, nullptr},
      {"composer-permission-24px",
       "a Claude pane's permission card over its conversation at 24 px in a 960×600 window: the composer keeps to "
       "its share, the pane header and the conversation stay in sight",
       [](RootView& v, RootCx&) { composer_large(v, true); }, 960, nullptr, nullptr, 600},
      {"composer-question-24px",
       "a Claude pane's question dock over its conversation at 24 px in a 960×600 window: the dock scrolls inside "
       "the composer, the pane header and the conversation stay in sight",
       [](RootView& v, RootCx&) { composer_large(v, false); }, 960, nullptr, nullptr, 600},
      {"cli-session-rows", "the CLI session rows: pinned, current, running, unread, a long title and a plain one",
       session_rows, 1440, nullptr, nullptr},
  };
}

}  // namespace bwview
