#include "tools/bwview/fixtures.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/process.h"
#include "brackwin/file_ops.h"
#include "brackwin/relay_node/pair_qr.h"
#include "brackwin/startup/health.h"
#include "brackwin/workbench/side_panel.h"
#include "brackwin_core/daily.h"
#include "brackwin_core/git_review.h"
#include "brackwin/panes/bridge_sync.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes_entries.h"
#include "brackwin_core/cli_sessions.h"
#include "brackwin/state/workbench.h"
#include "brackwin/messages/view/message_views.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/theme.h"

namespace bwview {

std::filesystem::path fixture_shell;

namespace {

// A fixed pairing payload: code, node id and two direct addresses.
constexpr const char* kPairPayload =
    "https://pair.brackwin.example/p?c=K7Q2"
    "#n=5f0c8e6d2b4a19377c1e0d9b8a6f5e4d3c2b1a09f8e7d6c5b4a3928170615243&a=192.168.1.20:4433";

// The pairing QR code as the pairing modal draws it: a white box with 24 px padding (the
// quiet zone) around W rows of W modules, 6 px each, black when dark.
ui::AnyElement pair_qr_box(const brackwin::relay_node::QrMatrix& m) {
  auto rows = ui::div().flex().flex_col();
  for (int y = 0; y < m.width; ++y) {
    auto row = ui::div().flex().flex_row();
    for (int x = 0; x < m.width; ++x) {
      row.child(ui::div().w(ui::px(6)).h(ui::px(6)).flex_shrink_0().bg(m.at(x, y) ? ui::rgb(0x000000) : ui::rgb(0xffffff)));
    }
    rows.child(std::move(row));
  }
  return ui::div().bg(ui::rgb(0xffffff)).p(ui::px(24)).flex_shrink_0().child(std::move(rows));
}

ui::AnyElement pair_qr_window() {
  auto m = brackwin::relay_node::encode_qr(kPairPayload);
  auto page = ui::div().size_full().flex().items_center().justify_center().bg(ui::rgb(0x202020));
  if (m) page.child(pair_qr_box(*m));
  return page;
}

using brackwin::RootCx;
using brackwin::RootView;
using brackwin_core::split::SplitLayout;
using brackwin_core::state::Shell;
using brackwin_core::state::WorkspaceTab;

// A signed-in window with a fixed health sample, so that every capture is the same.
void frame_base(RootView& v) {
  v.settings.signed_in = true;
  v.settings.onboarding = false;
  v.model.composer_focus = false;
  auto health = std::make_shared<brackwin::health::SharedHealth>();
  health->value.sampled = true;
  health->value.cpu_percent = 12.4f;
  health->value.memory_mb = 85;
  health->value.probed = true;
  health->value.internet = true;
  health->value.server = brackwin::health::ServerState::Reachable;
  v.shell.health = health;
}

// The workspace shell on its todo tab: four todos (one done, one overdue on the fixed
// day 2025-03-10), a project whose todo rulebook exists, and the input row focused.
// The workspace shell with every view open, on `tab`, at noon of a fixed day.
void workspace_on(RootView& v, WorkspaceTab tab, int year, int month, int day) {
  frame_base(v);
  v.model.shell = Shell::Workspace;
  v.model.workspace_tabs_open = {WorkspaceTab::Calendar, WorkspaceTab::Todo, WorkspaceTab::Kanban,
                                 WorkspaceTab::Dashboard};
  v.model.workspace_tab = tab;
  v.options.wall_clock = [year, month, day] {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  };
}

// The kanban tab: the default board with five cards, three of them labelled.
void workspace_kanban(RootView& v, RootCx&) {
  workspace_on(v, WorkspaceTab::Kanban, 2025, 2, 7);
  std::lock_guard lock(v.planner.store->mutex);
  auto& board = v.planner.store->store.kanban;
  board = brackwin_core::kanban::KanbanBoard::default_board();
  auto add = [&board](size_t column, const char* title, std::optional<uint8_t> label) {
    board.columns[column].cards.push_back({board.next_id++, title, label});
  };
  add(0, "Write the release notes", uint8_t{0});
  add(0, "Water the plants", std::nullopt);
  add(1, "Fix the login redirect", uint8_t{1});
  add(1, "Review the parser change", std::nullopt);
  add(2, "Book the venue", uint8_t{2});
}

// The kanban tab with a card whose title is one word of 400,000 letters (as an agent
// can add), between two short ones: it is cut with an ellipsis inside its card.
void workspace_kanban_huge_title(RootView& v, RootCx&) {
  workspace_on(v, WorkspaceTab::Kanban, 2025, 2, 7);
  std::lock_guard lock(v.planner.store->mutex);
  auto& board = v.planner.store->store.kanban;
  board = brackwin_core::kanban::KanbanBoard::default_board();
  board.columns[0].cards.push_back({board.next_id++, "Before the long one", std::nullopt});
  board.columns[0].cards.push_back({board.next_id++, std::string(400'000, 'w'), uint8_t{1}});
  board.columns[0].cards.push_back({board.next_id++, "After the long one", std::nullopt});
  board.columns[1].cards.push_back({board.next_id++, std::string(400'000, 'x'), std::nullopt});
}

// The kanban tab with 2,000 cards over the three default columns, every sixth labelled:
// each column scrolls on its own.
void workspace_kanban_long(RootView& v, RootCx&) {
  workspace_on(v, WorkspaceTab::Kanban, 2025, 2, 7);
  std::lock_guard lock(v.planner.store->mutex);
  auto& board = v.planner.store->store.kanban;
  board = brackwin_core::kanban::KanbanBoard::default_board();
  for (int i = 0; i < 2'000; ++i) {
    board.columns[static_cast<size_t>(i % 3)].cards.push_back(
        {board.next_id++, "card number " + std::to_string(i),
         i % 6 == 0 ? std::optional<uint8_t>(static_cast<uint8_t>(i % 5)) : std::nullopt});
  }
}

// The calendar tab on Friday 2025-02-07: three events and a done todo on the day, an
// impossible date, events later in the month and a daily summary already fetched.
void workspace_calendar(RootView& v, RootCx&) {
  workspace_on(v, WorkspaceTab::Calendar, 2025, 2, 7);
  v.planner.day_summary =
      brackwin_core::daily::summarize_commits({"feat(ui): c", "fix: b", "feat: a"}, v.model.lang).text;
  std::lock_guard lock(v.planner.store->mutex);
  v.planner.store->store.events = {
      {"2025-02-07", std::nullopt, "Release day", uint8_t{0}},
      {"2025-02-07T09:00", std::nullopt, "Stand-up", std::nullopt},
      {"2025-02-07 (Fri)", std::nullopt, "Lunch with the team", uint8_t{3}},
      {"2025-02-14", "10:00", "Planning", std::nullopt},
      {"2025-02-14", "9:00", "Coffee", std::nullopt},
      {"2025-02-30", "10:00", "Never shown", std::nullopt},
  };
  v.planner.store->store.todos = {{"Book the venue", true, "2025-02-07", std::nullopt, 1},
                                  {"Send the invoices", false, "2025-02-20", std::nullopt, 2}};
}

void workspace_todo(RootView& v, RootCx&) {
  workspace_on(v, WorkspaceTab::Todo, 2025, 3, 10);
  v.model.composer_focus = true;
  // The working directory is the run's own temporary one.
  const auto project = std::filesystem::current_path() / "proj";
  std::filesystem::create_directories(project / ".brackwin");
  std::ofstream(project / ".brackwin" / "todo.md") << "# todo\n";
  v.model.pane_roots = {project.string()};
  v.model.active_pane = 0;
  // Shown as opening it shows it: the window follows this folder, not the one the
  // fixture made it in.
  v.rescan_project(project.string());
  std::lock_guard lock(v.planner.store->mutex);
  v.planner.store->store.todos = {
      {"Write the release notes", false, "2025-03-14", std::nullopt, 2},
      {"Water the plants", false, std::nullopt, uint8_t{3}, 0},
      {"Book the venue", true, "2025-03-01", uint8_t{0}, 1},
      {"Fix the login redirect", false, "2025-03-09", uint8_t{1}, 1},
  };
}

auto workbench(SplitLayout layout) {
  return [layout](RootView& v, RootCx&) {
    frame_base(v);
    v.model.shell = Shell::Workbench;
    v.model.split_layout = layout;
    v.model.terminal_open = true;
  };
}

// ---- Message views ----

// The focused pane's conversation as the timeline draws it (every item, no virtual
// list), with the current message-search hit marked.
ui::AnyElement conversation_pane(RootView& v, size_t pane, ui::Window& w, RootCx& cx) {
  auto col = ui::div()
                 .id(ui::ElementId("pane", static_cast<int64_t>(pane)))
                 .flex_1()
                 .min_w(ui::px(0))
                 .min_h(ui::px(0))
                 .flex()
                 .flex_col()
                 .overflow_hidden()
                 .p(ui::rem(1));
  std::optional<size_t> match;
  const auto matches = v.model.search_matches();
  if (v.model.search_open && !matches.empty()) match = matches[std::min(v.model.search_index, matches.size() - 1)];
  for (size_t i = 0; i < v.model.messages.size(); ++i) col.child(brackwin::render_timeline_item(v, i, match, w, cx));
  return col;
}

void conversation_table(brackwin::Neighbours& n) { n.render_pane = conversation_pane; }

using brackwin_core::state::ChatRole;

// The workbench with one pane, in a theme.
void messages_base(RootView& v, const char* theme_id) {
  frame_base(v);
  brackwin_core::theme::set_theme(theme_id);
  brackwin_core::theme::bump_generation();
  v.model.shell = Shell::Workbench;
}

// One assistant message of every segment kind, its tool card and error card open, a
// user bubble, and a long last text folded.
auto message_segments(const char* theme_id) {
  return [theme_id](RootView& v, RootCx&) {
    messages_base(v, theme_id);
    v.model.messages = {
        {ChatRole::User, "Show me **everything** at https://brackwin.example/docs"},
        {ChatRole::Assistant,
         "Here is a paragraph with **bold**, `code` and [a link](https://a.io).\n"
         "🔧 Read, Read, Edit, Read\n"
         "⟦tool_out⟧src/main.cpp: 120 lines (see https://o.io)⟦/tool_out⟧"
         "🔧 Bash · make\n"
         "⟦tool_err⟧make: *** [all] Error 2⟦/tool_err⟧"
         "⚠️ The build failed once\n"
         "> A quoted **remark**\n"
         "```\nint main() {\n    return 0;\n}\n```\n"
         "| name | 값 |\n|---|---|\n| alpha | 하나 |\n| beta | 둘 |\n"
         "- first item\n    - nested **item**\n1. numbered\n"
         "⟦think⟧Weighing the options⟦/think⟧"
         "↳ exit code 0\n"},
        // Last, so its tail is shown under the button that unfolds the head.
        {ChatRole::User, std::string(30000, 'y') + " end"},
    };
    v.messages.open_tool_cards = {{0, 1, 1}, {0, 1, 2}};
  };
}

// A conversation in Japanese: the hovered user message keeps its first line readable
// beside its copy label, and a table of wide and narrow cells lines its bars up with
// the rule's crossings; a link whose address holds parentheses.
void messages_japanese(RootView& v, RootCx&) {
  messages_base(v, "dark");
  v.model.messages = {
      {ChatRole::User, "この表の列をそろえてください。最初の行はコピーのラベルに隠れず読めるままであること。"},
      {ChatRole::Assistant,
       "列の幅は表示幅で数えます。\n\n"
       "| 名前 | 説明 | 状態 |\n|---|---|---|\n"
       "| 日本語のセル | 説明 | 済 |\n"
       "| parser | 構文解析器の**説明文** | OK |\n"
       "| ｶﾅ | mixed 文字 text | 未 |\n\n"
       "詳しくは[資料 (docs)](https://example.com/docs/a_(b))を参照してください。"},
  };
}

// A table whose cells hold what the monospace text draws as one wide glyph or one
// picture: Hangul, an emoji, a family joined by U+200D, a skin tone, a flag.
void messages_table_emoji(RootView& v, RootCx&) {
  messages_base(v, "dark");
  v.model.messages = {
      {ChatRole::User, "Line the columns up."},
      {ChatRole::Assistant,
       "| cell | kind | ok |\n|---|---|---|\n"
       "| 한글 | Hangul | yes |\n"
       "| 🙂 | emoji | yes |\n"
       "| 👨\u200d👩\u200d👧 | joined family | yes |\n"
       "| 👍\U0001F3FD | skin tone | yes |\n"
       "| \U0001F1F0\U0001F1F7 | flag | yes |\n"
       "| plain | ASCII | yes |\n"},
  };
}

// A selection from the middle of message 2 to the middle of message 4, and the search
// on a hit in message 3.
auto message_selection(const char* theme_id) {
  return [theme_id](RootView& v, RootCx&) {
    messages_base(v, theme_id);
    v.model.messages = {
        {ChatRole::User, "Where do we start?"},
        {ChatRole::Assistant, "With the parser.\n\nThen the views."},
        {ChatRole::Assistant, "Message two holds **bold** words.\n\nIts second paragraph."},
        {ChatRole::User, "And the gamma case?"},
        {ChatRole::Assistant, "Message four answers the gamma question in full."},
    };
    v.messages.selection = brackwin::MessageSelection{0, {2, 0, 8}, {4, 0, 12}};
    v.model.search_open = true;
    v.model.search_query = "gamma";
    v.model.search_index = 0;
  };
}

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream(p, std::ios::binary) << text;
}

void git(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-c", "user.name=bwview", "-c", "user.email=bwview@example.invalid",
                                   "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  (void)base::process::run(base::process::Command(argv));
}

// A project with two commits and uncommitted changes to four files, in the working
// directory bwview made for this run.
fs::path review_project() {
  const fs::path dir = fs::current_path() / "project";
  git(fs::current_path(), {"init", "-q", "-b", "main", dir.string()});
  write(dir / "a.txt", "one\ntwo\n");
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "first"});
  write(dir / "b/c.txt", "1\n2\n3\n");
  write(dir / "d.txt", "x\n1\n2\n3\ny\n");
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "second"});
  write(dir / "a.txt", "one\nthree\nfour\n");
  write(dir / "b/c.txt", "");
  write(dir / "d.txt", "x\nN\ny\n");
  return dir;
}

void open_project(RootView& v, const fs::path& dir) {
  frame_base(v);
  v.model.shell = Shell::Workbench;
  v.model.side_panel_open = true;
  v.rescan_project(dir.string());
}

void review_split(RootView& v, RootCx&) {
  const fs::path dir = review_project();
  open_project(v, dir);
  v.model.review_open = true;
  // Read for this project, as the window reads it: the tick then keeps the diff chosen.
  v.refresh_review();
  v.settle_review();
  for (size_t i = 0; i < v.model.review_files.size(); ++i) {
    if (v.model.review_files[i].path == "d.txt") brackwin::workbench::on_review_row_click(v, i);
  }
  v.settle_review();
  v.sidebar.review.split = true;
}

// Review on the same project after its index was damaged: git's own error in place of
// a list.
void review_git_error(RootView& v, RootCx&) {
  const fs::path dir = review_project();
  write(dir / ".git/index", "DIRC not an index");
  open_project(v, dir);
  v.model.review_open = true;
  v.refresh_review();
  v.settle_review();
}

void files_menu(RootView& v, RootCx&) {
  const fs::path dir = fs::current_path() / "project";
  write(dir / "src/main.cpp", "int main() {}\n");
  write(dir / "src/util.h", "#pragma once\n");
  write(dir / "src/detail/impl.cpp", "\n");
  write(dir / "README.md", "# project\n");
  open_project(v, dir);
  v.model.review_open = false;
  v.sidebar.tree.toggle("src");
  v.sidebar.tree.toggle("src/detail");
  v.model.attachments = {(dir / "README.md").string()};
  v.sidebar.file_menu = "src/main.cpp";
}

// A new file made in a closed folder of a two-level tree: the folders stay open and the
// new row is selected.
void files_selected(RootView& v, RootCx&) {
  const fs::path dir = fs::current_path() / "project";
  write(dir / "src/main.cpp", "int main() {}\n");
  write(dir / "src/detail/impl.cpp", "\n");
  write(dir / "docs/guide.md", "# guide\n");
  write(dir / "README.md", "# project\n");
  open_project(v, dir);
  v.model.review_open = false;
  v.sidebar.tree.toggle("src");
  v.sidebar.tree.toggle("src/detail");
  write(dir / "docs/new.md", "");
  v.rescan_project(dir.string());
  v.select_in_tree("docs/new.md");
}

// Names as the file system has them: a backslash file beside a folder of the same
// stem, a Latin-1 name drawn with its replacement mark, and a pipe whose row was
// clicked: the toast says it is not opened.
void files_odd_names(RootView& v, RootCx&) {
  const fs::path dir = fs::current_path() / "odd-names";
  write(dir / "notes/todo.txt", "folder file\n");
  write(dir / "notes\\todo.txt", "backslash file\n");
  write(dir / "caf\xE9.txt", "latin-1 name\n");
  std::error_code ec;
  fs::remove(dir / "pipe", ec);
  ::mkfifo((dir / "pipe").c_str(), 0644);
  open_project(v, dir);
  v.model.review_open = false;
  v.sidebar.tree.toggle("notes");
  v.nb().open_file_in_viewer(v, "notes\\todo.txt");
  v.nb().open_file_in_viewer(v, "pipe");
}

// The calendar tab after Enter on a line it cannot read: the line stays, the reason
// below it.
void workspace_refused(RootView& v, RootCx&) {
  workspace_on(v, WorkspaceTab::Calendar, 2025, 2, 7);
  v.model.composer_focus = true;
  v.model.set_draft("tomorrow 14:00 Dentist");
  v.nb().add_workspace_item(v);
}

// The workbench with one overlay flagged by `f`.
auto overlay(std::function<void(RootView&)> f) {
  return [f = std::move(f)](RootView& v, RootCx&) {
    frame_base(v);
    v.model.shell = Shell::Workbench;
    f(v);
  };
}

void update_available(brackwin::Neighbours& n) {
  n.update_info = [](RootView&) { return std::optional<brackwin::UpdateInfo>(brackwin::UpdateInfo{"0.3.0", ""}); };
  n.update_stage = [](RootView&) { return brackwin::UpdateStage(brackwin::update_stage::Idle{}); };
}

void signed_in_account(brackwin::Neighbours& n) {
  n.account_status = [](RootView&) { return auth::Status{"u1", "a@b.c", true}; };
}

void picker_matches(brackwin::Neighbours& n) {
  n.file_picker_matches = [](RootView&) {
    return std::vector<std::string>{"src/main.cpp", "src/main.h", "tests/main_test.cpp", "README.md"};
  };
}

// The quad layout with three projects (the first expanded, its menu open), a pane
// without folder, and the focused Claude pane's CLI section.
void sidebar_quad(RootView& v, RootCx& cx) {
  workbench(SplitLayout::Quad)(v, cx);
  v.model.terminal_open = false;
  v.model.set_split_layout(SplitLayout::Quad);
  v.model.pane_roots = {"/srv/a/proj", "/srv/a/notes", std::nullopt, "/srv/b/site"};
  v.model.active_pane = 0;
  v.nb().ensure_pane_state(v);
  v.panes.panes[0].mode = brackwin::PaneMode::Claude;
  v.panes.cli_sessions.root = "/srv/a/proj";
  v.panes.cli_sessions.items = {};
  v.model.projects = {{"proj", {"새 세션 2", "Refactor the parser", "Fix the login redirect"}, true},
                      {"notes", {"Weekly summary"}, false},
                      {"site", {"Landing page copy"}, false}};
  v.model.session_label = "Refactor the parser";
  v.sidebar.project_menu = 0;
  // A clock that stands still: no index refresh drops the labels above.
  v.sidebar.clock = [] { return 0.0; };
  v.sidebar.sidebar_refreshed_at = 0;
}

// The sidebar with 200 expanded projects of 50 sessions each, below two open panes.
void sidebar_long(RootView& v, RootCx& cx) {
  workbench(SplitLayout::LeftRight)(v, cx);
  v.model.terminal_open = false;
  v.model.set_split_layout(SplitLayout::LeftRight);
  v.model.pane_roots = {"/srv/a/project-0", "/srv/a/project-1"};
  v.model.active_pane = 0;
  v.nb().ensure_pane_state(v);
  v.model.projects.clear();
  for (int i = 0; i < 200; ++i) {
    brackwin_core::state::Project p{"project-" + std::to_string(i), {}, true};
    for (int j = 0; j < 50; ++j) {
      p.sessions.push_back("session " + std::to_string(j) + " of project " + std::to_string(i));
    }
    v.model.projects.push_back(std::move(p));
  }
  v.model.session_label = "session 3 of project 0";
  v.sidebar.clock = [] { return 0.0; };
  v.sidebar.sidebar_refreshed_at = 0;
}

// The file picker open on "main" over a small project tree, its rows drawn by the real
// picker.
void file_picker(RootView& v, RootCx&) {
  const fs::path dir = fs::current_path() / "picker";
  for (const char* f : {"src/main.rs", "src/main_window.rs", "src/lib.rs", "tests/main_test.rs", "README.md",
                        "docs/maintenance.md"}) {
    write(dir / f, "x\n");
  }
  open_project(v, dir);
  v.model.file_picker_open = true;
  v.model.file_picker_query = "main";
  v.model.file_picker_index = 0;
}

// Two CLI panes side by side: pane 0 (focused) with one Claude turn folded from its
// events, ending in a sign-in failure; pane 1 with a Codex transcript restored from disk.
void panes_cli(RootView& v, RootCx& cx) {
  namespace event = agent::bridge::event;
  workbench(SplitLayout::LeftRight)(v, cx);
  v.model.terminal_open = false;
  v.model.set_split_layout(SplitLayout::LeftRight);
  v.model.pane_roots = {"/srv/a/proj", "/srv/a/proj"};
  brackwin::ViewPanes view(v);
  auto& w = view.window();
  brackwin::ensure_pane_state(w);
  v.panes.panes[0].mode = brackwin::PaneMode::Claude;
  v.panes.panes[0].resume = "claude:S1";
  v.model.messages = {{brackwin_core::state::ChatRole::User, "read main.rs and build it"}, {brackwin_core::state::ChatRole::Assistant, ""}};
  brackwin::apply_bridge_events(
      w, 0,
      {event::Thinking{"The user wants the file read first."}, event::AssistantText{"Reading the file."},
       event::ToolCall{"Read", R"({"file_path":"/srv/a/proj/src/main.rs"})"},
       event::ToolResult{"fn main() {\n    println!(\"hi\");\n}", false},
       event::ToolCall{"Bash", R"({"command":"cargo build"})"},
       event::ToolResult{"error: could not find `Cargo.toml`", true}, event::TurnDone{"Not logged in · Please run /login"}});
  // The sign-in prompt would cover the panes; the notice stays in the conversation.
  v.panes.login_prompt.reset();

  const std::string rollout =
      R"({"type":"session_meta","payload":{"id":"T","cwd":"/srv/a/proj"}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"list the tests"}]}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"There are 12 tests under tests/."}]}})" "\n";
  v.panes.panes[1].mode = brackwin::PaneMode::Codex;
  v.panes.panes[1].resume = "codex:T";
  v.panes.panes[1].messages = brackwin_core::cli_sessions::codex_messages_from_transcript(rollout);
  brackwin::conversation_replaced(w, 1, brackwin::ConversationOrigin::Cli);
}

// A quad window with the composer's states in flight: pane 0 waits for a built-in tool
// approval, pane 1 has a prompt queued behind its running turn, pane 2 (Claude) asks a
// question, pane 3 streams a compaction summary. Nothing runs: the flags and the
// handshake are set as the workers would leave them.
void composer_logic(RootView& v, RootCx& cx) {
  using brackwin_core::state::ChatRole;
  workbench(SplitLayout::Quad)(v, cx);
  v.model.terminal_open = false;
  v.model.set_split_layout(SplitLayout::Quad);
  v.model.pane_roots = {"/srv/a/proj", "/srv/a/proj", "/srv/a/proj", "/srv/a/proj"};
  brackwin::ViewPanes view(v);
  auto& w = view.window();
  brackwin::ensure_pane_state(w);
  auto& panes = v.panes.panes;

  v.model.messages = {{ChatRole::User, "run the tests"}, {ChatRole::Assistant, "🔧 bash: cargo test"}};
  {
    std::lock_guard lock(v.composer.perm->mu);
    v.composer.perm->pending = "bash: cargo test";
    v.composer.perm->request = 1;
    v.composer.perm->pending_pane = 0;
  }
  v.model.pending_permission = "bash: cargo test";
  panes[0].shared.running->store(true);

  panes[1].messages = {{ChatRole::User, "refactor the parser"}, {ChatRole::Assistant, "Reading src/parser.rs …"}};
  panes[1].shared.running->store(true);
  panes[1].queued = "then write the tests";

  panes[2].mode = brackwin::PaneMode::Claude;
  panes[2].messages = {{ChatRole::User, "set up the release"}, {ChatRole::Assistant, "Before I start:"}};
  agent::bridge::QuestionRequest question;
  question.tool_use_id = "tu-1";
  question.questions = {{"Channel", "Which channel?", {{"stable", "the default"}, {"beta", ""}}, false}};
  panes[2].cli_question = question;
  panes[2].cli_answers.assign(1, std::nullopt);
  brackwin::conversation_replaced(w, 2, brackwin::ConversationOrigin::Cli);

  panes[3].messages = {{ChatRole::User, "/compact"},
                       {ChatRole::Assistant,
                        brackwin_core::i18n::tf(v.model.lang, "compact.started", "12") +
                            "\n\nThe user asked for a parser rewrite"}};
  panes[3].shared.running->store(true);
}

// The terminal fixtures' shell: a script that prints fixed coloured lines and waits,
// so that every capture shows the same screen. The last line marks the end.
constexpr const char* kTerminalScript =
    "#!/bin/sh\n"
    "printf '\\033[1;32muser@host\\033[0m:\\033[1;34m~/project\\033[0m$ ls --color=always\\n'\n"
    "printf '\\033[1;34mbuild\\033[0m  \\033[1;34msrc\\033[0m  \\033[1;32mrun.sh\\033[0m  README.md  "
    "\\033[38;5;208mnotes.txt\\033[0m\\n'\n"
    "printf '\\033[1;32muser@host\\033[0m:\\033[1;34m~/project\\033[0m$ make test\\n'\n"
    "printf '[ 25%%] Building CXX object src/parser.cpp.o\\n'\n"
    "printf '[ 50%%] Building CXX object src/lexer.cpp.o\\n'\n"
    "printf '\\033[31merror:\\033[0m expected \\047;\\047 before \\047}\\047 token\\n'\n"
    "printf '[ 75%%] Linking CXX executable \\033[38;2;120;200;255mparser_test\\033[0m\\n'\n"
    "printf '\\033[33mwarning:\\033[0m unused variable \\047count\\047\\n'\n"
    "printf '\\033[31mError\\033[0m 2 tests failed, 14 passed\\n'\n"
    "printf '\\033[1;32muser@host\\033[0m:\\033[1;34m~/project\\033[0m$ \\n'\n"
    "exec sleep 100000\n";
constexpr const char* kTerminalLastLine = "user@host:~/project$";

// The grid fixture's screen: a header on a background, an `ls -l`-like listing in
// colours with Hangul and CJK names, a bold line, an inverse status line, and the
// cursor in the middle of the prompt's line. The status line marks the end.
constexpr const char* kGridScript =
    "#!/bin/sh\n"
    "printf '\\033[1;37;44m  PERMS      SIZE  MODIFIED      NAME                   \\033[0m\\n'\n"
    "printf 'total 48\\n'\n"
    "printf 'drwxr-xr-x  4096  Dec 16 09:12  \\033[1;34mbuild\\033[0m\\n'\n"
    "printf 'drwxr-xr-x  4096  Dec 16 09:10  \\033[1;34m\xeb\xac\xb8\xec\x84\x9c\\033[0m\\n'\n"
    "printf -- '-rw-r--r--   812  Dec 16 09:01  \xed\x95\x9c\xea\xb8\x80\xed\x8c\x8c\xec\x9d\xbc.txt\\n'\n"
    "printf -- '-rwxr-xr-x  2048  Dec 16 08:55  \\033[1;32mrun.sh\\033[0m\\n'\n"
    "printf -- '-rw-r--r--   391  Dec 15 17:40  \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.md\\n'\n"
    "printf -- '-rw-r--r--   120  Dec 15 17:02  \\033[38;5;208mnotes.txt\\033[0m\\n'\n"
    "printf '\\033[1mBold: 2 tests failed, 14 passed\\033[0m \\033[1;31merror\\033[0m \\033[31mplain red\\033[0m\\n'\n"
    "printf '\\033[7m NORMAL  src/parser.cpp                    42,7   Top \\033[0m\\n'\n"
    "printf 'user@host:~/project$ make test --jobs 4\\033[10D'\n"
    "exec sleep 100000\n";
constexpr const char* kGridLastLine = " NORMAL  src/parser.cpp";

// Starts the fixture's session through the panel's own start and waits until the
// script's screen is complete: a row starts with `done` and, when `done_alone`,
// holds nothing after it.
void start_fixed_terminal(RootView& v, const char* script_text = kTerminalScript,
                          const char* done = kTerminalLastLine, bool done_alone = true) {
  const std::filesystem::path& script = fixture_shell;
  if (script.empty()) return;
  {
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f) return;
    std::fputs(script_text, f);
    std::fclose(f);
  }
  std::error_code ec;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all, ec);
  v.nb().ensure_terminal(v);
  if (!v.workbench.terminal) return;
  for (int i = 0; i < 1000; ++i) {
    const auto snap = v.workbench.terminal->snapshot();
    int prompts = 0;
    for (uint16_t r = 0; r < snap.rows; ++r) {
      std::string row;
      for (uint16_t c = 0; c < snap.cols; ++c) row += snap.at(r, c).contents;
      prompts += row.rfind(done, 0) == 0 &&
                 (!done_alone || row.find_first_not_of(' ', std::strlen(done) + 1) == std::string::npos);
    }
    if (prompts > 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void terminal_base(RootView& v) {
  frame_base(v);
  v.model.shell = Shell::Workbench;
  v.model.terminal_open = true;
  start_fixed_terminal(v);
  // Its output was clicked: the shell has the keys.
  v.workbench.terminal_focus = true;
}

// The workbench under the sign-in gate, the gate showing `login`.
auto login_gate(brackwin::LoginUi login) {
  return [login](RootView& v, RootCx&) {
    frame_base(v);
    v.model.shell = Shell::Workbench;
    v.settings.signed_in = false;
    std::lock_guard lock(v.settings.login->mutex);
    v.settings.login->ui = login;
  };
}

std::vector<Fixture> with_dashboard(std::vector<Fixture> all) {
  for (auto& f : dash_fixtures()) all.push_back(std::move(f));
  for (auto& f : composer_fixtures()) all.push_back(std::move(f));
  for (auto& f : pane_fixtures()) all.push_back(std::move(f));
  return all;
}

// A file of the fixture's working directory opened in the editor, as the sidebar opens
// one.
void open_in_editor(RootView& v, const std::string& name, const std::string& content, bool read_only) {
  const auto path = std::filesystem::absolute(name);
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  v.model.open_editor(brackwin_core::state::FileEditor::create(name, path.string(), content, read_only));
  v.workbench.editor_list_items = brackwin::kEditorListUnset;
}

// The CRLF file of the editor's checks with a selection over its first three lines.
void editor_crlf(RootView& v, RootCx&) {
  frame_base(v);
  open_in_editor(v, "f", "a\r\nb\nc\r\n", false);
  auto& b = v.model.editor->buffer;
  b.sel_start = 0;
  b.sel_end = 5;  // "a", "b", "c"
}

void editor_readonly(RootView& v, RootCx&) {
  frame_base(v);
  std::string excerpt;
  for (int i = 1; i <= 30; ++i) excerpt += fmt::format("{:04} INFO request served in {} ms\n", i, 10 + i % 7);
  open_in_editor(v, "logs/server.log", excerpt, true);
}

// The read-only excerpt of a file of one very long line (400,000 bytes of numbered words):
// each row the line is cut into wraps in the pane.
void editor_one_line(RootView& v, RootCx&) {
  frame_base(v);
  std::string line;
  for (int i = 0; line.size() < 400'000; ++i) line += fmt::format("w{:06} ", i);
  line.resize(400'000);
  open_in_editor(v, "dist/app.min.js", line, true);
}

// A source file with a typed line, asked about on Escape (with `prompt`); `failed`
// shows a save that failed on a full disk.
void editor_unsaved_prompt(RootView& v, RootCx&, bool failed, bool prompt = true) {
  frame_base(v);
  std::string source;
  for (int i = 1; i <= 30; ++i) source += fmt::format("int value_{} = compute({});\n", i, i);
  open_in_editor(v, "src/values.cpp", source, false);
  v.model.editor->buffer.insert("// reviewed\n");
  if (failed) v.model.editor->save_error = "No space left on device";
  if (prompt) v.shell.unsaved_prompt = brackwin::UnsavedPrompt{[](RootView&, brackwin::RootCx&) {}, failed};
}

// A source file open at the largest text size in the smallest window, the side panel
// open, with `terminal` the terminal panel under it.
void editor_large(RootView& v, RootCx&, bool terminal) {
  frame_base(v);
  v.model.shell = Shell::Workbench;
  v.shell.font_size = 24;
  v.model.side_panel_open = true;
  v.model.review_open = false;
  std::string source;
  for (int i = 1; i <= 30; ++i) source += fmt::format("int value_{} = compute({});\n", i, i);
  open_in_editor(v, "values.cpp", source, false);
  if (terminal) {
    v.model.terminal_open = true;
    start_fixed_terminal(v);
  }
}

// The question before quitting ends the program the terminal runs in front of its shell.
void terminal_quit_prompt(RootView& v, RootCx&) {
  frame_base(v);
  v.model.terminal_open = true;
  v.shell.quit_prompt = brackwin::QuitPrompt{"vim", [](RootView&, brackwin::RootCx&) {}};
}

// The file's own search over a source file, "value_1" typed, at its second hit.
void editor_search(RootView& v, RootCx&) {
  frame_base(v);
  std::string source;
  for (int i = 1; i <= 30; ++i) source += fmt::format("int value_{} = compute({});\n", i, i);
  open_in_editor(v, "src/values.cpp", source, false);
  v.model.search_open = true;
  v.model.search_file = true;
  v.model.editor_focus = false;
  v.model.composer_focus = false;
  v.model.search_query = "value_1";
  v.model.search_index = 1;
  v.nb().show_file_hit(v);
}

// The bar over the terminal panel (terminal mode), drawn by a host that stands in for
// the terminal panel; the pane view draws the message-mode bar itself.
void host_search_bar(brackwin::Neighbours& n) {
  auto host = [](ui::AnyElement inner, bool terminal, RootView& v, ui::Window& w, RootCx& cx) -> ui::AnyElement {
    auto d = ui::div().relative().flex().flex_col().flex_1().min_h(ui::px(0)).child(inner);
    if (v.model.search_open && v.model.search_terminal == terminal) d.child(v.nb().render_search_bar(v, w, cx));
    return d;
  };
  n.render_terminal = [term = n.render_terminal, host](RootView& v, ui::Window& w, RootCx& cx) {
    return host(term(v, w, cx), true, v, w, cx);
  };
}

void search_messages(RootView& v, RootCx&) {
  frame_base(v);
  for (int i = 0; i < 40; ++i) {
    const bool hit = i == 12 || i == 25 || i == 37;
    v.model.messages.push_back({brackwin_core::state::ChatRole::User,
                                fmt::format("message {}{}", i, hit ? " with the needle" : "")});
  }
  v.model.search_open = true;
  v.model.search_terminal = false;
  v.model.search_query = "needle";
}

void search_terminal(RootView& v, RootCx&) {
  frame_base(v);
  v.model.terminal_open = true;
  v.model.search_open = true;
  v.model.search_terminal = true;
  v.model.search_query = "needle";
  std::vector<std::string> lines;
  for (int i = 1; i <= 100; ++i) lines.push_back(fmt::format("line {}{}", i, i == 3 || i == 50 || i == 95 ? " needle" : ""));
  v.workbench.term_search.recompute(v.model.search_query, lines, 14);
}

}  // namespace

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = with_dashboard({
      {"minimal", "a new main window with no settings, sessions or planner data",
       [](brackwin::RootView&, brackwin::RootCx&) {}, 1440, nullptr, nullptr},
      {"pair-qr", "the pairing QR code of a fixed payload, drawn as the pairing modal draws it",
       [](brackwin::RootView&, brackwin::RootCx&) {}, 1440, nullptr, pair_qr_window},
      {"frame-single", "the workbench in the single layout with the terminal shown", workbench(SplitLayout::Single),
       1440, nullptr, nullptr},
      {"frame-quad", "the workbench in the quad layout with the terminal shown", workbench(SplitLayout::Quad), 1440,
       nullptr, nullptr},
      {"frame-minimum", "the workbench at the smallest window size: one pane, both side panels and the terminal",
       workbench(SplitLayout::Single), brackwin::kMinimumWindowSize.width, nullptr, nullptr,
       brackwin::kMinimumWindowSize.height},
      {"frame-workspace", "the workspace shell",
       [](RootView& v, RootCx&) {
         frame_base(v);
         v.model.shell = Shell::Workspace;
       },
       1440, nullptr, nullptr},
      {"ws-todo", "the workspace shell on the todo tab: four todos, the rulebook bar, the input row focused",
       workspace_todo, 1440, nullptr, nullptr},
      {"ws-kanban", "the kanban tab: five cards over the three default columns, three of them labelled",
       workspace_kanban, 1440, nullptr, nullptr},
      {"ws-kanban-huge-title", "the kanban tab with two cards titled by one 400,000-letter word, cut inside their cards",
       workspace_kanban_huge_title, 1440, nullptr, nullptr},
      {"ws-kanban-long", "the kanban tab with 2,000 cards over the three default columns, each column scrolling",
       workspace_kanban_long, 1440, nullptr, nullptr},
      {"ws-calendar", "the calendar tab on 2025-02-07: day counts, a daily summary and this month's events",
       workspace_calendar, 1440, nullptr, nullptr},
      {"ws-no-tabs", "the workspace shell with no view open",
       [](RootView& v, RootCx&) {
         frame_base(v);
         v.model.shell = Shell::Workspace;
         v.model.workspace_tabs_open.clear();
       },
       1440, nullptr, nullptr},
      {"frame-update-downloading", "the update bar while an update downloads at 42 %",
       [](RootView& v, RootCx&) {
         frame_base(v);
         v.model.shell = Shell::Workbench;
         v.settings.update_postponed = true;
       },
       1440,
       [](brackwin::Neighbours& n) {
         n.update_info = [](RootView&) {
           return std::optional<brackwin::UpdateInfo>(brackwin::UpdateInfo{"0.3.0", ""});
         };
         n.update_stage = [](RootView&) { return brackwin::UpdateStage(brackwin::update_stage::Downloading{42}); };
       },
       nullptr},
      {"frame-narrow", "a 500 px wide window: the status bar drops the state items that do not fit",
       [](RootView& v, RootCx&) {
         frame_base(v);
         v.model.shell = Shell::Workbench;
       },
       500, nullptr, nullptr},
      {"frame-24px", "the workbench at 24 px in a 960×600 window: whole status items dropped, the composer's "
       "chips in lines rather than one per line",
       [](RootView& v, RootCx&) {
         frame_base(v);
         v.model.shell = Shell::Workbench;
         v.shell.font_size = 24;
       },
       960, nullptr, nullptr, 600},
      {"editor-24px", "a source file open at 24 px in a 960×600 window, the side panel's tabs beside it",
       [](RootView& v, RootCx& cx) { editor_large(v, cx, false); }, 960, nullptr, nullptr, 600},
      {"editor-terminal-24px", "editor-24px with the terminal panel open under the file",
       [](RootView& v, RootCx& cx) { editor_large(v, cx, true); }, 960, nullptr, nullptr, 600},
      {"messages-segments", "one assistant message of every segment kind, open tool and error cards, a user bubble "
       "and a folded long text", message_segments("dark"), 1440, conversation_table, nullptr},
      {"messages-segments-light", "messages-segments in the light theme", message_segments("light"), 1440,
       conversation_table, nullptr},
      {"messages-japanese",
       "a Japanese conversation: a hovered user message beside its copy label, a table of wide and narrow cells, a "
       "link with parentheses", messages_japanese, 1440, conversation_table, nullptr, 900, "chat-msg/0"},
      {"messages-table-emoji",
       "a table of Hangul, an emoji, a joined family emoji, a skin tone and a flag: its bars and crossings in "
       "columns",
       messages_table_emoji, 1440, conversation_table, nullptr},
      {"messages-selection", "a selection across messages 2 to 4 and a search hit on message 3",
       message_selection("dark"), 1440, conversation_table, nullptr},
      {"messages-selection-light", "messages-selection in the light theme", message_selection("light"), 1440,
       conversation_table, nullptr},
      {"review-split", "the side panel's Review tab: d.txt of a real repository side by side", review_split, 1440,
       nullptr, nullptr},
      {"review-git-error", "the side panel's Review tab when git fails (a damaged index): git's first line",
       review_git_error, 1440, nullptr, nullptr},
      {"files-menu", "the Files tab: a two-level tree, one file attached, another's menu open", files_menu, 1440,
       nullptr, nullptr},
      {"files-selected", "the Files tab after a new file in a closed folder: the open folders stay, the new row "
       "selected", files_selected, 1440, nullptr, nullptr},
      {"files-odd-names", "the Files tab with a backslash name beside its folder, a Latin-1 name and a pipe: the "
       "backslash file open, the toast saying the pipe is not opened", files_odd_names, 1440, nullptr, nullptr},
      {"ws-calendar-refused", "the calendar tab after Enter on a line it cannot read: the line and its reason",
       workspace_refused, 1440, nullptr, nullptr},
      {"overlay-palette-none", "the command palette with a query nothing matches: the no-results row",
       overlay([](RootView& v) {
         v.model.palette_open = true;
         v.model.palette_query = "qqqq";
       }),
       1440, nullptr, nullptr},
      {"overlay-palette", "the command palette with an empty query",
       overlay([](RootView& v) { v.model.palette_open = true; }), 1440, nullptr, nullptr},
      {"overlay-palette-ab", "the command palette after typing \"ab\"",
       overlay([](RootView& v) {
         v.model.palette_open = true;
         v.model.palette_query = "ab";
       }),
       1440, nullptr, nullptr},
      {"overlay-file-picker", "the file picker with four matches, the second selected",
       overlay([](RootView& v) {
         v.model.file_picker_open = true;
         v.model.file_picker_query = "main";
         v.model.file_picker_index = 1;
       }),
       1440, picker_matches, nullptr},
      {"overlay-layers", "palette, file picker and settings flagged in a signed-out window",
       overlay([](RootView& v) {
         v.model.palette_open = true;
         v.model.file_picker_open = true;
         v.model.settings_open = true;
         v.settings.signed_in = false;
       }),
       1440, nullptr, nullptr},
      {"overlay-cli-install", "the CLI install prompt for Codex",
       overlay([](RootView& v) { v.panes.install_prompt = brackwin::Provider::Codex; }), 1440, nullptr, nullptr},
      {"overlay-cli-login", "the CLI login prompt for Claude over the install prompt",
       overlay([](RootView& v) {
         v.panes.install_prompt = brackwin::Provider::Codex;
         v.panes.login_prompt = brackwin::Provider::Claude;
       }),
       1440, nullptr, nullptr},
      {"overlay-cli-update", "the prompt before the Codex CLI update runs, naming its command",
       overlay([](RootView& v) { v.panes.update_prompt = brackwin::Provider::Codex; }), 1440, nullptr, nullptr},
      {"overlay-update", "the update modal for v0.3.0 before the update starts", overlay([](RootView&) {}), 1440,
       update_available, nullptr},
      {"overlay-file-name", "the file-name prompt renaming src/a.txt",
       overlay([](RootView& v) { v.sidebar.file_name_prompt = brackwin::FileNamePrompt{"src/a.txt", true, "a.txt"}; }),
       1440, nullptr, nullptr},
      {"overlay-trash-unsaved", "the question before the open file with unsaved edits goes to the Trash",
       [](RootView& v, RootCx&) {
         frame_base(v);
         v.model.shell = Shell::Workbench;
         open_in_editor(v, "notes.txt", "first\n", false);
         v.model.editor->buffer.insert("typed ");
         v.shell.trash_prompt = brackwin::TrashPrompt{"notes.txt"};
       },
       1440, nullptr, nullptr},
      {"toast-long-name", "a failed move to the Trash of a 255-byte name in a 960×600 window: the name cut in "
       "the middle, the words that say it failed on screen",
       [](RootView& v, RootCx&) {
         frame_base(v);
         v.model.shell = Shell::Workbench;
         v.post_toast(brackwin_core::i18n::tf(v.model.lang, "files.delete_failed",
                                              brackwin::toast_name(std::string(251, 'b') + ".txt")));
         // Held on screen: the fixture is looked at, not timed.
         v.shell.toast_countdown = 1u << 30;
       },
       960, nullptr, nullptr, 600},
      {"overlay-pairing", "the pairing overlay showing the code K7Q2XW",
       overlay([](RootView& v) {
         v.relay.pairing = true;
         v.relay.pairing_text = "K7Q2XW";
       }),
       1440, nullptr, nullptr},
      {"overlay-pairing-no-service", "the pairing overlay of a build without an account service",
       overlay([](RootView& v) {
         v.relay.pairing = true;
         v.relay.pairing_failure = brackwin::relay_node::PairFailure::NoService;
       }),
       1440, nullptr, nullptr},
      {"overlay-pairing-failed", "the pairing overlay after no code came in 15 s, with its retry button",
       overlay([](RootView& v) {
         v.relay.pairing = true;
         v.relay.pairing_failure = brackwin::relay_node::PairFailure::Failed;
         v.relay.pairing_reason = std::string(brackwin_core::i18n::t(v.model.lang, "pair.no_answer"));
       }),
       1440, nullptr, nullptr},
      {"overlay-pane-hint", "the pane-navigation hint", overlay([](RootView& v) { v.settings.pane_hint = true; }),
       1440, nullptr, nullptr},
      {"overlay-help", "the help overlay", overlay([](RootView& v) { v.settings.help = true; }), 1440, nullptr,
       nullptr},
      {"overlay-onboarding", "the onboarding frame", overlay([](RootView& v) { v.settings.onboarding = true; }), 1440,
       nullptr, nullptr},
      {"overlay-help-24px", "the help overlay at the largest text size (24 px) in the smallest window (960×600)",
       overlay([](RootView& v) {
         v.settings.help = true;
         v.shell.font_size = 24;
       }),
       960, nullptr, nullptr, 600},
      {"settings-shortcuts-24px", "the settings' Shortcuts tab at 24 px in a 960×600 window",
       overlay([](RootView& v) {
         v.model.settings_open = true;
         v.model.settings_page = 2;
         v.shell.font_size = 24;
       }),
       960, nullptr, nullptr, 600},
      {"settings-general-24px", "the settings modal on General at 24 px in a 960×600 window",
       overlay([](RootView& v) {
         v.model.settings_open = true;
         v.model.settings_page = 0;
         v.shell.font_size = 24;
       }),
       960, nullptr, nullptr, 600},
      {"settings-general", "the settings modal on General",
       overlay([](RootView& v) {
         v.model.settings_open = true;
         v.model.settings_page = 0;
       }),
       1440, nullptr, nullptr},
      {"settings-update-unchecked", "the settings modal on General when no update check could run",
       overlay([](RootView& v) {
         v.model.settings_open = true;
         v.model.settings_page = 0;
       }),
       1440, [](brackwin::Neighbours& n) { n.update_check = [](RootView&) { return updater::CheckStatus::Failed; }; },
       nullptr},
      {"settings-shortcuts-recording", "the settings' Shortcuts tab recording the palette's chord",
       overlay([](RootView& v) {
         v.model.settings_open = true;
         v.model.settings_page = 2;
         v.shell.key_overrides[brackwin_core::keybind::KeyAction::Search] = {"j", true, false, false};
         v.shell.chord_recording = brackwin_core::keybind::KeyAction::Palette;
       }),
       1440, nullptr, nullptr},
      {"settings-account", "the settings' Account tab signed in as a@b.c",
       overlay([](RootView& v) {
         v.model.settings_open = true;
         v.model.settings_page = 3;
       }),
       1440, signed_in_account, nullptr},
      {"help", "the help overlay with the palette bound to cmd+k",
       overlay([](RootView& v) {
         v.settings.help = true;
         v.shell.key_overrides[brackwin_core::keybind::KeyAction::Palette] = {"k", true, false, false};
       }),
       1440, nullptr, nullptr},
      {"onboarding-step-1", "the onboarding guide on its folder step",
       overlay([](RootView& v) {
         v.settings.onboarding = true;
         v.settings.onboarding_step = 1;
       }),
       1440, nullptr, nullptr},
      {"onboarding-step-2", "the onboarding guide on its last step: \"Get started\" where \"Next\" was",
       overlay([](RootView& v) {
         v.settings.onboarding = true;
         v.settings.onboarding_step = 2;
       }),
       1440, nullptr, nullptr},
      {"onboarding-step-0-24px", "the onboarding guide's first step at 24 px in a 960×600 window",
       overlay([](RootView& v) {
         v.settings.onboarding = true;
         v.settings.onboarding_step = 0;
         v.shell.font_size = 24;
       }),
       960, nullptr, nullptr, 600},
      {"onboarding-step-2-24px", "the onboarding guide's last step at 24 px in a 960×600 window",
       overlay([](RootView& v) {
         v.settings.onboarding = true;
         v.settings.onboarding_step = 2;
         v.shell.font_size = 24;
       }),
       960, nullptr, nullptr, 600},
      {"palette-filtered", "the command palette filtered by \"세션\" (its two session commands), the second row selected",
       overlay([](RootView& v) {
         v.model.palette_open = true;
         v.model.palette_query = "세션";
         v.model.palette_index = 1;
       }),
       1440, nullptr, nullptr},
      {"overlay-views", "the workspace-views modal for the root /x/app/",
       overlay([](RootView& v) {
         v.planner.views_modal = true;
         v.planner.views_modal_root = "/x/app/";
       }),
       1440, nullptr, nullptr},
      {"sidebar-quad", "the sidebar in the quad layout: open panes, a Claude CLI section, three projects, a menu open",
       sidebar_quad, 1440, nullptr, nullptr},
      {"sidebar-long", "the sidebar with 200 expanded projects of 50 sessions each, scrolling", sidebar_long, 1440,
       nullptr, nullptr},
      {"file-picker", "the file picker open on \"main\" over a six-file project", file_picker, 1440, nullptr,
       nullptr},
      {"composer-logic",
       "a quad window: a pending approval, a prompt queued behind a turn, a CLI question, a compaction streaming",
       composer_logic, 1440, nullptr, nullptr},
      {"panes-cli", "two CLI panes: a folded Claude turn ending in a sign-in notice, and a restored Codex transcript",
       panes_cli, 1440, nullptr, nullptr},
      {"terminal-panel", "the terminal panel: three tabs, coloured rows, rows 3 to 5 selected",
       [](RootView& v, RootCx&) {
         terminal_base(v);
         v.model.terminal_tabs = {"zsh", "zsh 2", "zsh 3"};
         v.model.terminal_tab = 1;
         v.workbench.term_selection = brackwin::TerminalRowSelection{3, 5};
       },
       1440, nullptr, nullptr},
      {"terminal-grid",
       "the terminal grid: a header on a background, a coloured listing with Hangul and CJK names, a bold line, an "
       "inverse status line, the cursor mid-line",
       [](RootView& v, RootCx&) {
         frame_base(v);
         v.model.shell = Shell::Workbench;
         v.model.terminal_open = true;
         v.model.composer_focus = false;
         start_fixed_terminal(v, kGridScript, kGridLastLine, false);
       },
       1440, nullptr, nullptr},
      {"terminal-search", "the terminal panel with the search bar open on \"error\" and its rows highlighted",
       [](RootView& v, RootCx&) {
         terminal_base(v);
         v.model.search_open = true;
         v.model.search_terminal = true;
         v.model.search_query = "error";
       },
       1440, nullptr, nullptr},
      {"login-gate-idle", "the sign-in gate before an attempt", login_gate({}), 1440, nullptr, nullptr},
      {"login-gate-starting", "the sign-in gate while the code request is out: the service awaited, and Cancel",
       login_gate({"", "", "starting", "", true, "", ""}), 1440, nullptr, nullptr},
      {"login-gate-waiting", "the sign-in gate waiting for approval, with the code, the reopen link and Cancel",
       login_gate({"WXYZ-1234", "https://account.example.test/device?c=WXYZ-1234", "pending", "", true, "", ""}), 1440,
       nullptr, nullptr},
      {"login-gate-failed", "the sign-in gate after a denied attempt",
       login_gate({"WXYZ-1234", "", "failed", "승인 실패: denied", false, "login.denied", "denied"}), 1440, nullptr, nullptr},
      {"editor-crlf", "the editor with a CR LF file and a selection over three lines", editor_crlf, 1440, nullptr,
       nullptr},
      {"editor-readonly", "the editor with a read-only excerpt and its notice", editor_readonly, 1440, nullptr,
       nullptr},
      {"editor-one-line", "the read-only excerpt of a file of one 400,000-byte line: its rows wrap in the pane",
       editor_one_line, 1440, nullptr, nullptr},
      {"editor-unsaved-prompt", "the unsaved-changes prompt over an edited file",
       [](RootView& v, RootCx& cx) { editor_unsaved_prompt(v, cx, false); }, 1440, nullptr, nullptr},
      {"editor-unsaved-prompt-failed", "the unsaved-changes prompt after a save that failed",
       [](RootView& v, RootCx& cx) { editor_unsaved_prompt(v, cx, true); }, 1440, nullptr, nullptr},
      {"editor-save-failed", "the editor's header after a save that failed on a full disk",
       [](RootView& v, RootCx& cx) { editor_unsaved_prompt(v, cx, true, false); }, 1440, nullptr, nullptr},
      {"terminal-quit-prompt", "the question before quitting ends a program running in the terminal",
       terminal_quit_prompt, 1440, nullptr, nullptr},
      {"editor-search", "the file's own search over a source file, at its second hit", editor_search, 1440, nullptr,
       nullptr},
      {"search-messages", "the search bar over a conversation of 40 messages, at 1/3", search_messages, 1440,
       host_search_bar, nullptr},
      {"search-terminal", "the search bar over the terminal panel, at 1/3", search_terminal, 1440, host_search_bar,
       nullptr},
  });
  return all;
}

const Fixture* find_fixture(const std::string& name) {
  for (const auto& f : fixtures()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace bwview
