#include "tools/bwview/fixtures.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "brackwin/startup/health.h"
#include "brackwin/relay_node/pair_qr.h"
#include "brackwin/state/workbench.h"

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

// A file of the fixture's working directory opened in the editor, as the sidebar opens
// one.
void open_in_editor(RootView& v, const std::string& name, const std::string& content, bool read_only) {
  const auto path = std::filesystem::absolute(name);
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  v.model.open_editor(brackwin_core::state::FileEditor::create(name, path.string(), content, read_only));
  v.workbench.editor_list_items = brackwin::kEditorListUnset;
}

// The CRLF file of the editor's checks with a selection over its first three lines.
void editor_crlf(RootView& v, RootCx&) {
  frame_base(v);
  open_in_editor(v, "f", "a\r\nb\nc\r\n", false);
  auto& b = v.model.editor->buffer;
  b.sel_start = 0;
  b.sel_end = 5;  // "a", "b", "c"
}

void editor_readonly(RootView& v, RootCx&) {
  frame_base(v);
  std::string excerpt;
  for (int i = 1; i <= 30; ++i) excerpt += fmt::format("{:04} INFO request served in {} ms\n", i, 10 + i % 7);
  open_in_editor(v, "logs/server.log", excerpt, true);
}

// The bar over the pane (message mode) or the terminal panel (terminal mode), drawn by
// hosts that stand in for the pane view and the terminal panel.
void host_search_bar(brackwin::Neighbours& n) {
  auto host = [](ui::AnyElement inner, bool terminal, RootView& v, ui::Window& w, RootCx& cx) -> ui::AnyElement {
    auto d = ui::div().relative().flex().flex_col().flex_1().min_h(ui::px(0)).child(inner);
    if (v.model.search_open && v.model.search_terminal == terminal) d.child(v.nb().render_search_bar(v, w, cx));
    return d;
  };
  n.render_pane = [pane = n.render_pane, host](RootView& v, size_t index, ui::Window& w, RootCx& cx) {
    return host(pane(v, index, w, cx), false, v, w, cx);
  };
  n.render_terminal = [term = n.render_terminal, host](RootView& v, ui::Window& w, RootCx& cx) {
    return host(term(v, w, cx), true, v, w, cx);
  };
}

void search_messages(RootView& v, RootCx&) {
  frame_base(v);
  for (int i = 0; i < 40; ++i) {
    const bool hit = i == 12 || i == 25 || i == 37;
    v.model.messages.push_back({brackwin_core::state::ChatRole::User,
                                fmt::format("message {}{}", i, hit ? " with the needle" : "")});
  }
  v.model.search_open = true;
  v.model.search_terminal = false;
  v.model.search_query = "needle";
}

void search_terminal(RootView& v, RootCx&) {
  frame_base(v);
  v.model.terminal_open = true;
  v.model.search_open = true;
  v.model.search_terminal = true;
  v.model.search_query = "needle";
  std::vector<std::string> lines;
  for (int i = 1; i <= 100; ++i) lines.push_back(fmt::format("line {}{}", i, i == 3 || i == 50 || i == 95 ? " needle" : ""));
  v.workbench.term_search.recompute(v.model.search_query, lines, 14);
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
      {"editor-crlf", "the editor with a CR LF file and a selection over three lines", editor_crlf, 1440, nullptr,
       nullptr},
      {"editor-readonly", "the editor with a read-only excerpt and its notice", editor_readonly, 1440, nullptr,
       nullptr},
      {"search-messages", "the search bar over a conversation of 40 messages, at 1/3", search_messages, 1440,
       host_search_bar, nullptr},
      {"search-terminal", "the search bar over the terminal panel, at 1/3", search_terminal, 1440, host_search_bar,
       nullptr},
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
