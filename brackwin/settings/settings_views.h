#pragma once
// What goes inside the window's settings, help, onboarding and palette layers: the
// settings modal with its four tabs, the help sections (shared with the onboarding
// guide), the guide's steps and the palette's rows. Every view is rebuilt from the
// window state at each render; a control that changes a preference saves it through
// `RootView::persist_settings` and asks for a re-render. Everything runs on the UI
// thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brackwin/relay_node/paired_devices.h"
#include "brackwin/root_view.h"
#include "brackwin_core/trust_refusals.h"

namespace brackwin::settings_views {

// The tabs of the settings modal, by `AppState::settings_page`.
inline constexpr uint8_t kTabGeneral = 0;
inline constexpr uint8_t kTabModels = 1;
inline constexpr uint8_t kTabShortcuts = 2;
inline constexpr uint8_t kTabAccount = 3;

// The font sizes the General tab keeps to.
inline constexpr float kMinFontPx = 11;
inline constexpr float kMaxFontPx = 24;

// What the remote-access switch calls when it turns on. Production: the relay node's
// `spawn_wanted`, which answers with the refusal of an untrusted device list; tests
// count the starts.
struct SettingsCalls {
  std::function<std::optional<brackwin_core::trust::Refusal>()> start_node;
  // The paired devices as relay_peers.json lists them, and the removal of one.
  std::function<std::vector<relay_node::PairedDevice>()> paired_devices;
  std::function<void(const relay::quic::PublicKey&)> remove_device;
};

// Assigns the settings, help, onboarding and palette-row entries of the table.
void install_settings_views(Neighbours& n, SettingsCalls calls = {});

// The whole layer: backdrop, panel, header, tab column and the selected tab.
ui::AnyElement render_settings(RootView& v, ui::Window& w, RootCx& cx, const SettingsCalls& calls);
ui::AnyElement render_settings_general(RootView& v, ui::Window& w, RootCx& cx, const SettingsCalls& calls);
ui::AnyElement render_settings_models(RootView& v, RootCx& cx);
ui::AnyElement render_settings_shortcuts(RootView& v, RootCx& cx);
// The shortcuts that cannot be rebound, as (label key, chord text), in the order every
// list shows them: the settings' Shortcuts tab, Help and the onboarding guide.
std::vector<std::pair<std::string_view, std::string>> fixed_shortcuts(const RootView& v);
ui::AnyElement render_settings_account(RootView& v, RootCx& cx);

// A settings row: the label at the left (0.875 rem, theme colour 7), the control at
// the right.
ui::Div settings_row(std::string label, ui::AnyElement control);

// The switch of the settings rows: 38 × 22 px, the knob at the right while on.
// `on_track`: the track's colour while on.
ui::Div settings_switch(ui::ElementId id, bool on, ui::Rgba on_track);

// The translation key of a rebindable action's label ("kb.palette", ...).
std::string_view shortcut_label_key(brackwin_core::keybind::KeyAction action);

// ---- Help sections ----
ui::AnyElement help_section_title(std::string text);
// A label and, at the right, its value in a small key box (the fixed shortcut rows
// of the settings look the same).
ui::AnyElement help_kv_row(std::string label, std::string value);
ui::AnyElement render_help_modes(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_help_shortcuts(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_help_rulebook(RootView& v, ui::Window& w, RootCx& cx);

// ---- Onboarding ----
ui::AnyElement render_onboarding(RootView& v, ui::Window& w, RootCx& cx);

// ---- Palette ----
ui::AnyElement palette_row(RootView& v, size_t position, size_t command, size_t selected, RootCx& cx);

// ---- Handlers shared by the views and their tests ----
// Sets the process-wide theme of row `index`, marks every window's render caches stale
// and redraws every window; saves.
void choose_theme(RootView& v, size_t index, RootCx& cx);
// Flips the remote-access preference, saves, starts the node when it turned on (a
// refused device list is said in a toast) and tells the node whether paired devices
// may use it.
void toggle_remote_access(RootView& v, const SettingsCalls& calls);

}  // namespace brackwin::settings_views
