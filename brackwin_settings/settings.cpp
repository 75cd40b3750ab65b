#include "brackwin_settings/settings.h"

#include "base/base_dirs.h"
#include "base/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/json.h"
#include "base/utf8.h"
#include "braklog/keep_aside.h"

namespace brackwin_settings {

namespace fs = std::filesystem;
namespace json = base::json;
using json::Json;

namespace {

// Readers of one field: an absent key keeps the default, a wrong type fails the load.
bool read(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool read(const Json& v, float& out) {
  // null is how a non-finite size is written; reading it back keeps the default size
  // rather than discarding the whole record.
  if (v.is_null()) return true;
  if (!v.is_number()) return false;
  // A number beyond a float's range has no float to become (the cast would give an
  // infinite size, written back as null); it keeps the default size like null does.
  // Up to half a step past the largest float it still rounds to that float, which the
  // writer itself prints as 3.4028235e38.
  const double d = v.get<double>();
  const double beyond = static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
  if (!(std::fabs(d) < beyond)) return true;
  out = static_cast<float>(d);
  return true;
}

bool read(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  std::vector<std::string> items;
  for (const auto& e : v) {
    if (!e.is_string()) return false;
    items.push_back(e.get<std::string>());
  }
  out = std::move(items);
  return true;
}

bool read(const Json& v, std::vector<std::optional<std::string>>& out) {
  if (!v.is_array()) return false;
  std::vector<std::optional<std::string>> items;
  for (const auto& e : v) {
    if (e.is_null()) {
      items.emplace_back(std::nullopt);
    } else if (e.is_string()) {
      items.emplace_back(e.get<std::string>());
    } else {
      return false;
    }
  }
  out = std::move(items);
  return true;
}

bool read(const Json& v, std::vector<std::pair<std::string, std::string>>& out) {
  if (!v.is_array()) return false;
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& e : v) {
    if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_string()) return false;
    items.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
  }
  out = std::move(items);
  return true;
}

Json write(const std::string& v) { return v; }
Json write(bool v) { return v; }
Json write(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}
Json write(const std::vector<std::optional<std::string>>& v) {
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s ? Json(*s) : Json(nullptr));
  return out;
}
Json write(const std::vector<std::pair<std::string, std::string>>& v) {
  Json out = Json::array();
  for (const auto& [action, chord] : v) out.push_back(Json::array({action, chord}));
  return out;
}
// The shortest decimal that reads back as the same 32-bit float, held as a double so
// the writer prints 14.1 (not 14.100000381469727) and 15.0.
Json write(float v) {
  if (!std::isfinite(v)) return nullptr;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return static_cast<double>(v);
  double d = 0;
  std::from_chars(buf, end, d);
  return d;
}

// Every field, in file order, once for reading and once for writing.
template <typename Fn>
bool for_each_field(Settings& s, Fn&& fn) {
  return fn("mode", s.mode) && fn("theme", s.theme) && fn("lang", s.lang) &&
         fn("font_size", s.font_size) && fn("notifications", s.notifications) &&
         fn("sound", s.sound) && fn("usage_analytics", s.usage_analytics) &&
         fn("split_layout", s.split_layout) && fn("pane_roots", s.pane_roots) &&
         fn("split_show_all", s.split_show_all) && fn("remote_access", s.remote_access) &&
         fn("pane_nav_hint_shown", s.pane_nav_hint_shown) &&
         fn("onboarding_shown", s.onboarding_shown) && fn("permission_mode", s.permission_mode) &&
         fn("left_panel_open", s.left_panel_open) && fn("side_panel_open", s.side_panel_open) &&
         fn("pane_cli_session", s.pane_cli_session) && fn("pane_mode", s.pane_mode) &&
         fn("pane_model_mode", s.pane_model_mode) &&
         fn("archived_cli_sessions", s.archived_cli_sessions) &&
         fn("pinned_cli_sessions", s.pinned_cli_sessions) && fn("claude_enabled", s.claude_enabled) &&
         fn("codex_enabled", s.codex_enabled) && fn("workspace_tabs", s.workspace_tabs) &&
         fn("workspace_tab", s.workspace_tab) && fn("active_shell", s.active_shell) &&
         fn("keybinds", s.keybinds) && fn("pane_perm_mode", s.pane_perm_mode);
}

base::Result<std::string> read_text(const fs::path& path) { return base::read_whole_file(path); }

// What save finds at the settings path before it writes: a file it may replace, or one
// that exists but cannot be read (a directory is neither: the rename then fails).
enum class Found : uint8_t { Nothing, Usable, Damaged, Unreadable };

Found inspect(const fs::path& path) {
  auto text = read_text(path);
  if (text.ok()) return Settings::parse(*text) ? Found::Usable : Found::Damaged;
  // Only a file that is there counts (a folder on the way that is a file is no file).
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return Found::Nothing;
  return Found::Unreadable;
}

}  // namespace

std::optional<Settings> Settings::parse(std::string_view text) {
  if (!base::utf8::is_valid(text)) return std::nullopt;
  auto parsed = json::parse(text, json::Duplicates::Reject);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  Settings s;
  const Json& object = *parsed;
  const bool ok = for_each_field(s, [&object](const char* key, auto& field) {
    const Json* value = json::member(object, key);
    return value == nullptr || read(*value, field);
  });
  if (!ok) return std::nullopt;
  return s;
}

Settings Settings::load(const fs::path& path) {
  auto text = read_text(path);
  if (!text.ok()) return Settings{};
  return parse(*text).value_or(Settings{});
}

std::string Settings::to_json_text() const {
  Json out = Json::object();
  Settings copy = *this;
  for_each_field(copy, [&out](const char* key, auto& field) {
    out[key] = write(field);
    return true;
  });
  // A pane that never chose a permission mode keeps the default, so a file where no pane
  // chose one reads the same without the member: it is left out, and files written
  // before panes could choose stay byte for byte what they were.
  if (std::none_of(pane_perm_mode.begin(), pane_perm_mode.end(), [](const auto& v) { return v.has_value(); })) {
    out.erase("pane_perm_mode");
  }
  return json::pretty(out);
}

base::Status Settings::save(const fs::path& path) const {
  // A file we cannot read may hold settings the user still wants (copied in with other
  // owners or modes): replacing it would lose them for good, so nothing is written.
  const Found found = inspect(path);
  if (found == Found::Unreadable) {
    return base::Error("cannot read " + path.string(), base::ErrorKind::Io, EACCES).context(kUnreadableContext);
  }
  std::string text;
  try {
    text = to_json_text();
  } catch (const std::exception& e) {
    return base::Error(e.what(), base::ErrorKind::InvalidData).context("설정 직렬화 실패");
  }
  // A present file that would load as the defaults holds the user's settings in a form
  // we cannot use; it is kept beside the new one.
  if (found == Found::Damaged) {
    if (auto kept = braklog::keep_aside(path, "brackwin_settings"); !kept.ok()) {
      return std::move(kept).error().context("settings.json rename 실패");
    }
  }
  if (auto made = base::make_folders(path.parent_path(), false); !made.ok()) {
    return std::move(made).error().context("설정 디렉터리 생성 실패");
  }
  // The one save routine: a link followed to the file it names, the temporary file
  // beside that file renamed over it; a failed step leaves the temporary file.
  // Project paths and CLI session ids are the user's alone, like every other record:
  // 0600 whatever the umask or the mode an older build left.
  base::ReplaceOptions options;
  options.owner_only = true;
  options.keep_failed_temp = true;
  options.temp_name = [](const std::string& name) {
    fs::path tmp = name;
    tmp.replace_extension(std::to_string(::getpid()) + ".tmp");
    return tmp.string();
  };
  if (auto saved = base::save_file(path, text, options); !saved.ok()) {
    const bool renaming = saved.error().messages().back().rfind("rename", 0) == 0;
    return std::move(saved).error().context(renaming ? "settings.json rename 실패" : "설정 임시파일 쓰기 실패");
  }
  return {};
}

bool unreadable(const fs::path& path) { return inspect(path) == Found::Unreadable; }

bool keep_aside_if_damaged(const fs::path& path) {
  if (inspect(path) != Found::Damaged) return false;
  return braklog::keep_aside(path, "brackwin_settings").ok();
}

// An XDG_CONFIG_HOME that is empty or relative counts as unset.
fs::path default_settings_file() {
  fs::path dir;
  if (auto xdg = base::xdg_base_dir("XDG_CONFIG_HOME")) {
    dir = *xdg;
  } else if (const char* home = ::getenv("HOME")) {
    dir = fs::path(home) / ".config";
  } else {
    dir = fs::path(".") / ".config";
  }
  return dir / "brackwin" / "settings.json";
}

}  // namespace brackwin_settings
