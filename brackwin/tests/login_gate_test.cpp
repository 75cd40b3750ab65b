// The sign-in gate: drawing it, signing in through it against the fake account service
// on 127.0.0.1, the link back to the approval page, and signing out.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "auth/sign_in.h"
#include "auth/tests/fake_account_service.h"
#include "brackwin/settings/login_gate.h"
#include "brackwin/shell/frame.h"
#include "brackwin/tests/harness.h"
#include "brackwin/tests/planner_support.h"
#include "brackwin_core/i18n/i18n.h"
#include "braklog/braklog.h"
#include "ui/headless.h"

namespace brackwin {
namespace {

using testing::WindowHarness;
using testing::hex;
using Reply = auth::testing::FakeAccountService::Reply;
using Request = testsupport::HttpRequest;
namespace fs = std::filesystem;
namespace i18n = brackwin_core::i18n;

// The gate is drawn in English: the waiting text as the catalogue words it.
std::string code_coming() { return std::string(i18n::t(i18n::Lang::English, "login.code_coming")); }
using namespace std::chrono_literals;

// A door a thread waits at until the test opens it.
struct Valve {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = true;

  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
  void set(bool value) {
    {
      std::lock_guard lock(mutex);
      open = value;
    }
    cv.notify_all();
  }
};

// The addresses handed to the window's opener.
struct Opened {
  std::mutex mutex;
  std::vector<std::string> urls;
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return urls;
  }
};

// The recording table with the real gate, a settings layer and a sidebar button that
// record their clicks.
std::shared_ptr<const Neighbours> gate_table(const std::shared_ptr<testing::Calls>& calls) {
  Neighbours n = testing::recording_neighbours(calls);
  n.render_login_gate = render_login_gate;
  n.render_sidebar = [calls](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
    return ui::div().w(ui::px(260)).h_full().child(
        ui::div().id("under-btn").w(ui::px(200)).h(ui::px(30)).on_click(
            [calls](const ui::ClickEvent&, ui::Window&, ui::App&) { calls->log.push_back("under-btn"); }));
  };
  n.render_settings = [calls](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
    return ui::div().id("settings-layer").absolute().inset(ui::px(0)).occlude().child(
        ui::div().id("settings-btn").size_full().on_click(
            [calls](const ui::ClickEvent&, ui::Window&, ui::App&) { calls->log.push_back("settings-btn"); }));
  };
  return std::make_shared<const Neighbours>(std::move(n));
}

// A main window over the fake service, with a recording opener and a sleeper that
// returns at once unless the test closes `poll_valve`.
struct Gate {
  auth::testing::FakeAccountService service;
  testsupport::ScopedEnv billing;
  testsupport::ScopedEnv no_keychain{"BRACKWIN_NO_KEYCHAIN", "1"};
  std::shared_ptr<Opened> opened = std::make_shared<Opened>();
  std::shared_ptr<Valve> poll_valve = std::make_shared<Valve>();
  std::shared_ptr<Valve> start_valve = std::make_shared<Valve>();
  // Closed: the poll request gets no answer until the test opens it.
  std::shared_ptr<Valve> reply_valve = std::make_shared<Valve>();
  WindowHarness h;
  ui::Window* w = nullptr;

  explicit Gate(int approve_after = 1, std::optional<std::string> base = std::nullopt)
      : service(approve_after), billing("BRACKWIN_BILLING", base ? *base : service.url() + "/") {
    h.options.neighbours = gate_table(h.calls);
    // Signed out, whatever an earlier window of this process stored.
    fs::remove(auth::default_account_file());
    w = h.open_main();
    fake_outside(w);
  }
  ~Gate() {
    // No attempt may outlive the service and the environment it reads.
    poll_valve->set(true);
    start_valve->set(true);
    reply_valve->set(true);
    settle();
    threads_end();
  }
  // The window's sign-in threads open pages into `opened` and sleep at `poll_valve`.
  void fake_outside(ui::Window* window) {
    h.with_view(window, [this](RootView& v, RootCx&) {
      v.model.composer_focus = false;
      v.settings.sign_in.open_url = [o = opened](const std::string& url) {
        std::lock_guard lock(o->mutex);
        o->urls.push_back(url);
      };
      v.settings.sign_in.sleep = [valve = poll_valve](std::chrono::seconds) { valve->wait(); };
    });
  }

  RootView& view() { return h.view(w); }
  LoginUi login() { return view().settings.login->snapshot(); }
  // Waits (in real time: the attempt runs on its own thread) until `done` holds.
  bool wait_for(const std::function<bool(const LoginUi&)>& done) {
    for (int i = 0; i < 2000; ++i) {
      if (done(login())) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool settle() { return wait_for([](const LoginUi& ui) { return !ui.busy; }); }
  // Closes the start request until the test opens `start_valve`, then answers `reply`.
  void hold_start(Reply reply) {
    start_valve->set(false);
    service.on("/auth/device/start", [valve = start_valve, reply](const Request&) {
      valve->wait();
      return reply;
    });
  }
  // Every poll waits at `reply_valve`, then answers `reply`; `polls_out` counts the polls
  // that came.
  std::shared_ptr<std::atomic<int>> polls_out = std::make_shared<std::atomic<int>>(0);
  void hold_polls(Reply reply) {
    reply_valve->set(false);
    service.on("/auth/device/poll", [valve = reply_valve, polls = polls_out, reply](const Request&) {
      ++*polls;
      valve->wait();
      return reply;
    });
  }
  // Until every sign-in thread of the window's record has ended.
  bool threads_end() {
    for (int i = 0; i < 2000; ++i) {
      if (view().settings.login->threads.load() == 0) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // One tick of the window.
  void tick() { h.advance(50); }
  std::string tree() { return w->dump_tree(); }
  bool shows(const std::string& text) { return tree().find("text=\"" + text + "\"") != std::string::npos; }
  bool has(const std::string& id) { return w->find(id).has_value(); }
  ui::Bounds at(const std::string& id) {
    auto e = w->find(id);
    EXPECT_TRUE(e.has_value()) << id << "\n" << tree();
    return e ? e->bounds : ui::Bounds{};
  }
  // The colour of the text drawn directly inside the element with this id.
  std::string line_of(const std::string& id) {
    std::istringstream lines(tree());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find("#" + id + " ") != std::string::npos || line.find(">" + id + " ") != std::string::npos)
        return line;
    }
    return "<missing " + id + ">";
  }
  std::string text_line_after(const std::string& id) {
    std::istringstream lines(tree());
    std::string line;
    bool seen = false;
    while (std::getline(lines, line)) {
      if (seen && line.find(" text=\"") != std::string::npos) return line;
      if (line.find("#" + id + " ") != std::string::npos || line.find(">" + id + " ") != std::string::npos)
        seen = true;
    }
    return "<no text after " + id + ">";
  }
  void set_login(const LoginUi& ui) {
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      {
        std::lock_guard lock(v.settings.login->mutex);
        v.settings.login->ui = ui;
      }
      cx.notify();
    });
  }
};

const std::string kBase = "Brackwin";

// ---- Sign-in through the gate ----

TEST(LoginGate, AnAttemptThatEndsBadlyShowsItsReasonAboveTheButton) {
  struct Case {
    const char* what;
    std::string path;
    Reply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"start answers 500", "/auth/device/start", {500, R"({"error":"boom"})"},
       "Could not start sign-in: the account service answered with an error (HTTP 500)"},
      {"poll denied", "/auth/device/poll", {200, R"({"status":"denied"})"},
       "The sign-in was refused on the approval page."},
      {"poll answers 500", "/auth/device/poll", {500, "{}"},
       "Could not check the sign-in: the account service answered with an error (HTTP 500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gate g;
    ASSERT_TRUE(g.has("login-gate"));
    g.service.on(c.path, [reply = c.reply](const Request&) { return reply; });
    ASSERT_TRUE(g.h.click(g.w, "login-btn"));
    ASSERT_TRUE(g.settle());
    g.tick();
    EXPECT_EQ(g.login().status, "failed");
    EXPECT_TRUE(g.shows(c.error)) << g.tree();
    ASSERT_TRUE(g.has("login-btn"));
    EXPECT_LT(g.at("login-error").y, g.at("login-btn").y);
    EXPECT_TRUE(g.shows("Sign in / Sign up"));
    // The reason stays until the next click clears it.
    g.tick();
    EXPECT_TRUE(g.shows(c.error));
    g.service.on(c.path, {});
    g.poll_valve->set(false);
    ASSERT_TRUE(g.h.click(g.w, "login-btn"));
    g.tick();
    EXPECT_FALSE(g.has("login-error"));
  }
}

TEST(LoginGate, TheCodeComesAfterTheWaitingTextAndWithoutAPageNoLinkShows) {
  Gate g;
  g.poll_valve->set(false);
  g.hold_start({200, R"({"deviceCode":"d1","userCode":"WXYZ-1234","intervalSec":1})"});
  ASSERT_TRUE(g.h.click(g.w, "login-btn"));
  g.tick();
  EXPECT_TRUE(g.shows(code_coming())) << g.tree();
  EXPECT_TRUE(g.shows("Approve the code below in your browser"));
  EXPECT_FALSE(g.has("login-btn"));
  g.start_valve->set(true);
  ASSERT_TRUE(g.wait_for([](const LoginUi& ui) { return ui.status == "pending"; }));
  g.tick();
  EXPECT_TRUE(g.shows("WXYZ-1234")) << g.tree();
  EXPECT_FALSE(g.shows(code_coming()));
  EXPECT_FALSE(g.has("verify-url"));
  EXPECT_TRUE(g.opened->get().empty());
}

TEST(LoginGate, AnApprovedAttemptLiftsTheGateAtTheNextTickWithOneRender) {
  Gate g(3);  // "pending" twice, then "approved"
  ASSERT_TRUE(g.h.click(g.w, "login-btn"));
  ASSERT_TRUE(g.settle());
  ASSERT_EQ(g.login().status, "approved");
  EXPECT_EQ(g.service.count("/auth/device/poll"), 3u);
  // Drawn before the tick has seen it: the idle body without an error.
  g.h.with_view(g.w, [](RootView&, RootCx& cx) { cx.notify(); });
  EXPECT_TRUE(g.has("login-btn"));
  EXPECT_FALSE(g.has("login-error"));
  const auto renders = g.w->render_count();
  g.tick();
  EXPECT_TRUE(g.view().settings.signed_in);
  EXPECT_EQ(g.w->render_count() - renders, 1u);
  EXPECT_FALSE(g.has("login-gate")) << g.tree();
  const auto record = auth::Account::runtime().read();
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->access.empty());
  EXPECT_EQ(record->refresh, "refresh-1");
}

TEST(LoginGate, ASecondClickWhileBusyStartsNothing) {
  Gate g;
  g.hold_start({500, "{}"});
  ASSERT_TRUE(g.h.click(g.w, "login-btn"));
  // No redraw yet: the button is still where it was.
  ASSERT_TRUE(g.h.click(g.w, "login-btn"));
  g.h.with_view(g.w, [](RootView& v, RootCx&) { v.start_login(); });
  g.start_valve->set(true);
  ASSERT_TRUE(g.settle());
  EXPECT_EQ(g.service.count("/auth/device/start"), 1u);
}

TEST(LoginGate, TheReopenLinkHandsTheServicesPageToTheOpener) {
  Gate g;
  g.poll_valve->set(false);
  ASSERT_TRUE(g.h.click(g.w, "login-btn"));
  ASSERT_TRUE(g.wait_for([](const LoginUi& ui) { return ui.status == "pending"; }));
  g.tick();
  const std::string page = g.service.url() + "/device?c=WXYZ-1234";
  ASSERT_EQ(page.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(g.opened->get(), std::vector<std::string>{page});
  EXPECT_TRUE(g.shows("Reopen approval page"));
  ASSERT_TRUE(g.h.click(g.w, "verify-url"));
  EXPECT_EQ(g.opened->get(), (std::vector<std::string>{page, page}));
}

TEST(LoginGate, APageThatIsNotSafeToOpenShowsNoLinkAndOpensNothing) {
  for (const std::string url : {"http://a@127.0.0.1/x", "ftp://127.0.0.1/x"}) {
    SCOPED_TRACE(url);
    Gate g;
    g.poll_valve->set(false);
    g.service.on("/auth/device/start", [url](const Request&) {
      return Reply{200, R"({"deviceCode":"d1","userCode":"WXYZ-1234","verifyUrl":")" + url + R"("})"};
    });
    ASSERT_TRUE(g.h.click(g.w, "login-btn"));
    ASSERT_TRUE(g.wait_for([](const LoginUi& ui) { return ui.status == "pending"; }));
    g.tick();
    EXPECT_TRUE(g.shows("WXYZ-1234"));
    EXPECT_FALSE(g.has("verify-url"));
    EXPECT_TRUE(g.opened->get().empty());
  }
}

// The service's known answers are sentences of the window's language, never its word;
// a word this version does not know follows a sentence that says so. The records are
// those the sign-in thread writes (its own tests check that it writes them).
TEST(LoginGate, TheServicesAnswersReadAsSentencesInTheWindowsLanguage) {
  using Kind = auth::ServiceFailure::Kind;
  struct Case {
    const char* what;
    LoginUi record;
    std::string en, de, ja;
  };
  const std::vector<Case> cases = {
      {"denied", {"", "", "failed", "승인 실패: denied", false, "login.denied", "denied"},
       "The sign-in was refused on the approval page.", "Die Anmeldung wurde auf der Bestätigungsseite abgelehnt.",
       "承認ページでサインインが拒否されました。"},
      {"expired", {"", "", "failed", "승인 실패: expired", false, "login.denied", "expired"},
       "The code expired before it was approved. Sign in again.",
       "Der Code ist abgelaufen, bevor er bestätigt wurde. Melden Sie sich erneut an.",
       "コードは承認される前に期限切れになりました。もう一度サインインしてください。"},
      {"slow down, still waiting",
       {"WXYZ-1234", "", "pending", "", true, "", "", std::nullopt, "login.answer.slow_down"},
       "The account service asked to be checked less often — still waiting for your approval…",
       "Der Kontodienst bat darum, seltener nachzufragen — warten weiter auf Ihre Bestätigung…",
       "アカウントサービスから確認の間隔を空けるよう求められました — 引き続き承認を待っています…"},
      {"unreachable",
       {"", "", "failed", "폴링 오류: 빌링 서버 요청 실패", false, "login.poll_failed", "빌링 서버 요청 실패",
        auth::ServiceFailure{Kind::Unreachable, "Connection refused"}},
       "Could not check the sign-in: the account service could not be reached (Connection refused)",
       "Anmeldung konnte nicht geprüft werden: der Kontodienst war nicht erreichbar (Connection refused)",
       "サインインを確認できませんでした: アカウントサービスに接続できませんでした (Connection refused)"},
      {"an answer this version does not know",
       {"", "", "failed", "승인 실패: quarantined", false, "login.denied", "quarantined"},
       "The account service ended the sign-in with an answer this version does not know: quarantined",
       "Der Kontodienst hat die Anmeldung mit einer Antwort beendet, die diese Version nicht kennt: quarantined",
       "アカウントサービスが、このバージョンの知らない応答でサインインを終了しました: quarantined"},
  };
  Gate g;
  for (const auto& c : cases) {
    for (const auto& [lang, shown] : {std::pair{i18n::Lang::English, c.en}, std::pair{i18n::Lang::German, c.de},
                                      std::pair{i18n::Lang::Japanese, c.ja}}) {
      SCOPED_TRACE(std::string(c.what) + " / " + std::string(i18n::Lang(lang).key()));
      g.h.with_view(g.w, [lang = lang](RootView& v, RootCx&) { v.model.lang = lang; });
      g.set_login(c.record);
      EXPECT_TRUE(g.shows(shown)) << g.tree();
    }
  }
}

TEST(LoginGate, WithoutAServiceNoGateShowsAndAForcedOneFailsAtOnce) {
  for (const char* base : {"", "/"}) {
    SCOPED_TRACE(base);
    Gate g(1, std::string(base));
    EXPECT_TRUE(g.view().settings.signed_in);
    EXPECT_FALSE(g.has("login-gate"));
    g.h.with_view(g.w, [](RootView& v, RootCx& cx) {
      v.settings.signed_in = false;
      cx.notify();
    });
    ASSERT_TRUE(g.h.click(g.w, "login-btn"));
    ASSERT_TRUE(g.settle());
    g.tick();
    EXPECT_TRUE(g.shows("No account service is configured for this build, so there is nothing to sign in to."))
        << g.tree();
    EXPECT_EQ(g.service.requests().size(), 0u);
  }
}

// ---- Waiting, Cancel and a silent service ----

// While a request is out the gate says what it waits for and offers Cancel (its button
// or Escape). Cancel makes the gate idle at once; the attempt's thread polls no more,
// and what its request in flight answers later is dropped: an approval that comes back
// after Cancel leaves no account behind.
TEST(LoginGate, CancelEndsTheAttemptWhateverItWaitsFor) {
  struct Case {
    const char* what;
    enum { Start, Poll, Sleep } out;
    bool escape;
    std::string waiting;
  };
  const std::vector<Case> cases = {
      {"the code request is out; the button", Case::Start, false, "Waiting for the account service…"},
      {"a poll is out and gets approved; Escape", Case::Poll, true, "Waiting for your approval…"},
      {"between polls, a real 60 s wait; the button", Case::Sleep, false, "Waiting for your approval…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gate g;
    const std::string token = auth::testing::mint_token("u1", std::nullopt, auth::now_ms() / 1000 + 3600);
    if (c.out == Case::Start) g.hold_start({200, R"({"deviceCode":"d1","userCode":"WXYZ-1234"})"});
    if (c.out == Case::Poll) g.hold_polls({200, R"({"status":"approved","accessToken":")" + token + R"("})"});
    if (c.out == Case::Sleep) {
      g.service.on("/auth/device/start", [](const Request&) {
        return Reply{200, R"({"deviceCode":"d1","userCode":"WXYZ-1234","intervalSec":60})"};
      });
      g.h.with_view(g.w, [](RootView& v, RootCx&) { v.settings.sign_in.sleep = nullptr; });
    }
    ASSERT_TRUE(g.h.click(g.w, "login-btn"));
    if (c.out == Case::Poll) {
      for (int i = 0; i < 2000 && g.polls_out->load() == 0; ++i) std::this_thread::sleep_for(5ms);
      ASSERT_EQ(g.polls_out->load(), 1);
    }
    if (c.out == Case::Sleep) {
      ASSERT_TRUE(g.wait_for([](const LoginUi& ui) { return ui.status == "pending"; }));
    }
    g.tick();
    EXPECT_TRUE(g.shows(c.waiting)) << g.tree();
    ASSERT_TRUE(g.has("login-cancel"));
    EXPECT_TRUE(g.shows("Cancel"));

    if (c.escape) {
      g.h.key(g.w, "escape");
    } else {
      ASSERT_TRUE(g.h.click(g.w, "login-cancel"));
    }
    // Idle at once, without an error, before any tick.
    EXPECT_EQ(g.login().status, "");
    EXPECT_FALSE(g.login().busy);
    EXPECT_TRUE(g.has("login-btn")) << g.tree();
    EXPECT_FALSE(g.has("login-error"));
    EXPECT_FALSE(g.has("login-cancel"));

    g.start_valve->set(true);
    g.reply_valve->set(true);
    ASSERT_TRUE(g.threads_end());
    g.tick();
    EXPECT_EQ(g.login().status, "");
    EXPECT_FALSE(g.view().settings.signed_in);
    EXPECT_TRUE(g.has("login-btn"));
    EXPECT_FALSE(g.has("login-error"));
    EXPECT_EQ(g.service.count("/auth/device/poll"), c.out == Case::Poll ? 1u : 0u);
    EXPECT_FALSE(fs::exists(auth::default_account_file()));
  }
}

// A service that does not answer in time ends the attempt with a message in the
// interface language, whether it is the code request or a poll that goes unanswered.
// The client's time-out is the test's, not the 30 s of the real one.
TEST(LoginGate, ASilentServiceEndsTheAttemptWithATimeOutInTheWindowsLanguage) {
  struct Case {
    const char* what;
    bool silent_start;
    i18n::Lang lang;
    std::string shown;
    std::string logged;  // the record's own text
  };
  const std::vector<Case> cases = {
      {"code request, English", true, i18n::Lang::English,
       "The account service did not answer in time. Try again.", "로그인 시작 실패: 빌링 서버 요청 실패"},
      {"poll, German", false, i18n::Lang::German,
       "Der Kontodienst hat nicht rechtzeitig geantwortet. Versuchen Sie es erneut.", "폴링 오류: 빌링 서버 요청 실패"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gate g;
    if (c.silent_start) {
      g.hold_start({200, R"({"deviceCode":"d1"})"});
    } else {
      g.hold_polls({200, R"({"status":"pending"})"});
    }
    g.h.with_view(g.w, [&](RootView& v, RootCx&) {
      v.model.lang = c.lang;
      v.settings.sign_in.account = [url = g.service.url()] {
        return auth::Account(auth::default_account_file(), url, std::make_shared<auth::ServiceHttp>(300ms));
      };
    });
    ASSERT_TRUE(g.h.click(g.w, "login-btn"));
    ASSERT_TRUE(g.settle());
    g.tick();
    EXPECT_EQ(g.login().status, "failed");
    EXPECT_EQ(g.login().error, c.logged);
    EXPECT_TRUE(g.shows(c.shown)) << g.tree();
    EXPECT_TRUE(g.has("login-btn"));
  }
}

// How the account service failed is worded in the window's language, with the
// system's own text (the status, the network's or the parser's words); the record and
// the log keep the Korean chain.
TEST(LoginGate, TheServicesFailureReadsInTheWindowsLanguageAndTheRecordKeepsItsForm) {
  braklog::init();
  std::string closed;
  {
    auth::testing::FakeAccountService gone;
    closed = gone.url() + "/";
  }
  struct Case {
    const char* what;
    i18n::Lang lang;
    std::optional<std::string> base;  // none: the fake service
    std::string path;
    Reply reply;
    std::string shown;  // before the system's text, for the kinds that carry one
    std::string kept;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"start answers 500, English", i18n::Lang::English, std::nullopt, "/auth/device/start", {500, "{}"},
       "Could not start sign-in: the account service answered with an error (HTTP 500)",
       "로그인 시작 실패: 빌링 서버 요청 실패", "sign-in start failed: 빌링 서버 요청 실패: HTTP status 500"},
      {"poll answers 503, German", i18n::Lang::German, std::nullopt, "/auth/device/poll", {503, "{}"},
       "Anmeldung konnte nicht geprüft werden: der Kontodienst hat mit einem Fehler geantwortet (HTTP 503)",
       "폴링 오류: 빌링 서버 요청 실패", "sign-in poll failed: 빌링 서버 요청 실패: HTTP status 503"},
      {"nobody listens, German", i18n::Lang::German, closed, "", {},
       "Anmeldung konnte nicht gestartet werden: der Kontodienst war nicht erreichbar (",
       "로그인 시작 실패: 빌링 서버 요청 실패", "sign-in start failed: 빌링 서버 요청 실패: "},
      {"reply is no JSON, English", i18n::Lang::English, std::nullopt, "/auth/device/start", {200, "<html>"},
       "Could not start sign-in: the account service's reply could not be read (",
       "로그인 시작 실패: 빌링 응답 파싱 실패", "sign-in start failed: 빌링 응답 파싱 실패: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gate g(1, c.base);
    if (!c.path.empty()) g.service.on(c.path, [reply = c.reply](const Request&) { return reply; });
    g.h.with_view(g.w, [&](RootView& v, RootCx&) { v.model.lang = c.lang; });
    const size_t logged_before = testing::logged(c.logged);
    ASSERT_TRUE(g.h.click(g.w, "login-btn"));
    ASSERT_TRUE(g.settle());
    g.tick();
    const LoginUi ui = g.login();
    EXPECT_EQ(ui.status, "failed");
    EXPECT_EQ(ui.error, c.kept);
    ASSERT_TRUE(ui.error_cause.has_value());
    // A kind with the system's own text shows that text, whatever it is, in its place.
    const bool open_ended = c.shown.ends_with("(");
    const std::string shown = open_ended ? c.shown + ui.error_cause->detail + ")" : c.shown;
    if (open_ended) {
      EXPECT_FALSE(ui.error_cause->detail.empty());
    }
    EXPECT_TRUE(g.shows(shown)) << shown << "\n" << g.tree();
    EXPECT_EQ(testing::logged(c.logged), logged_before + 1);
  }
}

// ---- Windows of one app ----

// The app's windows are signed in or out together: an attempt started in one shows in
// every other (which starts no second one), its approval signs in the other window at
// its next tick, and a sign-out in either brings the gate back to both.
TEST(LoginGate, TheWindowsOfTheAppSignInAndOutTogether) {
  Gate g;
  ui::Window* w2 = g.h.open_new(std::nullopt);
  g.fake_outside(w2);
  auto has2 = [&](const std::string& id) { return w2->find(id).has_value(); };
  ASSERT_TRUE(has2("login-gate"));
  g.poll_valve->set(false);
  ASSERT_TRUE(g.h.click(g.w, "login-btn"));
  ASSERT_TRUE(g.wait_for([](const LoginUi& ui) { return ui.status == "pending"; }));
  g.tick();
  EXPECT_NE(w2->dump_tree().find("text=\"WXYZ-1234\""), std::string::npos) << w2->dump_tree();
  EXPECT_FALSE(has2("login-btn"));
  g.h.with_view(w2, [](RootView& v, RootCx&) { v.start_login(); });
  EXPECT_EQ(g.service.count("/auth/device/start"), 1u);

  g.poll_valve->set(true);
  ASSERT_TRUE(g.settle());
  ASSERT_EQ(g.login().status, "approved");
  g.tick();
  EXPECT_TRUE(g.view().settings.signed_in);
  EXPECT_TRUE(g.h.view(w2).settings.signed_in);
  EXPECT_FALSE(g.has("login-gate"));
  EXPECT_FALSE(has2("login-gate")) << w2->dump_tree();

  // Signed out from the second window: it shows the gate at once, the first at its tick.
  g.h.with_view(w2, [](RootView& v, RootCx& cx) { v.sign_out(cx); });
  EXPECT_TRUE(has2("login-btn"));
  EXPECT_FALSE(fs::exists(auth::default_account_file()));
  g.tick();
  EXPECT_FALSE(g.view().settings.signed_in);
  EXPECT_TRUE(g.has("login-btn")) << g.tree();
  EXPECT_FALSE(g.has("login-error"));

  // Signed in again, from the second window this time; the first follows.
  ASSERT_TRUE(g.h.click(w2, "login-btn"));
  ASSERT_TRUE(g.settle());
  g.tick();
  EXPECT_TRUE(g.view().settings.signed_in);
  EXPECT_TRUE(g.h.view(w2).settings.signed_in);
  EXPECT_FALSE(g.has("login-gate"));
  EXPECT_EQ(g.service.count("/auth/device/start"), 2u);

  // And out from the first.
  g.h.with_view(g.w, [](RootView& v, RootCx& cx) { v.sign_out(cx); });
  g.tick();
  EXPECT_TRUE(g.has("login-btn"));
  EXPECT_TRUE(has2("login-btn"));
  EXPECT_FALSE(g.h.view(w2).settings.signed_in);
}

// ---- The gate's look ----

TEST(LoginGate, TheIdleGateIsAnOpaqueLayerWithACentredCard) {
  Gate g;
  g.h.with_view(g.w, [](RootView& v, RootCx& cx) {
    v.model.shell = brackwin_core::state::Shell::Workbench;
    v.model.left_panel_open = true;
    cx.notify();
  });
  EXPECT_EQ(g.at("login-gate"), (ui::Bounds{0, 0, 1440, 900}));
  EXPECT_NE(g.line_of("login-gate").find("bg=" + hex(theme(0))), std::string::npos) << g.tree();
  const auto card = g.at("login-card");
  EXPECT_NEAR(card.x + card.width / 2, 720, 0.5);
  EXPECT_NEAR(card.y + card.height / 2, 450, 0.5);
  EXPECT_NE(g.line_of("login-card").find("bg=" + hex(theme(2))), std::string::npos);
  // 40 px above and below, 48 px at the sides, inside a 1 px border.
  const auto head = g.at("login-head");
  const auto button = g.at("login-btn");
  EXPECT_NEAR(head.y - card.y, 41, 0.01);
  EXPECT_NEAR(card.y + card.height - (button.y + button.height), 41, 0.01);
  const auto sub = g.at("login-sub");
  const float widest = std::max({head.width, sub.width, button.width});
  EXPECT_NEAR(card.width, widest + 98, 0.01);
  auto rgb = [](ui::Rgba c) { return hex(c).substr(1, 6); };
  EXPECT_EQ(fmt::format("{:06x}", g.w->pixel(int(card.x), int(card.y + card.height / 2)) >> 8), rgb(theme(12)));
  // Glyph, title, subtitle and button in this order, each in its colour.
  EXPECT_NE(g.line_of("login-glyph").find("text=\"\u26A1\uFE0E\" color=" + hex(theme(14))), std::string::npos)
      << g.tree();
  EXPECT_NE(g.line_of("login-title").find("text=\"Brackwin Sign in\" color=" + hex(theme(7))), std::string::npos);
  EXPECT_NE(g.line_of("login-sub").find("text=\"Sign in to use the coding agent\" color=" + hex(theme(8))),
            std::string::npos);
  EXPECT_NE(g.line_of("login-btn").find("bg=" + hex(theme(14))), std::string::npos);
  EXPECT_NE(g.text_line_after("login-btn").find("text=\"Sign in / Sign up\" color=" + hex(theme(15))),
            std::string::npos);
  EXPECT_LT(g.at("login-glyph").x, g.at("login-title").x);
  EXPECT_LT(head.y, sub.y);
  EXPECT_LT(sub.y, button.y);
  // The button fades a little under the pointer.
  ASSERT_TRUE(ui::headless::move_to(*g.w, "login-btn"));
  g.h.app().run_until_idle();
  EXPECT_NE(g.line_of("login-btn").find("opacity=0.85"), std::string::npos) << g.line_of("login-btn");
  // The sidebar button under the gate does not get the click.
  ASSERT_TRUE(g.h.click(g.w, "under-btn"));
  EXPECT_EQ(g.h.calls->count("under-btn"), 0u);
  EXPECT_EQ(g.service.requests().size(), 0u);
}

TEST(LoginGate, TheWaitingBodyShowsTheCodeBoxAndTheLink) {
  Gate g;
  g.set_login({"", "", "starting", "", true, "", ""});
  EXPECT_NE(g.text_line_after("login-code").find("text=\"" + code_coming() + "\""), std::string::npos) << g.tree();
  EXPECT_FALSE(g.has("verify-url"));
  g.set_login({"WXYZ-1234", "https://example.test/d", "pending", "", true, "", ""});
  EXPECT_NE(g.line_of("login-hint").find("text=\"Approve the code below in your browser\" color=" + hex(theme(8))),
            std::string::npos);
  EXPECT_NE(g.line_of("login-code").find("bg=" + hex(theme(0))), std::string::npos);
  EXPECT_NE(g.text_line_after("login-code").find("text=\"WXYZ-1234\" color=" + hex(theme(7))), std::string::npos);
  EXPECT_NE(g.text_line_after("verify-url").find("text=\"Reopen approval page\" color=" + hex(theme(14))),
            std::string::npos);
  const auto code = g.at("login-code");
  EXPECT_EQ(fmt::format("{:06x}", g.w->pixel(int(code.x), int(code.y + code.height / 2)) >> 8),
            hex(theme(12)).substr(1, 6));
  EXPECT_LT(g.at("login-hint").y, code.y);
  EXPECT_LT(code.y, g.at("verify-url").y);
  // A failure: the reason in colour 16 above the button.
  g.set_login({"WXYZ-1234", "https://example.test/d", "failed", "승인 실패: denied", false, "login.denied", "denied"});
  EXPECT_NE(g.line_of("login-error").find("text=\"The sign-in was refused on the approval page.\" color=" +
                                          hex(theme(16))),
            std::string::npos)
      << g.tree();
  // A failure the window has no words of its own for (a sign-out that failed) shows as it is.
  g.set_login({"", "", "failed", "토큰 삭제 실패", false, "", ""});
  EXPECT_NE(g.line_of("login-error").find("text=\"토큰 삭제 실패\""), std::string::npos) << g.tree();
  EXPECT_FALSE(g.has("login-code"));
}

TEST(LoginGate, TheGateIsDrawnAboveTheSettingsLayerAndTakesItsClicks) {
  Gate g;
  g.h.with_view(g.w, [](RootView& v, RootCx& cx) {
    v.model.settings_open = true;
    cx.notify();
  });
  const std::string tree = g.tree();
  ASSERT_NE(tree.find("settings-layer"), std::string::npos);
  EXPECT_LT(tree.find("settings-layer"), tree.find("login-gate"));
  ui::headless::click(*g.w, ui::Point{20, 450});
  g.h.app().run_until_idle();
  EXPECT_EQ(g.h.calls->count("settings-btn"), 0u);
}

TEST(LoginGate, EveryLanguageHasEveryTextOfTheGate) {
  Gate g;
  g.h.with_view(g.w, [](RootView& v, RootCx&) { v.model.lang = i18n::Lang::Korean; });
  g.set_login({});
  EXPECT_TRUE(g.shows("Brackwin 로그인")) << g.tree();
  EXPECT_TRUE(g.shows("로그인 / 회원가입"));
  for (i18n::Lang lang : i18n::kAllLangs) {
    g.h.with_view(g.w, [lang](RootView& v, RootCx&) { v.model.lang = lang; });
    for (const LoginUi& ui : {LoginUi{}, LoginUi{"C-1", "https://example.test/d", "pending", "", true, "", ""}}) {
      g.set_login(ui);
      ASSERT_TRUE(g.has("login-gate"));
      EXPECT_EQ(g.tree().find(std::string(i18n::kMissing)), std::string::npos) << lang.key();
    }
  }
}

// ---- Signing out ----

// A main window signed in to the fake service.
struct SignedIn {
  auth::testing::FakeAccountService service;
  testsupport::ScopedEnv billing{"BRACKWIN_BILLING", service.url()};
  testsupport::ScopedEnv no_keychain{"BRACKWIN_NO_KEYCHAIN", "1"};
  WindowHarness h;
  ui::Window* w = nullptr;

  SignedIn() {
    const std::string token = auth::testing::mint_token("u1", "u1@example.invalid", auth::now_ms() / 1000 + 3600);
    EXPECT_TRUE(auth::Account::runtime().write(auth::to_stored(token, "refresh", std::nullopt)).ok());
    h.options.neighbours = gate_table(h.calls);
    w = h.open_main();
  }
  void sign_out() {
    h.with_view(w, [](RootView& v, RootCx& cx) { v.sign_out(cx); });
  }
};

TEST(SignOut, TheGateShowsAtOnceWithTheButtonAndTheAccountIsForgotten) {
  SignedIn s;
  ASSERT_TRUE(s.h.view(s.w).settings.signed_in);
  EXPECT_FALSE(s.w->find("login-gate").has_value());
  s.h.with_view(s.w, [](RootView& v, RootCx& cx) {
    v.model.settings_open = true;
    cx.notify();
  });
  const auto renders = s.w->render_count();
  s.sign_out();
  EXPECT_EQ(s.w->render_count() - renders, 1u);
  EXPECT_FALSE(s.h.view(s.w).settings.signed_in);
  EXPECT_TRUE(s.w->find("login-btn").has_value());
  EXPECT_FALSE(s.w->find("login-error").has_value());
  EXPECT_FALSE(fs::exists(auth::default_account_file()));
  EXPECT_EQ(s.h.view(s.w).settings.login->snapshot().status, "");
}

TEST(SignOut, AFailedSignOutIsShownOnTheGateAndLogged) {
  braklog::init();
  SignedIn s;
  ASSERT_TRUE(s.h.view(s.w).settings.signed_in);
  // account.json as a folder that cannot be removed.
  const auto file = auth::default_account_file();
  fs::remove(file);
  testsupport::write_file(file / "keep", "x");
  const auto before = testing::logged("account.json 삭제 실패");
  s.sign_out();
  EXPECT_FALSE(s.h.view(s.w).settings.signed_in);
  ASSERT_TRUE(s.w->find("login-error").has_value()) << s.w->dump_tree();
  EXPECT_NE(s.w->dump_tree().find("text=\"account.json 삭제 실패\""), std::string::npos);
  EXPECT_TRUE(s.w->find("login-btn").has_value());
  EXPECT_EQ(testing::logged("account.json 삭제 실패"), before + 1);
}

TEST(SignOut, AnOldAttemptApprovedAfterwardsLeavesTheWindowSignedOut) {
  Gate g;
  g.poll_valve->set(false);
  ASSERT_TRUE(g.h.click(g.w, "login-btn"));
  ASSERT_TRUE(g.wait_for([](const LoginUi& ui) { return ui.status == "pending"; }));
  const SharedLogin old = g.view().settings.login;
  g.h.with_view(g.w, [](RootView& v, RootCx& cx) { v.sign_out(cx); });
  g.poll_valve->set(true);
  for (int i = 0; i < 2000 && old->snapshot().busy; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(old->snapshot().status, "approved");
  g.h.advance(200);
  EXPECT_FALSE(g.view().settings.signed_in);
  EXPECT_EQ(g.login().status, "");
  EXPECT_TRUE(g.has("login-btn"));
}

}  // namespace
}  // namespace brackwin
