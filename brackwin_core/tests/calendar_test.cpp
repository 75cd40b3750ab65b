// The calendar's weekday names and the nudge items of today's timed events.

#include <gtest/gtest.h>

#include "brackwin_core/calendar.h"

namespace {

namespace cal = brackwin_core::calendar;
using brackwin_core::i18n::kAllLangs;
using brackwin_core::i18n::Lang;
using brackwin_core::workspace::Ymd;
using brackwin_core::workspace_store::CalendarEvent;

// Pins down two calendar lookups, the weekday labels of a language and the reduction of calendar
// events to the nudge items of one day. Both tests pass their input in directly, and the day is an
// argument, so results don't depend on the clock. The nudge test feeds events one at a time
// through a table and then two together to check their order.
TEST(CalendarWeekdays, SundayFirstInEveryLanguage) {
  using Week = std::array<std::string_view, 7>;
  EXPECT_EQ(cal::weekday_labels(Lang::English), (Week{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}));
  EXPECT_EQ(cal::weekday_labels(Lang::Korean), (Week{"일", "월", "화", "수", "목", "금", "토"}));
  EXPECT_EQ(cal::weekday_labels(Lang::Vietnamese)[0], "CN");
  EXPECT_EQ(cal::weekday_labels(Lang::Russian)[1], "Пн");
  EXPECT_EQ(cal::weekday_labels(Lang::Hindi)[2], "मंगल");
  // Every language has its own seven names (the two Chinese tables agree); a value out
  // of range reads as English.
  for (const Lang lang : kAllLangs) {
    for (const auto name : cal::weekday_labels(lang)) EXPECT_FALSE(name.empty()) << int(lang.value());
  }
  EXPECT_EQ(cal::weekday_labels(Lang::from_value(200)), cal::weekday_labels(Lang::English));
}

TEST(CalendarNudgeItems, OnlyTodaysReadableTimes) {
  const Ymd today{2025, 1, 5};
  struct Case {
    const char* why;
    CalendarEvent event;
    std::optional<cal::NudgeItem> want;
  };
  // A time becomes minutes after midnight: 23:50 is 23 * 60 + 50 = 1430, and 9:30 is 570. Dates
  // are compared as days but the key keeps the text as stored, so "2025-1-5" and "2025-01-05" both
  // match today yet give different keys.
  const Case cases[] = {
      {"late in the day", {"2025-01-05", "23:50", "Late", std::nullopt}, cal::NudgeItem{"2025-01-05 23:50 Late", 1430, "Late"}},
      {"the key joins the stored texts",
       {"2025-1-5", "9:30", "Stand-up", 2},
       cal::NudgeItem{"2025-1-5 9:30 Stand-up", 570, "Stand-up"}},
      {"the usual key", {"2025-01-05", "09:30", "Stand-up", std::nullopt},
       cal::NudgeItem{"2025-01-05 09:30 Stand-up", 570, "Stand-up"}},
      {"24:00 is no time", {"2025-01-05", "24:00", "x", std::nullopt}, std::nullopt},
      {"no time", {"2025-01-05", std::nullopt, "x", std::nullopt}, std::nullopt},
      {"tomorrow just after midnight", {"2025-01-06", "00:05", "x", std::nullopt}, std::nullopt},
      {"an unreadable date", {"2025-02-30", "09:00", "x", std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto items = cal::today_nudge_items({c.event}, today);
    if (c.want) {
      // The size check must stop the test, because the next line indexes the first item.
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0], *c.want);
    } else {
      EXPECT_TRUE(items.empty());
    }
  }
  // Store order is kept.
  const auto items = cal::today_nudge_items(
      {{"2025-01-05", "10:00", "b", std::nullopt}, {"2025-01-05", "09:00", "a", std::nullopt}}, today);
  ASSERT_EQ(items.size(), 2u);
  // The 10:00 event comes before the 09:00 one, so sorting by time would fail here.
  EXPECT_EQ(items[0].title, "b");
  EXPECT_EQ(items[1].title, "a");
}

}  // namespace
