// Writing a window's preferences: the main window's settings.json, a secondary
// window's own state file.

#include "brackwin/root_view.h"
#include "brackwin_core/theme.h"
#include "brackwin_settings/settings.h"
#include "base/utf8.h"
#include "brackwin_core/i18n/i18n.h"
#include "braklog/braklog.h"
#include "braklog/log_if_error.h"

namespace brackwin {

namespace state = brackwin_core::state;
using brackwin_core::keybind::KeyAction;

void RootView::persist_settings() {
  if (shell.secondary) {
    persist_window_state();
    return;
  }
  brackwin_settings::Settings s;
  s.mode = std::string(state::key(model.mode));
  s.theme = std::string(brackwin_core::theme::current().id);
  s.lang = std::string(model.lang.key());
  s.font_size = shell.font_size;
  s.notifications = model.notifications;
  s.sound = model.sound;
  s.usage_analytics = model.usage_analytics;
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
  }
  s.archived_cli_sessions = {panes.archived_cli_sessions.begin(), panes.archived_cli_sessions.end()};
  s.pinned_cli_sessions = {panes.pinned_cli_sessions.begin(), panes.pinned_cli_sessions.end()};
  s.claude_enabled = model.claude_enabled;
  s.codex_enabled = model.codex_enabled;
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
