#pragma once
// The window's input layers, front first: what is drawn over what decides who gets a
// key and where typed text goes. The window rebuilds the set from its state at every
// key and every piece of text; the front-most layer present takes them, and when it
// closes the keys return to the one below it, the layer that had them before.
//
//   InputLayers layers = model.model_layers();
//   layers.add(InputLayer::FileMenu);          // the window's own layers
//   switch (layers.front()) { ... }
//
// The order is the enum's: a layer's position never depends on the order it opened in,
// only on what it is (a prompt over the palette over a menu over a search bar over the
// focused surface).

#include <cstdint>
#include <optional>

namespace brackwin_core::state {

enum class InputTarget : uint8_t;

enum class InputLayer : uint8_t {
  // A settings row waiting for its new chord: every key, window chords included.
  ChordRecording,
  // The file menu's name input: every key, window chords included.
  FileNamePrompt,
  // Questions: the unsaved-changes prompt, the terminal's running-program prompt and
  // the question before trashing the open file's unsaved edits.
  UnsavedPrompt,
  QuitPrompt,
  TrashPrompt,
  // Modal overlays.
  ViewsModal,
  Help,
  Onboarding,
  Pairing,
  UpdatePrompt,
  CliPrompt,
  LoginGate,
  Settings,
  // The two search boxes over the window.
  Palette,
  FilePicker,
  // Context menus, and the composer's popovers (slash commands, @-mentions).
  Menu,
  Popover,
  // The search bar of the messages, the terminal or the open file.
  Search,
  // The focused surface: one of these.
  Terminal,
  Editor,
  Composer,
};

inline constexpr uint8_t kInputLayerCount = static_cast<uint8_t>(InputLayer::Composer) + 1;

// A set of layers, ordered by the enum (front first).
class InputLayers {
 public:
  void add(InputLayer layer) { bits_ |= bit(layer); }
  void add_if(bool present, InputLayer layer) {
    if (present) add(layer);
  }
  bool contains(InputLayer layer) const { return (bits_ & bit(layer)) != 0; }
  bool empty() const { return bits_ == 0; }
  // The front-most layer; Composer when none is present (the composer is the surface
  // keys fall to when nothing else holds them).
  InputLayer front() const {
    if (bits_ == 0) return InputLayer::Composer;
    return static_cast<InputLayer>(__builtin_ctz(bits_));
  }
  // The layers behind `layer` (without it).
  InputLayers behind(InputLayer layer) const {
    InputLayers out;
    out.bits_ = bits_ & ~((bit(layer) << 1) - 1);
    return out;
  }
  // The layers in front of `layer` (without it).
  InputLayers in_front_of(InputLayer layer) const {
    InputLayers out;
    out.bits_ = bits_ & (bit(layer) - 1);
    return out;
  }
  bool operator==(const InputLayers&) const = default;

 private:
  static uint32_t bit(InputLayer layer) { return uint32_t{1} << static_cast<uint8_t>(layer); }
  uint32_t bits_ = 0;
};

// Where typed and input-method text goes with `layers` present: the front layer's
// field, or none when the front layer takes no text (a prompt, a menu, an overlay).
// A popover filters the composer's draft, so its text is the composer's.
std::optional<InputTarget> text_target(InputLayers layers);

}  // namespace brackwin_core::state
