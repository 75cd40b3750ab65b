// Chord texts and the chord that runs a window action now.

#include <gtest/gtest.h>

#include "brackwin/shell/chords.h"
#include "brackwin/tests/harness.h"

namespace brackwin {
namespace {

using brackwin_core::keybind::Chord;
using brackwin_core::keybind::KeyAction;
using testing::WindowHarness;

TEST(Chords, ModifierPartsBecomeWordsInTheOrderCtrlAltShift) {
  EXPECT_EQ(chord({"mod", "shift", "P"}), "Ctrl+Shift+P");
  EXPECT_EQ(chord({"mod", ","}), "Ctrl+,");
  EXPECT_EQ(chord({"Mod", "1"}), "Mod1");  // only the exact part is a modifier
  EXPECT_EQ(chord({"ctrl", "alt", "x"}), "Ctrl+Alt+x");
  EXPECT_EQ(chord({"ctrl", "`"}), "Ctrl+`");
  // The parts' order does not change the modifiers' order; "mod" and "ctrl" are one key.
  EXPECT_EQ(chord({"shift", "alt", "mod", "K"}), "Ctrl+Alt+Shift+K");
  EXPECT_EQ(chord({"alt", "mod", "←→"}), "Ctrl+Alt+←→");
  EXPECT_EQ(chord({"mod", "ctrl", "X"}), "Ctrl+X");
}

// A key named in a right-to-left language: the chord is one isolated left-to-right run,
// so its modifiers read first beside Arabic words; other chords stay as they are.
TEST(Chords, AKeyInARightToLeftScriptIsIsolatedLeftToRight) {
  const std::string arrows = "\u0645\u0641\u0627\u062A\u064A\u062D";
  EXPECT_EQ(chord({"mod", "alt", arrows}), "\u2066Ctrl+Alt+" + arrows + "\u2069");
  EXPECT_EQ(chord({"mod", "alt", "\u2190\u2192"}), "Ctrl+Alt+\u2190\u2192");
}

TEST(Chords, DisplayOrdersModifiersAndUpperCasesTheKey) {
  const struct {
    Chord chord;
    const char* shown;
  } rows[] = {
      {KeyAction(KeyAction::RightPanel).default_chord(), "Ctrl+Alt+B"},
      {KeyAction(KeyAction::Palette).default_chord(), "Ctrl+Shift+P"},
      {Chord{"k", true, true, true}, "Ctrl+Alt+Shift+K"},
      {Chord{",", true, false, false}, "Ctrl+,"},
      {Chord{"ß", true, false, false}, "Ctrl+SS"},  // the full mapping, not one character
      {Chord{"enter", true, false, false}, "Ctrl+Enter"},  // a named key reads as a word
      {Chord{"k", false, true, true}, "Alt+Shift+K"},
  };
  for (const auto& row : rows) EXPECT_EQ(chord_display(row.chord), row.shown) << row.chord.to_storage();
}

TEST(Chords, EffectiveChordFollowsTheOverrides) {
  WindowHarness h;
  auto* w = h.open_main();
  h.with_view(w, [](RootView& v, RootCx&) {
    v.settings.onboarding = false;
    for (KeyAction a : KeyAction::all()) EXPECT_FALSE(v.is_overridden(a)) << a.id();
    EXPECT_EQ(v.effective_chord(KeyAction::Search), (Chord{"f", true, false, false}));
    v.shell.chord_recording = KeyAction::Search;
  });
  auto press = [&](std::string key, ui::KeyModifiers m) {
    ui::KeyDownEvent e;
    e.key = std::move(key);
    e.modifiers = m;
    w->dispatch_key_down(e);
    h.app().run_until_idle();
  };
  press("g", {.cmd = true});
  EXPECT_EQ(h.view(w).effective_chord(KeyAction::Search), (Chord{"g", true, false, false}));
  h.with_view(w, [](RootView& v, RootCx&) { v.shell.chord_recording = KeyAction::Search; });
  press("f", {.cmd = true});
  EXPECT_EQ(h.view(w).effective_chord(KeyAction::Search), (Chord{"f", true, false, false}));
  EXPECT_FALSE(h.view(w).is_overridden(KeyAction::Search));
}

}  // namespace
}  // namespace brackwin
