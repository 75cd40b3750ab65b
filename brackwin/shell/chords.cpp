// Chord texts, and which chord runs a window action now.

#include "brackwin/shell/chords.h"

#include <atomic>

#include "base/utf8.h"
#include "brackwin/root_view.h"

namespace brackwin {

using brackwin_core::keybind::Chord;
using brackwin_core::keybind::KeyAction;

namespace {

// Left-to-right isolate and its end.
constexpr std::string_view kLri = "\u2066", kPdi = "\u2069";

// The window speaks a right-to-left language (see chords_in_right_to_left_text). Only
// the UI thread draws and builds chord texts; atomic all the same, as a cheap guard.
std::atomic<bool>& chords_isolated_always() {
  static std::atomic<bool> isolate{false};
  return isolate;
}

}  // namespace

void chords_in_right_to_left_text(bool isolate) { chords_isolated_always().store(isolate, std::memory_order_relaxed); }

std::string chord(std::initializer_list<std::string_view> parts) {
  bool ctrl = false, alt = false, shift = false;
  size_t rest = 0;
  for (std::string_view part : parts) {
    if (part == "mod" || part == "ctrl") {
      ctrl = true;
    } else if (part == "alt") {
      alt = true;
    } else if (part == "shift") {
      shift = true;
    } else {
      rest += part.size();
    }
  }
  std::string out;
  out.reserve(rest + 16);
  if (ctrl) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  for (std::string_view part : parts) {
    if (part != "mod" && part != "ctrl" && part != "alt" && part != "shift") out += part;
  }
  // A key named in a right-to-left language ("Ctrl+Alt+" and the arrow keys' words), or
  // any chord inside right-to-left text, is one left-to-right run: the modifiers come
  // first and its last sign stays last whatever surrounds it.
  if (chords_isolated_always().load(std::memory_order_relaxed) || base::utf8::has_right_to_left(out)) {
    return std::string(kLri) + out + std::string(kPdi);
  }
  return out;
}

std::string chord_display(const Chord& c) {
  std::string key;
  if (base::utf8::char_count(c.key) == 1) {
    key = base::utf8::to_upper(c.key);
  } else {
    key = c.key;
    if (!key.empty() && key[0] >= 'a' && key[0] <= 'z') key[0] = static_cast<char>(key[0] - 'a' + 'A');
  }
  return chord({c.cmd ? "mod" : "", c.alt ? "alt" : "", c.shift ? "shift" : "", key});
}

std::string action_chord(const RootView& v, KeyAction action) {
  const Chord c = v.effective_chord(action);
  return c.key.empty() ? std::string() : chord_display(c);
}

Chord RootView::effective_chord(KeyAction action) const {
  const auto it = shell.key_overrides.find(action);
  return it != shell.key_overrides.end() ? it->second : action.default_chord();
}

bool RootView::is_overridden(KeyAction action) const { return shell.key_overrides.contains(action); }

}  // namespace brackwin
