// Concurrency: separate processes sharing the stored files through their lock files.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/piped_child.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/tests/workspace_tally.h"
#include "brackwin_core/workspace_store.h"
#include "reliability/run_mode.h"
#include "reliability/stale_lock.h"
#include "testsupport/testsupport.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
namespace session = brackwin_core::session;
using base::process::deadline_in;
using base::process::PipedChild;
using namespace std::chrono_literals;

std::vector<fs::path> leftovers(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".lock") || name.find(".corrupt-") != std::string::npos) out.push_back(entry.path());
  }
  return out;
}

TEST(SessionIndex, TwoProcessesMixingSavesAndDeletesKeepExactlyTheExpectedPairs) {
  constexpr int kOps = 500;
  const int rounds = scaled(1, 20);
  for (int round = 0; round < rounds; ++round) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv data_dir("BRACKWIN_DATA_DIR", dir.path().string());
    const std::vector<std::string> prefixes = {"a", "b"};
    std::vector<PipedChild> probes;
    for (const auto& prefix : prefixes) {
      base::process::Command command(
          {testsupport::bwprobe_path().string(), "session_save", "proj", prefix, std::to_string(kOps), "mixed"});
      auto spawned = PipedChild::spawn(command);
      ASSERT_TRUE(spawned.ok());
      probes.push_back(std::move(spawned).value());
    }
    std::set<uint64_t> last_shared;
    for (auto& probe : probes) {
      auto out = probe.out().read_to_end(deadline_in(120s));
      ASSERT_TRUE(out.ok());
      ASSERT_TRUE(probe.wait().success()) << probe.err().buffered();
      ASSERT_EQ(out.value().rfind("shared ", 0), 0u) << out.value();
      last_shared.insert(std::stoull(out.value().substr(7)));
    }

    std::map<std::string, int> want;
    for (const auto& prefix : prefixes) {
      for (int i = 0; i < kOps; ++i) {
        if (i % 3 != 2 && i % 5 != 0) want[prefix + std::to_string(i)] = 1;
      }
    }
    want["shared"] = 1;
    std::map<std::string, int> seen;
    for (const auto& entry : session::load_index()) {
      EXPECT_EQ(entry.project, "proj");
      ++seen[entry.label];
      EXPECT_TRUE(fs::exists(session::session_path(entry.project, entry.uuid))) << entry.label << " has no file";
      if (entry.label == "shared") {
        // The entry of the later of the two last saves, never an older one.
        EXPECT_TRUE(last_shared.count(entry.msg_count)) << entry.msg_count;
      } else {
        EXPECT_EQ(entry.msg_count, 1u) << entry.label;
      }
    }
    EXPECT_EQ(seen, want);
    // A deleted label leaves no file behind.
    for (const auto& prefix : prefixes) {
      for (int i = 0; i < kOps; i += 5) {
        if (i % 3 == 2) continue;
        EXPECT_FALSE(fs::exists(session::session_path("proj", session::session_uuid("proj", prefix + std::to_string(i)))));
      }
    }
    EXPECT_EQ(leftovers(dir.path()), std::vector<fs::path>{});
  }
}

base::process::Command lock_command(const fs::path& dir, int hold_ms, int times) {
  return base::process::Command({testsupport::bwprobe_path().string(), "lock", (dir / "counter.lock").string(),
                                 std::to_string(hold_ms), (dir / "counter").string(), std::to_string(times),
                                 (dir / "inside").string()});
}

TEST(FileLockRun, FourProcessesIncrementWithoutEverOverlapping) {
  constexpr int kProcesses = 4;
  // Rounds of a thousand each: a waiter that one section after another keeps out for
  // the lock's 20 s bound takes it over by design, so no round runs that long.
  constexpr int times = 1000;
  const int rounds = scaled(1, 10);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    testsupport::TempDir dir;
    std::vector<PipedChild> probes;
    for (int p = 0; p < kProcesses; ++p) {
      auto spawned = PipedChild::spawn(lock_command(dir.path(), 0, times));
      ASSERT_TRUE(spawned.ok());
      probes.push_back(std::move(spawned).value());
    }
    for (auto& probe : probes) {
      ASSERT_TRUE(probe.out().read_to_end(deadline_in(300s)).ok());
      const auto status = probe.wait();
      // Exit status 3: the marker of the section already existed.
      EXPECT_TRUE(status.success()) << "exit " << status.code << ": " << probe.err().buffered();
    }
    EXPECT_EQ(testsupport::read_file(dir / "counter"), std::to_string(kProcesses * times));
    EXPECT_FALSE(fs::exists(dir / "counter.lock"));
    EXPECT_FALSE(fs::exists(dir / "inside"));
    if (HasFailure()) return;
  }
}

TEST(FileLockRun, HolderKilledInsideItsSectionCostsAtMostTheIncrementInFlight) {
  constexpr int kOthers = 3;
  constexpr int times = 1000;  // rounds, as above
  const int rounds = scaled(1, 10);
  const unsigned long seed = run_seed();
  std::mt19937 rng(static_cast<unsigned>(seed));
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const int kill_at = std::uniform_int_distribution<int>(1, 100)(rng);
    std::printf("kill the holder after its increment %d (seed %lu)\n", kill_at, seed);
    testsupport::TempDir dir;
    auto victim_spawned = PipedChild::spawn(lock_command(dir.path(), 5, times));
    ASSERT_TRUE(victim_spawned.ok());
    PipedChild victim = std::move(victim_spawned).value();
    std::vector<PipedChild> others;
    for (int p = 0; p < kOthers; ++p) {
      auto spawned = PipedChild::spawn(lock_command(dir.path(), 0, times));
      ASSERT_TRUE(spawned.ok());
      others.push_back(std::move(spawned).value());
    }
    // Stopped first, so that the kill lands inside a section for certain: the victim is
    // killed only while the lock file names it, else let go until its next increment.
    const fs::path lock = dir / "counter.lock";
    const std::string victim_pid = std::to_string(victim.pid()) + "\n";
    int reported = 0;
    for (;;) {
      auto line = victim.out().read_line(deadline_in(120s));
      ASSERT_TRUE(line.ok() && line.value()) << "the victim stopped early: " << victim.err().buffered();
      reported = std::stoi(line.value()->substr(4));
      if (reported < kill_at) continue;
      victim.kill_group(SIGSTOP);
      std::string holder;
      std::ifstream(lock) >> holder;  // another holder may remove it meanwhile
      holder += "\n";
      if (holder.rfind(victim_pid, 0) == 0) break;
      victim.kill_group(SIGCONT);
    }
    victim.kill_group(SIGKILL);
    while (true) {
      auto line = victim.out().read_line(deadline_in(20s));
      ASSERT_TRUE(line.ok());
      if (!line.value()) break;
      reported = std::stoi(line.value()->substr(4));
    }
    EXPECT_EQ(victim.wait().signal, SIGKILL);
    // The dead holder's section: its marker goes, and its lock is aged past the stale
    // limit so that the others take it over instead of waiting.
    fs::remove(dir / "inside");
    ASSERT_TRUE(age_past_stale(lock));
    // One more holder after the kill: on a loaded machine the others can finish all
    // their rounds before the victim reaches its kill, and then nobody would come to
    // take the dead holder's lock over.
    auto late = PipedChild::spawn(lock_command(dir.path(), 0, 1));
    ASSERT_TRUE(late.ok());
    others.push_back(std::move(late).value());
    for (auto& probe : others) {
      ASSERT_TRUE(probe.out().read_to_end(deadline_in(300s)).ok());
      const auto status = probe.wait();
      EXPECT_TRUE(status.success()) << "exit " << status.code << ": " << probe.err().buffered();
    }
    const long counter = std::stol(testsupport::read_file(dir / "counter"));
    const long expected = static_cast<long>(kOthers) * times + 1 + reported;
    EXPECT_GE(counter, expected);
    EXPECT_LE(counter, expected + 1);  // the increment in flight at the kill
    EXPECT_FALSE(fs::exists(lock)) << "left behind (pid, token): " << testsupport::read_file(lock)
                                   << "the killed holder was " << victim_pid;
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace reliability

namespace reliability {
namespace {

namespace ws = brackwin_core::workspace_store;

std::string tool_call(int id, const std::string& name, const std::string& args) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})", id,
                     name, args);
}

// The planner shared by two agents' servers (two CLI panes) and the window at once:
// every answered change is kept exactly once and card ids stay unique.
TEST(Planner, TwoServersAndTheWindowEditingAtOnceLoseNothing) {
  constexpr int kServerCalls = 300;
  constexpr int kAppEdits = 500;
  const int rounds = scaled(1, 20);
  const unsigned long seed = run_seed();
  std::printf("planner run: %d rounds, seed %lu\n", rounds, seed);
  std::mt19937_64 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(fmt::format("round {} of seed {}", round, seed));
    testsupport::TempDir dir;
    std::map<std::string, int> want;
    std::vector<std::string> requests(2);
    int changing = 0;
    for (int server = 0; server < 2; ++server) {
      for (int i = 0; i < kServerCalls; ++i) {
        const std::string name = fmt::format("s{}-{}", server, i);
        switch (rng() % 5) {
          case 0:
          case 1:
            requests[server] += tool_call(i, "kanban_add", fmt::format(R"({{"title":"{}"}})", name));
            want["card " + name] = 1;
            ++changing;
            break;
          case 2:
          case 3:
            requests[server] += tool_call(i, "calendar_add", fmt::format(R"({{"date":"2025-01-0{}","title":"{}"}})",
                                                                         1 + rng() % 9, name));
            want["event " + name] = 1;
            ++changing;
            break;
          default:
            requests[server] += tool_call(i, "kanban_list", "{}");
        }
        requests[server] += "\n";
      }
    }
    for (int i = 0; i < kAppEdits; ++i) {
      const char* kind = (i % 5 == 0 || i % 5 == 3) ? "todo" : (i % 5 == 2 ? "event" : "card");
      want[std::string(kind) + " a" + std::to_string(i)] = 1;
    }

    auto start = [&](std::vector<std::string> argv) {
      base::process::Command command(std::move(argv));
      command.env.push_back({"BRACKWIN_DATA_DIR", dir.path().string()});
      command.stdin_mode = base::process::Stdio::Pipe;
      auto spawned = PipedChild::spawn(command);
      EXPECT_TRUE(spawned.ok());
      return std::move(spawned).value();
    };
    std::vector<PipedChild> servers;
    for (int server = 0; server < 2; ++server) servers.push_back(start({testsupport::bwprobe_path().string(), "mcp-serve"}));
    PipedChild app = start({testsupport::bwprobe_path().string(), "ws-app-edits", std::to_string(kAppEdits), "a"});
    app.close_stdin();
    // Each block of requests, and the answers to it, fit in a pipe's buffer, so the
    // servers never wait on us while we write to the other one.
    for (int server = 0; server < 2; ++server) {
      ASSERT_TRUE(servers[server].write(requests[server], deadline_in(30s)).ok());
      servers[server].close_stdin();
    }
    for (auto& server : servers) {
      for (int i = 0; i < kServerCalls; ++i) {
        auto line = server.out().read_line(deadline_in(60s));
        ASSERT_TRUE(line.ok() && line.value()) << "answer " << i << " missing";
        ASSERT_NE(line.value()->find(R"("isError":false)"), std::string::npos) << *line.value();
      }
      const auto status = server.wait_for(30s);
      ASSERT_TRUE(status && status->success()) << server.err().buffered();
    }
    const auto app_status = app.wait_for(60s);
    ASSERT_TRUE(app_status && app_status->success()) << app.err().buffered();

    const auto stored = ws::load(dir / "workspace.json");
    ASSERT_TRUE(stored);
    const std::map<std::string, int> seen = ws::testing::tally_items(*stored);
    EXPECT_EQ(seen, want) << changing << " changing server calls";
    EXPECT_EQ(leftovers(dir.path()), std::vector<fs::path>{});
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace reliability
