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

// One shell: started, fed a command and a background job, dropped with its jobs
// still running. The drop hangs up the session; nothing of it may stay.
void one_terminal(const testsupport::TempDir& dir, int i) {
  terminal::PtyTerminal term = terminal::testing::start_bash(dir.path().string());
  const std::string marker = "fed" + std::to_string(i);
  // The marker comes once the job runs sleep: until its exec a forked job still has the
  // shell's own hang-up handler, which only notes the signal, so a hang-up in that
  // window would be lost in the shell itself (a terminal closed by hand has the same
  // window). This run is about what our drop leaves, so it waits that window out.
  term.write("sleep 1000 & until read -r c < /proc/$!/comm && [ \"$c\" = sleep ]; do :; done 2>/dev/null; echo " +
             marker.substr(0, 3) + "''" + marker.substr(3) + "\r");
  ASSERT_TRUE(terminal::testing::eventually([&] { return terminal::testing::has_line(term, marker); }));
  // The shell hangs up its jobs when it handles the hang-up; on a saturated machine that
  // can take longer than the default grace, whose kill would end the shell first and
  // leave the job running. This run is about what a drop leaves behind, not that race.
  term.set_hangup_grace(60s);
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
