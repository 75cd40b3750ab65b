// The pairing QR code on a real X server: bwview's "pair-qr" window shows the same pixels
// on screen as headless, and a QR reader gets the payload back from the screenshot.

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "base/process.h"
#include "brackwin/tests/harness.h"
#include "testsupport/xvfb.h"

namespace {

namespace fs = std::filesystem;
namespace proc = base::process;
using testsupport::run;
using testsupport::wait_for;
using brackwin::testing::bwview_bin;

// The payload the fixture draws (tools/bwview/fixtures.cpp).
constexpr const char* kPayload =
    "https://pair.brackwin.example/p?c=K7Q2"
    "#n=5f0c8e6d2b4a19377c1e0d9b8a6f5e4d3c2b1a09f8e7d6c5b4a3928170615243&a=192.168.1.20:4433";

class PairQrOnX : public testsupport::Xvfb {};

TEST_F(PairQrOnX, TheScreenShowsTheHeadlessPixelsAndDecodesToThePayload) {
  REQUIRE_PEER("zbarimg");
  // Kept as a CI artifact.
  const fs::path dir = testsupport::build_dir() / "test-artifacts" / "pair-qr";
  fs::create_directories(dir);
  const fs::path status = dir / "bwview.status";
  // The folder outlives a run, so a status file left by an earlier one would end the wait below at
  // once, before the new window is up.
  fs::remove(status);

  // Runs to its end first, because its PNG is the reference that the screenshot is compared with.
  proc::Command headless({bwview_bin().string(), "pair-qr", "--headless", (dir / "headless.png").string()});
  auto made = proc::run(headless, std::chrono::seconds(60));
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(made->status.success()) << made->err;

  proc::Command onscreen({bwview_bin().string(), "pair-qr", "--status-file", status.string()});
  onscreen.env = {{"DISPLAY", display_}};
  onscreen.stdout_mode = proc::Stdio::Null;
  onscreen.stderr_mode = proc::Stdio::Null;
  auto shown = proc::Child::spawn(onscreen);
  ASSERT_TRUE(shown.ok());
  // The status file appearing is the sign that the window can be searched for.
  ASSERT_TRUE(wait_for([&] { return fs::exists(status); }));
  // xdotool prints one window id per line; the first is taken, and no match leaves it empty.
  std::istringstream found(run(display_, "xdotool search --name 'pair-qr'"));
  std::string wid;
  std::getline(found, wid);
  ASSERT_FALSE(wid.empty());
  const fs::path shot = dir / "xvfb.png";
  run(display_, "import -window " + wid + " " + shot.string());
  // AE counts the pixels that differ, and "null:" discards the difference image.
  const std::string ae = run(display_, "compare -metric AE " + (dir / "headless.png").string() + " " +
                                           shot.string() + " null:");
  // Some ImageMagick versions add a normalized value, so "0 (0)" is cut at the space to "0"; a
  // bare "0" stays whole.
  EXPECT_EQ(ae.substr(0, ae.find_first_of(" \n")), "0") << ae;
  auto decoded = proc::run(proc::Command({"zbarimg", "--raw", "-q", shot.string()}), std::chrono::seconds(30));
  ASSERT_TRUE(decoded.ok());
  // With --raw the payload comes without its symbology prefix, and a second symbol would add a
  // line and fail this.
  EXPECT_EQ(decoded->out, std::string(kPayload) + "\n");
  shown->kill_group(SIGTERM);
  (void)shown->wait_for(std::chrono::seconds(10));
}

}  // namespace
