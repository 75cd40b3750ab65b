// Secondary windows: a new one, one restored from its state file, writing that file,
// and closing a window (the last one quits).

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/utf8.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin/panes_entries.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/app_run.h"
#include "brackwin/shell/frame.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/shell/question_plan.h"
#include "brackwin/shell/session_cards.h"
#include "braklog/braklog.h"
#include "braklog/log_if_error.h"

namespace brackwin {

namespace session = brackwin_core::session;
namespace window_state = brackwin_core::window_state;
namespace state = brackwin_core::state;
using brackwin_core::split::SplitLayout;

// The id joins the process id, the clock in nanoseconds and a counter, all in hex: pid 4660 on its
// first call gives an id that starts w1234- and ends in -0. The counter keeps two ids apart even
// when both calls read the same time.
std::string make_window_id() {
  static std::atomic<uint64_t> sequence{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch counts as 0, since a negative count would turn into a huge
  // unsigned number.
  const uint64_t nanos =
      since.count() < 0 ? 0 : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  return fmt::format("w{:x}-{:x}-{:x}", static_cast<uint64_t>(getpid()), nanos, sequence.fetch_add(1));
}

ui::WindowOptions standard_window_options(ui::App& app) {
  ui::WindowOptions o = app.default_window_options();
  o.title = "Brackwin";
  o.maximized = true;
  o.restore_bounds = app.primary_display_bounds();
  if (!o.restore_bounds) o.restore_bounds = ui::Bounds{0, 0, 1440, 900};
  o.min_size = kMinimumWindowSize;
  return o;
}

void RootView::stop_agents() {
  // Each stop flag is raised before its bridge is dropped, so whatever shares the flag can already
  // see the stop while the bridge goes away.
  for (auto& pane : panes.panes) {
    pane.shared.stop->store(true);
    pane.bridge.reset();
  }
  workbench.terminal.reset();
}

void RootView::become_secondary() {
  shell.secondary = true;
  options.secondary = true;
  settings.onboarding = false;
}

void RootView::persist_window_state() {
  // Without an id there is no file to write. close_window clears the id for this reason too: a
  // later call here cannot bring back the file of a closed window.
  if (!shell.window_id) return;
  session::SessionSnapshot snapshot;
  snapshot.window = session::WindowKind::Secondary;
  snapshot.window_file = session::SessionSnapshot::WindowFile{*shell.window_id, window_state_record()};
  sessions->save(std::move(snapshot));
}

// Sets up a fresh window: the id is registered before anything is saved under it, and the state is
// written last, so that the first file already holds the chosen folder.
void RootView::new_window_steps(const std::optional<std::string>& folder) {
  become_secondary();
  shell.window_id = make_window_id();
  window_state::register_window(*shell.window_id);
  model.set_split_layout(SplitLayout::Single);
  nb().ensure_pane_state(*this);
  for (auto& pane : panes.panes) {
    pane.bridge.reset();
    pane.resume.reset();
    pane.mode = PaneMode::Brak;
    pane.messages.clear();
    pane.hidden = 0;
    pane.folded = 0;
  }
  model.messages.clear();
  std::optional<std::string> root;
  // A blank folder counts as none, but a usable one is taken untrimmed. With "  " and a start
  // directory of /work the root is /work; with a start directory of "." there is no root and the
  // pane roots stay as they are.
  if (folder && !base::utf8::trim(*folder).empty()) {
    root = *folder;
  } else if (!shell.start_dir.empty() && shell.start_dir != ".") {
    root = base::utf8::lossy(shell.start_dir.string());
  }
  if (root) {
    model.pane_roots = {*root};
    nb().ensure_pane_state(*this);
    set_pane_root(0, *root);
    model.active_pane = 0;
    rescan_project(*root);
  }
  list_pane_projects(*this);
  persist_window_state();
}

ui::Entity<RootView> RootView::create_new_window(ui::App& app, ui::Window& window,
                                                 const std::optional<std::string>& folder, RootOptions options) {
  // Set before create, so the view is built as a secondary one; become_secondary repeats it on the
  // view's own options. A failed update is logged and the view is still returned.
  options.secondary = true;
  auto entity = create(app, window, std::move(options));
  braklog::log_if_error(entity.update(app, [&](RootView& v, RootCx&) { v.new_window_steps(folder); }), "brackwin",
                        "view update");
  return entity;
}

// Layout and roots come first, then ensure_pane_state, because the loops below fill panes that
// must exist by then. Each loop stops at the shorter of the saved list and the panes: three saved
// sessions and two panes restore two.
void RootView::restore_window_steps(std::string id, window_state::WindowState saved) {
  become_secondary();
  shell.window_id = std::move(id);
  if (auto layout = SplitLayout::from_key(saved.split_layout)) model.set_split_layout(*layout);
  model.pane_roots = saved.pane_roots;
  nb().ensure_pane_state(*this);
  for (auto& pane : panes.panes) {
    pane.bridge.reset();
    pane.resume.reset();
    pane.mode = PaneMode::Brak;
  }
  model.split_show_all = saved.split_show_all;
  model.left_panel_open = saved.left_panel_open;
  model.side_panel_open = saved.side_panel_open;
  std::vector<state::WorkspaceTab> tabs;
  for (const auto& word : saved.workspace_tabs) {
    if (auto t = state::workspace_tab_from_key(word)) tabs.push_back(*t);
  }
  // Unknown tab words were dropped above; if none is left, the tabs already open stay.
  if (!tabs.empty()) model.workspace_tabs_open = tabs;
  if (auto t = state::workspace_tab_from_key(saved.workspace_tab)) model.workspace_tab = *t;
  model.mode = model_mode_word(saved.mode);
  for (size_t k = 0; k < saved.pane_cli_session.size() && k < panes.panes.size(); ++k) {
    panes.panes[k].resume = saved.pane_cli_session[k];
  }
  for (size_t k = 0; k < saved.panes_messages.size() && k < panes.panes.size(); ++k) {
    panes.panes[k].messages = saved.panes_messages[k];
    panes.panes[k].hidden = k < saved.panes_hidden.size() ? saved.panes_hidden[k] : 0;
  }
  for (size_t k = 0; k < saved.pane_session.size() && k < panes.panes.size(); ++k) {
    panes.panes[k].session_label = saved.pane_session[k].value_or("");
  }
  for (size_t k = 0; k < saved.pane_perm_mode.size() && k < panes.panes.size(); ++k) {
    if (saved.pane_perm_mode[k]) panes.panes[k].cli_perm = cli_perm_from_word(*saved.pane_perm_mode[k]);
  }
  const size_t n = model.pane_roots.size();
  // Clamps the saved pane to the roots there are: 5 saved with two roots gives 1. Without roots k
  // is 0 and the active pane is left alone, yet pane 0's conversation is still shown.
  const size_t k = n == 0 ? 0 : std::min<size_t>(saved.active_pane, n - 1);
  if (k < n) model.active_pane = k;
  model.show_conversation(k < saved.panes_messages.size() ? saved.panes_messages[k] : state::Conversation{},
                          k < saved.panes_hidden.size() ? saved.panes_hidden[k] : 0);
  if (k < panes.panes.size()) model.session_label = panes.panes[k].session_label;
  // A stopped turn's mark comes back with the agent (and onto its transcript).
  for (size_t k = 0; k < saved.pane_stopped.size() && k < panes.panes.size(); ++k) {
    if (saved.pane_stopped[k]) panes.panes[k].cli_turn = PaneState::CliTurn{*saved.pane_stopped[k], true};
  }
  // All panes were put in Brak mode above; the saved modes are handed over only now, when resume
  // ids, messages, permissions and stopped turns are already in place.
  nb().restore_cli_panes(*this, saved.pane_mode);
  for (size_t i = 0; i < saved.pane_model_mode.size() && i < panes.panes.size(); ++i) {
    panes.panes[i].model_mode = model_mode_word(saved.pane_model_mode[i]);
  }
  // The active pane's own mode replaces the window-wide one set earlier from saved.mode, which
  // lasts only if there is no such pane.
  if (model.active_pane < panes.panes.size()) model.mode = panes.panes[model.active_pane].model_mode;
  find_shown_session();
  list_pane_projects(*this);
  if (auto root = focused_root()) rescan_project(*root);
}

ui::Entity<RootView> RootView::create_restored_window(ui::App& app, ui::Window& window, std::string id,
                                                      window_state::WindowState saved, RootOptions options) {
  options.secondary = true;
  auto entity = create(app, window, std::move(options));
  braklog::log_if_error(
      entity.update(app, [&](RootView& v, RootCx&) { v.restore_window_steps(std::move(id), std::move(saved)); }),
      "brackwin", "view update");
  return entity;
}

// Runs in up to two passes: with questions to ask it only queues them and returns, and the last
// answer calls it again from the top. Nothing of the window is torn down before a pass finds no
// questions.
void RootView::close_window(ui::Window& window, RootCx& cx) {
  ui::App& app = cx.app();
  // Unsaved edits of the open file and a program in the terminal are asked about
  // first, both before either is acted on; the close goes on after the last answer.
  auto steps = plan_questions({cx.weak_entity()}, app);
  if (!steps.empty()) {
    const ui::WindowId id_of_window = window.id();
    // The answers come after this call has returned, so the closure holds a weak view and a window
    // id, not references; if either is gone by then, nothing is closed.
    app.defer([steps = std::move(steps), self = cx.weak_entity(), id_of_window](ui::App& a) mutable {
      run_question_plan(a, std::move(steps), [self, id_of_window](ui::App& a2) {
        with_view(self, a2, [&](RootView& v, RootCx& c) {
          if (ui::Window* w = c.app().window(id_of_window)) v.close_window(*w, c);
        });
      });
    });
    return;
  }
  if (app.window_count() <= 1) {
    // The last window: the normal quit, after this dispatch (it saves every view).
    app.defer([](ui::App& a) { quit_application(a); });
    return;
  }
  // No queued write of this window's state file may land after it is unregistered.
  auto id = std::move(shell.window_id);
  // A moved-from optional still counts as filled, so it has to be emptied by hand for
  // persist_window_state to see that there is no id.
  shell.window_id.reset();
  (void)session::SessionPersistence::flush();
  if (id) window_state::unregister(*id);
  save_session();
  stop_agents();
  // The window object outlives this dispatch (the app destroys it once every handler
  // returned), so the title-bar menu's item may close it from inside its click.
  app.close_window(window.id());
}

// Looks for the session in the other windows of the same app and brings the first one showing it
// to the front. False means none does, or that this view has no app.
bool RootView::focus_session_elsewhere(const session::SessionKey& key) {
  for (const auto& e : views_registry().entries()) {
    if (e.view == this || e.view->app_ != app_ || app_ == nullptr) continue;
    std::optional<size_t> pane;
    {
      ViewPanes other(*e.view);
      pane = pane_showing(other.window(), key, std::nullopt);
    }
    if (!pane) continue;
    // The other window is changed from its own update, after this one.
    app_->defer([entity = e.entity, window = e.window, p = *pane](ui::App& app) {
      with_view(entity, app, [p](RootView& other, RootCx& cx) {
        other.nb().focus_pane(other, p);
        cx.notify();
      });
      // The window is looked up again by id, since it may have closed before the deferred task
      // runs; then no window is activated.
      for (ui::Window* w : app.windows()) {
        if (w->id() == window) w->activate();
      }
    });
    return true;
  }
  return false;
}

}  // namespace brackwin
