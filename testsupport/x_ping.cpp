/*
 * Runs a loop on a background thread with its own display connection: send one stamped ping, wait
 * for its echo, pause, repeat. Thread and owner share a State; while the thread runs, both touch
 * only the atomic flag, and the unlocked summary is read once the thread is joined.
 */
#include "testsupport/x_ping.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <thread>

namespace testsupport {

struct XPing::State {
  std::atomic<bool> stopping{false};
  Summary summary;
  std::thread thread;
};

namespace {

// A ping unanswered this long is counted as never answered: it bounds a broken
// window's hold on the test, it measures nothing.
constexpr auto kXPingGiveUp = std::chrono::seconds(30);

// Waits for the answer to the ping stamped `stamp`: the window sends the message back
// to the root window.
bool xping_wait_answer(Display* dpy, ::Window target, Atom ping, unsigned long stamp) {
  const auto until = std::chrono::steady_clock::now() + kXPingGiveUp;
  while (std::chrono::steady_clock::now() < until) {
    // Drains Xlib's own queue before polling: events already read from the socket would not wake
    // poll. The 20 ms limit there lets the deadline be checked again.
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      // The type is tested first because xclient is one member of a union. Other events are
      // discarded.
      if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == ping &&
          static_cast<unsigned long>(e.xclient.data.l[1]) == stamp &&
          static_cast<::Window>(e.xclient.data.l[2]) == target) {
        return true;
      }
    }
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&fd, 1, 20);
  }
  return false;
}

}  // namespace

XPing::XPing(const std::string& display, const std::string& window) : state_(std::make_unique<State>()) {
  state_->thread = std::thread([s = state_.get(), display, window] {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) {
      s->summary.failure = "cannot open display " + display;
      return;
    }
    const ::Window target = static_cast<::Window>(std::stoul(window));
    const ::Window root = DefaultRootWindow(dpy);
    // Answers sent to the root reach this connection only if it selects a matching mask there.
    XSelectInput(dpy, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    for (unsigned long stamp = 1; !s->stopping.load(); ++stamp) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = target;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(ping);
      e.xclient.data.l[1] = static_cast<long>(stamp);
      e.xclient.data.l[2] = static_cast<long>(target);
      const auto sent = std::chrono::steady_clock::now();
      // With an empty event mask, the server delivers to the client that created the window.
      XSendEvent(dpy, target, False, NoEventMask, &e);
      XFlush(dpy);
      ++s->summary.sent;
      // Leaves sent one above answered, say 5 and 4, and longest without the abandoned wait.
      if (!xping_wait_answer(dpy, target, ping, stamp)) break;
      ++s->summary.answered;
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
      if (took > s->summary.longest) s->summary.longest = took;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(dpy);
  });
}

XPing::~XPing() { (void)stop(); }

XPing::Summary XPing::stop() {
  // Set before joining, since the loop otherwise goes on while answers come. A second call skips
  // the join and returns the same summary.
  state_->stopping.store(true);
  if (state_->thread.joinable()) state_->thread.join();
  return state_->summary;
}

}  // namespace testsupport
