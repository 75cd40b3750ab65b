/*
 * Drives application windows on a headless UI platform so that tests can act on them and check
 * what follows. WindowHarness moves the process into a scratch folder, owns the app and remembers
 * a weak handle to the view of each window it opens. The views reach surrounding features through
 * a Neighbours table, and unless a test supplies its own, the one used here appends a line to a
 * shared Calls log for most actions. A test opens a window, sends keys, clicks or state changes,
 * lets the app run until idle, then reads the log, the view or the dumped element tree.
 */
#include "brackwin/tests/harness.h"

#include <sstream>
#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "braklog/braklog.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/startup/health.h"
#include "brackwin/workbench/editor_pane.h"
#include "brackwin/workbench/search_bar.h"

namespace brackwin::testing {

// Counting is by prefix, so a short one gathers more than one kind of entry: "focus_pane" also
// counts "focus_pane_no_scan 1", and "focus_pane 1" also counts "focus_pane 10".
size_t Calls::count(std::string_view prefix) const {
  return static_cast<size_t>(
      std::count_if(log.begin(), log.end(), [&](const std::string& s) { return s.starts_with(prefix); }));
}

// Builds on the real table, so an entry that isn't reassigned below keeps its real behaviour. A
// new entry with side effects therefore needs its own line here to be kept out of tests.
Neighbours recording_neighbours(const std::shared_ptr<Calls>& calls) {
  Neighbours n = real_neighbours();
  // Holding the shared pointer by value keeps the log alive for as long as a closure in the table
  // does.
  auto rec = [calls](std::string s) { calls->log.push_back(std::move(s)); };
  // The name is kept as a bare pointer, which is sound because the callers below pass string
  // literals.
  auto op = [rec](const char* name) { return [rec, name](RootView&) { rec(name); }; };
  // Logs the question and answers no, so the caller carries on as if the neighbour had not handled
  // it.
  auto query = [rec](const char* name) {
    return [rec, name](RootView&) {
      rec(name);
      return false;
    };
  };
  // Drawing leaves no entry in the log, so counts don't depend on how often a window is redrawn.
  auto render = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement { return ui::div(); };
  auto click = [rec](const char* name) { return [rec, name](RootView&, ui::Window&, RootCx&) { rec(name); }; };
  auto clip = [rec](const char* name) { return [rec, name](RootView&, ui::App&) { rec(name); }; };
  // The distance is part of the entry, so a step back reads "term_search_move -1".
  auto move = [rec](const char* name) { return [rec, name](RootView&, int32_t d) { rec(fmt::format("{} {}", name, d)); }; };

  // Grows the pane list to the largest of the layout's pane count, the number of roots and one,
  // and never shrinks it. With a two-pane layout and three roots it ends up with at least three
  // entries.
  n.ensure_pane_state = [](RootView& v) {
    const size_t want = std::max({v.model.split_layout.pane_count(), v.model.pane_roots.size(), size_t{1}});
    if (v.panes.panes.size() < want) v.panes.panes.resize(want);
  };
  // The request is logged even for a pane that doesn't exist; only the state change is skipped
  // then. The mode appears as its enum number, so reordering PaneMode changes the expected text.
  n.set_pane_mode = [rec](RootView& v, size_t pane, PaneMode mode) {
    rec(fmt::format("set_pane_mode {} {}", pane, static_cast<int>(mode)));
    if (pane < v.panes.panes.size()) v.panes.panes[pane].mode = mode;
  };
  n.restore_cli_panes = [rec](RootView&, const std::vector<std::string>& words) {
    rec(fmt::format("restore_cli_panes {}", fmt::join(words, ",")));
  };
  n.sync_bridges = query("sync_bridges");
  // Moves the active pane as well as logging, because later entries such as send_to_ai report
  // whichever pane is active.
  n.focus_pane = [rec](RootView& v, size_t pane) {
    rec(fmt::format("focus_pane {}", pane));
    v.model.active_pane = pane;
  };
  n.focus_pane_no_scan = [rec](RootView& v, size_t pane) {
    rec(fmt::format("focus_pane_no_scan {}", pane));
    v.model.active_pane = pane;
  };
  n.cycle_cli_perm = op("cycle_cli_perm");
  // The images are left out of the entry; only the pane and text can be checked from the log.
  n.bridge_send_with_images = [rec](RootView&, size_t pane, std::string text, std::vector<std::string>) {
    rec(fmt::format("bridge_send {} {}", pane, text));
  };
  n.refresh_cli_sessions = op("refresh_cli_sessions");
  n.conversation_replaced = [rec](RootView&, size_t pane, ConversationOrigin origin) {
    rec(fmt::format("conversation_replaced {} {}", pane, origin == ConversationOrigin::Cli ? "cli" : "built-in"));
  };
  n.cli_slash_open = query("cli_slash_open");
  n.cli_slash_move = move("cli_slash_move");
  n.cli_slash_apply = op("cli_slash_apply");
  n.cli_slash_matches = [](RootView&) { return std::vector<std::string>{}; };
  n.cli_slash_selected = [](RootView&) -> size_t { return 0; };
  n.active_cli_options = [](RootView&) { return Neighbours::Prompts{}; };
  n.respond_cli_perm = [rec](RootView&, bool allow) { rec(fmt::format("respond_cli_perm {}", allow)); };
  // Carries an id, unlike the plain empty elements, so a test can find out whether the dock was
  // placed in the tree.
  n.render_cli_question_dock = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
    return ui::div().id("cli-question-dock");
  };
  n.render_cli_model_chips = [](RootView&, const std::vector<std::string>& models, ui::Window&, RootCx&) {
    std::vector<ui::AnyElement> chips;
    // Ids follow the position in the list, so a test can click a chip by its index.
    for (size_t i = 0; i < models.size(); ++i) {
      chips.push_back(ui::div().id(ui::ElementId("bridge-model", static_cast<int64_t>(i))).child(models[i]));
    }
    return chips;
  };
  n.render_pane_provider_chip = [](RootView&, size_t pane, Provider provider, const std::string& id_name, ui::Window&,
                                   RootCx&) -> ui::AnyElement {
    return ui::div()
        .id(ui::ElementId(id_name, static_cast<int64_t>(pane)))
        .child(provider == Provider::Claude ? "Claude" : "Codex");
  };
  // Answers from the test's own options, and says not installed when no check was given, so the
  // result doesn't depend on what the machine has.
  n.cli_agent_installed = [](RootView& v, Provider provider) {
    return v.options.cli_installed ? v.options.cli_installed(provider) : false;
  };
  n.render_pane = [](RootView&, size_t, ui::Window&, RootCx&) -> ui::AnyElement { return ui::div(); };
  n.split_layout_choices = [](RootView&, brackwin_core::split::SplitLayout, RootCx&) -> ui::AnyElement {
    return ui::div();
  };
  n.on_pane_views_click = [rec](RootView&, size_t pane, ui::Window&, RootCx&) {
    rec(fmt::format("on_pane_views_click {}", pane));
  };
  n.render_cli_session_row = [](RootView&, size_t, ui::Window&, RootCx&) -> ui::AnyElement { return ui::div(); };

  // Records the active pane and the draft as they stand at the call, and leaves the draft
  // untouched.
  n.send_to_ai = [rec](RootView& v) { rec(fmt::format("send_to_ai {} {}", v.model.active_pane, v.model.draft)); };
  // Attachments follow the text, each after " +": pane 1, text "hi" and files a.png and b.png give
  // "send_prompt 1 hi +a.png +b.png". The returned optional is empty.
  n.send_prompt = [rec](RootView&, size_t pane, PanePrompt prompt) {
    std::string files;
    for (const auto& path : prompt.attachments) files += " +" + path;
    rec(fmt::format("send_prompt {} {}{}", pane, prompt.text, files));
    return std::optional<std::string>();
  };
  n.sync_ai_stream = [calls](RootView&) { calls->log.push_back("sync_ai_stream"); };
  n.force_send_queued = op("force_send_queued");
  n.cycle_permission_mode = op("cycle_permission_mode");
  n.apply_brak_slash = op("apply_brak_slash");
  n.resolve_permission = [rec](RootView&, bool approve, uint64_t request) {
    rec(fmt::format("resolve_permission {} {}", approve, request));
  };
  n.stop_agent = op("stop_agent");
  n.clear_agent_history = op("clear_agent_history");
  n.render_composer = render;
  n.copy_composer = clip("copy_composer");
  n.cut_composer = clip("cut_composer");
  n.paste_composer = clip("paste_composer");
  n.render_draft_text = [](RootView&, const std::string&, ui::Window&, RootCx&) -> ui::AnyElement { return ui::div(); };

  n.copy_selection = [rec](RootView&, ui::App&) {
    rec("copy_selection");
    return false;
  };
  // Keeps the words and drops styles and links, so the text still shows up in the element tree for
  // drawn_text to read.
  n.selectable_text = [](RootView&, size_t, size_t, size_t, std::string text, std::vector<StyleRun>,
                         std::vector<LinkRange>, ui::Window&, RootCx&) -> ui::AnyElement { return ui::text(text); };
  n.clear_message_selection = op("clear_message_selection");
  n.clear_expanded_texts = op("clear_expanded_texts");

  n.on_cli_install_click = click("on_cli_install_click");
  n.on_cli_install_dismiss_click = click("on_cli_install_dismiss_click");
  n.on_cli_login_click = click("on_cli_login_click");
  n.on_cli_login_later_click = click("on_cli_login_later_click");

  n.copy_editor = clip("copy_editor");
  n.cut_editor = clip("cut_editor");
  n.paste_editor = clip("paste_editor");
  n.save_editor = op("save_editor");
  n.render_editor = render;
  n.ime_input_canvas = render;
  n.render_search_bar = render;
  n.recompute_term_search = op("recompute_term_search");
  n.scroll_to_term_match = op("scroll_to_term_match");
  n.term_search_move = move("term_search_move");
  n.scroll_to_search_match = op("scroll_to_search_match");
  // Plain state changes: the real ones.
  n.close_editor = close_editor;
  n.editor_page = editor_page;
  n.file_search_move = file_search_move;
  n.show_file_hit = show_file_hit;
  n.close_search_bar = close_search_bar;

  n.ensure_terminal = op("ensure_terminal");
  n.run_in_terminal = [rec](RootView&, const std::string& command) { rec("run_in_terminal " + command); };
  // No key yields bytes for the terminal, whatever is pressed.
  n.keystroke_to_bytes = [](const ui::KeyDownEvent&) -> std::optional<std::string> { return std::nullopt; };
  n.paste_to_terminal = clip("paste_to_terminal");
  n.copy_terminal_selection = [rec](RootView&, ui::App&) {
    rec("copy_terminal_selection");
    return false;
  };
  n.render_terminal = render;

  n.file_picker_matches = [](RootView&) { return std::vector<std::string>{}; };
  n.file_picker_move = move("file_picker_move");
  n.open_file_picker_selection = [rec](RootView&, ui::Window&) { rec("open_file_picker_selection"); };
  n.open_file_in_viewer = [rec](RootView&, const std::string& path) { rec("open_file_in_viewer " + path); };
  n.file_picker_rows = [](RootView&, size_t, const std::string& path, size_t, RootCx&) -> ui::AnyElement {
    return ui::text(path);
  };
  n.render_sidebar = render;
  n.render_collapsed_rail = [](RootView&, bool, ui::Window&, RootCx&) -> ui::AnyElement { return ui::div(); };
  n.open_pane_folder = [rec](RootView&, size_t pane, ui::Window&, RootCx&) {
    rec(fmt::format("open_pane_folder {}", pane));
  };
  n.render_side_panel = render;
  n.on_file_name_edit_click = [rec](RootView&, const std::string& path, bool rename, ui::Window&, RootCx&) {
    rec(fmt::format("on_file_name_edit_click {} {}", path, rename));
  };
  n.render_workspace = render;
  n.add_workspace_item = op("add_workspace_item");
  n.workspace_view_rows = [](RootView&, const std::optional<std::string>&, ui::Window&, RootCx&) {
    return std::vector<ui::AnyElement>{};
  };
  n.on_workspace_views_click = click("on_workspace_views_click");
  n.render_kanban = render;
  n.render_calendar = render;
  // Setting dashboard_done_next makes one tick report true; the exchange resets it, so the ticks
  // after it report false again.
  n.tick_dashboard = [calls](RootView&, RootCx&) {
    calls->log.push_back("tick_dashboard");
    return std::exchange(calls->dashboard_done_next, false);
  };
  n.render_dashboard = render;
  n.render_settings = render;
  n.render_onboarding = render;
  n.render_help_modes = render;
  n.render_help_shortcuts = render;
  n.render_help_rulebook = render;
  n.palette_row = [](RootView&, size_t, size_t, size_t, RootCx&) -> ui::AnyElement { return ui::div(); };
  n.render_login_gate = render;
  n.open_pair_panel = click("open_pair_panel");
  n.request_pair_code = op("request_pair_code");
  n.close_admission = op("close_admission");
  return n;
}

namespace {

// Nothing a window starts in a test may reach beyond this machine: the gateway and
// connectivity probes go to a closed loopback port, and the update and CLI version
// checks are replaced by ones that do nothing.
void keep_traffic_local() {
  // The last argument of 0 keeps a value that is already in the environment, so a test or runner
  // can point these elsewhere beforehand.
  setenv("BRACKWIN_RELAY", "http://127.0.0.1:9", 0);
  setenv("BRACKWIN_CONNCHECK", "http://127.0.0.1:9/generate_204", 0);
  // The services belong to the process, not to one harness. Only empty slots are filled, so a
  // replacement a test installed earlier stays, and what is filled here remains for later tests in
  // the same process.
  auto& services = process_services();
  if (!services.make_check_loop) {
    services.make_check_loop = [](std::shared_ptr<updater::AvailableSlot>) {
      return std::unique_ptr<updater::CheckLoop>();
    };
  }
  if (!services.run_cli_version_check) services.run_cli_version_check = [](CliUpdatesSlot&) {};
}

}  // namespace

std::filesystem::path bwview_bin() { return testsupport::build_dir() / "tools" / "bwview" / "bwview"; }

// Packs red, green and blue from the top byte down, with the lowest byte forced to ff; the
// colour's own alpha is ignored. Channels are expected within 0 to 1.
uint32_t opaque_pixel(ui::Rgba c) {
  // Rounds to 16 bits first and then keeps the upper 8, which differs from scaling by 255: 0.5
  // becomes 32768 and then 128, while 1.0 becomes 65535 and then 255.
  auto channel = [](float v) { return (static_cast<uint32_t>(v * 65535.0f + 0.5f) >> 8) & 0xff; };
  return (channel(c.r) << 24) | (channel(c.g) << 16) | (channel(c.b) << 8) | 0xff;
}

// The tolerance of 0.01 is about two and a half steps of an 8-bit channel, and alpha has to match
// too.
bool near(ui::Rgba a, ui::Rgba b) {
  return std::abs(a.r - b.r) < 0.01 && std::abs(a.g - b.g) < 0.01 && std::abs(a.b - b.b) < 0.01 &&
         std::abs(a.a - b.a) < 0.01;
}

// Runs git inside dir and returns its standard output. A failure marks the test as failed without
// stopping it: the result is empty if git couldn't be run, and whatever was printed if it exited
// with an error.
std::string git(const std::filesystem::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = base::process::run(base::process::Command(argv));
  EXPECT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error().chain());
  return r.ok() ? r->out : "";
}

std::filesystem::path xvfb_artifacts() {
  const auto dir = testsupport::build_dir() / "test-artifacts" / "xvfb";
  std::error_code ec;
  // The error code overload doesn't throw, and the path is returned whether or not the folder
  // could be made.
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// Joins, without separators, the texts below the first element in the dump that matches id. Text
// on the element's own line isn't included. An element without text gives an empty string, while
// an absent one gives "<missing id>", so the two can be told apart.
std::string drawn_text(const ui::Window& window, const std::string& id) {
  std::istringstream lines(window.dump_tree());
  std::string line, out;
  // npos means the element hasn't been met yet; afterwards this holds its indentation.
  size_t depth = std::string::npos;
  while (std::getline(lines, line)) {
    const size_t indent = line.find_first_not_of(' ');
    if (depth != std::string::npos) {
      // A line indented no deeper than the element is a sibling or belongs to an ancestor, so the
      // subtree has ended.
      if (indent <= depth) break;
      const auto at = line.find(" text=\"");
      if (at != std::string::npos) {
        // Seven is the length of the marker just searched for, which puts from at the first
        // character of the text.
        const auto from = at + 7;
        // A text of several lines goes on over the dump's next lines, up to its colour.
        std::string rest = line.substr(from);
        while (rest.find("\" color=") == std::string::npos && std::getline(lines, line)) rest += "\n" + line;
        out += rest.substr(0, rest.find("\" color="));
      }
      continue;
    }
    const auto hash = line.find(" #");
    if (hash == std::string::npos) continue;
    // The path lies between " #" and the next " [": "  div #main>row [" gives "main>row". Without
    // a bracket the length is cut to the rest of the line.
    const auto path = line.substr(hash + 2, line.find(" [", hash) - hash - 2);
    // Accepts the full path or its tail after a ">", so "row" finds "main>row" but not
    // "main>arrow".
    if (path == id || path.ends_with(">" + id)) depth = indent;
  }
  return depth == std::string::npos ? "<missing " + id + ">" : out;
}

// Counts lines, not occurrences: a line holding the text twice adds one. Only what recent_lines
// returns is searched.
size_t logged(const std::string& text) {
  size_t n = 0;
  for (const auto& line : braklog::recent_lines()) n += line.find(text) != std::string::npos;
  return n;
}

// Turns a shortcut such as "ctrl+shift+p" into a key event. Modifier prefixes may come in any
// order, and what remains after them is the key.
ui::KeyDownEvent key_event(std::string_view text) {
  ui::KeyDownEvent e;
  bool ctrl = false, super = false, alt = false, shift = false;
  for (;;) {
    auto take = [&](std::string_view prefix) {
      // A prefix is taken only if something is left after it, so "ctrl++" becomes Ctrl with the
      // key "+", and the key is never empty unless the input was.
      if (text.size() <= prefix.size() || !text.starts_with(prefix)) return false;
      text.remove_prefix(prefix.size());
      return true;
    };
    if (take("cmd+") || take("super+")) super = true;
    else if (take("ctrl+")) ctrl = true;
    else if (take("alt+")) alt = true;
    else if (take("shift+")) shift = true;
    else break;
  }
  // The keys as the platform layer reports them: Ctrl is the command modifier.
  e.modifiers = ui::key_modifiers(ctrl, super, alt, shift);
  e.key = std::string(text);
  // Only a single-character key without Cmd or Ctrl carries a typed character, so "enter" has
  // none. Shift raises letters alone: "shift+a" gives 'A' (97 - 32 = 65), but "shift+1" still
  // gives '1'.
  if (!e.modifiers.cmd && !e.modifiers.ctrl && e.key.size() == 1) {
    const char c = e.key[0];
    e.key_char = std::string(1, e.modifiers.shift && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  }
  return e;
}

// Replaces the view's session persistence with one that counts, so call it before the actions
// whose saves matter. The hook runs ahead of the write, so the figure is writes begun, not writes
// known to have succeeded. The counter is shared with the hook and remains valid if the view goes
// first.
std::shared_ptr<std::atomic<int>> count_saves(RootView& view) {
  auto saves = std::make_shared<std::atomic<int>>(0);
  brackwin_core::session::SessionPersistence::Options o;
  o.before_write = [saves](uint64_t) { ++*saves; };
  view.sessions = std::make_unique<brackwin_core::session::SessionPersistence>(o);
  return saves;
}

void WindowSteps::set(const std::function<void(RootView&)>& f) {
  h.with_view(w, [&](RootView& v, RootCx& cx) {
    f(v);
    // A direct change to the model doesn't by itself ask for a redraw; the notification does, and
    // the 50 ms afterwards lets a tick see the new state.
    cx.notify();
  });
  h.advance(50);
}

// The clock moves on even when nothing was hit, so check the result before relying on what
// follows.
bool WindowSteps::click(const std::string& id) {
  const bool hit = h.click(w, id);
  h.advance(50);
  return hit;
}

void WindowSteps::right_click(const std::string& id) {
  const auto c = ui::headless::center_of(*w, id);
  // ASSERT_TRUE returns from this function only. The calling test goes on after a missing element,
  // without the right click and without the clock having moved.
  ASSERT_TRUE(c.has_value()) << id;
  ui::headless::click(*w, *c, ui::MouseButton::Right);
  h.advance(50);
}

// A missing element fails the test with the whole tree in the message, then yields empty bounds so
// that the test can continue.
ui::Bounds WindowSteps::at(const std::string& id) {
  auto e = w->find(id);
  EXPECT_TRUE(e.has_value()) << id << "\n" << w->dump_tree();
  return e ? e->bounds : ui::Bounds{};
}

// Local traffic settings come first, before the app exists and can open a window. The old folder
// is read before the switch, since the destructor has to return to it.
WindowHarness::WindowHarness() {
  keep_traffic_local();
  std::error_code ec;
  old_cwd_ = std::filesystem::current_path(ec);
  std::filesystem::current_path(work_.path(), ec);
  app_ = std::make_unique<ui::App>(ui::make_headless_platform());
  // What the tick picks up is checked at its waking pace; the tests of its rest ask
  // for the rest themselves.
  options.tick_rest_after_ms = -1;
}

// Failure evidence is gathered first, because it needs the windows still open. For a failed test
// each open window leaves a picture and a tree dump in a folder named after the suite and test.
WindowHarness::~WindowHarness() {
  // This is null when no test is running, in which case nothing is saved.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info && ::testing::Test::HasFailure()) {
    const auto dir = testsupport::build_dir() / "test-failures" /
                     fmt::format("{}.{}", info->test_suite_name(), info->name());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    int n = 0;
    for (ui::Window* w : app_->windows()) {
      (void)w->save_png((dir / fmt::format("window{}.png", n)).string());
      testsupport::write_file(dir / fmt::format("window{}.tree.txt", n), w->dump_tree());
      ++n;
    }
  }
  // The app goes while the scratch folder is still current, so relative paths used during shutdown
  // stay inside it. The old folder is restored before work_ is destroyed, as members go after this
  // body.
  views_.clear();
  app_.reset();
  std::error_code ec;
  std::filesystem::current_path(old_cwd_, ec);
}

// Works on a copy, so options itself is never given a table. Windows opened with the default table
// all log to the same calls object, in the order the calls happen.
RootOptions WindowHarness::effective_options() const {
  RootOptions o = options;
  if (!o.neighbours) o.neighbours = std::make_shared<const Neighbours>(recording_neighbours(calls));
  return o;
}

// Registers a freshly opened window. The made entity is touched only after the open is known to
// have succeeded, since a failed one may have left it unset.
ui::Window* WindowHarness::track(base::Result<ui::Window*> opened, ui::Entity<RootView>* made) {
  EXPECT_TRUE(opened.ok());
  if (!opened) return nullptr;
  // A window opened after another was closed may be given the closed one's address:
  // the closed window's entry would then be found first, with its view gone.
  std::erase_if(views_, [&](const auto& entry) { return entry.first == *opened; });
  // A weak handle, so the harness doesn't keep a view alive after its window has closed.
  views_.emplace_back(*opened, made->downgrade());
  // The status bar's health figures held still: the process's sampler measures this
  // process for real, and a window is drawn again whenever the figures it shows change
  // (the sampler's wake-ups of the ticks end with it).
  with_view(*opened, [](RootView& v, RootCx&) {
    if (v.shell.health) {
      // Clearing the callback matters as well as swapping the object: the old one may have other
      // owners and live on after this view lets go of it.
      std::lock_guard lock(v.shell.health->mu);
      v.shell.health->shown_changed = nullptr;
    }
    v.shell.health = std::make_shared<health::SharedHealth>();
  });
  app_->run_until_idle();
  return *opened;
}

// The callback fills made while the window is being opened, and track then reads it. The three
// open functions differ only in which RootView factory they use.
ui::Window* WindowHarness::open_main() {
  ui::Entity<RootView> made;
  auto o = effective_options();
  auto opened = app_->open_window<RootView>(standard_window_options(*app_), [&](ui::Window& w, ui::App& a) {
    made = RootView::create(a, w, o);
    return made;
  });
  return track(std::move(opened), &made);
}

ui::Window* WindowHarness::open_new(const std::optional<std::string>& folder) {
  ui::Entity<RootView> made;
  auto o = effective_options();
  auto opened = app_->open_window<RootView>(standard_window_options(*app_), [&](ui::Window& w, ui::App& a) {
    made = RootView::create_new_window(a, w, folder, o);
    return made;
  });
  return track(std::move(opened), &made);
}

ui::Window* WindowHarness::open_restored(const std::string& id, const brackwin_core::window_state::WindowState& saved) {
  ui::Entity<RootView> made;
  auto o = effective_options();
  auto opened = app_->open_window<RootView>(standard_window_options(*app_), [&](ui::Window& w, ui::App& a) {
    made = RootView::create_restored_window(a, w, id, saved, o);
    return made;
  });
  return track(std::move(opened), &made);
}

// Gives direct access without notifying, so use with_view or WindowSteps::set when a change has to
// be drawn. Having no view aborts the whole test process, because there is no reference to return.
RootView& WindowHarness::view(ui::Window* window) {
  for (auto& [w, weak] : views_) {
    if (w != window) continue;
    auto e = weak.upgrade();
    if (e) return e->slot()->value;
  }
  ADD_FAILURE() << "no view for the window";
  std::abort();
}

// Runs f with the view's context and then lets the app settle, so the effects of f are in place on
// return. An unknown window or a view that has gone fails the test, but doesn't stop it.
void WindowHarness::with_view(ui::Window* window, const std::function<void(RootView&, RootCx&)>& f) {
  for (auto& [w, weak] : views_) {
    if (w == window) {
      auto status = weak.update(*app_, [&](RootView& v, RootCx& cx) { f(v, cx); });
      EXPECT_TRUE(status.ok());
      app_->run_until_idle();
      return;
    }
  }
  ADD_FAILURE() << "no view for the window";
}

// An advance of 120 ms is made as 50, 50 and 20. Zero moves no time and only runs the work already
// waiting.
void WindowHarness::advance(double ms) {
  // Step by ticks, so that every timer due on the way runs at its time.
  for (double done = 0; done < ms; done += 50) app_->advance_clock(std::min(50.0, ms - done));
  app_->run_until_idle();
}

// Sends the key without a typed character, unlike key_event; use type for text input.
void WindowHarness::key(ui::Window* window, const std::string& key, ui::KeyModifiers modifiers) {
  ui::KeyDownEvent e;
  e.key = key;
  e.modifiers = modifiers;
  window->dispatch_key_down(e);
  app_->run_until_idle();
}

void WindowHarness::type(ui::Window* window, const std::string& text) {
  window->dispatch_text_input(text);
  app_->run_until_idle();
}

// Returns false if no element has the id. Unlike WindowSteps::click it leaves the clock alone, so
// work that waits on a timer needs an advance afterwards.
bool WindowHarness::click(ui::Window* window, const std::string& id) {
  const bool found = ui::headless::click(*window, id);
  app_->run_until_idle();
  return found;
}

}  // namespace brackwin::testing
