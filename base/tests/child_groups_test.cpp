// Quitting ends every process group we started, whether its handle is held, dropped to
// the background reaper or already gone; a reaped child's id is never signalled again.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "base/child_groups.h"
#include "base/piped_child.h"
#include "base/process.h"
#include "testsupport/testsupport.h"

namespace {

using base::process::Command;
using namespace std::chrono_literals;

// Running, as opposed to gone or a zombie.
bool alive(pid_t pid) {
  const std::string text = testsupport::proc_stat(pid);
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return false;
  const char state = text[paren + 2];
  return state != 'Z' && state != 'X';
}

bool gone_soon(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A shell that reports its own pid and its background job's, then waits.
base::process::Child leader_with_job(pid_t& leader, pid_t& job) {
  auto child = base::process::Child::spawn(Command{{"sh", "-c", "sleep 30 & echo $$ $!; exec sleep 31"}});
  EXPECT_TRUE(child.ok());
  std::string line;
  char c;
  while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  std::istringstream(line) >> leader >> job;
  return std::move(child).value();
}

TEST(ChildGroups, QuittingKillsEveryGroupHeldOrDropped) {
  pid_t held_leader = 0, held_job = 0, dropped_leader = 0, dropped_job = 0;
  base::process::Child held = leader_with_job(held_leader, held_job);
  base::process::reap_in_background(leader_with_job(dropped_leader, dropped_job));
  ASSERT_GT(held_job, 0);
  ASSERT_GT(dropped_job, 0);
  EXPECT_TRUE(base::process::tracked(held_leader));
  EXPECT_TRUE(base::process::tracked(dropped_leader));

  base::process::end_child_groups(0ms);

  for (pid_t pid : {held_leader, held_job, dropped_leader, dropped_job}) {
    EXPECT_TRUE(gone_soon(pid)) << pid << " outlived the quit";
  }
  EXPECT_EQ(held.wait().signal, SIGKILL);
  EXPECT_FALSE(base::process::tracked(held_leader));
}

TEST(ChildGroups, AReapedChildIsForgotten) {
  auto waited = base::process::Child::spawn(Command{{"true"}});
  ASSERT_TRUE(waited.ok());
  const pid_t waited_pid = waited->pid();
  EXPECT_TRUE(base::process::tracked(waited_pid));
  waited->wait();
  EXPECT_FALSE(base::process::tracked(waited_pid));

  auto polled = base::process::Child::spawn(Command{{"true"}});
  ASSERT_TRUE(polled.ok());
  EXPECT_TRUE(polled->wait_for(10s).has_value());
  EXPECT_FALSE(base::process::tracked(polled->pid()));
}

}  // namespace
