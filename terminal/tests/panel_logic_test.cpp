#include "terminal/panel_logic.h"

#include <gtest/gtest.h>

#include "terminal/keys.h"
#include "terminal/screen_model.h"
#include "testsupport/testsupport.h"

namespace terminal {
namespace {

TEST(KeystrokeToBytes, Table) {
  struct Case {
    KeyPress key;
    std::optional<std::string> want;
  };
  auto ctrl = [](std::string k) { return KeyPress{std::move(k), std::nullopt, true}; };
  auto named = [](std::string k) { return KeyPress{std::move(k), std::nullopt}; };
  const Case cases[] = {
      {ctrl("a"), "\x01"},
      {ctrl("Z"), "\x1a"},
      {KeyPress{"c", std::nullopt, true, false, true}, "\x03"},
      {named("escape"), "\x1b"},
      {named("backspace"), "\x7f"},
      {named("enter"), "\r"},
      {ctrl("enter"), "\r"},
      {named("space"), " "},
      {named("tab"), "\t"},
      {KeyPress{"tab", std::nullopt, false, false, true}, "\t"},
      {named("up"), "\x1b[A"},
      {named("down"), "\x1b[B"},
      {named("right"), "\x1b[C"},
      {named("left"), "\x1b[D"},
      {named("home"), "\x1b[H"},
      {named("end"), "\x1b[F"},
      {KeyPress{"e", "\xc3\xa9"}, "\xc3\xa9"},
      {KeyPress{"b", "b", false, true}, "b"},
      {ctrl("["), std::nullopt},
      {named("f5"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keystroke_to_bytes(c.key), c.want) << c.key.key << " ctrl=" << c.key.ctrl;
  }
}

TEST(PanelColours, PaletteTable) {
  struct Case {
    uint8_t index;
    Rgb want;
  };
  const Case cases[] = {
      {0, {0, 0, 0}},       {1, {0xcc, 0, 0}},       {15, {0xee, 0xee, 0xec}},
      {16, {0, 0, 0}},      {21, {0, 0, 0xff}},      {196, {0xff, 0, 0}},
      {231, {255, 255, 255}}, {232, {8, 8, 8}},      {255, {0xee, 0xee, 0xee}},
  };
  for (const Case& c : cases) EXPECT_EQ(palette_color(TermColor::indexed(c.index)), c.want) << int(c.index);
  EXPECT_EQ(palette_color(TermColor::rgb(1, 2, 3)), (Rgb{1, 2, 3}));
  EXPECT_EQ(palette_color(TermColor::default_color()), std::nullopt);
}

TEST(PanelColours, RunsJoinSameKindAndValue) {
  ScreenModel m(2, 6);
  m.feed("\x1b[31mab\x1b[38;2;204;0;0mc\x1b[0mde");
  auto runs = color_runs(m.snapshot(), 0);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (ColorRun{"ab", TermColor::indexed(1)}));
  EXPECT_EQ(runs[1], (ColorRun{"c", TermColor::rgb(204, 0, 0)}));
  EXPECT_EQ(runs[2], (ColorRun{"de ", TermColor::default_color()}));
}

TEST(PasteText, LineEndsBecomeCarriageReturns) {
  EXPECT_EQ(paste_text("a\r\nb\nc\r"), "a\rb\rc\r");
  EXPECT_EQ(paste_text("\n\r\n\r"), "\r\r\r");
  EXPECT_EQ(strip_paste_markers("x\x1b[201~echo pwned\n"), "xecho pwned\n");
  EXPECT_EQ(strip_paste_markers("\x1b[20\x1b[201~0~a"), "a");
}

TEST(SelectionText, RowsJoinedAndTrimmed) {
  ScreenModel m(3, 10);
  m.feed("x\r\n\r\ny  ");
  TermSnapshot snap = m.snapshot();
  EXPECT_EQ(selection_text(snap, 5, 0), "x\n\ny");
  EXPECT_EQ(selection_text(snap, 0, 2), "x\n\ny");
  EXPECT_EQ(selection_text(snap, 2, 2), "y");

  ScreenModel blank(3, 10);
  EXPECT_EQ(selection_text(blank.snapshot(), 0, 2), std::nullopt);
}

TEST(WheelScroll, Table) {
  struct Case {
    double delta;
    WheelUnit unit;
    int64_t want;
  };
  const Case cases[] = {
      {0.2, WheelUnit::Lines, 3},   {2.5, WheelUnit::Lines, 9},  {40, WheelUnit::Pixels, 9},
      {0, WheelUnit::Lines, -3},    {-1, WheelUnit::Lines, -3},  {-16, WheelUnit::Pixels, -3},
  };
  for (const Case& c : cases) EXPECT_EQ(wheel_scroll_delta(c.delta, c.unit), c.want) << c.delta;
}

TEST(TerminalShell, EnvironmentChoice) {
  {
    testsupport::ScopedEnv shell("SHELL", "/bin/bash");
    EXPECT_EQ(terminal_shell(), "/bin/bash");
  }
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("\xff/sh")}) {
    testsupport::ScopedEnv shell("SHELL", value);
    std::string want = ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh";
    EXPECT_EQ(terminal_shell(), want);
  }
}

}  // namespace
}  // namespace terminal
