// The left sidebar and the collapsed rails. The sidebar keeps nothing of its own: every
// render reads the window's model, keeps the project list in step with the session
// index at most every 30 s, and keeps the CLI session list in step with the focused
// pane's folder.

#include "brackwin/workbench/sidebar.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "brackwin/shell/chords.h"
#include "brackwin/shell/frame.h"
#include "brackwin/workbench/folder_prompt.h"
#include "brackwin/workbench/side_panel.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/project_name.h"

namespace brackwin::workbench {

namespace {

namespace session = brackwin_core::session;
namespace i18n = brackwin_core::i18n;
using brackwin_core::state::project_name_from_root;

// Indexed by the split layout's value.
constexpr std::string_view kLayoutKeys[] = {"panes.layout.single",  "panes.layout.side_by_side", "panes.layout.stacked",
                                            "panes.layout.grid",    "panes.layout.two_left",     "panes.layout.three_columns"};

// Draws one pane's line: its number, counted from 1, and its folder's project name, or a fixed
// text when it has no folder. The index itself counts from 0 and is what the click handler
// captures.
ui::AnyElement pane_row(size_t pane, const std::optional<std::string>& folder, size_t focused, i18n::Lang lang,
                        RootCx& cx) {
  const bool on = pane == focused;
  const std::string label = folder ? fmt::format("\U0001F4C2 {}", project_name_from_root(*folder))
                                   : std::string(i18n::t(lang, "sidebar.empty_pane"));
  return ui::div()
      .id(ui::ElementId("pane-row", static_cast<int64_t>(pane)))
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.5))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .text_size(ui::rem(0.875))
      .text_color(theme(on ? 6 : 8))
      .cursor_pointer()
      .when(on, [](ui::Div& d) { d.bg(theme(4)); })
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .on_click(view_click(cx,
                           [pane](RootView& v, ui::Window& w, RootCx& c) {
                             // The folder is looked up again at the click, because the pane may
                             // have gained or lost it since the row was drawn. An index past the
                             // end counts as an empty pane.
                             const bool empty = pane >= v.model.pane_roots.size() || !v.model.pane_roots[pane];
                             // An empty pane is rooted first; choosing its folder focuses it.
                             if (empty) {
                               v.nb().open_pane_folder(v, pane, w, c);
                             } else {
                               v.nb().focus_pane(v, pane);
                             }
                             c.notify();
                           }))
      .child(ui::div().w(ui::px(16)).text_size(ui::rem(0.75)).text_color(theme(9)).child(std::to_string(pane + 1)))
      .child(ui::div().flex_1().min_w(ui::px(0)).child(label));
}

ui::AnyElement open_panes(RootView& v, RootCx& cx) {
  const auto& m = v.model;
  const size_t slots = m.split_layout.slots().size();
  // The title takes its text from kLayoutKeys without a range check, so a new layout value needs a
  // key at the matching position in that table.
  auto section = ui::div()
                     .id("open-panes")
                     .flex()
                     .flex_col()
                     .gap(ui::rem(0.25))
                     .pb(ui::rem(0.5))
                     .border_b(ui::px(1))
                     .border_color(theme(12))
                     .child(ui::div()
                                .p_x(ui::rem(0.5))
                                .text_size(ui::rem(0.75))
                                .text_color(theme(9))
                                .child(i18n::tf(m.lang, "panes.open_title",
                                                i18n::t(m.lang, kLayoutKeys[static_cast<size_t>(m.split_layout)]))));
  // The smaller of the two counts is drawn. Four slots with two known panes give two rows, and two
  // slots with four known panes also give two, leaving the hidden panes out.
  const size_t n = std::min(slots, m.pane_roots.size());
  for (size_t i = 0; i < n; ++i) section.child(pane_row(i, m.pane_roots[i], m.active_pane, m.lang, cx));
  return section;
}

ui::AnyElement cli_section(RootView& v, ui::Window& w, RootCx& cx) {
  const auto& m = v.model;
  const size_t focused = m.active_pane;
  // The range check comes first, so the mode is read only for a pane that exists. A missing pane
  // and the built-in agent both give an empty element.
  if (focused >= v.panes.panes.size() || v.panes.panes[focused].mode == PaneMode::Brak) {
    return ui::div().id("cli-sessions");
  }
  // Past the check above, a mode that is not Codex is treated as Claude, both in the title and in
  // the filter below.
  const bool codex = v.panes.panes[focused].mode == PaneMode::Codex;
  const auto root = v.focused_root();
  const std::string project = root ? project_name_from_root(*root) : std::string(i18n::t(m.lang, "sidebar.workspace"));
  auto section = ui::div().id("cli-sessions").flex().flex_col();
  section.child(ui::div()
                    .id("cli-sessions-title")
                    .p_y(ui::rem(0.25))
                    .p_x(ui::rem(0.5))
                    .text_size(ui::rem(0.75))
                    .font_weight(500)
                    .text_color(theme(9))
                    .child(fmt::format("{} · {}", project, i18n::tf(m.lang, "sidebar.cli_sessions", codex ? "Codex" : "Claude"))));
  // Positions in the list, taken before any row is drawn.
  std::vector<size_t> rows;
  const auto& items = v.panes.cli_sessions.items;
  for (size_t k = 0; k < items.size(); ++k) {
    // Comparing the two booleans keeps Codex sessions for a Codex pane and the other sessions
    // otherwise. With items Claude, Codex, Claude, a Claude pane gets rows 0 and 2. These are
    // positions in the full list, which is what render_cli_session_row is given.
    if ((items[k].provider == agent::bridge::Provider::Codex) == codex) rows.push_back(k);
  }
  for (size_t k : rows) section.child(v.nb().render_cli_session_row(v, k, w, cx));
  // The note depends on the filtered rows, not on the whole list: a folder with only Codex
  // sessions still shows it in a Claude pane.
  if (rows.empty()) {
    section.child(ui::div()
                      .id("cli-sessions-empty")
                      .p_y(ui::rem(0.25))
                      .p_x(ui::rem(0.5))
                      .text_size(ui::rem(0.75))
                      .text_color(theme(9))
                      .child(std::string(i18n::t(m.lang, "sessions.empty_folder"))));
  }
  return section;
}

ui::Div footer_button(const char* id, std::string text, bool grows) {
  auto button = ui::div()
                    .id(id)
                    .p_y(ui::rem(0.25))
                    .p_x(ui::rem(0.5))
                    .rounded(ui::rem(0.375))
                    .cursor_pointer()
                    .child(std::move(text));
  // The growing button takes the width that the others leave, and the fixed ones do not shrink, so
  // a long label cannot squeeze the icons.
  if (grows) {
    button.flex_1().text_size(ui::rem(0.875)).text_color(theme(7)).hover([](ui::Style& s) { s.bg(theme(5)); });
  } else {
    button.flex_shrink_0().text_color(theme(13)).hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(7)); });
  }
  return button;
}

// One item of the sidebar's list.
struct SidebarRow {
  enum class Kind : uint8_t { OpenPanes, CliSessions, Project, Session };
  Kind kind;
  // An index into the model's projects; session is an index into that project's own list. The two
  // section kinds leave both at 0 and do not read them.
  size_t project = 0;
  size_t session = 0;
};

// The list's items of one render, and what their rows compare with.
struct SidebarRows {
  std::vector<SidebarRow> rows;
  // A session row counts as current only when its label equals this one and its project equals
  // focused_project.
  std::string current_label;
  std::optional<std::string> focused_project;
};

// Item k of the list: its section or row, spaced as a padded column with 0.25 rem gaps
// would space it (0.5 rem around the list, a card's rows right under its header and
// indented by 1 rem).
ui::AnyElement sidebar_row(RootView& v, const SidebarRows& rows, size_t k, ui::Window& w, RootCx& cx) {
  // The caller must have checked k against the row count; the list's renderer does so before it
  // calls.
  const auto& row = rows.rows[k];
  const auto& m = v.model;
  auto item = ui::div().p_x(ui::rem(0.5));
  // For the items open panes, project, session 0, session 1, project, the top padding is 0.5,
  // 0.25, 0.25, 0 and 0.25 rem. Sessions after the first add none, so they sit close together.
  if (k == 0) {
    item.pt(ui::rem(0.5));
  } else if (row.kind != SidebarRow::Kind::Session || row.session == 0) {
    item.pt(ui::rem(0.25));
  }
  // Tested apart from the chain above, because a list of one item is both first and last and needs
  // both paddings.
  if (k + 1 == rows.rows.size()) item.pb(ui::rem(0.5));
  switch (row.kind) {
    case SidebarRow::Kind::OpenPanes: return item.child(open_panes(v, cx));
    case SidebarRow::Kind::CliSessions: return item.child(cli_section(v, w, cx));
    case SidebarRow::Kind::Project:
      // The indices were taken when the sidebar was rendered, but the row is built later from the
      // model as it is then. A project or session that has gone leaves an empty padded item
      // instead of a read out of range.
      if (row.project >= m.projects.size()) return item;
      return item.child(render_project(v, row.project, m.projects[row.project], cx));
    case SidebarRow::Kind::Session: {
      if (row.project >= m.projects.size() || row.session >= m.projects[row.project].sessions.size()) return item;
      const auto& project = m.projects[row.project];
      const std::string& label = project.sessions[row.session];
      // The label alone would not do, since two projects can each have a session with the same
      // label. With no focused folder no row is current.
      const bool current = rows.focused_project && *rows.focused_project == project.name && label == rows.current_label;
      return item.child(
          ui::div().pl(ui::rem(1)).child(render_session_row(row.project, row.session, label, current, cx)));
    }
  }
  return item;
}

}  // namespace

// Brings each project's session list in line with the stored index in two passes: labels that the
// index lacks are dropped, then indexed ones that are missing are appended. Kept labels hold their
// order and new ones go to the end. An empty index empties the lists.
void reconcile_with_index(brackwin_core::state::AppState& model) {
  // The migration has to come before the load, so that the entries read next include whatever it
  // added.
  session::maybe_migrate();
  const auto entries = session::load_index();
  for (auto& project : model.projects) {
    // An entry must match both project and label; the same label under another project does not
    // keep a session in the list.
    auto held = [&](const std::string& label) {
      return std::any_of(entries.begin(), entries.end(),
                         [&](const auto& e) { return e.project == project.name && e.label == label; });
    };
    std::erase_if(project.sessions, [&](const std::string& label) { return !held(label); });
    for (const auto& e : entries) {
      // An entry without messages is not added, yet it still counts in held. A session already
      // listed with 0 messages therefore stays, while an unlisted one does not appear.
      if (e.project != project.name || e.msg_count == 0) continue;
      // The search runs over the growing list, so an index that names the same session twice adds
      // it once.
      if (std::find(project.sessions.begin(), project.sessions.end(), e.label) == project.sessions.end()) {
        project.sessions.push_back(e.label);
      }
    }
  }
  // Pruning waits until the session lists are final. It also works on the model's projects, so
  // calling it inside the loop could invalidate the loop's iterators.
  model.prune_orphan_projects();
}

void refresh_sidebar_index(RootView& v, double now) {
  // A clock that reads earlier than the last refresh waits, as does one within 30 s.
  if (now < v.sidebar.sidebar_refreshed_at || now - v.sidebar.sidebar_refreshed_at < kSidebarRefreshMs) return;
  // The time is stored before the index is read, so the interval runs from the start of one
  // refresh to the start of the next.
  v.sidebar.sidebar_refreshed_at = now;
  reconcile_with_index(v.model);
}

void sync_cli_sessions(RootView& v) {
  // A pane without a folder is compared as an empty string, so moving from a folder to such a pane
  // also triggers a refresh. The check spares later renders only once the refresh has recorded the
  // new folder as the list's root.
  const std::string folder = v.focused_root().value_or(std::string());
  if (folder == v.panes.cli_sessions.root) return;
  v.nb().refresh_cli_sessions(v);
}

ui::AnyElement render_sidebar(RootView& v, ui::Window&, RootCx& cx) {
  // Both refreshes come before anything is drawn or counted, because they can change the projects
  // and sessions that the rows below are built from. A clock set on the sidebar replaces the
  // application's time; both must give milliseconds.
  refresh_sidebar_index(v, v.sidebar.clock ? v.sidebar.clock() : cx.app().now_ms());
  sync_cli_sessions(v);

  const auto& m = v.model;
  auto collapse = ui::div()
                            .id("collapse-left")
                            .flex()
                            .flex_row()
                            .items_center()
                            .gap(ui::rem(0.25))
                            .p_x(ui::rem(0.25))
                            .rounded(ui::rem(0.375))
                            .text_size(ui::rem(0.75))
                            .text_color(theme(9))
                            .cursor_pointer()
                            .hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(7)); })
                            .on_click(view_click(cx,
                                                 [](RootView& view, ui::Window&, RootCx& c) {
                                                   // The model is changed before persist_settings, and
                                                   // notify then redraws the window with the panel
                                                   // closed or open.
                                                   view.model.left_panel_open = !view.model.left_panel_open;
                                                   view.persist_settings();
                                                   c.notify();
                                                 }))
                            .child("\u25C0");
  // The chord the panel answers to now; an unbound toggle shows none.
  if (const std::string chord = action_chord(v, brackwin_core::keybind::KeyAction::LeftPanel); !chord.empty()) {
    collapse.child(ui::div().text_color(theme(9)).child(fmt::format("({})", chord)));
  }

  // One list item per section or row: only the rows around the viewport are built
  // and laid out, so a long list of projects costs what a short one does.
  auto rows = std::make_shared<SidebarRows>();
  // The focused project and the session label are copied into the shared rows, since the list
  // builds its rows after this point. All rows of one render are thus compared with the same
  // values.
  const auto root = v.focused_root();
  if (root) rows->focused_project = project_name_from_root(*root);
  rows->current_label = m.session_label;
  std::vector<uint64_t> keys;
  // Rows and keys grow only through this helper, which keeps them the same length and in the same
  // order: key k belongs to row k.
  auto add = [&](SidebarRow row, uint64_t key) {
    rows->rows.push_back(row);
    keys.push_back(key);
  };
  // A layout with a single slot has nothing to choose between, so the section is left out. Its key
  // 1 and the CLI section's key 2 are fixed.
  if (m.split_layout.slots().size() > 1) add({SidebarRow::Kind::OpenPanes}, 1);
  // The built-in agent has no CLI sessions: no item, rather than an empty one whose few
  // pixels of padding, as the list's first measured item, would stand as the estimated
  // height of every project and session row not yet measured (a long list of projects
  // then ended, by that estimate, at a third of its real length).
  if (m.active_pane < v.panes.panes.size() && v.panes.panes[m.active_pane].mode != PaneMode::Brak) {
    add({SidebarRow::Kind::CliSessions}, 2);
  }
  for (size_t i = 0; i < m.projects.size(); ++i) {
    const auto& project = m.projects[i];
    // Keys come from names rather than positions, so a project keeps its key when another one
    // appears above it. The last two bits separate the kinds: 1 and 2 are the sections, project
    // keys leave 3 when divided by 4, and session keys leave 0. A name hash of 10 gives 43.
    // Overflow wraps at a multiple of 4 and does not disturb this.
    const uint64_t name = std::hash<std::string_view>{}(project.name);
    add({SidebarRow::Kind::Project, i}, name * 4 + 3);
    // A collapsed project contributes its header alone; its sessions get neither row nor key.
    if (!project.expanded) continue;
    for (size_t j = 0; j < project.sessions.size(); ++j) {
      // The project's hash is mixed in so that equal labels in two projects get different inputs.
      // With a name hash of 10 and a label hash of 2, the key is (10 ^ 62) * 4 = 208.
      add({SidebarRow::Kind::Session, i, j}, (name ^ (std::hash<std::string_view>{}(project.sessions[j]) * 31)) * 4);
    }
  }
  // The keys are declared before the list element is made, so the list state matches the rows that
  // the renderer below will serve.
  v.sidebar.project_list.declare_keys(v.sidebar.project_list_keys, std::move(keys));
  auto scroll =
      ui::list(v.sidebar.project_list,
               [rows, self = cx.weak_entity()](size_t k, ui::Window& win, ui::App& app) -> ui::AnyElement {
                 ui::AnyElement out;
                 // An index beyond this render's rows gives an empty element, and so does a view
                 // that has gone, because out is then never filled.
                 if (k >= rows->rows.size()) return out;
                 // The lambda writes to out by reference, so it has to run before this renderer
                 // returns.
                 with_view(self, app, [&](RootView& view, RootCx& c) { out = sidebar_row(view, *rows, k, win, c); });
                 return out;
               })
          .id("sidebar-scroll")
          .flex_grow(1)
          .flex_shrink(1)
          .flex_basis(ui::px(0))
          .min_h(ui::px(0))
          .overflow_y_scroll();

  // The footer does not shrink and stands outside the list, so its buttons remain in view however
  // far the projects are scrolled.
  auto footer =
      ui::div()
          .id("sidebar-footer")
          .flex()
          .flex_row()
          .items_center()
          .justify_between()
          .gap(ui::rem(0.25))
          .p(ui::rem(0.5))
          .border_t(ui::px(1))
          .border_color(theme(12))
          .flex_shrink_0()
          .child(footer_button("open-project", std::string(i18n::t(m.lang, "project.open")), true)
                     .on_click(view_click(cx,
                                          [](RootView& view, ui::Window& win, RootCx& c) {
                                            // The active pane is read at the click, so the folder
                                            // goes to the pane that is focused then, not to the
                                            // one focused when the footer was drawn.
                                            view.nb().open_pane_folder(view, view.model.active_pane, win, c);
                                            c.notify();
                                          })))
          .child(footer_button("open-pair", "\U0001F4F1", false)
                     .on_click(view_click(cx,
                                          [](RootView& view, ui::Window& win, RootCx& c) {
                                            view.nb().open_pair_panel(view, win, c);
                                            c.notify();
                                          })))
          .child(footer_button("open-settings", "\u2699", false)
                     .on_click(view_click(cx, [](RootView& view, ui::Window&, RootCx& c) {
                       view.model.settings_open = true;
                       c.notify();
                     })));

  // The column has a fixed width and does not shrink beside the panes. Its header and footer keep
  // their own heights and the list between them takes the rest.
  return ui::div()
      .id("sidebar")
      .flex()
      .flex_col()
      .w(ui::px(260))
      .h_full()
      .flex_shrink_0()
      .bg(theme(0))
      .border_r(ui::px(1))
      .border_color(theme(12))
      .child(ui::div()
                 .id("sidebar-header")
                 .flex()
                 .flex_row()
                 .justify_end()
                 .p_y(ui::rem(0.25))
                 .p_x(ui::rem(0.5))
                 .child(collapse))
      .child(std::move(scroll))
      .child(std::move(footer));
}

ui::AnyElement render_collapsed_rail(RootView& v, bool right, ui::Window&, RootCx& cx) {
  // The chord the panel answers to now, one modifier a line (the rail is narrow);
  // nothing when the panel's action is unbound.
  using brackwin_core::keybind::KeyAction;
  const auto bound = v.effective_chord(right ? KeyAction::RightPanel : KeyAction::LeftPanel);
  auto hints = ui::div().flex().flex_col().items_center().text_color(theme(9));
  // The key decides whether the action is bound. Without one the hint column stays empty, even if
  // modifier flags were set.
  if (!bound.key.empty()) {
    auto line = [&](std::string text) { hints.child(ui::div().text_size(ui::rem(0.75)).child(std::move(text))); };
    // The modifiers keep a fixed order, with the key last. A chord of cmd, shift and B gives three
    // lines: the mod sign, the shift sign and B.
    if (bound.cmd) line(chord({"mod"}));
    if (bound.alt) line(chord({"alt"}));
    if (bound.shift) line(chord({"shift"}));
    // The key is displayed as a chord with its modifiers off, because they already have lines of
    // their own and would otherwise appear twice.
    line(chord_display(brackwin_core::keybind::Chord{bound.key, false, false, false}));
  }
  auto rail = ui::div()
                  .id(right ? "rail-right" : "rail-left")
                  .flex()
                  .flex_col()
                  .items_center()
                  .w(ui::px(28))
                  .h_full()
                  .flex_shrink_0()
                  .pt(ui::rem(0.5))
                  .bg(theme(2))
                  .border_color(theme(12))
                  .child(ui::div()
                             .id(right ? "expand-right" : "expand-left")
                             .p(ui::rem(0.25))
                             .text_size(ui::rem(0.75))
                             .text_color(theme(8))
                             .cursor_pointer()
                             .hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(7)); })
                             .on_click(view_click(cx,
                                                  [right](RootView& view, ui::Window&, RootCx& c) {
                                                    // One handler serves both rails, and the captured
                                                    // flag tells it which panel to toggle. The setting
                                                    // is saved after the flip and before the redraw.
                                                    if (right) {
                                                      view.model.side_panel_open = !view.model.side_panel_open;
                                                    } else {
                                                      view.model.left_panel_open = !view.model.left_panel_open;
                                                    }
                                                    view.persist_settings();
                                                    c.notify();
                                                  }))
                             .child(right ? "\u25C0" : "\u25B6"))
                  .child(std::move(hints));
  // The line goes on the edge that faces the panes: the left edge of the right rail and the right
  // edge of the left one.
  if (right) {
    rail.border_l(ui::px(1));
  } else {
    rail.border_r(ui::px(1));
  }
  return rail;
}

// Fills the sidebar's entries in the table that other code calls through nb(). The pane rows and
// the footer here also reach open_pane_folder that way, so this has to run before they can be
// clicked.
void install_sidebar(Neighbours& n) {
  n.render_sidebar = render_sidebar;
  n.render_collapsed_rail = render_collapsed_rail;
  n.open_pane_folder = open_pane_folder;
}

}  // namespace brackwin::workbench
