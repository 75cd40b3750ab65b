#pragma once
// Keyboard and text input: key events, focus handles, the input handler through
// which typed and input-method text reaches a text field, and the clipboard.
//
// Every key-down goes through the element tree (capture from the root to the
// focused element, then bubble back) and so reaches the root view's listener; the
// layer binds no keys of its own. Text goes to the window's input handler when one
// was registered in the last frame for the focused handle and accepts text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/geometry.h"

namespace ui {

class App;
class Window;

// Modifier flags of a key. `cmd` is the command modifier, the one application chords
// are pressed with: on this platform the Ctrl key, with Super as its alias (desktops
// take Super for themselves, so Ctrl is what reaches the window). `ctrl` tells that
// the Ctrl key itself is held: a terminal turns Ctrl+letter into a control byte, and
// a terminal hands plain Ctrl chords to its program. `fn` and `platform` are never
// set on this platform.
struct KeyModifiers {
  bool cmd = false, alt = false, shift = false, ctrl = false;
  bool fn = false, platform = false;
  bool operator==(const KeyModifiers&) const = default;
};

// The application's modifiers of the physical keys held: the one place where the
// platform's Ctrl and Super become the command modifier.
constexpr KeyModifiers key_modifiers(bool ctrl_key, bool super_key, bool alt_key, bool shift_key) {
  KeyModifiers m;
  m.cmd = ctrl_key || super_key;
  m.ctrl = ctrl_key;
  m.alt = alt_key;
  m.shift = shift_key;
  return m;
}

// One key press. `key` is the key name ("p", "1", ",", "`", "enter", "tab", "f5",
// "cmd" for the Super key alone, "ctrl" for Ctrl alone ...; empty for text that came
// without a key).
// `key_char` is the text the key typed, never set while cmd or ctrl is held.
struct KeyDownEvent {
  std::string key;
  KeyModifiers modifiers;
  std::optional<std::string> key_char;
  bool is_held = false;  // auto-repeat
};

enum class DispatchPhase : uint8_t { Capture, Bubble };

using KeyDownHandler = std::function<void(const KeyDownEvent&, DispatchPhase, Window&, App&)>;

// A handle that an element tracks and a window focuses. Copies share the identity.
class FocusHandle {
 public:
  FocusHandle() = default;
  uint64_t id() const { return id_ ? *id_ : 0; }
  bool is_focused(const Window& w) const;
  void focus(Window& w) const;
  explicit operator bool() const { return id_ != nullptr; }
  bool operator==(const FocusHandle& o) const { return id() == o.id(); }

 private:
  friend class App;
  std::shared_ptr<const uint64_t> id_;
};

// A half-open range of UTF-16 code units.
struct Utf16Range {
  size_t start = 0, end = 0;
  bool operator==(const Utf16Range&) const = default;
};

struct SelectedRange {
  Utf16Range range;
  bool reversed = false;  // the caret is at the start
};

// What a text field offers to typing and input methods. Ranges are UTF-16 offsets
// into the field's text; a missing range means "the marked text, or else the
// selection".
class InputHandler {
 public:
  virtual ~InputHandler() = default;
  // The text in `range` and the range actually used (after clamping).
  virtual std::optional<std::string> text_for_range(Utf16Range range, Utf16Range* adjusted) = 0;
  virtual std::optional<SelectedRange> selected_text_range() = 0;
  virtual std::optional<Utf16Range> marked_text_range() = 0;
  virtual void unmark_text() = 0;
  virtual void replace_text_in_range(std::optional<Utf16Range> range, const std::string& text) = 0;
  virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, const std::string& text,
                                              std::optional<Utf16Range> new_selected) = 0;
  virtual std::optional<Bounds> bounds_for_range(Utf16Range range, Bounds element_bounds) = 0;
  virtual std::optional<size_t> character_index_for_point(Point p) = 0;
  virtual bool accepts_text_input() = 0;
};

// Byte offsets of a UTF-16 range in `text`: offsets past the end clamp, offsets inside
// a character snap to the next boundary, a reversed range reads as empty.
struct ByteRange {
  size_t start = 0, end = 0;
};
ByteRange byte_range_from_utf16(std::string_view text, Utf16Range r);
Utf16Range utf16_range_from_bytes(std::string_view text, size_t start, size_t end);

// Why a read of the clipboard brought no text back although there was text.
enum class ClipboardReadFailure {
  None,        // the read brought the text back, or there was none
  TooLarge,    // over the largest paste any view takes: the transfer was given up
  Unreadable,  // its program did not answer, or the transfer broke off
};

// The system clipboard (the X11 CLIPBOARD selection; in memory when headless).
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void write_text(const std::string& text) = 0;
  // None when the clipboard is empty or holds no text, or when it could not be read
  // (last_read_failure says why). Invalid UTF-8 from other programs comes back with
  // U+FFFD in its place.
  virtual std::optional<std::string> read_text() = 0;
  virtual bool has_text() = 0;
  // Why the last read_text() brought nothing back, so that a paste can say so.
  virtual ClipboardReadFailure last_read_failure() = 0;
};

}  // namespace ui

#include "base/json.h"
#include "base/result.h"

namespace ui {

// An action known by name; dispatched to a window, it reaches element listeners
// (capture then bubble along the focus path) and then application-wide handlers.
struct Action {
  std::string name;
};
using ActionHandler = std::function<void(const Action&, DispatchPhase, Window&, App&)>;

// Names are registered at program load; "brackwin::Quit", "brackwin::NewWindow" and
// "brackwin::CloseWindow" are always known.
void register_action(const std::string& name);
bool is_known_action(const std::string& name);
// The action of a known name; its parameters in JSON are ignored.
base::Result<Action> build_action(const std::string& name, const base::json::Json& params = {});

}  // namespace ui
