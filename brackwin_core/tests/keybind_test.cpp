/*
 * Pins how a key chord is read from and written to its stored text, and which action ids and
 * default chords exist. Reading accepts several words for one modifier and skips stray plus signs,
 * while writing gives one fixed form with the modifiers in the order cmd, alt, shift. That form
 * has to read back as the same chord, which the default chords in the last test rely on as well.
 */
#include "brackwin_core/keybind.h"

#include <gtest/gtest.h>

namespace brackwin_core::keybind {
namespace {

TEST(Chord, FromStorage) {
  // The flags after the key are cmd, alt and shift. Modifier words count in lower case only: in
  // "mod+Shift+P" the "Shift" does not set the flag, and P becomes the key in lower case.
  const std::vector<std::pair<std::string, std::optional<Chord>>> cases = {
      {"mod+Shift+P", Chord{"p", true, false, false}},
      {"cmd+alt", std::nullopt},
      {"option+,", Chord{",", false, true, false}},
      {"", std::nullopt},
      {"++shift++", std::nullopt},
      {"super+meta+opt+shift+Enter", Chord{"enter", true, true, true}},
      {"CMD+k", Chord{"k", false, false, false}},  // "CMD" is a key, replaced by k
      {"x", Chord{"x", false, false, false}},
      // A modifier word in another case is no key either: stored in lower case it would
      // read back as the modifier.
      {"Cmd", std::nullopt},
      {"SHIFT+Alt", std::nullopt},
      {"k+Option", Chord{"k", false, false, false}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Chord::from_storage(text), expected);
  }
}

TEST(Chord, ToStorageAndBack) {
  EXPECT_EQ((Chord{"k", true, true, true}).to_storage(), "cmd+alt+shift+k");
  EXPECT_EQ((Chord{"enter", false, false, true}).to_storage(), "shift+enter");
  for (const char* key : {"k", "1", ",", "enter", "é"}) {
    // The three low bits of mods switch the modifiers, so 0 to 7 covers each combination; 5, for
    // example, is cmd with shift.
    for (int mods = 0; mods < 8; ++mods) {
      const Chord chord{key, (mods & 1) != 0, (mods & 2) != 0, (mods & 4) != 0};
      SCOPED_TRACE(chord.to_storage());
      EXPECT_EQ(Chord::from_storage(chord.to_storage()), chord);
    }
  }
}

TEST(KeyAction, IdsAndDefaultChords) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"workspace", "cmd+1"},  {"workbench", "cmd+2"},     {"left_panel", "cmd+b"},
      {"right_panel", "cmd+alt+b"}, {"palette", "cmd+shift+p"}, {"settings", "cmd+,"},
      {"file_picker", "cmd+p"}, {"search", "cmd+f"},
  };
  ASSERT_EQ(KeyAction::all().size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].first);
    auto action = KeyAction::from_id(table[i].first);
    ASSERT_TRUE(action.has_value());
    // The rows above follow the order of the enum values, so a new action needs its row at the
    // matching place.
    EXPECT_EQ(static_cast<size_t>(*action), i);
    EXPECT_EQ(action->id(), table[i].first);
    EXPECT_EQ(action->default_chord().to_storage(), table[i].second);
  }
  EXPECT_EQ(KeyAction(KeyAction::Settings).default_chord(), (Chord{",", true, false, false}));
  EXPECT_FALSE(KeyAction::from_id("Search").has_value());
  EXPECT_FALSE(KeyAction::from_id("").has_value());
}

}  // namespace
}  // namespace brackwin_core::keybind
