// The window's input layers, built from its state at every key and every piece of
// text: the model's own (settings, palette, picker, search bar, editor or composer)
// with the window's over and among them. Keys and typed text both go to the front one.

#include "brackwin/root_view.h"

namespace brackwin {

namespace state = brackwin_core::state;
using state::InputLayer;
using state::InputLayers;
using state::Shell;

namespace {

bool update_modal_shown(const RootView& v) {
  if (v.settings.update_postponed || v.settings.update_dismissed || v.panes.install_prompt || v.panes.login_prompt ||
      v.panes.update_prompt) {
    return false;
  }
  // Reading the slot changes nothing; the table's entry takes the view as it is.
  return v.nb().update_info(const_cast<RootView&>(v)).has_value();
}

bool focused_pane_built_in(const RootView& v) {
  const size_t p = v.model.active_pane;
  return p >= v.panes.panes.size() || v.panes.panes[p].mode == PaneMode::Brak;
}

}  // namespace

bool RootView::composer_popover_open() const {
  const auto& m = model;
  if (composer.popover_closed_for && *composer.popover_closed_for == m.draft) return false;
  if (m.at_query()) return true;
  if (focused_pane_built_in(*this)) return m.slash_open();
  return nb().cli_slash_open && nb().cli_slash_open(const_cast<RootView&>(*this));
}

InputLayers RootView::input_layers() const {
  InputLayers layers = model.model_layers();
  layers.add_if(shell.chord_recording.has_value() || shell.chord_conflict.has_value(), InputLayer::ChordRecording);
  layers.add_if(sidebar.file_name_prompt.has_value(), InputLayer::FileNamePrompt);
  layers.add_if(shell.unsaved_prompt.has_value() && model.editor.has_value(), InputLayer::UnsavedPrompt);
  layers.add_if(shell.quit_prompt.has_value() || shell.planner_quit_prompt.has_value(), InputLayer::QuitPrompt);
  layers.add_if(shell.trash_prompt.has_value(), InputLayer::TrashPrompt);
  layers.add_if(planner.views_modal, InputLayer::ViewsModal);
  layers.add_if(settings.help, InputLayer::Help);
  layers.add_if(settings.onboarding && settings.signed_in && !settings.help, InputLayer::Onboarding);
  layers.add_if(relay.pairing, InputLayer::Pairing);
  layers.add_if(panes.install_prompt.has_value() || panes.login_prompt.has_value() || panes.update_prompt.has_value(),
                InputLayer::CliPrompt);
  layers.add_if(!settings.signed_in, InputLayer::LoginGate);
  layers.add_if(sidebar.file_menu.has_value() || sidebar.project_menu.has_value(), InputLayer::Menu);
  // The surface: the terminal when it has the keyboard, over whatever the model says.
  if (terminal_has_keys()) layers.add(InputLayer::Terminal);
  // Only what could be in front of them needs the costlier looks.
  if (layers.front() > InputLayer::UpdatePrompt) layers.add_if(update_modal_shown(*this), InputLayer::UpdatePrompt);
  // The composer's popover, over the composer only (a search bar in front keeps the
  // text its own).
  if (layers.front() == InputLayer::Composer && model.composer_focus) {
    layers.add_if(composer_popover_open(), InputLayer::Popover);
  }
  return layers;
}

bool RootView::close_layer(InputLayer layer, RootCx& cx) {
  auto& m = model;
  switch (layer) {
    case InputLayer::ChordRecording: end_chord_recording(); return true;
    case InputLayer::FileNamePrompt: sidebar.file_name_prompt.reset(); return true;
    case InputLayer::UnsavedPrompt: answer_unsaved(UnsavedAnswer::Cancel, cx); return true;
    case InputLayer::QuitPrompt:
      // The planner's question is drawn over the other (it is asked first).
      if (shell.planner_quit_prompt) {
        answer_planner_quit(PlannerQuitAnswer::Cancel, cx);
      } else {
        shell.quit_prompt.reset();
      }
      return true;
    case InputLayer::TrashPrompt: shell.trash_prompt.reset(); return true;
    case InputLayer::ViewsModal: planner.views_modal = false; return true;
    case InputLayer::Help: settings.help = false; return true;
    case InputLayer::Onboarding: finish_onboarding(cx); return true;
    case InputLayer::Pairing:
      relay.pairing = false;
      nb().close_admission(*this);
      return true;
    // The prompts' Escape is their quiet button: No, Later.
    case InputLayer::UpdatePrompt: settings.update_postponed = true; return true;
    case InputLayer::CliPrompt:
      // The one drawn last is in front; Escape is its Cancel (an install or update
      // never runs on it).
      if (panes.update_prompt) {
        panes.update_prompt.reset();
      } else if (panes.install_prompt) {
        panes.install_prompt.reset();
      } else {
        panes.login_prompt.reset();
      }
      return true;
    // The sign-in gate itself stays; its Escape is Cancel while an attempt runs.
    case InputLayer::LoginGate: return cancel_login();
    case InputLayer::Settings:
      m.settings_open = false;
      end_chord_recording();
      return true;
    case InputLayer::Palette:
      m.palette_open = false;
      m.palette_query.clear();
      m.palette_marked.reset();
      return true;
    case InputLayer::FilePicker:
      m.file_picker_open = false;
      m.file_picker_query.clear();
      m.file_picker_marked.reset();
      return true;
    case InputLayer::Menu:
      sidebar.file_menu.reset();
      sidebar.project_menu.reset();
      return true;
    case InputLayer::Popover: composer.popover_closed_for = m.draft; return true;
    // Closing keeps the query (the next opening empties it): hits are painted only
    // while the bar is open, so nothing visible is lost.
    case InputLayer::Search: nb().close_search_bar(*this); return true;
    case InputLayer::Terminal: return false;
    case InputLayer::Editor:
      // Asks first when the file's text is unsaved.
      settle_editor([](RootView& after, RootCx&) { after.nb().close_editor(after); }, cx);
      return true;
    case InputLayer::Composer: return false;
  }
  return false;
}

}  // namespace brackwin
