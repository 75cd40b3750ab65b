// The last children of the composer's stack: the input row (input-method canvas, the
// draft's scrolling box, send, stop and send-now) and the popovers floating over the
// stack (built-in slash commands, the CLI agent's slash commands, @-mentions).

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "base/utf8.h"
#include "brackwin/composer/view/composer_parts.h"
#include "brackwin/composer/view/composer_views.h"
#include "brackwin/shell/chords.h"
#include "brackwin_core/i18n/i18n.h"
#include "ui/keep_in_view.h"

namespace brackwin {

namespace i18n = brackwin_core::i18n;
using brackwin_core::state::InputTarget;

namespace composer_view {

namespace {

// Shape shared by send, stop and send-now; the caller adds colours, cursor and click handler. It
// does not shrink, so a narrow row takes its width from the draft's box, whose minimum is zero.
ui::Div send_shape(const char* id, std::string label) {
  return ui::div()
      .id(id)
      .flex_shrink_0()
      .p_y(ui::rem(0.375))
      .p_x(ui::rem(0.75))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .font_weight(600)
      .child(std::move(label));
}

// Step 3: a pane waiting for the answer to a question takes the draft as that answer,
// so it counts as idle here.
ui::AnyElement send_buttons(RootView& v, const Focus& f, RootCx& cx) {
  const auto lang = v.model.lang;
  // While a question is open the plain send button below is built even if f.busy is set, so the
  // answer goes through send_to_ai and not force_send_queued.
  const bool busy = f.busy && !(f.pane && f.pane->cli_question);
  // Whitespace counts as nothing: a draft of two spaces and a line break is blank.
  const bool blank = base::utf8::trim(v.model.draft).empty();
  if (busy) {
    auto row = ui::div().flex().flex_row().items_center().gap(ui::rem(0.375));
    // Something queued is reason enough for send-now, even with a blank draft; with neither, only
    // stop is left.
    if (!blank || (f.pane && f.pane->queued)) {
      row.child(send_shape("send-now", fmt::format("{} {}", i18n::t(lang, "queue.send"), chord({"mod", "Enter"})))
                    .text_color(theme(6))
                    .bg(theme(5))
                    .cursor_pointer()
                    .hover([](ui::Style& s) { s.opacity(0.85f); })
                    .on_click(on_click(cx, [](RootView& view) { view.nb().force_send_queued(view); })));
    }
    // Stop can carry the id of the send button because one call builds only one of the two.
    return row.child(send_shape("send", std::string(i18n::t(lang, "common.stop")))
                         .text_color(theme(15))
                         .bg(theme(16))
                         .cursor_pointer()
                         .hover([](ui::Style& s) { s.opacity(0.85f); })
                         .on_click(on_click(cx, [](RootView& view) { view.nb().stop_agent(view); })));
  }
  auto send = send_shape("send", std::string(i18n::t(lang, "common.send"))).text_color(theme(15)).bg(theme(14));
  // A blank draft has no handler at all (Enter still sends an image-only CLI prompt).
  if (blank) return send.opacity(0.4f);
  return send.cursor_pointer()
      .hover([](ui::Style& s) { s.opacity(0.85f); })
      .on_click(on_click(cx, [](RootView& view) { view.nb().send_to_ai(view); }));
}

// Frame of the three popovers. It is out of the flow and pinned at its bottom and left edges, so
// the stack's rows keep their places and the box grows upward as rows are added.
ui::Div popover(const char* id, float width) {
  return ui::div()
      .id(id)
      .absolute()
      .bottom(ui::px(kPopoverBottom))
      .left(ui::px(kPopoverLeft))
      .w(ui::px(width))
      .flex()
      .flex_col()
      .gap(ui::px(2))
      .p(ui::rem(0.25))
      .rounded(ui::rem(0.5))
      .border(ui::px(1))
      .border_color(theme(11))
      .bg(theme(2))
      .shadow_md()
      .occlude();
}

// Needs at least one match, which popovers checks: on an empty list matches.size() - 1 would wrap
// round to the largest size_t.
ui::AnyElement cli_slash_popover(RootView& v, const Focus& f, const std::vector<std::string>& matches, RootCx& cx) {
  // The stored position may lie past the end of a list that typing has shortened: 5 with three
  // matches left becomes 2, the last row.
  const size_t selected = std::min(v.nb().cli_slash_selected(v), matches.size() - 1);
  const auto [start, end] = cli_slash_window(matches.size(), selected);
  auto box = popover("cli-slash-popover", kCliSlashPopoverWidth)
                 .max_h(ui::px(kCliSlashPopoverMaxHeight))
                 .overflow_y_scroll()
                 .child(ui::div()
                            .id("cli-slash-header")
                            .p_x(ui::rem(0.5))
                            .p_y(ui::rem(0.25))
                            .text_size(ui::rem(0.6875))
                            .text_color(theme(9))
                            .child(i18n::tf(v.model.lang, "composer.cli_commands", provider_label(f.mode, "CLI"))));
  // p is the position in the whole match list, not in the visible window, so it compares directly
  // with selected and a command keeps its element id when the window slides.
  for (size_t p = start; p < end; ++p) {
    const bool on = p == selected;
    box.child(ui::div()
                  .id(ui::ElementId("cli-slash", static_cast<int64_t>(p)))
                  .flex_shrink_0()
                  .p_y(ui::rem(0.25))
                  .p_x(ui::rem(0.5))
                  .rounded(ui::rem(0.375))
                  .border_l(ui::px(2))
                  .border_color(theme(on ? 14 : 2))
                  .text_size(ui::rem(0.75))
                  .text_color(theme(on ? 6 : 7))
                  .when(on, [](ui::Div& d) { d.bg(theme(4)); ui::keep_in_view(d); })
                  .cursor_pointer()
                  .hover([](ui::Style& s) { s.bg(theme(5)); })
                  .on_click(on_click(cx,
                                     [command = matches[p]](RootView& view) {
                                       // command is a copy taken when the row is built, as matches
                                       // is a local of popovers and gone by the time of the click.
                                       // Choosing "review" makes the draft "/review " with the
                                       // space ready for arguments.
                                       view.model.set_draft(fmt::format("/{} ", command));
                                       // The new draft holds a space, so applying matches
                                       // nothing and only puts the selection back to 0.
                                       view.nb().cli_slash_apply(view);
                                     }))
                  .child(fmt::format("/{}", matches[p])));
  }
  return box;
}

}  // namespace

ui::AnyElement input_row(RootView& v, const Focus& f, ui::Window& w, RootCx& cx) {
  const auto& m = v.model;
  // One flag decides both the border colour and the input-method canvas, so the highlighted frame
  // and the place given to the input method agree.
  const bool keyboard = m.composer_focus && m.input_target() == InputTarget::Composer;
  auto row = ui::div()
                 .id("composer-input-row")
                 .relative()
                 // Whole under the composer's height limit: the rows above it scroll
                 // instead (a long draft scrolls in its own box).
                 .flex_shrink_0()
                 .flex()
                 .flex_row()
                 .items_end()
                 .gap(ui::rem(0.5))
                 .p(ui::rem(0.5))
                 .rounded(ui::rem(0.5))
                 .border(ui::px(1))
                 .border_color(theme(keyboard ? 20 : 11))
                 .bg(theme(1));
  // 1. While the composer takes text, its canvas gives the input method its place.
  if (keyboard) row.child(v.nb().ime_input_canvas(v, w, cx));
  // 2.
  row.child(ui::div()
                .id("composer-input")
                .flex_1()
                .min_w(ui::px(0))
                .max_h(ui::px(kComposerInputMaxHeight))
                .overflow_y_scroll()
                .p_y(ui::rem(0.25))
                .text_size(ui::rem(0.875))
                .cursor(ui::Cursor::Text)
                .on_click(on_click(cx,
                                   [](RootView& view) {
                                     // Both flags change together, so the editor gives up focus as
                                     // the composer takes it. The caret is not set here; the draft
                                     // text's own mouse-down handler does that.
                                     view.model.composer_focus = true;
                                     view.model.editor_focus = false;
                                   }))
                .child(v.nb().render_draft_text(v, std::string(i18n::t(m.lang, "composer.placeholder")), w, cx)));
  // 3.
  row.child(send_buttons(v, f, cx));
  return row;
}

// Rebuilds the popovers from the draft at each call. The Escape check compares the whole text, so
// one more typed character is enough to show them again, with no flag to reset.
std::vector<ui::AnyElement> popovers(RootView& v, const Focus& f, RootCx& cx) {
  std::vector<ui::AnyElement> out;
  // Escape closed them over this draft.
  if (v.composer.popover_closed_for == v.model.draft) return out;
  // 1–2. At most one slash popover, by the pane's agent kind.
  if (!f.cli()) {
    const auto matches = v.model.slash_matches();
    if (!matches.empty()) {
      // An index left over from a longer list falls on the last row. Each match gets a row here,
      // without the sliding window of the CLI list.
      const size_t highlighted = std::min(v.model.slash_index, matches.size() - 1);
      auto box = popover("slash-popover", kSlashPopoverWidth);
      for (size_t p = 0; p < matches.size(); ++p) box.child(slash_row(matches[p], p, highlighted, v.model.lang, cx));
      out.push_back(box);
    }
  } else {
    const auto matches = v.nb().cli_slash_matches(v);
    if (!matches.empty()) out.push_back(cli_slash_popover(v, f, matches, cx));
  }
  // 3. In panes of both kinds.
  if (const auto query = v.model.at_query()) {
    // The limit passed to the search also bounds the rows built below.
    const auto found = v.sidebar.tree.search(*query, kMentionLimit);
    if (!found.empty()) {
      auto box = popover("mention-popover", kMentionPopoverWidth);
      for (size_t p = 0; p < found.size(); ++p) box.child(mention_row(p, found[p]->rel, found[p]->name, cx));
      out.push_back(box);
    }
  }
  return out;
}

}  // namespace composer_view

// Gives the rows to show, at most nine, as a half-open range holding the selection. Up to index 8
// the list stays at its top; beyond that the selected row is the last one shown: 20 matches with
// 12 selected give 4 to 13, so rows 4 to 12. The test s > 7 keeps the unsigned s - 8 from
// wrapping. The cut at matches matters only for lists shorter than nine: 3 matches give 0 to 3.
std::pair<size_t, size_t> cli_slash_window(size_t matches, size_t selected) {
  if (matches == 0) return {0, 0};
  const size_t s = std::min(selected, matches - 1);
  const size_t start = s > 7 ? s - 8 : 0;
  return {start, std::min(start + 9, matches)};
}

}  // namespace brackwin
