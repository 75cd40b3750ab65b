#include "ui/detail/x11_selection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cerrno>
#include <climits>
#include <memory>

namespace ui::detail {

namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// Waits for the next event `match` accepts, until `deadline`: false on time-out or a
// broken connection.
template <typename Match>
bool next_event(Display* d, XEvent& event, Clock::time_point deadline, Match match) {
  for (;;) {
    while (XPending(d) > 0) {
      XNextEvent(d, &event);
      if (match(event)) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    const int rc = ::poll(&fd, 1, static_cast<int>(left));
    if (rc < 0 && errno != EINTR) return false;
    if (rc > 0 && (fd.revents & (POLLERR | POLLHUP)) != 0) return false;
  }
}

// Takes the property's value (and deletes it, which asks an incremental sender for the
// next piece). False when it cannot be read.
bool take_property(Display* d, ::Window w, Atom property, Atom& type, std::string& out) {
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items, &after,
                         &data) != Success) {
    return false;
  }
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  out.clear();
  if (data == nullptr || items == 0) return true;
  // Format 8 is bytes; 16 and 32 come as shorts and longs in memory.
  const size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
  if (format == 8) out.assign(reinterpret_cast<const char*>(data), items * unit);
  return true;
}

}  // namespace

unsigned long x11_clipboard_owner() {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return 0;
  return XGetSelectionOwner(display.get(), XInternAtom(display.get(), "CLIPBOARD", False));
}

SelectionRead read_x11_clipboard(size_t max_bytes, std::chrono::milliseconds step_timeout) {
  SelectionRead result;
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    result.outcome = SelectionRead::Outcome::Failed;
    return result;
  }
  Display* d = display.get();
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  const Atom property = XInternAtom(d, "BRACKWIN_CLIPBOARD", False);
  if (XGetSelectionOwner(d, clipboard) == None) return result;
  // A window of this connection only to receive the selection on; the property changes
  // on it carry an incremental transfer's pieces.
  const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  XConvertSelection(d, clipboard, utf8, property, w, CurrentTime);
  XFlush(d);

  XEvent event;
  if (!next_event(d, event, Clock::now() + step_timeout, [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == w;
      })) {
    result.outcome = SelectionRead::Outcome::Failed;
    return result;
  }
  if (event.xselection.property == None) return result;  // no text on offer
  Atom type = None;
  std::string piece;
  if (!take_property(d, w, property, type, piece)) {
    result.outcome = SelectionRead::Outcome::Failed;
    return result;
  }
  if (type != incr) {
    if (piece.size() > max_bytes) {
      result.outcome = SelectionRead::Outcome::TooLarge;
      return result;
    }
    result.outcome = SelectionRead::Outcome::Text;
    result.text = std::move(piece);
    return result;
  }
  // Incremental: the property's deletion above asked for the first piece; each new value
  // is one piece, taken (and deleted, asking for the next) until an empty one ends it.
  XFlush(d);
  std::string text;
  for (;;) {
    if (!next_event(d, event, Clock::now() + step_timeout, [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == w && e.xproperty.atom == property &&
                 e.xproperty.state == PropertyNewValue;
        })) {
      result.outcome = SelectionRead::Outcome::Failed;
      return result;
    }
    if (!take_property(d, w, property, type, piece)) {
      result.outcome = SelectionRead::Outcome::Failed;
      return result;
    }
    XFlush(d);
    if (piece.empty()) break;
    if (text.size() + piece.size() > max_bytes) {
      result.outcome = SelectionRead::Outcome::TooLarge;
      return result;
    }
    text += piece;
  }
  result.outcome = SelectionRead::Outcome::Text;
  result.text = std::move(text);
  return result;
}

}  // namespace ui::detail
