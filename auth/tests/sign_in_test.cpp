/*
 * Tests the device sign-in over real HTTP against the fake service, with the clock, the sleeping
 * and the browser replaced. The first tests check how single start and poll replies are
 * understood. The later ones run whole attempts through the fixture's run(), which works on the
 * test's own thread and logs changes of the login record, opened pages and sleeps in order. The
 * last ones cover polling times, which pages may be opened, and signing out during an attempt.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "auth/sign_in.h"
#include "auth/tests/fake_account_service.h"
#include "testsupport/testsupport.h"

namespace auth {
namespace {

namespace fs = std::filesystem;
using testing::FakeAccountService;
using testing::mint_token;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using Reply = FakeAccountService::Reply;

// The order of the members matters: file_ is built from dir_, and the keychain is switched off
// before anything else is set up. The service approves at the third poll unless a test replaces
// the answers.
class DeviceSignIn : public ::testing::Test {
 protected:
  ScopedEnv no_keychain_{"BRACKWIN_NO_KEYCHAIN", ""};
  TempDir dir_;
  fs::path file_ = dir_ / "account.json";
  FakeAccountService service_{3};

  // An empty `base` stands for the fake service here, so tests of a disabled service build their
  // Account directly with "".
  Account account(std::string base = "") {
    return Account(file_, base.empty() ? service_.url() : base, std::make_shared<ServiceHttp>());
  }
  void reply(const std::string& path, Reply r) {
    // The reply is captured by value, because the handler stays installed after the caller's own
    // copy is gone.
    service_.on(path, [r](const testsupport::HttpRequest&) { return r; });
  }

  // Runs the sign-in body with a fake clock that the sleeper advances, and records every
  // change of the record, every opened address and every sleep.
  std::vector<std::string> events_;
  std::vector<std::chrono::seconds> sleeps_;
  std::vector<std::string> opened_;
  LoginSlot slot_;
  std::chrono::steady_clock::time_point clock_{};

  // Plays one attempt from begin to end. The slot must not be busy, so tests that call this in a
  // loop reset slot_.ui first. The logs and the clock carry on from run to run and are cleared
  // only where a test does so. A failed ASSERT here leaves run() but not the test that called it.
  void run() {
    ASSERT_TRUE(begin_sign_in(slot_));
    note();
    SignInEnv env;
    env.account = [this] { return account(); };
    env.open_url = [this](const std::string& url) {
      // Noting the record before logging the event keeps the order right: a change made just
      // before the page opens appears ahead of "open".
      note();
      opened_.push_back(url);
      events_.push_back("open " + url);
    };
    env.sleep = [this](std::chrono::seconds s) {
      note();
      sleeps_.push_back(s);
      clock_ += s;
      events_.push_back("sleep");
    };
    env.now = [this] { return clock_; };
    run_sign_in(slot_, env);
    note();
  }
  // Adds a line only when the record differs from the last one seen, so polls that stay pending
  // leave no trace in events_.
  void note() {
    LoginUi ui = slot_.snapshot();
    std::string line = ui.status + "|" + ui.user_code + "|" + ui.verify_url + "|" + ui.error + "|" +
                       (ui.busy ? "busy" : "idle");
    if (last_ != line) events_.push_back(line);
    last_ = line;
  }
  std::string last_;
};

TEST_F(DeviceSignIn, StartRequestAndReplies) {
  EXPECT_EQ(Account(file_, "", std::make_shared<ServiceHttp>()).device_start().error().outermost(),
            "billing disabled");
  // An empty base address is refused before any request is sent.
  EXPECT_EQ(service_.requests().size(), 0u);

  struct Case {
    std::string body;
    std::string expected;  // user|url|interval or the error
  };
  // Only a JSON integer of 0 or more is taken as the interval; a missing, negative, fractional or
  // quoted one becomes 3, and so does 5.0. The 0 is kept at this level and raised to 1 only when
  // the attempt runs.
  for (const Case& c : std::vector<Case>{
           {"[]", "deviceCode 누락"},
           {R"({"deviceCode":"d"})", "||3"},
           {R"({"deviceCode":"d","userCode":"U","verifyUrl":"V","intervalSec":0})", "U|V|0"},
           {R"({"deviceCode":"d","intervalSec":5})", "||5"},
           {R"({"deviceCode":"d","intervalSec":-1})", "||3"},
           {R"({"deviceCode":"d","intervalSec":1.5})", "||3"},
           {R"({"deviceCode":"d","intervalSec":5.0})", "||3"},
           {R"({"deviceCode":"d","intervalSec":"5"})", "||3"},
       }) {
    reply("/auth/device/start", {200, c.body});
    auto start = account().device_start();
    std::string got = start.ok() ? start->user_code + "|" + start->verify_url + "|" +
                                       std::to_string(start->interval_sec)
                                 : start.error().outermost();
    EXPECT_EQ(got, c.expected) << c.body;
  }
  auto request = service_.requests().back();
  EXPECT_EQ(request.target, "/auth/device/start");
  EXPECT_EQ(request.body, "{}");
  // No token exists yet at this point, so the request must not carry an authorization header.
  EXPECT_FALSE(request.header("authorization"));
}

TEST_F(DeviceSignIn, PollReplies) {
  // The claim counts seconds and the record milliseconds, so 1800000000 is expected as
  // 1800000000000.
  std::string with_sub = mint_token("u7", std::nullopt, 1800000000);
  std::string without_sub = mint_token(std::nullopt, std::nullopt, 1800000000);
  struct Case {
    Reply reply;
    std::string expected;
  };
  // Only "denied", "expired" and "not_found" end the attempt here. An unknown word, a status that
  // is not a string or a missing one counts as pending, while an HTTP error or an approval without
  // an access token is a failure.
  for (const Case& c : std::vector<Case>{
           {{200, R"({"status":"approved","accessToken":")" + with_sub + R"(","refreshToken":"r"})"},
            "approved " + record_json({with_sub, "r", 1800000000000, "u7"})},
           {{200, R"({"status":"approved","accessToken":")" + without_sub + R"("})"},
            "approved " + record_json({without_sub, "", 1800000000000, std::nullopt})},
           {{200, R"({"status":"approved"})"}, "failed accessToken 누락"},
           {{200, R"({"status":"denied"})"}, "terminal denied"},
           {{200, R"({"status":"expired"})"}, "terminal expired"},
           {{200, R"({"status":"not_found"})"}, "terminal not_found"},
           {{200, R"({"status":"pending"})"}, "pending"},
           {{200, R"({"status":"later"})"}, "pending"},
           {{200, R"({"status":5})"}, "pending"},
           {{200, R"({})"}, "pending"},
           {{500, R"({})"}, "failed 빌링 서버 요청 실패"},
       }) {
    // Clears the record of an approved case, so that the check below can tell that the other
    // outcomes write no file.
    fs::remove(file_);
    reply("/auth/device/poll", c.reply);
    PollOutcome outcome = account().device_poll("d");
    std::string got;
    switch (outcome.kind) {
      case PollOutcome::Kind::Pending: got = "pending"; break;
      case PollOutcome::Kind::Approved: got = "approved " + testsupport::read_file(file_); break;
      case PollOutcome::Kind::Terminal: got = "terminal " + outcome.word; break;
      case PollOutcome::Kind::Failed: got = "failed " + outcome.error->outermost(); break;
    }
    EXPECT_EQ(got, c.expected) << c.reply.body;
    if (outcome.kind != PollOutcome::Kind::Approved) {
      EXPECT_FALSE(fs::exists(file_));
    }
  }
  EXPECT_EQ(service_.requests().back().body, R"({"deviceCode":"d"})");
  // Polling without a base address gives a final answer with its own word, not an error.
  PollOutcome disabled = Account(file_, "", std::make_shared<ServiceHttp>()).device_poll("d");
  EXPECT_EQ(disabled.kind, PollOutcome::Kind::Terminal);
  EXPECT_EQ(disabled.word, "disabled");
}

TEST_F(DeviceSignIn, ApprovalAtTheThirdPoll) {
  // Each poll comes after a sleep, the first one included, so approval at the third poll means
  // three sleeps. The page is opened once, before the first of them.
  run();
  std::string url = service_.url() + "/device?c=WXYZ-1234";
  EXPECT_EQ(events_, (std::vector<std::string>{
                         "starting||||busy",
                         "pending|WXYZ-1234|" + url + "||busy",
                         "open " + url,
                         "sleep",
                         "sleep",
                         "sleep",
                         "approved|WXYZ-1234|" + url + "||idle",
                     }));
  EXPECT_EQ(service_.count("/auth/device/poll"), 3u);
  Account window = account();
  EXPECT_TRUE(pick_up_sign_in(slot_, window));
  fs::remove(file_);
  Account fresh = account();
  EXPECT_FALSE(pick_up_sign_in(slot_, fresh));
}

TEST_F(DeviceSignIn, Failures) {
  struct Case {
    std::string path;
    Reply reply;
    std::string error;
    size_t polls;
  };
  for (const Case& c : std::vector<Case>{
           {"/auth/device/poll", {200, R"({"status":"denied"})"}, "승인 실패: denied", 1},
           {"/auth/device/start", {500, "{}"}, "로그인 시작 실패: 빌링 서버 요청 실패", 0},
           {"/auth/device/poll", {500, "{}"}, "폴링 오류: 빌링 서버 요청 실패", 1},
           {"/auth/device/poll", {200, R"({"status":"approved"})"}, "폴링 오류: accessToken 누락", 1},
       }) {
    // nullptr restores the built-in answers, so that a broken reply from the previous case does
    // not leak into this one.
    service_.on("/auth/device/start", nullptr);
    service_.on("/auth/device/poll", nullptr);
    // The service keeps every request of the test, so only the difference belongs to this case.
    size_t before = service_.count("/auth/device/poll");
    reply(c.path, c.reply);
    slot_.ui = {};
    run();
    LoginUi ui = slot_.snapshot();
    EXPECT_EQ(ui.status, "failed");
    EXPECT_EQ(ui.error, c.error);
    EXPECT_FALSE(ui.busy);
    // A failed poll is not repeated: each poll error ends the attempt after one request, and a
    // failed start leads to none.
    EXPECT_EQ(service_.count("/auth/device/poll") - before, c.polls) << c.error;
  }
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(DeviceSignIn, DisabledServiceFailsAtOnce) {
  LoginSlot slot;
  ASSERT_TRUE(begin_sign_in(slot));
  // Only `account` is filled in, as the attempt ends at the start request, before there is a page
  // to open or a poll to wait for.
  SignInEnv env;
  env.account = [this] { return Account(file_, "", std::make_shared<ServiceHttp>()); };
  run_sign_in(slot, env);
  EXPECT_EQ(slot.snapshot().error, "로그인 시작 실패: billing disabled");
  // The window words it as the known answer "disabled", not as the error's text.
  EXPECT_EQ(slot.snapshot().error_key, kAnswerKey);
  EXPECT_EQ(slot.snapshot().error_arg, "disabled");
}

// "slow_down" keeps polling, five seconds more apart each time it comes, and the record
// says why the wait grew; the final word then ends the attempt as usual.
TEST_F(DeviceSignIn, SlowDownLengthensTheIntervalAndKeepsPolling) {
  reply("/auth/device/start", {200, R"({"deviceCode":"d","intervalSec":2})"});
  // Shared and atomic, because the handler is copied for each answer and may run on a server
  // thread; all copies must count together.
  auto polls = std::make_shared<std::atomic<int>>(0);
  service_.on("/auth/device/poll", [polls](const testsupport::HttpRequest&) {
    return ++*polls < 3 ? Reply{200, R"({"status":"slow_down"})"} : Reply{200, R"({"status":"denied"})"};
  });
  run();
  using std::chrono::seconds;
  // The first wait is the given 2 s. Each of the two "slow_down" answers adds 5 s, giving 7 and
  // 12, and the third poll is denied.
  EXPECT_EQ(sleeps_, (std::vector<seconds>{seconds(2), seconds(7), seconds(12)}));
  const LoginUi ui = slot_.snapshot();
  // The notice about the slower polling remains in the record after the attempt has failed.
  EXPECT_EQ(ui.notice_key, "login.answer.slow_down");
  EXPECT_EQ(ui.error_key, kAnswerKey);
  EXPECT_EQ(ui.error_arg, "denied");
}

TEST_F(DeviceSignIn, SecondStartWhileBusyDoesNothing) {
  auto slot = std::make_shared<LoginSlot>();
  slot->ui.busy = true;
  slot->ui.status = "pending";
  slot->ui.user_code = "KEEP";
  // The empty environment is never put to use: a busy slot makes the call return with the running
  // attempt's code untouched and no request sent.
  start_sign_in(slot, {});
  EXPECT_EQ(slot->snapshot().user_code, "KEEP");
  EXPECT_EQ(service_.requests().size(), 0u);
}

TEST_F(DeviceSignIn, IntervalsAreClampedAndPollingEnds) {
  // An interval of 0 is raised to 1 s, which prevents polling without a pause, and 600 is cut to
  // 60 s.
  for (auto [interval, expected] : {std::pair{0, 1}, std::pair{600, 60}}) {
    reply("/auth/device/start", {200, R"({"deviceCode":"d","intervalSec":)" + std::to_string(interval) + "}"});
    reply("/auth/device/poll", {200, R"({"status":"denied"})"});
    sleeps_.clear();
    slot_.ui = {};
    run();
    ASSERT_EQ(sleeps_.size(), 1u);
    EXPECT_EQ(sleeps_[0], std::chrono::seconds(expected));
  }
  reply("/auth/device/start", {200, R"({"deviceCode":"d","intervalSec":60})"});
  reply("/auth/device/poll", {200, R"({"status":"pending"})"});
  sleeps_.clear();
  slot_.ui = {};
  run();
  EXPECT_EQ(slot_.snapshot().error, "승인 실패: expired");
  // 30 sleeps of 60 s are 1800 s, so an attempt that stays pending gives up after half an hour of
  // the fake clock and reports "expired" by itself.
  EXPECT_EQ(sleeps_.size(), 30u);
}

TEST_F(DeviceSignIn, OnlySafeApprovalPagesAreOpened) {
  for (auto [url, opened] : std::vector<std::pair<std::string, bool>>{
           {"https://acct.test/d?c=AB", true},
           {"http://127.0.0.1:" + std::to_string(service_.port()) + "/d", true},
           {"http://localhost:8/d", true},
           {"http://[::1]:8/d", true},
           {"http://acct.test/d", false},
           {"http://127.0.0.1.acct.test/d", false},
           {"http://127.0.0.1@acct.test/d", false},
           {"file:///etc/passwd", false},
           {"-x", false},
           {"javascript:alert(1)", false},
       }) {
    reply("/auth/device/start", {200, R"({"deviceCode":"d","userCode":"C","verifyUrl":")" + url + "\"}"});
    reply("/auth/device/poll", {200, R"({"status":"denied"})"});
    opened_.clear();
    slot_.ui = {};
    run();
    EXPECT_EQ(opened_.size(), opened ? 1u : 0u) << url;
    // A refused address is also left out of the record, while the user code is still shown and
    // polling goes on.
    EXPECT_EQ(slot_.snapshot().verify_url, opened ? url : "") << url;
    EXPECT_EQ(slot_.snapshot().user_code, "C");
  }
}

// sign_out gives the window a new slot instead of stopping the attempt. thread_slot plays the part
// of the sign-in thread, which holds on to the old slot and can finish without signing the window
// in again.
TEST_F(DeviceSignIn, SignOutDetachesTheRunningAttempt) {
  auto window_slot = std::make_shared<LoginSlot>();
  auto thread_slot = window_slot;
  ASSERT_TRUE(account().write(to_stored(mint_token("u1", std::nullopt, std::nullopt), "r", std::nullopt)).ok());
  Account window = account();
  ASSERT_TRUE(sign_out(window_slot, window).ok());
  EXPECT_FALSE(window.status().signed_in);
  // The old attempt approves later, into its own record only.
  {
    // The sign-in thread and the window share a slot, so changes to its record are made under its
    // mutex.
    std::lock_guard lock(thread_slot->mutex);
    thread_slot->ui.status = "approved";
  }
  EXPECT_EQ(window_slot->snapshot().status, "");
  EXPECT_FALSE(window_slot->snapshot().busy);
  EXPECT_FALSE(pick_up_sign_in(*window_slot, window));

  // Writing "inner" below account.json makes that path a folder with something in it, which a
  // plain file removal cannot delete. sign_out must then report the error.
  testsupport::write_file(file_ / "inner", "x");
  auto failed = sign_out(window_slot, window);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().outermost(), "account.json 삭제 실패");
}

}  // namespace
}  // namespace auth
