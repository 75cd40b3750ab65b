#pragma once
// The dashboard's state of one window: the result slots shared with the refresh thread
// and the tick's refresh bookkeeping (see brackwin/dashboard/refresh.h).

#include "brackwin/dashboard/refresh.h"

namespace brackwin {

using DashboardState = dashboard::RefreshState;

}  // namespace brackwin
