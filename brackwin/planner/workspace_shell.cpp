/*
 * Draws the planner's window body and handles its clicks. render_workspace builds fresh elements
 * from the model at each draw: tab bar, rulebook bar, the active view's body and the input row.
 * The click handlers change the model, save the settings after tab changes, and ask for another
 * draw, which is how a change becomes visible. The other views' bodies, the draft text and the
 * file viewer are reached through the neighbour table. install_workspace_shell fills in this
 * layer's own entries there, so it has to run before anything calls them.
 */
#include "brackwin/planner/workspace_shell.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "brackwin/planner/rulebooks.h"
#include "brackwin/planner/todo_view.h"
#include "brackwin/shell/chords.h"
#include "brackwin/shell/frame.h"
#include "brackwin/startup/feature_track.h"
#include "brackwin/startup/open_url.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/project_name.h"

namespace brackwin::planner {

namespace i18n = brackwin_core::i18n;
namespace state = brackwin_core::state;

namespace {

// Both bars also refuse to shrink, so a tall body is clipped in its own box instead of squeezing
// them.
constexpr float kTabBarPx = 36;
constexpr float kRulebookBarPx = 26;

const char* label_key(WorkspaceTab view) {
  // There is no default case, so a compiler that checks enum switches can point out a view added
  // without a key. The return after the switch serves a value outside the cases.
  switch (view) {
    case WorkspaceTab::Todo: return "workspace.todo";
    case WorkspaceTab::Kanban: return "workspace.kanban";
    case WorkspaceTab::Calendar: return "workspace.calendar";
    case WorkspaceTab::Dashboard: return "workspace.dashboard";
  }
  return "workspace.todo";
}

const char* description_key(WorkspaceTab view) {
  switch (view) {
    case WorkspaceTab::Todo: return "workspace.todo.desc";
    case WorkspaceTab::Kanban: return "workspace.kanban.desc";
    case WorkspaceTab::Calendar: return "workspace.calendar.desc";
    case WorkspaceTab::Dashboard: return "workspace.dashboard.desc";
  }
  return "workspace.todo.desc";
}

// The input row's hint; none on the dashboard, where Enter only clears the line.
std::string placeholder(i18n::Lang lang, WorkspaceTab view) {
  switch (view) {
    case WorkspaceTab::Todo: return std::string(i18n::t(lang, "ws.todo.placeholder"));
    case WorkspaceTab::Kanban: return std::string(i18n::t(lang, "ws.kanban.placeholder"));
    case WorkspaceTab::Calendar: return std::string(i18n::t(lang, "ws.calendar.placeholder"));
    case WorkspaceTab::Dashboard: return {};
  }
  return {};
}

// Adapts a callable taking view, window and context to the click signature, dropping the event.
// The wrapping lambda is not mutable, so f is called as const and a mutable lambda passed here
// would not compile. The handler outlives the draw that made it, so callers capture by value
// whatever belongs to that draw.
template <typename F>
ui::ClickHandler click(RootCx& cx, F f) {
  return ui::view_handler(cx, [f = std::move(f)](RootView& v, const ui::ClickEvent&, ui::Window& w, RootCx& c) {
    f(v, w, c);
  });
}

// Step 1: no view open.
ui::AnyElement empty_state(RootView& v, RootCx& cx) {
  const auto lang = v.model.lang;
  return ui::div()
      .id("ws-empty")
      .flex()
      .flex_col()
      .items_center()
      .justify_center()
      .gap(ui::rem(0.75))
      .size_full()
      .child(ui::div()
                 .id("ws-no-tabs")
                 .text_size(ui::rem(0.875))
                 .text_color(theme(9))
                 .child(std::string(i18n::t(lang, "workspace.no_tabs"))))
      .child(ui::div()
                 .id("ws-open-settings")
                 .p_x(ui::rem(0.75))
                 .p_y(ui::rem(0.375))
                 .rounded(ui::rem(0.375))
                 .bg(theme(14))
                 .text_color(theme(15))
                 .cursor_pointer()
                 .on_click(click(cx, [](RootView& view, ui::Window&, RootCx& c) { on_workspace_open_settings(view, c); }))
                 .child(std::string(i18n::t(lang, "workspace.enable_tabs"))));
}

// The position only makes the element id distinct. The click carries the view itself, so it still
// moves the right tab if the order changed after this draw. The arrow sits inside the tab, whose
// own click would otherwise run too and record another opening of the view.
ui::AnyElement tab_arrow(const char* id, int64_t position, const char* glyph, WorkspaceTab view, int delta,
                         RootCx& cx) {
  return ui::div()
      .id(ui::ElementId(id, position))
      .p_x(ui::rem(0.125))
      .text_size(ui::rem(0.75))
      .text_color(theme(9))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.text_color(theme(7)); })
      .on_click(click(cx, [view, delta](RootView& v, ui::Window&, RootCx& c) { on_workspace_tab_move(v, view, delta, c); }))
      .stop_propagation()
      .child(glyph);
}

// Step 3: the tabs over a copy of the list, "＋" and the key hint.
ui::AnyElement tab_bar(RootView& v, RootCx& cx) {
  const auto lang = v.model.lang;
  auto bar = ui::div()
                 .id("ws-tab-bar")
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(ui::rem(0.25))
                 .h(ui::px(kTabBarPx))
                 .flex_shrink_0()
                 .p_x(ui::rem(0.5))
                 .border_b(ui::px(1))
                 .border_color(theme(12));
  const auto tabs = v.model.workspace_tabs();
  for (size_t i = 0; i < tabs.size(); ++i) {
    const WorkspaceTab view = tabs[i];
    const bool active = view == v.model.workspace_tab;
    const auto position = static_cast<int64_t>(i);
    auto tab = ui::div()
                   .id(ui::ElementId("ws-tab", position))
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(ui::rem(0.25))
                   .p_x(ui::rem(0.625))
                   .p_y(ui::rem(0.25))
                   .rounded(ui::rem(0.375))
                   .text_size(ui::rem(0.875))
                   .text_color(theme(active ? 6 : 8))
                   .cursor_pointer()
                   .hover([](ui::Style& s) { s.bg(theme(5)); })
                   .on_click(click(cx, [view](RootView& view_, ui::Window&, RootCx& c) { on_workspace_tab_click(view_, view, c); }))
                   .child(ui::div().id(ui::ElementId("ws-tab-label", position)).child(view_label(lang, view)));
    // Only the active tab gets arrows, so a view is selected before it is moved with them. They
    // are drawn at both ends of the bar as well, where the clamp in on_workspace_tab_move leaves
    // the order alone.
    if (active) {
      tab.bg(theme(4))
          .child(tab_arrow("ws-tab-l", position, "◀", view, -1, cx))
          .child(tab_arrow("ws-tab-r", position, "▶", view, +1, cx));
    }
    bar.child(tab);
  }
  // The handler is looked up in the neighbour table at the click, so its entry must be installed
  // by then.
  bar.child(ui::div()
                .id("ws-view-add")
                .p_x(ui::rem(0.5))
                .p_y(ui::rem(0.125))
                .rounded(ui::rem(0.375))
                .text_color(theme(8))
                .cursor_pointer()
                .hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(7)); })
                .on_click(click(cx, [](RootView& view, ui::Window& w, RootCx& c) { view.nb().on_workspace_views_click(view, w, c); }))
                .child("＋"));
  // An empty stretch takes the spare width and pushes the key hint to the right edge.
  bar.child(ui::div().flex_1());
  bar.child(ui::div()
                .id("ws-tab-hint")
                .flex_shrink_0()
                .text_size(ui::rem(0.75))
                .text_color(theme(9))
                .child(i18n::tf(v.model.lang, "ws.tab_hint", chord({"mod", "alt", "←→"}))));
  return bar;
}

// Step 6: the active view's rulebook in the focused pane's folder; its status is
// asked of the file system at every frame, so files made or removed elsewhere show.
ui::AnyElement rulebook_bar(RootView& v, const std::string& root, RootCx& cx) {
  const auto lang = v.model.lang;
  const WorkspaceTab view = v.model.workspace_tab;
  // One answer serves both the button's caption and its click: the handler captures it, so the
  // click does what the button said when drawn, even if the file has appeared or gone since. The
  // root is captured as a copy because the caller's string ends with the draw.
  const bool exists = rulebook_exists(root, view);
  return ui::div()
      .id("ws-rulebook-bar")
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.5))
      .h(ui::px(kRulebookBarPx))
      .flex_shrink_0()
      .p_x(ui::rem(0.75))
      .text_size(ui::rem(0.75))
      .text_color(theme(9))
      .child(ui::div().child("⚙︎"))
      .child(ui::div().id("ws-rulebook-caption").child(std::string(i18n::t(lang, "ws.rulebook.rules"))))
      .child(ui::div().id("ws-rulebook-path").font_mono().child(rulebook_display_path(view)))
      .child(ui::div()
                 .id("ws-rulebook-action")
                 .p_x(ui::rem(0.5))
                 .rounded(ui::rem(0.25))
                 .text_color(theme(7))
                 .bg(theme(4))
                 .cursor_pointer()
                 .hover([](ui::Style& s) { s.bg(theme(5)); })
                 .on_click(click(cx, [root, view, exists](RootView& v_, ui::Window&, RootCx& c) {
                   on_workspace_rulebook_click(v_, root, view, exists, c);
                 }))
                 .child(std::string(i18n::t(lang, exists ? "ws.rulebook.edit" : "ws.rulebook.create"))));
}

ui::AnyElement view_body(RootView& v, ui::Window& w, RootCx& cx) {
  switch (v.model.workspace_tab) {
    case WorkspaceTab::Todo: return render_todo_body(v, cx);
    case WorkspaceTab::Kanban: return v.nb().render_kanban(v, w, cx);
    case WorkspaceTab::Calendar: return v.nb().render_calendar(v, w, cx);
    case WorkspaceTab::Dashboard: return v.nb().render_dashboard(v, w, cx);
  }
  // Reached only by a value outside the cases above; an empty box still gives the caller an
  // element to place.
  return ui::div();
}

// Step 2.4: the row that edits the draft.
ui::AnyElement input_row(RootView& v, ui::Window& w, RootCx& cx) {
  const auto& m = v.model;
  // Focus decides both the border colour and whether the canvas below is added, so a click on the
  // row takes effect at the next draw.
  const bool focused = m.composer_focus;
  auto input = ui::div()
                   .id("ws-input")
                   .flex()
                   .flex_row()
                   .items_center()
                   .min_h(ui::px(36))
                   .p_x(ui::rem(0.75))
                   .p_y(ui::rem(0.5))
                   .rounded(ui::rem(0.5))
                   .border(ui::px(1))
                   .border_color(theme(focused ? 20 : 11))
                   .bg(theme(1))
                   .cursor(ui::Cursor::Text)
                   .on_click(click(cx, [](RootView& view, ui::Window&, RootCx& c) { on_workspace_input_click(view, c); }))
                   .child(v.nb().render_draft_text(v, placeholder(m.lang, m.workspace_tab), w, cx));
  // Typed and composed text reaches the draft only through the canvas, and only while
  // no other field takes it.
  if (focused && !m.palette_open && !m.search_open && !m.file_picker_open) {
    input.child(v.nb().ime_input_canvas(v, w, cx));
  }
  auto row = ui::div().id("ws-input-row").flex_shrink_0().p(ui::rem(0.75)).child(input);
  // The reason a line was not added, while the input still holds that line.
  if (const auto& notice = v.planner.input_notice; notice && notice->line == m.draft) {
    // If "abc" was refused, typing a "d" makes the draft "abcd" and hides the reason; deleting the
    // "d" shows it again, because drawing compares the lines and does not clear the notice.
    row.child(ui::div()
                  .id("ws-input-notice")
                  .pt(ui::rem(0.375))
                  .p_x(ui::rem(0.25))
                  .text_size(ui::rem(0.75))
                  .text_color(theme(16))
                  .child(std::string(i18n::t(m.lang, notice->key))));
  }
  return row;
}

}  // namespace

// Shared by the tabs, the modal's rows and the toast after "Generate", so a view carries the same
// name in all three.
std::string view_label(i18n::Lang lang, WorkspaceTab view) { return std::string(i18n::t(lang, label_key(view))); }

ui::AnyElement render_workspace(RootView& v, ui::Window& w, RootCx& cx) {
  // The zero basis and zero minimum height size the column by the space it is given, not by its
  // content. Without them, here and on ws-body, a long list could push the input row out of the
  // window.
  auto shell = ui::div().id("workspace").flex().flex_col().flex_1().flex_basis(ui::px(0)).min_h(ui::px(0)).w_full();
  // Tests the list of open views, since workspace_tab holds some view even when none is open.
  // Returning here also leaves out the input row, and with it the canvas that takes typed text.
  if (v.model.workspace_tabs_open.empty()) return shell.child(empty_state(v, cx));
  shell.child(tab_bar(v, cx));
  // Without a focused folder there is nowhere to look for a rulebook or to create one, so the bar
  // is left out and the body gains its height.
  if (auto root = v.focused_root()) shell.child(rulebook_bar(v, *root, cx));
  shell.child(ui::div()
                  .id("ws-body")
                  .flex()
                  .flex_col()
                  .flex_1()
                  .flex_basis(ui::px(0))
                  .min_h(ui::px(0))
                  .overflow_hidden()
                  .child(view_body(v, w, cx)));
  shell.child(input_row(v, w, cx));
  return shell;
}

std::vector<ui::AnyElement> workspace_view_rows(RootView& v, const std::optional<std::string>& root, ui::Window&,
                                                RootCx& cx) {
  const auto lang = v.model.lang;
  std::vector<ui::AnyElement> rows;
  // Walks the fixed order, not the user's tab order, so a row's position and its element id stay
  // the same when tabs are moved.
  for (size_t i = 0; i < std::size(kCanonicalViews); ++i) {
    const WorkspaceTab view = kCanonicalViews[i];
    const auto position = static_cast<int64_t>(i);
    auto row = ui::div()
                   .id(ui::ElementId("ws-view", position))
                   .flex()
                   .flex_row()
                   .items_center()
                   .justify_between()
                   .gap(ui::rem(0.75))
                   .p_x(ui::rem(0.75))
                   .p_y(ui::rem(0.5))
                   .rounded(ui::rem(0.375))
                   .child(ui::div()
                              .flex()
                              .flex_col()
                              .min_w(ui::px(0))
                              .child(ui::div().font_weight(500).child(view_label(lang, view)))
                              .child(ui::div()
                                         .text_size(ui::rem(0.75))
                                         .text_color(theme(9))
                                         .child(std::string(i18n::t(lang, description_key(view))))));
    if (view == v.model.workspace_tab) row.bg(theme(4));
    // The file system is asked again at each draw, so a row changes from button to "created" once
    // its rulebook exists. Testing root first keeps the dereference valid when no folder is
    // focused.
    if (root && rulebook_exists(*root, view)) {
      row.child(ui::div()
                    .id(ui::ElementId("ws-view-created", position))
                    .flex_shrink_0()
                    .text_size(ui::rem(0.75))
                    .text_color(theme(9))
                    .child(std::string(i18n::t(lang, "ws.views.created"))));
    } else {
      // The handler owns a copy of the folder, with "" standing for none. Stopping the click here
      // keeps it from reaching the elements around the button.
      row.child(ui::div()
                    .id(ui::ElementId("ws-view-gen", position))
                    .flex_shrink_0()
                    .p_x(ui::rem(0.75))
                    .p_y(ui::rem(0.25))
                    .rounded(ui::rem(0.375))
                    .bg(theme(14))
                    .text_color(theme(15))
                    .font_weight(600)
                    .cursor_pointer()
                    .on_click(click(cx, [view, r = root.value_or("")](RootView& v_, ui::Window&, RootCx& c) {
                      on_workspace_view_generate(v_, view, r, c);
                    }))
                    .stop_propagation()
                    .child(std::string(i18n::t(lang, "common.generate"))));
    }
    rows.emplace_back(row);
  }
  return rows;
}

void on_workspace_views_click(RootView& v, ui::Window&, RootCx& cx) {
  v.planner.views_modal = !v.planner.views_modal;
  // The folder is taken only on opening, so moving the focus while the modal is up does not change
  // the stored one. Closing leaves the old value, which the next opening overwrites.
  if (v.planner.views_modal) v.planner.views_modal_root = v.focused_root();
  cx.notify();
}

void on_workspace_tab_click(RootView& v, WorkspaceTab view, RootCx& cx) {
  v.model.workspace_tab = view;
  v.persist_settings();
  auto meta = base::json::Json::object();
  // The event carries the view's key, not its label, so it does not vary with the interface
  // language.
  meta["tab"] = std::string(state::key(view));
  feature_track::track("workspace.tab.open", std::move(meta));
  cx.notify();
}

void on_workspace_tab_move(RootView& v, WorkspaceTab view, int delta, RootCx& cx) {
  // A reference to the stored list, unlike the copy the tab bar draws from, because the swap has
  // to change the model.
  auto& tabs = v.model.workspace_tabs_open;
  const auto it = std::find(tabs.begin(), tabs.end(), view);
  if (it != tabs.end()) {
    const auto p = static_cast<std::ptrdiff_t>(it - tabs.begin());
    // The arithmetic is signed, so stepping left from 0 gives -1 and not a huge index. With three
    // tabs, 0 - 1 clamps to 0 and nothing is swapped, while 1 + 1 gives 2 and swaps the last two.
    // Having found the view proves the list is not empty, which clamp needs for its upper bound.
    const auto target = std::clamp<std::ptrdiff_t>(p + delta, 0, static_cast<std::ptrdiff_t>(tabs.size()) - 1);
    if (target != p) std::swap(tabs[static_cast<size_t>(p)], tabs[static_cast<size_t>(target)]);
  }
  v.persist_settings();
  cx.notify();
}

namespace {

// Every file of the project a view's creation wrote or added a line to, named once,
// so that no change to the user's own files (CLAUDE.md, .gitignore) goes unsaid.
std::string written_toast(std::string_view label, const std::vector<std::string>& written) {
  // For the label "To-Do" and two files this gives "To-Do · CLAUDE.md, .gitignore". The label is
  // read only during the call, so a temporary string may be passed.
  return fmt::format("{} · {}", label, fmt::join(written, ", "));
}

// A rulebook no outside program took: in the application's own editor when it lies in
// the open project, else a message naming it, so that Edit never does nothing.
void edit_rulebook_here(RootView& v, const std::filesystem::path& path) {
  // Compares the paths as text, without resolving links. Against /p/a, /p/a/x.md gives x.md and
  // /p/b/x.md gives ../b/x.md, which counts as outside. The result is empty when no relative path
  // can be formed, and that is tested first because an empty path has no first part to read.
  const std::filesystem::path rel = path.lexically_relative(v.shell.project_root);
  if (rel.empty() || *rel.begin() == "..") {
    v.post_toast(i18n::tf(v.model.lang, "ws.rulebook.no_opener", path.string()));
    return;
  }
  // Leaves the planner for the workbench before opening the file, and saves that choice. The
  // viewer is given the path relative to the project, with forward slashes on every platform.
  v.model.shell = state::Shell::Workbench;
  v.persist_settings();
  v.nb().open_file_in_viewer(v, rel.generic_string());
}

}  // namespace

void on_workspace_rulebook_click(RootView& v, const std::string& root, WorkspaceTab view, bool existed, RootCx& cx) {
  if (existed) {
    // The opener is waited for off the UI thread; its answer decides the fallback.
    const std::filesystem::path path = rulebook_path(root, view);
    // The path and the wait are copied here, on the UI thread, so the background work does not
    // touch the view. The second lambda gets the view as an argument instead of capturing it, and
    // redraws only when the fallback changed something.
    cx.background<bool>([path, wait = v.options.opener_wait] { return open_url_taken(path.string(), wait); },
                        [path](RootView& after, bool taken, RootCx& c) {
                          if (taken) return;
                          edit_rulebook_here(after, path);
                          c.notify();
                        });
  } else {
    std::vector<std::string> not_followed;
    // Fills not_followed as well as returning the written files, so it must finish before the
    // toast is put together from both.
    const auto written = write_view_rulebook(root, view, &not_followed);
    v.post_toast(with_links_told(v.model.lang,
                                 written.empty() ? std::string(i18n::t(v.model.lang, "ws.views.created"))
                                                 : written_toast(i18n::t(v.model.lang, "ws.views.created"), written),
                                 not_followed));
  }
  // The next draw asks for the rulebook again, which lets the button change from "Create" to
  // "Edit".
  cx.notify();
}

void on_workspace_view_generate(RootView& v, WorkspaceTab view, const std::string& root, RootCx& cx) {
  const auto tabs = v.model.workspace_tabs();
  // The toggle would switch off a view that is already open, so it is called only when the view is
  // absent.
  if (std::find(tabs.begin(), tabs.end(), view) == tabs.end()) v.model.toggle_workspace_tab(view);
  v.model.workspace_tab = view;
  std::vector<std::string> not_followed;
  const auto written = view_init(view, root, &not_followed);
  v.post_toast(with_links_told(
      v.model.lang,
      written.empty() ? fmt::format("{} · .brackwin/{}.md", view_label(v.model.lang, view), state::key(view))
                      : written_toast(view_label(v.model.lang, view), written),
      not_followed));
  // Saved once, after both the open list and the active view have changed.
  v.persist_settings();
  cx.notify();
}

void on_workspace_open_settings(RootView& v, RootCx& cx) {
  v.model.settings_open = true;
  v.model.settings_page = 0;  // General, where the view switches are
  cx.notify();
}

void on_workspace_input_click(RootView& v, RootCx& cx) {
  // The two flags are changed together so that the editor and the draft do not both claim the
  // keyboard.
  v.model.composer_focus = true;
  v.model.editor_focus = false;
  cx.notify();
}

void install_workspace_shell(Neighbours& n) {
  // Other layers call these through the table and need not include this header; the tab bar's own
  // "＋" takes the same way.
  n.render_workspace = render_workspace;
  n.add_workspace_item = add_workspace_item;
  n.workspace_view_rows = workspace_view_rows;
  n.on_workspace_views_click = on_workspace_views_click;
}

}  // namespace brackwin::planner
