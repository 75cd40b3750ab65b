#pragma once
// Pings a window on an X server the way a window manager does (_NET_WM_PING), from a
// thread of its own, one ping after the other: a window answers from its event loop,
// so a ping left unanswered means the window's thread is held. Counts the pings and
// the answers and keeps the longest wait, for the test to report.
//
//   testsupport::XPing ping(display, window_id);
//   ...  // the case under test
//   const auto got = ping.stop();
//   EXPECT_EQ(got.answered, got.sent);
#include <chrono>
#include <memory>
#include <string>

namespace testsupport {

class XPing {
 public:
  struct Summary {
    int sent = 0;
    int answered = 0;
    std::chrono::milliseconds longest{0};
    // Why no ping could be sent (no server, no such window), empty otherwise.
    std::string failure;
  };
  // `window` as xdotool prints it (decimal).
  XPing(const std::string& display, const std::string& window);
  ~XPing();
  XPing(const XPing&) = delete;
  XPing& operator=(const XPing&) = delete;

  // Ends the pinging once the ping in flight is answered (or, never answered, after a
  // generous wait that only keeps a broken window from hanging the test) and says how
  // it went.
  Summary stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace testsupport
