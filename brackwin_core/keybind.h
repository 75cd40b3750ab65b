#pragma once
// The rebindable window actions, their default chords, and the text form in which
// the user's overrides are stored in the settings.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brackwin_core::keybind {

// A key with its modifiers. `key` is lower case, as the UI framework names keys
// ("b", "1", ",", "enter"). "cmd" stays the stored word; which physical key it is
// belongs to the key handler.
struct Chord {
  std::string key;
  bool cmd = false;
  bool alt = false;
  bool shift = false;

  bool operator==(const Chord&) const = default;

  // "cmd+" "alt+" "shift+" (each when set) followed by the key.
  std::string to_storage() const;
  // Parts split at "+": empty parts ignored; "cmd"/"mod"/"meta"/"super", "alt"/"opt"/
  // "option" and "shift" (exact, case-sensitive) set modifiers; any other part,
  // lower-cased, becomes the key (the last one wins). None without a key.
  static std::optional<Chord> from_storage(std::string_view text);
};

class KeyAction {
 public:
  enum Value : uint8_t {
    Workspace = 0,
    Workbench = 1,
    LeftPanel = 2,
    RightPanel = 3,
    Palette = 4,
    Settings = 5,
    FilePicker = 6,
    Search = 7,
  };
  static constexpr size_t kCount = 8;

  constexpr KeyAction(Value value) : value_(value) {}  // NOLINT: an action is its value
  constexpr operator Value() const { return value_; }  // NOLINT: usable in switch

  static std::optional<KeyAction> from_id(std::string_view id);
  static const std::array<KeyAction, kCount>& all();
  std::string_view id() const;
  Chord default_chord() const;

 private:
  Value value_;
};

}  // namespace brackwin_core::keybind
