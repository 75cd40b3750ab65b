// The panes layer inside a real root view: the constructor brings a CLI pane back and
// its transcript follows from a worker, and the window's bridge step folds a live turn into the pane.
#include <gtest/gtest.h>

#include "agent/tests/bridge_fakes.h"
#include "brackwin/root_view.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/cli_sessions.h"
#include "brackwin_settings/settings.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

using agent::bridge::Provider;
using agent::bridge::testing::FakeAgents;
using brackwin_core::state::ChatRole;
using testing::WindowHarness;

TEST(PanesWindow, TheConstructorRestoresTheResumedTranscriptAndTheTickFoldsATurn) {
  FakeAgents fakes;
  fakes.script(Provider::Claude,
               "read\n"
               R"(out {"type":"stream_event","event":{"delta":{"type":"text_delta","text":"fine"}}})" "\n"
               R"(out {"type":"result","is_error":false})" "\n"
               "sleep 30000");
  const std::string root = fakes.cwd().string();
  testsupport::write_file(testsupport::test_home() / ".claude/projects" / brackwin_core::cli_sessions::claude_dir_name(root) /
                              "X.jsonl",
                          R"({"type":"user","message":{"role":"user","content":"earlier question"}})" "\n");
  testsupport::write_file(brackwin_settings::default_settings_file(),
                          R"({"pane_roots": [")" + root + R"("], "pane_mode": ["claude"], "pane_cli_session": ["claude:X"]})");
  WindowHarness h;
  h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
  h.options.cli_host = fakes.host();
  h.options.cli_installed = [](Provider) { return true; };
  auto* w = h.open_main();
  RootView& v = h.view(w);
  ASSERT_EQ(v.panes.panes[0].mode, PaneMode::Claude);
  // The transcript is read off the window's thread and put in place by a later tick.
  ASSERT_TRUE(agent::bridge::testing::wait_until([&] {
    h.app().advance_clock(50);
    h.app().run_until_idle();
    return !h.view(w).model.messages.empty();
  }));
  EXPECT_TRUE(v.panes.panes[0].cli_conversation);
  EXPECT_EQ(v.model.messages[0].text, "earlier question");

  h.with_view(w, [](RootView& view, RootCx&) { view.nb().bridge_send_with_images(view, 0, "how is it?", {}); });
  ASSERT_TRUE(agent::bridge::testing::wait_until([&] {
    h.app().advance_clock(50);
    h.app().run_until_idle();
    return !h.view(w).model.messages.empty() && h.view(w).model.messages.back().text == "fine";
  }));
  EXPECT_EQ(h.view(w).model.messages.back().role, ChatRole::Assistant);
}

}  // namespace
}  // namespace brackwin
