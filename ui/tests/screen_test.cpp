// Real windows on an X server of their own (Xvfb): the SDL backend shows the same
// pixels as the headless one, and posts from other threads wake its idle loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "testsupport/testsupport.h"
#include "ui/app.h"
#include "ui/demo/demo_view.h"
#include "testsupport/xvfb.h"

namespace ui {
namespace {

namespace fs = std::filesystem;
using testsupport::Xvfb;
using testsupport::run;
using testsupport::spawn;
using testsupport::stop;
using testsupport::wait_for;

TEST_F(Xvfb, DemoWindowMatchesHeadlessFrame) {
  for (const char* p : {"import", "compare"}) REQUIRE_PEER(p);
  testsupport::TempDir dir;
  // Where the modal's button is, and the headless frame with the pointer over it.
  Point hover;
  {
    App app(make_headless_platform());
    WindowOptions o;
    o.bounds = Bounds{0, 0, demo::kDemoWidth, demo::kDemoHeight};
    auto w = app.open_window<demo::DemoView>(o, [](Window&, App& a) { return a.new_entity<demo::DemoView>(); });
    ASSERT_TRUE(w.ok());
    app.run_until_idle();
    hover = (*w)->find("modal-ok")->bounds.center();
    (*w)->dispatch_mouse_move(hover, 0, {});
    ASSERT_TRUE((*w)->find("modal-ok")->hovered);
    ASSERT_TRUE((*w)->save_png((dir / "headless.png").string()).ok());
  }

  std::string status = (dir / "status").string();
  fs::path demo_bin = testsupport::build_dir() / "ui" / "ui_demo";
  pid_t demo = spawn({demo_bin.string(), "--status-file", status}, display_);
  auto read_status = [&] {
    std::ifstream f(status);
    std::string s;
    std::getline(f, s);
    return s;
  };
  EXPECT_TRUE(wait_for([&] { return read_status().rfind("paints=", 0) == 0; })) << "no frame from the demo";
  std::string wid = run(display_, "xdotool search --name '" + std::string(demo::kDemoTitle) + "'");
  wid = wid.substr(0, wid.find('\n'));
  ASSERT_FALSE(wid.empty());
  run(display_, "xdotool mousemove --window " + wid + " " + std::to_string(static_cast<int>(hover.x)) + " " +
                    std::to_string(static_cast<int>(hover.y)));
  EXPECT_TRUE(wait_for([&] { return read_status().find("hovered=modal-ok") != std::string::npos; }))
      << read_status();
  std::string shot = (dir / "screen.png").string();
  // The X server may show the last frame a moment after the program presented it: a
  // real difference stays over several captures.
  std::string ae;
  for (int attempt = 0; attempt < 5 && ae != "0"; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run(display_, "import -window " + wid + " " + shot);
    ae = run(display_, "compare -metric AE " + (dir / "headless.png").string() + " " + shot + " null:");
  }
  stop(demo);
  EXPECT_EQ(ae, "0") << "pixels differ between the headless frame and the window";
}

TEST_F(Xvfb, PostFromAnotherThreadWakesTheIdleLoop) {
  testsupport::ScopedEnv env("DISPLAY", display_);
  auto platform = make_sdl_platform();
  ASSERT_TRUE(platform.ok()) << platform.error().chain();
  App app(std::move(platform).value());
  std::atomic<bool> done{false};
  // If the loop were not woken it would sleep forever: end the process instead.
  std::thread watchdog([&] {
    for (int i = 0; i < 1200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done) {
      std::fprintf(stderr, "idle loop was never woken\n");
      std::_Exit(1);
    }
  });
  int ran = 0;
  std::thread poster;
  app.run([&](App& a) {
    WindowOptions o;
    o.bounds = Bounds{0, 0, 200, 100};
    auto w = a.open_window<demo::DemoView>(o, [](Window&, App& a2) { return a2.new_entity<demo::DemoView>(); });
    ASSERT_TRUE(w.ok());
    poster = std::thread([&a, &ran] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      a.post([&ran](App& a2) {
        ++ran;
        a2.quit();
      });
    });
  });
  done = true;
  poster.join();
  watchdog.join();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace ui
