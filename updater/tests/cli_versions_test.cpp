/*
 * Checks the version comparison on a table, and the npm lookup against a fake npm. Each FakeNpm
 * writes a shell script into a private directory and points its lookup there; the script logs its
 * arguments and then runs the body the test supplies. The body thus decides whether the lookup
 * sees a version, a failure or a hang.
 */
#include "updater/cli_versions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;

TEST(SemverGt, Table) {
  struct Case {
    const char* candidate;
    const char* reference;
    bool greater;
  } cases[] = {
      {"1.0.120", "1.0.113", true}, {"1.0.120", "1.0.120", false}, {"1.0.99", "1.0.120", false},
      {"1.2.0", "1.2", false},      {"1.2.0.1", "1.2", true},      {"1.1.0-beta", "1.0.9", true},
      {"1.0.9-beta", "1.0.9", false}, {"v2.0.0", "1.0.0", false},  {" 2.0.0", "1.0.0", false},
      {"1.0.0+5", "1.0.0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updater::semver_gt(c.candidate, c.reference), c.greater) << c.candidate << " > " << c.reference;
}

// A fake npm on a private PATH that records its arguments and answers by the script body.
struct FakeNpm {
  // Must stay the first member: log is initialised from it.
  TempDir dir;
  fs::path log = dir / "calls";
  updater::NpmLookup lookup;
  explicit FakeNpm(const std::string& body) {
    fs::create_directories(dir / "bin");
    testsupport::write_file(dir / "bin/npm", "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\n" + body);
    fs::permissions(dir / "bin/npm", fs::perms::owner_all);
    // Only this directory is on the PATH: a real npm elsewhere must never be reached.
    fs::create_symlink(testsupport::find_program("sleep"), dir / "bin/sleep");
    lookup.path_var = (dir / "bin").string();
    lookup.cwd = dir.path();
    lookup.limit = 2s;
  }
};

TEST(NpmLatestVersion, ReadsTheTrimmedOutputOfNpmView) {
  FakeNpm npm("printf '  1.0.120\\n'\n");
  EXPECT_EQ(updater::npm_latest_version(updater::npm_package("claude"), npm.lookup), "1.0.120");
  EXPECT_EQ(updater::npm_latest_version(updater::npm_package("codex"), npm.lookup), "1.0.120");
  // The exact match also proves that each lookup ran npm once.
  EXPECT_EQ(testsupport::read_file(npm.log), "view @anthropic-ai/claude-code version\nview @openai/codex version\n");
}

TEST(NpmLatestVersion, FailuresGiveNothing) {
  // The last body prints 72,000 digits, more than anyone reads of a version.
  for (std::string body : {"exit 1\n", "", "printf ' \\n'\n",
                           "i=0; while [ $i -lt 9000 ]; do printf 12345678; i=$((i+1)); done\n"}) {
    FakeNpm npm(body);
    EXPECT_EQ(updater::npm_latest_version("@openai/codex", npm.lookup), std::nullopt) << body;
  }
  FakeNpm missing("");
  fs::remove(missing.dir / "bin/npm");
  EXPECT_EQ(updater::npm_latest_version("@openai/codex", missing.lookup), std::nullopt);
}

TEST(NpmLatestVersion, HangingNpmIsKilledWithItsGroup) {
  TempDir tmp;
  fs::path pid_file = tmp / "pid";
  // The script writes the pid of its background sleep, not its own, and then waits. Killing only
  // the script would leave that sleep running, which is what the test looks for.
  FakeNpm npm("sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  npm.lookup.limit = 300ms;
  EXPECT_EQ(updater::npm_latest_version("@openai/codex", npm.lookup), std::nullopt);
  std::string pid = testsupport::read_file(pid_file);
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  ASSERT_FALSE(pid.empty());
  // Gone, or at most a zombie waiting for its new parent (the kill lands asynchronously).
  auto running = [&] {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The command name stands in parentheses and may itself contain ")", so the last one is
    // sought. In "12 (sleep) Z 1" the state is two characters after it.
    auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) != "Z";
  };
  // At most 200 × 25 ms = 5 s, well short of the sleep's 30 s, so its natural end cannot pass for
  // a kill.
  for (int i = 0; i < 200 && running(); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_FALSE(running());
}

}  // namespace
