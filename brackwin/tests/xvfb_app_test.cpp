// The built application and bwview on an X server of the test's own: the main window,
// the same pixels on screen and headless, a second instance's window request, the
// title-bar menu and SIGTERM. Few tests, each waiting only for a window or a file.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "agent/tests/bridge_fakes.h"
#include "base/json.h"
#include "base/process.h"
#include "brackwin/neighbours.h"
#include "brackwin/relay_node/key_file.h"
#include "brackwin/settings/settings_views.h"
#include "brackwin/shell/app_run.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/theme.h"
#include "testsupport/x_ping.h"
#include "testsupport/xvfb.h"
#include "ui/headless.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace proc = base::process;
using testsupport::run;
using testsupport::wait_for;

fs::path brackwin_bin() { return testsupport::build_dir() / "brackwin" / "brackwin"; }
using testing::bwview_bin;
fs::path artifacts() { return testing::xvfb_artifacts(); }

// The application's own directories, no account service (so no sign-in gate) and every
// other service on a closed loopback port.
struct AppEnv {
  testsupport::TempDir dir;
  fs::path data = dir / "data";
  fs::path config = dir / "config";
  fs::path log = dir / "xdg-data" / "brackwin" / "brackwin.log";
  fs::path work = dir / "work";
  fs::path stderr_file = dir / "stderr.txt";
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string billing = "/";
  AppEnv() { fs::create_directories(work); }
  std::vector<std::pair<std::string, std::optional<std::string>>> env(const std::string& display) const {
    return {{"BRACKWIN_DATA_DIR", data.string()},
            {"XDG_DATA_HOME", (dir / "xdg-data").string()},
            {"XDG_CONFIG_HOME", config.string()},
            {"BRACKWIN_BILLING", billing},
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
  // What a failed wait on the application's window reports: the process's state or how
  // it ended, the end of its standard error (every log record is teed there, with
  // whatever else it said), pending crash reports, the server's windows and every
  // thread's stack, so that a window that never came can be told from a process that
  // stopped or waits on something.
  std::string report(proc::Child& child, const std::string& display) const {
    const std::string pid = std::to_string(child.pid());
    std::string out = "\n---- process " + pid + " ----\n";
    if (auto ended = child.try_wait()) {
      out += "ended: code " + std::to_string(ended->code) + ", signal " + std::to_string(ended->signal) + "\n";
    } else {
      out += run(display, "grep -E '^(State|Threads)' /proc/" + pid + "/status");
    }
    const std::string err = testsupport::read_file(stderr_file);
    const size_t tail = err.size() > 6000 ? err.find('\n', err.size() - 6000) : 0;
    out += "---- standard error ----\n" + err.substr(tail == std::string::npos ? 0 : tail);
    out += "---- crash reports ----\n" + testsupport::read_file(config / "brackwin" / "crash-pending.jsonl");
    out += "---- windows ----\n" + run(display, "xdotool search --name '.'");
    out += "---- stacks ----\n" +
           run(display, "timeout 120 gdb -batch -nx -p " + pid + " -ex 'thread apply all bt 25' 2>/dev/null | grep -E '^(Thread|#)'");
    return out;
  }
  bool wait_log(const std::string& text) const {
    return wait_for([&] { return log_text().find(text) != std::string::npos; });
  }
  // The application started in this environment, its output discarded.
  // `extra` comes after the environment above: a value replaces one, nullopt unsets it.
  base::Result<proc::Child> start(
      const std::string& display,
      const std::vector<std::pair<std::string, std::optional<std::string>>>& extra = {}) const {
    // Through a shell that only redirects: the child is the application itself, and what
    // it says on standard error is kept for a failure's report.
    proc::Command cmd({"/bin/sh", "-c", "exec \"$0\" 2>>\"$1\"", brackwin_bin().string(), stderr_file.string()});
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
  // `import` has been seen to wait forever on an idle server; a read that hangs is a
  // read that failed, and the caller's wait asks again.
  const std::string out = run(display, "timeout 20 import -window " + wid + " -crop 1x1+" + std::to_string(x) +
                                           "+" + std::to_string(y) + " -depth 8 txt:-");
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

TEST_F(OnX, TheBuiltApplicationOpensItsMainWindowAndEndsOnSigterm) {
  AppEnv app;
  auto child = app.start(display_);
  ASSERT_TRUE(child.ok());
  const auto main_ids = wait_for_windows(display_, "^Brackwin$", 1);
  ASSERT_FALSE(main_ids.empty()) << app.report(*child, display_);
  const std::string wid = main_ids.front();
  EXPECT_NE(run(display_, "xdotool getwindowgeometry " + wid).find("1440x900"), std::string::npos);
  ASSERT_TRUE(wait_for([&] { return painted(display_, wid); })) << app.report(*child, display_);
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
  // Made smaller than its minimum from outside (no window manager holds it), the window
  // comes back to the minimum.
  run(display_, "xdotool windowsize " + wid + " 640 420");
  const std::string minimum = std::to_string(static_cast<int>(kMinimumWindowSize.width)) + "x" +
                              std::to_string(static_cast<int>(kMinimumWindowSize.height));
  auto geometry = [&] { return run(display_, "xdotool getwindowgeometry " + wid); };
  EXPECT_TRUE(wait_for([&] { return geometry().find(minimum) != std::string::npos; })) << geometry();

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
        "review-split", "files-menu", "ws-todo", "ws-no-tabs", "terminal-panel", "terminal-search",
        "login-gate-idle", "login-gate-starting", "login-gate-waiting", "login-gate-failed", "messages-segments",
        "messages-segments-light", "messages-selection", "messages-selection-light", "sidebar-quad",
        "file-picker", "ws-kanban", "ws-calendar", "composer-logic"}) {
    const fs::path status = dir / (name + ".status");
    fs::remove(status);
    const fs::path headless_png = dir / (name == "minimal" ? "bwview-headless.png" : name + "-headless.png");
    proc::Command headless({bwview_bin().string(), name, "--headless", headless_png.string(), "--tree",
                            (dir / (name + ".tree.txt")).string()});
    auto made = proc::run(headless, std::chrono::seconds(60));
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(made->status.success()) << made->err;

    proc::Command onscreen({bwview_bin().string(), name, "--status-file", status.string()});
    onscreen.env = {{"DISPLAY", display_}};
    onscreen.stdout_mode = proc::Stdio::Null;
    onscreen.stderr_mode = proc::Stdio::Null;
    auto shown = proc::Child::spawn(onscreen);
    ASSERT_TRUE(shown.ok());
    ASSERT_TRUE(wait_for([&] { return fs::exists(status); })) << name;
    const auto ids = window_ids(display_, name);
    ASSERT_FALSE(ids.empty()) << name;
    const fs::path shot = dir / (name == "minimal" ? "bwview-xvfb.png" : name + "-xvfb.png");
    // A message under the pointer shows its copy buttons: the pointer rests on the
    // sidebar, where nothing reacts to hover, and the capture waits for that frame.
    testsupport::rest_pointer(display_, ids.front(), 100, 450);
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

// The first window of a fresh start, drawn headless in this process under the same kind
// of environment as `app` gives the binary. Waits until the status bar's reachability has
// settled (both probes answer at once: every service sits on a closed port). Gives the
// window's picture and the span of the live CPU and memory texts, or nothing.
struct HeadlessFirstWindow {
  fs::path png;
  ui::Bounds live{};  // from the CPU text to the right-hand group of the status bar
};
std::optional<HeadlessFirstWindow> first_window_headless(const AppEnv& like, const std::string& display) {
  AppEnv own;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
  for (const auto& [k, v] : own.env(display)) {
    if (k != "DISPLAY" && k != "PATH") env.push_back(std::make_unique<testsupport::ScopedEnv>(k, v));
  }
  (void)like;
  std::error_code ec;
  const fs::path old_cwd = fs::current_path(ec);
  fs::current_path(own.work, ec);
  std::optional<HeadlessFirstWindow> out;
  {
    ui::App app(ui::make_headless_platform());
    std::unique_ptr<brackwin_core::single_instance::IpcServer> none;
    RunOptions o;
    if (start_application(app, none, o)) {
      ui::Window* w = app.windows().front();
      auto text_of = [&](const std::string& id) { return testing::drawn_text(*w, id); };
      const bool settled = wait_for([&] {
        app.advance_clock(200);
        app.run_until_idle();
        return text_of("status-cpu").starts_with("CPU") &&
               text_of("status-internet").find("…") == std::string::npos &&
               text_of("status-server").find("…") == std::string::npos;
      });
      const auto cpu = w->find("status-cpu");
      const auto right = w->find("status-right");
      if (settled && cpu && right) {
        HeadlessFirstWindow h;
        h.png = artifacts() / "brackwin-first-window-headless.png";
        h.live = ui::Bounds{cpu->bounds.x, cpu->bounds.y, right->bounds.x - cpu->bounds.x, cpu->bounds.height};
        if (w->save_png(h.png.string()).ok()) out = h;
        testsupport::write_file(artifacts() / "brackwin-first-window-headless.tree.txt", w->dump_tree());
      }
    }
    quit_application(app);
    app.run_until_idle();
  }
  fs::current_path(old_cwd, ec);
  return out;
}

// `png` with the rectangle `r` painted over in one colour.
fs::path masked(const std::string& display, const fs::path& png, ui::Bounds r) {
  const fs::path out = png.parent_path() / (png.stem().string() + "-masked.png");
  const auto x0 = static_cast<int>(std::floor(r.x)), y0 = static_cast<int>(std::floor(r.y));
  const auto x1 = static_cast<int>(std::ceil(r.x + r.width)), y1 = static_cast<int>(std::ceil(r.y + r.height));
  run(display, "convert " + png.string() + " -fill '#ff00ff' -draw 'rectangle " + std::to_string(x0) + "," +
                   std::to_string(y0) + " " + std::to_string(x1) + "," + std::to_string(y1) + "' " + out.string());
  return out;
}

// The real binary's first window is the picture the headless backend draws of the same
// start, but for the live CPU and memory texts.
TEST_F(OnX, TheRealFirstWindowIsItsHeadlessPicture) {
  AppEnv app;
  const auto headless = first_window_headless(app, display_);
  ASSERT_TRUE(headless.has_value());
  const fs::path expected = masked(display_, headless->png, headless->live);

  auto child = app.start(display_);
  ASSERT_TRUE(child.ok());
  const auto ids = wait_for_windows(display_, "^Brackwin$", 1);
  ASSERT_FALSE(ids.empty()) << app.report(*child, display_);
  const std::string wid = ids.front();
  const fs::path shot = artifacts() / "brackwin-first-window-xvfb.png";
  // The window settles as its probes answer; the last capture is kept for people.
  std::string ae;
  const bool same = wait_for([&] {
    run(display_, "import -window " + wid + " " + shot.string());
    const fs::path got = masked(display_, shot, headless->live);
    ae = run(display_, "compare -metric AE " + expected.string() + " " + got.string() + " null:");
    return ae.substr(0, ae.find_first_of(" \n")) == "0";
  });
  EXPECT_TRUE(same) << "differing pixels: " << ae << " (see " << shot << ")";
  child->kill_group(SIGTERM);
  (void)child->wait_for(std::chrono::seconds(30));
}

// The centre of the element with this id in a tree dump ("div #root>...>id [x,y,w,h]").
std::optional<ui::Point> centre_in_tree(const std::string& tree, const std::string& id) {
  std::istringstream lines(tree);
  for (std::string line; std::getline(lines, line);) {
    const auto hash = line.find(" #");
    const auto open = line.find(" [", hash);
    if (hash == std::string::npos || open == std::string::npos) continue;
    const std::string path = line.substr(hash + 2, open - hash - 2);
    if (path != id && !path.ends_with(">" + id)) continue;
    float x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(line.c_str() + open + 2, "%f,%f,%f,%f", &x, &y, &w, &h) == 4) return ui::Point{x + w / 2, y + h / 2};
  }
  return std::nullopt;
}

// The side panel driven with the pointer on a real X server: back to the changed files,
// another file's diff, and the Files tab's menu.
TEST_F(OnX, TheSidePanelAnswersThePointer) {
  const fs::path dir = artifacts();
  const fs::path tree = dir / "review-split-live.tree.txt";
  const fs::path status = dir / "review-split-live.status";
  fs::remove(tree);
  fs::remove(status);
  proc::Command onscreen({bwview_bin().string(), "review-split", "--tree", tree.string(), "--status-file",
                          status.string()});
  onscreen.env = {{"DISPLAY", display_}};
  onscreen.stdout_mode = proc::Stdio::Null;
  onscreen.stderr_mode = proc::Stdio::Null;
  auto shown = proc::Child::spawn(onscreen);
  ASSERT_TRUE(shown.ok());
  ASSERT_TRUE(wait_for([&] { return fs::exists(status); }));
  const auto ids = window_ids(display_, "review-split");
  ASSERT_FALSE(ids.empty());
  const std::string wid = ids.front();
  auto tree_has = [&](const std::string& text) {
    return wait_for([&] { return testsupport::read_file(tree).find(text) != std::string::npos; });
  };
  auto click = [&](const std::string& id, int button) {
    std::optional<ui::Point> at;
    EXPECT_TRUE(wait_for([&] { return (at = centre_in_tree(testsupport::read_file(tree), id)).has_value(); })) << id;
    if (!at) return;
    run(display_, "xdotool mousemove --window " + wid + " " + std::to_string(int(at->x)) + " " +
                      std::to_string(int(at->y)) + " click " + std::to_string(button));
  };
  ASSERT_TRUE(tree_has("\u2039 d.txt"));
  click("review-back", 1);
  ASSERT_TRUE(tree_has("review/0"));
  click("review/0", 1);
  EXPECT_TRUE(tree_has("\u2039 a.txt"));
  click("side-tab/0", 1);
  ASSERT_TRUE(tree_has("ft/0"));
  // Rows: a.txt, b (a folder), d.txt.
  click("ft/0", 3);
  EXPECT_TRUE(tree_has("file-menu"));
  run(display_, "import -window " + wid + " " + (dir / "side-panel-live.png").string());
  shown->kill_group(SIGTERM);
  (void)shown->wait_for(std::chrono::seconds(10));
}

// One bwview fixture on the X server, its status file written once it presented.
struct Shown {
  proc::Child child;
  std::string wid;
};
// With `tree`, the element tree of every presented frame is written there.
std::optional<Shown> show_fixture(const std::string& display, const std::string& name, const fs::path& tree = {}) {
  // A live run has a status file of its own: another test may show the same fixture.
  const fs::path status = artifacts() / (name + (tree.empty() ? "" : "-live") + ".status");
  fs::remove(status);
  proc::Command onscreen({bwview_bin().string(), name, "--status-file", status.string()});
  if (!tree.empty()) {
    fs::remove(tree);
    onscreen.argv.insert(onscreen.argv.end(), {"--tree", tree.string()});
  }
  onscreen.env = {{"DISPLAY", display}};
  onscreen.stdout_mode = proc::Stdio::Null;
  onscreen.stderr_mode = proc::Stdio::Null;
  auto shown = proc::Child::spawn(onscreen);
  if (!shown.ok()) return std::nullopt;
  if (!wait_for([&] { return fs::exists(status); })) return std::nullopt;
  const auto ids = window_ids(display, name);
  if (ids.empty()) return std::nullopt;
  return Shown{std::move(*shown), ids.front()};
}

bool headless_png(const std::string& name, const fs::path& png) {
  auto made = proc::run(proc::Command({bwview_bin().string(), name, "--headless", png.string(), "--tree",
                                       fs::path(png).replace_extension(".tree.txt").string()}),
                        std::chrono::seconds(60));
  return made.ok() && made->status.success();
}

std::string differing_pixels(const std::string& display, const fs::path& a, const fs::path& b) {
  const std::string ae = run(display, "compare -metric AE " + a.string() + " " + b.string() + " null:");
  return ae.substr(0, ae.find_first_of(" \n"));
}

// Each fixture on screen becomes the picture it is headless, with the pointer resting at
// (rest_x, rest_y), where nothing reacts to hover.
void expect_fixtures_on_screen_as_headless(const std::string& display, const fs::path& dir,
                                           std::initializer_list<const char*> names, int rest_x, int rest_y) {
  for (const std::string name : names) {
    const fs::path headless = dir / (name + "-headless.png");
    ASSERT_TRUE(headless_png(name, headless)) << name;
    auto shown = show_fixture(display, name);
    ASSERT_TRUE(shown.has_value()) << name;
    testsupport::rest_pointer(display, shown->wid, rest_x, rest_y);
    const fs::path shot = dir / (name + "-xvfb.png");
    std::string ae;
    EXPECT_TRUE(wait_for([&] {
      run(display, "import -window " + shown->wid + " " + shot.string());
      return (ae = differing_pixels(display, headless, shot)) == "0";
    })) << name << ": " << ae;
    shown->child.kill_group(SIGTERM);
    (void)shown->child.wait_for(std::chrono::seconds(10));
  }
}

// A selection made with the real pointer across messages 2 to 4, copied with Super+C
// (after Escape closes the fixture's search bar, which takes every key while open) and
// read back from the X clipboard.
TEST_F(OnX, AMessageSelectionDraggedAndCopiedReachesTheClipboard) {
  REQUIRE_PEER("xclip");
  const fs::path png = artifacts() / "messages-selection-drag-headless.png";
  ASSERT_TRUE(headless_png("messages-selection", png));
  // Where the headless frame put message 2's text and message 4's.
  auto bounds_of = [&](const std::string& id) -> std::optional<ui::Bounds> {
    std::ifstream in(fs::path(png).replace_extension(".tree.txt"));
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

  auto shown = show_fixture(display_, "messages-selection");
  ASSERT_TRUE(shown.has_value());
  const std::string& wid = shown->wid;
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
  shown->child.kill_group(SIGTERM);
  (void)shown->child.wait_for(std::chrono::seconds(10));
}

// A card dragged with the pointer on a real X server reaches workspace.json through the
// window tick, as a new user would see it happen.
TEST_F(OnX, AKanbanCardDraggedWithThePointerReachesTheFile) {
  const fs::path dir = artifacts();
  const fs::path tree = dir / "ws-kanban-live.tree.txt";
  auto shown = show_fixture(display_, "ws-kanban", tree);
  ASSERT_TRUE(shown);
  const std::string wid = shown->wid;
  // bwview works in "work" beside its own "data" directory.
  std::error_code ec;
  const fs::path json =
      fs::read_symlink("/proc/" + std::to_string(shown->child.pid()) + "/cwd", ec).parent_path() / "data" / "workspace.json";
  ASSERT_FALSE(ec) << ec.message();
  auto column_titles = [&](size_t column) {
    std::vector<std::string> out;
    std::ifstream in(json);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = base::json::parse(text);
    if (!parsed.ok()) return out;
    const auto& columns = (*parsed)["kanban"]["columns"];
    if (!columns.is_array() || columns.size() <= column) return out;
    for (const auto& card : columns[column]["cards"]) out.push_back(card["title"].get<std::string>());
    return out;
  };
  std::optional<ui::Point> from, to;
  ASSERT_TRUE(wait_for([&] {
    const std::string t = testsupport::read_file(tree);
    from = centre_in_tree(t, "kb-card/0/1");
    to = centre_in_tree(t, "kb-col/2");
    return from && to;
  }));
  // The fixture's board is on disk before the drag.
  ASSERT_TRUE(wait_for([&] { return column_titles(2) == std::vector<std::string>{"Book the venue"}; }));
  auto at = [](ui::Point p) { return std::to_string(int(p.x)) + " " + std::to_string(int(p.y)); };
  const ui::Point mid{(from->x + to->x) / 2, (from->y + to->y) / 2};
  run(display_, "xdotool mousemove --window " + wid + " " + at(*from) + " mousedown 1");
  run(display_, "xdotool mousemove --window " + wid + " " + at(mid) + " sleep 0.05 mousemove --window " + wid + " " +
                    at(*to) + " sleep 0.05 mouseup 1");
  EXPECT_TRUE(wait_for([&] {
    return column_titles(2) == std::vector<std::string>{"Book the venue", "Water the plants"};
  })) << testsupport::read_file(json);
  EXPECT_EQ(column_titles(0), std::vector<std::string>{"Write the release notes"});
  run(display_, "import -window " + wid + " " + (dir / "ws-kanban-live.png").string());
  shown->child.kill_group(SIGTERM);
  (void)shown->child.wait_for(std::chrono::seconds(10));
}


// Every overlay fixture in turn on one X server, each capture equal to its headless
// picture; then the pointer under a modal backdrop, typing into the palette and the
// pairing QR code read back from the screen.
TEST_F(OnX, OverlaysOnScreenMatchHeadlessAndBehave) {
  REQUIRE_PEER("zbarimg");
  const fs::path dir = testsupport::build_dir() / "test-artifacts" / "overlays";
  fs::create_directories(dir);
  for (const std::string name :
       {"overlay-palette", "overlay-palette-ab", "overlay-file-picker", "overlay-layers", "overlay-cli-install",
        "overlay-cli-login", "overlay-update", "overlay-file-name", "overlay-pairing", "overlay-pane-hint",
        "overlay-help", "overlay-onboarding", "overlay-views"}) {
    const fs::path headless = dir / (name + "-headless.png");
    ASSERT_TRUE(headless_png(name, headless)) << name;
    auto shown = show_fixture(display_, name);
    ASSERT_TRUE(shown.has_value()) << name;
    const fs::path shot = dir / (name + "-xvfb.png");
    run(display_, "import -window " + shown->wid + " " + shot.string());
    EXPECT_EQ(differing_pixels(display_, headless, shot), "0") << name;

    if (name == "overlay-pairing") {
      auto on_png = proc::run(proc::Command({"zbarimg", "--raw", "-q", headless.string()}), std::chrono::seconds(30));
      auto on_screen = proc::run(proc::Command({"zbarimg", "--raw", "-q", shot.string()}), std::chrono::seconds(30));
      ASSERT_TRUE(on_png.ok() && on_screen.ok());
      // bwview starts no relay node: the payload is the pairing page alone.
      EXPECT_NE(on_png->out.find("/p?c=K7Q2XW\n"), std::string::npos) << on_png->out;
      EXPECT_EQ(on_screen->out, on_png->out);
    }
    if (name == "overlay-pane-hint") {
      // The help button lies under the backdrop: moving over it and clicking it
      // changes no pixel (no hover look, no help overlay).
      const ui::Point help{1440 - 0.75f * 15 - 11, 19};
      run(display_, "xdotool mousemove --window " + shown->wid + " " + std::to_string(int(help.x)) + " " +
                        std::to_string(int(help.y)) + " click 1");
      // A frame after the click: the pointer parked on the backdrop's dimmed area.
      run(display_, "xdotool mousemove --window " + shown->wid + " 5 600");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const fs::path after = dir / "overlay-pane-hint-after-click-xvfb.png";
      run(display_, "import -window " + shown->wid + " " + after.string());
      EXPECT_EQ(differing_pixels(display_, headless, after), "0");
    }
    if (name == "overlay-palette") {
      run(display_, "xdotool windowfocus --sync " + shown->wid + " key a b");
      const fs::path want = dir / "overlay-palette-ab-headless.png";
      ASSERT_TRUE(headless_png("overlay-palette-ab", want));
      const fs::path typed = dir / "overlay-palette-typed-xvfb.png";
      const bool same = wait_for([&] {
        run(display_, "import -window " + shown->wid + " " + typed.string());
        return differing_pixels(display_, want, typed) == "0";
      });
      EXPECT_TRUE(same) << "typed text did not reach the palette's query";
    }
    shown->child.kill_group(SIGTERM);
    (void)shown->child.wait_for(std::chrono::seconds(10));
  }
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
  ASSERT_FALSE(first_ids.empty()) << app.report(*first, display_);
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
  ASSERT_FALSE(new_wid.empty()) << app.report(*first, display_);
  const ui::Point at{720, 19};
  const ui::Point item = close_window_item(at);
  ASSERT_GT(item.y, at.y);
  const int ix = static_cast<int>(item.x), iy = static_cast<int>(item.y);
  // Each step waits for the frame it needs: the window drawn, then the menu drawn.
  ASSERT_TRUE(wait_for([&] { return painted(display_, new_wid); })) << app.report(*first, display_);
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
  EXPECT_TRUE(status->success()) << "code " << status->code << ", signal " << status->signal << "\n"
                                 << app.log_text();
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
  // time limit; the test does not leave it behind. Runs that have ended left only their
  // pid, which another process may hold by now.
  const std::string ours = "FAKE_CLAUDE_DIR=" + fakes.records(Provider::Claude).string();
  for (int run = 1; run <= 4; ++run) {
    const std::string pid = agent::bridge::testing::FakeAgents::read_if_present(fakes.run_dir(Provider::Claude, run) / "pid");
    if (!pid.empty()) agent::bridge::testing::signal_if_still(std::stoi(pid), ours, SIGKILL);
  }
}

// The window's first frame does not wait for the login shell, and neither git nor the
// CLI agents' discovery and version check run before that shell has answered (each
// child waits for its variables); the project's changed-file list is read once.
TEST_F(OnX, TheFirstFrameComesBeforeTheLoginShellAndGit) {
  REQUIRE_PEER("git");
  agent::bridge::testing::FakeAgents fakes;
  AppEnv app;
  const fs::path bin = app.dir / "bin";
  const fs::path calls = app.dir / "git-calls";
  const fs::path started = app.dir / "login-started";
  const fs::path release = app.dir / "login-release";
  const std::string real_git = testsupport::find_program("git").string();
  testsupport::write_file(bin / "git", "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\nexec '" + real_git +
                                           "' \"$@\"\n");
  // The login shell (`-lc env`) says it started and answers when the test lets it; the
  // interactive one of the discovery answers at once with nothing.
  testsupport::write_file(app.dir / "login-shell",
                          "#!/bin/sh\n[ \"$1\" = -lc ] || exit 0\ntouch '" + started.string() +
                              "'\nwhile [ ! -e '" + release.string() + "' ]; do sleep 0.02; done\necho BW_LOGIN=yes\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  fs::permissions(app.dir / "login-shell", fs::perms::owner_all);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"init", "-q"}, {"add", "-A"}, {"commit", "-q", "-m", "first"}}) {
    testsupport::write_file(app.work / "a.txt", "1\n");
    std::vector<std::string> argv = {real_git, "-C", app.work.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto done = proc::run(proc::Command(argv), std::chrono::seconds(30));
    ASSERT_TRUE(done.ok() && done->status.success());
  }
  testsupport::write_file(app.work / "a.txt", "2\n");
  app.path = bin.string() + ":" + fakes.bin().string() + ":" + app.path;

  auto child = app.start(display_, {{"SHELL", (app.dir / "login-shell").string()},
                                    {"FAKE_CLAUDE_DIR", fakes.records(agent::bridge::Provider::Claude).string()},
                                    {"FAKE_CODEX_DIR", fakes.records(agent::bridge::Provider::Codex).string()}});
  ASSERT_TRUE(child.ok());
  const auto ids = wait_for_windows(display_, "^Brackwin$", 1);
  ASSERT_FALSE(ids.empty()) << app.report(*child, display_);
  ASSERT_TRUE(wait_for([&] { return painted(display_, ids.front()); })) << app.report(*child, display_);
  ASSERT_TRUE(wait_for([&] { return fs::exists(started); })) << app.log_text();
  EXPECT_FALSE(fs::exists(calls)) << testsupport::read_file(calls);
  EXPECT_FALSE(fakes.has_run(agent::bridge::Provider::Claude, 1));
  const std::string log = app.log_text();
  const size_t frame = log.find("첫 화면 그림");
  const size_t shell = log.find("로그인 셸 환경 읽기 시작");
  ASSERT_NE(frame, std::string::npos) << log;
  ASSERT_NE(shell, std::string::npos) << log;
  EXPECT_LT(frame, shell) << log;

  testsupport::write_file(release, "");
  EXPECT_TRUE(wait_for([&] { return testsupport::read_file(calls).find("--numstat -z HEAD") != std::string::npos; }))
      << app.log_text();
  EXPECT_TRUE(wait_for([&] { return fakes.has_run(agent::bridge::Provider::Claude, 1); })) << app.log_text();
  child->kill_group(SIGTERM);
  auto status = child->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  std::istringstream lines(testsupport::read_file(calls));
  int numstat = 0;
  for (std::string line; std::getline(lines, line);) numstat += line.find("--numstat -z HEAD") != std::string::npos;
  EXPECT_EQ(numstat, 1) << testsupport::read_file(calls);
}

// Keys as the X server delivers them to the real binary, pressed with Ctrl (the command
// key) and again with Super (its alias): the palette, the file picker, the left panel,
// the shells, a new window and the quit with the state saved. `xdotool key` only: typed
// text races a busy window.
TEST_F(OnX, KeysOfTheRealBinary) {
  for (const std::string mod : {"ctrl", "super"}) {
    SCOPED_TRACE(mod);
    AppEnv app;
    const fs::path settings = app.config / "brackwin" / "settings.json";
    testsupport::write_file(settings, R"({"onboarding_shown": true})");
    auto child = app.start(display_);
    ASSERT_TRUE(child.ok());
    const auto ids_now = wait_for_windows(display_, "^Brackwin$", 1);
    ASSERT_FALSE(ids_now.empty()) << app.report(*child, display_);
    const std::string wid = ids_now.front();
    ASSERT_TRUE(wait_for([&] { return painted(display_, wid); })) << app.report(*child, display_);
    run(display_, "xdotool windowraise " + wid + " windowfocus --sync " + wid);
    auto key = [&](const std::string& keys) { run(display_, "xdotool key " + keys); };
    auto shell_saved = [&](const std::string& word) {
      return wait_for([&] {
        auto json = base::json::parse(testsupport::read_file(settings));
        return json.ok() && base::json::get_string(*json, "active_shell") == word;
      });
    };
    auto left_panel_saved = [&](bool open) {
      return wait_for([&] {
        auto json = base::json::parse(testsupport::read_file(settings));
        return json.ok() && base::json::get_bool(*json, "left_panel_open") == open;
      });
    };

    // The palette and the file picker open and close (kept as pictures while open;
    // their lists are drawn by their own layers). Both layers dim the middle of the
    // window; each capture waits for that.
    const std::string undimmed = pixel_at(display_, wid, 100, 600);
    for (const std::string& chord : {mod + "+shift+p", mod + "+p"}) {
      SCOPED_TRACE(chord);
      key(chord);
      EXPECT_TRUE(wait_for([&] { return pixel_at(display_, wid, 100, 600) != undimmed; }));
      run(display_, "import -window " + wid + " " + (artifacts() / (chord + "-open.png")).string());
      key("Escape");
      EXPECT_TRUE(wait_for([&] { return pixel_at(display_, wid, 100, 600) == undimmed; }));
    }
    // The title bar's help button opens the help overlay.
    run(display_, "xdotool mousemove --window " + wid + " 1417 19 click 1");
    EXPECT_TRUE(wait_for([&] { return pixel_at(display_, wid, 100, 600) != undimmed; }));
    run(display_, "import -window " + wid + " " + (artifacts() / "help-open.png").string());
    key("Escape");
    EXPECT_TRUE(wait_for([&] { return pixel_at(display_, wid, 100, 600) == undimmed; }));

    key(mod + "+2");
    EXPECT_TRUE(shell_saved("workbench"));
    key(mod + "+b");
    EXPECT_TRUE(left_panel_saved(false));
    key(mod + "+b");
    EXPECT_TRUE(left_panel_saved(true));
    key(mod + "+1");
    EXPECT_TRUE(shell_saved("workspace"));

    key(mod + "+shift+n");
    EXPECT_TRUE(wait_for([&] { return window_ids(display_, "^Brackwin$").size() == 2; }));

    run(display_, "xdotool windowfocus --sync " + wid);
    key(mod + "+q");
    auto status = child->wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success());
    EXPECT_TRUE(fs::exists(app.data / "session.json"));
    EXPECT_FALSE(fs::exists(app.data / "brackwin.lock"));
  }
}

// A new user's way to a file: the picker's chord, the query typed key by key, Enter; the
// file opens in the editor, writable.
TEST_F(OnX, TheFilePickerOpensAFileFromTheKeyboard) {
  AppEnv app;
  testsupport::write_file(app.work / "src/main.rs", "fn main() {}\n");
  testsupport::write_file(app.work / "README.md", "# readme\n");
  const fs::path settings = app.config / "brackwin" / "settings.json";
  testsupport::write_file(settings, R"({"onboarding_shown": true, "pane_roots": [")" + app.work.string() + R"("]})");
  auto child = app.start(display_);
  ASSERT_TRUE(child.ok());
  const auto ids = wait_for_windows(display_, "^Brackwin$", 1);
  ASSERT_FALSE(ids.empty()) << app.report(*child, display_);
  const std::string wid = ids.front();
  ASSERT_TRUE(wait_for([&] { return painted(display_, wid); })) << app.report(*child, display_);
  run(display_, "xdotool windowraise " + wid + " windowfocus --sync " + wid);
  run(display_, "xdotool key --delay 30 super+p m a i n Return");
  EXPECT_TRUE(app.wait_log("파일 열기: src/main.rs (편집)")) << app.log_text();
  child->kill_group(SIGTERM);
  (void)child->wait_for(std::chrono::seconds(30));
}

// The pixels of a window's rectangle as (r, g, b) triples, row by row.
std::vector<std::array<int, 3>> pixels_in(const std::string& display, const std::string& wid, int x, int y, int w,
                                          int h) {
  std::vector<std::array<int, 3>> out;
  std::istringstream lines(run(display, "import -window " + wid + " -crop " + std::to_string(w) + "x" +
                                            std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                                            " -depth 8 txt:-"));
  for (std::string line; std::getline(lines, line);) {
    std::array<int, 3> c{};
    const auto open = line.find(": (");
    if (open == std::string::npos) continue;
    if (std::sscanf(line.c_str() + open + 3, "%d,%d,%d", &c[0], &c[1], &c[2]) == 3) out.push_back(c);
  }
  return out;
}

// xdotool key names that type `text` (letters, digits, " ", "/", "-", ".", "_").
std::string key_names(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (!out.empty()) out += ' ';
    switch (c) {
      case ' ': out += "space"; break;
      case '/': out += "slash"; break;
      case '-': out += "minus"; break;
      case '.': out += "period"; break;
      case '_': out += "underscore"; break;
      default: out += c; break;
    }
  }
  return out;
}

// Keys go to the layer in front, with real keys on the built application: the picker over
// an open file takes the name typed (the file stays as it was, so no question is asked);
// after the palette closed the letters reach the file and Ctrl+S writes them; Ctrl+grave
// gives the terminal the keys, its search bar takes them while open, and Ctrl+grave
// gives them back.
TEST_F(OnX, KeysGoToTheLayerInFrontOfTheOpenFile) {
  AppEnv app;
  testsupport::write_file(app.work / "first.txt", "first\n");
  testsupport::write_file(app.work / "notes.md", "notes\n");
  testsupport::write_file(app.config / "brackwin" / "settings.json",
                          R"({"onboarding_shown": true, "pane_roots": [")" + app.work.string() + R"("]})");
  testsupport::write_file(app.dir / "xdg-data" / "brackwin" / "account.json",
                          R"({"access":"a","refresh":"r","expiresAt":4102444800000})");
  auto child = app.start(display_, {{"SHELL", "/bin/bash"}});
  ASSERT_TRUE(child.ok());
  const auto ids = wait_for_windows(display_, "^Brackwin$", 1);
  ASSERT_FALSE(ids.empty()) << app.report(*child, display_);
  const std::string wid = ids.front();
  ASSERT_TRUE(wait_for([&] { return painted(display_, wid); })) << app.report(*child, display_);
  run(display_, "xdotool windowraise " + wid + " windowfocus --sync " + wid);
  auto key = [&](const std::string& keys) { run(display_, "xdotool key --delay 30 " + keys); };
  auto shot = [&](const std::string& name) {
    run(display_, "import -window " + wid + " " + (artifacts() / ("layers-" + name + ".png")).string());
  };

  key("ctrl+p " + key_names("first") + " Return");
  ASSERT_TRUE(app.wait_log("파일 열기: first.txt (편집)")) << app.log_text();
  // The picker over the open file: the name goes to the query, Enter opens the file.
  key("ctrl+p " + key_names("notes") + " Return");
  ASSERT_TRUE(app.wait_log("파일 열기: notes.md (편집)")) << app.log_text();
  shot("picked");
  EXPECT_EQ(testsupport::read_file(app.work / "first.txt"), "first\n");
  // The palette opened and closed over the file: the letters after it are the file's.
  key("X ctrl+shift+p Escape Y ctrl+s");
  EXPECT_TRUE(wait_for([&] { return testsupport::read_file(app.work / "notes.md") == "XYnotes\n"; }))
      << testsupport::read_file(app.work / "notes.md");

  // The terminal takes the keys from Ctrl+grave on: the command runs in the shell.
  const fs::path t1 = app.work / "t1", t2 = app.work / "t2";
  key("ctrl+grave");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  key(key_names("touch " + t1.string()) + " Return");
  EXPECT_TRUE(wait_for([&] { return fs::exists(t1); }));
  // Its search bar takes the keys while open; Escape gives them back to the shell.
  key("ctrl+shift+f " + key_names("abc") + " Escape");
  key(key_names("touch " + t2.string()) + " Return");
  EXPECT_TRUE(wait_for([&] { return fs::exists(t2); }));
  shot("terminal");
  key("ctrl+grave");
  // The file was given the keys back: nothing of the terminal's reached it.
  EXPECT_EQ(testsupport::read_file(app.work / "notes.md"), "XYnotes\n");
  EXPECT_EQ(testsupport::read_file(app.work / "first.txt"), "first\n");

  child->kill_group(SIGTERM);
  (void)child->wait_for(std::chrono::seconds(30));
}

// A new user's first steps with the terminal in the built application: Ctrl+grave
// opens the panel, a click gives it the keyboard, `ls --color=always /` draws coloured
// runs, the wheel shows older lines, a drag with Ctrl+Shift+C copies rows to the X
// clipboard, Ctrl+C interrupts a running program, Ctrl+Shift+V pastes a command and
// Ctrl+grave hides the panel again.
TEST_F(OnX, TheTerminalPanelOfTheRealBinary) {
  REQUIRE_PEER("xclip");
  AppEnv app;
  testsupport::write_file(app.config / "brackwin" / "settings.json", R"({"onboarding_shown": true})");
  // A stored sign-in, so that no sign-in gate covers the window.
  testsupport::write_file(app.dir / "xdg-data" / "brackwin" / "account.json",
                          R"({"access":"a","refresh":"r","expiresAt":4102444800000})");
  auto child = app.start(display_, {{"SHELL", "/bin/bash"}});
  ASSERT_TRUE(child.ok());
  const auto ids = wait_for_windows(display_, "^Brackwin$", 1);
  ASSERT_FALSE(ids.empty()) << app.report(*child, display_);
  const std::string wid = ids.front();
  ASSERT_TRUE(wait_for([&] { return painted(display_, wid); })) << app.report(*child, display_);
  run(display_, "xdotool windowraise " + wid + " windowfocus --sync " + wid);
  auto key = [&](const std::string& keys) { run(display_, "xdotool key --delay 30 " + keys); };
  auto shot = [&](const std::string& name) {
    run(display_, "import -window " + wid + " " + (artifacts() / ("terminal-real-" + name + ".png")).string());
  };

  // The panel's top border sits 262 px above the 24 px status bar.
  constexpr int kPanelTop = 900 - 24 - 262;
  constexpr int kOutputTop = kPanelTop + 1 + 30 + 1;
  const std::string border_before = pixel_at(display_, wid, 720, kPanelTop);
  key("ctrl+grave");
  ASSERT_TRUE(wait_for([&] { return pixel_at(display_, wid, 720, kPanelTop) == "#202020"; }))
      << "before " << border_before;

  // Rows are 16 px from 3.75 px below the output's top; x = 720 lies in the main column.
  auto row_y = [&](int r) { return std::to_string(kOutputTop + 4 + 16 * r + 8); };
  run(display_, "xdotool mousemove --window " + wid + " 720 " + row_y(12) + " click 1");
  key("l s space minus minus c o l o r equal a l w a y s space slash Return");
  // `ls` draws directories in blue (palette 4, #3465a4): some drawn pixel of the output
  // is clearly blue.
  auto blue_shown = [&] {
    for (const auto& c : pixels_in(display_, wid, 260, kOutputTop, 880, 230)) {
      if (c[2] > 120 && c[2] > c[0] + 60 && c[2] > c[1] + 30) return true;
    }
    return false;
  };
  const bool coloured = wait_for(blue_shown);
  shot("ls");
  ASSERT_TRUE(coloured);

  key("s e q space 1 space 3 0 0 Return");
  // The view is live once "300" was printed: wait for the output to settle.
  std::vector<std::array<int, 3>> live, now = pixels_in(display_, wid, 260, kOutputTop, 880, 230);
  ASSERT_TRUE(wait_for([&] {
    live = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    now = pixels_in(display_, wid, 260, kOutputTop, 880, 230);
    return now == live;
  }));
  run(display_, "xdotool mousemove --window " + wid + " 720 " + row_y(6) + " click 4");
  ASSERT_TRUE(wait_for([&] { return pixels_in(display_, wid, 260, kOutputTop, 880, 230) != live; }));
  shot("scrolled");

  run(display_, "xdotool mousemove --window " + wid + " 720 " + row_y(3) + " mousedown 1 mousemove --window " + wid +
                    " 720 " + row_y(4) + " mousemove --window " + wid + " 720 " + row_y(5) + " mouseup 1");
  key("ctrl+shift+c");
  std::string copied;
  ASSERT_TRUE(wait_for([&] {
    copied = run(display_, "xclip -o -selection clipboard");
    return std::count(copied.begin(), copied.end(), '\n') == 2;
  })) << copied;
  // Three consecutive numbers older than the live screen's rows 3..5 (291..293).
  int a = 0, b = 0, c = 0;
  ASSERT_EQ(std::sscanf(copied.c_str(), "%d\n%d\n%d", &a, &b, &c), 3) << copied;
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  EXPECT_LT(a, 291) << copied;

  // Ctrl+C reaches the shell: `sleep 100` ends at once and the next command runs.
  const fs::path interrupted = app.dir / "interrupted";
  key("s l e e p space 1 0 0 Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  key("ctrl+c");
  key(key_names("touch " + interrupted.string()) + " Return");
  EXPECT_TRUE(wait_for([&] { return fs::exists(interrupted); }));
  // Ctrl+Shift+V pastes the X clipboard into the shell.
  const fs::path pasted = app.dir / "pasted";
  const fs::path clip = app.dir / "clip.txt";
  std::ofstream(clip) << "touch " << pasted.string();
  // xclip stays in the background serving the selection until the server ends.
  run(display_, "xclip -i -selection clipboard " + clip.string() + " >/dev/null 2>&1");
  key("ctrl+shift+v Return");
  EXPECT_TRUE(wait_for([&] { return fs::exists(pasted); }));
  // Ctrl+grave hides the panel.
  key("ctrl+grave");
  EXPECT_TRUE(wait_for([&] { return pixel_at(display_, wid, 720, kPanelTop) != "#202020"; }));
  shot("hidden");

  child->kill_group(SIGTERM);
  auto status = child->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

// ---- The sign-in gate of the real binary ----

// `bwprobe fake-account-service` with these options, on 127.0.0.1; its port once it
// listens.
struct ProbeService {
  std::optional<proc::Child> child;
  std::string port;
  explicit ProbeService(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {(testsupport::build_dir() / "tools" / "bwprobe" / "bwprobe").string(),
                                     "fake-account-service"};
    argv.insert(argv.end(), options.begin(), options.end());
    proc::Command cmd(argv);
    cmd.stderr_mode = proc::Stdio::Null;
    auto spawned = proc::Child::spawn(cmd);
    if (!spawned.ok()) return;
    child.emplace(std::move(*spawned));
    char c;
    while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') port.push_back(c);
  }
  std::string url() const { return "http://127.0.0.1:" + port; }
};

// A fake `xdg-open` that appends its argument to `opened`, first on the application's
// PATH: the login shell (a fake too) names its folder, and the login environment puts
// the shell's PATH before the system folders.
struct FakeOpener {
  testsupport::TempDir dir;
  fs::path opened = dir / "opened.txt";
  fs::path shell = dir / "login-shell";
  FakeOpener() {
    testsupport::write_file(dir / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    testsupport::write_file(shell, "#!/bin/sh\necho 'PATH=" + dir.path().string() + "'\n");
    fs::permissions(shell, fs::perms::owner_all);
  }
  std::string lines() const { return fs::exists(opened) ? testsupport::read_file(opened) : ""; }
};

// The headless picture of a gate fixture, made once per test, and where the fixture
// draws an element. Each test makes its own in a folder of its own: the gate tests run
// side by side, and one rewriting a picture or tree another is reading made that one
// find no button or compare against half a file.
struct GatePictures {
  fs::path dir = own_dir();
  static fs::path own_dir() {
    const fs::path d = artifacts() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(d);
    return d;
  }
  bool make(const std::string& fixture) {
    proc::Command cmd({bwview_bin().string(), fixture, "--headless", (dir / (fixture + "-headless.png")).string(),
                       "--tree", (dir / (fixture + "-headless.tree.txt")).string()});
    auto made = proc::run(cmd, std::chrono::seconds(60));
    return made.ok() && made->status.success();
  }
  fs::path png(const std::string& fixture) const { return dir / (fixture + "-headless.png"); }
  // The centre of the element `id` in the fixture's tree.
  std::optional<ui::Point> center(const std::string& fixture, const std::string& id) const {
    std::istringstream lines(testsupport::read_file(dir / (fixture + "-headless.tree.txt")));
    const std::regex bounds("[#>]" + id + " \\[([-0-9.]+),([-0-9.]+),([-0-9.]+),([-0-9.]+)\\]");
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, bounds)) {
        return ui::Point{std::stof(m[1]) + std::stof(m[3]) / 2, std::stof(m[2]) + std::stof(m[4]) / 2};
      }
    }
    return std::nullopt;
  }
};

// Whether the window shows exactly the picture (kept as `shot`).
bool shows_picture(const std::string& display, const std::string& wid, const fs::path& picture, const fs::path& shot) {
  run(display, "import -window " + wid + " " + shot.string());
  const std::string ae = run(display, "compare -metric AE " + picture.string() + " " + shot.string() + " null:");
  return ae.substr(0, ae.find_first_of(" \n")) == "0";
}

// The real binary against `bwprobe fake-account-service` with these options and the
// fake opener, up to its idle gate (kept as `idle_shot`).
struct GateRun {
  ProbeService service;
  FakeOpener opener;
  AppEnv app;
  std::optional<proc::Child> child;
  std::string wid;

  explicit GateRun(const std::vector<std::string>& options) : service(options) { app.billing = service.url(); }
  ~GateRun() {
    if (!child) return;
    child->kill_group(SIGTERM);
    (void)child->wait_for(std::chrono::seconds(30));
  }
  bool start(const std::string& display, const GatePictures& pictures, const fs::path& idle_shot) {
    if (service.port.empty()) return false;
    auto started = app.start(display, {{"BRACKWIN_NO_KEYCHAIN", "1"}, {"SHELL", opener.shell.string()}});
    if (!started.ok()) return false;
    child.emplace(std::move(*started));
    const auto ids = wait_for_windows(display, "^Brackwin$", 1);
    if (ids.empty()) return false;
    wid = ids.front();
    return wait_for([&] { return shows_picture(display, wid, pictures.png("login-gate-idle"), idle_shot); });
  }
  // Clicks the sign-in button; the pointer leaves at once, so that nothing on the gate
  // is hovered from here on.
  void click_sign_in(const std::string& display, ui::Point button) {
    run(display, "xdotool windowraise " + wid + " windowfocus --sync " + wid + " mousemove --window " + wid + " " +
                     std::to_string(int(button.x)) + " " + std::to_string(int(button.y)) + " click 1");
    run(display, "xdotool mousemove --window " + wid + " 1 1");
  }
};

TEST_F(OnX, TheGateShowsOnlyWithAServiceAndSignsInWithoutInput) {
  GatePictures pictures;
  for (const char* f : {"login-gate-idle", "login-gate-starting", "login-gate-waiting", "login-gate-failed"}) {
    ASSERT_TRUE(pictures.make(f));
  }
  const auto button = pictures.center("login-gate-idle", "login-btn");
  ASSERT_TRUE(button.has_value());
  const fs::path dir = artifacts();

  {
    // No service configured: the workbench, no gate.
    AppEnv app;
    auto child = app.start(display_);
    ASSERT_TRUE(child.ok());
    const auto ids = wait_for_windows(display_, "^Brackwin$", 1);
    ASSERT_FALSE(ids.empty()) << app.report(*child, display_);
    ASSERT_TRUE(wait_for([&] { return painted(display_, ids.front()); })) << app.report(*child, display_);
    EXPECT_FALSE(shows_picture(display_, ids.front(), pictures.png("login-gate-idle"), dir / "app-no-service.png"));
    child->kill_group(SIGTERM);
    (void)child->wait_for(std::chrono::seconds(30));
  }

  // The service holds its answers while `hold` exists and answers "pending" until
  // `approve` exists: each state stays on screen until the test has seen it, however
  // long a screenshot takes on a loaded machine.
  testsupport::TempDir flags;
  const fs::path hold = flags / "hold";
  const fs::path approve = flags / "approve";
  GateRun gate({"--hold-while", hold.string(), "--approve-when", approve.string()});
  ASSERT_TRUE(gate.start(display_, pictures, dir / "app-gate-idle.png"));
  const std::string& wid = gate.wid;
  testsupport::write_file(hold, "");
  gate.click_sign_in(display_, *button);
  // While the service holds its answer: the code coming, the service awaited, Cancel.
  EXPECT_TRUE(wait_for([&] {
    return shows_picture(display_, wid, pictures.png("login-gate-starting"), dir / "app-gate-starting.png");
  }));
  fs::remove(hold);
  EXPECT_TRUE(wait_for([&] {
    return shows_picture(display_, wid, pictures.png("login-gate-waiting"), dir / "app-gate-waiting.png");
  }));
  EXPECT_TRUE(wait_for([&] { return !gate.opener.lines().empty(); }));
  EXPECT_EQ(gate.opener.lines(), gate.service.url() + "/device?c=WXYZ-1234\n");
  testsupport::write_file(approve, "");
  // Approved: the gate goes without any input.
  const fs::path account = gate.app.dir / "xdg-data" / "brackwin" / "account.json";
  ASSERT_TRUE(wait_for([&] { return fs::exists(account); }));
  EXPECT_EQ(fs::status(account).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(wait_for([&] {
    return !shows_picture(display_, wid, pictures.png("login-gate-waiting"), dir / "app-signed-in.png") &&
           !shows_picture(display_, wid, pictures.png("login-gate-idle"), dir / "app-signed-in.png");
  }));
}

TEST_F(OnX, ADeniedSignInShowsItsReasonOnTheGate) {
  GatePictures pictures;
  ASSERT_TRUE(pictures.make("login-gate-idle"));
  ASSERT_TRUE(pictures.make("login-gate-failed"));
  const auto button = pictures.center("login-gate-idle", "login-btn");
  ASSERT_TRUE(button.has_value());
  const fs::path dir = artifacts();
  GateRun gate({"--final", "denied"});
  ASSERT_TRUE(gate.start(display_, pictures, dir / "app-gate-idle-2.png"));
  gate.click_sign_in(display_, *button);
  EXPECT_TRUE(wait_for([&] {
    return shows_picture(display_, gate.wid, pictures.png("login-gate-failed"), dir / "app-gate-failed.png");
  }));
  EXPECT_FALSE(fs::exists(gate.app.dir / "xdg-data" / "brackwin" / "account.json"));
}

// Whether process `pid` holds an established TCP connection to 127.0.0.1:`port`: one of
// its socket descriptors is a line of /proc/net/tcp in state 01 with that remote port.
bool holds_connection_to(pid_t pid, int port) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  char remote[16];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  std::istringstream lines(testsupport::read_file("/proc/net/tcp"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string slot, local, rem, state, queues, timer, retr, uid, timeout, inode;
    f >> slot >> local >> rem >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (rem == remote && state == "01" && inodes.count(inode)) return true;
  }
  return false;
}

// Quitting while everything that could hold the process is busy: the relay node serves
// on its UDP port, a sign-in waits on an account service that never answers, and the
// version check's `npm` sleeps 30 s. The process still ends at once with status 0, its
// port is free, and nothing it started is left (the sleeping `npm` would be, for 30 s,
// and the service answers in ten minutes, so a quit that waited on either fails here).
TEST_F(OnX, QuittingWhileEverythingWaitsEndsAtOnceAndLeavesNothing) {
  ProbeService service({"--delay", "600000"});
  ASSERT_FALSE(service.port.empty());
  GatePictures pictures;
  ASSERT_TRUE(pictures.make("login-gate-idle"));
  const auto button = pictures.center("login-gate-idle", "login-btn");
  ASSERT_TRUE(button.has_value());

  AppEnv app;
  testsupport::TempDir npm_dir;
  const fs::path npm_pids = npm_dir / "pids.txt";
  testsupport::write_file(npm_dir / "npm", "#!/bin/sh\necho $$ >> '" + npm_pids.string() + "'\nexec sleep 30\n");
  fs::permissions(npm_dir / "npm", fs::perms::owner_all);
  app.path = npm_dir.path().string() + ":" + app.path;
  app.billing = service.url();
  testsupport::write_file(app.config / "brackwin" / "settings.json",
                          R"({"onboarding_shown": true, "remote_access": true})");

  auto child = app.start(display_, {{"BRACKWIN_RELAY", std::nullopt}, {"BRACKWIN_NO_KEYCHAIN", "1"}});
  ASSERT_TRUE(child.ok());
  const auto ids = wait_for_windows(display_, "^Brackwin$", 1);
  ASSERT_FALSE(ids.empty()) << app.report(*child, display_);
  const std::string wid = ids.front();
  ASSERT_TRUE(wait_for([&] { return painted(display_, wid); })) << app.report(*child, display_);

  // The relay node's UDP port, from the address it published.
  std::string addr;
  ASSERT_TRUE(wait_for([&] {
    addr = fs::exists(app.data / "relay_node.addr") ? testsupport::read_file(app.data / "relay_node.addr") : "";
    return addr.find("127.0.0.1:") != std::string::npos;
  })) << app.log_text();
  const size_t colon = addr.find("127.0.0.1:") + 10;
  const int port = std::stoi(addr.substr(colon));
  ASSERT_TRUE(testsupport::wait_for_whole_lines(npm_pids));
  std::vector<pid_t> npm;
  std::istringstream lines(testsupport::read_file(npm_pids));
  for (std::string line; std::getline(lines, line);) npm.push_back(static_cast<pid_t>(std::stoi(line)));
  ASSERT_FALSE(npm.empty());

  // The sign-in: the application's connection to the service stays open, unanswered.
  auto waits_on_service = [&] { return holds_connection_to(child->pid(), std::stoi(service.port)); };
  run(display_, "xdotool windowraise " + wid + " windowfocus --sync " + wid + " mousemove --window " + wid + " " +
                    std::to_string(int(button->x)) + " " + std::to_string(int(button->y)) + " click 1");
  ASSERT_TRUE(wait_for(waits_on_service)) << app.log_text();

  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  // Well under the 30 s the `npm` sleeps: the quit itself takes a fraction of a second.
  auto status = child->wait_for(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value()) << app.report(*child, display_);
  EXPECT_TRUE(status->success());

  const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(static_cast<uint16_t>(port));
  bound.sin_addr.s_addr = htonl(INADDR_ANY);
  EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0) << "port " << port;
  ::close(sock);
  // Every child had its own process group; none of them is left.
  for (pid_t pid : npm) {
    EXPECT_TRUE(agent::bridge::testing::wait_until([&] { return ::kill(-pid, 0) != 0; }, std::chrono::seconds(5)))
        << "npm group " << pid;
  }
}

// The composer's fixtures on screen equal their headless pictures (the responding
// line's dots follow the live tick, so that line is masked on both); then text put on
// the X clipboard by xclip is pasted over the draft's selection with Super+V, and the
// keys "/", "c", "o" open the built-in slash popover on "/compact" alone.
TEST_F(OnX, ComposerFixturesMatchHeadlessAndTakeAPasteAndSlashKeys) {
  REQUIRE_PEER("xclip");
  const fs::path dir = artifacts();
  for (const std::string name :
       {"composer-builtin", "composer-cli", "composer-cli-replies", "composer-slash", "composer-mentions"}) {
    fs::path headless = dir / (name + "-headless.png");
    ASSERT_TRUE(headless_png(name, headless)) << name;
    auto shown = show_fixture(display_, name);
    ASSERT_TRUE(shown.has_value()) << name;
    // The headless picture has no pointer: the live one's rests on the status bar's
    // version text, which no hover changes, rather than over a pane that answers it.
    run(display_, "xdotool mousemove --sync --window " + shown->wid + " 720 893");
    fs::path shot = dir / (name + "-xvfb.png");
    std::optional<ui::Bounds> dots;
    {
      std::ifstream in(fs::path(headless).replace_extension(".tree.txt"));
      for (std::string line; std::getline(in, line);) {
        const auto at = line.find(">responding-line [");
        ui::Bounds b;
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at + 18, "%f,%f,%f,%f", &b.x, &b.y, &b.width, &b.height) == 4) {
          dots = b;
        }
      }
    }
    std::string diff;
    const bool same = wait_for([&] {
      run(display_, "import -window " + shown->wid + " " + shot.string());
      fs::path a = headless, b = shot;
      if (dots) {
        a = masked(display_, headless, *dots);
        b = masked(display_, shot, *dots);
      }
      diff = differing_pixels(display_, a, b);
      return diff == "0";
    });
    EXPECT_TRUE(same) << name << ": " << diff;
    shown->child.kill_group(SIGTERM);
    (void)shown->child.wait_for(std::chrono::seconds(10));
  }

  const fs::path tree = dir / "composer-builtin-live.tree.txt";
  auto shown = show_fixture(display_, "composer-builtin", tree);
  ASSERT_TRUE(shown.has_value());
  const fs::path clip = dir / "composer-clip.txt";
  std::ofstream(clip) << "pasted\r\nwords";
  // xclip stays in the background serving the selection until the server ends.
  run(display_, "xclip -i -selection clipboard " + clip.string() + " >/dev/null 2>&1");
  auto tree_has = [&](const std::string& text) {
    return testsupport::read_file(tree).find(text) != std::string::npos;
  };
  // One press: a paste repeated while the tree file lags would paste twice.
  run(display_, "xdotool windowfocus --sync " + shown->wid + " key --clearmodifiers super+v");
  EXPECT_TRUE(wait_for([&] { return tree_has("text=\"Refactor the parser:\npasted\nwords\nand add tests\""); }))
      << testsupport::read_file(tree);
  // An empty draft, then "/co" as key presses.
  run(display_, "xdotool windowfocus --sync " + shown->wid + " key --clearmodifiers super+a BackSpace");
  run(display_, "xdotool windowfocus --sync " + shown->wid + " key --clearmodifiers slash c o");
  EXPECT_TRUE(wait_for([&] { return tree_has(">slash/1 [") && !tree_has(">slash/0 ["); }))
      << testsupport::read_file(tree);
  // Return runs the one match; the fixture's short conversation has nothing to fold.
  run(display_, "xdotool windowfocus --sync " + shown->wid + " key --clearmodifiers Return");
  const std::string nothing(brackwin_core::i18n::t(brackwin_core::i18n::Lang::English, "compact.nothing"));
  EXPECT_TRUE(wait_for([&] { return tree_has(nothing); }))
      << testsupport::read_file(tree);
  shown->child.kill_group(SIGTERM);
  (void)shown->child.wait_for(std::chrono::seconds(10));
}

// The pane views' fixtures on screen are their headless pictures; on the quad one, a
// scrollbar drag released outside the track ends, and the next new message is followed
// to the end.
TEST_F(OnX, PaneViewFixturesMatchAndAScrollbarDragEndsOutsideTheTrack) {
  const fs::path dir = artifacts();
  // The pointer rests on the status bar.
  expect_fixtures_on_screen_as_headless(display_, dir, {"panes-quad", "panes-question-dock", "cli-session-rows"},
                                        700, 892);

  const fs::path tree = dir / "panes-quad-live.tree.txt";
  auto shown = show_fixture(display_, "panes-quad", tree);
  ASSERT_TRUE(shown.has_value());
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
  std::optional<ui::Bounds> track;
  ASSERT_TRUE(wait_for([&] { return (track = bounds_of("timeline-scrollbar")).has_value(); }));
  // The timeline starts at its end: where the thumb ends then is where it ends at the end.
  std::optional<ui::Bounds> thumb;
  ASSERT_TRUE(wait_for([&] { return (thumb = bounds_of("timeline-thumb")).has_value(); }));
  const float end_bottom = thumb->bottom();
  auto at = [](float v) { return std::to_string(static_cast<int>(v)); };
  const std::string& wid = shown->wid;
  const float x = track->x + 3;
  // Press near the top of the track and drag to its middle.
  run(display_, "xdotool mousemove --sync --window " + wid + " " + at(x) + " " + at(track->y + 2) + " mousedown 1");
  run(display_, "xdotool mousemove --sync --window " + wid + " " + at(x) + " " + at(track->y + track->height / 2));
  // The press alone already moves the thumb up: wait for the drag's move.
  ASSERT_TRUE(wait_for([&] {
    thumb = bounds_of("timeline-thumb");
    return thumb && thumb->bottom() < end_bottom - 20 && thumb->y > track->y + track->height / 4;
  })) << "thumb " << (thumb ? thumb->y : -1) << ".." << (thumb ? thumb->bottom() : -1) << ", track " << track->y
      << ".." << track->bottom() << ", end " << end_bottom;
  const float dragged_bottom = thumb->bottom();
  // Release far to the track's left at the drag's height, so that the move there leaves
  // the thumb where it is, then turn the wheel one notch over the messages. The app
  // handles the pointer's events in order, and nothing but that last notch can move the
  // thumb now: once it has left the place the drag put it, the release has been handled
  // and no event of this test is still waiting, so the message below arrives after them.
  run(display_, "xdotool mousemove --sync --window " + wid + " " + at(x - 300) + " " +
                    at(track->y + track->height / 2) + " mouseup 1");
  run(display_, "xdotool mousemove --sync --window " + wid + " " + at(x - 100) + " " +
                    at(track->y + track->height / 2) + " click 4");
  ASSERT_TRUE(wait_for([&] {
    thumb = bounds_of("timeline-thumb");
    return thumb && std::abs(thumb->bottom() - dragged_bottom) > 0.5f;
  })) << (thumb ? thumb->bottom() : -1) << " vs " << dragged_bottom;
  // The fixture appends a message when this file appears in its working directory.
  const std::string status = testsupport::read_file(dir / "panes-quad-live.status");
  const auto work = status.find("work=");
  ASSERT_NE(work, std::string::npos);
  const fs::path trigger =
      fs::path(status.substr(work + 5, status.find('\n', work) - work - 5)) / "append-message";
  testsupport::write_file(trigger, "");
  EXPECT_TRUE(wait_for([&] {
    thumb = bounds_of("timeline-thumb");
    return !fs::exists(trigger) && thumb && std::abs(thumb->bottom() - end_bottom) < 1.5f;
  })) << (thumb ? thumb->bottom() : -1) << " vs " << end_bottom;
  shown->child.kill_group(SIGTERM);
  (void)shown->child.wait_for(std::chrono::seconds(10));
}

// The pieces of a message's text a frame drew inside the window's height (0..`height`):
// the number of the first log row each shows and where the part in the window lies.
struct DrawnRows {
  std::vector<int> rows;
  std::optional<ui::Bounds> area;  // of the first piece, cut to the window
  float first_top = 0;             // where the first piece starts, above the window or in it
};
DrawnRows rows_drawn(const std::string& tree, float height) {
  static const std::regex piece(R"(text \[([-0-9.e+]+),([-0-9.e+]+),([-0-9.e+]+),([-0-9.e+]+)\] text="row ([0-9]{5}))");
  DrawnRows out;
  for (auto it = std::sregex_iterator(tree.begin(), tree.end(), piece); it != std::sregex_iterator(); ++it) {
    const float x = std::stof((*it)[1]), y = std::stof((*it)[2]), w = std::stof((*it)[3]), h = std::stof((*it)[4]);
    if (y >= height || y + h <= 0) continue;
    if (out.rows.empty()) out.first_top = y;
    out.rows.push_back(std::stoi((*it)[5]));
    const float top = std::max(y, 0.0f), bottom = std::min(y + h, height);
    if (!out.area && bottom - top > 40) out.area = ui::Bounds{x, top, std::min(w, 400.0f), bottom - top};
  }
  return out;
}

// How many colours the window shows in `r`: a bubble with text in it has the text's
// shades beside the bubble's colour, an empty one only the bubble's.
int colours_in(const std::string& display, const std::string& wid, const fs::path& shot, ui::Bounds r) {
  run(display, "import -window " + wid + " " + shot.string());
  const std::string out = run(display, "convert " + shot.string() + " -crop " + std::to_string(static_cast<int>(r.width)) +
                                           "x" + std::to_string(static_cast<int>(r.height)) + "+" +
                                           std::to_string(static_cast<int>(r.x)) + "+" +
                                           std::to_string(static_cast<int>(r.y)) + " +repage -format %k info:");
  return std::atoi(out.c_str());
}

// A pasted log of 1.2 MB unfolded with the real pointer shows its text: where the
// timeline stands once it is unfolded, and in its middle once the scrollbar is dragged
// there. The window answers every ping meanwhile.
TEST_F(OnX, AnUnfoldedMessageOfAMegabyteShowsItsTextWhereverTheTimelineIsScrolled) {
  const fs::path dir = artifacts();
  const fs::path tree = dir / "messages-large-paste-live.tree.txt";
  auto shown = show_fixture(display_, "messages-large-paste", tree);
  ASSERT_TRUE(shown.has_value());
  const std::string& wid = shown->wid;
  auto tree_text = [&] { return testsupport::read_file(tree); };
  // The bounds of the first element whose id starts with `id` (after a ">").
  auto bounds_of = [&](const std::string& id) -> std::optional<ui::Bounds> {
    std::istringstream in(tree_text());
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(id);
      if (at == std::string::npos) continue;
      const auto open = line.find(" [", at);
      ui::Bounds b;
      if (open != std::string::npos &&
          std::sscanf(line.c_str() + open + 2, "%f,%f,%f,%f", &b.x, &b.y, &b.width, &b.height) == 4)
        return b;
    }
    return std::nullopt;
  };
  auto at = [](float v) { return std::to_string(static_cast<int>(v)); };
  constexpr float kHeight = 900;
  constexpr int kRows = 1'200'000 / 34;  // the fixture's rows are 34 bytes long

  // The timeline settles at its end, the fold's button in sight above the reply.
  std::optional<ui::Bounds> more;
  ASSERT_TRUE(wait_for([&] {
    more = bounds_of(">seg-more/");
    return more && more->y > 0 && more->bottom() < kHeight;
  }));
  // Each step is pinged by itself, its longest answer reported with it.
  auto pinged = [&](const char* step, testsupport::XPing& ping) {
    const auto got = ping.stop();
    EXPECT_TRUE(got.failure.empty()) << step << ": " << got.failure;
    EXPECT_GT(got.sent, 0) << step;
    EXPECT_EQ(got.answered, got.sent) << step << ": the longest answer took " << got.longest.count() << " ms";
    RecordProperty(std::string("longest_ping_ms_") + step, static_cast<int>(got.longest.count()));
  };
  auto ping = std::make_unique<testsupport::XPing>(display_, wid);
  run(display_, "xdotool mousemove --sync --window " + wid + " " + at(more->x + more->width / 2) + " " +
                    at(more->y + more->height / 2) + " click 1");
  // Unfolded: the list stands where it stood, the message's text drawn in it.
  DrawnRows drawn;
  ASSERT_TRUE(wait_for([&] {
    const std::string t = tree_text();
    drawn = rows_drawn(t, kHeight);
    return t.find(">seg-more/") == std::string::npos && drawn.area;
  })) << tree_text().substr(0, 4000);
  EXPECT_GT(colours_in(display_, wid, dir / "messages-large-paste-unfolded.png", *drawn.area), 2);
  pinged("unfold", *ping);

  // The scrollbar's thumb dragged to the middle of its track: the rows there.
  std::optional<ui::Bounds> track, thumb;
  ASSERT_TRUE(wait_for([&] {
    track = bounds_of(">timeline-scrollbar");
    thumb = bounds_of(">timeline-thumb");
    return track && thumb;
  }));
  const float x = thumb->x + thumb->width / 2;
  ping = std::make_unique<testsupport::XPing>(display_, wid);
  run(display_, "xdotool mousemove --sync --window " + wid + " " + at(x) + " " + at(thumb->y + thumb->height / 2) +
                    " mousedown 1");
  run(display_, "xdotool mousemove --sync --window " + wid + " " + at(x) + " " + at(track->y + track->height / 2));
  run(display_, "xdotool mousemove --sync --window " + wid + " " + at(x) + " " + at(track->y + track->height / 2 + 1) +
                    " mouseup 1");
  auto in_the_middle = [&](const DrawnRows& d) {
    return d.area && std::any_of(d.rows.begin(), d.rows.end(), [&](int r) { return r > kRows / 4 && r < kRows * 3 / 4; });
  };
  ASSERT_TRUE(wait_for([&] { return in_the_middle(drawn = rows_drawn(tree_text(), kHeight)); }))
      << ::testing::PrintToString(drawn.rows);
  EXPECT_GT(colours_in(display_, wid, dir / "messages-large-paste-middle.png", *drawn.area), 2);
  pinged("drag", *ping);
  ping = std::make_unique<testsupport::XPing>(display_, wid);
  // And a few notches of the wheel from there, over the text: the rows move on.
  const DrawnRows before = drawn;
  run(display_, "xdotool mousemove --sync --window " + wid + " " + at(drawn.area->x + 100) + " " +
                    at(drawn.area->y + drawn.area->height / 2) + " click --repeat 5 5");
  EXPECT_TRUE(wait_for([&] {
    drawn = rows_drawn(tree_text(), kHeight);
    return in_the_middle(drawn) && (drawn.rows != before.rows || drawn.first_top != before.first_top);
  })) << ::testing::PrintToString(drawn.rows);
  if (drawn.area) {
    EXPECT_GT(colours_in(display_, wid, dir / "messages-large-paste-wheel.png", *drawn.area), 2);
  }

  pinged("wheel", *ping);
  shown->child.kill_group(SIGTERM);
  (void)shown->child.wait_for(std::chrono::seconds(10));
}

// ---- The settings, help and onboarding ----

// The fixtures of the settings modal, the help, the guide and the palette list, each
// on screen the picture it is headless.
TEST_F(OnX, SettingsHelpGuideAndPaletteFixturesOnScreenAreTheirHeadlessPictures) {
  const fs::path dir = artifacts();
  // The pointer rests on the backdrop.
  expect_fixtures_on_screen_as_headless(display_, dir,
                                        {"settings-general", "settings-shortcuts-recording", "settings-account",
                                         "help", "onboarding-step-1", "palette-filtered"},
                                        100, 450);
}

// A window state laid out headless at the real window's size with the real settings,
// help and guide views: where an element lies and what a region shows. The settings
// panel, the help column and the guide do not depend on what lies under them.
struct HeadlessLayout : testing::WindowSteps {
  // `adjust`: changes to the layers, to match what the real binary's run shows.
  explicit HeadlessLayout(const std::function<void(Neighbours&)>& adjust = {}) {
    Neighbours n = testing::recording_neighbours(h.calls);
    settings_views::install_settings_views(n);
    if (adjust) adjust(n);
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    w = h.open_main();
    set([](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
    });
  }
  ui::Point centre(const std::string& id) {
    const ui::Bounds b = at(id);
    return ui::Point{b.x + b.width / 2, b.y + b.height / 2};
  }
  // The window's picture now, kept with its tree beside the captures.
  fs::path picture(const std::string& name) const {
    const fs::path png = artifacts() / (name + "-headless.png");
    EXPECT_TRUE(w->save_png(png.string()).ok());
    testsupport::write_file(fs::path(png).replace_extension(".tree.txt"), w->dump_tree());
    return png;
  }
};

std::string crop_geometry(ui::Bounds r) {
  return std::to_string(int(r.width)) + "x" + std::to_string(int(r.height)) + "+" + std::to_string(int(r.x)) + "+" +
         std::to_string(int(r.y));
}

// The real binary's window, driven with the X server's pointer and keys.
struct RealWindow {
  std::string display, wid;

  void key(const std::string& keys) const { run(display, "xdotool key --delay 30 " + keys); }
  // Clicks at `p`; the pointer then rests in the middle of the title bar, where nothing
  // reacts to hover.
  void click(ui::Point p) const {
    run(display, "xdotool mousemove --window " + wid + " " + std::to_string(int(p.x)) + " " +
                     std::to_string(int(p.y)) + " click 1 mousemove --window " + wid + " 720 12");
  }
  // Waits until the region `r` of the window shows that region of `png`; the last
  // capture is kept as `shot`.png.
  bool shows(const fs::path& png, ui::Bounds r, const std::string& shot) const {
    return wait_for([&] { return region_is(png, r, shot); });
  }
  // Whether the region shows it now.
  bool region_is(const fs::path& png, ui::Bounds r, const std::string& shot) const {
    const fs::path got = artifacts() / (shot + ".png");
    const fs::path want = artifacts() / (shot + "-want.png");
    run(display, "convert " + png.string() + " -crop " + crop_geometry(r) + " +repage " + want.string());
    run(display, "import -window " + wid + " -crop " + crop_geometry(r) + " +repage " + got.string());
    return differing_pixels(display, want, got) == "0";
  }
};

// A modal panel without the rows of its rounded corners: their edge pixels blend with
// the window under the scrim, and a panel tall enough reaches the composer, whose look
// in the real window (its project, its focus) the headless layout does not copy.
ui::Bounds without_corner_rows(ui::Bounds panel) {
  constexpr float kCornerRows = 8;
  panel.y += kCornerRows;
  panel.height -= 2 * kCornerRows;
  return panel;
}

// The application's main window once painted, raised and focused, the pointer at rest.
std::optional<RealWindow> main_window(const std::string& display) {
  const auto ids = wait_for_windows(display, "^Brackwin$", 1);
  if (ids.empty()) return std::nullopt;
  RealWindow win{display, ids.front()};
  if (!wait_for([&] { return painted(display, win.wid); })) return std::nullopt;
  run(display, "xdotool windowraise " + win.wid + " windowfocus --sync " + win.wid + " mousemove --window " + win.wid +
                   " 720 12");
  return win;
}

std::optional<base::json::Json> settings_json(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  auto json = base::json::parse(testsupport::read_file(file));
  if (!json.ok() || !json->is_object()) return std::nullopt;
  return *json;
}

// A settings key as compact JSON; "<none>" without the file or the key.
std::string saved_value(const fs::path& file, const std::string& key) {
  auto json = settings_json(file);
  return json && json->contains(key) ? base::json::compact((*json)[key]) : std::string("<none>");
}

// Waits until the settings key holds `want` (compact JSON).
::testing::AssertionResult saves(const fs::path& file, const std::string& key, const std::string& want) {
  std::string got;
  if (wait_for([&] { return (got = saved_value(file, key)) == want; })) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << key << " is " << got << ", not " << want;
}

// "#RRGGBB" of a theme colour, as pixel_at reads it.
std::string pixel_hex(brackwin_core::theme::Rgba c) {
  auto b = [](float v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", b(c.r), b(c.g), b(c.b));
  return buf;
}

// A chord recorded with the X server's keys (Super is ⌘): keys without ⌘ or ⌥ and
// modifiers alone keep the chip recording, Escape gives up without writing, the default
// removes the override, a chord pressed after the modal closed still counts; after a
// restart the chips, the help and the key itself follow the saved chord.
TEST_F(OnX, AChordRecordedWithRealKeysIsSavedAndFollowedAfterARestart) {
  using brackwin_core::keybind::KeyAction;
  HeadlessLayout layout;
  const ui::Point help_button = layout.centre("help-btn");
  layout.set([](RootView& v) { v.model.settings_open = true; });
  const ui::Bounds panel = layout.at("settings-panel");
  const fs::path general = layout.picture("chord-real-general");
  const ui::Point shortcuts_tab = layout.centre("set-tab/2");
  const ui::Point close = layout.centre("settings-close");
  layout.set([](RootView& v) { v.model.settings_page = settings_views::kTabShortcuts; });
  const fs::path shortcuts = layout.picture("chord-real-shortcuts");
  const ui::Point chip = layout.centre("kb-set-palette");
  layout.set([](RootView& v) { v.shell.chord_recording = KeyAction::Palette; });
  const fs::path recording = layout.picture("chord-real-recording");
  // With an override the reset button stands at the right and the chip moves left.
  layout.set([](RootView& v) {
    v.shell.chord_recording.reset();
    v.shell.key_overrides[KeyAction::Palette] = {"k", false, true, true};
  });
  const ui::Point chip_alt_shift_k = layout.centre("kb-set-palette");
  layout.set([](RootView& v) { v.shell.key_overrides[KeyAction::Palette] = {"k", true, false, false}; });
  const fs::path cmd_k = layout.picture("chord-real-cmd-k");
  const ui::Point chip_cmd_k = layout.centre("kb-set-palette");
  layout.set([](RootView& v) {
    v.model.settings_open = false;
    v.settings.help = true;
  });
  const ui::Bounds help = without_corner_rows(layout.at("help"));
  const fs::path help_cmd_k = layout.picture("chord-real-help-cmd-k");

  AppEnv app;
  const fs::path settings = app.config / "brackwin" / "settings.json";
  testsupport::write_file(settings, R"({"onboarding_shown": true})");
  const std::string cmd_k_saved = R"([["palette","cmd+k"]])";
  {
    auto child = app.start(display_);
    ASSERT_TRUE(child.ok());
    auto win = main_window(display_);
    ASSERT_TRUE(win) << app.report(*child, display_);
    win->key("super+comma");
    ASSERT_TRUE(win->shows(general, panel, "chord-real-general-xvfb"));
    win->click(shortcuts_tab);
    ASSERT_TRUE(win->shows(shortcuts, panel, "chord-real-shortcuts-xvfb"));
    win->click(chip);
    ASSERT_TRUE(win->shows(recording, panel, "chord-real-recording-xvfb"));
    // Only the last of these is a chord: had any other been taken or ended the
    // recording, it would not be the one saved.
    win->key("shift+k Control_L Super_L Shift_L alt+shift+k");
    EXPECT_TRUE(saves(settings, "keybinds", R"([["palette","alt+shift+k"]])"));
    win->click(chip_alt_shift_k);
    win->key("super+k");
    EXPECT_TRUE(saves(settings, "keybinds", cmd_k_saved));
    ASSERT_TRUE(win->shows(cmd_k, panel, "chord-real-cmd-k-xvfb"));

    // Escape gives up: ⌘K again, the modal open, the file untouched.
    const auto written = fs::last_write_time(settings);
    win->click(chip_cmd_k);
    ASSERT_TRUE(win->shows(recording, panel, "chord-real-recording-2-xvfb"));
    win->key("Escape");
    ASSERT_TRUE(win->shows(cmd_k, panel, "chord-real-escape-xvfb"));
    EXPECT_EQ(fs::last_write_time(settings), written);
    EXPECT_EQ(saved_value(settings, "keybinds"), cmd_k_saved);

    // The default chord removes the override.
    win->click(chip_cmd_k);
    ASSERT_TRUE(win->shows(recording, panel, "chord-real-recording-3-xvfb"));
    win->key("super+shift+p");
    EXPECT_TRUE(saves(settings, "keybinds", "[]"));
    ASSERT_TRUE(win->shows(shortcuts, panel, "chord-real-default-xvfb"));

    // Closing the modal ends the recording: ⌘K afterwards sets nothing; recorded
    // again with the modal open, it is saved.
    win->click(chip);
    ASSERT_TRUE(win->shows(recording, panel, "chord-real-recording-4-xvfb"));
    win->click(close);
    win->key("super+k Escape");
    win->key("super+comma");
    ASSERT_TRUE(win->shows(shortcuts, panel, "chord-real-reopened-xvfb"));
    EXPECT_EQ(saved_value(settings, "keybinds"), "[]");
    win->click(chip);
    ASSERT_TRUE(win->shows(recording, panel, "chord-real-recording-5-xvfb"));
    win->key("super+k");
    EXPECT_TRUE(saves(settings, "keybinds", cmd_k_saved));
    child->kill_group(SIGTERM);
    ASSERT_TRUE(child->wait_for(std::chrono::seconds(30)).has_value());
  }

  auto child = app.start(display_);
  ASSERT_TRUE(child.ok());
  auto win = main_window(display_);
  ASSERT_TRUE(win) << app.report(*child, display_);
  const std::string undimmed = pixel_at(display_, win->wid, 100, 600);
  win->key("super+comma");
  ASSERT_TRUE(win->shows(general, panel, "chord-restart-general-xvfb"));
  win->click(shortcuts_tab);
  EXPECT_TRUE(win->shows(cmd_k, panel, "chord-restart-shortcuts-xvfb"));
  win->key("Escape");
  ASSERT_TRUE(wait_for([&] { return pixel_at(display_, win->wid, 100, 600) == undimmed; }));
  win->click(help_button);
  EXPECT_TRUE(win->shows(help_cmd_k, help, "chord-restart-help-xvfb"));
  win->key("Escape");
  ASSERT_TRUE(wait_for([&] { return pixel_at(display_, win->wid, 100, 600) == undimmed; }));
  // ⌘K opens the palette.
  win->key("super+k");
  EXPECT_TRUE(wait_for([&] { return pixel_at(display_, win->wid, 100, 600) != undimmed; }));
  run(display_, "import -window " + win->wid + " " + (artifacts() / "chord-restart-palette-xvfb.png").string());
  child->kill_group(SIGTERM);
  (void)child->wait_for(std::chrono::seconds(30));
}

// A recording that asked about a taken chord (Ctrl+B, the left panel's), then Settings
// closed with its ✕, its backdrop and Escape: each time the words typed next stay in the
// composer, Ctrl+B still toggles the left panel, no binding moves, and the prompt sent
// with Enter reaches the agent as typed.
TEST_F(OnX, ClosingSettingsEndsARecordingAndTheKeysGoWhereTheyWent) {
  HeadlessLayout layout;
  layout.set([](RootView& v) {
    v.model.settings_open = true;
    v.model.settings_page = settings_views::kTabShortcuts;
  });
  const ui::Bounds panel = layout.at("settings-panel");
  const ui::Point shortcuts_tab = layout.centre("set-tab/2");
  const ui::Point close = layout.centre("settings-close");
  const ui::Point chip = layout.centre("kb-set-search");
  // Right of the panel: the left panel's toggles do not reach there.
  const ui::Point backdrop{(panel.x + panel.width + layout.at("settings-backdrop").width) / 2,
                           panel.y + panel.height / 2};
  const fs::path shortcuts = layout.picture("close-ways-shortcuts");
  layout.set([](RootView& v) { v.shell.chord_recording = brackwin_core::keybind::KeyAction::Search; });
  const fs::path recording = layout.picture("close-ways-recording");

  agent::bridge::testing::FakeAgents fakes;
  using agent::bridge::Provider;
  AppEnv app;
  app.path = fakes.bin().string() + ":" + app.path;
  const fs::path settings = app.config / "brackwin" / "settings.json";
  testsupport::write_file(settings, R"({"pane_mode": ["claude"], "onboarding_shown": true})");
  auto child = app.start(display_, {{"FAKE_CLAUDE_DIR", fakes.records(Provider::Claude).string()},
                                    {"FAKE_CLAUDE_SCRIPT", "readall"}});
  ASSERT_TRUE(child.ok());
  auto win = main_window(display_);
  ASSERT_TRUE(win) << app.report(*child, display_);
  auto backdrop_pixel = [&] {
    return pixel_at(display_, win->wid, static_cast<int>(backdrop.x), static_cast<int>(backdrop.y));
  };
  // The point under the backdrop as the window shows it without Settings (the left
  // panel's toggles change it).
  std::string undimmed;
  auto dimmed = [&](bool want) {
    return wait_for([&] {
      const std::string p = backdrop_pixel();
      return !p.empty() && (p != undimmed) == want;
    });
  };
  const std::pair<std::string, std::function<void()>> ways[] = {
      {"alpha", [&] { win->click(close); }},
      {"beta", [&] { win->click(backdrop); }},
      // The first Escape answers the question with Cancel; the second closes Settings.
      {"gamma", [&] { win->key("Escape Escape"); }},
  };
  bool panel_open = true;
  for (const auto& [word, close_settings] : ways) {
    SCOPED_TRACE(word);
    ASSERT_TRUE(wait_for([&] { return !(undimmed = backdrop_pixel()).empty(); }));
    win->key("super+comma");
    ASSERT_TRUE(dimmed(true));
    win->click(shortcuts_tab);
    ASSERT_TRUE(win->shows(shortcuts, panel, "close-ways-shortcuts-" + word + "-xvfb"));
    win->click(chip);
    ASSERT_TRUE(win->shows(recording, panel, "close-ways-recording-" + word + "-xvfb"));
    win->key("super+b");
    // The question is drawn over the list.
    ASSERT_TRUE(wait_for([&] { return !win->region_is(recording, panel, "close-ways-question-" + word + "-xvfb"); }));
    close_settings();
    ASSERT_TRUE(dimmed(false));
    win->key("super+b");
    panel_open = !panel_open;
    EXPECT_TRUE(saves(settings, "left_panel_open", panel_open ? "true" : "false"));
    EXPECT_EQ(saved_value(settings, "keybinds"), "[]");
    run(display_, "xdotool type --delay 30 '" + word + " '");
  }
  win->key("Return");
  const std::string sent = "alpha beta gamma";
  EXPECT_TRUE(wait_for([&] {
    for (int run = 1; run <= 4; ++run) {
      if (fakes.stdin_of(Provider::Claude, run).find(sent) != std::string::npos) return true;
    }
    return false;
  })) << fakes.stdin_of(Provider::Claude, 1) << fakes.stdin_of(Provider::Claude, 2);
  EXPECT_EQ(saved_value(settings, "keybinds"), "[]");
  child->kill_group(SIGTERM);
  ASSERT_TRUE(child->wait_for(std::chrono::seconds(30)).has_value());
  const std::string ours = "FAKE_CLAUDE_DIR=" + fakes.records(Provider::Claude).string();
  for (int run = 1; run <= 4; ++run) {
    const std::string pid = agent::bridge::testing::FakeAgents::read_if_present(fakes.run_dir(Provider::Claude, run) / "pid");
    if (!pid.empty()) agent::bridge::testing::signal_if_still(std::stoi(pid), ours, SIGKILL);
  }
}

// "Nord" picked in the main window's settings: the main window and an idle second
// window take its colours without any input to the second, and it is saved; picking it
// again saves again.
TEST_F(OnX, AThemePickedInOneWindowColoursAnIdleSecondWindow) {
  namespace themes = brackwin_core::theme;
  HeadlessLayout layout;
  layout.set([](RootView& v) { v.model.settings_open = true; });
  const ui::Bounds panel = layout.at("settings-panel");
  const fs::path general = layout.picture("theme-real-general");
  const ui::Point nord = layout.centre("theme/8");
  ASSERT_EQ(themes::themes()[8].id, "nord");
  // The title bar and the settings panel are drawn in colour 2.
  const std::string dark2 = pixel_hex(themes::themes()[0].colors.surface_alt);
  const std::string nord2 = pixel_hex(themes::themes()[8].colors.surface_alt);
  ASSERT_NE(dark2, nord2);
  const ui::Point in_panel{panel.x + 20, panel.y + panel.height - 20};

  AppEnv app;
  const fs::path settings = app.config / "brackwin" / "settings.json";
  testsupport::write_file(settings, R"({"onboarding_shown": true})");
  auto child = app.start(display_);
  ASSERT_TRUE(child.ok());
  auto win = main_window(display_);
  ASSERT_TRUE(win) << app.report(*child, display_);
  win->key("super+shift+n");
  const auto both = wait_for_windows(display_, "^Brackwin$", 2);
  ASSERT_EQ(both.size(), 2u);
  const std::string second = both[0] == win->wid ? both[1] : both[0];
  // The second window (on top) moves to the bottom-right corner, clear of the settings
  // panel, its title bar in view; from here on it gets no input.
  run(display_, "xdotool windowmove --sync " + second + " 1040 700");
  ASSERT_TRUE(wait_for([&] { return pixel_at(display_, second, 5, 5) == dark2; }))
      << pixel_at(display_, second, 5, 5) << " " << dark2;
  run(display_, "xdotool windowfocus --sync " + win->wid);
  win->key("super+comma");
  ASSERT_TRUE(win->shows(general, panel, "theme-real-general-xvfb"));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fs::remove(settings);
    win->click(nord);
    EXPECT_TRUE(saves(settings, "theme", R"("nord")"));
    EXPECT_TRUE(wait_for([&] { return pixel_at(display_, win->wid, int(in_panel.x), int(in_panel.y)) == nord2; }));
    EXPECT_TRUE(wait_for([&] { return pixel_at(display_, second, 5, 5) == nord2; }));
  }
  run(display_, "import -window root " + (artifacts() / "theme-real-nord-xvfb.png").string());
  child->kill_group(SIGTERM);
  (void)child->wait_for(std::chrono::seconds(30));
}

// A new user's guide in the real binary: closing the window half-way leaves it unseen;
// at the next start the folder step re-roots the pane through the chooser (a fake
// `zenity` first on PATH) and stays, and "Get started" saves it as seen, so that the
// window of the start after has none.
TEST_F(OnX, TheGuideOfTheRealBinary) {
  HeadlessLayout layout;
  std::vector<fs::path> steps;
  std::vector<ui::Bounds> guide;
  std::vector<ui::Point> next;
  for (uint32_t step = 0; step < 3; ++step) {
    layout.set([step](RootView& v) {
      v.settings.onboarding = true;
      v.settings.onboarding_step = step;
    });
    steps.push_back(layout.picture("guide-real-step-" + std::to_string(step)));
    guide.push_back(without_corner_rows(layout.at("modal-panel")));
    next.push_back(layout.centre("onboarding-next"));
  }
  layout.set([](RootView& v) { v.settings.onboarding_step = 1; });
  const ui::Point open_folder = layout.centre("onboarding-open-folder");

  AppEnv app;
  const fs::path settings = app.config / "brackwin" / "settings.json";
  FakeOpener fakes;
  const fs::path chosen = app.dir / "chosen";
  fs::create_directories(chosen);
  testsupport::write_file(fakes.dir / "zenity", "#!/bin/sh\necho '" + chosen.string() + "'\n");
  fs::permissions(fakes.dir / "zenity", fs::perms::owner_all);
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"SHELL", fakes.shell.string()}};
  std::optional<proc::Child> child;
  std::optional<RealWindow> win;
  // A start of the application, through the guide's first step to its folder step.
  auto start_to_folder_step = [&](const std::string& run) {
    auto started = app.start(display_, env);
    if (!started.ok()) return false;
    child.emplace(std::move(*started));
    win = main_window(display_);
    if (!win || !win->shows(steps[0], guide[0], "guide-" + run + "-step-0-xvfb")) return false;
    win->click(next[0]);
    return win->shows(steps[1], guide[1], "guide-" + run + "-step-1-xvfb");
  };
  auto stop = [&] {
    child->kill_group(SIGTERM);
    return child->wait_for(std::chrono::seconds(30)).has_value();
  };
  ASSERT_TRUE(start_to_folder_step("real")) << (child ? app.report(*child, display_) : "");
  ASSERT_TRUE(stop());
  EXPECT_NE(saved_value(settings, "onboarding_shown"), "true");

  ASSERT_TRUE(start_to_folder_step("real-again")) << (child ? app.report(*child, display_) : "");
  win->click(open_folder);
  EXPECT_TRUE(wait_for([&] {
    return saved_value(settings, "pane_roots").find(chosen.string()) != std::string::npos;
  })) << saved_value(settings, "pane_roots");
  EXPECT_TRUE(win->shows(steps[1], guide[1], "guide-real-chosen-step-1-xvfb"));
  EXPECT_NE(saved_value(settings, "onboarding_shown"), "true");
  win->click(next[1]);
  ASSERT_TRUE(win->shows(steps[2], guide[2], "guide-real-step-2-xvfb"));
  win->click(next[2]);
  EXPECT_TRUE(saves(settings, "onboarding_shown", "true"));
  ASSERT_TRUE(stop());
  // The next start has no guide: with the settings open, Escape closes the settings (a
  // guide would be finished first, and the settings would stay).
  auto started = app.start(display_, env);
  ASSERT_TRUE(started.ok());
  child.emplace(std::move(*started));
  win = main_window(display_);
  ASSERT_TRUE(win) << app.report(*child, display_);
  layout.set([](RootView& v) {
    v.settings.onboarding = false;
    v.model.settings_open = true;
  });
  const ui::Bounds panel = layout.at("settings-panel");
  const fs::path general = layout.picture("guide-real-after-general");
  win->key("super+comma");
  ASSERT_TRUE(win->shows(general, panel, "guide-real-after-general-xvfb"));
  win->key("Escape");
  EXPECT_TRUE(wait_for([&] { return !win->region_is(general, panel, "guide-real-after-escape-xvfb"); }));
  EXPECT_EQ(saved_value(settings, "onboarding_shown"), "true");
  EXPECT_TRUE(stop());
}

// A device paired with `bwprobe relay keygen` and `trust` against the real binary with
// remote access on (no BRACKWIN_RELAY, no account service): it lists the sessions; once
// the settings' switch is clicked off it is refused, and after a second click it is
// served again.
TEST_F(OnX, TheRemoteAccessSwitchRefusesAndServesAPairedDevice) {
  AppEnv app;
  const fs::path settings = app.config / "brackwin" / "settings.json";
  testsupport::write_file(settings, R"({"onboarding_shown": true, "remote_access": true})");
  auto probe = [&](std::vector<std::string> args) {
    args.insert(args.begin(), testsupport::bwprobe_path().string());
    proc::Command cmd(std::move(args));
    cmd.env = {{"HOME", app.dir.path().string()},
               {"BRACKWIN_DATA_DIR", app.data.string()},
               {"BRACKWIN_RELAY", std::nullopt},
               {"BRACKWIN_BILLING", ""}};
    auto out = proc::run(cmd, std::chrono::seconds(30));
    return out.ok() ? out->out : std::string("<not run>");
  };
  fs::create_directories(app.data);
  const fs::path key = app.dir / "device.key";
  probe({"relay", "keygen", key.string()});
  ASSERT_TRUE(fs::exists(key));
  ASSERT_FALSE(probe({"relay", "trust", key.string()}).empty());
  auto list = [&] { return probe({"relay", "peer", "--key", key.string(), "list"}); };
  const std::string refused = "{\"error\":\"relay 원격 접근 꺼짐\"}\n";
  auto served = [](const std::string& reply) { return reply.rfind(R"({"sessions":)", 0) == 0; };

  auto child = app.start(display_, {{"BRACKWIN_RELAY", std::nullopt}});
  ASSERT_TRUE(child.ok());
  auto win = main_window(display_);
  ASSERT_TRUE(win) << app.report(*child, display_);
  ASSERT_TRUE(wait_for([&] { return fs::exists(app.data / "relay_node.addr"); })) << app.log_text();
  std::string reply;
  EXPECT_TRUE(wait_for([&] { return served(reply = list()); })) << reply;

  // The real binary has no update server here, so its check could not run; the bottom
  // of the general page, where the switch is, says so. Its paired devices are the
  // app's (the device's first request is its last sighting, for a minute).
  HeadlessLayout layout([&](Neighbours& n) {
    settings_views::SettingsCalls calls;
    calls.paired_devices = [peers = app.data / "relay_peers.json"] { return relay_node::read_paired_devices(peers); };
    settings_views::install_settings_views(n, calls);
    n.update_check = [](RootView&) { return updater::CheckStatus::Failed; };
  });
  layout.set([](RootView& v) {
    v.model.settings_open = true;
    v.model.remote_access = true;
  });
  const ui::Bounds panel = layout.at("settings-panel");
  const fs::path general = layout.picture("remote-real-general");
  const ui::Point content = layout.centre("settings-content");
  // The switch lies below the fold: the content scrolled to its end.
  layout.w->set_scroll_offset("settings-content", ui::Point{0, 1e6f});
  layout.w->refresh();
  layout.h.advance(50);
  const fs::path bottom = layout.picture("remote-real-bottom");
  const ui::Point toggle = layout.centre("toggle-remote-access");
  ASSERT_GT(layout.w->scroll_offset_y("settings-content"), 0);

  win->key("super+comma");
  ASSERT_TRUE(win->shows(general, panel, "remote-real-general-xvfb"));
  run(display_, "xdotool mousemove --window " + win->wid + " " + std::to_string(int(content.x)) + " " +
                    std::to_string(int(content.y)) + " click --repeat 60 --delay 5 5 mousemove --window " + win->wid +
                    " 720 12");
  ASSERT_TRUE(win->shows(bottom, panel, "remote-real-bottom-xvfb"));
  win->click(toggle);
  EXPECT_TRUE(saves(settings, "remote_access", "false"));
  EXPECT_TRUE(wait_for([&] { return (reply = list()) == refused; })) << reply;
  win->click(toggle);
  EXPECT_TRUE(saves(settings, "remote_access", "true"));
  EXPECT_TRUE(wait_for([&] { return served(reply = list()); })) << reply;
  child->kill_group(SIGTERM);
  (void)child->wait_for(std::chrono::seconds(30));
}

}  // namespace
}  // namespace brackwin
