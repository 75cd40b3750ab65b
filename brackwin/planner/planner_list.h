#pragma once
// The rows of a planner view (to-dos, kanban cards, this month's events) scroll alike:
// with the wheel, the keys and a scroll bar, and a mark over their bottom edge says
// while more rows follow below what is shown.

#include <string>
#include <string_view>
#include <vector>

#include "brackwin/root_view.h"
#include "brackwin_core/i18n/i18n.h"
#include "ui/list.h"

namespace brackwin::planner {

// A virtual list of rows taking the room its parent leaves. `id` names the list; its
// name with "-box" the box around it and with "-more" the mark.
ui::AnyElement planner_list(const ui::ElementId& id, ui::ListState state, ui::ItemRenderer rows,
                            brackwin_core::i18n::Lang lang, RootCx& cx);

// The keys of the workspace shell that scroll the rows of the view in front: PageUp and
// PageDown by most of a page, Home and End to the ends (with the command key, or while
// the quick input is empty: else they move its caret). Whether the key was taken.
bool planner_scroll_keys(RootView& v, ui::Window& w, std::string_view key, bool cmd);

// The calendar's list of this month's events.
inline constexpr const char* kCalendarEventsBox = "cal-event-rows";

}  // namespace brackwin::planner
