// The settings modal's General tab: theme, language, font size, the four switches,
// remote access, the workspace tabs, the version with its update button and the
// support link.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "brackwin/relay_node/inbox.h"
#include "brackwin/settings/settings_views.h"
#include "relay/quic/pairing_proof.h"
#include "brackwin/shell/app_run.h"
#include "brackwin/shell/frame.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/startup/feature_track.h"
#include "brackwin/startup/open_url.h"
#include "brackwin_core/i18n/addresses.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/theme.h"
#include "updater/updater.h"

namespace brackwin::settings_views {

namespace {

namespace i18n = brackwin_core::i18n;
namespace themes = brackwin_core::theme;
using brackwin_core::state::WorkspaceTab;
using i18n::Lang;

// Builds the element tree of one settings tab from the view's current state and holds the click
// handlers that change that state. Each draw reads the model afresh. A preference's handler keeps
// only a small value, such as an index or a language, changes the RootView it is handed, calls
// persist_settings and notifies, so the next draw shows the result. Work on the relay node
// (starting it, listing devices, removing one) goes through the SettingsCalls callbacks, which
// handlers copy because they run after the draw has returned.
constexpr float kSwatchPx = 9;
// A fixed width, so that the number going from "9px" to "10px" does not push the A+ button aside.
constexpr float kFontBoxPx = 40;

// The language chips: native names, never translated, in this order (not by value).
constexpr std::pair<Lang::Value, const char*> kLanguages[] = {
    {Lang::English, "English"},
    {Lang::Korean, "한국어"},
    {Lang::Japanese, "日本語"},
    {Lang::ChineseSimplified, "简体中文"},
    {Lang::ChineseTraditional, "繁體中文"},
    {Lang::Thai, "ไทย"},
    {Lang::Vietnamese, "Tiếng Việt"},
    {Lang::Indonesian, "Bahasa Indonesia"},
    {Lang::Spanish, "Español"},
    {Lang::Portuguese, "Português"},
    {Lang::German, "Deutsch"},
    {Lang::French, "Français"},
    {Lang::Hindi, "हिन्दी"},
    {Lang::Arabic, "العربية"},
    {Lang::Russian, "Русский"},
};

// The rows are drawn in this order, whatever order the tabs were opened in. The enum value is also
// part of the row's element id, so a tab may be listed once only.
constexpr std::pair<WorkspaceTab, const char*> kWorkspaceTabs[] = {
    {WorkspaceTab::Calendar, "workspace.calendar"},
    {WorkspaceTab::Todo, "workspace.todo"},
    {WorkspaceTab::Kanban, "workspace.kanban"},
    {WorkspaceTab::Dashboard, "workspace.dashboard"},
};

// Tied by index to general_flag: entry 2 labels the switch whose field general_flag(v, 2) returns.
// The loop bound of 4 and the telemetry test on index 3 in render_settings_general depend on the
// same order, so an entry that is added or moved must be changed in all of these places.
constexpr const char* kGeneralToggles[] = {"toggle.notifications", "toggle.sound", "toggle.splitshowall",
                                           "toggle.usageanalytics"};

// Copies the components unchanged from the theme library's colour type to the drawing library's;
// there is no rescaling.
ui::Rgba rgba(const themes::Rgba& c) { return ui::Rgba{c.r, c.g, c.b, c.a}; }

ui::Div label(std::string text) {
  return ui::div().text_size(ui::rem(0.875)).text_color(theme(7)).child(std::move(text));
}

// The common shape of the theme and language chips. Both states have a border of one pixel and
// differ in colour only, so selecting a chip does not change its size or move its neighbours.
// off_text is the theme slot for the text of an unselected chip (7 for themes, 8 for languages)
// and has no effect when the chip is on.
ui::Div chip_shape(ui::ElementId id, bool on, size_t off_text) {
  return ui::div()
      .id(std::move(id))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .border(ui::px(1))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .when(on, [](ui::Div& d) { d.border_color(theme(14)).bg(theme(4)).text_color(theme(6)); })
      .when(!on, [off_text](ui::Div& d) { d.border_color(theme(11)).text_color(theme(off_text)); });
}

// Index must be below kThemeCount: it is used here unchecked, and the loop in
// render_settings_general keeps to that range.
ui::AnyElement theme_chip(size_t index, bool on, RootCx& cx) {
  const auto& t = themes::themes()[index];
  const auto slots = t.colors.slots();
  auto chip = chip_shape(ui::ElementId("theme", static_cast<int64_t>(index)), on, 7)
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(ui::rem(0.25))
                  .text_size(ui::rem(0.875));
  // The dots are filled from the listed theme's own slots, so each chip previews its theme. Their
  // outline is theme(12), the same for all chips, which keeps a dot visible when its fill is close
  // to the background behind it.
  for (size_t slot : {size_t{0}, size_t{1}, size_t{14}}) {
    chip.child(ui::div()
                   .w(ui::px(kSwatchPx))
                   .h(ui::px(kSwatchPx))
                   .flex_shrink_0()
                   .rounded_full()
                   .border(ui::px(1))
                   .border_color(theme(12))
                   .bg(rgba(slots[slot])));
  }
  chip.child(std::string(t.label));
  // Only the index is kept for the click; choose_theme looks the theme up again.
  chip.on_click(view_click(cx, [index](RootView& view, ui::Window&, RootCx& c) { choose_theme(view, index, c); }));
  return chip;
}

// The size buttons and the box between them are measured in pixels, not in the text
// size they change: a click on one leaves it (and the other) where the pointer is.
ui::Div size_button(const char* text) {
  // The text doubles as the element id, so two of these buttons side by side need different texts.
  return ui::div()
      .id(text)
      .p_y(ui::px(4))
      .p_x(ui::px(11))
      .rounded(ui::px(6))
      .border(ui::px(1))
      .border_color(theme(11))
      .text_size(ui::px(13))
      .text_color(theme(7))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .child(text);
}

// Adds delta and keeps the result between kMinFontPx and kMaxFontPx; at a limit the size stays put
// but is still saved. A fraction survives the step: 15.5 becomes 16.5 within the limits, while the
// box shows "16px". The caller has to notify.
void step_font(RootView& v, float delta) {
  v.shell.font_size = std::min(std::max(v.shell.font_size + delta, kMinFontPx), kMaxFontPx);
  v.persist_settings();
}

// Returns a reference into the view's model, so one mapping serves both drawing a switch and
// flipping it. An index other than 0, 1 or 2 falls through to usage analytics.
bool& general_flag(RootView& v, int64_t i) {
  switch (i) {
    case 0: return v.model.notifications;
    case 1: return v.model.sound;
    case 2: return v.model.split_show_all;
    default: return v.model.usage_analytics;
  }
}

// Yields either a line of text, when no update is known, or a button whose wording and behaviour
// follow the update stage.
ui::AnyElement update_control(RootView& v, RootCx& cx) {
  const auto lang = v.model.lang;
  // Copies: nothing of the update state stays borrowed while elements are built.
  const std::optional<UpdateInfo> info = v.nb().update_info(v);
  if (!info) {
    // "Up to date" only after a check that ran; a check that could not run says so.
    const auto check = v.nb().update_check(v);
    // A status that is neither Checked nor Failed reads as still checking.
    const char* key = check == updater::CheckStatus::Checked  ? "settings.update.latest"
                      : check == updater::CheckStatus::Failed ? "settings.update.unchecked"
                                                              : "settings.update.checking";
    return ui::div()
        .id("settings-update-latest")
        .text_size(ui::rem(0.875))
        .text_color(theme(9))
        .child(std::string(i18n::t(lang, key)));
  }
  const UpdateStage stage = v.nb().update_stage(v);
  // The label helper decides three things from the stage and version: the text, whether the button
  // can be clicked, and whether that click restarts.
  const auto button = update_button_label(UpdateButton::Settings, stage, info->version);
  auto b = ui::div()
               .id("settings-update")
               .p_y(ui::rem(0.25))
               .p_x(ui::rem(0.75))
               .rounded(ui::rem(0.375))
               .bg(theme(14))
               .text_size(ui::rem(0.875))
               .font_weight(600)
               .text_color(theme(15))
               .child(worded_update_text(lang, button.text));
  if (button.clickable) {
    // The click keeps the stage the button was drawn for.
    b.cursor_pointer()
        .hover([](ui::Style& s) { s.opacity(0.85f); })
        .on_click(view_click(cx, [restarts = button.restarts](RootView& view, ui::Window& w, RootCx& c) {
          view.nb().on_update_click(view, restarts, w, c);
        }));
  } else {
    // This branch attaches no handler, so a click on the dimmed button starts nothing.
    b.opacity(0.6f).cursor_default();
  }
  return b;
}

}  // namespace

// An index past the end is brought back to the last theme instead of reading outside the table.
// The order of steps matters: the new theme is set before the generation is bumped, so a render
// that notices the new generation already draws with the new colours.
void choose_theme(RootView& v, size_t index, RootCx& cx) {
  themes::set_theme(themes::themes()[std::min(index, themes::kThemeCount - 1)].id);
  // Every window's render sees the new generation and empties its caches, whose
  // elements carry the old colours; an idle window is asked to redraw now.
  themes::bump_generation();
  // The registry holds handles that may outlive their view; one that no longer upgrades is
  // skipped.
  for (const auto& entry : views_registry().entries()) {
    if (auto e = entry.entity.upgrade()) cx.app().notify(e->entity_id());
  }
  v.messages.caches.clear();
  // Has to come after set_theme: the main window's save takes the theme id from the current theme,
  // not from an argument.
  v.persist_settings();
  cx.notify();
}

// The flag is flipped first and everything after it works on the new value: it is saved, a node is
// started only when the switch went on, and the relay is told last. The caller has to notify.
void toggle_remote_access(RootView& v, const SettingsCalls& calls) {
  v.model.remote_access = !v.model.remote_access;
  v.persist_settings();
  // Started whatever settings.json says: a secondary window never writes it and a
  // save may fail. Turning the switch off leaves a running node up. A device list the
  // node refused is said as at start; the switch stays on, and turning it off and on
  // again once the file is fixed starts the node.
  if (v.model.remote_access && calls.start_node) {
    // An empty result means that nothing was refused; otherwise it holds the reason, which is put
    // into words in the window's language.
    if (auto refused = calls.start_node()) {
      v.post_toast(brackwin_core::trust::worded(v.model.lang, *refused));
      // A sentence with a path takes longer to read than the usual toast.
      v.shell.toast_countdown = kToastTicks * 8;
    }
  }
  // Runs whichever way the switch went, also after a refused start. When the switch goes off this
  // is the only call made to the relay node here.
  relay_node::set_remote_allowed(v.model.remote_access);
}

// A time of relay_peers.json (ms since the epoch) in local time, "2026-12-17 23:04".
std::string local_minute(int64_t ms) {
  // Whole seconds are enough for a minute display; the division drops the rest, so 61999 ms
  // becomes 61 s.
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // A time that cannot be converted gives an empty string.
  if (!::localtime_r(&t, &tm)) return "";
  char buf[32];
  // strftime returns the length without the terminating zero, or 0 if the text does not fit. A
  // four-digit year makes 16 characters, well within the buffer.
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

// The paired devices under the remote-access switch: fingerprint, when paired, last
// seen and a Remove button each.
ui::AnyElement paired_devices_list(RootView& v, RootCx& cx, const SettingsCalls& calls) {
  const auto lang = v.model.lang;
  auto list = ui::div().id("paired-devices").flex().flex_col().gap(ui::rem(0.25));
  list.child(ui::div()
                 .text_size(ui::rem(0.75))
                 .text_color(theme(9))
                 .child(std::string(i18n::t(lang, "settings.devices"))));
  // Asked again on every draw, so the list follows additions and removals without a copy kept in
  // the view. A missing callback counts as no devices.
  auto devices = calls.paired_devices ? calls.paired_devices() : std::vector<relay_node::PairedDevice>{};
  if (devices.empty()) {
    list.child(ui::div()
                   .id("paired-devices-none")
                   .text_size(ui::rem(0.75))
                   .text_color(theme(8))
                   .child(std::string(i18n::t(lang, "settings.devices_none"))));
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    const auto& d = devices[i];
    const auto index = static_cast<int64_t>(i);
    // A pairing time of zero or below counts as unknown and shows a dash. The last-seen time is
    // optional instead, and its absence has a wording of its own.
    std::string paired = i18n::tf(lang, "settings.device_paired_at", d.paired_at > 0 ? local_minute(d.paired_at) : "—");
    std::string seen = d.last_seen ? i18n::tf(lang, "settings.device_last_seen", local_minute(*d.last_seen))
                                   : std::string(i18n::t(lang, "settings.device_not_seen"));
    auto text = ui::div()
                    .flex()
                    .flex_col()
                    .child(ui::div()
                               .id(ui::ElementId("paired-device-fingerprint", index))
                               .text_size(ui::rem(0.875))
                               .text_color(theme(7))
                               .child(relay::quic::key_fingerprint(d.key)))
                    .child(ui::div()
                               .id(ui::ElementId("paired-device-times", index))
                               .text_size(ui::rem(0.75))
                               .text_color(theme(9))
                               .child(paired + " · " + seen));
    // A copy, because d points into a vector that ends with this function while the click comes
    // later. Removing by key rather than by row also means that a list which changed since the
    // draw cannot make the click hit another device.
    const relay::quic::PublicKey key = d.key;
    // The id passed to quiet_button is the same for every row, so it is replaced by one that
    // carries the row's index.
    auto remove = quiet_button("paired-device-remove", std::string(i18n::t(lang, "settings.device_remove")))
                      .id(ui::ElementId("paired-device-remove", index))
                      .on_click(view_click(cx, [calls, key](RootView&, ui::Window&, RootCx& c) {
                        if (calls.remove_device) calls.remove_device(key);
                        // The redraw fetches the list again; that is what makes the row of a
                        // removed device go away.
                        c.notify();
                      }));
    list.child(ui::div()
                   .id(ui::ElementId("paired-device", index))
                   .flex()
                   .flex_row()
                   .items_center()
                   .justify_between()
                   .gap(ui::rem(0.5))
                   .child(std::move(text))
                   .child(std::move(remove)));
  }
  return list;
}

ui::AnyElement render_settings_general(RootView& v, ui::Window&, RootCx& cx, const SettingsCalls& calls) {
  const auto lang = v.model.lang;
  auto tab = ui::div().id("settings-general").flex().flex_col().gap(ui::rem(0.75)).p(ui::rem(0.25)).pt(ui::px(4)).pr(ui::px(4));

  // Font size, first: nothing above it changes height with the text size, so its
  // buttons stay in place while they change it. Shown as a whole number, kept as it
  // was read.
  const auto shown = std::to_string(static_cast<int>(std::trunc(v.shell.font_size))) + "px";
  tab.child(settings_row(std::string(i18n::t(lang, "settings.fontsize")),
                ui::div()
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(ui::px(8))
                    .self_start()
                    .child(size_button("A\u2212").on_click(view_click(cx, [](RootView& view, ui::Window&, RootCx& c) {
                      step_font(view, -1);
                      c.notify();
                    })))
                    .child(ui::div()
                               .id("font-size")
                               .w(ui::px(kFontBoxPx))
                               .text_center()
                               .text_size(ui::px(11))
                               .text_color(theme(8))
                               .child(shown))
                    .child(size_button("A+").on_click(view_click(cx, [](RootView& view, ui::Window&, RootCx& c) {
                      step_font(view, +1);
                      c.notify();
                    })))));

  // Theme.
  const size_t current = themes::current_index();
  auto theme_list = ui::div().id("theme-list").flex().flex_row().flex_wrap().gap(ui::rem(0.25));
  for (size_t i = 0; i < themes::kThemeCount; ++i) theme_list.child(theme_chip(i, i == current, cx));
  tab.child(label(std::string(i18n::t(lang, "settings.theme")))).child(std::move(theme_list));

  // Language.
  auto lang_list = ui::div().id("lang-list").flex().flex_row().flex_wrap().gap(ui::rem(0.25));
  for (const auto& [value, name] : kLanguages) {
    lang_list.child(chip_shape(ui::ElementId("lang", value), lang.value() == value, 8)
                        .text_size(ui::rem(0.75))
                        .on_click(view_click(cx,
                                             [value](RootView& view, ui::Window&, RootCx& c) {
                                               view.model.lang = Lang(value);
                                               view.persist_settings();
                                               // The application's menus are not part of this
                                               // window's element tree, so a redraw would leave
                                               // them in the old language; they are built again
                                               // from the new one.
                                               c.app().set_menus(app_menus(view.model.lang));
                                               c.notify();
                                             }))
                        .child(name));
  }
  tab.child(label(std::string(i18n::t(lang, "settings.language")))).child(std::move(lang_list));

  // The four switches.
  for (int64_t i = 0; i < 4; ++i) {
    tab.child(settings_row(std::string(i18n::t(lang, kGeneralToggles[i])),
                  settings_switch(ui::ElementId("gen-toggle", i), general_flag(v, i), theme(14))
                      .on_click(view_click(cx, [i](RootView& view, ui::Window&, RootCx& c) {
                        // Looked up again at the click: the switch was drawn from a copy of the
                        // value, and this needs the field itself.
                        bool& flag = general_flag(view, i);
                        flag = !flag;
                        // Feature telemetry stops (or resumes) at once, not after a restart.
                        if (i == 3) feature_track::ENABLED.store(flag);
                        view.persist_settings();
                        c.notify();
                      }))));
  }

  // Remote access.
  tab.child(settings_row(std::string(i18n::t(lang, "settings.remote_access_label")),
                settings_switch("toggle-remote-access", v.model.remote_access, theme(14))
                    .on_click(view_click(cx, [calls](RootView& view, ui::Window&, RootCx& c) {
                      // The callbacks were captured by copy, since the reference passed to this
                      // function may not last until the click.
                      toggle_remote_access(view, calls);
                      c.notify();
                    }))));
  tab.child(paired_devices_list(v, cx, calls));

  // Workspace tabs.
  auto ws = ui::div().flex().flex_col().gap(ui::rem(0.5)).border_t(ui::px(1)).border_color(theme(11)).pt(
      ui::rem(0.5));
  ws.mt(ui::rem(0.5));
  ws.child(ui::div()
               .text_size(ui::rem(0.75))
               .text_color(theme(9))
               .child(std::string(i18n::t(lang, "settings.ws_tabs_label"))));
  const auto& open = v.model.workspace_tabs_open;
  for (const auto& [t, key] : kWorkspaceTabs) {
    // Whether a tab is on comes from its presence in the open list; the model keeps no separate
    // flag that is read here.
    const bool on = std::find(open.begin(), open.end(), t) != open.end();
    ws.child(settings_row(std::string(i18n::t(lang, key)),
                 settings_switch(ui::ElementId("ws-tab-toggle", static_cast<int64_t>(t)), on, theme(14))
                     .on_click(view_click(cx, [t](RootView& view, ui::Window&, RootCx& c) {
                       view.model.toggle_workspace_tab(t);
                       view.persist_settings();
                       c.notify();
                     }))));
  }
  tab.child(std::move(ws));

  // Version and update.
  tab.child(ui::div()
                .id("settings-version")
                .flex()
                .flex_row()
                .items_center()
                .justify_between()
                .child(label(std::string(i18n::t(lang, "settings.version")) + " v" + std::string(updater::kRunningVersion)))
                .child(update_control(v, cx)));

  // Support.
  const std::string email(i18n::kSupportEmail);
  tab.child(settings_row(std::string(i18n::t(lang, "settings.support")), ui::div()
                               .id("cs-email")
                               .text_size(ui::rem(0.875))
                               .text_color(theme(14))
                               .cursor_pointer()
                               .hover([](ui::Style& s) { s.opacity(0.8f); })
                               .on_click(view_click(cx, [email](RootView&, ui::Window&, RootCx&) {
                                 // The handler owns its copy of the address, the same string that
                                 // the row displays.
                                 open_url("mailto:" + email);
                               }))
                               .child("\u2709 " + email)));
  return tab;
}

}  // namespace brackwin::settings_views
