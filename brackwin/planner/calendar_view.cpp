#include "brackwin/planner/calendar_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "brackwin/planner/day_summary.h"
#include "brackwin/planner/planner_list.h"
#include "brackwin/planner/todo_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin_core/calendar.h"

namespace brackwin::planner {

namespace workspace = brackwin_core::workspace;
namespace calendar = brackwin_core::calendar;
namespace i18n = brackwin_core::i18n;
using brackwin_core::state::TodoItem;

namespace {

inline constexpr float kDayHeight = 44;
// Three lines take 33 of the cell's 44 px; the two 1 px borders leave 9 px for the padding.
inline constexpr float kLineHeight = 11;

// The day of `date` when it falls in (year, month), else 0.
uint32_t day_in_month(std::string_view date, int32_t year, uint32_t month) {
  // Zero stands for an unreadable date as well as for another month, so callers can test the
  // result as a condition. A date that parses to 15 March 2024 gives 15 for (2024, 3) and 0 for
  // (2024, 4). The 1 to 31 check matters because month_counts uses the result as an array index.
  const auto ymd = workspace::parse_ymd(date);
  if (!ymd || ymd->year != year || ymd->month != month || ymd->day < 1 || ymd->day > 31) return 0;
  return ymd->day;
}

// Runs `change` on the live event list when the event at `index` is still `seen`.
template <typename F>
void change_event(RootView& v, size_t index, const CalendarEvent& seen, RootCx& cx, F&& change) {
  {
    std::lock_guard lock(v.planner.store->mutex);
    auto& events = v.planner.store->store.events;
    // The index was taken when the row was drawn and may be out of date. If event 1 was deleted
    // since, index 3 now holds a different event or none, and the click is dropped rather than
    // applied to the wrong one. The check and the change happen under one lock, so nothing can
    // slip in between them.
    if (index < events.size() && events[index] == seen) change(events, index);
  }
  // Called after the lock is released, and also when nothing was changed, so that a row that no
  // longer matches the store is drawn again.
  cx.notify();
}

ui::AnyElement day_cell(uint32_t day, workspace::Ymd today, const MonthCounts& counts,
                        const ui::WeakEntity<RootView>& self) {
  // Empty cells keep the padding and an unseen border, so every column is as wide.
  auto cell = ui::div()
                  .flex_1()
                  .flex_basis(ui::px(0))
                  .min_w(ui::px(0))
                  .h(ui::px(kDayHeight))
                  .p(ui::rem(0.25))
                  .border(ui::px(1))
                  .border_color(ui::Rgba{0, 0, 0, 0});
  // Day 0 marks a grid cell outside the month; it gets no id, hover or click.
  if (day == 0) return cell;
  // Comparing the day number alone is enough because the grid is built for today's own year and
  // month. Showing another month would need a full date comparison here and in the click handler,
  // which takes year and month from `today`.
  const bool is_today = day == today.day;
  cell.id(ui::ElementId("cal-day", day))
      .flex()
      .flex_col()
      .border_color(theme(is_today ? 14 : 12))
      .rounded(ui::rem(0.375))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.bg(theme(5)).border_color(theme(14)); })
      .on_click([self, today, day](const ui::ClickEvent&, ui::Window&, ui::App& app) {
        with_view(self, app,
                  [&](RootView& v, RootCx& cx) { on_calendar_day_click(v, today.year, today.month, day, cx); });
      })
      .stop_propagation();
  if (is_today) cell.bg(theme(4));
  // Three lines (the day, events, todos) fit the fixed 44 px only with a tight line height.
  cell.line_height(ui::px(kLineHeight));
  cell.child(ui::div().text_size(ui::rem(0.75)).text_color(theme(is_today ? 6 : 8)).child(fmt::format("{}", day)));
  if (const uint32_t n = counts.events[day]; n > 0) {
    cell.child(ui::div().text_size(ui::rem(0.75)).text_color(theme(14)).child(fmt::format("◆ {}", n)));
  }
  if (const uint32_t m = counts.todos[day]; m > 0) {
    cell.child(ui::div().text_size(ui::rem(0.75)).text_color(theme(8)).child(fmt::format("● {}", m)));
  }
  return cell;
}

ui::AnyElement month_block(i18n::Lang lang, workspace::Ymd today, const MonthCounts& counts,
                           const ui::WeakEntity<RootView>& self) {
  auto block = ui::div().id("cal-month").flex().flex_col().gap(ui::rem(0.5));
  // 1. The heading.
  block.child(ui::div()
                  .id("cal-heading")
                  .text_size(ui::rem(0.875))
                  .font_weight(600)
                  .text_color(theme(6))
                  .child(calendar::month_label_i18n(lang, today.year, today.month)));
  // 2. The weekday row, Sunday first.
  auto weekdays = ui::div().id("cal-weekdays").flex().flex_row();
  const auto& names = calendar::weekday_labels(lang);
  for (size_t i = 0; i < names.size(); ++i) {
    weekdays.child(ui::div()
                       .flex_1()
                       .flex_basis(ui::px(0))
                       .min_w(ui::px(0))
                       .text_size(ui::rem(0.75))
                       .text_color(theme(i == 0 ? 16 : 9))
                       .child(std::string(names[i])));
  }
  block.child(weekdays);
  // 3. The weeks.
  const auto grid = calendar::month_grid(today.year, today.month);
  // Only whole weeks are read, which keeps grid[i] in bounds. A grid of 35 cells gives starts 0,
  // 7, 14, 21 and 28, hence week ids 0 to 4.
  for (size_t start = 0; start + 7 <= grid.size(); start += 7) {
    auto week = ui::div().id(ui::ElementId("cal-week", static_cast<int64_t>(start / 7))).flex().flex_row();
    for (size_t i = start; i < start + 7; ++i) week.child(day_cell(grid[i], today, counts, self));
    block.child(week);
  }
  return block;
}

ui::AnyElement event_row(size_t index, const CalendarEvent& event, const ui::WeakEntity<RootView>& self) {
  const auto i = static_cast<int64_t>(index);
  // Makes a click handler for one of the event operations. The outer lambda borrows `self` and
  // `event` and is only called while the row is being built; the handler it returns owns copies of
  // both, since it outlives this call.
  auto handler = [&self, index, &event](void (*f)(RootView&, size_t, const CalendarEvent&, RootCx&)) {
    return [self, f, index, seen = event](const ui::ClickEvent&, ui::Window&, ui::App& app) {
      with_view(self, app, [&](RootView& v, RootCx& c) { f(v, index, seen, c); });
    };
  };
  return ui::div()
      .id(ui::ElementId("cal-event", i))
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.5))
      .p_x(ui::rem(0.5))
      .p_y(ui::rem(0.25))
      .rounded(ui::rem(0.375))
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .child(ui::div()
                 .id(ui::ElementId("ev-label", i))
                 .flex()
                 .items_center()
                 .cursor_pointer()
                 .on_click(handler(on_event_label_click))
                 .stop_propagation()
                 .child(label_dot(event.label)))
      .child(ui::div()
                 .id(ui::ElementId("cal-when", i))
                 .w(ui::px(80))
                 .flex_shrink_0()
                 .text_size(ui::rem(0.75))
                 .text_color(theme(14))
                 .child(event.time ? fmt::format("{} {}", event.date, *event.time) : event.date))
      .child(ui::div()
                 .id(ui::ElementId("cal-title", i))
                 .flex_1()
                 .flex_basis(ui::px(0))
                 .min_w(ui::px(0))
                 .truncate()
                 .text_size(ui::rem(0.875))
                 .text_color(theme(7))
                 .child(event.title))
      .child(delete_cross(ui::ElementId("cal-del", i)).on_click(handler(on_event_delete_click)));
}

}  // namespace

MonthCounts month_counts(const std::vector<CalendarEvent>& events, const std::vector<TodoItem>& todos, int32_t year,
                         uint32_t month) {
  MonthCounts counts;
  // Slots are indexed by the day itself, so two events on the 5th make events[5] equal to 2. Dates
  // outside the month come back as 0 and are skipped.
  for (const auto& e : events) {
    if (const uint32_t d = day_in_month(e.date, year, month)) ++counts.events[d];
  }
  for (const auto& t : todos) {
    if (!t.due) continue;
    if (const uint32_t d = day_in_month(*t.due, year, month)) ++counts.todos[d];
  }
  return counts;
}

std::vector<std::pair<size_t, CalendarEvent>> month_events(const std::vector<CalendarEvent>& events, int32_t year,
                                                           uint32_t month) {
  std::vector<std::pair<size_t, CalendarEvent>> out;
  for (size_t i = 0; i < events.size(); ++i) {
    // The position in the full list travels with each copy, because after filtering and sorting
    // the row number no longer says where the event sits in the store.
    if (day_in_month(events[i].date, year, month) != 0) out.emplace_back(i, events[i]);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // An event without a time compares as empty text and so comes before the timed ones of its
    // date: no time, then "09:00", then "14:30". The order is that of text, so it follows the
    // clock only for zero-padded times. Events equal in date and time keep their store order,
    // thanks to the stable sort.
    const std::string_view at = a.second.time ? std::string_view(*a.second.time) : std::string_view();
    const std::string_view bt = b.second.time ? std::string_view(*b.second.time) : std::string_view();
    return std::tie(a.second.date, at) < std::tie(b.second.date, bt);
  });
  return out;
}

ui::AnyElement render_calendar_body(RootView& v, ui::Window&, RootCx& cx) {
  // One copy under the lock; nothing below holds it.
  std::vector<TodoItem> todos;
  std::vector<CalendarEvent> events;
  {
    std::lock_guard lock(v.planner.store->mutex);
    todos = v.planner.store->store.todos;
    events = v.planner.store->store.events;
  }
  // Read once and passed down, so the grid, the counts and the event list all agree on the month
  // within a frame.
  const auto today = window_today(v);
  const auto lang = v.model.lang;
  const auto self = cx.weak_entity();
  const auto counts = month_counts(events, todos, today.year, today.month);

  auto body = ui::div().id("cal-body").flex().flex_col().size_full().p(ui::rem(1)).gap(ui::rem(0.75));
  // 1. The month.
  body.child(month_block(lang, today, counts, self));
  // 2. The daily summary.
  body.child(render_day_summary_block(v, cx));
  // 3. This month's events; nothing at all without one.
  const auto listed = month_events(events, today.year, today.month);
  if (!listed.empty()) {
    auto block = ui::div().id("cal-events").flex().flex_col().flex_1().min_h(ui::px(0)).gap(ui::rem(0.25));
    block.child(ui::div()
                    .id("cal-events-heading")
                    .flex_shrink_0()
                    .text_size(ui::rem(0.75))
                    .text_color(theme(9))
                    .child(std::string(i18n::t(lang, "calendar.this_month"))));
    // The rows take the room the month and the summary leave, and scroll in it; only
    // those in sight are laid out, from this frame's snapshot.
    auto& rows = v.planner.calendar_list;
    // The list state outlives the frame and is reset only when the number of rows changes.
    // Changing a label leaves it alone; deleting one of five events resets it to four.
    if (v.planner.calendar_list_count != listed.size()) {
      rows.reset(listed.size());
      v.planner.calendar_list_count = listed.size();
    }
    // The row callback may run after this function has returned and `listed` is gone, so it shares
    // ownership of the snapshot. Copying the callback then copies a pointer, not the events.
    auto snap = std::make_shared<const std::vector<std::pair<size_t, CalendarEvent>>>(listed);
    block.child(planner_list(
        kCalendarEventsBox, rows,
        [snap, self](size_t i, ui::Window&, ui::App&) -> ui::AnyElement {
          // Guards against a request for a row beyond this frame's snapshot.
          if (i >= snap->size()) return ui::AnyElement();
          return ui::div()
              .when(i > 0, [](ui::Div& d) { d.pt(ui::rem(0.25)); })
              .child(event_row((*snap)[i].first, (*snap)[i].second, self));
        },
        lang, cx));
    body.child(block);
  }
  return body;
}

void on_calendar_day_click(RootView& v, int32_t year, uint32_t month, uint32_t day, RootCx& cx) {
  // The replaced draft stays one undo away.
  v.model.replace_draft(fmt::format("{:04}-{:02}-{:02} ", year, month, day));
  // Focus moves from the editor to the composer, so typing carries on after the inserted date. The
  // text ends in a space for that reason: day 5 of March 2024 gives "2024-03-05 ".
  v.model.composer_focus = true;
  v.model.editor_focus = false;
  cx.notify();
}

void on_event_label_click(RootView& v, size_t index, const CalendarEvent& seen, RootCx& cx) {
  // The new label is derived from the live event inside change_event, after it has been found
  // equal to the one drawn.
  change_event(v, index, seen, cx, [](auto& events, size_t i) { events[i].label = next_label(events[i].label); });
}

void on_event_delete_click(RootView& v, size_t index, const CalendarEvent& seen, RootCx& cx) {
  // Erasing moves every later event down by one, so rows drawn before this hold old indexes until
  // the next render; the comparison in change_event covers clicks made in that gap.
  change_event(v, index, seen, cx,
               [](auto& events, size_t i) { events.erase(events.begin() + static_cast<std::ptrdiff_t>(i)); });
}

}  // namespace brackwin::planner
