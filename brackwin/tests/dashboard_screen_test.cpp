// The dashboard fixtures on a real X server (the same pixels as headless, and the page
// the same as the probe's render), and a process that ends while its refresh waits on
// an admin API that never answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "brackwin/dashboard/view/dashboard_view.h"
#include "brackwin/startup/crash.h"
#include "brackwin/tests/harness.h"
#include "testsupport/http_server.h"
#include "testsupport/xvfb.h"
#include "tools/bwview/dash_answer.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace proc = base::process;
using testsupport::run;
using testsupport::wait_for;

using testing::bwview_bin;
fs::path artifacts() { return testing::xvfb_artifacts(); }

std::string fonts_conf() { return (testsupport::source_dir() / "pagedash/tests/fonts.conf").string(); }

// The bounds of the first image inside the element with this id, in a tree dump
// ("div #root>body>ID [x,y,w,h] clip" followed by "img [x,y,w,h]").
std::optional<ui::Bounds> image_in_tree(const std::string& tree, const std::string& id) {
  std::istringstream lines(tree);
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(">" + id + " [") != std::string::npos) inside = true;
    const size_t at = line.find("img [");
    if (!inside || at == std::string::npos) continue;
    ui::Bounds b;
    if (std::sscanf(line.c_str() + at, "img [%f,%f,%f,%f]", &b.x, &b.y, &b.width, &b.height) == 4) return b;
  }
  return std::nullopt;
}

class DashOnX : public testsupport::Xvfb {};

TEST_F(DashOnX, FixturesMatchHeadlessAndThePageMatchesTheProbe) {
  for (const char* p : {"import", "compare"}) REQUIRE_PEER(p);
  const fs::path dir = artifacts();
  for (const std::string name : {"dash-setup", "dash-cards", "dash-page"}) {
    const fs::path headless_png = dir / (name + "-headless.png");
    const fs::path tree = dir / (name + "-headless.tree.txt");
    proc::Command headless({bwview_bin().string(), name, "--headless", headless_png.string(), "--tree", tree.string()});
    headless.env = {{"FONTCONFIG_FILE", fonts_conf()}};
    auto made = proc::run(headless, std::chrono::seconds(60));
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(made->status.success()) << made->err;

    const fs::path status = dir / (name + ".status");
    fs::remove(status);
    proc::Command onscreen({bwview_bin().string(), name, "--status-file", status.string()});
    onscreen.env = {{"DISPLAY", display_}, {"FONTCONFIG_FILE", fonts_conf()}};
    onscreen.stdout_mode = proc::Stdio::Null;
    onscreen.stderr_mode = proc::Stdio::Null;
    auto shown = proc::Child::spawn(onscreen);
    ASSERT_TRUE(shown.ok());
    ASSERT_TRUE(wait_for([&] { return fs::exists(status); })) << name;
    std::string wid = run(display_, "xdotool search --name '" + name + "'");
    wid = wid.substr(0, wid.find('\n'));
    ASSERT_FALSE(wid.empty()) << name;
    const fs::path shot = dir / (name + "-xvfb.png");
    std::string ae;
    // The X server may show the last frame a moment after it was presented.
    for (int attempt = 0; attempt < 5 && ae != "0"; ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      run(display_, "import -window " + wid + " " + shot.string());
      ae = run(display_, "compare -metric AE " + headless_png.string() + " " + shot.string() + " null:");
      ae = ae.substr(0, ae.find_first_of(" \n"));
    }
    EXPECT_EQ(ae, "0") << name;
    shown->kill_group(SIGTERM);
    static_cast<void>(shown->wait_for(std::chrono::seconds(10)));

    if (name != "dash-page") continue;
    // The same answer through the probe: its page, cropped to what the tab shows.
    testsupport::HttpServer stub([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
      c.respond(200, bwview::kDashAnswer);
    });
    testsupport::TempDir project;
    testsupport::write_file(project / ".brackwin/dashboard.local.toml",
                            "[[project]]\nname = \"shop\"\nadmin_url = \"" + stub.url() + "\"\ntoken = \"t\"\n");
    const fs::path probe_png = dir / "dash-page-probe.png";
    proc::Command probe({testsupport::bwprobe_path().string(), "dashboard", project.path().string(), "--png",
                         probe_png.string()});
    probe.env = {{"FONTCONFIG_FILE", fonts_conf()}};
    auto probed = proc::run(probe, std::chrono::seconds(60));
    ASSERT_TRUE(probed.ok());
    ASSERT_TRUE(probed->status.success()) << probed->err;
    // The page is shown unscaled at the image's place; all of it fits in the window.
    const auto img = image_in_tree(testsupport::read_file(tree), "dash-pagedash");
    ASSERT_TRUE(img) << testsupport::read_file(tree);
    const std::string geometry = std::to_string(static_cast<int>(img->width)) + "x" +
                                 std::to_string(static_cast<int>(img->height)) + "+" +
                                 std::to_string(static_cast<int>(img->x)) + "+" + std::to_string(static_cast<int>(img->y));
    const fs::path visible = dir / "dash-page-visible.png";
    run(display_, "convert " + shot.string() + " -crop " + geometry + " +repage " + visible.string());
    const fs::path& expected = probe_png;
    std::string page_ae = run(display_, "compare -metric AE " + visible.string() + " " + expected.string() + " null:");
    EXPECT_EQ(page_ae.substr(0, page_ae.find_first_of(" \n")), "0") << page_ae;
  }
}

// ---- Quitting while a refresh hangs ----

constexpr const char* kChildFlag = "BRACKWIN_DASH_EXIT_CHILD";

// Run only as the child of the test below: a window whose refresh thread waits on the
// stub, then the process ends the way the application ends.
TEST(DashboardExit, ChildQuitsWhileRefreshHangs) {
  const char* url = std::getenv(kChildFlag);
  if (!url) GTEST_SKIP() << "runs as the child of QuittingWhileARefreshHangsEndsCleanly";
  crash::install_panic_hook();
  std::printf("pending=%s\n", crash::pending_path().c_str());
  testing::WindowHarness h;
  Neighbours n = testing::recording_neighbours(h.calls);
  install_dashboard(n);
  h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
  testsupport::TempDir project;
  testsupport::write_file(project / ".brackwin/dashboard.md", "# d\n");
  testsupport::write_file(project / ".brackwin/dashboard.local.toml",
                          std::string("[[project]]\nname = \"p\"\nadmin_url = \"") + url + "\"\ntoken = \"t\"\n");
  ui::Window* w = h.open_main();
  h.with_view(w, [&](RootView& v, RootCx&) {
    v.model.pane_roots[0] = project.path().string();
    v.model.shell = brackwin_core::state::Shell::Workspace;
    v.model.workspace_tab = brackwin_core::state::WorkspaceTab::Dashboard;
  });
  h.advance(50);
  ASSERT_TRUE(h.view(w).dashboard.busy);
  // Give the thread time to reach the stub, then end: windows close, the process exits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  h.app().quit();
}

TEST(DashboardExit, QuittingWhileARefreshHangsEndsCleanly) {
  std::atomic<int> asked{0};
  testsupport::HttpServer stub([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    ++asked;
    c.pause(std::chrono::seconds(60));
  });
  proc::Command child({fs::read_symlink("/proc/self/exe").string(),
                       "--gtest_filter=DashboardExit.ChildQuitsWhileRefreshHangs"});
  child.env = {{kChildFlag, stub.url()}};
  const auto start = std::chrono::steady_clock::now();
  auto ran = proc::run(child, std::chrono::seconds(60));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(ran.ok());
  EXPECT_TRUE(ran->status.success()) << ran->out << ran->err;
  EXPECT_THAT(ran->out, ::testing::HasSubstr("[  PASSED  ] 1 test"));
  EXPECT_EQ(asked.load(), 1);
  // Not a speed limit: ending only after the request's own 12 s time-out would mean the
  // process waited for the refresh thread.
  EXPECT_LT(took, std::chrono::seconds(10));
  const size_t at = ran->out.find("pending=");
  ASSERT_NE(at, std::string::npos);
  const std::string pending = ran->out.substr(at + 8, ran->out.find('\n', at) - at - 8);
  EXPECT_FALSE(fs::exists(pending)) << pending;
}

}  // namespace
}  // namespace brackwin
