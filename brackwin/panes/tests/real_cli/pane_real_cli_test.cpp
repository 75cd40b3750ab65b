// A pane whose agent is the real `claude` from the pinned npm package, offline in a
// temporary HOME (the test main's): what the pane shows when the program refuses to
// start, and the sign-in prompt its first answer opens when nobody is signed in.

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "agent/tests/bridge_fakes.h"
#include "agent/tests/real_cli/real_agents.h"
#include "braklog/braklog.h"
#include "brackwin/panes/bridge_sync.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin/panes/tests/pane_fixture.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
using namespace brackwin::testing;
using agent::bridge::testing::offline_env;
using agent::bridge::testing::real_agent;
using agent::bridge::testing::RefusingPort;
using agent::bridge::testing::wait_until;

// A one-pane window whose Claude is the real program, kept offline.
struct RealClaudePane : PaneFixture {
  testsupport::TempDir dir;
  RefusingPort port;

  RealClaudePane() : PaneFixture(1) {
    braklog::init();
    fs::create_directories(dir.path() / "bin");
    fs::create_directories(dir.path() / "project");
    fs::create_symlink(real_agent(Provider::Claude), dir.path() / "bin" / "claude");
    seams.cli_installed = [](Provider) { return true; };
    seams.cli_host = agent::bridge::CliHost{
        [bin = (dir.path() / "bin").string(), p = port.port()](base::process::Command& c) { offline_env(c, bin, p); },
        [] { return std::optional<std::string>(); }};
    model.pane_roots[0] = (dir.path() / "project").string();
  }
  bool sync_until(const std::function<bool()>& done) {
    return wait_until([&] {
      auto win = w();
      sync_bridges(win);
      return done();
    }, std::chrono::seconds(60));
  }
};

class RealClaude : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fs::exists(real_agent(Provider::Claude))) return;
    if (testsupport::in_ci()) GTEST_FAIL() << "missing " << real_agent(Provider::Claude);
    GTEST_SKIP() << real_agent(Provider::Claude) << " not installed; run scripts/install-deps.sh";
  }
};

TEST_F(RealClaude, ARefusalToStartShowsItsReasonAtOnceAndNoStartLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "the program refuses its default mode only as root";
  RealClaudePane f;
  auto w = f.w();
  set_pane_mode(w, 0, PaneMode::Claude);
  ASSERT_TRUE(f.panes.panes[0].bridge);
  const std::string reason =
      "--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons";
  // The reason, and the control that lifts it.
  const std::string shown =
      brackwin_core::i18n::tf2(f.model.lang, "cli.start_failed", "Claude", reason) + "\n" +
      brackwin_core::i18n::tf(f.model.lang, "cli.perm.refused_as_root", cli_perm_label(f.model.lang, 2));
  ASSERT_TRUE(f.sync_until([&] { return !f.model.messages.empty() && f.model.messages.back().text == shown; }))
      << ::testing::PrintToString(f.model.messages.size());
  for (const auto& m : f.model.messages) EXPECT_NE(m.text, cli_start_note(f.model.lang, Provider::Claude));
  EXPECT_EQ(f.model.messages.size(), 1u);
  EXPECT_FALSE(f.panes.login_prompt);
}

TEST_F(RealClaude, OfflineWithoutAnAccountTheFirstPromptOpensTheSignInPrompt) {
  RealClaudePane f;
  auto w = f.w();
  set_pane_mode(w, 0, PaneMode::Claude);
  ASSERT_TRUE(f.panes.panes[0].bridge);
  // A mode the program runs in whoever starts it; as root the first process refused its
  // default mode, and the prompt starts the next one in this mode once it has gone.
  f.panes.panes[0].bridge->set_perm(0);
  if (::geteuid() == 0) {
    ASSERT_TRUE(f.sync_until([&] {
      return !f.model.messages.empty() && f.model.messages.back().text.starts_with("❌ Claude");
    }));
  }
  bridge_send_with_images(w, 0, "hello", {});
  ASSERT_TRUE(f.sync_until([&] { return f.panes.login_prompt.has_value(); }));
  EXPECT_EQ(f.panes.login_prompt, Provider::Claude);
  // The answer is the sign-in notice, not a plain reply.
  bool noticed = false;
  for (const auto& m : f.model.messages) {
    noticed |= m.text.find("🔐") != std::string::npos;
    EXPECT_EQ(m.text.find("Not logged in · Please run /login"), std::string::npos) << m.text;
  }
  EXPECT_TRUE(noticed);
}

// A Codex pane over the real program offline: one line per message of the agent with
// its count, no log record, and the turn over with what to do once it waits for the
// network.
TEST(RealCodex, OfflineTheTurnEndsWithOneLinePerMessage) {
  if (!fs::exists(real_agent(Provider::Codex))) {
    if (testsupport::in_ci()) GTEST_FAIL() << "missing " << real_agent(Provider::Codex);
    GTEST_SKIP() << real_agent(Provider::Codex) << " not installed; run scripts/install-deps.sh";
  }
  RealClaudePane f;
  fs::create_symlink(real_agent(Provider::Codex), f.dir.path() / "bin" / "codex");
  f.model.lang = brackwin_core::i18n::Lang::English;
  auto w = f.w();
  set_pane_mode(w, 0, PaneMode::Codex);
  ASSERT_TRUE(f.panes.panes[0].bridge);
  bridge_send_with_images(w, 0, "hello", {});
  ASSERT_TRUE(f.sync_until([&] { return !pane_busy(f.panes, 0); }));
  const std::string reply = f.model.messages.back().text;
  EXPECT_TRUE(reply.starts_with("\n⚠️ Codex: Reconnecting... ")) << reply;
  EXPECT_NE(reply.find(" ×"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("ERROR"), std::string::npos) << reply;
  const std::string end = brackwin_core::i18n::tf2(f.model.lang, "cli.offline", "Codex", "");
  EXPECT_NE(reply.find(end.substr(0, end.find('('))), std::string::npos) << reply;
  // One line per distinct message: no line repeats.
  std::set<std::string> lines;
  std::istringstream in(reply);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    EXPECT_TRUE(lines.insert(line).second) << line;
  }
  EXPECT_FALSE(f.panes.login_prompt);
}

}  // namespace
}  // namespace brackwin
