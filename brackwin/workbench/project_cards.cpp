// The sidebar's project cards: a header with the expand arrow, the name and a remove
// button shown on hover, the right-click menu, and the session rows shown below the
// header while the card is expanded.

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "brackwin/panes/focus.h"
#include "brackwin/panes_entries.h"
#include "brackwin/shell/frame.h"
#include "brackwin/startup/open_url.h"
#include "brackwin/workbench/folder_prompt.h"
#include "brackwin/workbench/side_panel.h"
#include "brackwin/workbench/sidebar.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/project_name.h"
#include "brackwin_core/session_persistence.h"
#include "braklog/braklog.h"

namespace brackwin::workbench {

namespace {

namespace fs = std::filesystem;
namespace session = brackwin_core::session;
namespace i18n = brackwin_core::i18n;
using brackwin_core::state::Project;
using brackwin_core::state::project_name_from_root;

// The first pane folder, in pane order, that belongs to the project.
std::optional<std::string> project_folder(const RootView& v, const std::string& name) {
  for (const auto& root : v.model.pane_roots) {
    if (root && project_name_from_root(*root) == name) return root;
  }
  return std::nullopt;
}

// A mouse-down handler of the right button that runs `f` on the view and re-renders it.
ui::MouseHandler right_down(const ui::WeakEntity<RootView>& self, std::function<void(RootView&)> f) {
  return [self, f = std::move(f)](const ui::MouseEvent&, ui::Window&, ui::App& app) {
    with_view(self, app, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
  };
}

ui::Div menu_row(ui::ElementId id, const char* icon, std::string label, ui::ClickHandler click) {
  return ui::div()
      .id(std::move(id))
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.5))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .text_size(ui::rem(0.875))
      .text_color(theme(7))
      .rounded(ui::rem(0.375))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .on_click(std::move(click))
      .child(ui::div().text_color(theme(9)).child(icon))
      .child(std::move(label));
}

// A small button that shows only while the pointer is over its hover group, and whose
// click goes no further than itself.
ui::Div hover_button(ui::ElementId id, const std::string& group, const char* glyph, ui::ClickHandler click) {
  return ui::div()
      .id(std::move(id))
      .flex_shrink_0()
      .p_x(ui::rem(0.25))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .text_color(theme(9))
      .opacity(0)
      .cursor_pointer()
      .group_hover(group, [](ui::Style& s) { s.opacity(1); })
      .hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(7)); })
      .stop_propagation()
      .on_click(std::move(click))
      .child(glyph);
}

}  // namespace

ui::AnyElement render_session_row(size_t i, size_t j, const std::string& label, bool current, RootCx& cx) {
  const auto self = cx.weak_entity();
  const auto ii = static_cast<int64_t>(i);
  const auto jj = static_cast<int64_t>(j);
  const std::string group = fmt::format("sess-{}-{}", i, j);
  return ui::div()
      .id(ui::ElementId("session", ii, jj))
      .group(group)
      .flex()
      .flex_row()
      .items_center()
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.875))
      .text_color(theme(current ? 6 : 8))
      .cursor_pointer()
      .when(current, [](ui::Div& d) { d.bg(theme(4)); })
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .on_click(clicked(self, [i, label](RootView& v) { on_session_click(v, i, label); }))
      .child(ui::div().flex_1().min_w(ui::px(0)).truncate().child(label))
      // Archiving never opens the session under it.
      .child(hover_button(ui::ElementId("sess-archive", ii, jj), group, "\U0001F5C4",
                          clicked(self, [i, j](RootView& v) { on_session_archive_click(v, i, j); })));
}

ui::AnyElement render_project(RootView& v, size_t index, const Project& project, RootCx& cx) {
  const auto self = cx.weak_entity();
  const auto i = static_cast<int64_t>(index);
  const std::string group = fmt::format("proj-{}", index);
  const auto lang = v.model.lang;

  auto header =
      ui::div()
          .id(ui::ElementId("project", i))
          .group(group)
          .flex()
          .flex_row()
          .items_center()
          .gap(ui::rem(0.25))
          .p_y(ui::rem(0.25))
          .p_x(ui::rem(0.5))
          .rounded(ui::rem(0.375))
          .cursor_pointer()
          .hover([](ui::Style& s) { s.bg(theme(5)); })
          .on_click(clicked(self, [index](RootView& view) { on_project_header_click(view, index); }))
          .on_mouse_down(ui::MouseButton::Right,
                         right_down(self, [index](RootView& view) { on_project_menu_mouse_down(view, index); }))
          .child(ui::div().text_size(ui::rem(0.75)).text_color(theme(9)).child(project.expanded ? "\u25BE" : "\u25B8"))
          .child(ui::div()
                     .flex_1()
                     .min_w(ui::px(0))
                     .truncate()
                     .text_size(ui::rem(0.875))
                     .font_weight(500)
                     .text_color(theme(7))
                     .child(project.name))
          // Removing never toggles the header under it.
          .child(hover_button(ui::ElementId("project-remove", i), group, "\u2715",
                              clicked(self, [index](RootView& view) { on_project_remove_click(view, index); })));

  auto card = ui::div().id(ui::ElementId("project-card", i)).relative().flex().flex_col().gap(ui::rem(0.25));
  card.child(std::move(header));
  if (v.sidebar.project_menu == index) {
    auto menu = ui::div()
                    .id("project-menu")
                    .absolute()
                    .top(ui::px(28))
                    .left(ui::px(8))
                    .min_w(ui::px(160))
                    .bg(theme(2))
                    .border(ui::px(1))
                    .border_color(theme(11))
                    .rounded(ui::rem(0.375))
                    .shadow_md()
                    .p(ui::rem(0.25))
                    .flex()
                    .flex_col()
                    // Above the sidebar's clip and everything drawn after the card,
                    // and above the backdrop that closes it on a press outside.
                    .deferred()
                    .occlude();
    if (project_folder(v, project.name)) {
      menu.child(menu_row(ui::ElementId("project-reveal", i), "\U0001F4C2",
                          std::string(i18n::t(lang, "folder.open")),
                          clicked(self, [index](RootView& view) { on_project_reveal_click(view, index); })));
    }
    menu.child(menu_row(ui::ElementId("project-unregister", i), "\u2715", std::string(i18n::t(lang, "project.remove")),
                        clicked(self, [index](RootView& view) { on_project_remove_click(view, index); })));
    card.child(std::move(menu));
  }
  return card;
}

void on_project_header_click(RootView& v, size_t index) {
  v.sidebar.project_menu.reset();
  if (index < v.model.projects.size()) v.model.projects[index].expanded = !v.model.projects[index].expanded;
}

void on_project_menu_mouse_down(RootView& v, size_t index) {
  if (v.sidebar.project_menu == index) {
    v.sidebar.project_menu.reset();
  } else {
    v.sidebar.project_menu = index;
  }
}

void on_project_remove_click(RootView& v, size_t index) {
  v.model.remove_project(index);
  v.sidebar.project_menu.reset();
}

void on_project_reveal_click(RootView& v, size_t index) {
  if (index < v.model.projects.size()) {
    if (auto folder = project_folder(v, v.model.projects[index].name)) open_url(*folder);
  }
  v.sidebar.project_menu.reset();
}

void on_session_click(RootView& v, size_t index, const std::string& label) {
  auto& m = v.model;
  std::string project;
  if (index < m.projects.size()) {
    project = m.projects[index].name;
  } else if (auto root = v.focused_root()) {
    project = project_name_from_root(*root);
  }
  // The session shown already: its file may lag behind the window (a save on its way, a
  // turn running), and reading it back would put an older copy over the newer turns.
  if (v.shown_session() == session::SessionKey{project, label}) return;
  // A session is open in one pane at most: shown in another pane, that pane takes the
  // focus instead of a second copy whose saves would drop the other's turns.
  {
    ViewPanes view_panes(v);
    if (auto other = pane_showing(view_panes.window(), session::SessionKey{project, label}, m.active_pane)) {
      v.nb().focus_pane(v, *other);
      return;
    }
  }
  // So is it across windows: another window showing it is brought forward with its pane.
  if (v.focus_session_elsewhere(session::SessionKey{project, label})) return;
  // A session saved from another folder opens in that folder, as opening it from there
  // would: the pane moves with it. One whose folder is not known, or is gone, opens in
  // the pane's folder.
  if (auto folder = session::session_folder(project, label); folder && *folder != v.focused_root()) {
    std::error_code ec;
    if (fs::is_directory(*folder, ec)) apply_folder_choice(v, m.active_pane, *folder, FolderSession::Opened);
  }
  v.save_session();
  // The session a reply still streams into ("+ Session" during it): the pane that let it
  // go on takes it back, reply and all, rather than a stored copy marked as cut off whose
  // saves would then hold the reply twice.
  const session::SessionKey key{project, label};
  for (size_t i = 0; i < v.panes.panes.size(); ++i) {
    if (!v.panes.panes[i].detached || v.panes.panes[i].detached->session != key) continue;
    if (i != m.active_pane) {
      v.nb().focus_pane(v, i);
      v.save_session();
    }
    if (m.active_pane == i && v.nb().reattach_detached_turn(v, i, key)) {
      m.suggestions.clear();
      v.nb().clear_message_selection(v);
      v.nb().clear_expanded_texts(v);
      v.save_session();
      return;
    }
  }
  // A turn still running would write its reply into the session opened now; one going
  // on in a session of its own writes only there.
  const bool detached = m.active_pane < v.panes.panes.size() && v.panes.panes[m.active_pane].detached &&
                        !v.panes.panes[m.active_pane].detached->finished;
  if (!detached) v.nb().stop_agent(v);
  // The session opened may have been saved a moment ago (the one just left, shown
  // again): its file is read once every save taken so far is on disk.
  if (!session::SessionPersistence::flush()) {
    braklog::warn("brackwin", "session saves still running; {} may be read as last saved", label);
  }
  m.session_label = label;
  // A damaged file is kept aside as it opens (its toast names the copy) and shows the
  // messages it still held whole.
  auto opened = session::open_one_split(project, label);
  if (opened.damaged) {
    braklog::warn("brackwin", "session {} opened from a damaged file: {} messages read", label,
                  opened.stored.messages.size());
  }
  auto& stored = opened.stored;
  m.show_conversation(std::move(stored.messages), stored.hidden);
  v.nb().conversation_replaced(v, m.active_pane, ConversationOrigin::BuiltIn);
  m.suggestions.clear();
  if (m.active_pane < v.panes.panes.size()) v.panes.panes[m.active_pane].turn_origin.reset();
  v.nb().clear_message_selection(v);
  v.nb().clear_expanded_texts(v);
  v.nb().clear_agent_history(v);
  // What was read of a damaged file is written only once the user goes on with it: no
  // save until then, the periodic ones included, writes to the session.
  if (m.active_pane < v.panes.panes.size()) v.panes.panes[m.active_pane].recovered_unsaved = opened.damaged;
  if (!opened.damaged) v.save_session();
}

void on_session_archive_click(RootView& v, size_t index, size_t session) { v.model.archive_session(index, session); }

}  // namespace brackwin::workbench
