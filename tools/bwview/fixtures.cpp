#include "tools/bwview/fixtures.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "brackwin/startup/health.h"
#include "brackwin/relay_node/pair_qr.h"

namespace bwview {

namespace {

// A fixed pairing payload: code, node id and two direct addresses.
constexpr const char* kPairPayload =
    "https://pair.brackwin.example/p?c=K7Q2"
    "#n=5f0c8e6d2b4a19377c1e0d9b8a6f5e4d3c2b1a09f8e7d6c5b4a3928170615243&a=192.168.1.20:4433";

// The pairing QR code as the pairing modal draws it: a white box with 24 px padding (the
// quiet zone) around W rows of W modules, 6 px each, black when dark.
ui::AnyElement pair_qr_box(const brackwin::relay_node::QrMatrix& m) {
  auto rows = ui::div().flex().flex_col();
  for (int y = 0; y < m.width; ++y) {
    auto row = ui::div().flex().flex_row();
    for (int x = 0; x < m.width; ++x) {
      row.child(ui::div().w(ui::px(6)).h(ui::px(6)).flex_shrink_0().bg(m.at(x, y) ? ui::rgb(0x000000) : ui::rgb(0xffffff)));
    }
    rows.child(std::move(row));
  }
  return ui::div().bg(ui::rgb(0xffffff)).p(ui::px(24)).flex_shrink_0().child(std::move(rows));
}

ui::AnyElement pair_qr_window() {
  auto m = brackwin::relay_node::encode_qr(kPairPayload);
  auto page = ui::div().size_full().flex().items_center().justify_center().bg(ui::rgb(0x202020));
  if (m) page.child(pair_qr_box(*m));
  return page;
}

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

// The terminal fixtures' shell: a script that prints fixed coloured lines and waits,
// so that every capture shows the same screen. The last line marks the end.
constexpr const char* kTerminalScript =
    "#!/bin/sh\n"
    "printf '\\033[1;32muser@host\\033[0m:\\033[1;34m~/project\\033[0m$ ls --color=always\\n'\n"
    "printf '\\033[1;34mbuild\\033[0m  \\033[1;34msrc\\033[0m  \\033[1;32mrun.sh\\033[0m  README.md  "
    "\\033[38;5;208mnotes.txt\\033[0m\\n'\n"
    "printf '\\033[1;32muser@host\\033[0m:\\033[1;34m~/project\\033[0m$ make test\\n'\n"
    "printf '[ 25%%] Building CXX object src/parser.cpp.o\\n'\n"
    "printf '[ 50%%] Building CXX object src/lexer.cpp.o\\n'\n"
    "printf '\\033[31merror:\\033[0m expected \\047;\\047 before \\047}\\047 token\\n'\n"
    "printf '[ 75%%] Linking CXX executable \\033[38;2;120;200;255mparser_test\\033[0m\\n'\n"
    "printf '\\033[33mwarning:\\033[0m unused variable \\047count\\047\\n'\n"
    "printf '\\033[31mError\\033[0m 2 tests failed, 14 passed\\n'\n"
    "printf '\\033[1;32muser@host\\033[0m:\\033[1;34m~/project\\033[0m$ \\n'\n"
    "exec sleep 100000\n";
constexpr const char* kTerminalLastLine = "user@host:~/project$";

// Starts the fixture's session through the panel's own start and waits until the
// script's screen is complete.
void start_fixed_terminal(RootView& v) {
  const std::filesystem::path script = std::filesystem::current_path() / "fixed-shell.sh";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f) return;
    std::fputs(kTerminalScript, f);
    std::fclose(f);
  }
  std::error_code ec;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all, ec);
  setenv("SHELL", script.c_str(), 1);
  v.nb().ensure_terminal(v);
  if (!v.workbench.terminal) return;
  for (int i = 0; i < 1000; ++i) {
    const auto snap = v.workbench.terminal->snapshot();
    int prompts = 0;
    for (uint16_t r = 0; r < snap.rows; ++r) {
      std::string row;
      for (uint16_t c = 0; c < snap.cols; ++c) row += snap.at(r, c).contents;
      prompts += row.rfind(kTerminalLastLine, 0) == 0 && row.find_first_not_of(' ', 21) == std::string::npos;
    }
    if (prompts > 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void terminal_base(RootView& v) {
  frame_base(v);
  v.model.shell = Shell::Workbench;
  v.model.terminal_open = true;
  start_fixed_terminal(v);
}

}  // namespace

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"minimal", "a new main window with no settings, sessions or planner data",
       [](brackwin::RootView&, brackwin::RootCx&) {}, 1440, nullptr, nullptr},
      {"pair-qr", "the pairing QR code of a fixed payload, drawn as the pairing modal draws it",
       [](brackwin::RootView&, brackwin::RootCx&) {}, 1440, nullptr, pair_qr_window},
      {"frame-single", "the workbench in the single layout with the terminal shown", workbench(SplitLayout::Single),
       1440, nullptr, nullptr},
      {"frame-quad", "the workbench in the quad layout with the terminal shown", workbench(SplitLayout::Quad), 1440,
       nullptr, nullptr},
      {"frame-workspace", "the workspace shell",
       [](RootView& v, RootCx&) {
         frame_base(v);
         v.model.shell = Shell::Workspace;
       },
       1440, nullptr, nullptr},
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
       },
       nullptr},
      {"frame-narrow", "a 500 px wide window: the status bar's state group clipped",
       [](RootView& v, RootCx&) {
         frame_base(v);
         v.model.shell = Shell::Workbench;
       },
       500, nullptr, nullptr},
      {"terminal-panel", "the terminal panel: three tabs, coloured rows, rows 3 to 5 selected",
       [](RootView& v, RootCx&) {
         terminal_base(v);
         v.model.terminal_tabs = {"zsh", "zsh 2", "zsh 3"};
         v.model.terminal_tab = 1;
         v.workbench.term_selection = brackwin::TerminalRowSelection{3, 5};
       },
       1440, nullptr, nullptr},
      {"terminal-search", "the terminal panel with the search bar open on \"error\" and its rows highlighted",
       [](RootView& v, RootCx&) {
         terminal_base(v);
         v.model.search_open = true;
         v.model.search_terminal = true;
         v.model.search_query = "error";
       },
       1440, nullptr, nullptr},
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
