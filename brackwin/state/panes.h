#pragma once
// Per-pane state and the panes' window fields: the records live in the UI-free panes
// library, so that its operations run without a window.

#include "brackwin/panes/pane_state.h"
