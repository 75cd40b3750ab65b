// The help sections (modes, shortcuts as the user bound them, rulebooks), the
// onboarding guide built from them, and the command palette's rows.

#include <algorithm>
#include <string>
#include <utility>

#include "brackwin/settings/settings_views.h"
#include "brackwin/shell/chords.h"
#include "brackwin/shell/frame.h"
#include "brackwin_core/i18n/i18n.h"
#include "ui/keep_in_view.h"

namespace brackwin::settings_views {

namespace {

namespace i18n = brackwin_core::i18n;
using brackwin_core::keybind::KeyAction;

// In pixels, unlike the rem sizes around it, so the step dots stay the same size when the text is
// made larger.
constexpr float kDotPx = 6;
// Index of the guide's last step, counted from zero, so the guide has three steps: 0, 1 and 2. A
// new step needs this raised, a title added in render_onboarding and a branch of its own there,
// since the final else draws whatever is neither 0 nor 1.
constexpr uint32_t kLastStep = 2;

// Asks action_chord again on each draw, so the row follows the binding in force at that moment. An
// empty answer means the action has no chord, and the translated "kb.unbound" text stands in its
// place so that the value box is never blank.
ui::AnyElement shortcut_row(RootView& v, KeyAction action) {
  const std::string shown = action_chord(v, action);
  return help_kv_row(std::string(i18n::t(v.model.lang, shortcut_label_key(action))),
                     shown.empty() ? std::string(i18n::t(v.model.lang, "kb.unbound")) : shown);
}

// Gives back the bare Div rather than an AnyElement, because each caller still has to attach its
// own click handler. The two when calls test opposite conditions, so exactly one of the colour
// sets applies.
ui::Div guide_button(const char* id, std::string text, bool primary) {
  return ui::div()
      .id(id)
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(1))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .cursor_pointer()
      .when(primary, [](ui::Div& d) {
        d.font_weight(600).bg(theme(14)).text_color(theme(15)).hover([](ui::Style& s) { s.opacity(0.85f); });
      })
      .when(!primary, [](ui::Div& d) {
        d.bg(theme(5)).text_color(theme(6)).hover([](ui::Style& s) { s.text_color(theme(7)); });
      })
      .child(std::move(text));
}

ui::Div paragraph(std::string text) {
  return ui::div().text_size(ui::rem(0.75)).text_color(theme(8)).child(std::move(text));
}

}  // namespace

ui::AnyElement help_section_title(std::string text) {
  return ui::div().text_size(ui::rem(0.75)).font_weight(600).text_color(theme(9)).child(std::move(text));
}

// The value box does not shrink, so in a narrow window the label gives way first and the chord
// stays whole. Both strings are shown as passed; callers translate them beforehand.
ui::AnyElement help_kv_row(std::string label, std::string value) {
  return ui::div()
      .flex()
      .flex_row()
      .items_center()
      .justify_between()
      .gap(ui::rem(0.75))
      .child(ui::div().text_size(ui::rem(0.875)).text_color(theme(7)).child(std::move(label)))
      .child(ui::div()
                 .flex_shrink_0()
                 .p_y(ui::rem(0.25))
                 .p_x(ui::rem(0.5))
                 .rounded(ui::rem(0.375))
                 .bg(theme(4))
                 .text_size(ui::rem(0.75))
                 .text_color(theme(9))
                 .child(std::move(value)));
}

// Also serves as the first step of the onboarding guide, so a change here shows in both places.
ui::AnyElement render_help_modes(RootView& v, ui::Window&, RootCx&) {
  return ui::div()
      .id("help-modes")
      .flex()
      .flex_col()
      .gap(ui::rem(0.375))
      .child(help_section_title(std::string(i18n::t(v.model.lang, "help.modes_title"))))
      .child(shortcut_row(v, KeyAction::Workspace))
      .child(shortcut_row(v, KeyAction::Workbench));
}

ui::AnyElement render_help_shortcuts(RootView& v, ui::Window&, RootCx&) {
  auto section = ui::div()
                     .id("help-shortcuts")
                     .flex()
                     .flex_col()
                     .gap(ui::rem(0.375))
                     .child(help_section_title(std::string(i18n::t(v.model.lang, "help.shortcuts_title"))));
  // Walks the whole action list, so an action added to KeyAction::all() gets its row here without
  // further work, provided shortcut_label_key knows it. The two mode actions appear here as well
  // as in the modes section.
  for (KeyAction action : KeyAction::all()) section.child(shortcut_row(v, action));
  // These come as pairs of a translation key and a finished text: the key is looked up for the
  // label, while the text goes into the value box untouched.
  for (const auto& [key, text] : fixed_shortcuts(v)) {
    section.child(help_kv_row(std::string(i18n::t(v.model.lang, key)), text));
  }
  return section;
}

ui::AnyElement render_help_rulebook(RootView& v, ui::Window&, RootCx&) {
  const auto lang = v.model.lang;
  return ui::div()
      .id("help-rulebook")
      .flex()
      .flex_col()
      .gap(ui::rem(0.375))
      .child(help_section_title(std::string(i18n::t(lang, "help.rulebook_title"))))
      .child(paragraph(std::string(i18n::t(lang, "help.rulebook_body"))));
}

// The guide's height, the same for every step; in a window lower than that (the
// largest text in the smallest window) the window's height, so that its footer stays
// in view and only the step's body scrolls.
constexpr float kGuideRem = 30;

ui::AnyElement render_onboarding(RootView& v, ui::Window& w, RootCx& cx) {
  const auto lang = v.model.lang;
  // Clamped because the step indexes titles below: a stored 5 is drawn as step 2 instead of
  // reading past the array. Only this local copy is limited; the stored value stays as it is.
  const uint32_t step = std::min<uint32_t>(v.settings.onboarding_step, kLastStep);
  // One entry per step, in step order; its length must stay kLastStep + 1.
  const char* titles[] = {"onboarding.welcome_title", "palette.open_project.title", "help.title"};

  auto dots = ui::div().id("onboarding-dots").flex().flex_row().gap(ui::rem(0.375));
  // The bound is inclusive because kLastStep is an index, not a count. At step 1 the loop draws
  // three dots, and the middle one gets the highlight colour.
  for (uint32_t i = 0; i <= kLastStep; ++i) {
    dots.child(ui::div().w(ui::px(kDotPx)).h(ui::px(kDotPx)).rounded_full().bg(theme(i == step ? 6 : 5)));
  }

  // The steps' bodies differ in height: the guide keeps one height, and a body taller
  // than its share scrolls, so that "Next" stays under the pointer from step to step.
  auto body = ui::div()
                  .id("onboarding-body")
                  .flex()
                  .flex_col()
                  .gap(ui::rem(0.75))
                  .flex_1()
                  .min_h(ui::px(0))
                  .overflow_y_scroll();
  if (step == 0) {
    body.child(paragraph(std::string(i18n::t(lang, "onboarding.welcome_body"))));
    body.child(render_help_modes(v, w, cx));
  } else if (step == 1) {
    body.child(paragraph(std::string(i18n::t(lang, "onboarding.open_body"))));
    body.child(ui::div().flex().flex_row().child(
        guide_button("onboarding-open-folder", std::string(i18n::t(lang, "palette.open_project.title")), false)
            .on_click(view_click(cx, [](RootView& view, ui::Window& win, RootCx& c) {
              // The chosen folder re-roots the pane; the step stays.
              view.nb().open_pane_folder(view, view.model.active_pane, win, c);
              c.notify();
            }))));
  } else {
    body.child(render_help_shortcuts(v, w, cx));
    body.child(render_help_rulebook(v, w, cx));
    body.child(paragraph(std::string(i18n::t(lang, "onboarding.help_hint"))));
  }

  auto footer =
      ui::div().id("onboarding-footer").flex().flex_row().items_center().justify_between().flex_shrink_0();
  // The first step has nothing to go back to, so it offers leaving the guide in that place
  // instead.
  if (step == 0) {
    footer.child(guide_button("onboarding-skip", std::string(i18n::t(lang, "onboarding.skip")), false)
                     .on_click(view_click(cx, [](RootView& view, ui::Window&, RootCx& c) {
                       view.finish_onboarding(c);
                     })));
  } else {
    footer.child(guide_button("onboarding-back", std::string(i18n::t(lang, "onboarding.back")), false)
                     .on_click(view_click(cx, [](RootView& view, ui::Window&, RootCx& c) {
                       // Works on the stored step at the time of the click, not the one this frame
                       // was drawn with. The check keeps a further click that arrives before the
                       // redraw from stepping below zero.
                       if (view.settings.onboarding_step > 0) --view.settings.onboarding_step;
                       c.notify();
                     })));
  }
  const bool last = step == kLastStep;
  // The button keeps one id on all steps and only its label changes. Its handler therefore decides
  // by the stored step, not by the label, whether to advance or finish.
  footer.child(guide_button("onboarding-next", std::string(i18n::t(lang, last ? "onboarding.start" : "onboarding.next")),
                            true)
                   .on_click(view_click(cx, [](RootView& view, ui::Window&, RootCx& c) {
                     // At least, not equal: a stored step beyond the last is drawn as the last,
                     // and its button must finish too. From 1, a click moves to 2 and redraws; the
                     // next click ends the guide.
                     if (view.settings.onboarding_step >= kLastStep) {
                       view.finish_onboarding(c);
                       return;
                     }
                     ++view.settings.onboarding_step;
                     c.notify();
                   })));

  // With a rem of 16 px the guide is 30 * 16 = 480 px high; in a window 400 px high it takes 400.
  return ui::div()
      .id("onboarding")
      .flex()
      .flex_col()
      .gap(ui::rem(1))
      .p(ui::rem(1.25))
      .h(ui::px(std::min(kGuideRem * w.rem_size(), w.size().height)))
      .child(ui::div()
                 .id("onboarding-title")
                 .text_size(ui::rem(0.875))
                 .font_weight(600)
                 .text_color(theme(6))
                 .child(std::string(i18n::t(lang, titles[step]))))
      .child(std::move(dots))
      .child(std::move(body))
      .child(std::move(footer));
}

// Two indices that must not be mixed up: position is the row's place in the list as shown and is
// what selection compares, while command is the entry in kPaletteCommands and supplies the texts,
// the chord and the element ids.
ui::AnyElement palette_row(RootView& v, size_t position, size_t command, size_t selected, RootCx& cx) {
  const bool on = position == selected;
  const auto& commands = brackwin_core::state::kPaletteCommands;
  // An index past the table yields an empty key here and no chord below, so the table is never
  // read out of bounds.
  const std::string key(command < std::size(commands) ? commands[command].key : "");
  const auto chord = command < std::size(commands)
                         ? brackwin_core::keybind::Chord::from_storage(commands[command].chord)
                         : std::nullopt;
  const auto lang = v.model.lang;
  // May shrink below its content's width, so a long hint yields room while the chord box beside it
  // keeps its size.
  auto right = ui::div()
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(ui::rem(0.5))
                   .min_w(ui::px(0))
                   .child(ui::div().text_color(theme(9)).child(std::string(i18n::t(lang, key + ".hint"))));
  if (chord) {
    right.child(ui::div()
                    .id(ui::ElementId("palette-chord", static_cast<int64_t>(command)))
                    .flex_shrink_0()
                    .p_x(ui::rem(0.375))
                    .rounded(ui::rem(0.25))
                    .border(ui::px(1))
                    .border_color(theme(11))
                    .text_color(theme(8))
                    .child(chord_display(*chord)));
  }
  // The left border is 2 px wide on every row and only its colour tells the selected one, so
  // moving the selection does not shift the text. The selected row also asks to be kept in view,
  // which matters when the selection moves by keyboard through a long list.
  return ui::div()
      .id(ui::ElementId("palette", static_cast<int64_t>(command)))
      .flex()
      .flex_row()
      .items_center()
      .justify_between()
      .gap(ui::rem(0.5))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .border_l(ui::px(2))
      .border_color(theme(on ? 14 : 2))
      .when(on, [](ui::Div& d) { d.bg(theme(4)).text_color(theme(6)); ui::keep_in_view(d); })
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      // The row ran; nothing under it is clicked as well.
      .on_click(view_click(cx, [position](RootView& view, ui::Window& win, RootCx& c) {
        // Set before the dispatch, which is handed no row of its own: the clicked row has to
        // become the selected one first, or the earlier selection would count.
        view.model.palette_index = position;
        view.dispatch_palette(win, c);
        c.notify();
      }))
      .child(ui::div().text_color(theme(6)).child(std::string(i18n::t(lang, key + ".title"))))
      .child(std::move(right));
}

}  // namespace brackwin::settings_views
