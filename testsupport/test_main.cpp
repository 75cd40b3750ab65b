// The main of every test program. Each test runs in its own process (ctest runs one
// test per invocation), so one isolated HOME per process is one per test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "testsupport/testsupport.h"

namespace {

// The isolated environment: HOME, the XDG directories and the data directory all
// point into a fresh temporary directory, so no test reads or writes the user's files.
class IsolatedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    namespace fs = std::filesystem;
    const fs::path& root = dir_.path();
    const fs::path home = root / "home";
    fs::create_directories(home);
    fs::create_directories(root / "runtime");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("BRACKWIN_DATA_DIR", (root / "data").c_str(), 1);
    unsetenv("BRACKWIN_LOG");
    unsetenv("BRACKWIN_RELAY");
    unsetenv("BRACKWIN_BILLING");
    unsetenv("BILLING_URL");
    // git in tests commits with a fixed identity and ignores system-wide settings.
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_AUTHOR_NAME", "Test", 1);
    setenv("GIT_AUTHOR_EMAIL", "test@example.invalid", 1);
    setenv("GIT_COMMITTER_NAME", "Test", 1);
    setenv("GIT_COMMITTER_EMAIL", "test@example.invalid", 1);
  }

 private:
  testsupport::TempDir dir_;
};

}  // namespace

int main(int argc, char** argv) {
  // A write to a dead child's pipe must be an error, not the end of the test program.
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new IsolatedEnvironment);
  return RUN_ALL_TESTS();
}
