// A release tried end to end as a new user would: the release script packs a build,
// the probe serves it as an update endpoint, checks it, installs it into an installed
// tree and restarts into it.

#include <gtest/gtest.h>

#include <thread>

#include "base/piped_child.h"
#include "base/process.h"
#include "testsupport/testsupport.h"
#include "updater/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;

void probe_exe(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  testsupport::write_file(p, text);
  fs::permissions(p, fs::perms::owner_all);
}

// Polls up to 800 times with 25 ms between, about 20 s, then asks once more so that the result is
// the final state.
bool probe_wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 800 && !done(); ++i) std::this_thread::sleep_for(25ms);
  return done();
}

TEST(UpdateProbe, ReleaseServedCheckedInstalledAndSwappedIn) {
  // A missing probe fails in CI, where it is expected, but only skips the test in a partial local
  // build.
  if (!fs::exists(testsupport::bwprobe_path())) {
    if (testsupport::in_ci()) FAIL() << "bwprobe not built";
    GTEST_SKIP() << "bwprobe is not part of this build";
  }
  if (updater::platform_key() == "unknown") GTEST_SKIP() << "no platform key for this machine";
  TempDir tmp;
  fs::path marker = tmp / "marker";
  // The packed program writes "new" to the marker and the installed one writes "old", so the
  // marker shows which of them the swap started.
  probe_exe(tmp / "build/brackwin/brackwin", "#!/bin/sh\necho new > '" + marker.string() + "'\n");
  base::process::Command pack({"/bin/sh", (testsupport::source_dir() / "scripts/make-release-archive.sh").string(),
                               "0.2.86", (tmp / "out").string()});
  pack.env = {{"BRACKWIN_BUILD", (tmp / "build").string()}};
  auto packed = base::process::run(pack, 60s);
  ASSERT_TRUE(packed.ok() && packed->status.success());
  fs::path archive = tmp / "out" / ("brackwin-0.2.86-" + updater::platform_key() + ".tar.gz");

  base::process::Command serve({testsupport::bwprobe_path().string(), "fake-update-endpoint", "--version", "0.2.86",
                                "--archive", archive.string()});
  serve.stderr_mode = base::process::Stdio::Null;
  auto endpoint = base::process::PipedChild::spawn(serve);
  ASSERT_TRUE(endpoint.ok()) << endpoint.error().chain();
  // The endpoint prints its address only after the server is up and the manifest is filled in, so
  // this read is also the wait for readiness.
  auto line = endpoint->out().read_line(base::process::deadline_in(30s));
  ASSERT_TRUE(line.ok() && *line) << "no base address printed";
  std::string base_url = **line;
  while (!base_url.empty() && base_url.back() == '\n') base_url.pop_back();

  auto probe = [&](std::vector<std::string> args) {
    args.insert(args.begin(), testsupport::bwprobe_path().string());
    base::process::Command cmd(std::move(args));
    // The first variable points the check at the endpoint; the second puts the work directory
    // under tmp, where the end of the test looks for it.
    cmd.env = {{"BRACKWIN_UPDATE_BASE", base_url}, {"TMPDIR", tmp.path().string()}};
    auto out = base::process::run(cmd, 60s);
    EXPECT_TRUE(out.ok());
    // A failed run has been reported by the expectation above; the empty output lets the caller
    // carry on.
    return out.ok() ? std::move(out).value() : base::process::Output{};
  };
  auto checked = probe({"update", "check"});
  // The command exits with 1 when it finds no update and 3 on an error.
  EXPECT_EQ(checked.status.code, 0) << checked.out;
  EXPECT_NE(checked.out.find("available 0.2.86\n"), std::string::npos) << checked.out;

  // The bundle layout matters: for an executable elsewhere the controller opens the download page
  // instead of installing.
  fs::path exe = tmp / "opt/Brackwin.app/Contents/MacOS/brackwin";
  probe_exe(exe, "#!/bin/sh\necho old > '" + marker.string() + "'\n");
  auto installed = probe({"update", "install", "--exe", exe.string(), "--restart"});
  EXPECT_EQ(installed.status.code, 0) << installed.out;
  // The percentage is left out because the probe samples the stage, so which numbers it prints
  // varies. The last entry is one piece of text and thus fixes the order of the three host calls.
  for (const char* step : {"Downloading ", "Ready\n", "save session\nstop agents\nquit\n"})
    EXPECT_NE(installed.out.find(step), std::string::npos) << step << " in:\n" << installed.out;

  // The probe has ended, so the swap script goes ahead and relaunches the new build.
  ASSERT_TRUE(probe_wait_until([&] { return fs::exists(marker) && testsupport::read_file(marker) == "new\n"; }));
  EXPECT_EQ(testsupport::read_file(exe), "#!/bin/sh\necho new > '" + marker.string() + "'\n");
  // The script may still be tidying up after the relaunch, so the removal is waited for
  // separately.
  ASSERT_TRUE(probe_wait_until([&] {
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.path().filename().string().rfind("brackwin-update-", 0) == 0) return false;
    return true;
  })) << "the work directory is removed";
}

}  // namespace
