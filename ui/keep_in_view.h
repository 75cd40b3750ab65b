#pragma once
// The row a highlight moved to: the nearest scrolling box around it scrolls just enough
// to show it whole whenever the marked element is another one than at the box's last
// paint, so a highlight moved with keys never leaves the visible rows, while the wheel
// still scrolls the box freely between moves.

#include "ui/element.h"

namespace ui {

void keep_in_view(Div& element);

}  // namespace ui
