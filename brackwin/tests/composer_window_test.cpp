// The composer logic inside a real root view: prompts typed into the composer go to the
// scripted gateway on 127.0.0.1, a prompt typed during the turn is queued, and the
// window's tick streams the reply, ends the turn and sends the queued prompt.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/account_token_source.h"
#include "agent/tests/bridge_fakes.h"
#include "agent/tests/fake_gateway.h"
#include "brackwin/root_view.h"
#include "brackwin/tests/harness.h"

namespace brackwin {
namespace {

using brackwin_core::state::ChatRole;
using testing::WindowHarness;

// The main window with the real send road and no account service: turns go without a
// token. The first-run guide is put away: while it shows, it has the keys.
ui::Window* open_without_account(WindowHarness& h) {
  h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
  auto* w = h.open_main();
  h.with_view(w, [](RootView& v, RootCx&) {
    v.settings.onboarding = false;
    v.composer.tokens = std::make_shared<agent::AccountTokenSource>(
        std::make_shared<auth::Account>(v.shell.project_root / "account.json", "", nullptr));
  });
  return w;
}

TEST(ComposerWindow, TheTickStreamsTheReplyAndSendsTheQueuedPrompt) {
  // Each answer streams "Hi ", waits until the test has seen it in the window, then
  // streams the rest.
  std::atomic<bool> seen{false};
  agent_test::FakeGateway gw([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.start_chunked(200);
    c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"Hi \"}}]}\n\n");
    agent::bridge::testing::wait_until([&] { return seen.load(); });
    c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"there\"}}]}\n\n");
    c.chunk("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
    c.chunk("data: [DONE]\n\n");
    c.end_chunked();
  });
  WindowHarness h;
  auto* w = open_without_account(h);

  h.type(w, "first");
  h.key(w, "enter");
  ASSERT_EQ(h.view(w).model.messages.size(), 2u);
  h.type(w, "second");
  h.key(w, "enter");
  EXPECT_EQ(h.view(w).panes.panes[0].queued, "second");
  EXPECT_EQ(h.view(w).model.draft, "");

  const auto tick = [&] {
    h.app().advance_clock(50);
    h.app().run_until_idle();
  };
  ASSERT_TRUE(agent::bridge::testing::wait_until([&] {
    tick();
    const auto& m = h.view(w).model.messages;
    return m.size() == 2 && m.back().text == "Hi ";
  }));
  seen = true;
  ASSERT_TRUE(agent::bridge::testing::wait_until([&] {
    tick();
    const auto& m = h.view(w).model.messages;
    return m.size() == 4 && m.back().text == "Hi there" && !h.view(w).panes.panes[0].shared.running->load();
  }));
  const auto& m = h.view(w).model.messages;
  EXPECT_EQ(m[0].text, "first");
  EXPECT_EQ(m[1].text, "Hi there");
  EXPECT_EQ(m[2].text, "second");
  EXPECT_EQ(m[2].role, ChatRole::User);
  EXPECT_FALSE(h.view(w).panes.panes[0].queued);
  // The queued prompt went as a turn of its own, carrying the first one.
  bool carried = false;
  for (const auto& request : gw.requests()) {
    carried |= request.body.find("first") != std::string::npos && request.body.find("second") != std::string::npos;
  }
  EXPECT_TRUE(carried);
}

TEST(ComposerWindow, WithoutAGatewayEnterSaysWhyWithTheInstalledAgentsAtOnce) {
  WindowHarness h;
  // After the harness, which points the gateway at a closed local port.
  testsupport::ScopedEnv relay("BRACKWIN_RELAY", std::nullopt);
  h.options.cli_installed = [](agent::bridge::Provider p) { return p == agent::bridge::Provider::Claude; };
  auto* w = open_without_account(h);
  const uint64_t renders = w->render_count();
  h.type(w, "fix the build");
  h.key(w, "enter");
  // The frame the key asked for already shows it; no tick has run.
  EXPECT_GT(w->render_count(), renders);
  ASSERT_TRUE(w->find("no-gateway-notice").has_value()) << w->dump_tree();
  EXPECT_TRUE(w->find("no-gateway-claude/0").has_value());
  EXPECT_FALSE(w->find("no-gateway-codex/0").has_value()) << "not installed";
  EXPECT_EQ(h.view(w).model.draft, "fix the build");
  EXPECT_TRUE(h.view(w).model.messages.empty());
  EXPECT_FALSE(h.view(w).panes.panes[0].shared.running->load());
}

TEST(ComposerWindow, StopEndsATurnWhoseGatewayNeverAnswers) {
  // The gateway takes the request and never answers; were Stop not heard, the turn would
  // wait for the 75 s read time-out and then retry.
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  agent_test::FakeGateway gw([arrived, release](const testsupport::HttpRequest&, testsupport::HttpConnection&) {
    arrived->store(true);
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  WindowHarness h;
  auto* w = open_without_account(h);
  h.type(w, "hello");
  h.key(w, "enter");
  ASSERT_TRUE(agent::bridge::testing::wait_until([&] { return arrived->load(); }));
  h.with_view(w, [](RootView& v, RootCx&) { v.nb().stop_agent(v); });
  const bool ended = agent::bridge::testing::wait_until(
      [&] { return !h.view(w).panes.panes[0].shared.running->load(); }, std::chrono::seconds(20));
  release->store(true);
  ASSERT_TRUE(ended);
  h.app().advance_clock(50);
  h.app().run_until_idle();
  const auto& m = h.view(w).model.messages;
  ASSERT_EQ(m.size(), 2u);
  EXPECT_NE(m[1].text.find("⏹"), std::string::npos) << m[1].text;
  EXPECT_EQ(m[1].text.find("⚠"), std::string::npos) << m[1].text;
}

}  // namespace
}  // namespace brackwin
