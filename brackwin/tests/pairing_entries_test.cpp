// The real pairing entries of the neighbour table on a window: the pair button turns
// remote access on, saves it, starts the node and a request; the modal's close ends the
// admission window.

#include <gtest/gtest.h>

#include <thread>

#include "braklog/braklog.h"
#include "brackwin/relay_node/relay_node.h"
#include "brackwin/tests/harness.h"
#include "brackwin_settings/settings.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

using testing::WindowHarness;

TEST(PairingEntries, ThePairButtonTurnsRemoteAccessOnAndAsksForACode) {
  braklog::init();
  testsupport::HttpServer account([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.respond(200, R"({"code":"K7Q2"})", {}, "application/json");
  });
  testsupport::ScopedEnv billing("BRACKWIN_BILLING", account.url());
  WindowHarness h;
  Neighbours n = testing::recording_neighbours(h.calls);
  Neighbours real = real_neighbours();
  n.open_pair_panel = real.open_pair_panel;
  n.request_pair_code = real.request_pair_code;
  n.close_admission = real.close_admission;
  h.options.neighbours = std::make_shared<const Neighbours>(n);
  auto* w = h.open_main();
  h.advance(200);
  ASSERT_FALSE(h.view(w).model.remote_access);

  h.with_view(w, [&](RootView& v, RootCx& cx) { v.nb().open_pair_panel(v, *w, cx); });
  EXPECT_TRUE(h.view(w).relay.pairing);
  EXPECT_TRUE(h.view(w).model.remote_access);
  EXPECT_TRUE(brackwin_settings::Settings::load(brackwin_settings::default_settings_file()).remote_access);
  EXPECT_TRUE(relay_node::remote_allowed());
  // The node starts on a thread of its own; the test ends only once it is up, so the
  // process never exits while the node is still reading its key from this test's folder.
  for (int i = 0; i < 1000 && relay_node::NODE_ID.get().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(relay_node::NODE_ID.get().empty());
  // Nobody is signed in here: the request ends without a code and the modal keeps waiting.
  for (int i = 0; i < 500 && testing::logged("pair code 발급 실패: not_logged_in") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::logged("pair code 발급 실패: not_logged_in"), 1u);
  EXPECT_TRUE(account.requests().empty());
  h.advance(100);
  EXPECT_EQ(h.view(w).relay.pairing_text, "");

  relay_node::open_admission();
  h.with_view(w, [](RootView& v, RootCx&) { v.nb().close_admission(v); });
  EXPECT_FALSE(relay_node::admission_open());
}

}  // namespace
}  // namespace brackwin
