// The Files tab: the project tree in a virtual list, the attach button, and the file
// menu with its operations.

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "brackwin/desktop_files.h"
#include "brackwin/file_ops.h"
#include "brackwin/shell/chords.h"
#include "brackwin/shell/frame.h"
#include "brackwin/workbench/file_open.h"
#include "brackwin/workbench/side_panel.h"
#include "brackwin_core/i18n/i18n.h"
#include "file_tree/file_tree.h"
#include "ui/list.h"

namespace brackwin::workbench {

namespace {

namespace fs = std::filesystem;
namespace i18n = brackwin_core::i18n;

// What one tree row needs once the render that built the list is over.
struct Row {
  std::string rel;   // the entry's own bytes, what every action works on
  std::string name;  // drawn
  // Indents the row by 12 px a level on a 4 px base: depth 2 starts at 28 px.
  size_t depth = 0;
  bool is_dir = false;
  // Set for folders only, whatever the tree's expanded set holds; picks the open or closed arrow.
  bool expanded = false;
  bool selected = false;
};

// The state of one render that the rows draw from.
struct Rows {
  std::vector<Row> rows;
  std::vector<std::string> attached;  // absolute paths
  // Joined with a row's rel to look it up in `attached`. The join must give the same string as
  // absolute_of, which on_attach_click stores, or the attach mark would not light.
  std::string root;
  // The relative path of the file whose menu is open, none while it is closed.
  std::optional<std::string> menu;
  i18n::Lang lang{};
};

// `rel` must be relative: joining an absolute path would drop the project root. The result is not
// normalised, and attachments are compared as exactly this string.
std::string absolute_of(const RootView& v, const std::string& rel) {
  return (fs::path(v.shell.project_root) / rel).string();
}

// "src/ui/a.cpp" gives "src/ui"; a name without a slash gives an empty string.
std::string folder_of(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// The menu is a child of its file's row, so the entry stops the click from going on to the row,
// whose own click would open the file.
ui::AnyElement menu_entry(const ui::ElementId& id, const char* icon, std::string label, ui::ClickHandler click,
                          size_t text_slot = 7) {
  return ui::div()
      .id(id)
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.5))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.25))
      .text_color(theme(text_slot))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .on_click(std::move(click))
      .stop_propagation()
      .child(ui::div().w(ui::px(16)).flex_shrink_0().text_color(theme(9)).child(icon))
      .child(std::move(label));
}

// Each entry's id is also the action name that on_file_menu_click compares, so an id changes in
// both places or the entry does nothing. The handlers keep the id as a bare pointer, which is why
// it has to be a string literal, and copy the path because they run after this render.
ui::AnyElement render_file_menu(const Rows& s, const std::string& path, const ui::WeakEntity<RootView>& self) {
  auto entry = [&](const char* id, const char* icon, const char* key, size_t slot = 7) {
    return menu_entry(id, icon, std::string(i18n::t(s.lang, key)),
                      clicked(self, [id, path](RootView& v) { on_file_menu_click(v, id, path); }), slot);
  };
  auto menu = ui::div()
                  .id("file-menu")
                  .absolute()
                  .top(ui::px(22))
                  .left(ui::px(16))
                  .min_w(ui::px(190))
                  .flex()
                  .flex_col()
                  .bg(theme(2))
                  .border(ui::px(1))
                  .border_color(theme(11))
                  .rounded(ui::rem(0.375))
                  .shadow_md()
                  .p(ui::rem(0.25))
                  .text_size(ui::rem(0.875))
                  .deferred()
                  .occlude();
  menu.child(entry("fm-inapp", "\U0001F4DD", "filemenu.inapp"));
  // The desktop computer: a glyph the colour emoji font has (the window symbol drew as a box).
  menu.child(entry("fm-default", "\U0001F5A5", "filemenu.default"));
  // Looked up at every render of the open menu: an editor installed meanwhile shows.
  const auto editors = desktop::installed_editors();
  // All editor entries send the same action name, "fm-ed"; the index k tells them apart and keeps
  // their element ids distinct.
  for (size_t k = 0; k < editors.size(); ++k) {
    menu.child(menu_entry(ui::ElementId("fm-ed", static_cast<int64_t>(k)), "\u2197", editors[k].label,
                          clicked(self, [k, path](RootView& v) { on_file_menu_click(v, "fm-ed", path, k); })));
  }
  menu.child(entry("fm-reveal", "\U0001F4C2", "filemenu.reveal"));
  menu.child(ui::div().h(ui::px(1)).m_y(ui::rem(0.25)).bg(theme(12)));
  menu.child(entry("fm-new", "\u2795", "filemenu.new"));
  menu.child(entry("fm-rename", "\u270F\uFE0E", "filemenu.rename"));
  menu.child(entry("fm-delete", "\U0001F5D1", "filemenu.delete", 18));
  return menu;
}

// `i` must be below rows.size(); the list callback in render_files_tab checks it.
ui::AnyElement render_row(const Rows& s, size_t i, const ui::WeakEntity<RootView>& self) {
  const Row& n = s.rows[i];
  const char* icon = n.is_dir ? (n.expanded ? "\u25BE" : "\u25B8") : "\u00B7";
  auto row = ui::div()
                 .id(ui::ElementId("ft", static_cast<int64_t>(i)))
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(ui::rem(0.25))
                 .p_y(ui::rem(0.25))
                 .pr(ui::rem(0.5))
                 .pl(ui::px(static_cast<float>(n.depth) * 12 + 4))
                 .rounded(ui::rem(0.25))
                 .text_size(ui::rem(0.75))
                 .cursor_pointer()
                 .when(n.selected, [](ui::Div& d) { d.bg(theme(4)).text_color(theme(6)); })
                 .hover([](ui::Style& st) { st.bg(theme(5)).text_color(theme(6)); })
                 .on_click(clicked(self, [i](RootView& v) { on_file_row_click(v, i); }))
                 .child(ui::div().w(ui::px(12)).flex_shrink_0().text_color(theme(n.is_dir ? 8 : 9)).child(icon))
                 .child(ui::div().text_color(theme(n.is_dir ? 7 : 8)).truncate().min_w(ui::px(0)).child(n.name));
  // Folders end here, with neither a right-click menu nor an attach button; the rest deals with
  // files only.
  if (n.is_dir) return row;
  const std::string absolute = (fs::path(s.root) / n.rel).string();
  const bool attached = std::find(s.attached.begin(), s.attached.end(), absolute) != s.attached.end();
  // The handlers copy rel instead of holding `n`, which points into the rows of one render and may
  // be gone when the click comes.
  row.on_mouse_down(ui::MouseButton::Right,
                    [self, rel = n.rel](const ui::MouseEvent&, ui::Window&, ui::App& app) {
                      with_view(self, app, [&](RootView& v, RootCx& cx) {
                        on_file_row_menu(v, rel);
                        cx.notify();
                      });
                    })
      .child(ui::div().flex_1())
      .child(ui::div()
                 .id(ui::ElementId("ft-ref", static_cast<int64_t>(i)))
                 .p_x(ui::rem(0.25))
                 .rounded(ui::rem(0.25))
                 .text_color(theme(attached ? 14 : 9))
                 .hover([](ui::Style& st) { st.bg(theme(5)); })
                 .on_click(clicked(self, [rel = n.rel](RootView& v) { on_attach_click(v, rel); }))
                 // Attaching never opens the file (and so never drops its unsaved edits).
                 .stop_propagation()
                 .child("\uFF20"));
  if (s.menu && *s.menu == n.rel) row.child(render_file_menu(s, n.rel, self));
  return row;
}

}  // namespace

// Copies what the rows need out of the view into a shared Rows, then hands the list a callback
// that builds one row at a time from that copy.
ui::AnyElement render_files_tab(RootView& v, RootCx& cx) {
  const auto visible = v.sidebar.tree.visible();
  if (visible.empty()) {
    return empty_state("files-empty", "\U0001F4C2", i18n::t(v.model.lang, "files.empty"));
  }
  auto& sb = v.sidebar;
  // Rows are keyed by path: opening a folder or a rescan keeps the rows above where
  // they are on screen instead of jumping back to the top.
  std::vector<uint64_t> keys;
  keys.reserve(visible.size());
  for (const auto* n : visible) keys.push_back(std::hash<std::string>{}(n->rel));
  // Unchanged keys leave the list alone. The first fill has no earlier rows to match, so it only
  // sets the count; later changes pass old and new keys, from which the list can tell which rows
  // stayed.
  if (keys != sb.files_keys) {
    if (sb.files_keys.empty()) {
      sb.files_list.reset(keys.size());
      sb.files_keys = std::move(keys);
    } else {
      sb.files_list.declare_keys(sb.files_keys, std::move(keys));
    }
  }
  sb.files_count = visible.size();
  // Shared because the list's callback runs after this function has returned; its copy of the
  // pointer keeps the rows alive.
  auto s = std::make_shared<Rows>();
  s->rows.reserve(visible.size());
  std::optional<size_t> selected_at;
  for (const auto* n : visible) {
    const bool selected = sb.selected && *sb.selected == n->rel;
    // Taken before the push, so the size is the index this row is about to get.
    if (selected) selected_at = s->rows.size();
    s->rows.push_back(
        Row{n->rel, n->name, n->depth, n->is_dir, n->is_dir && sb.tree.expanded.contains(n->rel), selected});
  }
  // Done after the keys were updated, so that the index counts in the new rows. The request is
  // cleared even when the selected entry is in no visible row; left set, it would pull the list
  // back at a later render while the user scrolls.
  if (sb.reveal_selected && selected_at) sb.files_list.scroll_to_reveal_item(*selected_at);
  sb.reveal_selected = false;
  s->attached = v.model.attachments;
  s->root = v.shell.project_root;
  s->menu = v.sidebar.file_menu;
  s->lang = v.model.lang;
  const auto self = cx.weak_entity();
  auto list = ui::list(v.sidebar.files_list,
                       [s, self](size_t i, ui::Window&, ui::App&) -> ui::AnyElement {
                         // An index past the copied rows draws an empty box instead of reading
                         // beyond the vector.
                         if (i >= s->rows.size()) return ui::div();
                         return render_row(*s, i, self);
                       })
                  .id("files-list")
                  .flex_1()
                  .min_h(ui::px(0));
  // The rows stop at their cap (a scan that reached it left entries out): say so, and
  // where every file can still be found.
  if (sb.tree.nodes.size() < kProjectTreeLimit) return list;
  // The cap is checked against the tree's nodes, not the visible rows, so the notice shows with
  // every folder closed too.
  return ui::div()
      .id("files-tab")
      .flex()
      .flex_col()
      .flex_1()
      .min_h(ui::px(0))
      .child(std::move(list))
      .child(ui::div()
                 .id("files-capped")
                 .flex_shrink_0()
                 .p_x(ui::rem(0.75))
                 .p_y(ui::rem(0.375))
                 .text_size(ui::rem(0.75))
                 .text_color(theme(9))
                 .child(i18n::tf(v.model.lang, "files.capped", chord({"mod", "P"}))));
}

// `index` is a place among the visible rows, looked up again in the tree as it is now; one past
// the end only closes the menu.
void on_file_row_click(RootView& v, size_t index) {
  v.sidebar.file_menu.reset();
  const auto visible = v.sidebar.tree.visible();
  if (index >= visible.size()) return;
  // Copied, since the visible list points at the tree's own nodes and toggling or opening works on
  // the view that holds them.
  const std::string rel = visible[index]->rel;
  if (visible[index]->is_dir) {
    v.sidebar.selected = rel;
    v.sidebar.tree.toggle(rel);
    return;
  }
  const auto before = v.sidebar.selected;
  v.sidebar.selected = rel;
  v.nb().open_file_in_viewer(v, rel);
  // The unsaved-changes prompt asked first: the open file is still the old one, so the
  // highlight stays with it until an answer opens the clicked one.
  if (auto& prompt = v.shell.unsaved_prompt) {
    v.sidebar.selected = before;
    // The earlier continuation is moved into the new one before the assignment replaces it. With
    // a.txt unsaved and b.txt clicked, the highlight returns to a.txt; when the prompt runs
    // `then`, it moves to b.txt and the wrapped step opens that file.
    prompt->then = [rel, then = std::move(prompt->then)](RootView& after, RootCx& cx) {
      after.sidebar.selected = rel;
      if (then) then(after, cx);
    };
  }
}

// A second right-click on the same file closes its menu; one on another file moves the menu there,
// so a single menu is open at a time.
void on_file_row_menu(RootView& v, const std::string& path) {
  if (v.sidebar.file_menu == path) {
    v.sidebar.file_menu.reset();
  } else {
    v.sidebar.file_menu = path;
  }
}

// Toggles by absolute path: a path already listed is removed, else it is appended, so this never
// adds a duplicate.
void on_attach_click(RootView& v, const std::string& path) {
  const std::string absolute = absolute_of(v, path);
  auto& list = v.model.attachments;
  if (auto it = std::find(list.begin(), list.end(), absolute); it != list.end()) {
    list.erase(it);
  } else {
    list.push_back(absolute);
  }
}

// For "docs/a.md", renaming keeps the whole path and offers "a.md"; a new file keeps the folder
// "docs" and offers an empty name.
void open_file_name_prompt(RootView& v, const std::string& path, bool rename) {
  // The input is text: a name that is not UTF-8 is offered with its replacement marks.
  v.sidebar.file_name_prompt = rename ? FileNamePrompt{path, true, file_tree::display_path(last_component(path))}
                                      : FileNamePrompt{folder_of(path), false, ""};
  // Starts the field afresh, so that no state of an earlier prompt carries over.
  v.sidebar.file_name_field = {};
}

// `path` must not refer into sidebar.file_menu, which is emptied first; the menu's handlers pass
// their own copy. `k` is read for "fm-ed" only. The exists checks take an error code, so an
// unreachable path counts as missing instead of throwing.
void on_file_menu_click(RootView& v, std::string_view entry, const std::string& path, size_t k) {
  v.sidebar.file_menu.reset();
  const fs::path absolute = absolute_of(v, path);
  std::error_code ec;
  if (entry == "fm-inapp") {
    v.nb().open_file_in_viewer(v, path);
  } else if (entry == "fm-default") {
    if (open_path_external(v.shell.project_root, path) == ExternalOpen::NotAFile) say_not_openable(v, path);
  } else if (entry == "fm-ed") {
    // Looked up again, so k is checked against the present list before it is used.
    const auto editors = desktop::installed_editors();
    if (not_a_file(absolute)) {
      say_not_openable(v, path);
    } else if (k < editors.size() && fs::exists(absolute, ec)) {
      desktop::open_in_editor(editors[k].program, absolute);
    }
  } else if (entry == "fm-reveal") {
    // The file manager may take its time to answer; the window does not wait for it.
    if (fs::exists(absolute, ec)) {
      // The detached thread may outlive the view, so it captures copies of the path and timeout
      // and never touches `v`.
      std::thread([absolute, timeout = v.options.reveal_timeout] {
        desktop::reveal_in_file_manager(absolute, timeout);
      }).detach();
    }
  } else if (entry == "fm-new" || entry == "fm-rename") {
    open_file_name_prompt(v, path, entry == "fm-rename");
  } else if (entry == "fm-delete") {
    // The open file's unsaved edits would go with it: asked first.
    if (v.model.editor && v.model.editor->path == absolute.native() && v.model.editor->unsaved()) {
      // Nothing is trashed yet: answer_trash_prompt goes on from here once the user has chosen.
      v.shell.trash_prompt = TrashPrompt{path};
      return;
    }
    trash_file(v, path);
  }
}

// Asks nothing about unsaved edits, so callers settle that first. A refusal ends silently, a
// failure ends with a message, and only a finished move changes the editor and the tree.
void trash_file(RootView& v, const std::string& path) {
  const fs::path root = v.shell.project_root;
  const fs::path absolute = absolute_of(v, path);
  const auto timeout = v.options.trash_timeout;
  const auto done =
      trash_entry(root, path, [timeout](const fs::path& e) { return desktop::move_to_trash(e, timeout); });
  if (done == TrashOutcome::Refused) return;
  const std::string shown = toast_name(file_tree::display_path(path));
  if (done == TrashOutcome::Failed) {
    v.post_toast(i18n::tf(v.model.lang, "files.delete_failed", shown));
    return;
  }
  // Reached only after the move succeeded, so a failed delete keeps the open text and its edits.
  // The keyboard goes to the composer because its editor is gone.
  if (v.model.editor && v.model.editor->path == absolute.native()) {
    v.model.editor.reset();
    v.model.composer_focus = true;
    v.model.editor_focus = false;
  }
  // Both refreshes come after the move, so they look at the project without the file.
  v.rescan_project(root.string());
  v.refresh_review();
  v.post_toast(fmt::format("\U0001F5D1 {}", shown));
}

// Either answer closes the prompt, and a second answer finds none and does nothing. The path is
// moved out first because the reset destroys the prompt that holds it.
void answer_trash_prompt(RootView& v, bool trash) {
  if (!v.shell.trash_prompt) return;
  const std::string path = std::move(v.shell.trash_prompt->path);
  v.shell.trash_prompt.reset();
  if (trash) trash_file(v, path);
}

}  // namespace brackwin::workbench
