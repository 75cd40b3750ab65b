#include "brackwin_core/workspace.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <limits>

#include "base/utf8.h"
#include "brackwin_core/calendar.h"

namespace brackwin_core::workspace {
namespace {

// An optional "+" and one or more ASCII digits, fitting below `max`.
std::optional<uint64_t> read_decimal(std::string_view text, uint64_t max) {
  // One sign at most is dropped: in "++5" the second "+" fails the digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps `value` at or below `max`, and with the 32-bit limits passed
    // here the next multiplication by ten cannot overflow 64 bits. `max` itself is accepted.
    if (value > max) return std::nullopt;
  }
  return value;
}

std::string_view before_any(std::string_view text, std::string_view stops) {
  const size_t at = text.find_first_of(stops);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

// Splits at the first Unicode white-space character: (before, after), or nothing.
std::optional<std::pair<std::string_view, std::string_view>> split_at_whitespace(
    std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t len = 0;
    const char32_t cp = base::utf8::decode_at(text, at, &len);
    if (base::utf8::is_whitespace(cp)) return std::make_pair(text.substr(0, at), text.substr(at + len));
    // Moves on by at least one byte, so the loop ends even if the decoder reports a length of 0.
    at += len == 0 ? 1 : len;
  }
  return std::nullopt;
}

}  // namespace

Ymd today_ymd() { return today_ymd(std::chrono::system_clock::now()); }

Ymd today_ymd(std::chrono::system_clock::time_point now) {
  const time_t t = std::chrono::system_clock::to_time_t(now);
  struct tm local {};
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 become January 2025.
  return Ymd{local.tm_year + 1900, static_cast<uint32_t>(local.tm_mon + 1),
             static_cast<uint32_t>(local.tm_mday)};
}

std::optional<Ymd> parse_ymd(std::string_view text) {
  const std::string_view head = before_any(base::utf8::trim(text), " (T\t");
  std::string_view pieces[3];
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dash = head.find('-', start);
    // Reached with three pieces only when another dash followed the third, so "2025-01-05-1" fails
    // here, and "2025-01" fails after the loop with two.
    if (count == 3) return std::nullopt;
    pieces[count++] = head.substr(start, dash == std::string_view::npos ? dash : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 3) return std::nullopt;
  // The limits match the field types, so the casts below lose nothing. A leading dash leaves an
  // empty first piece, so negative years are refused.
  const auto year = read_decimal(pieces[0], std::numeric_limits<int32_t>::max());
  const auto month = read_decimal(pieces[1], std::numeric_limits<uint32_t>::max());
  const auto day = read_decimal(pieces[2], std::numeric_limits<uint32_t>::max());
  if (!year || !month || !day) return std::nullopt;
  const Ymd ymd{static_cast<int32_t>(*year), static_cast<uint32_t>(*month), static_cast<uint32_t>(*day)};
  if (ymd.month < 1 || ymd.month > 12 || ymd.day < 1) return std::nullopt;
  // The month is known to be 1 to 12 by now. 2024-02-29 passes and 2025-02-29 does not.
  if (ymd.day > calendar::days_in_month(ymd.year, ymd.month)) return std::nullopt;
  return ymd;
}

std::optional<Hm> parse_hm(std::string_view text) {
  const std::string_view head = before_any(base::utf8::trim(text), " \t");
  const size_t colon = head.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = read_decimal(head.substr(0, colon), std::numeric_limits<uint32_t>::max());
  // Everything after the first colon must be digits, so "9:05:30" is refused.
  const auto minute = read_decimal(head.substr(colon + 1), std::numeric_limits<uint32_t>::max());
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return Hm{static_cast<uint32_t>(*hour), static_cast<uint32_t>(*minute)};
}

std::pair<std::string, std::optional<std::string>> split_todo_input(std::string_view text) {
  const std::string_view trimmed = base::utf8::trim(text);
  const size_t at = trimmed.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view due = base::utf8::trim(trimmed.substr(at + 1));
    // Only the last "@" is tried: "call @2025-02-01 @home" stays whole, with no due text.
    if (parse_ymd(due)) {
      return {std::string(base::utf8::trim(trimmed.substr(0, at))), std::string(due)};
    }
  }
  return {std::string(trimmed), std::nullopt};
}

std::optional<EventInput> split_event_input(std::string_view text) {
  const auto first = split_at_whitespace(base::utf8::trim(text));
  if (!first) return std::nullopt;
  const std::string_view date = first->first;
  if (!parse_ymd(date)) return std::nullopt;
  const std::string_view rest = base::utf8::trim(first->second);
  if (rest.empty()) return std::nullopt;
  if (const auto second = split_at_whitespace(rest)) {
    // "2025-01-05 9:05 Standup" gives time "09:05" and title "Standup". If the first word is no
    // time, the whole rest becomes the title.
    if (const auto hm = parse_hm(second->first)) {
      const std::string_view title = base::utf8::trim(second->second);
      if (title.empty()) return std::nullopt;
      return EventInput{std::string(date), fmt::format("{:02}:{:02}", hm->hour, hm->minute),
                        std::string(title)};
    }
  }
  if (parse_hm(rest)) return std::nullopt;  // a time without a title
  return EventInput{std::string(date), std::nullopt, std::string(rest)};
}

std::vector<size_t> todos_due_on(const std::vector<state::TodoItem>& todos, int32_t year,
                                 uint32_t month, uint32_t day) {
  const Ymd wanted{year, month, day};
  std::vector<size_t> out;
  for (size_t i = 0; i < todos.size(); ++i) {
    if (!todos[i].due) continue;
    const auto due = parse_ymd(*todos[i].due);
    // Compares parsed values, so "2025-1-5" matches 5 January 2025; a due text that does not parse
    // is skipped.
    if (due && *due == wanted) out.push_back(i);
  }
  return out;
}

std::vector<Nudge> due_nudges(uint32_t now_minute, const std::vector<NudgeCandidate>& candidates,
                              uint32_t window_minutes) {
  std::vector<Nudge> out;
  // Added in 64 bits so that a large window cannot wrap round.
  const uint64_t last = uint64_t{now_minute} + window_minutes;
  for (const auto& candidate : candidates) {
    // Both ends count: at minute 540 with a window of 10, 540 and 550 are kept and 551 is not.
    // Dropping earlier starts also keeps the subtraction below from wrapping. Nothing carries past
    // midnight: at 1435, a start at minute 2 is skipped.
    if (candidate.start_minute < now_minute || candidate.start_minute > last) continue;
    out.push_back(Nudge{candidate.text, candidate.start_minute - now_minute});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Nudge& a, const Nudge& b) { return a.minutes_until < b.minutes_until; });
  return out;
}

}  // namespace brackwin_core::workspace
