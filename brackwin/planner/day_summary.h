#pragma once
// The daily summary on the calendar tab: a button that runs git for today's non-merge
// commits of the active pane's folder and shows their count per conventional-commit
// type and their subjects. The text stays in the window (not saved, not shared) until
// the button is pressed again.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "brackwin/root_view.h"
#include "brackwin_core/daily.h"

namespace brackwin::planner {

// Today's non-merge commits of a folder: the subjects of the newest, and how many there
// were past them.
struct TodaysCommits {
  std::vector<std::string> subjects;  // newest first
  size_t more = 0;
  bool operator==(const TodaysCommits&) const = default;
};

// How many of the commits after the listed ones have their (cut) subjects read, for
// their types; any beyond are only counted.
inline constexpr size_t kTypedCommits = 100000;
// Today's non-merge commits in `folder`, newest first: the subjects of `at_most` of them
// whole, those of up to `typed` more cut to their first 64 columns (enough for a type),
// and the number of any beyond: a day of thousands of commits (or of huge subjects) is
// never held whole, yet every commit read counts for its type. Nothing when git cannot
// start, fails (no repository, no commits), outlives `timeout` or is no longer wanted
// (`cancelled` says so; its group is killed either way).
TodaysCommits todays_commits(const std::filesystem::path& folder, std::chrono::milliseconds timeout,
                             std::function<bool()> cancelled = nullptr,
                             size_t at_most = brackwin_core::daily::kListedSubjects, size_t typed = kTypedCommits);

// The button and, once pressed, the summary box.
ui::AnyElement render_day_summary_block(RootView& v, RootCx& cx);

// Reads today's commits and writes their summary off the window's thread (git bounded by
// the window's git time-out); once done, replaces the window's summary text, records the
// feature event and re-renders. A newer press ends the read before it.
void on_day_summary_click(RootView& v, RootCx& cx);

}  // namespace brackwin::planner
