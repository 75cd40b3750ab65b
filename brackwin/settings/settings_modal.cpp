// The settings modal's frame and tab column, the Models, Shortcuts and Account tabs,
// and the table entries of the settings, help, onboarding and palette views.

#include <string>
#include <utility>

#include "auth/sign_in.h"
#include "braklog/log_if_error.h"
#include "brackwin/relay_node/relay_node.h"
#include "brackwin/settings/settings_views.h"
#include "brackwin/shell/chords.h"
#include "brackwin/shell/frame.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin::settings_views {

namespace {

namespace i18n = brackwin_core::i18n;
using brackwin_core::keybind::KeyAction;
using brackwin_core::state::ModelMode;

// Draws the settings dialog over the window and fills the table of functions through which the
// window reaches these views. install_settings_views has to run first: it completes the
// SettingsCalls and stores a closure that hands them to render_settings at each draw.
// render_settings then builds the tab column and the content of the one tab named by
// model.settings_page. Clicks change the RootView and notify, and the next draw picks the change
// up. The shortcut being recorded and the question about a taken chord live in v.shell, so leaving
// the Shortcuts tab or closing the dialog has to end the recording.
constexpr float kPanelWidthPx = 640;
constexpr float kPanelHeightPx = 440;
constexpr float kTabColumnPx = 160;
constexpr float kHeaderPx = 48;
constexpr float kSwitchWidthPx = 38;
constexpr float kSwitchHeightPx = 22;
constexpr float kKnobPx = 14;

// The colour type takes fractions, so each byte is divided by 255: 0xD9 is 217 and gives about
// 0.85. The float divisor matters, as an integer division would turn each of these components into
// 0.
constexpr ui::Rgba kClaudeTrack{0xD9 / 255.0f, 0x77 / 255.0f, 0x57 / 255.0f, 1};
constexpr ui::Rgba kCodexTrack{0x10 / 255.0f, 0xA3 / 255.0f, 0x7F / 255.0f, 1};

// Indexed by tab number in tab_button without a range check. The order must follow the kTab
// constants, and a tab added after kTabAccount needs a key here.
constexpr const char* kTabKeys[] = {"settings.tab.general", "settings.tab.models", "settings.tab.keybinds",
                                    "settings.tab.connect"};

// Shared by the close button and the backdrop. Ending the recording here keeps it from going on
// behind a closed dialog. The page is not reset, so this leaves the selected tab as it was.
void close_settings(RootView& v, ui::Window&, RootCx& cx) {
  v.model.settings_open = false;
  v.end_chord_recording();
  cx.notify();
}

// A block whose top border is the line. It is returned open to further calls, so the caller can
// put a heading inside it, as the Models tab does.
ui::Div divider() { return ui::div().border_t(ui::px(1)).border_color(theme(11)).pt(ui::rem(0.5)).mt(ui::rem(0.5)); }

// The tab number is captured by value and serves as id, label index and new page at once, so it
// must lie between kTabGeneral and kTabAccount.
ui::AnyElement tab_button(RootView& v, uint8_t tab, RootCx& cx) {
  const bool on = v.model.settings_page == tab;
  return ui::div()
      .id(ui::ElementId("set-tab", tab))
      .p_y(ui::rem(0.375))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.875))
      .cursor_pointer()
      .when(on, [](ui::Div& d) { d.bg(theme(4)).text_color(theme(6)); })
      .when(!on, [](ui::Div& d) { d.text_color(theme(8)); })
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .on_click(view_click(cx,
                           [tab](RootView& view, ui::Window& w, RootCx& c) {
                             // The recording's chip and question are drawn on the
                             // Shortcuts tab only.
                             if (tab != kTabShortcuts) view.end_chord_recording();
                             // Each page opens at its top, not where the last one was left.
                             if (view.model.settings_page != tab) w.set_scroll_offset("settings-content", ui::Point{0, 0});
                             // Must follow the scroll test above, which compares the clicked tab
                             // with the page still shown. Assigned earlier, the two would be equal
                             // and the new page would keep the old offset. A click on the tab
                             // already open leaves its scroll position alone.
                             view.model.settings_page = tab;
                             c.notify();
                           }))
      .child(std::string(i18n::t(v.model.lang, kTabKeys[tab])));
}

// ---- Models ----

ui::AnyElement mode_row(RootView& v, ModelMode mode, const char* name, const char* desc_key) {
  // The row has no click handler: it describes a mode and does not select it. The mode's name is
  // shown as given, while its description is translated.
  const auto lang = v.model.lang;
  auto row = ui::div()
                 .id(ui::ElementId("model-row", static_cast<int64_t>(mode)))
                 .flex()
                 .flex_row()
                 .items_center()
                 .justify_between()
                 .child(ui::div()
                            .flex()
                            .flex_col()
                            .child(ui::div().text_size(ui::rem(0.875)).text_color(theme(6)).child(name))
                            .child(ui::div()
                                       .text_size(ui::rem(0.75))
                                       .text_color(theme(9))
                                       .child(std::string(i18n::t(lang, desc_key)))));
  // The marker's id carries no index, which works because the rows stand for different modes and
  // at most one can match.
  if (v.model.mode == mode) {
    row.child(ui::div()
                  .id("model-current")
                  .text_size(ui::rem(0.75))
                  .text_color(theme(14))
                  .child(std::string(i18n::t(lang, "common.current"))));
  }
  return row;
}

ui::AnyElement provider_row(RootView& v, int64_t p, RootCx& cx) {
  // Index 1 means Codex and any other value means Claude; the tab passes 0 and 1. The same choice
  // picks the label, the flag and the track colour.
  const bool claude = p != 1;
  const bool on = claude ? v.model.claude_enabled : v.model.codex_enabled;
  return settings_row(std::string(i18n::t(v.model.lang, claude ? "provider.claude" : "provider.codex")),
                      settings_switch(ui::ElementId("provider-toggle", p), on, claude ? kClaudeTrack : kCodexTrack)
                          .on_click(view_click(cx, [claude](RootView& view, ui::Window&, RootCx& c) {
                            // The field is chosen again from the view that receives the click; the
                            // closure holds only which provider it is for, not a reference taken
                            // while drawing.
                            bool& flag = claude ? view.model.claude_enabled : view.model.codex_enabled;
                            flag = !flag;
                            view.persist_settings();
                            c.notify();
                          })));
}

// ---- Shortcuts ----

ui::AnyElement rebindable_row(RootView& v, KeyAction action, RootCx& cx) {
  const auto lang = v.model.lang;
  const std::string id(action.id());
  // chord_recording holds one action at most, so no more than one chip is drawn as recording.
  const bool recording = v.shell.chord_recording == action;
  auto chip = ui::div()
                  .id("kb-set-" + id)
                  .p_y(ui::rem(0.25))
                  .p_x(ui::rem(0.5))
                  .rounded(ui::rem(0.375))
                  .text_size(ui::rem(0.75))
                  .cursor_pointer()
                  .hover([](ui::Style& s) { s.bg(theme(5)); })
                  .when(recording, [&](ui::Div& d) {
                    d.bg(theme(14)).text_color(theme(15)).child(std::string(i18n::t(lang, "kb.recording")));
                  })
                  .when(!recording, [&](ui::Div& d) {
                    // An empty string means that the action has no chord; the chip then says so in
                    // a fainter colour instead of being blank.
                    const std::string shown = action_chord(v, action);
                    d.bg(theme(4))
                        .text_color(theme(shown.empty() ? 9 : 6))
                        .child(shown.empty() ? std::string(i18n::t(lang, "kb.unbound")) : shown);
                  })
                  .on_click(view_click(cx, [action](RootView& view, ui::Window&, RootCx& c) {
                    // A second click on the chip being recorded stops; any other
                    // chip takes the recording over.
                    view.shell.chord_conflict.reset();
                    // A question left over from an earlier chord has been dropped by now,
                    // whichever chip was clicked, so it cannot be answered for the wrong
                    // recording.
                    if (view.shell.chord_recording == action) {
                      view.shell.chord_recording.reset();
                    } else {
                      view.shell.chord_recording = action;
                    }
                    c.notify();
                  }));
  auto right = ui::div().flex().flex_row().items_center().gap(ui::rem(0.25)).child(std::move(chip));
  // The reset button appears only when there is an override to undo, and not during a recording.
  // It stands beside the chip, not inside it, so resetting is not also a click on the chip.
  if (v.is_overridden(action) && !recording) {
    right.child(ui::div()
                    .id("kb-reset-" + id)
                    .p_x(ui::rem(0.25))
                    .text_color(theme(9))
                    .cursor_pointer()
                    .hover([](ui::Style& s) { s.text_color(theme(7)); })
                    .on_click(view_click(cx,
                                         [action](RootView& view, ui::Window&, RootCx& c) {
                                           view.reset_chord(action);
                                           c.notify();
                                         }))
                    .child("\u21BA"));
  }
  return settings_row(std::string(i18n::t(lang, shortcut_label_key(action))), std::move(right));
}

// The taken-chord question over the list: the chord, the action that has it, Replace
// (Enter) and Cancel (Escape).
ui::AnyElement conflict_notice(RootView& v, const ChordConflict& conflict, RootCx& cx) {
  const auto lang = v.model.lang;
  // Makes the handler for either button. It borrows cx, which is fine because it is used only
  // while this function runs; the handler it returns keeps nothing but the yes or no.
  auto answer = [&cx](bool replace) {
    return view_click(cx, [replace](RootView& view, ui::Window&, RootCx& c) {
      view.answer_chord_conflict(replace);
      c.notify();
    });
  };
  // The action that has the chord now, not the one being recorded; its translated name is set into
  // the question.
  const std::string holder(i18n::t(lang, shortcut_label_key(conflict.holder)));
  // The conflict is read only for the text. The buttons do not capture it, as it refers to state
  // in the view that can change before the click.
  return prompt_card("kb-conflict")
      .p(ui::rem(0.5))
      .gap(ui::rem(0.5))
      .child(ui::div()
                 .id("kb-conflict-text")
                 .text_size(ui::rem(0.75))
                 .text_color(theme(6))
                 .child(chord_display(conflict.chord) + " \u2014 " + i18n::tf(lang, "kb.conflict", holder)))
      .child(question_buttons("kb-conflict-buttons")
                 .child(ui::div().flex_1())
                 .child(quiet_button("kb-conflict-cancel", std::string(i18n::t(lang, "common.cancel")))
                            .on_click(answer(false)))
                 .child(question_accept("kb-conflict-replace", std::string(i18n::t(lang, "kb.replace")))
                            .on_click(answer(true))));
}

}  // namespace

// Gives the key of a text, not the text: callers pass it through i18n::t. The results are string
// literals, so the returned view stays valid.
std::string_view shortcut_label_key(KeyAction action) {
  switch (action) {
    case KeyAction::Workspace: return "kb.workspace";
    case KeyAction::Workbench: return "kb.workbench";
    case KeyAction::LeftPanel: return "kb.left_panel";
    case KeyAction::RightPanel: return "kb.right_panel";
    case KeyAction::Palette: return "kb.palette";
    case KeyAction::Settings: return "kb.open_settings";
    case KeyAction::FilePicker: return "kb.file_picker";
    case KeyAction::Search: return "kb.search";
  }
  // Reached by an action without a case above. A new action needs one, or its row and the conflict
  // question would look up an empty key.
  return "";
}

// Puts the label at the left edge and the control at the right. The label must already be
// translated, as it is shown as it stands.
ui::Div settings_row(std::string label, ui::AnyElement control) {
  return ui::div()
      .flex()
      .flex_row()
      .items_center()
      .justify_between()
      .gap(ui::rem(0.5))
      .child(ui::div().text_size(ui::rem(0.875)).text_color(theme(7)).child(std::move(label)))
      .child(std::move(control));
}

// Draws a state and holds none. It has no handler of its own: the caller adds on_click, flips its
// flag and notifies, and the next draw moves the knob. The knob changes side through the row's
// justification, not through an offset, so its travel follows from the widths and the padding.
// on_track colours the track only while the switch is on.
ui::Div settings_switch(ui::ElementId id, bool on, ui::Rgba on_track) {
  return ui::div()
      .id(std::move(id))
      .w(ui::px(kSwitchWidthPx))
      .h(ui::px(kSwitchHeightPx))
      .flex_shrink_0()
      .rounded_full()
      .p(ui::rem(0.25))
      .flex()
      .flex_row()
      .items_center()
      .cursor_pointer()
      .bg(on ? on_track : theme(4))
      .when(on, [](ui::Div& d) { d.justify_end(); })
      .when(!on, [](ui::Div& d) { d.justify_start(); })
      .child(ui::div().w(ui::px(kKnobPx)).h(ui::px(kKnobPx)).flex_shrink_0().rounded_full().bg(theme(on ? 0 : 8)));
}

ui::AnyElement render_settings(RootView& v, ui::Window& w, RootCx& cx, const SettingsCalls& calls) {
  const auto lang = v.model.lang;
  // A page number beyond the last tab, say 200, is drawn as General. The model keeps the number
  // until a tab is clicked.
  const uint8_t tab = v.model.settings_page <= kTabAccount ? v.model.settings_page : kTabGeneral;

  // A header of fixed height, and a fixed space above the first row: the font size
  // buttons at the top of General stay in place while the text size changes.
  auto header = ui::div()
                    .flex()
                    .flex_row()
                    .items_center()
                    .justify_between()
                    .flex_shrink_0()
                    .h(ui::px(kHeaderPx))
                    .p_x(ui::rem(0.75))
                    .border_b(ui::px(1))
                    .border_color(theme(12))
                    .child(ui::div()
                               .id("settings-title")
                               .font_weight(600)
                               .text_color(theme(6))
                               .child(std::string(i18n::t(lang, "settings.title"))))
                    .child(ui::div()
                               .id("settings-close")
                               .p(ui::px(6))
                               .rounded(ui::rem(0.375))
                               .text_color(theme(9))
                               .cursor_pointer()
                               .hover([](ui::Style& s) { s.text_color(theme(6)); })
                               .on_click(view_click(cx, close_settings))
                               .child("\u2715"));

  auto tabs = ui::div()
                  .id("settings-tabs")
                  // Wider when a tab's name needs it (a large text, a long word): names
                  // are never broken inside a word.
                  .min_w(ui::px(kTabColumnPx))
                  .flex_shrink_0()
                  .flex()
                  .flex_col()
                  .gap(ui::rem(0.25))
                  .p(ui::rem(0.5))
                  .border_r(ui::px(1))
                  .border_color(theme(12));
  // Counts through the tab constants, so they have to be consecutive, with General first and
  // Account last.
  for (uint8_t i = kTabGeneral; i <= kTabAccount; ++i) tabs.child(tab_button(v, i, cx));

  // A lambda called on the spot, so the switch can initialise content directly. Only the visible
  // tab is built: the paired devices, for instance, are not asked for while another tab is open.
  ui::AnyElement content = [&]() -> ui::AnyElement {
    switch (tab) {
      case kTabModels: return render_settings_models(v, cx);
      case kTabShortcuts: return render_settings_shortcuts(v, cx);
      case kTabAccount: return render_settings_account(v, cx);
      default: return render_settings_general(v, w, cx, calls);
    }
  }();

  // The panel has a fixed size, so long content must scroll inside it. The minimum height of 0 on
  // the inner row lets it shrink below its content's height; without it the row could grow past
  // the panel and be cut off instead of scrolling.
  auto panel = ui::div()
                   .id("settings-panel")
                   .w(ui::px(kPanelWidthPx))
                   .h(ui::px(kPanelHeightPx))
                   .flex_shrink_0()
                   .flex()
                   .flex_col()
                   .overflow_hidden()
                   .bg(theme(2))
                   .border(ui::px(1))
                   .border_color(theme(11))
                   .rounded(ui::rem(0.5))
                   // A click on the panel, also on empty space, never reaches the backdrop.
                   .on_click([](const ui::ClickEvent&, ui::Window& win, ui::App&) { win.stop_propagation(); })
                   .stop_propagation()
                   .child(std::move(header))
                   .child(ui::div()
                              .flex()
                              .flex_row()
                              .flex_1()
                              .min_h(ui::px(0))
                              .child(std::move(tabs))
                              .child(ui::div()
                                         .id("settings-content")
                                         .flex_1()
                                         .min_w(ui::px(0))
                                         .overflow_y_scroll()
                                         .p(ui::rem(0.75))
                                         .pt(ui::px(12))
                                         .pr(ui::px(12))
                                         .child(std::move(content))));

  // Covers the whole window and centres the panel. A click that gets as far as this layer closes
  // the dialog, through the same function as the close button.
  return ui::div()
      .id("settings-backdrop")
      .absolute()
      .inset(ui::px(0))
      .size_full()
      .flex()
      .flex_col()
      .items_center()
      .justify_center()
      .bg(theme(24))
      .occlude()
      .on_click(view_click(cx, close_settings))
      .child(std::move(panel));
}

// Of what this tab shows, only the two provider switches respond to a click; the modes above them
// are information. The numbers 0 and 1 select Claude and Codex in provider_row.
ui::AnyElement render_settings_models(RootView& v, RootCx& cx) {
  const auto lang = v.model.lang;
  return ui::div()
      .id("settings-models")
      .flex()
      .flex_col()
      .gap(ui::rem(0.75))
      .child(ui::div().text_size(ui::rem(0.75)).text_color(theme(9)).child(std::string(i18n::t(lang, "models.note"))))
      .child(mode_row(v, ModelMode::Flow, "Flow", "model.flow.desc"))
      .child(mode_row(v, ModelMode::Logic, "Logic", "model.logic.desc"))
      .child(mode_row(v, ModelMode::Architect, "Architect", "model.architect.desc"))
      .child(divider().text_size(ui::rem(0.75)).text_color(theme(9)).child(
          std::string(i18n::t(lang, "models.providers"))))
      .child(provider_row(v, 0, cx))
      .child(provider_row(v, 1, cx));
}

ui::AnyElement render_settings_shortcuts(RootView& v, RootCx& cx) {
  const auto lang = v.model.lang;
  auto list = ui::div().id("settings-keybinds").flex().flex_col().gap(ui::rem(0.5));
  // The taken-chord question stands under the row it is about, where the user just
  // clicked, so it is in sight however far the list is scrolled.
  const auto& conflict = v.shell.chord_conflict;
  // The rows come from the full list of actions, so a new action gets a row without a change here.
  for (KeyAction action : KeyAction::all()) {
    list.child(rebindable_row(v, action, cx));
    // A conflict names two actions: the one being given the chord and the one that holds it.
    // Matching on the first puts the question under the row the user is changing. There is a
    // single conflict at most, so at most one question is drawn.
    if (conflict && conflict->action == action) list.child(conflict_notice(v, *conflict, cx));
  }
  list.child(ui::div().h(ui::px(1)).bg(theme(12)).m_y(ui::rem(0.25)));
  // These rows have no handlers: they only tell the user about chords that cannot be changed here.
  for (const auto& [key, text] : fixed_shortcuts(v)) list.child(help_kv_row(std::string(i18n::t(lang, key)), text));
  return list;
}

// Pairs a text key with the chord already worded for display, in the order the rows are drawn. The
// keys are string literals, so their views remain valid after the return; the chords are owned
// strings. The view is needed for its language and for whether the file picker has been rebound.
std::vector<std::pair<std::string_view, std::string>> fixed_shortcuts(const RootView& v) {
  const auto lang = v.model.lang;
  std::vector<std::pair<std::string_view, std::string>> out = {
      {"kb.tab_move", chord({"mod", "alt", "\u2190/\u2192"})},
      {"kb.pane_focus", chord({"mod", "alt", i18n::t(lang, "kb.arrow")})},
      {"kb.perm_cycle", chord({"shift", "Tab"})},
      {"kb.terminal", chord({"ctrl", "`"})},
  };
  // The picker's second chord exists only while the picker keeps its default.
  if (!v.is_overridden(KeyAction::FilePicker)) out.emplace_back("kb.terminal_picker", chord({"mod", "shift", "O"}));
  out.emplace_back("kb.terminal_window", chord({"mod", "shift", "\u2026"}));
  // Copy and paste share one row, their two chords joined by a slash.
  out.emplace_back("kb.terminal_copy", chord({"mod", "shift", "C"}) + " / " + chord({"mod", "shift", "V"}));
  out.emplace_back("kb.send", "Enter");
  out.emplace_back("kb.close", "Esc");
  out.emplace_back("kb.slash", "/");
  out.emplace_back("kb.mention", "@");
  return out;
}

namespace {

// Who is signed in: the address when the token names one, else the stored user id.
std::string account_name(const auth::Status& status) {
  // An address that is present but empty counts as missing, and so does an empty id. With an empty
  // address and the id "u1" the result is "u1"; with neither, a fixed placeholder keeps the line
  // from ending after its colon.
  if (status.email && !status.email->empty()) return *status.email;
  if (status.user_id && !status.user_id->empty()) return *status.user_id;
  return "(account)";
}

}  // namespace

ui::AnyElement render_settings_account(RootView& v, RootCx& cx) {
  const auto lang = v.model.lang;
  // Taken once per draw, so the status line and the sign-out button below cannot disagree.
  const auth::Status status = v.nb().account_status(v);
  // A build without an account service has nobody to sign in with: it says so rather
  // than "not signed in", which would suggest signing in.
  const bool no_service = v.settings.account && v.settings.account->base().empty();
  // The order of the tests matters: a signed-in window shows its account even when the service
  // address is empty. With no account object at all, no_service is false and the text is the
  // ordinary "not signed in".
  const std::string text =
      status.signed_in ? std::string(i18n::t(lang, "account.signed_in")) + ": " + account_name(status)
      : no_service     ? std::string(i18n::t(lang, "settings.account.no_service"))
                       : std::string(i18n::t(lang, "settings.account.out"));
  auto tab = ui::div()
                 .id("settings-account")
                 .flex()
                 .flex_col()
                 .gap(ui::rem(0.75))
                 .p(ui::rem(0.25))
                 .child(ui::div()
                            .id("account-card")
                            .flex()
                            .flex_col()
                            .gap(ui::rem(0.25))
                            .p(ui::rem(0.75))
                            .rounded(ui::rem(0.375))
                            .bg(theme(1))
                            .border(ui::px(1))
                            .border_color(theme(11))
                            .child(ui::div()
                                       .text_size(ui::rem(0.75))
                                       .text_color(theme(9))
                                       .child(std::string(i18n::t(lang, "settings.account"))))
                            .child(ui::div()
                                       .id("account-status")
                                       .text_size(ui::rem(0.875))
                                       .text_color(theme(7))
                                       .child(text)));
  // Without a session there is nothing to sign out of, so the button is left out rather than
  // dimmed.
  if (status.signed_in) {
    tab.child(ui::div().flex().flex_row().child(
        ui::div()
            .id("logout")
            .p_y(ui::rem(0.25))
            .p_x(ui::rem(0.75))
            .rounded(ui::rem(0.375))
            .border(ui::px(1))
            .border_color(theme(11))
            .text_size(ui::rem(0.75))
            .text_color(theme(8))
            .cursor_pointer()
            .hover([](ui::Style& s) { s.bg(theme(5)); })
            .on_click(view_click(cx,
                                 [](RootView& view, ui::Window&, RootCx& c) {
                                   // Forgets the account (keychain item and account file) and
                                   // brings the sign-in gate back, which shows a failure.
                                   view.sign_out(c);
                                 }))
            .child(std::string(i18n::t(lang, "settings.logout")))));
  }
  return tab;
}

// Must run before the window draws through these entries. The calls are taken by value, so filling
// in the defaults leaves the caller's copy alone, and a callback that the caller did set is kept.
void install_settings_views(Neighbours& n, SettingsCalls calls) {
  // What this returns is the refusal that toggle_remote_access shows as a toast, so the result has
  // to be passed on.
  if (!calls.start_node) calls.start_node = [] { return relay_node::spawn_wanted(); };
  if (!calls.paired_devices) calls.paired_devices = [] { return relay_node::paired_devices(); };
  if (!calls.remove_device) {
    calls.remove_device = [](const relay::quic::PublicKey& key) {
      // A failed removal is only logged. The dialog shows no error of its own; the list is read
      // again at the next draw.
      braklog::log_if_error(relay_node::remove_paired_device(key), "brackwin", "removing a paired device");
    };
  }
  // The closure owns its copy of the completed calls, because it is used long after this function
  // has returned. The entries below need no calls and are stored as they are.
  n.render_settings = [calls](RootView& v, ui::Window& w, RootCx& cx) { return render_settings(v, w, cx, calls); };
  n.render_onboarding = render_onboarding;
  n.render_help_modes = render_help_modes;
  n.render_help_shortcuts = render_help_shortcuts;
  n.render_help_rulebook = render_help_rulebook;
  n.palette_row = palette_row;
}

}  // namespace brackwin::settings_views
