#pragma once
// The 14 colour themes, the process-wide current theme, and the colours of the
// permission-mode chip.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brackwin_core::theme {

// Each channel a multiple of 1/255.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;

  static constexpr Rgba hex(uint32_t rrggbbaa) {
    return Rgba{static_cast<float>((rrggbbaa >> 24) & 0xFF) / 255.0f,
                static_cast<float>((rrggbbaa >> 16) & 0xFF) / 255.0f,
                static_cast<float>((rrggbbaa >> 8) & 0xFF) / 255.0f,
                static_cast<float>(rrggbbaa & 0xFF) / 255.0f};
  }
  constexpr Rgba with_alpha(uint8_t alpha) const {
    return Rgba{r, g, b, static_cast<float>(alpha) / 255.0f};
  }
  bool operator==(const Rgba&) const = default;
};

inline constexpr size_t kSlotCount = 25;

// The 25 colour slots in their fixed order.
struct Palette {
  Rgba bg;                   // window background
  Rgba surface;              // raised panel
  Rgba surface_alt;          // secondary panel
  Rgba overlay_subtle;       // faint overlay
  Rgba overlay_accent;       // stronger accent-tinted fill
  Rgba overlay_accent_soft;  // weaker accent-tinted fill
  Rgba text;
  Rgba text_secondary;
  Rgba text_muted;
  Rgba text_faint;
  Rgba border;               // accent-tinted border
  Rgba border_strong;        // opaque border and outline
  Rgba card;
  Rgba neutral;
  Rgba accent;
  Rgba on_accent;            // text on the accent
  Rgba error;
  Rgba success;
  Rgba warning;
  Rgba info;
  Rgba accent_text;          // accent used for text
  Rgba diff_added;
  Rgba success_bg;           // translucent positive fill, behind added diff lines
  Rgba error_bg;             // translucent negative fill, behind removed diff lines
  Rgba backdrop;             // behind modal dialogs

  std::array<Rgba, kSlotCount> slots() const;
};

struct Theme {
  std::string_view id;     // stored in the settings
  std::string_view label;  // shown in the settings
  Palette colors;
  bool light = false;
};

inline constexpr size_t kThemeCount = 14;

const std::array<Theme, kThemeCount>& themes();

// Exact id match; an unknown id selects "dark" (index 0).
void set_theme(std::string_view id);
// min(stored index, 13).
size_t current_index();
const Theme& current();

// Raised whenever the current theme changes, so that every window of the process can
// see that the colours its caches were filled with are stale. Only the theme setting's
// handler raises it, after `set_theme`.
uint64_t generation();
void bump_generation();

// Permission chip of `kind`: (text, background, border). Kind 0 info, 2 success, 3 and
// above warning, each as (C, C at alpha 31/255, C at alpha 89/255); kind 1 is
// (text_muted, overlay_accent, border_strong) unchanged.
struct ChipColors {
  Rgba text;
  Rgba background;
  Rgba border;
  bool operator==(const ChipColors&) const = default;
};
ChipColors perm_chip(unsigned kind);

namespace detail {
// Stores a raw index, as set_theme does after its lookup.
void store_index(size_t index);
}  // namespace detail

}  // namespace brackwin_core::theme
