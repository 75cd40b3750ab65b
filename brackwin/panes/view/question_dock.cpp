// The dock of a CLI agent's pending question above the composer: every question with
// its options, a Send button enabled once every question with options has a choice,
// and a dismiss button.

#include <string>

#include <fmt/format.h>

#include "brackwin/composer/questions.h"
#include "brackwin/panes/view/pane_views.h"
#include "brackwin/panes_entries.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace {

namespace i18n = brackwin_core::i18n;

// Returns the Div itself rather than a finished element, so each caller goes on chaining its own
// colours, hover style and click handler. The base carries no handler: a button built from it does
// nothing when pressed until the caller adds one.
ui::Div dock_button(const char* id, std::string label) {
  return ui::div()
      .id(id)
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.75))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .child(std::move(label));
}

// Builds one selectable row; qi and oi count from 0 and together make the element id, so the third
// option of the second question is "cli-question-option-1-2". The row holds no selection state of
// its own: `selected` comes from the caller on each render and drives the border, the fill and the
// bullet.
ui::AnyElement option_row(size_t qi, size_t oi, const agent::bridge::QuestionOption& option, bool selected,
                          RootCx& cx) {
  auto texts = ui::div().flex().flex_col().min_w(ui::px(0)).child(
      ui::div().text_size(ui::rem(0.75)).font_weight(500).child(option.label));
  // An option without a description keeps a one-line text column instead of an empty second line.
  if (!option.description.empty()) {
    texts.child(ui::div().text_size(ui::rem(0.75)).text_color(theme(9)).child(option.description));
  }
  return ui::div()
      .id(fmt::format("cli-question-option-{}-{}", qi, oi))
      .flex()
      .flex_row()
      .items_start()
      .gap(ui::rem(0.5))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .border(ui::px(1))
      .border_color(theme(selected ? 14 : 11))
      .bg(theme(selected ? 5 : 4))
      .text_color(theme(7))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .on_click(view_click(cx,
                           [label = option.label, qi](RootView& view, ui::Window&, RootCx& c) {
                             // The handler runs after this frame's copy of the request is gone, so
                             // it captured the label and the question index by value. The
                             // temporary ViewPanes lives to the end of this statement, so the
                             // reference from window() must not be kept beyond the call.
                             choose_cli_option(ViewPanes(view).window(), label, qi);
                             c.notify();
                           }))
      .child(ui::div().flex_shrink_0().text_color(theme(selected ? 14 : 9)).child(selected ? "●" : "○"))
      .child(texts);
}

}  // namespace

ui::AnyElement render_cli_question_dock(RootView& v, ui::Window&, RootCx& cx) {
  const size_t p = v.model.active_pane;
  // Everything below indexes panes[p] and dereferences cli_question without another check, so this
  // guard has to stay first. It covers both a focus index beyond the pane list and a pane with
  // nothing pending.
  if (p >= v.panes.panes.size() || !v.panes.panes[p].cli_question) return ui::div();
  // Copies: the tree holds nothing of the pane's state.
  const auto request = *v.panes.panes[p].cli_question;
  // Answers run parallel to the questions by index, but the list may be shorter than the question
  // list; the lookup in the loop allows for that.
  const auto answers = v.panes.panes[p].cli_answers;
  const bool enabled = cli_question_send_enabled(v.panes.panes[p]);
  const PaneMode mode = v.panes.panes[p].mode;
  // Any mode other than Claude or Codex falls through to the built-in name, so the waiting text
  // has a name in every mode.
  const char* provider = mode == PaneMode::Claude ? "Claude" : mode == PaneMode::Codex ? "Codex" : "Brackwin";
  const auto lang = v.model.lang;

  auto title = ui::div()
                   .flex()
                   .flex_row()
                   .items_center()
                   .justify_between()
                   .child(ui::div()
                              .text_size(ui::rem(0.75))
                              .font_weight(600)
                              .text_color(theme(7))
                              .child(std::string(i18n::t(lang, "cli.question.title"))))
                   .child(ui::div()
                              .text_size(ui::rem(0.75))
                              .text_color(theme(9))
                              .child(i18n::tf(lang, "cli.question.waiting", provider)));

  auto list = ui::div().flex().flex_col().gap(ui::rem(0.5));
  const size_t n = request.questions.size();
  for (size_t i = 0; i < n; ++i) {
    const auto& q = request.questions[i];
    auto line = ui::div().flex().flex_row().items_center().gap(ui::rem(0.5));
    if (!q.header.empty()) {
      line.child(ui::div()
                     .id(ui::ElementId("cli-question-header", static_cast<int64_t>(i)))
                     .text_size(ui::rem(0.75))
                     .font_weight(600)
                     .text_color(theme(14))
                     .child(q.header));
    }
    // The position shown counts from 1 while the element ids count from 0: the first of three
    // questions reads "1/3" and has id index 0.
    line.child(ui::div()
                   .id(ui::ElementId("cli-question-position", static_cast<int64_t>(i)))
                   .text_size(ui::rem(0.75))
                   .text_color(theme(9))
                   .child(fmt::format("{}/{}", i + 1, n)));
    auto block = ui::div()
                     .id(ui::ElementId("cli-question", static_cast<int64_t>(i)))
                     .flex()
                     .flex_col()
                     .gap(ui::rem(0.5))
                     .child(line)
                     .child(ui::div().text_size(ui::rem(0.875)).font_weight(600).text_color(theme(6)).child(q.question));
    // A question without options cannot be answered in the dock, so it shows a hint in place of
    // rows and never reaches choose_cli_option from here.
    if (q.options.empty()) {
      block.child(ui::div()
                      .text_size(ui::rem(0.75))
                      .text_color(theme(9))
                      .child(std::string(i18n::t(lang, "cli.question.answer_below"))));
    } else {
      auto options = ui::div().flex().flex_col().gap(ui::rem(0.25));
      // A missing slot and an empty slot both mean that nothing is chosen yet. With three
      // questions and one stored answer, i = 2 is past the end, gives nullopt, and all its rows
      // draw "○".
      const std::optional<std::string> answer = i < answers.size() ? answers[i] : std::nullopt;
      for (size_t j = 0; j < q.options.size(); ++j) {
        // The selected row is found by comparing label text, the same text a row's click hands to
        // choose_cli_option. Changing what the click passes means changing this comparison with
        // it.
        options.child(option_row(i, j, q.options[j], answer && *answer == q.options[j].label, cx));
      }
      block.child(options);
    }
    list.child(block);
  }

  auto dismiss = dock_button("cli-question-dismiss", std::string(i18n::t(lang, "perm.deny")))
                     .text_color(theme(9))
                     .cursor_pointer()
                     .hover([](ui::Style& s) { s.bg(theme(5)); })
                     .on_click(view_click(cx, [](RootView& view, ui::Window&, RootCx& c) {
                       // Dismiss and Send go through the same operation and differ only in this
                       // flag: true here, false for Send. Dismiss stays clickable whatever has
                       // been answered so far.
                       submit_cli_question(ViewPanes(view).window(), true);
                       c.notify();
                     }));
  auto send = dock_button("cli-question-submit", std::string(i18n::t(lang, "common.send")))
                  .font_weight(600)
                  .text_color(theme(15))
                  .bg(theme(14));
  // The pointer, the hover style and the click handler are attached only when sending is allowed.
  // Otherwise the button is just faded and has no handler, so no second check is made at click
  // time; `enabled` is worked out afresh on each render.
  if (enabled) {
    send.cursor_pointer()
        .hover([](ui::Style& s) { s.opacity(0.85f); })
        .on_click(view_click(cx, [](RootView& view, ui::Window&, RootCx& c) {
          submit_cli_question(ViewPanes(view).window(), false);
          c.notify();
        }));
  } else {
    send.opacity(0.4f);
  }

  return ui::div()
      .id("cli-question-dock")
      .flex()
      .flex_col()
      .gap(ui::rem(0.75))
      .p_y(ui::rem(0.5))
      .p_x(ui::rem(0.75))
      .border(ui::px(1))
      .border_color(theme(14))
      .rounded(ui::rem(0.375))
      .bg(theme(4))
      .child(title)
      .child(list)
      .child(ui::div().flex().flex_row().items_center().justify_between().child(dismiss).child(send));
}

}  // namespace brackwin
