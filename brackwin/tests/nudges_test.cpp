// Calendar nudges: notify-send for an event about to start, once per window life.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "brackwin/startup/feature_track.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/workspace.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
using testing::WindowHarness;

// A notify-send that writes its arguments, one per line, to a file per call.
struct FakeNotifier {
  // Also receives one call.<pid> file per notification, next to bin. Being declared before path,
  // it is destroyed after it, so the PATH override ends while the directory object still exists.
  testsupport::TempDir dir;
  std::optional<testsupport::ScopedEnv> path;
  FakeNotifier() {
    const fs::path bin = dir / "bin";
    // printf repeats its format for each argument, which gives one line per argument. The text
    // goes to a .tmp file first and mv renames it inside the same directory, so calls() never
    // reads a half-written call. $$ is the shell's process id, which keeps calls that overlap
    // apart.
    testsupport::write_file(bin / "notify-send", fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"{0}/call.$$.tmp\"\n"
                                                             "mv \"{0}/call.$$.tmp\" \"{0}/call.$$\"\n",
                                                             dir.path().string()));
    ::chmod((bin / "notify-send").c_str(), 0755);
    // getenv may return null, and a std::string can't be built from null. The fake's directory
    // goes first so that it is found before an installed notify-send; the old entries stay because
    // the script itself needs mv.
    const char* old = std::getenv("PATH");
    path.emplace("PATH", bin.string() + ":" + (old ? old : ""));
  }
  // The order of the result is the directory's, not the order of the calls, so a test that expects
  // several calls has to sort them before comparing.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const auto name = e.path().filename().string();
      if (!name.starts_with("call.") || name.ends_with(".tmp")) continue;
      std::ifstream in(e.path());
      std::vector<std::string> args;
      for (std::string line; std::getline(in, line);) args.push_back(line);
      out.push_back(args);
    }
    return out;
  }
  // Polls for up to 400 x 10 ms, about four seconds of real time, because the script runs as a
  // separate process. It returns true at n or more calls, so an exact count needs its own check of
  // calls().
  bool wait_calls(size_t n) const {
    for (int i = 0; i < 400; ++i) {
      if (calls().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// Entries of /proc without a readable stat file, and processes that end during the scan, fail at
// getline and are skipped.
bool zombie_children() {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "stat");
    std::string s;
    if (!std::getline(f, s)) continue;
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // last ')' ends it. In "42 (a) b) Z 7 ..." the text two places after that is "Z 7 ...": the
    // state, then the parent's process id.
    const size_t close = s.rfind(')');
    if (close == std::string::npos || close + 4 >= s.size()) continue;
    std::istringstream rest(s.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (state == 'Z' && ppid == ::getpid()) return true;
  }
  return false;
}

// A local time today at hh:mm, and the date and time texts of it.
struct LocalMoment {
  // The current minute, not the event's: local_at(10) at 14:07:33 gives 14:07:00 here and "14:17"
  // in time. Tests use it as the window's clock, with date and time for the event.
  std::chrono::system_clock::time_point at;
  std::string date, time;
};
LocalMoment local_at(int minutes_from_now_rounded) {
  const time_t now = ::time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  t.tm_sec = 0;
  // Stay inside today whatever the clock says.
  if (t.tm_hour * 60 + t.tm_min > 23 * 60) t.tm_hour = 12;
  // Past 23:00 the hour has been replaced by 12, so 23:45 becomes 12:45 and an event ten minutes
  // later, 12:55, still has today's date.
  const time_t base = mktime(&t);
  const time_t event = base + minutes_from_now_rounded * 60;
  tm e{};
  localtime_r(&event, &e);
  char date[16], hm[8];
  std::strftime(date, sizeof date, "%Y-%m-%d", &e);
  std::strftime(hm, sizeof hm, "%H:%M", &e);
  return {std::chrono::system_clock::from_time_t(base), date, hm};
}

// Puts events into the window's store and lets the next tick look at them.
void add_events(WindowHarness& h, ui::Window* w, std::vector<brackwin_core::workspace_store::CalendarEvent> events) {
  // The store's mutex is held for the whole change. nudge_minute is cleared because a window that
  // has already looked at this minute would otherwise pass over the new events.
  h.with_view(w, [&](RootView& v, RootCx&) {
    std::lock_guard lock(v.planner.store->mutex);
    for (auto& e : events) v.planner.store->store.events.push_back(std::move(e));
    v.planner.nudge_minute.reset();
  });
}

// mu guards events: the sender locks it to append, and the tests lock it to read.
struct Recorded {
  std::mutex mu;
  std::vector<base::json::Json> events;
};

// The feature events sent from now on (until the test sets the sender back).
std::shared_ptr<Recorded> record_feature_events() {
  // The sender holds its own reference, so the record stays valid for as long as the sender is
  // installed, even after the test's pointer is gone.
  auto recorded = std::make_shared<Recorded>();
  feature_track::set_sender([recorded](const base::json::Json& body) {
    std::lock_guard lock(recorded->mu);
    recorded->events.push_back(body);
  });
  return recorded;
}

TEST(Nudges, AnEventTenMinutesAheadNudgesOnceWithItsFeatureEvent) {
  FakeNotifier notifier;
  auto recorded = record_feature_events();
  const auto now = local_at(0);
  const auto event = local_at(10);
  WindowHarness h;
  // The clock is fixed at the start of the minute, so the ticks run by advance() all see the event
  // exactly ten minutes ahead.
  h.options.wall_clock = [at = now.at] { return at; };
  auto* w = h.open_main();
  // The notices are checked as a Korean window words them.
  h.with_view(w, [](RootView& v, RootCx&) { v.model.lang = brackwin_core::i18n::Lang::Korean; });
  add_events(h, w, {{event.date, event.time, "Demo", std::nullopt},
                    {event.date, event.time, "a\"b$c'd\\e`f", std::nullopt}});
  h.advance(50);
  ASSERT_TRUE(notifier.wait_calls(2));
  h.advance(5'000);  // the same minute, and later ticks: nothing more
  // wait_calls(2) would also pass with three calls; the exact count after five more seconds of
  // ticks is what proves that nothing is repeated.
  auto calls = notifier.calls();
  ASSERT_EQ(calls.size(), 2u);
  std::vector<std::string> messages;
  for (const auto& args : calls) {
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "brackwin 일정");
    messages.push_back(args.back());
    // The "--" ends the options, so that a text beginning with a dash isn't read as one.
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"-a", "Brackwin", "--", "brackwin 일정"}));
  }
  // Sorted because calls() has no fixed order. The second title, a"b$c'd\e`f, must arrive as
  // abcdef: quotes, dollar sign, backslash and backtick are dropped.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"10분 후: Demo — 작업 커밋하고 정리할까요?",
                                                "10분 후: abcdef — 작업 커밋하고 정리할까요?"}));
  {
    std::lock_guard lock(recorded->mu);
    ASSERT_EQ(recorded->events.size(), 2u);
    EXPECT_EQ(recorded->events[0]["feature"], "workspace.nudge.fired");
    EXPECT_EQ(base::json::compact(recorded->events[0]["metadata"]), R"({"minutes_until":10})");
  }
  bool reaped = false;
  // The call file appears before the script's shell has exited, so the check is repeated for up to
  // two seconds until no finished child is left unreaped.
  for (int i = 0; i < 200 && !reaped; ++i) {
    reaped = !zombie_children();
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reaped);
  feature_track::set_sender(nullptr);
}

TEST(Nudges, AtItsStartMinuteANewWindowSaysNow) {
  FakeNotifier notifier;
  feature_track::set_sender([](const base::json::Json&) {});
  const auto now = local_at(0);
  WindowHarness h;
  h.options.wall_clock = [at = now.at] { return at; };
  auto* w = h.open_main();
  // The notices are checked as a Korean window words them.
  h.with_view(w, [](RootView& v, RootCx&) { v.model.lang = brackwin_core::i18n::Lang::Korean; });
  // local_at(0) gives the clock's own minute as the event's time, so zero minutes remain and the
  // message starts with the word for "now" instead of a count.
  add_events(h, w, {{now.date, now.time, "Demo", std::nullopt}});
  h.advance(50);
  ASSERT_TRUE(notifier.wait_calls(1));
  EXPECT_EQ(notifier.calls()[0].back(), "지금: Demo — 작업 커밋하고 정리할까요?");
  feature_track::set_sender(nullptr);
}

// Today at hh:mm local time.
std::chrono::system_clock::time_point today_at(int hour, int minute) {
  const time_t now = ::time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = 0;
  // The flag from localtime_r describes the present moment; -1 makes mktime work out whether
  // daylight saving time applies at the requested hour.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&t));
}

TEST(Nudges, FiveMinutesBeforeAStandUpOnceAndNeverForTodos) {
  FakeNotifier notifier;
  auto recorded = record_feature_events();
  // Shared with the window's clock function, so that writing through the pointer moves the time
  // the window sees.
  auto clock = std::make_shared<std::chrono::system_clock::time_point>(today_at(9, 25));
  WindowHarness h;
  h.options.wall_clock = [clock] { return *clock; };
  auto* w = h.open_main();
  // The notices are checked as a Korean window words them.
  h.with_view(w, [](RootView& v, RootCx&) { v.model.lang = brackwin_core::i18n::Lang::Korean; });
  const auto ymd = brackwin_core::workspace::today_ymd(*clock);
  const std::string today = fmt::format("{:04}-{:02}-{:02}", ymd.year, ymd.month, ymd.day);
  h.with_view(w, [&](RootView& v, RootCx&) {
    std::lock_guard lock(v.planner.store->mutex);
    v.planner.store->store.todos = {{"Due todo", false, today, std::nullopt, 0}};
  });
  add_events(h, w, {{today, "09:30", "Stand-up", std::nullopt}});
  h.advance(50);
  ASSERT_TRUE(notifier.wait_calls(1));
  // The next minutes, up to the start: the same window stays quiet.
  for (int minute = 26; minute <= 30; ++minute) {
    *clock = today_at(9, minute);
    h.advance(100);
  }
  // A real wait, since an unwanted extra notify-send would need time to start and write its file
  // before it could be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto calls = notifier.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-a", "Brackwin", "--", "brackwin 일정",
                                                "5분 후: Stand-up — 작업 커밋하고 정리할까요?"}));
  {
    std::lock_guard lock(recorded->mu);
    ASSERT_EQ(recorded->events.size(), 1u);
    EXPECT_EQ(recorded->events[0]["feature"], "workspace.nudge.fired");
    EXPECT_EQ(base::json::compact(recorded->events[0]["metadata"]), R"({"minutes_until":5})");
  }
  feature_track::set_sender(nullptr);
}

// A nudge is the application's: two windows over the same planner post it once, and a
// window opened later does not post it again.
TEST(Nudges, TwoWindowsPostEachNudgeOnce) {
  FakeNotifier notifier;
  auto recorded = record_feature_events();
  const auto now = local_at(0);
  const auto event = local_at(5);
  WindowHarness h;
  h.options.wall_clock = [at = now.at] { return at; };
  std::vector<ui::Window*> windows = {h.open_main(), h.open_new(std::nullopt)};
  // A window counts as done once its pass has set nudge_minute again. The vector is captured by
  // reference, so the third window is included after it is added.
  auto passes_done = [&] {
    for (auto* w : windows) {
      if (!h.view(w).planner.nudge_minute) return false;
    }
    return true;
  };
  for (auto* w : windows) add_events(h, w, {{event.date, event.time, "Review", std::nullopt}});
  for (int i = 0; i < 100 && !passes_done(); ++i) h.advance(50);
  ASSERT_TRUE(passes_done());
  ASSERT_TRUE(notifier.wait_calls(1));

  // A third window, and every window's next pass over the same minute.
  windows.push_back(h.open_new(std::nullopt));
  add_events(h, windows.back(), {{event.date, event.time, "Review", std::nullopt}});
  // Cleared in every window; otherwise passes_done() would be true at once from the earlier round
  // and nothing new would be tested.
  for (auto* w : windows) h.with_view(w, [](RootView& v, RootCx&) { v.planner.nudge_minute.reset(); });
  for (int i = 0; i < 100 && !passes_done(); ++i) h.advance(50);
  ASSERT_TRUE(passes_done());
  {
    std::lock_guard lock(recorded->mu);
    EXPECT_EQ(recorded->events.size(), 1u);
  }
  EXPECT_EQ(notifier.calls().size(), 1u);
  feature_track::set_sender(nullptr);
}

}  // namespace
}  // namespace brackwin
