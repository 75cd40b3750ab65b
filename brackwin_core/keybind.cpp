/*
 * Converts chords to and from their stored text and looks up the rebindable actions in one table.
 * An action's numeric value is its row in that table, so its id and default chord are read by
 * index, and from_id turns the matching row number back into an action. A chord survives the trip
 * through text when its key is not empty, is lower case, contains no "+" and is not a modifier
 * word.
 */
#include "brackwin_core/keybind.h"

#include <algorithm>

#include "base/utf8.h"

namespace brackwin_core::keybind {

namespace {

struct ActionDef {
  std::string_view id;
  std::string_view key;
  bool cmd;
  bool alt;
  bool shift;
};

// The rows must follow the order of KeyAction::Value, because nothing but the position ties them
// together; two swapped rows would exchange the ids and default chords of their actions.
constexpr std::array<ActionDef, KeyAction::kCount> kActions{{
    {"workspace", "1", true, false, false},
    {"workbench", "2", true, false, false},
    {"left_panel", "b", true, false, false},
    {"right_panel", "b", true, true, false},
    {"palette", "p", true, false, true},
    {"settings", ",", true, false, false},
    {"file_picker", "p", true, false, false},
    {"search", "f", true, false, false},
}};

}  // namespace

std::string Chord::to_storage() const {
  std::string out;
  if (cmd) out += "cmd+";
  if (alt) out += "alt+";
  if (shift) out += "shift+";
  out += key;
  return out;
}

std::optional<Chord> Chord::from_storage(std::string_view text) {
  Chord chord;
  bool has_key = false;
  size_t start = 0;
  // The last part sets start to text.size() + 1, which ends the loop: for "cmd+b" start runs 0, 4,
  // 6.
  while (start <= text.size()) {
    size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "cmd" || part == "mod" || part == "meta" || part == "super") {
      chord.cmd = true;
    } else if (part == "alt" || part == "opt" || part == "option") {
      chord.alt = true;
    } else if (part == "shift") {
      chord.shift = true;
    } else {
      std::string key = base::utf8::to_lower(part);
      // Modifier words count only as written in lower case; "Shift" is no modifier, but
      // as a key it would be stored as "shift" and read back as one. Such a part names
      // nothing.
      static constexpr std::string_view kModifierWords[] = {"cmd", "mod", "meta", "super", "alt",
                                                            "opt", "option", "shift"};
      if (std::find(std::begin(kModifierWords), std::end(kModifierWords), key) != std::end(kModifierWords)) continue;
      chord.key = std::move(key);
      has_key = true;
    }
  }
  // Modifiers alone make no chord. "cmd++" gives none either, since the parts after "cmd" are
  // empty, so "+" cannot be stored as a key.
  if (!has_key) return std::nullopt;
  return chord;
}

std::optional<KeyAction> KeyAction::from_id(std::string_view id) {
  for (size_t i = 0; i < kActions.size(); ++i) {
    if (kActions[i].id == id) return KeyAction(static_cast<Value>(i));
  }
  return std::nullopt;
}

const std::array<KeyAction, KeyAction::kCount>& KeyAction::all() {
  static const std::array<KeyAction, kCount> actions{Workspace, Workbench, LeftPanel, RightPanel,
                                                     Palette,   Settings,  FilePicker, Search};
  return actions;
}

std::string_view KeyAction::id() const { return kActions[value_].id; }

Chord KeyAction::default_chord() const {
  const ActionDef& def = kActions[value_];
  return Chord{std::string(def.key), def.cmd, def.alt, def.shift};
}

}  // namespace brackwin_core::keybind
