// Writing a window's preferences: the main window's settings.json, a secondary
// window's own state file.

#include "brackwin/panes/pane_modes.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/process_services.h"
#include "brackwin_core/theme.h"
#include "brackwin_settings/settings.h"
#include "base/utf8.h"
#include "brackwin_core/i18n/i18n.h"
#include "braklog/braklog.h"
#include "braklog/log_if_error.h"

namespace brackwin {

namespace state = brackwin_core::state;
using brackwin_core::keybind::KeyAction;

namespace {

// What the settings record holds that is the application's rather than a window's: set
// in any window, it is stored once and every window follows.
struct Preferences {
  state::Lang lang;
  float font_size = 15.0f;
  bool notifications = true;
  bool sound = false;
  bool usage_analytics = true;
  bool claude_enabled = true;
  bool codex_enabled = true;

  bool operator==(const Preferences&) const = default;
};

Preferences preferences_of(const RootView& v) {
  return Preferences{v.model.lang,           v.shell.font_size,        v.model.notifications, v.model.sound,
                     v.model.usage_analytics, v.model.claude_enabled, v.model.codex_enabled};
}

void set_preferences(RootView& v, const Preferences& p) {
  v.model.lang = p.lang;
  v.shell.font_size = p.font_size;
  v.model.notifications = p.notifications;
  v.model.sound = p.sound;
  v.model.usage_analytics = p.usage_analytics;
  v.model.claude_enabled = p.claude_enabled;
  v.model.codex_enabled = p.codex_enabled;
}

void write_preferences(brackwin_settings::Settings& s, const Preferences& p) {
  s.lang = std::string(p.lang.key());
  s.font_size = p.font_size;
  s.notifications = p.notifications;
  s.sound = p.sound;
  s.usage_analytics = p.usage_analytics;
  s.claude_enabled = p.claude_enabled;
  s.codex_enabled = p.codex_enabled;
}

}  // namespace

void RootView::share_preferences() {
  if (!app_) return;
  const Preferences p = preferences_of(*this);
  // After this update: the other windows' views are updated one by one, never inside it.
  app_->defer([p, self = this](ui::App& app) {
    bool stored = false;
    for (auto entry : views_registry().entries()) {
      if (entry.view == self) continue;
      braklog::log_if_error(entry.entity.update(app,
                                                [&](RootView& v, RootCx& cx) {
                                                  // The main window keeps the settings file.
                                                  if (!v.shell.secondary) stored = true;
                                                  if (preferences_of(v) == p) return;
                                                  set_preferences(v, p);
                                                  if (!v.shell.secondary) v.persist_settings();
                                                  cx.notify();
                                                }),
                            "brackwin", "view update");
    }
    if (stored) return;
    // No main window to keep them: stored here, everything else of the file as it is.
    const auto path = brackwin_settings::default_settings_file();
    if (brackwin_settings::unreadable(path)) return;
    auto s = brackwin_settings::Settings::load(path);
    write_preferences(s, p);
    braklog::log_if_error(s.save(path), "brackwin", "settings save");
  });
}

void RootView::persist_settings() {
  if (shell.secondary) {
    persist_window_state();
    share_preferences();
    return;
  }
  brackwin_settings::Settings s;
  s.mode = std::string(state::key(model.mode));
  s.theme = std::string(brackwin_core::theme::current().id);
  write_preferences(s, preferences_of(*this));
  s.split_layout = std::string(model.split_layout.key());
  s.pane_roots = model.pane_roots;
  s.split_show_all = model.split_show_all;
  s.remote_access = model.remote_access;
  s.pane_nav_hint_shown = settings.pane_hint_shown;
  s.onboarding_shown = settings.onboarding_shown;
  s.permission_mode = std::string(state::key(model.permission_mode));
  s.left_panel_open = model.left_panel_open;
  s.side_panel_open = model.side_panel_open;
  s.pane_cli_session.clear();
  s.pane_mode.clear();
  s.pane_model_mode.clear();
  for (const auto& pane : panes.panes) {
    s.pane_cli_session.push_back(pane.resume);
    s.pane_mode.push_back(pane_mode_word(pane.mode));
    s.pane_model_mode.push_back(std::string(state::key(pane.model_mode)));
    s.pane_perm_mode.push_back(pane.cli_perm ? std::optional<std::string>(cli_perm_word(*pane.cli_perm)) : std::nullopt);
  }
  s.archived_cli_sessions = {panes.archived_cli_sessions.begin(), panes.archived_cli_sessions.end()};
  s.pinned_cli_sessions = {panes.pinned_cli_sessions.begin(), panes.pinned_cli_sessions.end()};
  s.workspace_tabs.clear();
  for (auto tab : model.workspace_tabs_open) s.workspace_tabs.push_back(std::string(state::key(tab)));
  s.workspace_tab = std::string(state::key(model.workspace_tab));
  s.active_shell = model.shell == state::Shell::Workspace ? "workspace" : "workbench";
  for (KeyAction action : KeyAction::all()) {
    auto it = shell.key_overrides.find(action);
    if (it != shell.key_overrides.end()) s.keybinds.emplace_back(std::string(action.id()), it->second.to_storage());
  }
  // A failed save keeps the window's state; the next call writes it all again. A file
  // that cannot be read is not written over, and the user is told why nothing is saved.
  auto saved = s.save(shell.settings_path);
  if (!saved.ok() && saved.error().outermost() == brackwin_settings::kUnreadableContext) {
    tell_settings_unreadable();
    return;
  }
  braklog::log_if_error(saved, "brackwin", "settings save");
  if (saved.ok()) {
    save_succeeded(SavedRecord::Settings);
  } else {
    save_failed(SavedRecord::Settings, saved.error(), loop_now_ms());
  }
}

void RootView::tell_settings_unreadable() {
  if (shell.settings_unreadable_told) return;
  shell.settings_unreadable_told = true;
  const std::string path = base::utf8::lossy(shell.settings_path.string());
  braklog::warn("brackwin", "settings file cannot be read; changes stay in memory: {}", path);
  post_toast(brackwin_core::i18n::tf(model.lang, "settings.unreadable", path));
  // A sentence with a path takes longer to read than the usual toast.
  shell.toast_countdown = kToastTicks * 4;
}

void RootView::finish_onboarding(RootCx& cx) {
  settings.onboarding = false;
  settings.onboarding_shown = true;
  persist_settings();
  cx.notify();
}

}  // namespace brackwin
