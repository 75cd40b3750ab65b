// The refresh core without a window: the tick's gate, start and completion over
// virtual ticks, and the refresh job's stores. Jobs are captured and run when the test
// chooses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <thread>

#include "brackwin/dashboard/refresh.h"
#include "brackwin/dashboard/tests/dashboard_fixtures.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

namespace dash = brackwin::dashboard;

// A window's dashboard state with captured jobs and a switchable enable file.
struct Refresher {
  dash::RefreshState state;
  std::vector<std::function<void()>> jobs;
  std::vector<std::string> loads;
  std::set<std::string> enabled_folders{"/p/F", "/p/G"};
  size_t status_calls = 0;
  dash::RefreshHooks hooks;

  Refresher() {
    hooks.enabled = [this](const std::string& f) {
      ++status_calls;
      return enabled_folders.count(f) > 0;
    };
    hooks.start = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    hooks.load = [this](const std::string& f) {
      loads.push_back(f);
      return dash::Dashboard{f, {}, "loaded " + f, false};
    };
    hooks.render = [](const std::string&) {
      pagedash::PageBitmap b;
      b.width = 2;
      b.height = 1;
      b.pixels = {12, 13, 16, 255, 1, 2, 3, 255};
      return b;
    };
  }

  bool tick(uint64_t t, std::optional<std::string> folder = "/p/F", bool workspace = true, bool tab = true) {
    return dash::tick_dashboard(state, {workspace, tab, std::move(folder), t}, hooks);
  }
  // Runs the oldest captured job.
  void finish() {
    ASSERT_FALSE(jobs.empty());
    auto job = std::move(jobs.front());
    jobs.erase(jobs.begin());
    job();
  }
};

TEST(DashboardRefresh, TheGateStartsNothingUnlessEverythingHolds) {
  struct Case {
    const char* why;
    bool workspace, tab;
    std::optional<std::string> folder;
    bool busy;
  };
  const Case cases[] = {
      {"the workbench is shown", false, true, "/p/F", false},
      {"another workspace tab", true, false, "/p/F", false},
      {"no folder", true, true, std::nullopt, false},
      {"no dashboard.md", true, true, "/p/none", false},
      {"busy", true, true, "/p/F", true},
  };
  for (const auto& c : cases) {
    Refresher r;
    r.state.busy = c.busy;
    EXPECT_FALSE(r.tick(5, c.folder, c.workspace, c.tab)) << c.why;
    EXPECT_TRUE(r.jobs.empty()) << c.why;
    EXPECT_EQ(r.state.root, std::nullopt) << c.why;
  }
}

TEST(DashboardRefresh, StartsAtOnceThenEveryThreeHundredAndOneTicks) {
  Refresher r;
  r.tick(7);
  ASSERT_EQ(r.jobs.size(), 1u);
  EXPECT_TRUE(r.state.busy);
  EXPECT_EQ(r.state.root, "/p/F");
  EXPECT_EQ(r.state.tick, 7u);
  r.finish();
  EXPECT_TRUE(r.tick(8));  // completion noticed
  EXPECT_FALSE(r.state.busy);
  r.tick(7 + 300);
  EXPECT_EQ(r.jobs.size(), 0u);
  r.tick(7 + 301);
  EXPECT_EQ(r.jobs.size(), 1u);
  EXPECT_EQ(r.state.tick, 308u);
}

// A window whose tick rests runs it seldom: the refresh is due on the clock as well,
// and a finished refresh wakes the tick that takes it.
TEST(DashboardRefresh, ARestingTickRefreshesOnTheClockAndIsWokenWhenDone) {
  Refresher r;
  int woken = 0;
  r.hooks.finished = [&] { ++woken; };
  const auto tick_at = [&](uint64_t t, double now_ms) {
    dash::TickInputs in{true, true, "/p/F", t};
    in.now_ms = now_ms;
    return dash::tick_dashboard(r.state, in, r.hooks);
  };
  tick_at(1, 1'000);
  ASSERT_EQ(r.jobs.size(), 1u);
  EXPECT_EQ(r.state.started_ms, 1'000);
  r.finish();
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(tick_at(2, 1'050));
  // Three ticks later, not yet due on the clock; then due on it alone.
  tick_at(3, 1'000 + dash::kRefreshMs - 1);
  EXPECT_EQ(r.jobs.size(), 0u);
  tick_at(4, 1'000 + dash::kRefreshMs);
  EXPECT_EQ(r.jobs.size(), 1u);
}

TEST(DashboardRefresh, AnotherFolderStartsOnThatTick) {
  Refresher r;
  r.tick(1);
  r.finish();
  r.tick(2);
  r.tick(3, "/p/G");
  ASSERT_EQ(r.jobs.size(), 1u);
  EXPECT_EQ(r.state.root, "/p/G");
  r.finish();
  EXPECT_EQ(r.loads, (std::vector<std::string>{"/p/F", "/p/G"}));
  // The previous folder's result stayed until the new one was stored.
  EXPECT_EQ(r.state.data_now()->name, "/p/G");
}

TEST(DashboardRefresh, DeletingTheFileStopsRefreshesAndKeepsTheSlots) {
  Refresher r;
  r.tick(1);
  r.finish();
  r.tick(2);
  r.enabled_folders.clear();
  for (uint64_t t = 3; t < 1000; ++t) r.tick(t);
  EXPECT_TRUE(r.jobs.empty());
  ASSERT_TRUE(r.state.data_now());
  EXPECT_EQ(r.state.data_now()->name, "/p/F");
  EXPECT_NE(r.state.image_now(), nullptr);
}

TEST(DashboardRefresh, HiddenTabsMakeNoRequest) {
  testsupport::HttpServer stub([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.respond(200, "[]");
  });
  testsupport::TempDir project;
  testsupport::write_file(project / ".brackwin/dashboard.md", "# d\n");
  testsupport::write_file(project / ".brackwin/dashboard.local.toml", dashboard_test::config_for(stub.url(), "t"));
  dash::RefreshState s;
  dash::RefreshHooks hooks;
  std::vector<std::function<void()>> jobs;
  hooks.start = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
  for (uint64_t t = 0; t < 1000; ++t) {
    dash::tick_dashboard(s, {false, true, project.path().string(), t}, hooks);
    dash::tick_dashboard(s, {true, false, project.path().string(), t}, hooks);
  }
  EXPECT_TRUE(jobs.empty());
  EXPECT_TRUE(stub.requests().empty());
}

TEST(DashboardRefresh, CompletionClearsBusyAfterTheGateHasRun) {
  Refresher r;
  r.tick(0);
  r.tick(400);  // due again, but busy: nothing starts
  EXPECT_EQ(r.jobs.size(), 1u);
  r.finish();
  EXPECT_TRUE(r.state.done->load());
  // This tick's gate still sees busy; its completion step clears it.
  EXPECT_TRUE(r.tick(401));
  EXPECT_EQ(r.jobs.size(), 0u);
  EXPECT_FALSE(r.state.busy);
  EXPECT_FALSE(r.state.done->load());
  // The due refresh starts one tick later.
  EXPECT_FALSE(r.tick(402));
  EXPECT_EQ(r.jobs.size(), 1u);
}

TEST(DashboardRefresh, TwoRefreshClicksWhileRunningGiveExactlyOneMore) {
  Refresher r;
  r.tick(0);
  // The refresh button clears the root; twice.
  r.state.root.reset();
  r.tick(1);
  r.state.root.reset();
  r.tick(2);
  EXPECT_EQ(r.jobs.size(), 1u);
  r.finish();
  r.tick(3);  // notices the completion
  EXPECT_EQ(r.jobs.size(), 0u);
  r.tick(4);
  EXPECT_EQ(r.jobs.size(), 1u);
  r.finish();
  for (uint64_t t = 5; t < 50; ++t) r.tick(t);
  EXPECT_EQ(r.jobs.size(), 0u);
  EXPECT_EQ(r.loads.size(), 2u);
}

TEST(DashboardRefresh, TheJobStoresDataBeforeImageAndMovesPixelsUnchanged) {
  dash::RefreshState s;
  dash::RefreshHooks hooks;
  hooks.load = [](const std::string&) { return dash::Dashboard{"n", {}, std::nullopt, false}; };
  hooks.render = [](const std::string&) {
    pagedash::PageBitmap b;
    b.width = 1;
    b.height = 1;
    b.pixels = {12, 13, 16, 255};
    return b;
  };
  // With the image slot held here, the job can only have stored the data.
  std::unique_lock image_held(s.image->mutex);
  std::thread job([&] { dash::run_refresh("/p", s.data, s.image, s.done, hooks); });
  bool data_stored = false;
  for (int i = 0; i < 5000 && !data_stored; ++i) {
    data_stored = s.data_now().has_value();
    if (!data_stored) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(data_stored);
  EXPECT_EQ(s.image->value, nullptr);
  EXPECT_FALSE(s.done->load());
  image_held.unlock();
  job.join();
  const auto image = s.image_now();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format, ui::Bitmap::Format::Rgba);
  EXPECT_EQ(image->pixels, (std::vector<uint8_t>{12, 13, 16, 255}));
  EXPECT_TRUE(s.done->load());
}

TEST(DashboardRefresh, AnUnusableRenderClearsThePictureAndKeepsTheData) {
  const std::pair<const char*, pagedash::PageBitmap> renders[] = {
      {"zero by zero", pagedash::PageBitmap{}},
      {"a buffer shorter than width × height × 4", pagedash::PageBitmap{std::vector<uint8_t>(4 * 3 - 1), 3, 1}},
      {"a size whose byte count overflows", pagedash::PageBitmap{std::vector<uint8_t>(16), 0xffffffffu, 0xffffffffu}},
  };
  for (const auto& [why, render] : renders) {
    dash::RefreshState s;
    s.image->value = std::make_shared<ui::Bitmap>();
    dash::RefreshHooks hooks;
    hooks.load = [](const std::string&) { return dash::Dashboard{"new", {}, std::nullopt, false}; };
    hooks.render = [&render](const std::string&) { return render; };
    dash::run_refresh("/p", s.data, s.image, s.done, hooks);
    EXPECT_EQ(s.image_now(), nullptr) << why;
    ASSERT_TRUE(s.data_now()) << why;
    EXPECT_EQ(s.data_now()->name, "new") << why;
    EXPECT_TRUE(s.done->load()) << why;
  }
}

TEST(DashboardRefresh, AnExceptionKeepsBothSlotsAndStillFinishes) {
  dash::RefreshState s;
  s.data->value = dash::Dashboard{"old", {}, std::nullopt, false};
  auto old_image = std::make_shared<ui::Bitmap>();
  s.image->value = old_image;
  dash::RefreshHooks hooks;
  hooks.load = [](const std::string&) { return dash::Dashboard{"new", {}, std::nullopt, false}; };
  hooks.render = [](const std::string&) -> pagedash::PageBitmap { throw std::bad_alloc(); };
  dash::run_refresh("/p", s.data, s.image, s.done, hooks);
  EXPECT_EQ(s.data_now()->name, "old");
  EXPECT_EQ(s.image_now(), old_image);
  EXPECT_TRUE(s.done->load());
}

// With nothing loaded before, a failed refresh says why instead of leaving the tab
// waiting for a load that has ended.
TEST(DashboardRefresh, AnExceptionWithNothingLoadedSaysWhy) {
  dash::RefreshState s;
  dash::RefreshHooks hooks;
  hooks.load = [](const std::string&) -> dash::Dashboard { throw std::bad_alloc(); };
  dash::run_refresh("/p", s.data, s.image, s.done, hooks);
  ASSERT_TRUE(s.data_now());
  ASSERT_TRUE(s.data_now()->message);
  EXPECT_TRUE(s.data_now()->message->starts_with(dash::kLoadFailedPrefix));
  EXPECT_FALSE(s.data_now()->needs_setup);
  EXPECT_TRUE(s.done->load());
}

TEST(DashboardRefresh, TheRealJobRendersTheLoadedPage) {
  setenv("FONTCONFIG_FILE", PAGEDASH_FONTS_CONF, 1);
  testsupport::HttpServer stub([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.respond(200, dashboard_test::kFullAnswer);
  });
  testsupport::TempDir project;
  testsupport::write_file(project / ".brackwin/dashboard.local.toml", dashboard_test::config_for(stub.url(), "t"));
  dash::RefreshState s;
  dash::run_refresh(project.path().string(), s.data, s.image, s.done);
  ASSERT_TRUE(s.data_now());
  EXPECT_EQ(s.data_now()->widgets.size(), 6u);
  const auto image = s.image_now();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 1040);
  EXPECT_GT(image->height, 40);
  // The page's background, as the renderer paints it.
  EXPECT_EQ(std::vector<uint8_t>(image->pixels.begin(), image->pixels.begin() + 4),
            (std::vector<uint8_t>{12, 13, 16, 255}));
}

}  // namespace

namespace {

// Stopping the renders is for good, so it runs in a child process: a render in flight
// finishes before the stop returns, and a refresh that gets to its render afterwards
// never starts it (while its load still ran: a hanging admin API is not waited for).
[[noreturn]] void stop_renders_and_exit_with_what_happened() {
  std::atomic<int> state{0};  // 1: first render running, 2: it ended
  std::atomic<bool> second_loaded{false}, second_rendered{false};
  dash::RefreshState first, second;
  dash::RefreshHooks slow;
  slow.load = [](const std::string&) { return dash::Dashboard{"a", {}, std::nullopt, false}; };
  slow.render = [&](const std::string&) {
    state = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state = 2;
    return pagedash::PageBitmap{};
  };
  std::thread(dash::run_refresh, "/p", first.data, first.image, first.done, slow, brackwin_core::i18n::Lang::English).detach();
  while (state.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  dash::stop_refresh_renders();
  const bool waited = state.load() == 2;
  dash::RefreshHooks later;
  later.load = [&](const std::string&) {
    second_loaded = true;
    return dash::Dashboard{"b", {}, std::nullopt, false};
  };
  later.render = [&](const std::string&) {
    second_rendered = true;
    return pagedash::PageBitmap{};
  };
  std::thread(dash::run_refresh, "/p", second.data, second.image, second.done, later, brackwin_core::i18n::Lang::English).detach();
  while (!second_loaded.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::_Exit((waited ? 0 : 1) | (second_rendered.load() || second.done->load() ? 2 : 0));
}

TEST(DashboardRefreshDeathTest, StoppingWaitsForTheRenderInFlightAndStartsNoneAfter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stop_renders_and_exit_with_what_happened(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
