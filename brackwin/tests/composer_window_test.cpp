// The composer logic inside a real root view: prompts typed into the composer go to the
// scripted gateway on 127.0.0.1, a prompt typed during the turn is queued, and the
// window's tick streams the reply, ends the turn and sends the queued prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "agent/account_token_source.h"
#include "agent/tests/bridge_fakes.h"
#include "agent/tests/fake_gateway.h"
#include "brackwin/root_view.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/project_name.h"
#include "testsupport/testsupport.h"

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

// The numbered prompts of the long-conversation tests, and the gateway's answer to
// them: "answer NN" for the last user message's last "prompt NN".
std::string prompt_number(int k) { return fmt::format("{:02}", k); }

std::string answer_naming_its_prompt(const std::string& request_body) {
  std::string last_user;
  if (auto body = base::json::parse(request_body); body.ok()) {
    for (const auto& m : (*body)["messages"]) {
      if (m.value("role", "") == "user" && m["content"].is_string()) last_user = m["content"].get<std::string>();
    }
  }
  const size_t at = last_user.rfind("prompt ");
  return "answer " + (at == std::string::npos ? std::string("?") : last_user.substr(at + 7, 2));
}

// `text` as one streamed chunk, then the end of the reply.
void stream_whole_answer(testsupport::HttpConnection& c, const std::string& text) {
  c.start_chunked(200);
  c.chunk("data: " + base::json::compact(base::json::Json{{"choices", {{{"delta", {{"content", text}}}}}}}) + "\n\n");
  c.chunk("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
  c.chunk("data: [DONE]\n\n");
  c.end_chunked();
}

// Runs the window until pane 0 has no turn running and `done` holds.
bool until_turn_idle(WindowHarness& h, ui::Window* w, const std::function<bool(RootView&)>& done) {
  return agent::bridge::testing::wait_until([&] {
    h.app().advance_clock(50);
    h.app().run_until_idle();
    RootView& v = h.view(w);
    return !v.panes.panes[0].shared.running->load() && done(v);
  });
}

// Sends "prompt NN" and waits for its answer.
bool send_numbered_prompt(WindowHarness& h, ui::Window* w, int k) {
  h.type(w, "prompt " + prompt_number(k));
  h.key(w, "enter");
  return until_turn_idle(h, w, [&](RootView& v) {
    return !v.model.messages.empty() && v.model.messages.back().text == "answer " + prompt_number(k);
  });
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

// Compaction shortens what the model is sent, never what is stored. Thirty turns,
// /compact, one more turn, quit and start again: the session file holds every prompt
// and answer, the timeline shows the recent part and loads the rest, and the first
// request after the start carries no more of the earlier conversation than the last one
// before it.
TEST(ComposerWindow, CompactionKeepsTheWholeConversationAcrossARestart) {
  const std::string kSummary = "SUMMARY of the early work";
  agent_test::FakeGateway gw([&](const testsupport::HttpRequest& r, testsupport::HttpConnection& c) {
    // The answer names the prompt it answers: the last user message's last "prompt NN".
    std::string text = kSummary;
    if (r.body.find("context-compaction assistant") == std::string::npos) {
      text = answer_naming_its_prompt(r.body);
    }
    stream_whole_answer(c, text);
  });
  testsupport::TempDir project;
  const std::string root = project.path().string();
  // The pane works in `project`, and the settings say so for the next start.
  auto use_project = [&](WindowHarness& h, ui::Window* w) {
    h.with_view(w, [&](RootView& v, RootCx&) {
      v.model.set_pane_root(0, root);
      v.persist_settings();
    });
  };

  std::string label;
  std::string last_before;
  {
    WindowHarness h;
    auto* w = open_without_account(h);
    use_project(h, w);
    for (int k = 1; k <= 30; ++k) ASSERT_TRUE(send_numbered_prompt(h, w, k)) << k;
    h.type(w, "/compact");
    h.key(w, "enter");
    ASSERT_TRUE(until_turn_idle(h, w, [&](RootView& v) {
      return v.model.messages.back().text.find(kSummary) != std::string::npos;
    }));
    ASSERT_TRUE(send_numbered_prompt(h, w, 31));
    label = h.view(w).model.session_label;
    last_before = gw.requests().back().body;
    h.key(w, "q", {.cmd = true});
    h.app().run_until_idle();
    ASSERT_TRUE(h.app().quitting());
  }
  ASSERT_FALSE(label.empty());
  ASSERT_NE(last_before.find("prompt 31"), std::string::npos);

  // Every prompt and answer is on disk, the older part marked out of view.
  const std::string project_name = brackwin_core::state::project_name_from_root(root);
  const auto stored = brackwin_core::session::load_one_split(project_name, label);
  auto holds = [](const brackwin_core::state::Conversation& c, const std::string& text) {
    return std::any_of(c.begin(), c.end(), [&](const auto& m) { return m.text == text; });
  };
  for (int k = 1; k <= 31; ++k) {
    EXPECT_TRUE(holds(stored.messages, "prompt " + prompt_number(k))) << k;
    EXPECT_TRUE(holds(stored.messages, "answer " + prompt_number(k))) << k;
  }
  EXPECT_GT(stored.hidden, 0u);

  WindowHarness h;
  auto* w = open_without_account(h);
  {
    auto& m = h.view(w).model;
    ASSERT_EQ(m.pane_roots.at(0), root);
    // The recent part is shown, the older part waits behind "Load earlier messages".
    EXPECT_EQ(m.hidden_messages.size(), stored.hidden);
    EXPECT_FALSE(holds(m.messages, "prompt 01"));
    EXPECT_TRUE(holds(m.messages, "prompt 31"));
    EXPECT_EQ(m.session_label, label);
  }
  ASSERT_TRUE(send_numbered_prompt(h, w, 32));
  const std::string first_after = gw.requests().back().body;
  ASSERT_NE(first_after.find("prompt 32"), std::string::npos);
  for (int k = 1; k <= 30; ++k) {
    for (const std::string& text : {"prompt " + prompt_number(k), "answer " + prompt_number(k)}) {
      if (first_after.find(text) != std::string::npos) {
        EXPECT_NE(last_before.find(text), std::string::npos) << text << " was folded into the summary before";
      }
    }
  }
  // Loading earlier messages brings back the whole conversation, in order.
  h.with_view(w, [](RootView& v, RootCx&) {
    while (v.model.load_more() > 0) {
    }
  });
  const auto& shown = h.view(w).model.messages;
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "prompt 01");
  EXPECT_EQ(shown[1].text, "answer 01");
  for (int k = 1; k <= 32; ++k) EXPECT_TRUE(holds(shown, "prompt " + prompt_number(k))) << k;
}

// What the model works from after a start is the stored conversation, whatever is in
// view: a /compact whose summary never arrived (the window quit first) leaves all of it
// as the context, and /compact works on it; a finished one leaves its summary and the
// messages after it, also once every earlier message is loaded back into view.
TEST(ComposerWindow, AfterAStartTheModelWorksFromTheStoredConversation) {
  const std::string kSummary = "SUMMARY of prompts one to thirteen";
  auto hold = std::make_shared<std::atomic<bool>>(false);
  auto held = std::make_shared<std::atomic<bool>>(false);
  agent_test::FakeGateway gw([&, hold, held](const testsupport::HttpRequest& r, testsupport::HttpConnection& c) {
    std::string text = kSummary;
    if (r.body.find("context-compaction assistant") != std::string::npos) {
      // The summary is late: it comes only after the window has quit.
      held->store(hold->load());
      while (hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      text = answer_naming_its_prompt(r.body);
    }
    stream_whole_answer(c, text);
  });
  testsupport::TempDir project;
  const std::string root = project.path().string();
  auto quit = [](WindowHarness& h, ui::Window* w) {
    h.key(w, "q", {.cmd = true});
    h.app().run_until_idle();
    return h.app().quitting();
  };
  auto last_chat_request = [&] {
    const auto requests = gw.requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->body.find("context-compaction assistant") == std::string::npos) return it->body;
    }
    return std::string();
  };

  {
    WindowHarness h;
    auto* w = open_without_account(h);
    h.with_view(w, [&](RootView& v, RootCx&) {
      v.model.set_pane_root(0, root);
      v.persist_settings();
    });
    for (int k = 1; k <= 14; ++k) ASSERT_TRUE(send_numbered_prompt(h, w, k)) << k;
    hold->store(true);
    h.type(w, "/compact");
    h.key(w, "enter");
    ASSERT_TRUE(agent::bridge::testing::wait_until([&] { return held->load(); }));
    // The view already keeps only the recent part in sight.
    EXPECT_FALSE(h.view(w).model.hidden_messages.empty());
    ASSERT_TRUE(quit(h, w));
  }
  hold->store(false);

  {
    WindowHarness h;
    auto* w = open_without_account(h);
    ASSERT_TRUE(send_numbered_prompt(h, w, 15));
    const std::string sent = last_chat_request();
    for (int k = 1; k <= 14; ++k) {
      EXPECT_NE(sent.find("\"prompt " + prompt_number(k) + "\""), std::string::npos) << k;
      EXPECT_NE(sent.find("\"answer " + prompt_number(k) + "\""), std::string::npos) << k;
    }
    EXPECT_EQ(sent.find(kSummary), std::string::npos);
    // The whole stored conversation is there to compact.
    h.type(w, "/compact");
    h.key(w, "enter");
    ASSERT_TRUE(until_turn_idle(h, w, [&](RootView& v) {
      return v.model.messages.back().text.find(kSummary) != std::string::npos;
    }));
    ASSERT_TRUE(send_numbered_prompt(h, w, 16));
    ASSERT_TRUE(quit(h, w));
  }

  WindowHarness h;
  auto* w = open_without_account(h);
  h.with_view(w, [](RootView& v, RootCx&) {
    while (v.model.load_more() > 0) {
    }
  });
  ASSERT_EQ(h.view(w).model.messages.front().text, "prompt 01");
  ASSERT_TRUE(send_numbered_prompt(h, w, 17));
  const std::string sent = last_chat_request();
  EXPECT_NE(sent.find(kSummary), std::string::npos) << sent;
  for (int k = 1; k <= 13; ++k) {
    EXPECT_EQ(sent.find("prompt " + prompt_number(k)), std::string::npos) << k << " was folded into the summary";
    EXPECT_EQ(sent.find("answer " + prompt_number(k)), std::string::npos) << k << " was folded into the summary";
  }
  for (int k = 14; k <= 17; ++k) EXPECT_NE(sent.find("prompt " + prompt_number(k)), std::string::npos) << k;
  for (int k = 14; k <= 16; ++k) EXPECT_NE(sent.find("\"answer " + prompt_number(k) + "\""), std::string::npos) << k;
}

}  // namespace
}  // namespace brackwin
