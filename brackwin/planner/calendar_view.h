#pragma once
// The calendar view: the body of the workspace shell on the calendar tab. Today's month,
// Sunday first, today highlighted, each day with its number of events and of todos due;
// a day click puts "YYYY-MM-DD " into the draft. Under the month the daily summary block,
// then this month's events with their label and delete buttons. There is no month
// navigation: the month follows the date. Handlers change only the in-memory store; the
// window tick writes workspace.json.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "brackwin/root_view.h"
#include "brackwin_core/todo_item.h"
#include "brackwin_core/workspace.h"
#include "brackwin_core/workspace_store.h"

namespace brackwin::planner {

using brackwin_core::workspace_store::CalendarEvent;

// Per day of the month (index 1..31): events dated that day, and todos due then (done
// ones too). Each date is read once, however many cells the grid has.
struct MonthCounts {
  std::array<uint32_t, 32> events{};
  std::array<uint32_t, 32> todos{};
};
MonthCounts month_counts(const std::vector<CalendarEvent>& events,
                         const std::vector<brackwin_core::state::TodoItem>& todos, int32_t year, uint32_t month);

// The (store index, event) pairs dated in the month, by date text, then time text (none
// first), compared as stored; ties keep store order.
std::vector<std::pair<size_t, CalendarEvent>> month_events(const std::vector<CalendarEvent>& events, int32_t year,
                                                           uint32_t month);

ui::AnyElement render_calendar_body(RootView& v, ui::Window& w, RootCx& cx);

// ---- Handlers; each re-renders ----
// The draft becomes "YYYY-MM-DD " (history cleared) and takes the keyboard focus.
void on_calendar_day_click(RootView& v, int32_t year, uint32_t month, uint32_t day, RootCx& cx);
// Label and delete act only while the store's event at `index` is still `seen`: a reload
// or an agent may have put another event there since the row was drawn.
void on_event_label_click(RootView& v, size_t index, const CalendarEvent& seen, RootCx& cx);
void on_event_delete_click(RootView& v, size_t index, const CalendarEvent& seen, RootCx& cx);

}  // namespace brackwin::planner
