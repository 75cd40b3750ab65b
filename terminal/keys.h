#pragma once
// Key presses turned into the bytes a shell expects from a terminal.

#include <optional>
#include <string>

namespace terminal {

// A key press as the UI layer reports it: its key name ("a", "enter", "up", ...), the
// text it types if any, and the modifiers held.
struct KeyPress {
  std::string key;
  std::optional<std::string> text;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool cmd = false;
};

// First match wins: Control with a single letter gives its control code; named keys
// give fixed bytes whatever the modifiers; any other key gives the text it types.
// Alt adds no escape prefix and the arrows always send their normal-mode sequences.
std::optional<std::string> keystroke_to_bytes(const KeyPress& key);

}  // namespace terminal
