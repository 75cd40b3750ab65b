/*
 * Holds the fixed theme table and the process-wide choice of theme. Palettes are built at compile
 * time, two written out in full and the rest expanded from short specs by dark_theme and
 * light_theme. The choice is an atomic index into that table: set_theme looks an id up and stores
 * its index, and current() clamps the index and returns the entry. A separate atomic counter tells
 * caches that colours have changed; set_theme doesn't raise it, so the caller has to call
 * bump_generation afterwards.
 */
#include "brackwin_core/theme.h"

#include <algorithm>
#include <atomic>

namespace brackwin_core::theme {

namespace {

// Keeps the tables short. The lowest byte is alpha, so a plain 0xRRGGBB value would be read with
// its channels shifted.
constexpr Rgba H(uint32_t rrggbbaa) { return Rgba::hex(rrggbbaa); }

// The two reference palettes, slot by slot.
constexpr Palette kDark{
    H(0x101010FF), H(0x1E1E1EFF), H(0x121212FF), H(0xFFFFFF08), H(0xFFFFFF14),
    H(0xFFFFFF0D), H(0xFFFFFFE6), H(0xFFFFFF9E), H(0xFFFFFF6C), H(0xFFFFFF48),
    H(0xFFFFFF32), H(0x282828FF), H(0x202020FF), H(0x7E7E7EFF), H(0xFFD000FF),
    H(0x000000E8), H(0xF2555AFF), H(0x3FB950FF), H(0xE3B341FF), H(0x56B6C2FF),
    H(0xFFD000FF), H(0x73C990FF), H(0x2DA44E22), H(0xE5484D22), H(0x000000A6),
};

// Values are matched to Palette members by position alone. This palette can't come from
// light_theme, which tints overlays and borders with the accent and makes on_accent white; here
// those overlays are translucent black, the accent is yellow and the text on it is dark.
constexpr Palette kLight{
    H(0xF8F8F8FF), H(0xF3F3F3FF), H(0xFCFCFCFF), H(0x00000008), H(0x0000000D),
    H(0x0000000F), H(0x171717FF), H(0x6F6F6FFF), H(0x808080FF), H(0xA8A8A8FF),
    H(0x00000029), H(0xD8D8D8FF), H(0xE8E8E8FF), H(0x6F6F6FFF), H(0xFFD000FF),
    H(0x000000E8), H(0xE5484DFF), H(0x2DA44EFF), H(0xB07D10FF), H(0x318795FF),
    H(0xC89400FF), H(0x2DA44EFF), H(0x2DA44E1A), H(0xE5484D1A), H(0x000000A6),
};

// The other themes share one pattern: fills and borders tinted with the accent, text
// as one base colour at falling alphas (dark) or as four greys (light).
struct DarkSpec {
  // Filled by position from 15 bare numbers in the theme table. Leaving one out still compiles:
  // later values each move up a field and the last becomes 0, which is transparent black. New
  // fields therefore need a matching value in each dark theme.
  uint32_t bg, surface, surface_alt, card, border_strong, neutral, text;
  uint32_t accent, on_accent, error, success, warning, info, accent_text, diff_added;
};

// Expands 15 values into 25 slots. The four text slots are one colour at alphas 0xE6, 0x9E, 0x6C
// and 0x48, roughly 90, 62, 42 and 28 percent, and the spec's own text alpha is dropped. The
// initialiser follows Palette's order, not the spec's: border_strong comes before card here, but
// after it in DarkSpec.
constexpr Palette dark_theme(const DarkSpec& s) {
  const Rgba accent = H(s.accent);
  const Rgba text = H(s.text);
  return Palette{
      H(s.bg), H(s.surface), H(s.surface_alt), H(0xFFFFFF08), accent.with_alpha(0x18),
      accent.with_alpha(0x0F), text.with_alpha(0xE6), text.with_alpha(0x9E), text.with_alpha(0x6C),
      text.with_alpha(0x48), accent.with_alpha(0x33), H(s.border_strong), H(s.card), H(s.neutral),
      accent, H(s.on_accent), H(s.error), H(s.success), H(s.warning), H(s.info), H(s.accent_text),
      H(s.diff_added), H(s.success).with_alpha(0x22), H(s.error).with_alpha(0x22), H(0x000000A6),
  };
}

// Has 17 values, also matched by position. Unlike DarkSpec it lists four separate text colours and
// has no on_accent, because light_theme fixes that to white.
struct LightSpec {
  uint32_t bg, surface, surface_alt, card, border_strong, neutral;
  uint32_t text, text_secondary, text_muted, text_faint;
  uint32_t accent, error, success, warning, info, accent_text, diff_added;
};

// Same slot order as dark_theme, with different constants: a black subtle overlay, a stronger
// border tint (0x40 against 0x33), weaker success and error fills (0x1A against 0x22) and a
// lighter backdrop, 0x73 or about 45 percent against 65.
constexpr Palette light_theme(const LightSpec& s) {
  const Rgba accent = H(s.accent);
  return Palette{
      H(s.bg), H(s.surface), H(s.surface_alt), H(0x00000008), accent.with_alpha(0x1A),
      accent.with_alpha(0x10), H(s.text), H(s.text_secondary), H(s.text_muted), H(s.text_faint),
      accent.with_alpha(0x40), H(s.border_strong), H(s.card), H(s.neutral), accent,
      H(0xFFFFFFFF), H(s.error), H(s.success), H(s.warning), H(s.info), H(s.accent_text),
      H(s.diff_added), H(s.success).with_alpha(0x1A), H(s.error).with_alpha(0x1A), H(0x00000073),
  };
}

// clang-format off
const std::array<Theme, kThemeCount> kThemes{{
    {"dark", "Dark", kDark, false},
    {"light", "Light", kLight, true},
    {"brackwin", "Brackwin", dark_theme({0x0E0E10FF, 0x1B1B1FFF, 0x111114FF, 0x1F1F24FF, 0x2A2A30FF, 0x7E7E86FF, 0xFFFFFFFF,
                                         0xFF7A1AFF, 0x140800E8, 0xF2555AFF, 0x3FB950FF, 0xE3B341FF, 0x56B6C2FF, 0xFF8F3DFF, 0x73C990FF}), false},
    {"carbon", "Carbon", dark_theme({0x0B0D10FF, 0x161A1FFF, 0x0F1215FF, 0x1A1F25FF, 0x252B33FF, 0x7A8591FF, 0xFFFFFFFF,
                                     0x7DD3FCFF, 0x04131BE8, 0xF87171FF, 0x4ADE80FF, 0xFBBF24FF, 0x38BDF8FF, 0x7DD3FCFF, 0x86EFACFF}), false},
    {"circuit", "Circuit", dark_theme({0x07110CFF, 0x0F1C15FF, 0x0A1510FF, 0x132219FF, 0x1C3226FF, 0x6E8C7CFF, 0xE8FFF2FF,
                                       0x39FF88FF, 0x00140AE8, 0xFF5C6CFF, 0x39FF88FF, 0xE6D35AFF, 0x4FD6E8FF, 0x5CFFA0FF, 0x7DFFB0FF}), false},
    {"ember", "Ember", dark_theme({0x140C09FF, 0x221511FF, 0x1A100CFF, 0x281914FF, 0x3A241CFF, 0x8C7268FF, 0xFFF4EEFF,
                                   0xFF6B35FF, 0x1A0800E8, 0xFF4D4DFF, 0x7BC67BFF, 0xFFB347FF, 0x6CB8D6FF, 0xFF8A5CFF, 0x8FD18FFF}), false},
    {"ruby", "Ruby", dark_theme({0x12080BFF, 0x1F1015FF, 0x170B0FFF, 0x251319FF, 0x381C25FF, 0x8C6C76FF, 0xFFF0F4FF,
                                 0xE0115FFF, 0x1A0008E8, 0xFF5A6EFF, 0x5CC98AFF, 0xF0B45AFF, 0x6EB6D8FF, 0xFF4D8DFF, 0x7ED6A0FF}), false},
    {"paper", "Paper", light_theme({0xF5F1E8FF, 0xEDE7DAFF, 0xFAF7F0FF, 0xE6DFD0FF, 0xD6CCB8FF, 0x7A7263FF,
                                    0x2B2A27FF, 0x5E5A52FF, 0x7A7466FF, 0xA39C8CFF,
                                    0x3B3A36FF, 0xC0392BFF, 0x2E7D32FF, 0xA66A00FF, 0x2F6F8FFF, 0x3B3A36FF, 0x2E7D32FF}), true},
    {"nord", "Nord", dark_theme({0x2E3440FF, 0x3B4252FF, 0x2B303BFF, 0x434C5EFF, 0x4C566AFF, 0x7B88A1FF, 0xECEFF4FF,
                                 0x88C0D0FF, 0x11151CE8, 0xBF616AFF, 0xA3BE8CFF, 0xEBCB8BFF, 0x81A1C1FF, 0x88C0D0FF, 0xA3BE8CFF}), false},
    {"mocha", "Catppuccin Mocha", dark_theme({0x1E1E2EFF, 0x313244FF, 0x181825FF, 0x45475AFF, 0x45475AFF, 0x7F849CFF, 0xCDD6F4FF,
                                               0xCBA6F7FF, 0x11111BE8, 0xF38BA8FF, 0xA6E3A1FF, 0xF9E2AFFF, 0x89DCEBFF, 0xCBA6F7FF, 0xA6E3A1FF}), false},
    {"gruvbox", "Gruvbox", dark_theme({0x282828FF, 0x3C3836FF, 0x1D2021FF, 0x504945FF, 0x504945FF, 0x928374FF, 0xEBDBB2FF,
                                       0xFABD2FFF, 0x141617E8, 0xFB4934FF, 0xB8BB26FF, 0xFE8019FF, 0x83A598FF, 0xFABD2FFF, 0xB8BB26FF}), false},
    {"tokyonight", "Tokyo Night", dark_theme({0x1A1B26FF, 0x24283BFF, 0x16161EFF, 0x292E42FF, 0x3B4261FF, 0x565F89FF, 0xC0CAF5FF,
                                               0x7AA2F7FF, 0x0F1019E8, 0xF7768EFF, 0x9ECE6AFF, 0xE0AF68FF, 0x7DCFFFFF, 0x7AA2F7FF, 0x9ECE6AFF}), false},
    {"rosepine", "Ros\xC3\xA9 Pine", dark_theme({0x191724FF, 0x1F1D2EFF, 0x16141FFF, 0x26233AFF, 0x403D52FF, 0x6E6A86FF, 0xE0DEF4FF,
                                                 0xEBBCBAFF, 0x12101AE8, 0xEB6F92FF, 0x9CCFD8FF, 0xF6C177FF, 0xC4A7E7FF, 0xEBBCBAFF, 0x9CCFD8FF}), false},
    {"latte", "Catppuccin Latte", light_theme({0xEFF1F5FF, 0xE6E9EFFF, 0xF5F6F9FF, 0xDCE0E8FF, 0xCCD0DAFF, 0x7C7F93FF,
                                               0x4C4F69FF, 0x5C5F77FF, 0x7C7F93FF, 0x9CA0B0FF,
                                               0x8839EFFF, 0xD20F39FF, 0x40A02BFF, 0xDF8E1DFF, 0x209FB5FF, 0x8839EFFF, 0x40A02BFF}), true},
}};
// clang-format on

std::atomic<size_t> g_current{0};
// Only a change in this number matters, not its value. A reader keeps the last one it saw and
// refreshes its colours when the two differ.
std::atomic<uint64_t> g_generation{0};

}  // namespace

// The order has to match the member order in Palette, since a reader of the array has only the
// position to tell slots apart. A new slot needs a member, an entry here and a larger kSlotCount.
std::array<Rgba, kSlotCount> Palette::slots() const {
  return {bg,         surface,     surface_alt,    overlay_subtle, overlay_accent, overlay_accent_soft,
          text,       text_secondary, text_muted,  text_faint,     border,         border_strong,
          card,       neutral,     accent,         on_accent,      error,          success,
          warning,    info,        accent_text,    diff_added,     success_bg,     error_bg,
          backdrop};
}

const std::array<Theme, kThemeCount>& themes() { return kThemes; }

// Index 0 is set before the search, so an id that matches nothing, including an empty one, falls
// back to the first table entry: "nord" gives 8, "Nord" gives 0. The first entry must therefore
// stay the dark default.
void set_theme(std::string_view id) {
  size_t index = 0;
  for (size_t i = 0; i < kThemes.size(); ++i) {
    if (kThemes[i].id == id) {
      index = i;
      break;
    }
  }
  // Relaxed order is enough because the index refers to a constant table. Ordering for other
  // threads comes from the bump that follows: whoever reads the new generation also sees this
  // store.
  g_current.store(index, std::memory_order_relaxed);
}

// store_index accepts any value, so the limit is applied on reading: 99 gives 13, the last theme.
// This keeps the lookup in current() inside the array.
size_t current_index() {
  return std::min(g_current.load(std::memory_order_relaxed), kThemeCount - 1);
}

// The reference stays valid for the life of the program but doesn't follow later theme changes, so
// call again after a switch rather than keeping it.
const Theme& current() { return kThemes[current_index()]; }

uint64_t generation() { return g_generation.load(std::memory_order_acquire); }
// The release half publishes the index stored just before, and pairs with the acquire load in
// generation(). Bumping before set_theme would let a window refresh with the old colours and then
// consider itself up to date.
void bump_generation() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

// The palette is fetched once, so the three colours belong to one theme even if another thread
// switches meanwhile. Kind 2 gives the success colour as text, about 12 percent of it as
// background and 35 percent as border; kind 7 falls through to warning.
ChipColors perm_chip(unsigned kind) {
  const Palette& c = current().colors;
  if (kind == 1) return {c.text_muted, c.overlay_accent, c.border_strong};
  const Rgba base = kind == 0 ? c.info : kind == 2 ? c.success : c.warning;
  return {base, base.with_alpha(31), base.with_alpha(89)};
}

namespace detail {
// Skips the id lookup, so a caller can store an index beyond the table; current_index then brings
// it back into range.
void store_index(size_t index) { g_current.store(index, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace brackwin_core::theme
