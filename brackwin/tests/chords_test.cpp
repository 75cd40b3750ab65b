// Chord texts and the chord that runs a window action now.

#include <gtest/gtest.h>

#include "brackwin/shell/chords.h"
#include "brackwin/tests/harness.h"

namespace brackwin {
namespace {

using brackwin_core::keybind::Chord;
using brackwin_core::keybind::KeyAction;
using testing::WindowHarness;

TEST(Chords, PartsBecomeSymbols) {
  EXPECT_EQ(chord({"mod", "shift", "P"}), "⌘⇧P");
  EXPECT_EQ(chord({"mod", ","}), "⌘,");
  EXPECT_EQ(chord({"Mod", "1"}), "Mod1");  // only the exact part is a modifier
  EXPECT_EQ(chord({"ctrl", "alt", "x"}), "⌃⌥x");
}

TEST(Chords, DisplayOrdersModifiersAndUpperCasesTheKey) {
  const struct {
    Chord chord;
    const char* shown;
  } rows[] = {
      {KeyAction(KeyAction::RightPanel).default_chord(), "⌘⌥B"},
      {Chord{"k", true, true, true}, "⌘⌥⇧K"},
      {Chord{",", true, false, false}, "⌘,"},
      {Chord{"ß", true, false, false}, "⌘SS"},  // the full mapping, not one character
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
