// One row of the project's past CLI sessions in the sidebar, and its three actions:
// open the session in the focused pane, pin it, archive it.

#include <string>

#include "base/file_io.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/view/pane_views.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin_core/cli_sessions.h"

namespace brackwin {

namespace {

namespace cli = brackwin_core::cli_sessions;

constexpr ui::Rgba kClaudeMark = ui::rgb(0xD97757);
constexpr ui::Rgba kCodexMark = ui::rgb(0x10A37F);

// The session id of a resume target: the text after its first ":".
std::optional<std::string_view> id_part(const std::optional<std::string>& resume) {
  if (!resume) return std::nullopt;
  // Only the first colon splits, so an id may hold colons itself: "x:ab:cd" gives "ab:cd".
  const size_t colon = resume->find(':');
  if (colon == std::string::npos) return std::nullopt;
  // The view points into the caller's string, so it must not outlive the pane's resume value.
  return std::string_view(*resume).substr(colon + 1);
}

bool resumes(const RootView& v, size_t pane, const std::string& id) {
  // The word before the colon is not compared, only the id. A pane without a resume target gives
  // none, which never equals an id, not even an empty one.
  return pane < v.panes.panes.size() && id_part(v.panes.panes[pane].resume) == std::string_view(id);
}

bool running_somewhere(const RootView& v, const std::string& id) {
  // At least one pane is looked at even when `pane_roots` is empty. The count may exceed the pane
  // records, as resumes() checks the index itself.
  const size_t count = std::max<size_t>(v.model.pane_roots.size(), 1);
  for (size_t i = 0; i < count; ++i) {
    if (resumes(v, i, id) && pane_busy(v.panes, i)) return true;
  }
  return false;
}

// The pin and archive buttons: small, faint, their clicks never open the row.
ui::Div row_button(std::string id, const char* glyph) {
  return ui::div()
      .id(std::move(id))
      .text_size(ui::rem(0.75))
      .p_x(ui::rem(0.25))
      .rounded(ui::rem(0.375))
      .flex_shrink_0()
      .cursor_pointer()
      .hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(7)); })
      .child(glyph);
}

}  // namespace

ui::AnyElement render_cli_session_row(RootView& v, size_t row, ui::Window&, RootCx& cx) {
  // An index past the list draws an empty div instead of reading out of range.
  if (row >= v.panes.cli_sessions.items.size()) return ui::div();
  // A copy, because the click handlers run after this call and keep the id or the whole item; the
  // list may have been refreshed by then.
  const CliSessionItem item = v.panes.cli_sessions.items[row];
  const std::string& id = item.id;
  const std::string group = "clisess-" + id;
  const bool current = resumes(v, v.model.active_pane, id);
  const bool pinned = v.panes.pinned_cli_sessions.contains(id);
  const bool running = running_somewhere(v, id);
  const bool unread = v.panes.unread_cli_sessions.contains(id);
  const bool claude = item.provider == Provider::Claude;

  auto pin = row_button("cli-pin-" + id, "📌").on_click(view_click(cx, [id](RootView& view, ui::Window&, RootCx& c) {
    toggle_cli_session_pin(view, id);
    c.notify();
  }));
  // A pinned session shows its pin at all times. Otherwise the button stays in the row at zero
  // opacity and appears while the row's group is hovered.
  if (pinned) {
    pin.text_color(theme(14));
  } else {
    pin.text_color(theme(9)).opacity(0).group_hover(group, [](ui::Style& s) { s.opacity(1); });
  }
  auto archive = row_button("cli-arch-" + id, "🗄")
                     .text_color(theme(9))
                     .opacity(0)
                     .group_hover(group, [](ui::Style& s) { s.opacity(1); })
                     .on_click(view_click(cx, [id](RootView& view, ui::Window&, RootCx& c) {
                       archive_cli_session(view, id);
                       c.notify();
                     }));

  auto out = ui::div()
                 .id("cli-session-" + id)
                 .group(group)
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(ui::rem(0.25))
                 .p_y(ui::rem(0.25))
                 .p_x(ui::rem(0.5))
                 .rounded(ui::rem(0.375))
                 .text_size(ui::rem(0.875))
                 .cursor_pointer()
                 .when(current, [](ui::Div& d) { d.bg(theme(4)).text_color(theme(6)); })
                 .when(!current, [](ui::Div& d) { d.text_color(theme(8)); })
                 .hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(7)); })
                 .on_click(view_click(cx, [item](RootView& view, ui::Window&, RootCx& c) {
                   open_cli_session(view, item);
                   c.notify();
                 }))
                 .child(ui::div()
                            .id("cli-mark-" + id)
                            .flex_shrink_0()
                            .text_size(ui::rem(0.75))
                            .text_color(claude ? kClaudeMark : kCodexMark)
                            .child(claude ? "✦" : "◆"))
                 .child(ui::div().id("cli-title-" + id).flex_1().min_w(ui::px(0)).truncate().child(item.title))
                 .child(pin);
  // One mark at most, and running wins over unread: a session that is both shows the arrow. It is
  // added here so that it comes between the title with its pin and the archive button.
  if (running || unread) {
    out.child(ui::div()
                  .id("cli-status-" + id)
                  .flex_shrink_0()
                  .text_size(ui::rem(0.75))
                  .text_color(theme(running ? 14 : 17))
                  .child(running ? "⟳" : "●"));
  }
  out.child(archive);
  return out;
}

// Writes the resume target, then sets the pane's mode, then loads the transcript if that gave the
// pane a new bridge. The settings are saved whether or not the switch came about, but not when the
// pane has no record.
void open_cli_session(RootView& v, const CliSessionItem& item) {
  const auto& n = v.nb();
  // 1–2.
  const size_t target = v.model.active_pane;
  n.clear_expanded_texts(v);
  // 5.
  v.panes.unread_cli_sessions.erase(item.id);
  n.ensure_pane_state(v);
  if (target >= v.panes.panes.size()) return;
  // A built-in conversation about to be replaced is saved first.
  if (v.panes.panes[target].mode == PaneMode::Brak) v.save_session();
  // 6–7.
  v.panes.panes[target].resume = std::string(provider_word(item.provider)) + ":" + item.id;
  const PaneMode wanted = pane_mode_of(item.provider);
  // The old bridge's address is kept only to compare with, never to read through, as the bridge
  // may be gone after set_pane_mode.
  const auto* before = v.panes.panes[target].bridge.get();
  n.set_pane_mode(v, target, wanted);
  const auto& pane = v.panes.panes[target];
  // The mode alone does not tell: a pane that was already in the wanted mode must also have a new
  // bridge, or the session's transcript would be shown above the agent of another one.
  const bool switched = pane.mode == wanted && pane.bridge && pane.bridge.get() != before;
  // 3–4. The transcript replaces the conversation once the pane runs the session's
  // agent; it is read off the window's thread (it may be hundreds of megabytes) and
  // shown when read, if the pane still resumes this session.
  if (switched) n.load_cli_transcript(v, target, item.path, item.provider);
  // 8.
  v.persist_settings();
}

void toggle_cli_session_pin(RootView& v, const std::string& id) {
  // erase() returns how many ids it removed: 0 means the session was not pinned, so it is pinned
  // now.
  if (v.panes.pinned_cli_sessions.erase(id) == 0) v.panes.pinned_cli_sessions.insert(id);
  v.persist_settings();
  v.nb().refresh_cli_sessions(v);
}

void archive_cli_session(RootView& v, const std::string& id) {
  // Only the id is recorded here and the session's file is not touched. Archiving the same session
  // twice adds nothing.
  v.panes.archived_cli_sessions.insert(id);
  v.persist_settings();
  v.nb().refresh_cli_sessions(v);
}

}  // namespace brackwin
