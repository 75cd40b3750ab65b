/*
 * Exercises the settings record against real files: what a load accepts, the exact text a save
 * writes, and what becomes of a file that is damaged, unreadable or in the way. Tests that touch
 * the disk work in their own TempDir, so they share no files and can run in any order. The usual
 * path is to write bytes, load or parse them, save, then compare the record, the bytes and the
 * directory listing. The listing matters as much as the content, because stray temporary files and
 * kept-aside copies show up only there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "brackwin_settings/settings.h"
#include "testsupport/scoped_umask.h"
#include "testsupport/testsupport.h"
#include "testsupport/without_permission_bypass.h"

namespace brackwin_settings {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Compared byte for byte, so it fixes the layout as well as the values: two-space indentation,
// empty arrays on one line, filled arrays with one item per line, 15.0 with its fraction, and no
// newline after the last brace. A changed default or key order must be changed here too.
constexpr const char* kDefaultsText = R"({
  "mode": "flow",
  "theme": "dark",
  "lang": "en",
  "font_size": 15.0,
  "notifications": true,
  "sound": false,
  "usage_analytics": true,
  "split_layout": "single",
  "pane_roots": [],
  "split_show_all": false,
  "remote_access": false,
  "pane_nav_hint_shown": false,
  "onboarding_shown": false,
  "permission_mode": "acceptEdits",
  "left_panel_open": true,
  "side_panel_open": true,
  "pane_cli_session": [],
  "pane_mode": [],
  "pane_model_mode": [],
  "archived_cli_sessions": [],
  "pinned_cli_sessions": [],
  "claude_enabled": true,
  "codex_enabled": true,
  "workspace_tabs": [
    "calendar",
    "todo",
    "kanban",
    "dashboard"
  ],
  "workspace_tab": "calendar",
  "active_shell": "workbench",
  "keybinds": []
})";

// Gives bare file names, sorted because directory iteration has no defined order. Comparing the
// whole list catches unexpected extra files as well as missing ones. The directory must exist, or
// the iterator throws.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The folder "cfg" does not exist at first, so loading has to cope with a missing parent and
// saving has to create it. The final listing shows that the temporary file was renamed, not
// copied.
TEST(Settings, MissingFileGivesDefaultsAndSavingThemWritesTheCanonicalText) {
  TempDir dir;
  const fs::path path = dir / "cfg" / "settings.json";
  Settings s = Settings::load(path);
  EXPECT_EQ(s, Settings{});
  EXPECT_EQ(s.workspace_tabs, (std::vector<std::string>{"calendar", "todo", "kanban", "dashboard"}));
  ASSERT_TRUE(s.save(path).ok());
  EXPECT_EQ(read_file(path), kDefaultsText);
  EXPECT_EQ(entries(path.parent_path()), std::vector<fs::path>{"settings.json"});
}

TEST(Settings, LoadTable) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(Settings&)> expect;  // changes from the defaults
  };
  // A null function marks text that must be rejected as a whole. Many of those texts also hold a
  // valid value that differs from its default, such as sound set to true: a loader that kept the
  // good part would return sound = true and fail the comparison with the defaults.
  const std::vector<Case> cases = {
      {"only theme", R"({"theme": "light"})", [](Settings& s) { s.theme = "light"; }},
      {"font size as string", R"({"theme": "light", "font_size": "15"})", nullptr},
      {"null text", R"({"theme": null, "sound": true})", nullptr},
      {"key twice", R"({"sound": true, "sound": true})", nullptr},
      {"two objects", R"({"sound": true} {})", nullptr},
      {"trailing text", R"({"sound": true} x)", nullptr},
      {"not an object", R"(["sound"])", nullptr},
      {"invalid json", R"({"sound": tru)", nullptr},
      {"invalid utf-8", "{\"lang\": \"\xff\"}", nullptr},
      {"fraction in text array", R"({"sound": true, "pane_mode": ["brak", 1.5]})", nullptr},
      {"keybind not a pair", R"({"sound": true, "keybinds": [["search"]]})", nullptr},
      {"unknown key", R"({"sound": true, "future": {"x": 1}})", [](Settings& s) { s.sound = true; }},
      {"integral font size", R"({"font_size": 16})", [](Settings& s) { s.font_size = 16.0f; }},
      {"pane roots with null", R"({"pane_roots": [null, "/p"]})",
       [](Settings& s) { s.pane_roots = {std::nullopt, "/p"}; }},
      {"words are not validated", R"({"split_layout": "Quad", "workspace_tabs": ["x"]})",
       [](Settings& s) {
         s.split_layout = "Quad";
         // A list in the file replaces the default list; the four default tabs are not kept in
         // front of "x".
         s.workspace_tabs = {"x"};
       }},
      {"keybinds", R"({"keybinds": [["search", "cmd+g"]], "pane_cli_session": ["claude:1", null]})",
       [](Settings& s) {
         s.keybinds = {{"search", "cmd+g"}};
         s.pane_cli_session = {"claude:1", std::nullopt};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "settings.json", c.text);
    Settings expected;
    // An empty std::function tests false, so for rejected text the expected record stays at the
    // defaults.
    if (c.expect) c.expect(expected);
    EXPECT_EQ(Settings::load(dir / "settings.json"), expected);
    // The text alone: nothing where load falls back to the defaults.
    EXPECT_EQ(Settings::parse(c.text), c.expect ? std::optional<Settings>(expected) : std::nullopt);
  }
}

// The record has no place for keys it does not know, so a load followed by a save loses them. Such
// a key is not damage either: the listing shows that no kept-aside copy was made.
TEST(Settings, UnknownKeyIsDroppedByTheNextSave) {
  TempDir dir;
  write_file(dir / "settings.json", R"({"future": 1, "lang": "ko"})");
  Settings s = Settings::load(dir / "settings.json");
  ASSERT_TRUE(s.save(dir / "settings.json").ok());
  const std::string text = read_file(dir / "settings.json");
  EXPECT_EQ(text.find("future"), std::string::npos);
  EXPECT_NE(text.find("\"lang\": \"ko\""), std::string::npos);
  EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"settings.json"});
}

// 14.1f widened to double is about 14.10000038, so printing it as a double would give extra
// digits. The comma in the expected text makes the match exact: "14.1," is not found in
// "14.10000038,". JSON has no NaN or infinity, so both are written as null.
TEST(Settings, FontSizeIsTheShortestDecimalOfTheFloat) {
  const std::vector<std::pair<float, std::string>> cases = {
      {15.0f, "\"font_size\": 15.0,"},
      {14.1f, "\"font_size\": 14.1,"},
      {11.5f, "\"font_size\": 11.5,"},
      {std::numeric_limits<float>::quiet_NaN(), "\"font_size\": null,"},
      {std::numeric_limits<float>::infinity(), "\"font_size\": null,"},
  };
  for (const auto& [size, line] : cases) {
    SCOPED_TRACE(line);
    Settings s;
    s.font_size = size;
    EXPECT_NE(s.to_json_text().find(line), std::string::npos) << s.to_json_text();
  }
}

// The values set here differ from the defaults, since a field lost on the way would otherwise load
// as its default and compare equal. The null between two pane roots checks that positions are
// kept, and the Korean path that text beyond ASCII survives.
TEST(Settings, EveryFieldSurvivesSaveAndLoad) {
  TempDir dir;
  Settings s;
  s.mode = "logic";
  s.theme = "latte";
  s.lang = "ko";
  s.font_size = 14.1f;
  s.notifications = false;
  s.sound = true;
  s.usage_analytics = false;
  s.split_layout = "quad";
  s.pane_roots = {"/a", std::nullopt, "/한글"};
  s.split_show_all = true;
  s.remote_access = true;
  s.pane_nav_hint_shown = true;
  s.onboarding_shown = true;
  s.permission_mode = "plan";
  s.left_panel_open = false;
  s.side_panel_open = false;
  s.pane_cli_session = {std::nullopt, "codex:abc"};
  s.pane_mode = {"claude", "brak"};
  s.pane_model_mode = {"architect"};
  s.archived_cli_sessions = {"a"};
  s.pinned_cli_sessions = {"b", "c"};
  s.claude_enabled = false;
  s.codex_enabled = false;
  s.workspace_tabs = {"todo"};
  s.workspace_tab = "todo";
  s.active_shell = "workspace";
  s.keybinds = {{"palette", "cmd+k"}, {"search", "alt+f"}};
  ASSERT_TRUE(s.save(dir / "settings.json").ok());
  EXPECT_EQ(Settings::load(dir / "settings.json"), s);
}

// NaN is saved as null, and a null font size reads back as the default 15. This differs from a
// null text field, which makes the whole file unusable; without the exception, one bad number
// would cost the user all other settings on the next start.
TEST(Settings, NonFiniteFontSizeReadsBackWithoutLosingTheOtherFields) {
  TempDir dir;
  Settings s;
  s.theme = "nord";
  s.font_size = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(s.save(dir / "settings.json").ok());
  Settings loaded = Settings::load(dir / "settings.json");
  EXPECT_EQ(loaded.theme, "nord");
  EXPECT_EQ(loaded.font_size, 15.0f);
}

// The largest float is about 3.4028235e38, and the point where rounding would go past it is about
// 3.40282357e38. So 3.40282356e38 still rounds down to the largest float, while 3.4028236e38 is
// beyond the limit and gives 15. 1e308 fits a double but not a float, and the long run of digits
// is too large even though it is written as an integer.
TEST(Settings, AFontSizeBeyondAFloatKeepsTheDefaultAndTheOtherFields) {
  const std::pair<const char*, float> cases[] = {
      {"1e39", 15.0f},
      {"-1e39", 15.0f},
      {"11325111111111111111111111111111111111112", 15.0f},
      {"1e308", 15.0f},
      {"3.4028235e38", std::numeric_limits<float>::max()},  // how the largest float is written
      {"3.40282356e38", std::numeric_limits<float>::max()},  // still rounds to it
      {"3.4028236e38", 15.0f},                              // rounds past it
      {"14.5", 14.5f},
  };
  for (const auto& [number, size] : cases) {
    SCOPED_TRACE(number);
    const auto s = Settings::parse(std::string(R"({"theme": "nord", "font_size": )") + number + "}");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->theme, "nord");
    EXPECT_EQ(s->font_size, size);
    // Whatever was accepted must also survive being written and read again, including the largest
    // float.
    EXPECT_EQ(Settings::parse(s->to_json_text()), s);
  }
}

// A regular file stands where a parent directory is needed, so creating the directories fails
// before any temporary file can be opened. The error must carry at least two messages: the outer
// context and an underlying cause.
TEST(Settings, SaveIntoADirectoryThatCannotBeCreatedLeavesNoTemporaryFile) {
  TempDir dir;
  write_file(dir / "blocker", "a file, not a directory");
  auto status = Settings{}.save(dir / "blocker" / "brackwin" / "settings.json");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().outermost(), "설정 디렉터리 생성 실패");
  EXPECT_GE(status.error().messages().size(), 2u);
  EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"blocker"});
}

// A file cannot be renamed onto a directory, so the save gets as far as its last step and fails
// there. The temporary file then holds the complete new text, and the directory in the way keeps
// its content.
TEST(Settings, FailedRenameLeavesTheTemporaryFile) {
  TempDir dir;
  fs::create_directories(dir / "settings.json" / "inside");
  auto status = Settings{}.save(dir / "settings.json");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().outermost(), "settings.json rename 실패");
  const std::string tmp = "settings." + std::to_string(::getpid()) + ".tmp";
  // The process id starts with a digit, which sorts before the "j" of "json", so the temporary
  // file comes first.
  EXPECT_EQ(entries(dir.path()), (std::vector<fs::path>{tmp, "settings.json"}));
  EXPECT_EQ(read_file(dir / tmp), kDefaultsText);
  EXPECT_TRUE(fs::is_directory(dir / "settings.json" / "inside"));
}

TEST(Settings, DamagedFileIsKeptAsideByTheFirstSave) {
  const std::vector<std::string> damaged = {
      R"({"theme": "light", "theme": "dark"})",
      R"({"sound": "yes"})",
      "{\"lang\": \"\xc3\"}",
      R"({"sound": true} trailing)",
      "not json",
  };
  for (const auto& old_bytes : damaged) {
    SCOPED_TRACE(old_bytes);
    TempDir dir;
    write_file(dir / "settings.json", old_bytes);
    Settings s = Settings::load(dir / "settings.json");
    EXPECT_EQ(s, Settings{});
    ASSERT_TRUE(s.save(dir / "settings.json").ok());
    // "settings.json" is a prefix of the kept-aside name and therefore sorts first, which the
    // index checks below rely on.
    auto names = entries(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "settings.json");
    EXPECT_TRUE(names[1].string().starts_with("settings.json.corrupt-")) << names[1];
    EXPECT_EQ(read_file(dir / names[1]), old_bytes);
    EXPECT_EQ(read_file(dir / "settings.json"), kDefaultsText);
    // A clean file is simply replaced.
    ASSERT_TRUE(s.save(dir / "settings.json").ok());
    EXPECT_EQ(entries(dir.path()).size(), 2u);
  }
}

TEST(Settings, AFileThatCannotBeReadIsNeverWrittenOver) {
  // Mode 0 stops a read only when the process has no privilege that overrides file permissions, as
  // root has. Without this guard in effect the file would still be readable and the test would
  // prove nothing.
  testsupport::WithoutPermissionBypass plain;
  ASSERT_TRUE(plain.ok()) << plain.error();
  TempDir dir;
  const fs::path path = dir / "settings.json";
  const std::string mine = R"({"theme": "light", "lang": "ko", "future_key": 1})";
  write_file(path, mine);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  EXPECT_TRUE(unreadable(path));
  EXPECT_EQ(Settings::load(path), Settings{});

  Settings changed;
  changed.sound = true;
  const auto saved = changed.save(path);
  ASSERT_FALSE(saved.ok());
  EXPECT_STREQ(saved.error().outermost().c_str(), kUnreadableContext);
  // No temporary file, no copy: the folder holds the user's file alone, as it was.
  EXPECT_EQ(entries(dir.path()), (std::vector<fs::path>{"settings.json"}));
  // Stat needs access to the folder, not to the file, so it works at mode 0. An unchanged mode of
  // 0 shows that no new file took the old one's place.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);

  // Once it can be read again, saving goes on as usual.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(read_file(path), mine);
  EXPECT_FALSE(unreadable(path));
  ASSERT_TRUE(changed.save(path).ok());
  EXPECT_TRUE(Settings::load(path).sound);
  // Neither missing nor a folder counts as unreadable: there is nothing of the user's
  // to lose (the save into a folder fails on its own).
  EXPECT_FALSE(unreadable(dir / "absent.json"));
  EXPECT_FALSE(unreadable(dir.path()));
}

// Project paths and CLI session ids are no other account's business: the file is 0600
// under the common umasks, also where an older build left it readable by all.
TEST(Settings, TheFileIsTheOwnersAloneWhateverTheUmaskOrItsOldMode) {
  // These masks would normally turn a new file's 0666 into 0644 and 0664, so 0600 cannot come from
  // the umask and has to be set by the save itself.
  for (mode_t mask : {mode_t{022}, mode_t{002}}) {
    for (bool existed : {false, true}) {
      // The label prints the mask in decimal: 022 shows as 18 and 002 as 2.
      SCOPED_TRACE(std::to_string(mask) + (existed ? " existing 0644" : " new"));
      testsupport::TempDir tmp;
      testsupport::ScopedUmask umask(mask);
      const std::filesystem::path path = tmp / "settings.json";
      if (existed) {
        testsupport::write_file(path, "{}");
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      }
      brackwin_settings::Settings s;
      s.pane_cli_session = {std::string("sess-1")};
      ASSERT_TRUE(s.save(path).ok());
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
}

TEST(Settings, DefaultPathFollowsTheEnvironmentAndCreatesNothing) {
  TempDir dir;
  const std::string home = (dir / "h").string();
  {
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "x").string());
    testsupport::ScopedEnv h("HOME", home);
    EXPECT_EQ(default_settings_file(), dir / "x" / "brackwin" / "settings.json");
  }
  // Absent, empty and relative values of XDG_CONFIG_HOME must all lead to the path under HOME.
  for (std::optional<std::string> unset : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("relative/x")}) {
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", unset);
    testsupport::ScopedEnv h("HOME", home);
    EXPECT_EQ(default_settings_file(), fs::path(home) / ".config" / "brackwin" / "settings.json");
  }
  {
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    testsupport::ScopedEnv h("HOME", std::nullopt);
    EXPECT_EQ(default_settings_file(), fs::path(".") / ".config" / "brackwin" / "settings.json");
  }
  // Both the XDG folder and the home folder named above would lie in this directory, so its being
  // empty proves that asking for the path created neither.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace brackwin_settings
