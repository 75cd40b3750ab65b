/*
 * Checks how handle_control turns a request into a bridge call and the outcome into a reply. One
 * bridge logs its calls as text and answers with preset data or a preset error, so tests can
 * compare the reply as well as the exact calls made. A second bridge throws, to show that
 * exceptions end as error replies.
 */
#include "relay/control.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace relay;

// Records every call and answers with whatever the test put in.
class RecordingBridge : public SessionBridge {
 public:
  std::vector<SessionInfo> sessions;
  std::vector<Message> msgs;
  std::optional<base::Error> failure;  // every operation fails with it when set
  // Mutable because the interface's operations are const and still have to log.
  mutable std::vector<std::string> calls;

  base::Result<std::vector<SessionInfo>> list_sessions() const override {
    // Logged before the failure is looked at, so failed calls are counted too; the failure test
    // depends on that.
    record("list_sessions");
    if (failure) return *failure;
    return sessions;
  }
  base::Result<std::vector<Message>> messages(std::string_view session_id) const override {
    record("messages(" + std::string(session_id) + ")");
    if (failure) return *failure;
    return msgs;
  }
  base::Status send(std::string_view session_id, std::string_view text) const override {
    record("send(" + std::string(session_id) + "," + std::string(text) + ")");
    if (failure) return *failure;
    return base::ok_status();
  }
  base::Status respond_permission(std::string_view session_id, std::string_view permission_id,
                                  uint8_t decision) const override {
    record("respond_permission(" + std::string(session_id) + "," + std::string(permission_id) + "," +
           std::to_string(decision) + ")");
    if (failure) return *failure;
    return base::ok_status();
  }

 private:
  void record(std::string call) const {
    // The bridge interface allows concurrent calls, so appending is locked. Tests read `calls`
    // without the lock, once handle_control has returned.
    std::lock_guard<std::mutex> lock(mu_);
    calls.push_back(std::move(call));
  }
  mutable std::mutex mu_;
};

TEST(HandleControl, EachRequestMakesOneBridgeCallAndMapsItsSuccess) {
  RecordingBridge bridge;
  bridge.sessions = {SessionInfo{"s1", "Title", "/p", 1.0, 2.0}, SessionInfo{"claude:x", "", "", 0.0, 0.0}};
  bridge.msgs = {Message{"0", 0, {MsgPart{"text", "hi", std::nullopt}}}};

  struct Case {
    ControlRequest request;
    std::string call;
    ControlResponse reply;
  };
  // Empty ids and texts are passed to the bridge as they are: Send{"", ""} must arrive as
  // "send(,)" and not be refused earlier.
  const std::vector<Case> cases = {
      {request::ListSessions{}, "list_sessions", response::Sessions{bridge.sessions}},
      {request::Messages{"s"}, "messages(s)", response::Messages{bridge.msgs}},
      {request::Messages{""}, "messages()", response::Messages{bridge.msgs}},
      {request::Send{"s", "안녕"}, "send(s,안녕)", response::Ok{}},
      {request::Send{"", ""}, "send(,)", response::Ok{}},
      {request::RespondPermission{"s", "p1", 0}, "respond_permission(s,p1,0)", response::Ok{}},
      {request::RespondPermission{"s", "p1", 2}, "respond_permission(s,p1,2)", response::Ok{}},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so comparing with a list of one entry proves that exactly one call
    // was made.
    bridge.calls.clear();
    EXPECT_EQ(handle_control(bridge, c.request), c.reply) << c.call;
    EXPECT_EQ(bridge.calls, std::vector<std::string>{c.call});
  }
}

TEST(HandleControl, EmptyListStaysAnEmptySessionsReply) {
  RecordingBridge bridge;
  EXPECT_EQ(handle_control(bridge, request::ListSessions{}), ControlResponse(response::Sessions{}));
}

TEST(HandleControl, FailuresBecomeErrorRepliesWithTheOutermostMessageOnly) {
  RecordingBridge bridge;
  // context("A") wraps "B", which makes "A" the outermost message. Only "A" may reach the device;
  // the cause "B" stays on this side.
  bridge.failure = base::Error("B").context("A");
  const std::vector<ControlRequest> requests = {request::ListSessions{}, request::Messages{"s"},
                                                request::Send{"s", "t"}, request::RespondPermission{"s", "p", 1}};
  for (const ControlRequest& r : requests) {
    EXPECT_EQ(handle_control(bridge, r), ControlResponse(response::Error{"A"})) << r.index();
  }
  // Each of the four requests reached the bridge once, so a failure is neither retried nor
  // answered in advance.
  EXPECT_EQ(bridge.calls.size(), requests.size());
}

TEST(HandleControl, SubscribeIsAnsweredWithoutTheBridge) {
  RecordingBridge bridge;
  EXPECT_EQ(handle_control(bridge, request::Subscribe{"s"}),
            ControlResponse(response::Error{"subscribe 는 스트림 전용(transport 처리)"}));
  // Subscribing belongs to the transport's streams, so the error must come from handle_control
  // itself.
  EXPECT_TRUE(bridge.calls.empty());
}

// The bridge is the host's code; a throw from it must not leave handle_control.
class ThrowingBridge : public SessionBridge {
 public:
  base::Result<std::vector<SessionInfo>> list_sessions() const override { throw std::runtime_error("disk gone"); }
  // An int is not a std::exception, so a handler for that type alone would let it through.
  base::Result<std::vector<Message>> messages(std::string_view) const override { throw 42; }
  base::Status send(std::string_view, std::string_view) const override { return base::ok_status(); }
  base::Status respond_permission(std::string_view, std::string_view, uint8_t) const override {
    return base::ok_status();
  }
};

TEST(HandleControl, AThrowingBridgeGivesAnErrorReply) {
  ThrowingBridge bridge;
  EXPECT_EQ(handle_control(bridge, request::ListSessions{}), ControlResponse(response::Error{"disk gone"}));
  // Only the type of reply is checked, since a thrown int brings no message text.
  EXPECT_TRUE(std::holds_alternative<response::Error>(handle_control(bridge, request::Messages{"s"})));
}

}  // namespace
