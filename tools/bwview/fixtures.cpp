#include "tools/bwview/fixtures.h"

#include <memory>

#include "brackwin/messages/view/message_views.h"
#include "brackwin/startup/health.h"
#include "brackwin/relay_node/pair_qr.h"
#include "brackwin_core/theme.h"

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

// ---- Message views ----

// The focused pane's conversation as the timeline draws it (every item, no virtual
// list), with the current message-search hit marked.
ui::AnyElement conversation_pane(RootView& v, size_t pane, ui::Window& w, RootCx& cx) {
  auto col = ui::div()
                 .id(ui::ElementId("pane", static_cast<int64_t>(pane)))
                 .flex_1()
                 .min_w(ui::px(0))
                 .min_h(ui::px(0))
                 .flex()
                 .flex_col()
                 .overflow_hidden()
                 .p(ui::rem(1));
  std::optional<size_t> match;
  const auto matches = v.model.search_matches();
  if (v.model.search_open && !matches.empty()) match = matches[std::min(v.model.search_index, matches.size() - 1)];
  for (size_t i = 0; i < v.model.messages.size(); ++i) col.child(brackwin::render_timeline_item(v, i, match, w, cx));
  return col;
}

void conversation_table(brackwin::Neighbours& n) { n.render_pane = conversation_pane; }

using brackwin_core::state::ChatRole;

// The workbench with one pane, in a theme.
void messages_base(RootView& v, const char* theme_id) {
  frame_base(v);
  brackwin_core::theme::set_theme(theme_id);
  brackwin_core::theme::bump_generation();
  v.model.shell = Shell::Workbench;
}

// One assistant message of every segment kind, its tool card and error card open, a
// user bubble, and a long last text folded.
auto message_segments(const char* theme_id) {
  return [theme_id](RootView& v, RootCx&) {
    messages_base(v, theme_id);
    v.model.messages = {
        {ChatRole::User, "Show me **everything** at https://brackwin.example/docs"},
        {ChatRole::Assistant,
         "Here is a paragraph with **bold**, `code` and [a link](https://a.io).\n"
         "🔧 Read, Read, Edit, Read\n"
         "⟦tool_out⟧src/main.cpp: 120 lines (see https://o.io)⟦/tool_out⟧"
         "🔧 Bash · make\n"
         "⟦tool_err⟧make: *** [all] Error 2⟦/tool_err⟧"
         "⚠️ The build failed once\n"
         "> A quoted **remark**\n"
         "```\nint main() {\n    return 0;\n}\n```\n"
         "| name | 값 |\n|---|---|\n| alpha | 하나 |\n| beta | 둘 |\n"
         "- first item\n    - nested **item**\n1. numbered\n"
         "⟦think⟧Weighing the options⟦/think⟧"
         "↳ exit code 0\n"},
        // Last, so its tail is shown under the button that unfolds the head.
        {ChatRole::User, std::string(30000, 'y') + " end"},
    };
    v.messages.open_tool_cards = {{0, 1, 1}, {0, 1, 2}};
  };
}

// A selection from the middle of message 2 to the middle of message 4, and the search
// on a hit in message 3.
auto message_selection(const char* theme_id) {
  return [theme_id](RootView& v, RootCx&) {
    messages_base(v, theme_id);
    v.model.messages = {
        {ChatRole::User, "Where do we start?"},
        {ChatRole::Assistant, "With the parser.\n\nThen the views."},
        {ChatRole::Assistant, "Message two holds **bold** words.\n\nIts second paragraph."},
        {ChatRole::User, "And the gamma case?"},
        {ChatRole::Assistant, "Message four answers the gamma question in full."},
    };
    v.messages.selection = brackwin::MessageSelection{0, {2, 0, 8}, {4, 0, 12}};
    v.model.search_open = true;
    v.model.search_query = "gamma";
    v.model.search_index = 0;
  };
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
      {"messages-segments", "one assistant message of every segment kind, open tool and error cards, a user bubble "
       "and a folded long text", message_segments("dark"), 1440, conversation_table, nullptr},
      {"messages-segments-light", "messages-segments in the light theme", message_segments("light"), 1440,
       conversation_table, nullptr},
      {"messages-selection", "a selection across messages 2 to 4 and a search hit on message 3",
       message_selection("dark"), 1440, conversation_table, nullptr},
      {"messages-selection-light", "messages-selection in the light theme", message_selection("light"), 1440,
       conversation_table, nullptr},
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
