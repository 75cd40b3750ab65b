#pragma once
// Month arithmetic of the calendar view, in the proleptic Gregorian calendar over the
// years -262,143..262,142; outside them every month counts 30 days and has no grid.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/workspace.h"
#include "brackwin_core/workspace_store.h"

namespace brackwin_core::calendar {

inline constexpr int32_t kMinYear = -262143;
inline constexpr int32_t kMaxYear = 262142;

// The day before the first of the following month; 30 when that month cannot be
// formed (month above 12, year out of range), 31 for month 0.
uint32_t days_in_month(int32_t year, uint32_t month);

// Day numbers of a Sunday-first calendar, 0 outside the month; empty for month 0, a
// month above 12 or a year out of range. Length 28, 35 or 42.
std::vector<uint32_t> month_grid(int32_t year, uint32_t month);

// "January 2025", "2025년 1월", "2025年 1月" or "1/2025" by interface language.
std::string month_label_i18n(i18n::Lang lang, int32_t year, uint32_t month);

// The seven short weekday names of the interface language, Sunday first.
const std::array<std::string_view, 7>& weekday_labels(i18n::Lang lang);

// A timed event of one day, as the nudges see it. The key ("date time title" as
// stored) tells the events apart for the fired-once rule.
struct NudgeItem {
  std::string key;
  uint32_t start_minute = 0;  // hour * 60 + minute
  std::string title;
  bool operator==(const NudgeItem&) const = default;
};

// The events dated exactly `today` with a readable time, in store order. Runs under the
// store's mutex: one pass, no allocation beyond the items.
std::vector<NudgeItem> today_nudge_items(const std::vector<workspace_store::CalendarEvent>& events,
                                         const workspace::Ymd& today);

}  // namespace brackwin_core::calendar
