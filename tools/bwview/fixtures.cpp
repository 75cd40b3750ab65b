#include "tools/bwview/fixtures.h"

#include <memory>

#include "brackwin/startup/health.h"

namespace bwview {

namespace {

using brackwin::RootCx;
using brackwin::RootView;
using brackwin_core::split::SplitLayout;
using brackwin_core::state::Shell;

// A signed-in window with a fixed health sample, so that every capture is the same.
void frame_base(RootView& v) {
  v.settings.signed_in = true;
  v.model.composer_focus = false;
  auto health = std::make_shared<brackwin::health::SharedHealth>();
  health->value.sampled = true;
  health->value.cpu_percent = 12.4f;
  health->value.memory_mb = 85;
  health->value.probed = true;
  health->value.internet = true;
  health->value.server = brackwin::health::ServerState::Reachable;
  v.shell.health = health;
}

auto workbench(SplitLayout layout) {
  return [layout](RootView& v, RootCx&) {
    frame_base(v);
    v.model.shell = Shell::Workbench;
    v.model.split_layout = layout;
    v.model.terminal_open = true;
  };
}

}  // namespace

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"minimal", "a new main window with no settings, sessions or planner data",
       [](brackwin::RootView&, brackwin::RootCx&) {}, 1440, nullptr},
      {"frame-single", "the workbench in the single layout with the terminal shown", workbench(SplitLayout::Single),
       1440, nullptr},
      {"frame-quad", "the workbench in the quad layout with the terminal shown", workbench(SplitLayout::Quad), 1440,
       nullptr},
      {"frame-workspace", "the workspace shell",
       [](RootView& v, RootCx&) {
         frame_base(v);
         v.model.shell = Shell::Workspace;
       },
       1440, nullptr},
      {"frame-update-downloading", "the update bar while an update downloads at 42 %",
       [](RootView& v, RootCx&) {
         frame_base(v);
         v.model.shell = Shell::Workbench;
         v.settings.update_postponed = true;
       },
       1440,
       [](brackwin::Neighbours& n) {
         n.update_info = [](RootView&) {
           return std::optional<brackwin::UpdateInfo>(brackwin::UpdateInfo{"0.3.0", ""});
         };
         n.update_stage = [](RootView&) { return brackwin::UpdateStage(brackwin::update_stage::Downloading{42}); };
       }},
      {"frame-narrow", "a 500 px wide window: the status bar's state group clipped",
       [](RootView& v, RootCx&) {
         frame_base(v);
         v.model.shell = Shell::Workbench;
       },
       500, nullptr},
  };
  return all;
}

const Fixture* find_fixture(const std::string& name) {
  for (const auto& f : fixtures()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace bwview
