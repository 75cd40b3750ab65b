/*
 * Turns a year and month into day counts, a padded week grid and display labels, and picks out one
 * day's timed events. The grid takes its first column from a day count relative to 1970 and its
 * length from month arithmetic that looks at the following month. No mutable state is kept between
 * calls.
 */
#include "brackwin_core/calendar.h"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace brackwin_core::calendar {
namespace {

bool in_range(int64_t year) { return year >= kMinYear && year <= kMaxYear; }

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Needs a month from 1 to 12, since month - 1 indexes the table.
uint32_t plain_length(int64_t year, uint32_t month) {
  static constexpr std::array<uint32_t, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap(year)) return 29;
  return kDays[month - 1];
}

// Days since 1970-01-01 of a civil date (valid for every year in range).
int64_t days_from_civil(int64_t y, uint32_t m, uint32_t d) {
  y -= m <= 2 ? 1 : 0;
  // Rounds down for negative years too, so the year within the 400-year era stays in 0..399: y =
  // -1 gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<uint32_t>(y - era * 400);
  // Counting from March puts the leap day last, so no other month shifts with it; 1 January 1970
  // gives 306.
  const uint32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

uint32_t days_in_month(int32_t year, uint32_t month) {
  // Settled before month + 1 is formed, which would wrap to 0 for the largest 32-bit month.
  if (month > 11 && month != 12) return 30;  // month + 1 above 12
  int64_t next_year = year;
  uint32_t next_month = month + 1;
  if (month == 12) {
    // year + 1 saturates at the largest 32-bit value, which lies out of range anyway.
    next_year = year == std::numeric_limits<int32_t>::max() ? year : int64_t{year} + 1;
    next_month = 1;
  }
  if (!in_range(next_year)) return 30;
  // The day before the first of the following month.
  if (next_month == 1) return 31;  // December of the previous year (month 0 or 12)
  return plain_length(next_year, next_month - 1);
}

std::vector<uint32_t> month_grid(int32_t year, uint32_t month) {
  if (month == 0 || month > 12 || !in_range(year)) return {};
  // 1970-01-01 was a Thursday (4 counted from Sunday).
  const int64_t days = days_from_civil(year, month, 1);
  // The remainder is negative for some dates before 1970, hence the added 7. January 2025 starts
  // at day 20089: remainder 6 gives 17 % 7 = 3, Wednesday, so three zeros lead and 34 cells are
  // padded to 35.
  const auto weekday = static_cast<uint32_t>(((days % 7) + 7 + 4) % 7);
  std::vector<uint32_t> grid(weekday, 0);
  const uint32_t length = days_in_month(year, month);
  for (uint32_t d = 1; d <= length; ++d) grid.push_back(d);
  while (grid.size() % 7 != 0) grid.push_back(0);
  return grid;
}

std::string month_label_i18n(i18n::Lang lang, int32_t year, uint32_t month) {
  static constexpr std::array<const char*, 12> kNames{
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  switch (lang.as_enum()) {
    case i18n::Lang::English: {
      // Month 0 reads as January and anything above 12 as "?", which keeps the index inside the
      // table.
      const char* name = month > 12 ? "?" : kNames[month == 0 ? 0 : month - 1];
      return fmt::format("{} {}", name, year);
    }
    case i18n::Lang::Korean:
      return fmt::format("{}년 {}월", year, month);
    case i18n::Lang::Japanese:
    case i18n::Lang::ChineseSimplified:
    case i18n::Lang::ChineseTraditional:
      return fmt::format("{}年 {}月", year, month);
    default:
      return fmt::format("{}/{}", month, year);
  }
}

const std::array<std::string_view, 7>& weekday_labels(i18n::Lang lang) {
  using Week = std::array<std::string_view, 7>;
  // In the order of the language values.
  static const std::array<Week, i18n::Lang::kCount> kWeeks{{
      {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
      {"일", "월", "화", "수", "목", "금", "토"},
      {"อา", "จ", "อ", "พ", "พฤ", "ศ", "ส"},
      {"日", "月", "火", "水", "木", "金", "土"},
      {"日", "一", "二", "三", "四", "五", "六"},
      {"日", "一", "二", "三", "四", "五", "六"},
      {"CN", "T2", "T3", "T4", "T5", "T6", "T7"},
      {"Min", "Sen", "Sel", "Rab", "Kam", "Jum", "Sab"},
      {"Dom", "Lun", "Mar", "Mié", "Jue", "Vie", "Sáb"},
      {"Dom", "Seg", "Ter", "Qua", "Qui", "Sex", "Sáb"},
      {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"},
      {"Dim", "Lun", "Mar", "Mer", "Jeu", "Ven", "Sam"},
      {"रवि", "सोम", "मंगल", "बुध", "गुरु", "शुक्र", "शनि"},
      {"أحد", "اثن", "ثلا", "أرب", "خمي", "جمع", "سبت"},
      {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"},
  }};
  // The table's size comes from kCount, so a language added without a row would get empty labels,
  // not a compile error.
  return kWeeks[lang.index()];
}

std::vector<NudgeItem> today_nudge_items(const std::vector<workspace_store::CalendarEvent>& events,
                                         const workspace::Ymd& today) {
  std::vector<NudgeItem> items;
  for (const auto& event : events) {
    if (!event.time) continue;
    const auto date = workspace::parse_ymd(event.date);
    if (!date || !(*date == today)) continue;
    const auto hm = workspace::parse_hm(*event.time);
    if (!hm) continue;
    // The key is built from the stored text, so events with equal date, time and title share one
    // key; 14:30 starts at minute 870.
    items.push_back(NudgeItem{fmt::format("{} {} {}", event.date, *event.time, event.title),
                              hm->hour * 60 + hm->minute, event.title});
  }
  return items;
}

}  // namespace brackwin_core::calendar
