// The bridge against the real `claude` and `codex` programs from the pinned npm packages
// (installed by scripts/install-deps.sh, run from their platform packages' own binaries,
// since the packages' install scripts are never run). Each test runs them in its own
// HOME and project with every connection sent through a proxy address on the loopback
// interface where nothing listens, so they never reach their services and fail at once:
// Claude answers that nobody is logged in, Codex retries and then waits for the network.
// No test expects a model answer.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "agent/bridge/claude_events.h"
#include "agent/bridge/cli_bridge.h"
#include "agent/tests/bridge_fakes.h"
#include "agent/tests/real_cli/real_agents.h"
#include "base/json.h"
#include "base/unique_fd.h"
#include "braklog/braklog.h"
#include "brackwin_core/cli_sessions.h"
#include "brackwin_core/relay_sessions.h"
#include "testsupport/testsupport.h"

namespace agent::bridge {
namespace {

namespace fs = std::filesystem;
using std::string;
using testing::living_group_members;
using testing::offline_env;
using testing::real_agent;
using testing::RefusingPort;
using testing::poll_until;
using testing::ticks_since_boot;
using testing::wait_until;

string event_kind(const BridgeEvent& e) {
  static const char* const kNames[] = {"Status",        "SessionId", "Model",      "SlashCommands",
                                       "AssistantText", "Thinking",  "ToolCall",   "ToolResult",
                                       "PermissionRequest", "Question", "TurnDone", "AgentNotice"};
  return kNames[e.index()];
}

std::vector<string> kinds(const std::vector<BridgeEvent>& events) {
  std::vector<string> out;
  for (const auto& e : events) out.push_back(event_kind(e));
  return out;
}

template <typename T>
std::vector<T> all_of(const std::vector<BridgeEvent>& events) {
  std::vector<T> out;
  for (const auto& e : events) {
    if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
  }
  return out;
}

bool is_reconnecting(const BridgeEvent& e) {
  const auto* s = std::get_if<event::AgentNotice>(&e);
  return s != nullptr && s->text.starts_with("Reconnecting...");
}

// One offline Codex turn: its retries take the program some seconds before it starts
// to wait for the network.
std::vector<BridgeEvent> poll_offline_turn(CliBridge& codex) {
  std::vector<BridgeEvent> all;
  wait_until(
      [&] {
        for (auto& e : codex.poll()) all.push_back(std::move(e));
        return !all.empty() && std::holds_alternative<event::TurnDone>(all.back());
      },
      std::chrono::seconds(90));
  return all;
}

// The thread's id and status, the retries and the fallback as notices (the program's
// log records on stderr show nowhere), and the turn's end where it waits.
void expect_offline_turn(const std::vector<BridgeEvent>& events, const string& id) {
  ASSERT_GE(events.size(), 4u) << ::testing::PrintToString(testing::described(events));
  EXPECT_EQ(events[0], BridgeEvent(event::SessionId{id}));
  EXPECT_EQ(events[1], BridgeEvent(event::Status{"Codex"}));
  for (size_t i = 2; i + 1 < events.size(); ++i) {
    const auto* n = std::get_if<event::AgentNotice>(&events[i]);
    EXPECT_TRUE(n && (n->text.starts_with("Reconnecting...") || n->text.starts_with("Falling back")))
        << describe(events[i]);
  }
  const auto& done = std::get<event::TurnDone>(events.back());
  EXPECT_EQ(done.source, event::TurnEnd::Offline);
  EXPECT_TRUE(done.error && done.error->find("waiting for network") != string::npos) << describe(events.back());
}

std::vector<string> lines_of(const fs::path& path) {
  std::vector<string> out;
  std::ifstream f(path);
  for (string line; std::getline(f, line);) out.push_back(line);
  return out;
}

// The running process's command line, as the kernel holds it.
std::vector<string> cmdline(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<string> out;
  for (string arg; std::getline(f, arg, '\0');) out.push_back(arg);
  return out;
}

class RealCli : public ::testing::Test {
 protected:
  void SetUp() override {
    braklog::init();
    for (Provider p : {Provider::Claude, Provider::Codex}) {
      if (fs::exists(real_agent(p))) continue;
      if (testsupport::in_ci()) GTEST_FAIL() << "missing " << real_agent(p);
      GTEST_SKIP() << real_agent(p) << " not installed; run scripts/install-deps.sh";
    }
    fs::create_directories(bin());
    fs::create_directories(project());
    fs::create_directories(tap());
    // Claude's wrapper keeps a copy of what the program prints on its standard output
    // (the bridge reads the same bytes) so that lines no event carries can be checked.
    install_script("claude", "#!/bin/bash\nexec '" + real_agent(Provider::Claude).string() + "' \"$@\" > >(exec tee -a '" +
                                 (tap() / "claude.out").string() + "')\n");
    fs::create_symlink(real_agent(Provider::Codex), bin() / "codex");
    // The agents' MCP server: the application's own server mode through the probe.
    const fs::path probe = testsupport::bwprobe_path();
    install_script("brackwin-mcp", fs::exists(probe) ? "#!/bin/sh\nexec '" + probe.string() + "' mcp-serve\n"
                                                     : "#!/bin/sh\nexit 1\n");
  }

  fs::path bin() const { return dir_ / "bin"; }
  // A name with characters the agent replaces when it names its transcript directory.
  fs::path project() const { return dir_ / "my.project_1"; }
  fs::path tap() const { return dir_ / "tap"; }
  static fs::path home() { return testsupport::test_home(); }

  void install_script(const string& name, const string& text) {
    testsupport::write_file(bin() / name, text);
    fs::permissions(bin() / name, fs::perms::owner_all);
  }

  CliHost host() const {
    const string mcp = (bin() / "brackwin-mcp").string();
    return CliHost{[bin = bin().string(), port = port_.port()](base::process::Command& c) { offline_env(c, bin, port); },
                   [mcp]() -> std::optional<string> { return mcp; }};
  }

  std::unique_ptr<CliBridge> spawn(Provider p, CliPermMode perm, std::optional<string> resume = std::nullopt) {
    auto bridge = CliBridge::spawn(p, project().string(), std::nullopt, perm, std::move(resume), host());
    EXPECT_TRUE(bridge.ok()) << (bridge.ok() ? "" : bridge.error().chain());
    return bridge.ok() ? std::move(*bridge) : nullptr;
  }

  // The parsed lines of Claude's standard output so far that satisfy `pred`.
  std::vector<base::json::Json> tapped(const std::function<bool(const base::json::Json&)>& pred) const {
    std::vector<base::json::Json> out;
    for (const string& line : lines_of(tap() / "claude.out")) {
      auto parsed = base::json::parse(line, base::json::Duplicates::Allow);
      if (parsed.ok() && pred(*parsed)) out.push_back(*parsed);
    }
    return out;
  }

  testsupport::TempDir dir_;
  RefusingPort port_;
};

auto until_turn_done() {
  return [](const std::vector<BridgeEvent>& all) {
    return !all.empty() && std::holds_alternative<event::TurnDone>(all.back());
  };
}

TEST_F(RealCli, ClaudeTurnInterruptAndResumeWithoutAccount) {
  const string first = "first prompt from the bridge";
  auto claude = spawn(Provider::Claude, 0);
  ASSERT_TRUE(claude);
  claude->send(first, {});
  const auto events = poll_until(*claude, until_turn_done());
  // Without an account the turn ends with the agent's sign-in answer as its error.
  EXPECT_EQ(kinds(events), (std::vector<string>{"Status", "Model", "SessionId", "SlashCommands", "TurnDone"}))
      << ::testing::PrintToString(testing::described(events));
  const auto ended = all_of<event::TurnDone>(events);
  ASSERT_FALSE(ended.empty());
  EXPECT_TRUE(ended.back().error && is_not_logged_in(*ended.back().error)) << ::testing::PrintToString(testing::described(events));
  const auto ids = all_of<event::SessionId>(events);
  ASSERT_EQ(ids.size(), 1u);
  const string id = ids[0].id;
  const fs::path transcript = home() / ".claude/projects" / brackwin_core::cli_sessions::claude_dir_name(project().string()) /
                              (id + ".jsonl");
  // The program writes its transcript behind the turn, and dropping the bridge kills it.
  EXPECT_TRUE(wait_until([&] {
    std::error_code ec;
    return fs::exists(transcript, ec) &&
           brackwin_core::cli_sessions::title_from_transcript(testsupport::read_file(transcript)) == first;
  })) << transcript;

  // The MCP configuration was taken: the init line lists the server.
  const auto inits = tapped([](const base::json::Json& j) { return base::json::get_string(j, "subtype") == "init"; });
  ASSERT_FALSE(inits.empty());
  string mcp_status;
  if (const auto* servers = base::json::get_array(inits[0], "mcp_servers")) {
    for (const auto& s : *servers) {
      if (base::json::get_string(s, "name") == "brackwin") mcp_status = base::json::get_string(s, "status").value_or("?");
    }
  }
  EXPECT_FALSE(mcp_status.empty()) << base::json::compact(inits[0]);
  RecordProperty("mcp_status", mcp_status);
  std::cout << "[claude] MCP server brackwin: " << mcp_status << "\n";

  // The turn's "result" line follows the assistant line that ended it; the next prompt
  // goes out after it, as a person's would.
  EXPECT_TRUE(wait_until([&] {
    return !tapped([](const base::json::Json& j) { return base::json::get_string(j, "type") == "result"; }).empty();
  }));

  // An interrupt right behind a prompt: the turn ends, the program confirms the request
  // and keeps running for the next prompt.
  const pid_t pid = *claude->child_pid();
  claude->send("second prompt", {});
  claude->interrupt();
  poll_until(*claude, until_turn_done());
  auto confirmed = [&] {
    return tapped([](const base::json::Json& j) {
             const auto* r = base::json::get_object(j, "response");
             return base::json::get_string(j, "type") == "control_response" && r != nullptr &&
                    base::json::get_string(*r, "request_id") == "interrupt" &&
                    base::json::get_string(*r, "subtype") == "success";
           }).size() == 1;
  };
  EXPECT_TRUE(wait_until(confirmed));
  EXPECT_TRUE(testing::alive(pid));
  claude.reset();

  // A second process resumes the conversation by its id.
  const string third = "third prompt after resuming";
  auto resumed = spawn(Provider::Claude, 0, id);
  ASSERT_TRUE(resumed);
  resumed->send(third, {});
  const auto again = poll_until(*resumed, until_turn_done());
  const auto again_ids = all_of<event::SessionId>(again);
  ASSERT_EQ(again_ids.size(), 1u) << ::testing::PrintToString(testing::described(again));
  EXPECT_EQ(all_of<event::AssistantText>(again).size(), 0u) << ::testing::PrintToString(testing::described(again));
  ASSERT_FALSE(all_of<event::TurnDone>(again).empty());
  EXPECT_TRUE(is_not_logged_in(all_of<event::TurnDone>(again).back().error.value_or("")));
  const std::vector<string> resume_args = {"--resume", id};
  std::vector<string> argv;
  EXPECT_TRUE(wait_until([&] {
    argv = cmdline(*resumed->child_pid());
    return std::search(argv.begin(), argv.end(), resume_args.begin(), resume_args.end()) != argv.end();
  })) << ::testing::PrintToString(argv);
  const fs::path resumed_transcript = transcript.parent_path() / (again_ids[0].id + ".jsonl");
  // Read while the program still runs, as above.
  std::vector<string> users;
  EXPECT_TRUE(wait_until([&] {
    users.clear();
    std::error_code ec;
    if (!fs::exists(resumed_transcript, ec)) return false;
    for (const auto& m : brackwin_core::cli_sessions::messages_from_transcript(testsupport::read_file(resumed_transcript))) {
      if (m.role == brackwin_core::state::ChatRole::User) users.push_back(m.text);
    }
    return !users.empty() && users.back() == third;
  })) << ::testing::PrintToString(users);
  ASSERT_FALSE(users.empty());
  EXPECT_EQ(users.front(), first);
  resumed.reset();

  // The readers list what the program wrote, titled by the first prompt, and read the
  // prompts back in order.
  const auto listed = brackwin_core::relay_sessions::enumerate_cli(true);
  auto entry = std::find_if(listed.begin(), listed.end(), [&](const auto& e) { return e.id == "claude:" + id; });
  ASSERT_NE(entry, listed.end());
  EXPECT_EQ(entry->title, first);
  EXPECT_EQ(entry->project, project().string());
  bool in_relay_list = false;
  for (const auto& s : brackwin_core::relay_sessions::list_sessions()) in_relay_list |= s.id == "claude:" + id && s.title == first;
  EXPECT_TRUE(in_relay_list);
}

// As root the program refuses the bypass mode before it reads anything; the turn ends
// with its own reason. The wrapper holds the program back until the prompt is written,
// so the prompt always reaches a living process and the reason always ends that turn.
TEST_F(RealCli, ClaudeAsRootRefusesBypassAndSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "the refusal only happens for root";
  install_script("claude", "#!/bin/sh\nIFS= read -r prompt\nexec '" + real_agent(Provider::Claude).string() + "' \"$@\"\n");
  auto claude = spawn(Provider::Claude, 2);
  ASSERT_TRUE(claude);
  claude->send("hello", {});
  EXPECT_EQ(testing::described(poll_until(*claude, until_turn_done())),
            (std::vector<string>{"TurnDone(세션 종료됨: --dangerously-skip-permissions cannot be used with root/sudo "
                                 "privileges for security reasons)"}));
}

// As root the program refuses the bypass mode as it starts: the bridge reports the
// reason before any prompt, and no turn was ever begun.
TEST_F(RealCli, ClaudeRefusingToStartIsReportedBeforeAnyPrompt) {
  if (::geteuid() != 0) GTEST_SKIP() << "the refusal only happens for root";
  auto claude = spawn(Provider::Claude, 2);
  ASSERT_TRUE(claude);
  std::vector<BridgeEvent> events;
  std::optional<string> failure;
  EXPECT_TRUE(wait_until([&] {
    for (auto& e : claude->poll()) events.push_back(std::move(e));
    failure = claude->take_start_failure();
    return failure.has_value();
  }));
  EXPECT_EQ(failure, "--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons");
  EXPECT_TRUE(all_of<event::TurnDone>(events).empty()) << ::testing::PrintToString(testing::described(events));
  EXPECT_FALSE(claude->take_start_failure()) << "reported once";
}

// The program's sign-in answer in its plain output (`--print` with text output) reads as
// the same not-signed-in turn end as in stream-json.
TEST_F(RealCli, ClaudesPlainNotLoggedInAnswerEndsTheTurnAsNotSignedIn) {
  base::process::Command cmd({real_agent(Provider::Claude).string(), "--print", "hello"});
  cmd.cwd = project().string();
  cmd.stdout_mode = base::process::Stdio::Pipe;
  cmd.stderr_mode = base::process::Stdio::Null;
  offline_env(cmd, bin().string(), port_.port());
  auto out = base::process::run(cmd, std::chrono::milliseconds(60000));
  ASSERT_TRUE(out.ok()) << out.error().chain();
  ASSERT_FALSE(out->timed_out);
  string line = out->out;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  EXPECT_TRUE(is_not_logged_in(line)) << line;
  EXPECT_EQ(testing::described(parse_claude_event(line)), (std::vector<string>{"TurnDone(" + line + ")"}));
}

// Offline the program retries its connection, falls back to another transport, then
// waits for the network without end: each retry is a notice, and the turn ends (with
// the process) where it starts to wait.
TEST_F(RealCli, CodexOfflineEndsItsTurnWhenItWaitsForTheNetworkAndResumes) {
  const string first = "first codex prompt";
  auto codex = spawn(Provider::Codex, 6);
  ASSERT_TRUE(codex);
  codex->send(first, {});
  const pid_t first_group = *codex->child_pid();
  const auto events = poll_offline_turn(*codex);
  const auto ids = all_of<event::SessionId>(events);
  ASSERT_EQ(ids.size(), 1u) << ::testing::PrintToString(testing::described(events));
  const string id = ids[0].id;
  expect_offline_turn(events, id);
  const auto killed_at = ticks_since_boot();
  EXPECT_TRUE(wait_until([&] { return living_group_members(first_group, killed_at).empty(); }));

  // The rollout, under sessions/YYYY/MM/DD, and the prompts the readers find in it: the
  // program wrote it while it retried, before the turn ended.
  fs::path rollout;
  std::vector<string> users;
  auto rollout_holds = [&](const std::vector<string>& want) {
    return wait_until([&] {
      std::vector<fs::path> found;
      brackwin_core::relay_sessions::collect_codex_rollouts(home() / ".codex/sessions", found);
      for (const auto& f : found) {
        if (f.filename().string().find(id) == string::npos) continue;
        rollout = f;
        users.clear();
        for (const auto& m : brackwin_core::cli_sessions::codex_messages_from_transcript(testsupport::read_file(f))) {
          if (m.role == brackwin_core::state::ChatRole::User) users.push_back(m.text);
        }
        if (users == want) return true;
      }
      return false;
    });
  };
  EXPECT_TRUE(rollout_holds({first})) << rollout << " " << ::testing::PrintToString(users);

  // The program takes a lock per thread while it writes the thread; a resumed turn that
  // starts while anything still holds it is refused ("already has an active writer").
  // Seen once under heavy load right after the kill, so the test waits for the lock.
  const fs::path lock = home() / ".codex/thread-writer-locks" / (id + ".lock");
  EXPECT_TRUE(wait_until([&] {
    std::error_code ec;
    if (!fs::exists(lock, ec)) return true;
    base::UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;  // closing the descriptor releases it
  })) << lock;

  // The next turn resumes the thread: "exec … resume ID -- PROMPT".
  const string second = "second codex prompt";
  codex->resume_id = id;
  codex->send(second, {});
  const pid_t pid = *codex->child_pid();
  const std::vector<string> tail = {"resume", id, "--", second};
  std::vector<string> argv;
  // The program may replace its own image once more as it starts; its command line is
  // empty meanwhile.
  EXPECT_TRUE(wait_until([&] {
    argv = cmdline(pid);
    return std::search(argv.begin(), argv.end(), tail.begin(), tail.end()) != argv.end();
  })) << ::testing::PrintToString(argv);
  const auto resumed = poll_until(*codex, [](const std::vector<BridgeEvent>& all) {
    return std::any_of(all.begin(), all.end(), is_reconnecting) ||
           (!all.empty() && std::holds_alternative<event::TurnDone>(all.back()));
  });
  EXPECT_EQ(all_of<event::SessionId>(resumed), (std::vector<event::SessionId>{{id}}));
  EXPECT_EQ(all_of<event::TurnDone>(resumed).size(), 0u) << ::testing::PrintToString(testing::described(resumed));
  EXPECT_TRUE(rollout_holds({first, second})) << rollout << " " << ::testing::PrintToString(users);
  // A stop while it retries ends the turn and the whole process group.
  codex->interrupt();
  const auto stopped = all_of<event::TurnDone>(poll_until(*codex, until_turn_done()));
  ASSERT_FALSE(stopped.empty());
  EXPECT_EQ(stopped[0].error, std::nullopt);
  const auto stopped_at = ticks_since_boot();
  EXPECT_TRUE(wait_until([&] { return living_group_members(pid, stopped_at).empty(); }));
  codex.reset();

  const fs::path below = fs::relative(rollout, home() / ".codex/sessions");
  EXPECT_EQ(std::distance(below.begin(), below.end()), 4) << below;  // YYYY/MM/DD/rollout-….jsonl
  const auto listed = brackwin_core::relay_sessions::enumerate_cli(true);
  auto entry = std::find_if(listed.begin(), listed.end(), [&](const auto& e) { return e.id == "codex:" + id; });
  ASSERT_NE(entry, listed.end());
  EXPECT_EQ(entry->title, first);
  EXPECT_EQ(entry->project, project().string());
  EXPECT_EQ(entry->path, rollout);
}

}  // namespace
}  // namespace agent::bridge
