// vttest through our terminal and through tmux with the same keys: the screens that
// both emulators support are equal.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "terminal/pty_terminal.h"
#include "terminal/tests/pty_test_util.h"
#include "terminal/tests/tmux_oracle.h"
#include "testsupport/testsupport.h"

namespace terminal {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::shell_quote;

// Compare demands equal rows from both emulators, OursOriginMode looks only at our last row, and
// Skip waits for the screen without judging it.
enum class Check { Compare, Skip, OursOriginMode };

struct Step {
  const char* keys;
  Check check;
  const char* label;
};

bool settled(const std::vector<std::string>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const std::string& r) {
    return r.find("Push <RETURN>") != std::string::npos || r.find("Enter choice number") != std::string::npos;
  });
}

TEST(Vttest, ScreensEqualTmux) {
  REQUIRE_PEER("tmux");
  REQUIRE_PEER("vttest");
  testsupport::TempDir dir;
  testing::TmuxOracle tmux;
  fs::path ours_script = dir / "ours.sh";
  testsupport::write_file(ours_script, "#!/bin/sh\nexport LANG=C.UTF-8\nexec vttest\n");
  ::chmod(ours_script.c_str(), 0755);
  fs::path tmux_script = dir / "tmux.sh";
  testsupport::write_file(tmux_script, tmux.wait_go() + "\nexport TERM=xterm-256color LANG=C.UTF-8\nunset TMUX\nexec vttest\n");
  tmux.start("sh " + shell_quote(tmux_script.string()), 24, 80);
  auto spawned = PtyTerminal::spawn(ours_script.string(), dir.path().string(), 24, 80);
  // Ends the test here on failure, before the result is dereferenced below.
  ASSERT_TRUE(spawned.ok()) << spawned.error().chain();
  PtyTerminal& term = *spawned;
  tmux.go();

  // No keys for the first step: vttest draws its main menu on starting.
  std::vector<Step> steps = {{"", Check::Compare, "main menu"}};
  // Screens are numbered from 1. The first is reached by the menu choice, the others by RETURN,
  // and one more RETURN leads back to the main menu. So the call for menu 2 adds 16 steps: 15
  // screens, of which 11 gets the origin check, and the menu.
  auto add = [&](const char* first, int screens, const char* menu, std::vector<int> compared, int origin_screen) {
    for (int s = 1; s <= screens; ++s) {
      Check check = std::find(compared.begin(), compared.end(), s) != compared.end() ? Check::Compare : Check::Skip;
      // An origin_screen of 0 matches nothing, since s starts at 1.
      if (s == origin_screen) check = Check::OursOriginMode;
      steps.push_back({s == 1 ? first : "\r", check, menu});
    }
    steps.push_back({"\r", Check::Compare, "main menu"});
  };
  add("1\r", 6, "menu 1", {1, 5, 6}, 0);
  add("2\r", 15, "menu 2", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14}, 11);
  add("8\r", 14, "menu 8", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0);

  std::vector<std::string> ours_prev, theirs_prev;
  int screen = 0;
  std::string menu;
  for (const Step& step : steps) {
    // The count restarts when the label changes, so failure traces use the same numbers as the
    // lists above.
    if (menu != step.label) screen = 0;
    menu = step.label;
    ++screen;
    if (*step.keys) {
      term.write(step.keys);
      tmux.send_keys("-l " + shell_quote(step.keys));
    }
    // Each side has drawn the new screen once its prompt shows on a changed screen
    // (vttest prints the prompt last). Two screens with equal text fall back to the
    // time-out of this wait.
    std::vector<std::string> ours, theirs;
    testing::eventually(
        [&] {
          ours = testing::display_rows(term.snapshot());
          return settled(ours) && ours != ours_prev;
        },
        3s);
    testing::eventually(
        [&] {
          theirs = tmux.rows();
          // Brings the list to the 24 rows of the terminal, so that a differing row count alone
          // cannot make the comparison fail.
          theirs.resize(24);
          return settled(theirs) && theirs != theirs_prev;
        },
        3s);
    SCOPED_TRACE(::testing::Message() << menu << " screen " << screen);
    if (step.check == Check::Compare) {
      // Reads both sides again until they agree; the lambda captures by reference, so a failure
      // prints the last rows read.
      testing::eventually([&] {
        ours = testing::display_rows(term.snapshot());
        theirs = tmux.rows();
        theirs.resize(24);
        return ours == theirs;
      }, 5s);
      EXPECT_EQ(ours, theirs);
    } else if (step.check == Check::OursOriginMode) {
      EXPECT_NE(ours.back().find("This line should be at the bottom of the screen"), std::string::npos)
          << ::testing::PrintToString(ours);
    }
    // Kept for skipped screens too, or the next wait could take the old screen for the new one.
    ours_prev = ours;
    theirs_prev = theirs;
  }
  // The last step ended at the main menu, where 0 exits vttest.
  term.write("0\r");
}

}  // namespace
}  // namespace terminal
