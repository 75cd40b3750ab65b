// The dashboard tab in a headless window: its cases, the native cards, the sparkline,
// the picture, the buttons and the tick's refresh through the neighbour table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "brackwin/dashboard/view/dashboard_view.h"
#include "brackwin/tests/harness.h"
#include "testsupport/http_server.h"

namespace brackwin {
namespace {

namespace dash = brackwin::dashboard;
using ::testing::HasSubstr;
using ::testing::Not;
using brackwin_core::state::Shell;
using brackwin_core::state::WorkspaceTab;
using testing::WindowHarness;

// A window showing the dashboard tab, with captured refresh jobs.
struct DashWindow {
  WindowHarness h;
  ui::Window* w = nullptr;
  testsupport::TempDir project;
  // A refresh stays in flight until a test calls run_jobs(), because the start hook just queues
  // the job here. That gap is what lets a test look at the busy states.
  std::vector<std::function<void()>> jobs;
  // What the injected renderer gives (a 0 × 0 page: no picture).
  pagedash::PageBitmap page;
  // The load hook returns a copy of this when it is called, so a change made before run_jobs() is
  // what the refresh delivers.
  dash::Dashboard loaded{"ferrow", {}, std::nullopt, false};

  // The hooks capture `this`, so a DashWindow must stay where it was built. The neighbour table
  // has to be complete and stored in the options before open_main(), which is why the hooks are
  // set up first and the view state last.
  explicit DashWindow(bool with_folder = true) {
    Neighbours n = testing::recording_neighbours(h.calls);
    dash::RefreshHooks hooks;
    hooks.start = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    hooks.load = [this](const std::string&) { return loaded; };
    hooks.render = [this](const std::string&) { return page; };
    install_dashboard(n, hooks);
    // The real workspace shell, which shows the dashboard as its tab 3.
    n.render_workspace = real_neighbours().render_workspace;
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    w = h.open_main();
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.shell = Shell::Workspace;
      v.model.workspace_tab = WorkspaceTab::Dashboard;
      v.model.pane_roots[0] = with_folder ? std::optional<std::string>(project.path().string()) : std::nullopt;
      cx.notify();
    });
    h.app().run_until_idle();
  }

  // The file's presence is what replaces the set-up card with the toolbar and makes the tick start
  // refreshes. Writing it changes no view state, so a redraw has to be asked for.
  void enable() {
    testsupport::write_file(project / ".brackwin/dashboard.md", "# d\n");
    redraw();
  }
  // Renders again without advancing the clock, so the tick gets no chance to start or finish a
  // refresh between two checks.
  void redraw() {
    h.with_view(w, [](RootView&, RootCx& cx) { cx.notify(); });
    h.app().run_until_idle();
  }
  // Set up, then one refresh that loads `result`, run to its completion.
  void refreshed_with(dash::Dashboard result) {
    // The order matters: `loaded` is set before the first advance, whose tick queues the job.
    // run_jobs() then completes it, and the second advance lets a tick notice the result and show
    // it.
    enable();
    loaded = std::move(result);
    h.advance(50);
    run_jobs();
    h.advance(50);
  }
  void run_jobs() {
    // The queue is emptied before the jobs run, since a job that led to another start would push
    // into the vector being walked. A job added meanwhile waits for the next run_jobs().
    auto taken = std::move(jobs);
    jobs.clear();
    for (auto& j : taken) j();
  }
  std::string tree() const { return w->dump_tree(); }
  DashboardState& state() { return h.view(w).dashboard; }
};

// Three days of data, with subscriptions of 0, 5 and 10 so that the bars cover zero, half and full
// height. The cards come from the real dash::cards(), which makes six of them from this answer.
dash::Dashboard full_cards() {
  auto answer = base::json::parse(R"({"mrr": 123456, "dataSource": "stripe",
      "dailyRevenue": [{"revenue": 100, "newSubscriptions": 0}, {"revenue": 300, "newSubscriptions": 5},
                       {"revenue": 200, "newSubscriptions": 10}]})");
  return dash::Dashboard{"ferrow", dash::cards(*answer), std::nullopt, false};
}

TEST(DashboardView, NoFolderAsksForAProject) {
  DashWindow d(false);
  EXPECT_THAT(d.tree(), HasSubstr("Open a project folder to use the dashboard."));
}

TEST(DashboardView, WithoutDashboardMdTheSetUpCard) {
  DashWindow d;
  const std::string tree = d.tree();
  EXPECT_THAT(tree, HasSubstr("Set up a dashboard"));
  EXPECT_THAT(tree, HasSubstr("Creates .brackwin/dashboard.md (rules)"));
  ASSERT_TRUE(d.w->find("dash-init"));
  EXPECT_THAT(tree, HasSubstr("text=\"Create dashboard.md\""));
  EXPECT_FALSE(d.w->find("dash-refresh"));
}

// The page is checked straight after the click, without redraw(), so the button itself has to
// bring the toolbar up.
TEST(DashboardView, TheCreateButtonWritesTheFilesAndShowsTheToolbar) {
  DashWindow d;
  ASSERT_TRUE(d.h.click(d.w, "dash-init"));
  EXPECT_TRUE(std::filesystem::exists(d.project / ".brackwin/dashboard.md"));
  EXPECT_TRUE(std::filesystem::exists(d.project / ".brackwin/dashboard.local.toml"));
  EXPECT_THAT(testsupport::read_file(d.project / ".gitignore"), HasSubstr(".brackwin/*.local.toml\n"));
  EXPECT_TRUE(d.w->find("dash-refresh"));
  EXPECT_TRUE(d.w->find("dash-web"));
  // The untouched template is "not configured".
  EXPECT_EQ(dash::load(d.project.path()).message, std::string(dash::kNotConfigured));
}

// Walks one refresh through its stages: ready before the first tick, loading while the job is
// queued, then the picture once the job has run and a later tick has seen it.
TEST(DashboardView, TheContentFollowsTheRefresh) {
  DashWindow d;
  d.enable();
  d.redraw();
  EXPECT_THAT(d.tree(), HasSubstr("Dashboard ready — loading shortly."));
  d.h.advance(50);  // the tick starts a refresh
  ASSERT_EQ(d.jobs.size(), 1u);
  d.redraw();
  EXPECT_THAT(d.tree(), HasSubstr("Loading…"));
  // A page of the page background on the left and red on the right, RGBA.
  d.page.width = 20;
  // The page is filled while the job is still queued. The render hook copies `page` when it is
  // called, so the pixels must be complete before run_jobs().
  d.page.height = 20;
  for (uint32_t y = 0; y < 20; ++y) {
    for (uint32_t x = 0; x < 20; ++x) {
      const bool left = x < 10;
      // The left half is the bytes 12, 13, 16, 255, which read back below as 0x0c0d10ff. The right
      // half is 255, 0, 0, 255, or 0xff0000ff.
      for (uint8_t c : {left ? uint8_t{12} : uint8_t{255}, left ? uint8_t{13} : uint8_t{0},
                        left ? uint8_t{16} : uint8_t{0}, uint8_t{255}}) {
        d.page.pixels.push_back(c);
      }
    }
  }
  d.run_jobs();
  // The count is taken before the tick, and redraw() is not called, so a higher count shows that
  // the window re-rendered by itself when the job finished.
  const uint64_t renders = d.w->render_count();
  d.h.advance(50);  // notices the completion and re-renders
  EXPECT_GT(d.w->render_count(), renders);
  const auto picture = d.w->find("dash-pagedash");
  ASSERT_TRUE(picture);
  // The picture is drawn unscaled at the container's padding (0.75 rem).
  const float pad = 0.75f * d.w->rem_size();
  const int x = static_cast<int>(picture->bounds.x + pad), y = static_cast<int>(picture->bounds.y + pad);
  // Column 5 lies in the left half (0 to 9) and column 15 in the red half (10 to 19). Column 22 is
  // just past the page; at double size it would still be page column 11 and so red.
  EXPECT_EQ(d.w->pixel(x + 5, y + 10), 0x0c0d10ffu);
  EXPECT_EQ(d.w->pixel(x + 15, y + 10), 0xff0000ffu);
  // Unscaled: 20 page pixels are 20 window pixels.
  EXPECT_NE(d.w->pixel(x + 22, y + 10), 0xff0000ffu);
}

// `page` keeps its default size of 0 × 0, which makes the view fall back to drawing the cards
// itself.
TEST(DashboardView, NativeCardsWhenNoPictureExists) {
  DashWindow d;
  d.refreshed_with(full_cards());
  EXPECT_FALSE(d.w->find("dash-pagedash"));
  const std::string tree = d.tree();
  EXPECT_THAT(tree, HasSubstr("ferrow"));
  EXPECT_THAT(tree, Not(HasSubstr("Updating…")));
  for (int i = 0; i < 6; ++i) {
    const auto c = d.w->find("dash-card/" + std::to_string(i));
    ASSERT_TRUE(c) << i;
    EXPECT_FLOAT_EQ(c->bounds.width, 220) << i;
  }
  // Bars of [0, 5, 10]: 2, 18 and 36 px, at the bottom of a 36 px row.
  const float heights[] = {2, 18, 36};
  std::vector<ui::Bounds> bars;
  for (int i = 0; i < 3; ++i) {
    const auto b = d.w->find("dash-bar/" + std::to_string(i));
    ASSERT_TRUE(b);
    // Heights scale to the largest value: 5 / 10 × 36 = 18 and 10 / 10 × 36 = 36. A zero still
    // gets 2 px, so that its day stays visible.
    EXPECT_FLOAT_EQ(b->bounds.height, heights[i]) << i;
    bars.push_back(b->bounds);
  }
  // The shortest and the tallest bar share a bottom edge, which a row aligned at the top or centre
  // would not give.
  EXPECT_FLOAT_EQ(bars[0].bottom(), bars[2].bottom());
  EXPECT_FLOAT_EQ(bars[0].width, bars[1].width);
  // Only the first card has a tag; both Line cards have a sparkline.
  EXPECT_TRUE(d.w->find("dash-tag/0"));
  EXPECT_FALSE(d.w->find("dash-tag/1"));
  EXPECT_TRUE(d.w->find("dash-spark/0"));
  EXPECT_TRUE(d.w->find("dash-spark/1"));
  // The stroke shows in the frame's pixels: some pixel of the first sparkline is bluish.
  const auto spark = d.w->find("dash-spark/0")->bounds;
  bool stroked = false;
  for (int y = static_cast<int>(spark.y); y < static_cast<int>(spark.bottom()) && !stroked; ++y) {
    for (int x = static_cast<int>(spark.x); x < static_cast<int>(spark.right()) && !stroked; ++x) {
      const uint32_t p = d.w->pixel(x, y);
      // Pixels are packed as RRGGBBAA, so the shift by 8 gives blue and the shift by 24 gives red.
      // 0x6aa7ff passes with blue 0xff and red 0x6a, while white or grey text fails on red or
      // blue.
      stroked = ((p >> 8) & 0xff) > 0xc0 && ((p >> 24) & 0xff) < 0x90;
    }
  }
  EXPECT_TRUE(stroked);
}

// One value gives no line to draw, so the sparkline element is left out altogether while its card
// stays.
TEST(DashboardView, ALineWithOneValueDrawsNoSparkline) {
  DashWindow d;
  d.refreshed_with(dash::Dashboard{"p", {dash::Line{"L", "1", {5}, std::nullopt}}, std::nullopt, false});
  EXPECT_TRUE(d.w->find("dash-card/0"));
  EXPECT_FALSE(d.w->find("dash-spark/0"));
  EXPECT_FALSE(d.w->find("dash-tag/0"));
}

// The loader's message is Korean and is translated when shown. With neither cards nor a message
// the view falls back to its own text. Each case gets a fresh window, so nothing carries over from
// the one before.
TEST(DashboardView, MessagesWithoutCards) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"admin API 오류: HTTP 401", "admin API error: HTTP 401"},  // the window is in English
      {std::nullopt, "No data"},
  };
  for (const auto& [message, shown] : cases) {
    DashWindow d;
    d.refreshed_with(dash::Dashboard{"p", {}, message, false});
    EXPECT_THAT(d.tree(), HasSubstr(shown));
  }
}

TEST(DashboardView, TheHeaderSaysRefreshingWhileBusy) {
  DashWindow d;
  d.refreshed_with(full_cards());
  ASSERT_TRUE(d.h.click(d.w, "dash-refresh"));
  d.h.advance(50);  // starts the next refresh
  // The queued job is deliberately not run: the header has to show the busy text while the earlier
  // cards are loaded.
  EXPECT_EQ(d.jobs.size(), 1u);
  d.redraw();
  EXPECT_THAT(d.tree(), HasSubstr("Updating…"));
}

// Clicks made during a refresh are remembered as one request, not counted. Both clicks leave the
// running job alone, and together they cause a single further job after it completes.
TEST(DashboardView, TwoRefreshClicksGiveOneMoreRefresh) {
  DashWindow d;
  d.enable();
  d.h.advance(50);
  ASSERT_EQ(d.jobs.size(), 1u);
  ASSERT_TRUE(d.h.click(d.w, "dash-refresh"));
  ASSERT_TRUE(d.h.click(d.w, "dash-refresh"));
  d.h.advance(50);
  EXPECT_EQ(d.jobs.size(), 1u);
  d.run_jobs();
  d.h.advance(50);  // notices the completion
  // The tick that notices the completion does not start the next refresh; the one after it does.
  // Tests that expect a follow-up job therefore need two advances.
  EXPECT_EQ(d.jobs.size(), 0u);
  d.h.advance(50);
  EXPECT_EQ(d.jobs.size(), 1u);
  d.run_jobs();
  // Well past several ticks, nothing more is queued, so the second click was not kept for later.
  d.h.advance(500);
  EXPECT_EQ(d.jobs.size(), 0u);
}

TEST(DashboardView, TheWebButtonOpensTheLocalApp) {
  testsupport::TempDir bin;
  const auto out = bin / "opened.txt";
  // Written aside and renamed, so that the file is there only once it is whole.
  testsupport::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + out.string() + ".part' && mv '" +
                                                out.string() + ".part' '" + out.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // The stub directory goes first so that its xdg-open is the one found, and the old PATH stays
  // behind it because the script needs mv. It is set before the window opens.
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":" + std::string(getenv("PATH")));
  DashWindow d;
  d.enable();
  d.redraw();
  ASSERT_TRUE(d.h.click(d.w, "dash-web"));
  // The opener runs detached; a loaded machine may take a while to start the shell.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Real time is polled here, since the opener is a separate process that the harness's virtual
  // clock does not drive.
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testsupport::read_file(out), "http://127.0.0.1:5176");
}

// The handler gets a live window and app but an empty weak handle, so the missing view is the one
// thing that can stop it. The real view's state must be left as it was.
TEST(DashboardView, HandlersOfAGoneViewDoNothing) {
  DashWindow d;
  d.enable();
  d.redraw();
  // The handlers are bound through a weak handle; one whose view is gone finds nothing.
  RootCx gone(d.h.app(), ui::WeakEntity<RootView>(), 0);
  auto click = ui::view_handler(gone, [](RootView& v, const ui::ClickEvent&, ui::Window& w, RootCx& c) {
    on_dash_refresh_click(v, w, c);
  });
  const auto root_before = d.state().root;
  click(ui::ClickEvent{}, *d.w, d.h.app());
  EXPECT_EQ(d.state().root, root_before);
}

// Points are spread evenly over the width, and values are scaled between 2 px insets. In a 36 px
// height the smallest value sits at 34, the largest at 2, and the middle one at 34 - 32 / 2 = 18.
TEST(DashboardSparkline, PointsSpanTheBounds) {
  const ui::Bounds b{10, 20, 100, 36};
  const std::vector<double> rising{1, 2, 3};
  const auto p = sparkline_points(rising, b);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_FLOAT_EQ(p[0].x, 10);
  EXPECT_FLOAT_EQ(p[0].y, 20 + 34);
  EXPECT_FLOAT_EQ(p[1].x, 10 + 50);
  EXPECT_FLOAT_EQ(p[1].y, 20 + 18);
  EXPECT_FLOAT_EQ(p[2].x, 110);
  EXPECT_FLOAT_EQ(p[2].y, 20 + 2);
  const std::vector<double> flat{5, 5};
  // Equal values have no range to scale by, so they lie along the bottom inset.
  for (const auto& q : sparkline_points(flat, b)) EXPECT_FLOAT_EQ(q.y, 20 + 34);
  EXPECT_TRUE(sparkline_points(std::vector<double>{7}, b).empty());
}

// Records what a paint step does.
struct RecordingPainter : ui::Painter {
  // Calls are kept as text in the order they arrive, so one comparison checks the coordinates, the
  // order and the absence of extra drawing.
  std::vector<std::string> ops;
  void fill_rect(ui::Bounds, ui::Rgba) override { ops.push_back("fill_rect"); }
  void fill_rounded(ui::Bounds, float, ui::Rgba) override { ops.push_back("fill_rounded"); }
  void move_to(ui::Point p) override { ops.push_back(fmt::format("move {} {}", p.x, p.y)); }
  void line_to(ui::Point p) override { ops.push_back(fmt::format("line {} {}", p.x, p.y)); }
  void close_path() override { ops.push_back("close"); }
  void stroke(float width, ui::Rgba c) override {
    ops.push_back(fmt::format("stroke {} {}", width, c == ui::rgb(0x6aa7ff) ? "#6aa7ff" : "other"));
  }
  void fill(ui::Rgba) override { ops.push_back("fill"); }
};

// The exact list also rules out a closed or filled path: the line stays open and is stroked once,
// after its last point. With one value the painter is not touched at all.
TEST(DashboardSparkline, OnePathStrokedInTheChartColour) {
  RecordingPainter p;
  paint_sparkline(std::vector<double>{1, 2, 3}, ui::Bounds{0, 0, 100, 36}, p, ui::rgb(0x6aa7ff));
  EXPECT_THAT(p.ops, ::testing::ElementsAre("move 0 34", "line 50 18", "line 100 2", "stroke 1.5 #6aa7ff"));
  RecordingPainter none;
  paint_sparkline(std::vector<double>{1}, ui::Bounds{0, 0, 100, 36}, none, ui::rgb(0x6aa7ff));
  EXPECT_TRUE(none.ops.empty());
}

TEST(DashboardTick, TheRealLoaderAgainstALoopbackStub) {
  testsupport::HttpServer stub([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.respond(200, R"({"mrr": 5000})");
  });
  WindowHarness h;
  Neighbours n = testing::recording_neighbours(h.calls);
  std::vector<std::function<void()>> jobs;
  // The load hook is left unset, so the default loader runs and fetches from the stub. The render
  // hook still returns an empty page, which keeps a real renderer out of the test.
  dash::RefreshHooks hooks;
  hooks.start = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
  hooks.render = [](const std::string&) { return pagedash::PageBitmap{}; };
  install_dashboard(n, hooks);
  h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
  testsupport::TempDir project;
  testsupport::write_file(project / ".brackwin/dashboard.md", "# d\n");
  testsupport::write_file(project / ".brackwin/dashboard.local.toml",
                          "[[project]]\nname = \"p\"\nadmin_url = \"" + stub.url() + "\"\ntoken = \"t\"\n");
  ui::Window* w = h.open_main();
  h.with_view(w, [&](RootView& v, RootCx&) {
    v.model.pane_roots[0] = project.path().string();
    v.model.shell = Shell::Workbench;
  });
  // The project is already configured, yet no refresh starts in two seconds because the dashboard
  // tab is not showing. Switching to it below is enough for the next tick to start one.
  h.advance(2000);
  EXPECT_TRUE(jobs.empty());
  h.with_view(w, [&](RootView& v, RootCx&) {
    v.model.shell = Shell::Workspace;
    v.model.workspace_tab = WorkspaceTab::Dashboard;
  });
  h.advance(50);
  ASSERT_EQ(jobs.size(), 1u);
  jobs[0]();
  h.advance(50);
  const auto data = h.view(w).dashboard.data_now();
  ASSERT_TRUE(data);
  // The stub's 5000 is an amount in cents, hence $50. The single request shows that one refresh
  // asks the server once.
  EXPECT_EQ(dash::value_of(data->widgets.at(0)), "$50");
  EXPECT_EQ(stub.requests().size(), 1u);
}

}  // namespace
}  // namespace brackwin
