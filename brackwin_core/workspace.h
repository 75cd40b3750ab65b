#pragma once
// Pure planner rules: reading dates and times as typed, cutting quick-input lines,
// todos due on a day and the due reminders. Only today_ymd reads a clock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brackwin_core/todo_item.h"

namespace brackwin_core::workspace {

struct Ymd {
  int32_t year = 0;
  uint32_t month = 0;
  uint32_t day = 0;
  bool operator==(const Ymd&) const = default;
};

struct Hm {
  uint32_t hour = 0;
  uint32_t minute = 0;
  bool operator==(const Hm&) const = default;
};

// Today's date in the local time zone, read at every call; the second form takes the
// moment to convert (tests).
Ymd today_ymd();
Ymd today_ymd(std::chrono::system_clock::time_point now);

// "2025-01-05", also "2025-1-5", "+2025-+1-+5", "2025-01-05 (Sun)", "2025-01-05T09:30".
std::optional<Ymd> parse_ymd(std::string_view text);
// "9:05", "09:30 meeting"; hour below 24, minute below 60.
std::optional<Hm> parse_hm(std::string_view text);

// "pay rent @2025-02-01 morning" -> ("pay rent", "2025-02-01 morning"): the last "@"
// starts the due text when what follows it reads as a date.
std::pair<std::string, std::optional<std::string>> split_todo_input(std::string_view text);

struct EventInput {
  std::string date;                 // the first word, as typed
  std::optional<std::string> time;  // "HH:MM"
  std::string title;
  bool operator==(const EventInput&) const = default;
};
// "DATE [HH:MM] TITLE"; nothing for a line without a date first or without a title.
std::optional<EventInput> split_event_input(std::string_view text);

// Indexes of the todos (done or not) whose due text reads as exactly that day.
std::vector<size_t> todos_due_on(const std::vector<state::TodoItem>& todos, int32_t year,
                                 uint32_t month, uint32_t day);

struct Nudge {
  std::string title;
  uint32_t minutes_until = 0;
  bool operator==(const Nudge&) const = default;
};
struct NudgeCandidate {
  uint32_t start_minute = 0;  // minute of the day
  std::string text;
};
// Candidates starting within [now, now + window], soonest first, ties in input order.
std::vector<Nudge> due_nudges(uint32_t now_minute, const std::vector<NudgeCandidate>& candidates,
                              uint32_t window_minutes);

}  // namespace brackwin_core::workspace
