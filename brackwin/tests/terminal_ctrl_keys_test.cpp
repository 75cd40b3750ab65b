// The terminal with the keyboard, as a Linux user types: plain Ctrl chords go to the
// program in a real pty, Ctrl+Shift+C and Ctrl+Shift+V copy and paste, window chords
// take Shift, Ctrl+` hides the panel; Super chords stay the window's.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "brackwin/tests/harness.h"
#include "brackwin_settings/settings.h"
#include "terminal/pty_terminal.h"

namespace brackwin {
namespace {

using testing::key_event;
using testing::WindowHarness;

class TerminalCtrlKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
    std::filesystem::remove(brackwin_settings::default_settings_file());
    w = h.open_main();
    h.with_view(w, [](RootView& v, RootCx&) {
      v.settings.onboarding = false;
      auto term = terminal::PtyTerminal::spawn("/bin/sh", std::nullopt, 24, 80);
      ASSERT_TRUE(term.ok());
      v.workbench.terminal.emplace(std::move(*term));
      v.model.terminal_open = true;
      v.model.composer_focus = false;
      v.model.editor_focus = false;
      v.workbench.terminal_focus = true;  // its output was clicked last
    });
  }
  RootView& v() { return h.view(w); }
  void press(std::string_view chord) {
    w->dispatch_key_down(key_event(chord));
    h.app().run_until_idle();
  }
  void line(const std::string& text) {
    h.with_view(w, [&](RootView& view, RootCx&) { view.workbench.terminal->write(text + "\n"); });
  }
  std::string screen() {
    const auto snap = v().workbench.terminal->snapshot();
    std::string text;
    for (uint16_t r = 0; r < snap.rows; ++r) {
      for (uint16_t c = 0; c < snap.cols; ++c) text += snap.at(r, c).contents;
      text += "\n";
    }
    return text;
  }
  // The screen row showing `text`, once the shell has printed it.
  std::optional<uint32_t> wait_row(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      const std::string s = screen();
      const size_t at = s.find(text);
      if (at != std::string::npos) return static_cast<uint32_t>(std::count(s.begin(), s.begin() + at, '\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "never shown: " << text << "\n" << screen();
    return std::nullopt;
  }

  WindowHarness h;
  ui::Window* w = nullptr;
};

TEST_F(TerminalCtrlKeys, CtrlCInterruptsTheProgramAndThePromptReturns) {
  line("echo started-$((20+1)); sleep 100; echo after-sleep");
  ASSERT_TRUE(wait_row("started-21"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // sleep is running
  press("ctrl+c");
  // The interrupted list stops: the shell reads the next line at once.
  line("echo back-$((40+2))");
  ASSERT_TRUE(wait_row("back-42"));
  EXPECT_EQ(screen().find("after-sleep\n"), std::string::npos);
  EXPECT_FALSE(v().model.file_picker_open);
}

TEST_F(TerminalCtrlKeys, CtrlShiftCCopiesTheSelectedRowAndCtrlShiftVPastesIt) {
  line("echo copy-$((3*11))");
  const auto row = wait_row("copy-33");
  ASSERT_TRUE(row);
  h.with_view(w, [&](RootView& view, RootCx&) { view.workbench.term_selection = TerminalRowSelection{*row, *row}; });
  press("ctrl+shift+c");
  const auto copied = h.app().clipboard().read_text();
  ASSERT_TRUE(copied);
  // The output row (a prompt may share it), without the echoed command.
  EXPECT_TRUE(copied->ends_with("copy-33")) << *copied;
  EXPECT_EQ(copied->find("echo"), std::string::npos) << *copied;
  h.app().clipboard().write_text("echo pasted-$((5+5))");
  press("ctrl+shift+v");
  press("enter");
  EXPECT_TRUE(wait_row("pasted-10"));
}

TEST_F(TerminalCtrlKeys, WindowChordsTakeShiftAndPlainCtrlStaysWithTheProgram) {
  press("ctrl+p");  // the program's
  EXPECT_FALSE(v().model.file_picker_open);
  // Ctrl+Shift+P is the palette here too; the picker's own chord is Ctrl+Shift+O.
  press("ctrl+shift+p");
  EXPECT_TRUE(v().model.palette_open);
  EXPECT_FALSE(v().model.file_picker_open);
  press("escape");
  EXPECT_FALSE(v().model.palette_open);
  press("ctrl+shift+o");
  EXPECT_TRUE(v().model.file_picker_open);
  press("escape");
  EXPECT_FALSE(v().model.file_picker_open);
  press("ctrl+shift+f");
  EXPECT_TRUE(v().model.search_open);
  EXPECT_TRUE(v().model.search_terminal);
  press("escape");
  const bool left = v().model.left_panel_open;
  press("ctrl+b");
  EXPECT_EQ(v().model.left_panel_open, left);
  press("ctrl+shift+b");
  EXPECT_NE(v().model.left_panel_open, left);
  // Super is the window's without Shift.
  press("super+p");
  EXPECT_TRUE(v().model.file_picker_open);
  press("escape");
  // Ctrl+` hides the panel.
  press("ctrl+`");
  EXPECT_FALSE(v().model.terminal_open);
}

}  // namespace
}  // namespace brackwin
