// The editor and search fixtures on an X server of the test's own: the same pixels on
// screen and headless, and the editor used as a new user would, with real keys, a real
// file and the real clipboard.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/process.h"
#include "brackwin/tests/harness.h"
#include "testsupport/xvfb.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace proc = base::process;
using testsupport::run;
using testsupport::wait_for;
using testing::bwview_bin;

fs::path artifacts() {
  const fs::path dir = testsupport::build_dir() / "test-artifacts" / "xvfb";
  fs::create_directories(dir);
  return dir;
}

std::string window_of(const std::string& display, const std::string& name) {
  std::istringstream lines(run(display, "xdotool search --name '" + name + "$'"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) return line;
  }
  return "";
}

// A fixture on screen; its status file names its working directory.
struct Shown {
  std::optional<proc::Child> child;
  fs::path status;
  std::string window;
  std::string value(const std::string& key) const {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
  }
};

// `use` names the status file, so that checks running at once never share one.
Shown show(const std::string& display, const std::string& name, const std::string& use) {
  Shown s;
  s.status = artifacts() / (name + "-" + use + ".status");
  fs::remove(s.status);
  proc::Command onscreen({bwview_bin().string(), name, "--status-file", s.status.string()});
  onscreen.env = {{"DISPLAY", display}};
  onscreen.stdout_mode = proc::Stdio::Null;
  onscreen.stderr_mode = proc::Stdio::Null;
  auto spawned = proc::Child::spawn(onscreen);
  if (!spawned.ok()) return s;
  s.child.emplace(std::move(*spawned));
  if (!wait_for([&] { return fs::exists(s.status); })) return s;
  wait_for([&] { return !(s.window = window_of(display, name)).empty(); });
  return s;
}

class EditorOnX : public testsupport::Xvfb {};

TEST_F(EditorOnX, FixturesDrawTheSamePixelsOnScreenAndHeadless) {
  for (const std::string name : {"editor-crlf", "editor-readonly", "search-messages", "search-terminal"}) {
    const fs::path headless_png = artifacts() / (name + "-headless.png");
    proc::Command headless({bwview_bin().string(), name, "--headless", headless_png.string()});
    auto made = proc::run(headless, std::chrono::seconds(60));
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(made->status.success()) << made->err;
    Shown shown = show(display_, name, "pixels");
    ASSERT_FALSE(shown.window.empty()) << name;
    // A message under the pointer shows its copy buttons: the pointer rests on the
    // status bar, where nothing reacts to hover.
    testsupport::rest_pointer(display_, shown.window, 700, 892);
    // The window may present a frame or two before its lists have measured their
    // rows; the capture is compared once it shows the settled frame.
    const fs::path shot = artifacts() / (name + "-xvfb.png");
    std::string ae;
    wait_for([&] {
      run(display_, "import -window " + shown.window + " " + shot.string());
      ae = run(display_, "compare -metric AE " + headless_png.string() + " " + shot.string() + " null:");
      return ae.substr(0, ae.find_first_of(" \n")) == "0";
    });
    EXPECT_EQ(ae.substr(0, ae.find_first_of(" \n")), "0") << name << ": " << ae;
    shown.child->kill_group(SIGTERM);
    (void)shown.child->wait_for(std::chrono::seconds(10));
  }
}

TEST_F(EditorOnX, TypingSavingAndCopyingWithRealKeys) {
  for (const char* p : {"xclip"}) REQUIRE_PEER(p);
  Shown shown = show(display_, "editor-crlf", "keys");
  ASSERT_FALSE(shown.window.empty());
  const fs::path file = fs::path(shown.value("work")) / "f";
  ASSERT_EQ(testsupport::read_file(file), "a\r\nb\nc\r\n");
  run(display_, "xdotool windowraise " + shown.window + " windowfocus --sync " + shown.window);
  // Keys sent before the window takes input are lost: copy the selection (harmless to
  // repeat) until the clipboard shows it, so the keys below all arrive.
  std::string copied;
  ASSERT_TRUE(wait_for([&] {
    run(display_, "xdotool key super+c");
    return (copied = run(display_, "xclip -o -selection clipboard")) == "a\nb\nc";
  })) << copied;
  // The selection "a", "b", "c" is replaced by what is typed; the save writes CR LF. The
  // typed text comes through the input method, which may deliver it after a later key:
  // saving and copying are repeated (both harmless) until they show it.
  run(display_, "xdotool key --delay 50 o k");
  EXPECT_TRUE(wait_for([&] {
    run(display_, "xdotool key super+s");
    return testsupport::read_file(file) == "ok\r\n";
  })) << testsupport::read_file(file);
  EXPECT_TRUE(wait_for([&] {
    run(display_, "xdotool key --delay 50 super+a super+c");
    return (copied = run(display_, "xclip -o -selection clipboard")) == "ok\n";
  })) << copied;
  shown.child->kill_group(SIGTERM);
  (void)shown.child->wait_for(std::chrono::seconds(10));
}

}  // namespace
}  // namespace brackwin
