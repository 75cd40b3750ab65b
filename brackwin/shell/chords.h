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
//
// The chord is one isolated left-to-right run (between U+2066 and U+2069) when it holds
// a right-to-left key name, or while the window speaks a right-to-left language: a line
// of such a language flows right to left, and a chord inside it, its last key a sign
// ("Ctrl+`"), would otherwise have its ends turned round.
std::string chord(std::initializer_list<std::string_view> parts);

// Whether every chord is isolated from here on: the window's language is written right
// to left. Set by every window as it draws (the language is shared by all of them).
void chords_in_right_to_left_text(bool isolate);

// The chord's modifiers, then its key: a single character upper-cased with the full
// Unicode mapping ("," stays ",", "ß" becomes "SS"), a named key with a capital
// ("enter" reads "Enter").
std::string chord_display(const brackwin_core::keybind::Chord& c);

class RootView;
// The chord the action answers to now, as shown: its override, else its default; empty
// when it is unbound.
std::string action_chord(const RootView& v, brackwin_core::keybind::KeyAction action);

}  // namespace brackwin
