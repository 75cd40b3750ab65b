// The real pairing entries of the neighbour table on a window: the pair button turns
// remote access on, saves it, starts the node and a request; the modal's close ends the
// admission window.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "agent/model/token_source.h"
#include "auth/http.h"
#include "braklog/braklog.h"
#include "brackwin/relay_node/relay_node.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/i18n/i18n.h"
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

// The pair button with the real opening and a request that leaves its slot to the test.
struct PairingWindow {
  WindowHarness h;
  ui::Window* w = nullptr;
  std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);
  std::function<void(PairingSlot&)> answer;  // what a request leaves in the slot, if anything
  // Set: runs as the request instead, with the window's slot.
  std::function<void(const std::shared_ptr<PairingSlot>&)> request;

  PairingWindow() {
    braklog::init();
    Neighbours n = testing::recording_neighbours(h.calls);
    Neighbours real = real_neighbours();
    n.open_pair_panel = real.open_pair_panel;
    n.close_admission = real.close_admission;
    n.request_pair_code = [this](RootView& v) {
      ++*requests;
      if (request) return request(v.relay.pairing_slot);
      if (!answer) return;
      std::lock_guard lock(v.relay.pairing_slot->mutex);
      answer(*v.relay.pairing_slot);
    };
    h.options.neighbours = std::make_shared<const Neighbours>(n);
    w = h.open_main();
    h.with_view(w, [](RootView& v, RootCx&) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.remote_access = true;  // the node is another test's business
    });
    h.advance(100);
  }
  void open() {
    h.with_view(w, [&](RootView& v, RootCx& cx) { v.nb().open_pair_panel(v, *w, cx); });
  }
};

TEST(PairingOverlay, WithoutAnAccountServiceItSaysSoInTheFirstFrame) {
  testsupport::ScopedEnv billing("BRACKWIN_BILLING", std::nullopt);
  testsupport::ScopedEnv billing_url("BILLING_URL", std::nullopt);
  PairingWindow f;
  f.open();
  f.h.advance(16);  // one frame
  const auto lang = f.h.view(f.w).model.lang;
  EXPECT_TRUE(f.w->find("pair-no-service").has_value()) << f.w->dump_tree();
  EXPECT_NE(f.w->dump_tree().find(std::string(brackwin_core::i18n::t(lang, "pair.no_service")).substr(0, 20)),
            std::string::npos);
  EXPECT_FALSE(f.w->find("pair-generating").has_value());
  EXPECT_FALSE(f.w->find("pair-retry").has_value());
}

TEST(PairingOverlay, AFailedRequestOrNoCodeIn15SecondsShowsWhyAndARetryThatAsksAgain) {
  testsupport::ScopedEnv billing("BRACKWIN_BILLING", "http://127.0.0.1:9");
  struct Case {
    const char* why;
    std::function<void(PairingSlot&)> answer;
    double wait_ms;
    std::string reason;
  };
  const Case cases[] = {
      {"the request failed",
       [](PairingSlot& s) {
         s.text = "";
         s.failure = relay_node::PairFailure::Failed;
         s.reason = "not_logged_in";
       },
       100, "not_logged_in"},
      {"no answer at all", nullptr, 15'000,
       std::string(brackwin_core::i18n::t(brackwin_core::i18n::Lang::Korean, "pair.no_answer"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    PairingWindow f;
    f.h.with_view(f.w, [](RootView& v, RootCx&) { v.model.lang = brackwin_core::i18n::Lang::Korean; });
    f.answer = c.answer;
    f.open();
    f.h.advance(c.wait_ms - 100);
    if (!c.answer) {
      EXPECT_TRUE(f.w->find("pair-generating").has_value()) << "still waiting before 15 s";
    }
    f.h.advance(200);
    EXPECT_FALSE(f.w->find("pair-generating").has_value());
    ASSERT_TRUE(f.w->find("pair-failed").has_value()) << f.w->dump_tree();
    EXPECT_NE(f.w->dump_tree().find(brackwin_core::i18n::tf(brackwin_core::i18n::Lang::Korean, "pair.failed", c.reason)),
              std::string::npos);
    ASSERT_TRUE(f.w->find("pair-retry").has_value());

    // Try again: a new request, the waiting text until it answers, and its code shown.
    f.answer = [](PairingSlot& s) { s.text = "K7Q2XW"; };
    ui::headless::click(*f.w, f.w->find("pair-retry")->bounds.center());
    f.h.advance(50);
    EXPECT_EQ(*f.requests, 2);
    EXPECT_FALSE(f.w->find("pair-failed").has_value());
    EXPECT_EQ(f.h.view(f.w).relay.pairing_text, "K7Q2XW");
  }
}

// The request's failure at the account service reads in the window's language,
// worded from the kind the client tells; the reason kept and logged stays as it was.
TEST(PairingOverlay, TheServicesFailureReadsInTheWindowsLanguage) {
  testsupport::ScopedEnv billing("BRACKWIN_BILLING", "http://127.0.0.1:9");
  struct Tokens : agent::TokenSource {
    base::Result<std::string> access_token_at(int64_t) override { return std::string("tok"); }
    bool configured() const override { return true; }
  };
  struct Case {
    const char* what;
    brackwin_core::i18n::Lang lang;
    int status;
    std::string body;
    std::string shown;  // before the system's text, for the kinds that carry one
    std::string kept;
  };
  const Case cases[] = {
      {"error status, English", brackwin_core::i18n::Lang::English, 500, "{}",
       "⚠ Couldn't get a pairing code: the account service answered with an error (HTTP 500)", "빌링 서버 요청 실패"},
      {"error status, German", brackwin_core::i18n::Lang::German, 502, "{}",
       "⚠ Kopplungscode nicht erhalten: der Kontodienst hat mit einem Fehler geantwortet (HTTP 502)",
       "빌링 서버 요청 실패"},
      {"no JSON, German", brackwin_core::i18n::Lang::German, 200, "<html>",
       "⚠ Kopplungscode nicht erhalten: die Antwort des Kontodienstes war nicht lesbar (", "빌링 응답 파싱 실패"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::HttpServer account([&c](const testsupport::HttpRequest&, testsupport::HttpConnection& conn) {
      conn.respond(c.status, c.body, {}, "application/json");
    });
    PairingWindow f;
    f.h.with_view(f.w, [&](RootView& v, RootCx&) { v.model.lang = c.lang; });
    f.request = [&](const std::shared_ptr<PairingSlot>& slot) {
      relay_node::PairCodeOptions options;
      options.tokens = std::make_shared<Tokens>();
      options.node_id = [] { return std::string(64, 'c'); };
      options.base = [url = account.url()] { return url; };
      options.http = std::make_shared<auth::ServiceHttp>(std::chrono::seconds(5));
      options.on_code = [](const std::string&) {};
      relay_node::run_pair_code_request(slot, options);
    };
    const std::string log_line = "pair code 발급 실패: " + c.kept;
    const size_t logged_before = testing::logged(log_line);
    f.open();
    f.h.advance(100);
    ASSERT_TRUE(f.w->find("pair-failed").has_value()) << f.w->dump_tree();
    const RelayState& relay = f.h.view(f.w).relay;
    EXPECT_EQ(relay.pairing_reason, c.kept);
    ASSERT_TRUE(relay.pairing_cause.has_value());
    const bool open_ended = c.shown.ends_with("(");
    if (open_ended) {
      EXPECT_FALSE(relay.pairing_cause->detail.empty());
    }
    EXPECT_EQ(testing::drawn_text(*f.w, "pair-failed"),
              open_ended ? c.shown + relay.pairing_cause->detail + ")" : c.shown);
    EXPECT_EQ(testing::logged(log_line), logged_before + 1);
  }
}

}  // namespace
}  // namespace brackwin
