/*
 * Gives typed text to the field of the front-most layer present; an empty set has a target too,
 * since front() then answers Composer and the text goes there.
 */
#include "brackwin_core/input_layers.h"

#include "brackwin_core/state.h"

namespace brackwin_core::state {

std::optional<InputTarget> text_target(InputLayers layers) {
  switch (layers.front()) {
    case InputLayer::Palette: return InputTarget::Palette;
    case InputLayer::FilePicker: return InputTarget::FilePicker;
    case InputLayer::Search: return InputTarget::Search;
    case InputLayer::Editor: return InputTarget::Editor;
    case InputLayer::Popover:
    case InputLayer::Composer: return InputTarget::Composer;
    default: return std::nullopt;
  }
}

}  // namespace brackwin_core::state
