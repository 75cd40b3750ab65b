// The calendar view on a fixed clock (Friday 2025-02-07): the month's heading, weekday
// row and grid, the per-day counts, the day click into the draft, this month's events
// with their buttons, and clicks whose event was replaced after the render.

#include "brackwin/planner/calendar_view.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "brackwin/planner/todo_view.h"
#include "brackwin/tests/planner_support.h"
#include "brackwin_core/workspace_store.h"
#include "ui/headless.h"

namespace brackwin {
namespace {

namespace planner = brackwin::planner;
using brackwin_core::i18n::Lang;
using brackwin_core::state::TodoItem;
using brackwin_core::state::WorkspaceTab;
using brackwin_core::workspace_store::CalendarEvent;
using testing::DrawnText;
using testing::hex;
using testing::local_noon;
using testing::strings_under;
using testing::texts_under;

CalendarEvent event(std::string date, std::optional<std::string> time, std::string title) {
  return CalendarEvent{std::move(date), std::move(time), std::move(title), std::nullopt};
}

class CalendarView : public ::testing::Test {
 protected:
  void SetUp() override {
    auto n = testing::workspace_neighbours(h.calls);
    n.render_calendar = planner::render_calendar_body;
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    h.options.wall_clock = [now = now] { return *now; };
    w = testing::open_workspace_tab(h, WorkspaceTab::Calendar);
    h.with_view(w, [](RootView& v, RootCx& cx) {
      v.model.lang = Lang::English;
      cx.notify();
    });
    h.advance(50);
  }
  RootView& view() { return h.view(w); }
  void store(std::vector<CalendarEvent> events, std::vector<TodoItem> todos = {}) {
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      std::lock_guard lock(v.planner.store->mutex);
      v.planner.store->store.events = events;
      v.planner.store->store.todos = todos;
      cx.notify();
    });
    h.advance(50);
  }
  std::vector<CalendarEvent> events() {
    std::lock_guard lock(view().planner.store->mutex);
    return view().planner.store->store.events;
  }
  void at(int year, int month, int day) {
    *now = local_noon(year, month, day);
    h.with_view(w, [](RootView&, RootCx& cx) { cx.notify(); });
    h.advance(50);
  }
  size_t weeks() {
    size_t n = 0;
    while (w->find("cal-week/" + std::to_string(n))) ++n;
    return n;
  }

  std::shared_ptr<std::chrono::system_clock::time_point> now =
      std::make_shared<std::chrono::system_clock::time_point>(local_noon(2025, 2, 7));
  testing::WindowHarness h;
  ui::Window* w = nullptr;
};

TEST_F(CalendarView, HeadingAndWeekdaysFollowTheLanguage) {
  const std::pair<Lang, const char*> headings[] = {{Lang::English, "February 2025"},
                                                  {Lang::Korean, "2025년 2월"},
                                                  {Lang::Japanese, "2025年 2月"},
                                                  {Lang::German, "2/2025"}};
  for (const auto& [lang, heading] : headings) {
    h.with_view(w, [lang](RootView& v, RootCx& cx) {
      v.model.lang = lang;
      cx.notify();
    });
    h.advance(50);
    EXPECT_EQ(strings_under(*w, "cal-heading"), std::vector<std::string>{heading});
  }
  // Korean is the last language set above but one; set it again for the weekday row.
  h.with_view(w, [](RootView& v, RootCx& cx) {
    v.model.lang = Lang::Korean;
    cx.notify();
  });
  h.advance(50);
  std::vector<DrawnText> want;
  for (const char* day : {"일", "월", "화", "수", "목", "금", "토"}) {
    want.push_back({day, hex(theme(want.empty() ? 16 : 9))});
  }
  EXPECT_EQ(texts_under(*w, "cal-weekdays"), want);
}

TEST_F(CalendarView, TheGridStartsOnSundayAndHighlightsToday) {
  // February 2025 begins on a Saturday: six empty cells, five rows.
  EXPECT_EQ(weeks(), 5u);
  for (uint32_t d = 1; d <= 28; ++d) EXPECT_TRUE(w->find("cal-day/" + std::to_string(d))) << d;
  EXPECT_FALSE(w->find("cal-day/29"));
  const auto row = w->find("cal-week/1")->bounds;
  EXPECT_EQ(w->find("cal-day/2")->bounds.x, row.x);                    // Sunday
  EXPECT_EQ(w->find("cal-day/1")->bounds.x, w->find("cal-day/8")->bounds.x);  // Saturday
  EXPECT_EQ(w->find("cal-day/1")->bounds.height, 44);
  const auto today = w->find("cal-day/7");
  EXPECT_EQ(hex(*today->style.background), hex(theme(4)));
  EXPECT_EQ(hex(*today->style.border_colour), hex(theme(14)));
  EXPECT_EQ(texts_under(*w, "cal-day/7"), (std::vector<DrawnText>{{"7", hex(theme(6))}}));
  EXPECT_EQ(texts_under(*w, "cal-day/6"), (std::vector<DrawnText>{{"6", hex(theme(8))}}));
  EXPECT_FALSE(w->find("cal-day/6")->style.background);
  // February 2015 fills exactly four rows; March 2025 needs six.
  at(2015, 2, 10);
  EXPECT_EQ(weeks(), 4u);
  EXPECT_EQ(w->find("cal-day/1")->bounds.x, w->find("cal-week/0")->bounds.x);
  at(2025, 3, 7);
  EXPECT_EQ(weeks(), 6u);
}

TEST_F(CalendarView, DaysCountTheirEventsAndDueTodos) {
  store({event("2025-02-07", std::nullopt, "plain"), event("2025-02-07T09:00", std::nullopt, "iso"),
         event("2025-02-07 (Fri)", std::nullopt, "weekday"), event("2025-02-30", "10:00", "impossible"),
         event("2025-03-07", std::nullopt, "next month")},
        {TodoItem{"done", true, "2025-02-07", std::nullopt, 0}, TodoItem{"undated", false, std::nullopt, std::nullopt, 0}});
  EXPECT_EQ(texts_under(*w, "cal-day/7"), (std::vector<DrawnText>{{"7", hex(theme(6))},
                                                                  {"◆ 3", hex(theme(14))},
                                                                  {"● 1", hex(theme(8))}}));
  // The impossible date is neither counted nor listed, and stays in the store.
  for (uint32_t d = 1; d <= 28; ++d) {
    if (d == 7) continue;
    EXPECT_EQ(strings_under(*w, "cal-day/" + std::to_string(d)).size(), 1u) << d;
  }
  EXPECT_EQ(strings_under(*w, "cal-events").size(), 1u + 3 * 3);
  EXPECT_EQ(events().size(), 5u);
  // The counts agree with the planner rule for due todos.
  const auto counts = planner::month_counts(events(), {TodoItem{"a", false, "2025-2-7", std::nullopt, 0}}, 2025, 2);
  EXPECT_EQ(counts.todos[7], 1u);
  EXPECT_EQ(counts.events[7], 3u);
}

TEST_F(CalendarView, ADayClickReplacesTheDraftOneUndoAwayAndFocusesIt) {
  h.with_view(w, [](RootView& v, RootCx&) {
    v.model.set_draft("draft text");
    v.model.composer_focus = false;
    v.model.editor_focus = true;
  });
  ASSERT_TRUE(h.click(w, "cal-day/7"));
  EXPECT_EQ(view().model.draft, "2025-02-07 ");
  EXPECT_EQ(view().model.draft_caret(), view().model.draft.size());
  EXPECT_TRUE(view().model.composer_focus);
  EXPECT_FALSE(view().model.editor_focus);
  EXPECT_TRUE(events().empty());
  // The replaced draft comes back with one undo, and the date with one redo.
  view().model.composer_undo();
  EXPECT_EQ(view().model.draft, "draft text");
  view().model.composer_redo();
  EXPECT_EQ(view().model.draft, "2025-02-07 ");
}

TEST_F(CalendarView, ThisMonthsEventsInTextOrder) {
  EXPECT_FALSE(w->find("cal-events-heading"));
  store({event("2025-02-07", "9:00", "c"), event("2025-02-07", "10:00", "b"), event("2025-02-07", std::nullopt, "a"),
         event("2025-01-31", std::nullopt, "last month")});
  EXPECT_EQ(strings_under(*w, "cal-events-heading"), std::vector<std::string>{"This month's events"});
  EXPECT_EQ(texts_under(*w, "cal-events"),
            (std::vector<DrawnText>{{"This month's events", hex(theme(9))},
                                    {"2025-02-07", hex(theme(14))},
                                    {"a", hex(theme(7))},
                                    {"✕", hex(theme(9))},
                                    {"2025-02-07 10:00", hex(theme(14))},
                                    {"b", hex(theme(7))},
                                    {"✕", hex(theme(9))},
                                    {"2025-02-07 9:00", hex(theme(14))},
                                    {"c", hex(theme(7))},
                                    {"✕", hex(theme(9))}}));
  // The rows carry their store index.
  EXPECT_EQ(strings_under(*w, "cal-title/2"), std::vector<std::string>{"a"});
}

// A busy month in a 1440×900 window: the events below the first screen are reached
// with the wheel and with the keys (and can then be deleted there), and while some lie
// below, the list says that more follow.
TEST_F(CalendarView, EveryEventOfABusyMonthIsReachableByTheWheelAndTheKeys) {
  w->resize({1440, 900});
  std::vector<CalendarEvent> month;
  for (int d = 1; d <= 24; ++d) month.push_back(event(fmt::format("2025-02-{:02}", d), "9:00", fmt::format("event {}", d)));
  store(month);
  h.advance(50);  // the mark follows the list's first paint
  auto in_view = [&](size_t i) {
    const auto list = w->find("cal-event-rows");
    const auto row = w->find("cal-event/" + std::to_string(i));
    return list && row && row->bounds.y >= list->bounds.y - 0.5f && row->bounds.bottom() <= list->bounds.bottom() + 0.5f;
  };
  auto seen_all = [&](const std::function<void()>& step, std::function<bool()> done) {
    std::set<size_t> seen;
    for (int n = 0; n < 100; ++n) {
      for (size_t i = 0; i < 24; ++i) {
        if (in_view(i)) seen.insert(i);
      }
      if (done()) break;
      step();
    }
    return seen.size();
  };
  ASSERT_TRUE(in_view(0));
  ASSERT_FALSE(in_view(23));
  EXPECT_EQ(strings_under(*w, "cal-event-rows-more"), std::vector<std::string>{"▾ More below"});

  // The wheel, a few lines at a time, down to the last event.
  const ui::Point over = w->find("cal-event-rows")->bounds.center();
  EXPECT_EQ(seen_all([&] { ui::headless::wheel(*w, over, -2); h.advance(50); }, [&] { return in_view(23); }), 24u);
  h.advance(50);
  EXPECT_FALSE(w->find("cal-event-rows-more"));

  // The keys: Home and End, and PageDown page by page from the top.
  h.key(w, "home");
  h.advance(50);
  EXPECT_TRUE(in_view(0));
  EXPECT_TRUE(w->find("cal-event-rows-more"));
  h.key(w, "end");
  h.advance(50);
  EXPECT_TRUE(in_view(23));
  h.key(w, "home");
  h.advance(50);
  EXPECT_EQ(seen_all([&] { h.key(w, "pagedown"); h.advance(50); }, [&] { return in_view(23); }), 24u);
  EXPECT_EQ(seen_all([&] { h.key(w, "pageup"); h.advance(50); }, [&] { return in_view(0); }), 24u);

  // Reached, the last event is deleted there.
  h.key(w, "end");
  h.advance(50);
  ASSERT_TRUE(h.click(w, "cal-del/23"));
  ASSERT_EQ(events().size(), 23u);
  EXPECT_EQ(events().back().title, "event 23");
}

TEST_F(CalendarView, EventLabelsCycleAndTheCrossDeletes) {
  store({event("2025-02-07", std::nullopt, "a"), event("2025-02-08", std::nullopt, "b")});
  std::vector<std::optional<uint8_t>> seen;
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(h.click(w, "ev-label/0"));
    seen.push_back(events()[0].label);
  }
  EXPECT_EQ(seen, (std::vector<std::optional<uint8_t>>{0, 1, 2, 3, 4, 5, std::nullopt}));
  ASSERT_TRUE(h.click(w, "cal-del/0"));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].title, "b");
}

// A reload replaces the list after the render: the stale row's buttons must not land on
// the event that now holds their index.
TEST_F(CalendarView, ClicksOnAReplacedEventDoNothing) {
  for (const char* button : {"ev-label/0", "cal-del/0"}) {
    SCOPED_TRACE(button);
    store({event("2025-02-07", std::nullopt, "shown")});
    // Replaced without a render in between, as a reload from disk does.
    h.with_view(w, [](RootView& v, RootCx&) {
      std::lock_guard lock(v.planner.store->mutex);
      v.planner.store->store.events = {event("2025-02-07", std::nullopt, "reloaded")};
    });
    ASSERT_TRUE(h.click(w, button));
    EXPECT_EQ(events(), (std::vector<CalendarEvent>{event("2025-02-07", std::nullopt, "reloaded")}));
  }
}

}  // namespace
}  // namespace brackwin
