// Resources of the CLI agents: 200 turns with the fake `claude` and `codex` through the
// bridge leave no process, zombie, descriptor or thread behind.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <variant>

#include "agent/bridge/cli_bridge.h"
#include "agent/tests/bridge_fakes.h"
#include "braklog/braklog.h"
#include "reliability/resource_checks.h"
#include "reliability/run_mode.h"
#include "testsupport/resource_snapshot.h"

namespace reliability {
namespace {

using agent::bridge::BridgeEvent;
using agent::bridge::CliBridge;
using agent::bridge::Provider;
namespace event = agent::bridge::event;
namespace fakes_ns = agent::bridge::testing;

// 100 turns make five bridges, numbered 0 to 4, so the crash and the grandchild each come once;
// longer runs repeat the five roles through bridge % 5.
constexpr int kTurnsPerBridge = 20;
constexpr int kCrashingBridge = 3;     // its last turn ends with the agent crashing
constexpr int kGrandchildBridge = 1;   // its agent starts a sleeping grandchild

bool permission_turn(int k) { return k % 10 == 3; }
// Asked by both the script and the test loop, so the two keep in step. The first bridge is
// interrupted at turns 9 and 19 and asks for permission at 3 and 13.
bool interrupted_turn(int k) { return k % 10 == 9; }

std::string out_line(const std::string& json) { return "out " + json + "\n"; }

// The script of one `claude` process serving the turns [first, first + 20).
std::string claude_script(int bridge, int first) {
  // Each `read` matches one message from the test: the turn's text, then an interrupt or a
  // permission answer. A change to what the loop sends needs the same change here.
  std::string s;
  if (bridge == kGrandchildBridge) s += "grandchild\n";
  for (int k = first; k < first + kTurnsPerBridge; ++k) {
    s += "read\n";
    // Tested before the interrupt, because a bridge's last turn, such as 79 for bridge 3, is also
    // an interrupted one. It ends with half a reply and no result line.
    if (bridge == kCrashingBridge && k == first + kTurnsPerBridge - 1) {
      // The doubled braces are for fmt::format; the fixed result lines, which aren't formatted,
      // have single ones.
      s += out_line(fmt::format(R"({{"type":"assistant","message":{{"content":[{{"type":"text","text":"half {}"}}]}}}})", k));
      s += "exit 1\n";
      return s;
    }
    if (interrupted_turn(k)) {
      s += "read\n";  // the interrupt
      s += out_line(R"({"type":"result","is_error":false})");
      continue;
    }
    if (permission_turn(k)) {
      s += out_line(fmt::format(
          R"({{"type":"control_request","request_id":"r{}","request":{{"subtype":"can_use_tool","tool_name":"Bash","input":{{"command":"ls"}}}}}})",
          k));
      s += "read\n";  // the answer
    }
    s += out_line(fmt::format(R"({{"type":"assistant","message":{{"content":[{{"type":"text","text":"a{}"}}]}}}})", k));
    s += out_line(R"({"type":"result","is_error":false})");
  }
  s += "readall\n";
  return s;
}

// Looks at the last event alone: a TurnDone followed by something else doesn't count as the end.
bool ended(const std::vector<BridgeEvent>& all) {
  return !all.empty() && std::holds_alternative<event::TurnDone>(all.back());
}

class CliResources : public ::testing::Test {
 protected:
  void SetUp() override { braklog::init(); }
  fakes_ns::FakeAgents fakes;
};

// Claude turns get a new bridge for every 20, while the Codex turns all share one. The state after
// the first bridge is the base that the final state is checked against.
TEST_F(CliResources, TwoHundredTurnsWithTheFakeAgentsLeaveNothing) {
  const int claude_turns = scaled(100, 2000);
  const int codex_turns = scaled(100, 2000);
  testsupport::watch_spawned_groups();
  testsupport::ResourceSnapshot first;
  int turns = 0;

  for (int bridge = 0; bridge * kTurnsPerBridge < claude_turns; ++bridge) {
    const int first_turn = bridge * kTurnsPerBridge;
    fakes.script(Provider::Claude, claude_script(bridge % 5, first_turn), bridge + 1);
    auto spawned = CliBridge::spawn(Provider::Claude, fakes.cwd().string(), std::nullopt, 0, std::nullopt, fakes.host());
    ASSERT_TRUE(spawned.ok()) << spawned.error().chain();
    auto& b = *spawned.value();
    for (int k = first_turn; k < first_turn + kTurnsPerBridge; ++k) {
      SCOPED_TRACE(fmt::format("claude turn {}", k));
      b.send(fmt::format("turn {}", k), {});
      // Sent right after the text, without waiting for output, to match the script's two reads in
      // a row.
      if (interrupted_turn(k)) b.interrupt();
      std::vector<BridgeEvent> all;
      ASSERT_TRUE(fakes_ns::wait_until([&] {
        for (auto& e : b.poll()) {
          // Answered before the move below, as `ask` points into `e`.
          if (auto* ask = std::get_if<event::PermissionRequest>(&e)) b.respond_permission(ask->request_id, true, ask->full_input);
          all.push_back(std::move(e));
        }
        return ended(all);
      })) << ::testing::PrintToString(fakes_ns::described(all));
      ++turns;
    }
    spawned.value().reset();  // the bridge is made again for the next 20 turns
    // True only after the first bridge, which is gone by now, so no live bridge is part of the
    // base.
    if (turns == 20) {
      start_the_reaper();
      first = first_check("CLI turns: after 20");
    }
  }

  fakes.script(Provider::Codex, out_line(R"({"type":"item.completed","item":{"type":"agent_message","text":"ok"}})"));
  {
    // The enclosing block ends this bridge's life before the last check.
    auto spawned = CliBridge::spawn(Provider::Codex, fakes.cwd().string(), std::nullopt, 0, std::nullopt, fakes.host());
    ASSERT_TRUE(spawned.ok()) << spawned.error().chain();
    auto& b = *spawned.value();
    for (int k = 0; k < codex_turns; ++k) {
      SCOPED_TRACE(fmt::format("codex turn {}", k));
      b.send(fmt::format("turn {}", k), {});
      ASSERT_TRUE(ended(fakes_ns::poll_until(b, ended)));
      ++turns;
    }
  }
  last_check(first, fmt::format("CLI turns: after {}", turns));
}

}  // namespace
}  // namespace reliability
