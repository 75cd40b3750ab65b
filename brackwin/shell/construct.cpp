// Building a window's root view: the settings, the sessions, the planner store, the
// account, the per-pane state and the window's tick, in the order later steps rely on.

#include <unistd.h>

#include <cstdlib>

#include "agent/relay_llm.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "brackwin/panes/view/pane_views.h"
#include "brackwin/relay_node/inbox.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/shell/tick_wake.h"
#include "brackwin/startup/feature_track.h"
#include "brackwin/startup/first_frame.h"
#include "brackwin/startup/health.h"
#include "brackwin/startup/open_url.h"
#include "brackwin_core/trust_refusals.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/cli_sessions.h"
#include "brackwin_core/git_review.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/project_name.h"
#include "brackwin_core/theme.h"
#include "brackwin_settings/settings.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/planner_recovery.h"
#include "braklog/braklog.h"
#include "braklog/log_if_error.h"
#include "terminal/panel_logic.h"

namespace brackwin {

namespace state = brackwin_core::state;
namespace session = brackwin_core::session;
namespace ws = brackwin_core::workspace_store;
using brackwin_core::keybind::Chord;
using brackwin_core::keybind::KeyAction;
using brackwin_core::split::SplitLayout;

namespace {

// The update controller's window, reached through the view's weak handle: the
// controller may call it while the view is borrowed by the handler that started it.
class ViewUpdateHost final : public UpdateHost {
 public:
  ViewUpdateHost(ui::App& app, ui::WeakEntity<RootView> view) : app_(app), view_(std::move(view)) {}
  bool open_url(const std::string& url) override;
  void save_session() override {
    if (auto v = view_.upgrade()) v->slot()->value.save_session();
  }
  void stop_agents() override {
    if (auto v = view_.upgrade()) v->slot()->value.stop_agents();
  }
  void quit_application() override {
    app_.defer([](ui::App& app) { brackwin::quit_application(app); });
  }
  void request_render() override {
    if (auto v = view_.upgrade()) app_.notify(v->entity_id());
  }

 private:
  ui::App& app_;
  ui::WeakEntity<RootView> view_;
};

bool ViewUpdateHost::open_url(const std::string& url) { return brackwin::open_url(url); }

std::string path_text(const std::filesystem::path& p) { return base::utf8::lossy(p.string()); }

std::filesystem::path current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec || cwd.empty()) return ".";
  return cwd;
}


std::vector<std::string> codex_models() {
  if (const char* home = std::getenv("HOME"); home && *home) {
    auto text = base::read_whole_file(std::filesystem::path(home) / ".codex" / "models_cache.json");
    if (text) {
      if (auto slugs = brackwin_core::cli_sessions::codex_model_slugs(*text); slugs && !slugs->empty()) {
        slugs->push_back("default");
        return *slugs;
      }
    }
  }
  return {"gpt-5.5", "gpt-5.4", "gpt-5.4-mini", "default"};
}

}  // namespace

ui::Entity<RootView> RootView::create(ui::App& app, ui::Window& window, RootOptions options) {
  auto entity = app.new_entity<RootView>();
  braklog::log_if_error(
      entity.update(app, [&](RootView& view, RootCx& cx) { view.construct(window, cx, std::move(options)); }),
      "brackwin", "view update");
  return entity;
}

RootView::~RootView() {
  unregister_tick(shell.tick_timer);
  views_registry().remove(this);
}

void RootView::set_pane_root(size_t pane, std::string folder) {
  if (model.pane_roots.size() <= pane) model.pane_roots.resize(pane + 1);
  model.ensure_project(state::project_name_from_root(folder));
  model.pane_roots[pane] = std::move(folder);
}

std::optional<std::string> RootView::focused_root() const {
  if (model.active_pane < model.pane_roots.size()) return model.pane_roots[model.active_pane];
  return std::nullopt;
}


void RootView::post_toast(std::string text) {
  shell.toast = std::move(text);
  shell.toast_countdown = kToastTicks;
}

void RootView::construct(ui::Window& window, RootCx& cx, RootOptions opts) {
  options = std::move(opts);
  neighbours_ = options.neighbours ? options.neighbours : std::make_shared<const Neighbours>(default_neighbours());
  window_ = window.id();
  app_ = &cx.app();
  {
    // A save the writer could not finish is taken up by the tick, which it wakes.
    brackwin_core::session::SessionPersistence::Options writer;
    writer.finished = wake_window_ticks;
    sessions = std::make_unique<brackwin_core::session::SessionPersistence>(std::move(writer));
  }
  shell.secondary = options.secondary;
  // The nudges the application's other windows posted count as posted here too, so a
  // new window does not post them again, even after the window that did has closed.
  for (const auto& e : views_registry().entries()) {
    if (e.view->app_ == app_) planner.fired_nudges.insert(e.view->planner.fired_nudges.begin(), e.view->planner.fired_nudges.end());
  }
  views_registry().add(this, window_, cx.weak_entity());

  // 1–2. Where the window starts; its tree and review are read at step 24, once the
  // focused pane's folder is known.
  shell.start_dir = current_dir();
  const std::string cwd_text = path_text(shell.start_dir);

  // 3. The tick, bound to this view: it ends when the view is released. A key or click
  // restarts the carets' blinking and wakes a resting tick at once.
  shell.caret_blink->since = cx.app().now_ms();
  shell.caret_blink->rest_ms = options.caret_rest_ms;
  shell.last_awake = cx.app().now_ms();
  shell.tick_timer->fire = [self = cx.weak_entity()](ui::App& app) {
    ui::detail::log_failed_update(self.update(app, [](RootView& v, RootCx& c) {
      v.shell.tick_timer->id = 0;
      v.tick(c);
    }));
  };
  arm_tick(cx.app(), *shell.tick_timer, kTickMs);
  window.on_user_input([blink = shell.caret_blink, timer = shell.tick_timer](ui::Window& w) {
    ui::App& app = w.app();
    const double now = app.now_ms();
    blink->since = now;
    if (!blink->lit) {
      blink->lit = true;
      w.refresh();
    }
    wake_tick(app, *timer);
  });
  register_tick(cx.app(), shell.tick_timer);

  // 4. The model.
  model = AppState{};
  model.set_terminal_name(std::filesystem::path(terminal::terminal_shell()).filename().string());

  // 6. Settings.
  shell.settings_path = brackwin_settings::default_settings_file();
  const auto s = brackwin_settings::Settings::load(shell.settings_path);
  // Only the main window writes the file; it says at once that it cannot.
  if (!options.secondary && brackwin_settings::unreadable(shell.settings_path)) tell_settings_unreadable();
  // A damaged file is kept aside at once, and its notice comes with the first ticks.
  if (!options.secondary) brackwin_settings::keep_aside_if_damaged(shell.settings_path);
  brackwin_core::theme::set_theme(s.theme);
  if (auto m = state::model_mode_from_key(s.mode)) model.mode = *m;
  feature_track::ENABLED.store(s.usage_analytics);
  {
    std::vector<state::WorkspaceTab> tabs;
    for (const auto& word : s.workspace_tabs) {
      if (auto t = state::workspace_tab_from_key(word)) tabs.push_back(*t);
    }
    model.workspace_tabs_open = tabs;
    if (auto t = state::workspace_tab_from_key(s.workspace_tab)) model.workspace_tab = *t;
    if (!tabs.empty() && std::find(tabs.begin(), tabs.end(), model.workspace_tab) == tabs.end()) {
      model.workspace_tab = tabs.front();
    }
  }
  if (s.active_shell == "workspace") model.shell = state::Shell::Workspace;
  if (s.active_shell == "workbench") model.shell = state::Shell::Workbench;
  model.lang = state::Lang::from_key(s.lang);
  // What the start refused to trust (a lock folder or device list that another account
  // made) is said where the user looks, not only on a terminal they may not have.
  if (!options.secondary) {
    std::string told;
    for (const auto& refused : brackwin_core::trust::refusals()) {
      if (!told.empty()) told += "\n";
      told += brackwin_core::trust::worded(model.lang, refused);
    }
    if (!told.empty()) {
      post_toast(std::move(told));
      shell.toast_countdown = kToastTicks * 8;
    }
  }
  model.left_panel_open = s.left_panel_open;
  model.side_panel_open = s.side_panel_open;
  model.notifications = s.notifications;
  model.sound = s.sound;
  model.usage_analytics = s.usage_analytics;
  model.claude_enabled = s.claude_enabled;
  model.codex_enabled = s.codex_enabled;
  model.split_show_all = s.split_show_all;
  model.remote_access = s.remote_access;
  if (s.permission_mode == "bypassPermissions") {
    model.permission_mode = state::PermissionMode::BypassPermissions;
  } else if (s.permission_mode == "plan") {
    model.permission_mode = state::PermissionMode::Plan;
  } else {
    model.permission_mode = state::PermissionMode::AcceptEdits;
  }
  if (model.pane_roots.empty()) model.pane_roots.resize(1);
  model.pane_roots[0] = cwd_text;
  if (auto layout = SplitLayout::from_key(s.split_layout)) {
    model.set_split_layout(*layout);
    for (size_t i = 0; i < s.pane_roots.size() && i < layout->pane_count(); ++i) {
      if (s.pane_roots[i]) model.pane_roots[i] = *s.pane_roots[i];
    }
  }

  // 7. Sessions: the index's labels of the live projects, and (main window only) the
  // panes' conversations of the last run, read without deleting anything.
  session_file = session::current_session_file();
  sessions_file = session::default_sessions_file();
  std::vector<std::string> live;
  for (const auto& root : model.pane_roots) {
    if (root) live.push_back(state::project_name_from_root(*root));
  }
  // Every pane's folder has its card at once, saved sessions or not.
  for (const auto& name : live) model.ensure_project(name);
  if (session::index_needs_repair()) {
    shell.index_repair = std::async(std::launch::async, [] {
      const bool rebuilt = session::repair_index();
      wake_window_ticks();
      return rebuilt;
    });
  }
  auto restored = sessions->restore(live);
  for (const auto& project : restored.projects) {
    auto& labels = model.projects[model.ensure_project(project.project)].sessions;
    for (const auto& label : project.labels) {
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    }
  }
  model.prune_orphan_projects();

  // 8. Planner store.
  planner.path = ws::default_workspace_file();
  ws::WorkspaceStore store;
  if (auto read = ws::read(planner.path); !read.ok()) {
    braklog::warn("brackwin", "planner cannot be read: {}", read.error().chain());
    planner.unreadable = read.error();
  } else if (read.value()) {
    store = std::move(*read.value());
  }

  // 9. Account.
  settings.account = std::make_shared<auth::Account>(auth::Account::runtime());
  settings.signed_in = settings.account->base().empty() || settings.account->status().signed_in;
  settings.share = account_share(cx.app(), settings.signed_in);
  settings.login = settings.share->login;
  settings.share_serial = settings.share->serial;
  // The other windows' ticks may rest: each change of the attempt wakes them.
  if (!settings.sign_in.changed) settings.sign_in.changed = wake_window_ticks;
  composer.tokens = std::make_shared<agent::AccountTokenSource>(settings.account);
  composer.crash_recorder = std::make_shared<crash::PendingCrashRecorder>();
  composer.completion_notice = std::make_shared<agent::SystemCompletionNotice>();

  // 10–11. Panes and the timeline's older-message loader.
  const size_t n = std::max<size_t>(model.pane_roots.size(), 1);
  messages.timeline.set_scroll_handler(
      [self = cx.weak_entity()](const ui::ListScrollEvent& e, ui::Window&, ui::App& app) {
        braklog::log_if_error(self.update(app,
                                          [&](RootView& v, RootCx& c) {
                                            const bool more =
                                                e.visible_start == 0 && !v.model.hidden_messages.empty();
                                            if (more) v.model.load_more();
                                            // A new frame only when the thumb moved (a wheel
                                            // step already drew the scrolled list).
                                            if (more || timeline_thumb_pixels(v.messages.timeline) !=
                                                            v.pane_views.timeline_thumb)
                                              c.notify();
                                          }),
                              "brackwin", "view update");
      });
  panes.panes.clear();
  panes.panes.resize(n);
  // The pane views' own per-pane lists grow in the same step as the records.
  pane_views.grow(n);
  panes.on_grow = [this](size_t count) { pane_views.grow(count); };
  for (size_t i = 0; i < n; ++i) {
    if (i < s.pane_cli_session.size()) panes.panes[i].resume = s.pane_cli_session[i];
    if (i < s.pane_perm_mode.size() && s.pane_perm_mode[i]) panes.panes[i].cli_perm = cli_perm_from_word(*s.pane_perm_mode[i]);
  }
  panes.archived_cli_sessions = {s.archived_cli_sessions.begin(), s.archived_cli_sessions.end()};
  panes.pinned_cli_sessions = {s.pinned_cli_sessions.begin(), s.pinned_cli_sessions.end()};

  if (!options.secondary && (!restored.panes.empty() || restored.panes_file_lost)) {
    restore_pane_conversations(s, std::move(restored));
  }

  // 12. Key overrides.
  for (const auto& [id, chord_text] : s.keybinds) {
    auto action = KeyAction::from_id(id);
    auto chord = Chord::from_storage(chord_text);
    // An empty chord is an action left without one (its chord went to another).
    if (action && chord_text.empty()) shell.key_overrides[*action] = Chord{};
    if (action && chord) shell.key_overrides[*action] = *chord;
  }

  // 13–14.
  panes.codex_models = codex_models();
  shell.font_size = (s.font_size >= 11 && s.font_size <= 24) ? s.font_size : 15.0f;

  // 15. Planner sharing. Changes a run before this one could not save come back over
  // what the file holds now; the tick saves them like any edit, and the user hears of
  // it once.
  planner.snapshot = store;
  if (!options.secondary && !planner.unreadable) {
    if (auto recovery = ws::load_recovery()) {
      braklog::info("brackwin", "planner changes of the last run brought back from the recovery file");
      store = ws::merge(recovery->base, recovery->local, store);
      shell.record_notices.push_back(std::string(brackwin_core::i18n::t(model.lang, "planner.recovered")));
    }
  }
  planner.store = ws::make_handle(std::move(store));
  planner.seen = ws::stamp_of(planner.path);
  planner.last_check = cx.app().now_ms() - 3'600'000.0;
  start_planner_watch();

  // 16–19. Background work: one of each per process.
  shell.health = health::spawn(agent::gateway_base_url());
  {
    std::lock_guard lock(shell.health->mu);
    if (!shell.health->shown_changed) shell.health->shown_changed = wake_window_ticks;
  }
  relay_node::set_inbox_listener(wake_window_ticks);
  auto& services = process_services();
  settings.update_slot = services.update_slot();
  settings.cli_updates = services.cli_updates();
  settings.update_host = std::make_unique<ViewUpdateHost>(cx.app(), cx.weak_entity());
  UpdateController::Options update_options;
  update_options.available = settings.update_slot;
  settings.updates = std::make_unique<UpdateController>(*settings.update_host, std::move(update_options));

  // 20–21. Remaining handles and overlay flags.
  shell.focus = cx.focus_handle();
  settings.onboarding_shown = s.onboarding_shown;
  settings.pane_hint_shown = s.pane_nav_hint_shown;
  settings.onboarding = !s.onboarding_shown;
  settings.help = false;

  // 22. CLI panes of the last run (a secondary window starts no agents).
  if (!options.secondary) nb().restore_cli_panes(*this, s.pane_mode);

  // 23. Per-pane model modes.
  const ModelMode window_mode = model_mode_word(s.mode);
  for (auto& pane : panes.panes) pane.model_mode = window_mode;
  for (size_t i = 0; i < s.pane_model_mode.size() && i < panes.panes.size(); ++i) {
    panes.panes[i].model_mode = model_mode_word(s.pane_model_mode[i]);
  }
  if (model.active_pane < panes.panes.size()) model.mode = panes.panes[model.active_pane].model_mode;

  // 24. The focused pane's folder.
  rescan_project(focused_root().value_or(cwd_text));
  if (startup::first_frame_pending()) {
    start_first_review_read();
  } else {
    refresh_review();
  }
  // The sidebar's first index refresh comes 30 s after the window was made.
  sidebar.sidebar_refreshed_at = cx.app().now_ms();
}

}  // namespace brackwin
