#include "brackwin/planner/day_summary.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "brackwin/shell/frame.h"
#include "brackwin/startup/feature_track.h"
#include "brackwin_core/daily.h"
#include "brackwin_core/git_runner.h"

namespace brackwin::planner {

namespace i18n = brackwin_core::i18n;

namespace {

// git's lines, a trailing carriage return and (for cut subjects) the padding dropped.
void append_lines(std::vector<std::string>& to, const std::string& out, bool padded) {
  const std::string text = base::utf8::lossy(out);
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (padded) line = base::utf8::trim_end(line);
    to.emplace_back(line);
    if (last) break;
    start = end + 1;
  }
}

}  // namespace

TodaysCommits todays_commits(const std::filesystem::path& folder, std::chrono::milliseconds timeout,
                             std::function<bool()> cancelled, size_t at_most, size_t typed) {
  // "midnight" is git's own reading: the start of today in the local time zone. Through
  // the guarded runner: a repository's configuration (a signature check it asks for on
  // every log, its fsmonitor) must not start its programs. Bounded: a hung git is killed
  // with its group.
  const brackwin_core::state::GitOptions options(timeout, std::move(cancelled));
  const std::vector<std::string> today = {"--since=midnight", "--no-merges"};
  auto git_log = [&](std::vector<std::string> args) {
    args.insert(args.begin(), today.begin(), today.end());
    args.insert(args.begin(), "log");
    return brackwin_core::state::run_guarded_git(folder, std::move(args), options);
  };
  auto out = git_log({"-n", std::to_string(at_most), "--pretty=format:%s"});
  if (!out || !out->ok()) return {};
  TodaysCommits commits;
  append_lines(commits.subjects, out->out, false);
  if (commits.subjects.size() < at_most) return commits;
  if (typed > 0) {
    // The next ones for their types: a short line each, however long their subjects.
    auto rest =
        git_log({"--skip", std::to_string(at_most), "-n", std::to_string(typed), "--pretty=format:%<(64,trunc)%s"});
    if (!rest || !rest->ok()) return {};
    const size_t before = commits.subjects.size();
    if (!rest->out.empty()) append_lines(commits.subjects, rest->out, true);
    if (commits.subjects.size() - before < typed) return commits;
  }
  // Beyond those, only counted.
  std::vector<std::string> count = {"rev-list", "--count"};
  count.insert(count.end(), today.begin(), today.end());
  count.push_back("HEAD");
  auto counted = brackwin_core::state::run_guarded_git(folder, std::move(count), options);
  if (!counted || !counted->ok()) return {};
  size_t all = 0;
  const std::string& digits = counted->out;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), all);
  if (ec != std::errc() || end == digits.data()) return {};
  // A commit made between the runs may make the count differ by one either way.
  commits.more = all - std::min(all, commits.subjects.size());
  return commits;
}

ui::AnyElement render_day_summary_block(RootView& v, RootCx& cx) {
  auto block = ui::div().id("day-summary").flex().flex_col().gap(ui::rem(0.5));
  // 1. The button (its own width, not the column's).
  block.child(ui::div().flex().flex_row().child(
      ui::div()
          .id("day-summary-btn")
          .p_y(ui::rem(0.25))
          .p_x(ui::rem(0.5))
          .rounded(ui::rem(0.375))
          .text_size(ui::rem(0.75))
          .text_color(theme(7))
          .bg(theme(4))
          .hover([](ui::Style& s) { s.bg(theme(5)); })
          .cursor_pointer()
          .on_click(view_click(cx, [](RootView& view, ui::Window&, RootCx& c) { on_day_summary_click(view, c); }))
          .child(std::string(i18n::t(v.model.lang, "summary.today")))));
  // 2. The last summary, once there is one.
  if (v.planner.day_summary) {
    block.child(ui::div()
                    .id("day-summary-text")
                    .p(ui::rem(0.5))
                    .rounded(ui::rem(0.375))
                    .bg(theme(4))
                    .text_size(ui::rem(0.75))
                    .text_color(theme(8))
                    .child(ui::text(*v.planner.day_summary).id("day-summary-lines")));
  }
  return block;
}

void on_day_summary_click(RootView& v, RootCx& cx) {
  // 2. The active pane's folder, else the current directory.
  std::filesystem::path folder;
  const auto& roots = v.model.pane_roots;
  if (v.model.active_pane < roots.size() && roots[v.model.active_pane]) {
    folder = *roots[v.model.active_pane];
  } else {
    std::error_code ec;
    folder = std::filesystem::current_path(ec);
  }
  // 3.-5. The subjects (an unreadable current directory has none) and their text, off
  // the window's thread: a slow git (a huge or blocked repository) and a day of thousands
  // of commits hold only the summary, never the window. The text is bounded (see
  // brackwin_core::daily::kListedSubjects), so its layout fits in a frame.
  auto run = std::make_unique<PlannerState::DaySummaryRun>();
  const auto cancelled = run->cancelled;
  // A read still under way is replaced: its git ends at once.
  v.planner.day_summary_run = std::move(run);
  const auto lang = v.model.lang;
  const auto timeout = v.options.summary_git_timeout;
  cx.background<std::string>(
      [folder, lang, timeout, cancelled] {
        TodaysCommits commits;
        if (!folder.empty()) commits = todays_commits(folder, timeout, [cancelled] { return cancelled->load(); });
        return brackwin_core::daily::summarize_commits(commits.subjects, lang, commits.more).text;
      },
      [cancelled](RootView& view, std::string text, RootCx& c) {
        // Replaced by a newer press, or the window's run gone with it.
        if (!view.planner.day_summary_run || view.planner.day_summary_run->cancelled != cancelled) return;
        view.planner.day_summary_run.reset();
        // 5.-7.
        view.planner.day_summary = std::move(text);
        feature_track::track("workspace.summary.refresh", base::json::Json::object());
        c.notify();
      });
}

}  // namespace brackwin::planner
