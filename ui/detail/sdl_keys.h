#pragma once
// The key-name table of the SDL backend. Private to ui/ (and its tests).

#include <string>

namespace ui::detail {

// The layer's name of a key from SDL's key code and scan code: the unshifted
// character for printable keys (from the physical key when the layout gives a
// non-ASCII character), else a fixed name; empty for keys without one.
std::string sdl_key_name(int keycode, int scancode);

}  // namespace ui::detail
