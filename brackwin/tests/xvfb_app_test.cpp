// The built application and bwview on an X server of the test's own: the main window,
// the same pixels on screen and headless, a second instance's window request, the
// title-bar menu and SIGTERM. Few tests, each waiting only for a window or a file.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>
#include <thread>

#include "agent/tests/bridge_fakes.h"
#include "base/json.h"
#include "base/process.h"
#include "brackwin/shell/app_run.h"
#include "brackwin/tests/harness.h"
#include "testsupport/xvfb.h"
#include "ui/headless.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace proc = base::process;
using testsupport::run;
using testsupport::wait_for;

fs::path brackwin_bin() { return testsupport::build_dir() / "brackwin" / "brackwin"; }
fs::path bwview_bin() { return testsupport::build_dir() / "tools" / "bwview" / "bwview"; }
fs::path artifacts() {
  const fs::path dir = testsupport::build_dir() / "test-artifacts" / "xvfb";
  fs::create_directories(dir);
  return dir;
}

// The application's own directories, and every service on a closed loopback port.
struct AppEnv {
  testsupport::TempDir dir;
  fs::path data = dir / "data";
  fs::path config = dir / "config";
  fs::path log = dir / "xdg-data" / "brackwin" / "brackwin.log";
  fs::path work = dir / "work";
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  AppEnv() { fs::create_directories(work); }
  std::vector<std::pair<std::string, std::optional<std::string>>> env(const std::string& display) const {
    return {{"BRACKWIN_DATA_DIR", data.string()},
            {"XDG_DATA_HOME", (dir / "xdg-data").string()},
            {"XDG_CONFIG_HOME", config.string()},
            {"BRACKWIN_BILLING", "http://127.0.0.1:9"},
            {"BRACKWIN_RELAY", "http://127.0.0.1:9"},
            {"BRACKWIN_CONNCHECK", "http://127.0.0.1:9/generate_204"},
            {"BRACKWIN_UPDATE_BASE", "http://127.0.0.1:9"},
            {"npm_config_registry", "http://127.0.0.1:9/"},
            {"PATH", path},
            {"DISPLAY", display},
            {"SHELL", "/bin/true"}};
  }
  std::string log_text() const {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool wait_log(const std::string& text) const {
    return wait_for([&] { return log_text().find(text) != std::string::npos; });
  }
  // The application started in this environment, its output discarded.
  base::Result<proc::Child> start(const std::string& display,
                                  const std::vector<std::pair<std::string, std::string>>& extra = {}) const {
    proc::Command cmd({brackwin_bin().string()});
    cmd.cwd = work;
    cmd.env = env(display);
    for (const auto& [k, v] : extra) cmd.env.emplace_back(k, v);
    cmd.stdout_mode = proc::Stdio::Null;
    cmd.stderr_mode = proc::Stdio::Null;
    return proc::Child::spawn(cmd);
  }
};

std::vector<std::string> window_ids(const std::string& display, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream lines(run(display, "xdotool search --name '" + name + "'"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) out.push_back(line);
  }
  return out;
}

// The windows named `name` once there are `count` of them (empty when that never
// happens). The ids are the ones that were counted: a second search could see fewer.
std::vector<std::string> wait_for_windows(const std::string& display, const std::string& name, size_t count) {
  std::vector<std::string> ids;
  if (!wait_for([&] {
        ids = window_ids(display, name);
        return ids.size() == count;
      })) {
    ids.clear();
  }
  return ids;
}

// One pixel of a window as "#RRGGBB" (empty when it cannot be read).
std::string pixel_at(const std::string& display, const std::string& wid, int x, int y) {
  const std::string out = run(display, "import -window " + wid + " -crop 1x1+" + std::to_string(x) + "+" +
                                           std::to_string(y) + " -depth 8 txt:-");
  // "# ImageMagick pixel enumeration: ...\n0,0: (18,18,18)  #121212  grey7"
  const size_t line = out.find("0,0:");
  const size_t hash = line == std::string::npos ? line : out.find('#', line);
  return hash == std::string::npos ? "" : out.substr(hash, 7);
}

// A window has drawn its first frame once its title bar is not the unpainted black.
bool painted(const std::string& display, const std::string& wid) {
  const std::string p = pixel_at(display, wid, 5, 5);
  return !p.empty() && p != "#000000";
}

class OnX : public testsupport::Xvfb {};

// A bwview fixture's window on the display; `status` appears once it has painted.
base::Result<proc::Child> show_fixture(const std::string& display, const std::string& name, const fs::path& status) {
  proc::Command onscreen({bwview_bin().string(), name, "--status-file", status.string()});
  onscreen.env = {{"DISPLAY", display}};
  onscreen.stdout_mode = proc::Stdio::Null;
  onscreen.stderr_mode = proc::Stdio::Null;
  return proc::Child::spawn(onscreen);
}

TEST_F(OnX, TheBuiltApplicationOpensItsMainWindowAndEndsOnSigterm) {
  AppEnv app;
  auto child = app.start(display_);
  ASSERT_TRUE(child.ok());
  const auto main_ids = wait_for_windows(display_, "^Brackwin$", 1);
  ASSERT_FALSE(main_ids.empty());
  const std::string wid = main_ids.front();
  EXPECT_NE(run(display_, "xdotool getwindowgeometry " + wid).find("1440x900"), std::string::npos);
  ASSERT_TRUE(wait_for([&] { return painted(display_, wid); }));
  EXPECT_TRUE(app.wait_log("Brackwin 기동"));
  EXPECT_TRUE(app.wait_log("보조 창 복원 대상 0개: []"));
  // Kept for people: the real window beside the headless picture and tree of the same
  // minimal window.
  run(display_, "import -window " + wid + " " + (artifacts() / "brackwin-main.png").string());
  proc::Command view({bwview_bin().string(), "minimal", "--headless", (artifacts() / "minimal-headless.png").string(),
                      "--tree", (artifacts() / "minimal-headless.tree.txt").string()});
  auto headless = proc::run(view, std::chrono::seconds(60));
  ASSERT_TRUE(headless.ok());
  EXPECT_TRUE(headless->status.success()) << headless->err;

  child->kill_group(SIGTERM);
  auto status = child->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  EXPECT_FALSE(fs::exists(app.data / "brackwin.lock"));
  EXPECT_TRUE(fs::exists(app.data / "session.json"));
}

TEST_F(OnX, BwviewDrawsTheSamePixelsOnScreenAndHeadless) {
  proc::Command list({bwview_bin().string(), "--list"});
  auto listed = proc::run(list, std::chrono::seconds(30));
  ASSERT_TRUE(listed.ok());
  EXPECT_NE(listed->out.find("minimal\t"), std::string::npos);

  const fs::path dir = artifacts();
  // The frame fixtures too, one after the other in the same X server; every capture
  // stays in the build directory next to its headless picture.
  for (const std::string name :
       {"minimal", "frame-single", "frame-quad", "frame-workspace", "frame-update-downloading", "frame-narrow",
        "messages-segments", "messages-segments-light", "messages-selection", "messages-selection-light"}) {
    const fs::path status = dir / (name + ".status");
    fs::remove(status);
    const fs::path headless_png = dir / (name == "minimal" ? "bwview-headless.png" : name + "-headless.png");
    proc::Command headless({bwview_bin().string(), name, "--headless", headless_png.string()});
    auto made = proc::run(headless, std::chrono::seconds(60));
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(made->status.success()) << made->err;

    auto shown = show_fixture(display_, name, status);
    ASSERT_TRUE(shown.ok());
    ASSERT_TRUE(wait_for([&] { return fs::exists(status); })) << name;
    const auto ids = window_ids(display_, name);
    ASSERT_FALSE(ids.empty()) << name;
    const fs::path shot = dir / (name == "minimal" ? "bwview-xvfb.png" : name + "-xvfb.png");
    // A message under the pointer shows its copy buttons: the pointer rests on the
    // sidebar, where nothing reacts to hover, and the capture waits for that frame.
    run(display_, "xdotool mousemove --sync --window " + ids.front() + " 100 450");
    std::string ae;
    EXPECT_TRUE(wait_for([&] {
      run(display_, "import -window " + ids.front() + " " + shot.string());
      ae = run(display_, "compare -metric AE " + headless_png.string() + " " + shot.string() + " null:");
      return ae.substr(0, ae.find_first_of(" \n")) == "0";
    })) << name << ": " << ae;
    shown->kill_group(SIGTERM);
    (void)shown->wait_for(std::chrono::seconds(10));
  }
}

// A selection made with the real pointer across messages 2 to 4, copied with Super+C
// (after Escape closes the fixture's search bar, which takes every key while open) and
// read back from the X clipboard.
TEST_F(OnX, AMessageSelectionDraggedAndCopiedReachesTheClipboard) {
  REQUIRE_PEER("xclip");
  const fs::path dir = artifacts();
  const fs::path tree = dir / "messages-selection.tree.txt";
  proc::Command headless({bwview_bin().string(), "messages-selection", "--headless",
                          (dir / "messages-selection-drag-headless.png").string(), "--tree", tree.string()});
  auto made = proc::run(headless, std::chrono::seconds(60));
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(made->status.success()) << made->err;
  // Where the headless frame put message 2's text and message 4's.
  auto bounds_of = [&](const std::string& id) -> std::optional<ui::Bounds> {
    std::ifstream in(tree);
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(">" + id + " [");
      if (at == std::string::npos) continue;
      ui::Bounds b;
      if (std::sscanf(line.c_str() + at + id.size() + 3, "%f,%f,%f,%f", &b.x, &b.y, &b.width, &b.height) == 4)
        return b;
    }
    return std::nullopt;
  };
  const auto two = bounds_of("seltext/200000"), four = bounds_of("seltext/400000");
  ASSERT_TRUE(two && four);

  const fs::path status = dir / "messages-selection-drag.status";
  fs::remove(status);
  auto shown = show_fixture(display_, "messages-selection", status);
  ASSERT_TRUE(shown.ok());
  ASSERT_TRUE(wait_for([&] { return fs::exists(status); }));
  const auto ids = window_ids(display_, "messages-selection");
  ASSERT_FALSE(ids.empty());
  const std::string wid = ids.front();
  auto at = [](float v) { return std::to_string(static_cast<int>(v)); };
  run(display_, "xdotool windowfocus --sync " + wid + " key Escape");
  run(display_, "xdotool mousemove --sync --window " + wid + " " + at(two->x + 1) + " " + at(two->y + 5) +
                    " mousedown 1");
  run(display_, "xdotool mousemove --sync --window " + wid + " " + at(four->x + 40) + " " + at(four->y + 9));
  run(display_, "xdotool mousemove --sync --window " + wid + " " + at(four->right() - 1) + " " + at(four->y + 9) +
                    " mouseup 1");
  const std::string expected =
      "Message two holds bold words.\n\nIts second paragraph.\nAnd the gamma case?\n"
      "Message four answers the gamma question in full.";
  std::string got;
  EXPECT_TRUE(wait_for([&] {
    run(display_, "xdotool key --clearmodifiers super+c");
    got = run(display_, "xclip -o -selection clipboard");
    return got == expected;
  })) << got;
  shown->kill_group(SIGTERM);
  (void)shown->wait_for(std::chrono::seconds(10));
}

// Where the title-bar menu's "Close Window" item lands after a right-click at `at`:
// the same layout headless.
ui::Point close_window_item(ui::Point at) {
  ui::App app(ui::make_headless_platform());
  ui::Point out{};
  std::unique_ptr<brackwin_core::single_instance::IpcServer> none;
  RunOptions o;
  testing::WindowHarness guard_env;  // isolated, traffic kept local
  (void)guard_env;
  EXPECT_TRUE(start_application(app, none, o));
  app.run_until_idle();
  ui::Window* w = app.windows().front();
  w->show_app_menu(at);
  app.run_until_idle();
  if (auto c = ui::headless::center_of(*w, "app-menu-item/1")) out = *c;
  return out;
}

TEST_F(OnX, ASecondInstanceOpensAWindowInTheFirstAndTheMenuClosesIt) {
  AppEnv app;
  auto first = app.start(display_);
  ASSERT_TRUE(first.ok());
  const auto first_ids = wait_for_windows(display_, "^Brackwin$", 1);
  ASSERT_FALSE(first_ids.empty());
  const std::string main_wid = first_ids.front();

  proc::Command second_cmd({brackwin_bin().string()});
  second_cmd.cwd = app.work;
  second_cmd.env = app.env(display_);
  auto second = proc::run(second_cmd, std::chrono::seconds(60));
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->status.success()) << second->err;
  ASSERT_TRUE(app.wait_log("IPC: 새 창 요청 수신(cwd=None) — 창 오픈"));
  ASSERT_TRUE(wait_for([&] { return window_ids(display_, "^Brackwin$").size() == 2; }));

  const fs::path index = app.data / "windows" / "_index.json";
  ASSERT_TRUE(wait_for([&] { return fs::exists(index); }));
  auto ids = base::json::parse(testsupport::read_file(index));
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids->size(), 1u);
  const std::string id = (*ids)[0].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("^w[0-9a-f]+-[0-9a-f]+-[0-9a-f]+$"))) << id;
  const fs::path state = app.data / "windows" / (id + ".json");
  ASSERT_TRUE(wait_for([&] { return fs::exists(state); }));
  auto saved = base::json::parse(testsupport::read_file(state));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->size(), 13u);

  std::string new_wid;
  for (const auto& w : window_ids(display_, "^Brackwin$")) {
    if (w != main_wid) new_wid = w;
  }
  ASSERT_FALSE(new_wid.empty());
  const ui::Point at{720, 19};
  const ui::Point item = close_window_item(at);
  ASSERT_GT(item.y, at.y);
  const int ix = static_cast<int>(item.x), iy = static_cast<int>(item.y);
  // Each step waits for the frame it needs: the window drawn, then the menu drawn.
  ASSERT_TRUE(wait_for([&] { return painted(display_, new_wid); }));
  const std::string before = pixel_at(display_, new_wid, ix, iy);
  run(display_, "xdotool windowraise " + new_wid + " windowfocus --sync " + new_wid + " mousemove --window " +
                    new_wid + " 720 19 click 3");
  const bool menu = wait_for([&] { return pixel_at(display_, new_wid, ix, iy) != before; });
  if (!menu) run(display_, "import -window root " + (artifacts() / "menu-missing.png").string());
  ASSERT_TRUE(menu) << "no menu; before " << before << ", item at " << ix << "," << iy;
  run(display_, "xdotool mousemove --window " + new_wid + " " + std::to_string(ix) + " " + std::to_string(iy) +
                    " click 1");
  EXPECT_TRUE(wait_for([&] { return !fs::exists(state); }));
  EXPECT_TRUE(wait_for([&] { return window_ids(display_, "^Brackwin$").size() == 1; }));

  first->kill_group(SIGTERM);
  auto status = first->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

TEST_F(OnX, SigtermStopsTheAgentsAndKeepsTheConversation) {
  agent::bridge::testing::FakeAgents fakes;
  AppEnv app;
  app.path = fakes.bin().string() + ":" + app.path;
  testsupport::write_file(app.config / "brackwin" / "settings.json",
                          R"({"pane_mode": ["claude"], "onboarding_shown": true})");
  auto child = app.start(display_, {{"FAKE_CLAUDE_DIR", fakes.records(agent::bridge::Provider::Claude).string()},
                                    {"FAKE_CLAUDE_SCRIPT", "sleep 600000"}});
  ASSERT_TRUE(child.ok());
  // The version check also runs `claude --version`; the pane's agent is the other run.
  using agent::bridge::Provider;
  int pane_run = 0;
  ASSERT_TRUE(wait_for([&] {
    for (int run = 1; run <= 4 && pane_run == 0; ++run) {
      if (!fakes.has_run(Provider::Claude, run)) continue;
      const auto argv = fakes.argv(Provider::Claude, run);
      if (std::find(argv.begin(), argv.end(), "--version") == argv.end()) pane_run = run;
    }
    return pane_run != 0;
  }));
  const pid_t agent_pid = std::stoi(
      agent::bridge::testing::FakeAgents::read_if_present(fakes.run_dir(Provider::Claude, pane_run) / "pid"));
  EXPECT_TRUE(agent::bridge::testing::alive(agent_pid));
  child->kill_group(SIGTERM);
  auto status = child->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  EXPECT_TRUE(wait_for([&] { return !agent::bridge::testing::alive(agent_pid); })) << app.log_text();
  EXPECT_TRUE(fs::exists(app.data / "session.json"));
  EXPECT_TRUE(fs::exists(app.data / "sessions.json"));
  EXPECT_FALSE(fs::exists(app.data / "brackwin.lock"));
  // The version check's own `claude --version` (this fake sleeps there too) ends at its
  // time limit; the test does not leave it behind.
  for (int run = 1; run <= 4; ++run) {
    const std::string pid = agent::bridge::testing::FakeAgents::read_if_present(fakes.run_dir(Provider::Claude, run) / "pid");
    if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
  }
}

// Keys as the X server delivers them to the real binary (Super is cmd): the palette,
// the shells, a new window and the quit. `xdotool key` only: typed text races a busy
// window.
TEST_F(OnX, KeysOfTheRealBinary) {
  AppEnv app;
  const fs::path settings = app.config / "brackwin" / "settings.json";
  testsupport::write_file(settings, R"({"onboarding_shown": true})");
  auto child = app.start(display_);
  ASSERT_TRUE(child.ok());
  const auto ids_now = wait_for_windows(display_, "^Brackwin$", 1);
  ASSERT_FALSE(ids_now.empty());
  const std::string wid = ids_now.front();
  ASSERT_TRUE(wait_for([&] { return painted(display_, wid); }));
  run(display_, "xdotool windowraise " + wid + " windowfocus --sync " + wid);
  auto key = [&](const std::string& keys) { run(display_, "xdotool key " + keys); };
  auto shell_saved = [&](const std::string& word) {
    return wait_for([&] {
      auto json = base::json::parse(testsupport::read_file(settings));
      return json.ok() && base::json::get_string(*json, "active_shell") == word;
    });
  };

  // The palette opens and closes (kept as a picture while open; its list is drawn by
  // its own layer).
  key("super+shift+p");
  run(display_, "import -window " + wid + " " + (artifacts() / "palette-open.png").string());
  key("Escape");

  key("super+2");
  EXPECT_TRUE(shell_saved("workbench"));
  key("super+1");
  EXPECT_TRUE(shell_saved("workspace"));

  key("super+shift+n");
  EXPECT_TRUE(wait_for([&] { return window_ids(display_, "^Brackwin$").size() == 2; }));

  run(display_, "xdotool windowfocus --sync " + wid);
  key("super+q");
  auto status = child->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  EXPECT_TRUE(fs::exists(app.data / "session.json"));
  EXPECT_FALSE(fs::exists(app.data / "brackwin.lock"));
}

}  // namespace
}  // namespace brackwin
