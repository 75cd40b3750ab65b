/*
 * Checks the built-in theme table and the shared theme selection on top of it. The table tests
 * read themes() by position and compare ids, labels, light flags and colours with values spelled
 * out here, so the order of the table is part of what they pin. The selection tests go through
 * set_theme, whose choice current(), current_index() and perm_chip() read afterwards. Both of
 * these end by selecting dark, so that their choice does not leak into a later test.
 */
#include "brackwin_core/theme.h"

#include <gtest/gtest.h>

#include <set>

namespace brackwin_core::theme {
namespace {

TEST(Theme, IdsLabelsAndLightFlags) {
  const std::vector<std::tuple<std::string, std::string, bool>> table = {
      {"dark", "Dark", false},           {"light", "Light", true},
      {"brackwin", "Brackwin", false},   {"carbon", "Carbon", false},
      {"circuit", "Circuit", false},     {"ember", "Ember", false},
      {"ruby", "Ruby", false},           {"paper", "Paper", true},
      {"nord", "Nord", false},           {"mocha", "Catppuccin Mocha", false},
      {"gruvbox", "Gruvbox", false},     {"tokyonight", "Tokyo Night", false},
      {"rosepine", "Rosé Pine", false},  {"latte", "Catppuccin Latte", true},
  };
  // Fatal, because the loop below indexes themes() with positions taken from this table.
  ASSERT_EQ(themes().size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& [id, label, light] = table[i];
    SCOPED_TRACE(id);
    EXPECT_EQ(themes()[i].id, id);
    EXPECT_EQ(themes()[i].label, label);
    EXPECT_EQ(themes()[i].light, light);
  }
}

TEST(Theme, ReferencePalettes) {
  // Each pair is the dark and the light value of one slot, in the order slots() returns them. The
  // last byte is alpha: 0xFFFFFF08 is white at 8/255.
  const std::vector<std::pair<uint32_t, uint32_t>> slots = {
      {0x101010FF, 0xF8F8F8FF}, {0x1E1E1EFF, 0xF3F3F3FF}, {0x121212FF, 0xFCFCFCFF},
      {0xFFFFFF08, 0x00000008}, {0xFFFFFF14, 0x0000000D}, {0xFFFFFF0D, 0x0000000F},
      {0xFFFFFFE6, 0x171717FF}, {0xFFFFFF9E, 0x6F6F6FFF}, {0xFFFFFF6C, 0x808080FF},
      {0xFFFFFF48, 0xA8A8A8FF}, {0xFFFFFF32, 0x00000029}, {0x282828FF, 0xD8D8D8FF},
      {0x202020FF, 0xE8E8E8FF}, {0x7E7E7EFF, 0x6F6F6FFF}, {0xFFD000FF, 0xFFD000FF},
      {0x000000E8, 0x000000E8}, {0xF2555AFF, 0xE5484DFF}, {0x3FB950FF, 0x2DA44EFF},
      {0xE3B341FF, 0xB07D10FF}, {0x56B6C2FF, 0x318795FF}, {0xFFD000FF, 0xC89400FF},
      {0x73C990FF, 0x2DA44EFF}, {0x2DA44E22, 0x2DA44E1A}, {0xE5484D22, 0xE5484D1A},
      {0x000000A6, 0x000000A6},
  };
  const auto dark = themes()[0].colors.slots();
  const auto light = themes()[1].colors.slots();
  ASSERT_EQ(slots.size(), kSlotCount);
  for (size_t i = 0; i < kSlotCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(dark[i], Rgba::hex(slots[i].first));
    EXPECT_EQ(light[i], Rgba::hex(slots[i].second));
  }
  EXPECT_EQ(themes()[0].colors.info, Rgba::hex(0x56B6C2FF));  // named fields follow slot order
}

TEST(Theme, OtherPalettesFollowTheAccentPattern) {
  // Starts at 2 because the first two themes are compared slot by slot in the test above.
  for (size_t i = 2; i < kThemeCount; ++i) {
    const Theme& t = themes()[i];
    SCOPED_TRACE(t.id);
    const Rgba accent = t.colors.accent;
    for (const Rgba& tinted : {t.colors.overlay_accent, t.colors.overlay_accent_soft, t.colors.border}) {
      // Raising both alphas to 255 leaves only the colour channels to differ. The tint must be the
      // accent itself, at an alpha below 0.3: 0x33 is 51/255, or 0.2.
      EXPECT_EQ(tinted.with_alpha(255), accent.with_alpha(255));
      EXPECT_LT(tinted.a, 0.3f);
    }
    const Rgba on = t.colors.on_accent;
    if (t.id == "paper" || t.id == "latte") {
      EXPECT_EQ(on, Rgba::hex(0xFFFFFFFF));
      EXPECT_EQ(t.colors.backdrop, Rgba::hex(0x00000073));
    } else {
      // Channels run from 0 to 1, so a sum below 0.3 means nearly black.
      EXPECT_LT(on.r + on.g + on.b, 0.3f);
      EXPECT_EQ(t.colors.backdrop, Rgba::hex(0x000000A6));
    }
  }
  EXPECT_EQ(themes()[3].colors.accent, Rgba::hex(0x7DD3FCFF));
  EXPECT_EQ(themes()[3].colors.overlay_accent, Rgba::hex(0x7DD3FC18));
  EXPECT_EQ(themes()[3].colors.border, Rgba::hex(0x7DD3FC33));
}

TEST(Theme, SetThemeAndClamp) {
  set_theme("latte");
  EXPECT_EQ(current_index(), 13u);
  set_theme("nord");
  EXPECT_EQ(current().id, "nord");
  // Ids are matched with case, so "Dark" is unknown and selects index 0. With nord chosen just
  // before, this also shows that an unknown id does not keep the previous theme.
  set_theme("Dark");
  EXPECT_EQ(current_index(), 0u);
  set_theme("light");
  EXPECT_EQ(current_index(), 1u);
  // Stores an index past the end directly; reading clamps it to the last of the 14 themes, index
  // 13.
  detail::store_index(99);
  EXPECT_EQ(current_index(), 13u);
  EXPECT_EQ(current().id, "latte");
  set_theme("dark");
}

TEST(Theme, PermissionChip) {
  set_theme("dark");
  const Palette& c = themes()[0].colors;
  // Most chips derive from one base colour: the text at full strength, the background at alpha 31
  // (about 12%) and the border at 89 (about 35%).
  auto chip = [](const Rgba& base) { return ChipColors{base, base.with_alpha(31), base.with_alpha(89)}; };
  EXPECT_EQ(perm_chip(0), chip(c.info));
  EXPECT_EQ(perm_chip(0).background.a, 31.0f / 255.0f);
  EXPECT_EQ(perm_chip(1), (ChipColors{c.text_muted, c.overlay_accent, c.border_strong}));
  EXPECT_EQ(perm_chip(2), chip(c.success));
  EXPECT_EQ(perm_chip(3), chip(c.warning));
  // A value above 3 gets the same chip as 3.
  EXPECT_EQ(perm_chip(7), chip(c.warning));
  set_theme("light");
  EXPECT_EQ(perm_chip(2), chip(themes()[1].colors.success));
  set_theme("dark");
}

}  // namespace
}  // namespace brackwin_core::theme
