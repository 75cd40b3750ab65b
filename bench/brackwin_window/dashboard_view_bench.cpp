// The dashboard tab on the UI thread: a frame of the tab showing the rendered page
// (the tree and its painting, the page's pixels converted once and kept), and frames
// while a refresh hangs on an admin API that never answers.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "brackwin/dashboard/view/dashboard_view.h"
#include "brackwin/root_view.h"
#include "bench/brackwin_window/bench_sandbox.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
namespace dash = brackwin::dashboard;
using brackwin::RootView;

// The window's sandbox, with the page renderer's pinned fonts.
struct Sandbox : bench_window::Sandbox {
  Sandbox() { setenv("FONTCONFIG_FILE", (testsupport::source_dir() / "pagedash/tests/fonts.conf").c_str(), 1); }
};

// A window whose workspace shell shows the dashboard tab of `folder`.
struct DashWindow {
  ui::App app{ui::make_headless_platform()};
  ui::Entity<RootView> view;
  ui::Window* window = nullptr;
  explicit DashWindow(const std::string& folder) {
    brackwin::Neighbours n = brackwin::default_neighbours();
    brackwin::RootOptions o;
    o.neighbours = std::make_shared<const brackwin::Neighbours>(std::move(n));
    auto opened = app.open_window<RootView>(brackwin::standard_window_options(app), [&](ui::Window& w, ui::App& a) {
      view = RootView::create(a, w, o);
      return view;
    });
    window = *opened;
    update([&](RootView& v, brackwin::RootCx&) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.composer_focus = false;
      v.model.shell = brackwin_core::state::Shell::Workspace;
      v.model.workspace_tab = brackwin_core::state::WorkspaceTab::Dashboard;
      v.model.pane_roots[0] = folder;
    });
    app.run_until_idle();
  }
  template <typename F>
  void update(F&& f) {
    if (!view.update(app, std::forward<F>(f)).ok()) std::abort();
  }
  void frame() {
    update([](RootView&, brackwin::RootCx& cx) { cx.notify(); });
    app.run_until_idle();
  }
};

void BM_FrameWithPicture(benchmark::State& state) {
  Sandbox sandbox;
  testsupport::write_file(sandbox.dir / "work/p/.brackwin/dashboard.md", "# d\n");
  DashWindow w((sandbox.dir / "work/p").string());
  pagedash::PageBitmap page;
  page.width = dash::kPageWidth;
  page.height = 220;
  page.pixels.assign(size_t{page.width} * page.height * 4, 200);
  w.update([&](RootView& v, brackwin::RootCx&) {
    v.dashboard.image->value = dash::to_image(std::move(page));
    v.dashboard.root = v.focused_root();
  });
  w.frame();
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_FrameWithPicture)->Unit(benchmark::kMicrosecond);

// Frames of the window while its refresh waits on an admin API that holds the request.
void BM_FramesWhileTheAdminApiHangs(benchmark::State& state) {
  Sandbox sandbox;
  testsupport::HttpServer stub([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.pause(std::chrono::seconds(13));
  });
  const fs::path project = sandbox.dir / "work/p";
  testsupport::write_file(project / ".brackwin/dashboard.md", "# d\n");
  testsupport::write_file(project / ".brackwin/dashboard.local.toml",
                          "[[project]]\nname = \"p\"\nadmin_url = \"" + stub.url() + "\"\ntoken = \"t\"\n");
  DashWindow w(project.string());
  w.app.advance_clock(50);
  w.app.run_until_idle();
  for (auto _ : state) {
    w.app.advance_clock(50);
    w.frame();
  }
  state.counters["renders"] = static_cast<double>(w.window->render_count());
}
BENCHMARK(BM_FramesWhileTheAdminApiHangs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The windows' refresh threads may still be rendering; the process exits next.
  dash::stop_refresh_renders();
  return 0;
}
