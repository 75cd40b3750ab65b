/*
 * Checks the path of remote prompts and permission answers from the DesktopBridge, through the
 * process-wide inboxes, to the drain and take calls a window makes. The inboxes, the remote switch
 * and the answer language outlive each test, so the fixture resets what it relies on. The test
 * without the fixture needs a process in which nothing has been installed yet. Refusals are told
 * apart by their message text, so a changed message breaks these tests.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "braklog/braklog.h"
#include "brackwin/relay_node/desktop_bridge.h"
#include "brackwin/relay_node/inbox.h"
#include "relay/transport/relay_tap.h"

namespace {

using namespace brackwin::relay_node;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Folds success and failure into one string, so a single comparison checks both that a call failed
// and why.
std::string error_of(const base::Status& s) { return s.ok() ? "ok" : s.error().outermost(); }

// Runs first in its process: nothing installed yet.
TEST(RelayInbox, BeforeInstallWritesFailAndDrainsAreEmpty) {
  DesktopBridge bridge;
  // Remote access is on, so the refusals below are due to the missing inboxes and not to the
  // switch.
  set_remote_allowed(true);
  EXPECT_EQ(error_of(bridge.send("s", "hi")), "relay 인박스 미초기화");
  EXPECT_EQ(error_of(bridge.respond_permission("s", "p", 0)), "relay 권한 인박스 미초기화");
  EXPECT_TRUE(drain_inbox().empty());
  EXPECT_TRUE(drain_perm_inbox().empty());
}

// Gives each test installed, empty inboxes, remote access on and a clock that moves only when the
// test changes now_. Installing is repeated for each test and must stay harmless when already
// done.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    install_inboxes();
    set_remote_allowed(true);
    set_inbox_clock([this] { return now_.load(); });
    drain_inbox();
    drain_perm_inbox();
  }
  // The clock set in SetUp captures this fixture, so it has to be removed before the fixture is
  // destroyed.
  void TearDown() override { set_inbox_clock(nullptr); }
  std::atomic<int64_t> now_{1000};
  DesktopBridge bridge;
};

TEST_F(Installed, SendsAreDrainedInOrderOnce) {
  ASSERT_TRUE(bridge.send("a", "one").ok());
  ASSERT_TRUE(bridge.send("b", "two").ok());
  EXPECT_EQ(drain_inbox(), (Pairs{{"a", "one"}, {"b", "two"}}));
  EXPECT_TRUE(drain_inbox().empty());
}

TEST_F(Installed, AnswersNeedARegisteredIdOfThatSession) {
  std::string id = register_permission("s");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second request of the same session gets its own id, so an answer names one request and not
  // just the session.
  EXPECT_NE(register_permission("s"), id);
  // One id takes several answers until it is retired. Decisions 0 and 2 approve; 1 and the
  // unlisted 7 do not, and 7 is queued unchanged rather than refused.
  for (uint8_t decision : {0, 1, 2, 7}) EXPECT_TRUE(bridge.respond_permission("s", id, decision).ok());
  auto answers = take_perm_answers(id);
  ASSERT_EQ(answers.size(), 4u);
  std::vector<bool> approves;
  for (const auto& a : answers) approves.push_back(a.approves());
  EXPECT_EQ(answers[3].decision, 7);
  EXPECT_EQ(approves, (std::vector<bool>{true, false, true, false}));

  struct Case {
    std::string session, id;
  };
  std::string other = register_permission("t");
  // An id nobody registered, an id that belongs to session "t", and empty text for both: each must
  // be refused in the same way.
  for (const Case& c : {Case{"s", "unknown"}, Case{"s", other}, Case{"", ""}}) {
    EXPECT_EQ(error_of(bridge.respond_permission(c.session, c.id, 0)), "relay 권한 요청 없음") << c.id;
  }
  ASSERT_TRUE(bridge.respond_permission("s", id, 0).ok());
  // Retiring drops the answer queued just above as well as the id, so a late answer cannot reach a
  // request that is over.
  retire_permission(id);
  EXPECT_TRUE(take_perm_answers(id).empty());
  EXPECT_EQ(error_of(bridge.respond_permission("s", id, 0)), "relay 권한 요청 없음");
}

TEST_F(Installed, FullInboxesRefuseAndQueueNothing) {
  std::string id = register_permission("s");
  // Fills both inboxes side by side. Each takes kInboxCap entries, so the two do not share one
  // limit.
  for (size_t i = 0; i < kInboxCap; ++i) {
    ASSERT_TRUE(bridge.send("s", std::to_string(i)).ok());
    ASSERT_TRUE(bridge.respond_permission("s", id, 0).ok());
  }
  EXPECT_EQ(error_of(bridge.send("s", "more")), "relay 인박스 가득 참");
  EXPECT_EQ(error_of(bridge.respond_permission("s", id, 1)), "relay 권한 인박스 가득 참");
  // Exactly kInboxCap entries come out, so the refused extra was not queued and pushed no older
  // entry out.
  EXPECT_EQ(drain_inbox().size(), kInboxCap);
  EXPECT_EQ(drain_perm_inbox().size(), kInboxCap);
}

TEST_F(Installed, TakeLeavesOthersQueuedUntilTheyExpire) {
  braklog::init();
  ASSERT_TRUE(bridge.send("mine", "1").ok());
  ASSERT_TRUE(bridge.send("other", "2").ok());
  ASSERT_TRUE(bridge.send("mine", "3").ok());
  auto mine = [](const std::string& s, const std::string&) { return s == "mine"; };
  EXPECT_EQ(take_inbox(mine), (Pairs{{"mine", "1"}, {"mine", "3"}}));
  // One short of the expiry the prompt for "other" is still held; the single step below brings its
  // age to the limit, where it is dropped.
  now_ += kPromptExpiry.count() - 1;
  EXPECT_TRUE(take_inbox(mine).empty());
  now_ += 1;
  EXPECT_TRUE(drain_inbox().empty());  // "other" waited 10 s: dropped
  bool warned = false;
  for (const auto& line : braklog::recent_lines()) {
    warned = warned || line.find("원격 send 미처리 — 드롭(req=other)") != std::string::npos;
  }
  EXPECT_TRUE(warned);
}

TEST_F(Installed, APromptNoWindowTakesIsAnsweredWithAnErrorTheDeviceCanShow) {
  // The process-wide tap: the node's when one started in this process, else one of ours.
  relay::transport::RELAY_TAP.set(relay::transport::RelayTap());
  // Subscribed before the prompt is sent, so that no event of its answer is missed.
  auto rx = relay::transport::RELAY_TAP.get()->subscribe();
  set_answer_language(brackwin_core::i18n::Lang::Korean);
  ASSERT_TRUE(bridge.send("claude:gone", "hello?").ok());
  auto none = [](const std::string&, const std::string&) { return false; };
  EXPECT_TRUE(take_inbox(none).empty());
  EXPECT_FALSE(rx.try_recv()) << "held while a window may still take it";
  // Nothing runs on a timer here: the expired prompt is answered during the next take_inbox call,
  // even though that call takes nothing.
  now_ += kPromptExpiry.count();
  EXPECT_TRUE(take_inbox(none).empty());
  std::vector<relay::Event> answer;
  // Reads until the tap has nothing more and skips messages of other kinds.
  while (auto got = rx.try_recv()) {
    if (auto* e = std::get_if<relay::Event>(&*got)) answer.push_back(*e);
  }
  const std::string text = "\n" + std::string(brackwin_core::i18n::t(brackwin_core::i18n::Lang::Korean, "remote.unhandled")) + "\n";
  // The answer is two events for the prompt's session: the translated text between line breaks
  // with a last field of false, then an empty one with true.
  EXPECT_EQ(answer, (std::vector<relay::Event>{relay::Event{"claude:gone", text, std::nullopt, false},
                                               relay::Event{"claude:gone", "", std::nullopt, true}}));
  // The language is process-wide, so it is put back for the tests that follow.
  set_answer_language(brackwin_core::i18n::Lang::English);
}

TEST_F(Installed, RemoteOffAnswersEveryOperationAndQueuesNothing) {
  set_remote_allowed(false);
  // Registering works with remote access off, so the id is valid and the refusal of its answer
  // below comes from the switch alone.
  std::string id = register_permission("s");
  EXPECT_EQ(bridge.list_sessions().error().outermost(), "relay 원격 접근 꺼짐");
  EXPECT_EQ(bridge.messages("s").error().outermost(), "relay 원격 접근 꺼짐");
  EXPECT_EQ(error_of(bridge.send("s", "x")), "relay 원격 접근 꺼짐");
  EXPECT_EQ(error_of(bridge.respond_permission("s", id, 0)), "relay 원격 접근 꺼짐");
  EXPECT_TRUE(drain_inbox().empty());
  EXPECT_TRUE(drain_perm_inbox().empty());
  set_remote_allowed(true);
  EXPECT_TRUE(bridge.list_sessions().ok());
}

TEST_F(Installed, OneTickTakesPromptsAndAnswersOfOneInterval) {
  std::string id = register_permission("s");
  ASSERT_TRUE(bridge.send("s", "p").ok());
  ASSERT_TRUE(bridge.respond_permission("s", id, 2).ok());
  // The window tick: prompts first, then answers.
  EXPECT_EQ(drain_inbox(), (Pairs{{"s", "p"}}));
  // Prompts and answers wait in separate queues: draining the prompts above has left the answer in
  // place.
  auto answers = drain_perm_inbox();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].approves());
}

}  // namespace
