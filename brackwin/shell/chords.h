#pragma once
// The one way the window shows a shortcut, in the Linux form: the modifiers as words
// joined by "+", always in the order Ctrl, Alt, Shift, then the key. "mod" (the
// command modifier, which is the Ctrl key here) and "ctrl" both read "Ctrl".
//
//   chord({"mod", "shift", "P"})             // "Ctrl+Shift+P"
//   chord_display(KeyAction(KeyAction::RightPanel).default_chord())  // "Ctrl+Alt+B"

#include <initializer_list>
#include <string>
#include <string_view>

#include "brackwin_core/keybind.h"

namespace brackwin {

// Each part that is exactly "mod", "ctrl", "alt" or "shift" is a modifier, written
// "Ctrl+", "Ctrl+", "Alt+" or "Shift+" in that order whatever the parts' order; the
// other parts follow, joined with no separator ("mod", "alt", "←→" give
// "Ctrl+Alt+←→").
std::string chord(std::initializer_list<std::string_view> parts);

// The chord's modifiers, then its key: a single character upper-cased with the full
// Unicode mapping ("," stays ",", "ß" becomes "SS"), a named key with a capital
// ("enter" reads "Enter").
std::string chord_display(const brackwin_core::keybind::Chord& c);

class RootView;
// The chord the action answers to now, as shown: its override, else its default; empty
// when it is unbound.
std::string action_chord(const RootView& v, brackwin_core::keybind::KeyAction action);

}  // namespace brackwin
