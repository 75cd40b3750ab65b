// The dashboard tab of the workspace shell: the set-up card, the native cards and the
// rendered page.

#include <filesystem>
#include <fstream>
#include <memory>

#include "brackwin/dashboard/view/dashboard_view.h"
#include "testsupport/http_server.h"
#include "tools/bwview/dash_answer.h"
#include "tools/bwview/fixtures.h"

namespace bwview {

namespace {

namespace dash = brackwin::dashboard;
namespace fs = std::filesystem;
using brackwin::RootCx;
using brackwin::RootView;

// Makes the parent folders first, since opening an ofstream does not create them. Errors are not
// reported: a failed write just leaves the file missing or incomplete.
void write_file(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::binary) << text;
}

// A project folder in the fixture's working directory.
std::string project_folder(bool enabled) {
  const fs::path root = fs::current_path() / "shop";
  std::error_code ec;
  fs::create_directories(root, ec);
  // With enabled false nothing is written, but a dashboard.md already in the folder is not removed
  // either, so the set-up card needs a fresh working directory.
  if (enabled) write_file(root / ".brackwin/dashboard.md", "# 대시보드 시스템 (이 워크스페이스)\n");
  return root.string();
}

void dashboard_tab(RootView& v, const std::string& folder) {
  v.settings.signed_in = true;
  v.settings.onboarding = false;
  v.model.composer_focus = false;
  v.model.shell = brackwin_core::state::Shell::Workspace;
  v.model.workspace_tab = brackwin_core::state::WorkspaceTab::Dashboard;
  // Assigns in place, so pane_roots must already hold at least one entry.
  v.model.pane_roots[0] = folder;
}

// A finished refresh for `folder`: the next one is not due for 301 ticks.
void mark_refreshed(RootView& v, const std::string& folder) {
  v.dashboard.root = folder;
  v.dashboard.tick = v.shell.tick;
}

dash::Dashboard demo_cards() {
  auto answer = base::json::parse(kDashAnswer);
  // An answer that does not parse gives a dashboard without widgets instead of stopping the
  // fixture.
  return dash::Dashboard{"shop", answer ? dash::cards(*answer) : std::vector<dash::Widget>{}, std::nullopt, false};
}

// The admin API of the "dash-page" project, for the life of the process.
const testsupport::HttpServer& stub() {
  // Started on the first call and never deleted, so the URL written into a project's settings
  // stays valid until the process exits.
  static const auto* server = new testsupport::HttpServer(
      [](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
        // The request is ignored: any path or token gets the same answer that demo_cards parses,
        // so both fixtures rest on the same figures.
        c.respond(200, kDashAnswer, {}, "application/json");
      });
  return *server;
}

}  // namespace

std::vector<Fixture> dash_fixtures() {
  return {
      {"dash-setup", "the dashboard tab of a project without .brackwin/dashboard.md: the set-up card",
       [](RootView& v, RootCx&) { dashboard_tab(v, project_folder(false)); }, 1440, nullptr, nullptr},
      {"dash-cards", "the dashboard's native cards of a full answer (no rendered page)",
       [](RootView& v, RootCx&) {
         const std::string folder = project_folder(true);
         dashboard_tab(v, folder);
         v.dashboard.data->value = demo_cards();
         mark_refreshed(v, folder);
       },
       1440,
       [](brackwin::Neighbours& n) {
         // Should a refresh run all the same, it loads the cards the setup already stored and
         // renders an empty bitmap, so the native cards stay and no admin API is contacted.
         dash::RefreshHooks hooks;
         hooks.load = [](const std::string&) { return demo_cards(); };
         hooks.render = [](const std::string&) { return pagedash::PageBitmap{}; };
         brackwin::install_dashboard(n, hooks);
       },
       nullptr},
      {"dash-page", "the dashboard tab after one refresh against a loopback admin API: the rendered page",
       [](RootView& v, RootCx&) {
         const std::string folder = project_folder(true);
         // Must be written before run_refresh, which is handed the folder but not the URL. The
         // stub's address is known only at run time, so the text is assembled here.
         write_file(fs::path(folder) / ".brackwin/dashboard.local.toml",
                                 "[[project]]\nname = \"shop\"\nadmin_url = \"" + stub().url() +
                                     "\"\ntoken = \"fixture-token\"\n");
         dashboard_tab(v, folder);
         dash::run_refresh(folder, v.dashboard.data, v.dashboard.image, v.dashboard.done);
         // Comes after the refresh, so that the view counts this folder as just refreshed and does
         // not soon start another.
         mark_refreshed(v, folder);
       },
       1440, nullptr, nullptr},
  };
}

}  // namespace bwview
