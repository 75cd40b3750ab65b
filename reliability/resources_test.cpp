// Resources: long runs of the parts that own child processes, threads and descriptors
// leave nothing behind once they have been dropped.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "reliability/resource_checks.h"
#include "reliability/run_mode.h"
#include "terminal/pty_terminal.h"
#include "terminal/tests/pty_test_util.h"
#include "testsupport/resource_snapshot.h"
#include "testsupport/testsupport.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;

// One shell: started, fed a background job, dropped with the job still running, with
// the default grace. The drop hangs up the session; nothing of it may stay, whether
// the job had exec'd its program when the hang-up came or was still between its fork
// and its exec (running the shell's own handler, which only notes the signal).
void one_terminal(const testsupport::TempDir& dir, int i) {
  terminal::PtyTerminal term = terminal::testing::start_bash(dir.path().string());
  const std::string marker = "fed" + std::to_string(i);
  term.write("sleep 1000 & echo " + marker.substr(0, 3) + "''" + marker.substr(3) + "\r");
  ASSERT_TRUE(terminal::testing::eventually([&] { return terminal::testing::has_line(term, marker); }));
}

TEST(Resources, HundredTerminalsStartedFedAndDroppedLeaveNothing) {
  const int terminals = scaled(100, 2000);
  testsupport::TempDir dir;
  testsupport::watch_spawned_groups();
  // The first terminal brings in what is made once per process (the locale, the
  // pseudo-terminal device's first use); the baseline comes after it.
  testsupport::ResourceSnapshot first;
  for (int i = 0; i < terminals; ++i) {
    one_terminal(dir, i);
    if (::testing::Test::HasFatalFailure()) return;
    if (i + 1 == 10) first = first_check("terminals: after 10");
  }
  last_check(first, "terminals: after " + std::to_string(terminals));
}

}  // namespace
}  // namespace reliability
