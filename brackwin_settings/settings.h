#pragma once
// The settings record: 27 fields stored as one JSON object in settings.json. Plain
// data: words are stored as written and interpreted where they are used.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace brackwin_settings {

// Declaration order is the order of the keys in the file.
struct Settings {
  std::string mode = "flow";
  std::string theme = "dark";
  std::string lang = "en";
  float font_size = 15.0f;
  bool notifications = true;
  bool sound = false;
  bool usage_analytics = true;
  std::string split_layout = "single";
  std::vector<std::optional<std::string>> pane_roots;
  bool split_show_all = false;
  bool remote_access = false;
  bool pane_nav_hint_shown = false;
  bool onboarding_shown = false;
  std::string permission_mode = "acceptEdits";
  bool left_panel_open = true;
  bool side_panel_open = true;
  std::vector<std::optional<std::string>> pane_cli_session;
  std::vector<std::string> pane_mode;
  std::vector<std::string> pane_model_mode;
  std::vector<std::string> archived_cli_sessions;
  std::vector<std::string> pinned_cli_sessions;
  bool claude_enabled = true;
  bool codex_enabled = true;
  std::vector<std::string> workspace_tabs = {"calendar", "todo", "kanban", "dashboard"};
  std::string workspace_tab = "calendar";
  std::string active_shell = "workbench";
  std::vector<std::pair<std::string, std::string>> keybinds;  // (action id, chord text)
  // Per pane: the permission mode chosen for its CLI agent (null: never chosen). Absent
  // from files written before it was kept.
  std::vector<std::optional<std::string>> pane_perm_mode;

  bool operator==(const Settings&) const = default;

  // Never fails: a missing, unreadable or damaged file (invalid UTF-8 or JSON, a key
  // given twice, a value of the wrong type, trailing text) gives the defaults as a
  // whole; a missing key keeps its default; unknown keys are skipped.
  static Settings load(const std::filesystem::path& path);
  // The record a settings text holds, or nothing when any of it is unusable (the
  // cases above for which load gives the defaults).
  static std::optional<Settings> parse(std::string_view text);

  // Writes the record through "<stem>.<pid>.tmp" and a rename. A settings.json that
  // exists but would not load cleanly is first renamed to settings.json.corrupt-<ms>;
  // one that exists but cannot be read (see `unreadable`) is left as it is and nothing
  // is written. Errors (outermost): kUnreadableContext, "설정 디렉터리 생성 실패",
  // "설정 직렬화 실패", "설정 임시파일 쓰기 실패", "settings.json rename 실패".
  base::Status save(const std::filesystem::path& path) const;

  // The pretty JSON text that save writes.
  std::string to_json_text() const;
};

// The outermost message of a save refused because the file cannot be read.
inline constexpr const char* kUnreadableContext = "설정 파일 읽기 불가 — 저장 안 함";

// Whether a file exists at `path` but cannot be read (no permission, a read error). Its
// bytes may be the user's settings: `Settings::save` never writes over it.
bool unreadable(const std::filesystem::path& path);
// A settings file that is there and readable but cannot be used (it would load as the
// defaults) is kept aside now, so that the user hears of it when the app starts rather
// than at the first save; true when one was. The kept-aside notice says where.
bool keep_aside_if_damaged(const std::filesystem::path& path);

// $XDG_CONFIG_HOME/brackwin/settings.json when XDG_CONFIG_HOME is an absolute path
// (empty or relative counts as unset), else $HOME/.config/brackwin/settings.json, else
// ./.config/brackwin/settings.json. Creates nothing.
std::filesystem::path default_settings_file();

}  // namespace brackwin_settings
