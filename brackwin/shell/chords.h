#pragma once
// The one way the window shows a shortcut: "mod" (the Super key), "ctrl", "alt" and
// "shift" as their symbols, the key as it is printed on the keycap.
//
//   chord({"mod", "shift", "P"})             // "⌘⇧P"
//   chord_display(KeyAction(KeyAction::RightPanel).default_chord())  // "⌘⌥B"

#include <initializer_list>
#include <string>
#include <string_view>

#include "brackwin_core/keybind.h"

namespace brackwin {

// Each part that is exactly "mod", "ctrl", "alt" or "shift" becomes "⌘", "⌃", "⌥" or
// "⇧"; other parts stay as they are; joined with no separator.
std::string chord(std::initializer_list<std::string_view> parts);

// The chord's modifiers in the order cmd, alt, shift, then the key upper-cased with
// the full Unicode mapping ("," stays ",", "ß" becomes "SS").
std::string chord_display(const brackwin_core::keybind::Chord& c);

}  // namespace brackwin
