// Chord texts, and which chord runs a window action now.

#include "brackwin/shell/chords.h"

#include "base/utf8.h"
#include "brackwin/root_view.h"

namespace brackwin {

using brackwin_core::keybind::Chord;
using brackwin_core::keybind::KeyAction;

std::string chord(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (part == "mod") {
      out += "⌘";
    } else if (part == "ctrl") {
      out += "⌃";
    } else if (part == "alt") {
      out += "⌥";
    } else if (part == "shift") {
      out += "⇧";
    } else {
      out += part;
    }
  }
  return out;
}

std::string chord_display(const Chord& c) {
  const std::string key = base::utf8::to_upper(c.key);
  return chord({c.cmd ? "mod" : "", c.alt ? "alt" : "", c.shift ? "shift" : "", key});
}

Chord RootView::effective_chord(KeyAction action) const {
  const auto it = shell.key_overrides.find(action);
  return it != shell.key_overrides.end() ? it->second : action.default_chord();
}

bool RootView::is_overridden(KeyAction action) const { return shell.key_overrides.contains(action); }

}  // namespace brackwin
