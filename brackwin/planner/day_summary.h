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

namespace brackwin::planner {

// Subjects of today's non-merge commits in `folder`, newest first; empty when git cannot
// start, fails (no repository, no commits), outlives `timeout` or is no longer wanted
// (`cancelled` says so; its group is killed either way).
std::vector<std::string> todays_commit_subjects(const std::filesystem::path& folder,
                                                std::chrono::milliseconds timeout,
                                                std::function<bool()> cancelled = nullptr);

// The button and, once pressed, the summary box.
ui::AnyElement render_day_summary_block(RootView& v, RootCx& cx);

// Reads today's commits and writes their summary off the window's thread (git bounded by
// the window's git time-out); once done, replaces the window's summary text, records the
// feature event and re-renders. A newer press ends the read before it.
void on_day_summary_click(RootView& v, RootCx& cx);

}  // namespace brackwin::planner
