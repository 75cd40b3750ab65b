#pragma once
// Stand-ins for the window layers not built yet: each fills its layer's entries of the
// neighbour table with minimal, plausible behaviour. README.md lists which layer
// replaces which file; a layer that lands deletes its file and its call in
// `default_neighbours`.

#include <string_view>

#include "brackwin/neighbours.h"

namespace brackwin {

void install_composer_logic_stand_ins(Neighbours& n);
void install_composer_view_stand_ins(Neighbours& n);

// A labelled box of a fixed size, in place of a view not drawn yet.
ui::AnyElement stand_in_box(std::string_view label);
// The same box without a size, for stand-ins of a given size.
ui::Div stand_in_div(std::string_view label);
// A render entry drawing a box that fills what its parent leaves over.
Neighbours::Render stand_in_fill(std::string_view label);
// A render entry drawing such a box centred on an absolute layer over the whole
// window, for the layers that other layers return whole.
Neighbours::Render stand_in_layer(std::string_view label);
// A render entry drawing such a box.
Neighbours::Render stand_in_render(std::string_view label);

}  // namespace brackwin
