#pragma once
// The editor, input-method and search entries of the neighbour table.

#include "brackwin/neighbours.h"

namespace brackwin {

void install_editor_entries(Neighbours& n);

}  // namespace brackwin
