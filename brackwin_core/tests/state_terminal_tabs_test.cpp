// The terminal panel's tab labels: "＋" and "✕" over the application model.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "brackwin_core/state.h"

namespace brackwin_core::state {
namespace {

// One row: the first three values are written into the state, act runs, and the want_ values are
// compared. The active value is an index, and 0 with an empty list points at no tab.
struct TabCase {
  const char* why;
  std::vector<std::string> tabs;
  size_t active;
  bool shown;
  std::function<void(AppState&)> act;
  std::vector<std::string> want_tabs;
  size_t want_active;
  bool want_shown;
};

TEST(TerminalTabs, AddAndClose) {
  const auto add = [](AppState& s) { s.add_terminal_tab(); };
  // The index is captured by value because the returned lambda outlives this call.
  const auto close = [](size_t i) { return [i](AppState& s) { s.close_terminal_tab(i); }; };
  // Closing below the active index shifts it down, 2 to 1, so "c" stays active; closing the active
  // middle tab keeps index 1, which now means "c". Labels use the count after appending, so they
  // can repeat and can't identify a tab: with only "zsh 2" left, the next is "zsh 2" again.
  const std::vector<TabCase> cases = {
      {"add numbers by the count after appending, activates and shows", {"zsh"}, 0, false, add,
       {"zsh", "zsh 2"}, 1, true},
      {"closing the first then adding repeats a label", {"zsh", "zsh 2"}, 0, true,
       [](AppState& s) {
         s.close_terminal_tab(0);
         s.add_terminal_tab();
       },
       {"zsh 2", "zsh 2"}, 1, true},
      {"closing the active last tab activates the one before", {"zsh", "zsh 2"}, 1, true, close(1), {"zsh"}, 0, true},
      {"closing a tab before the active one keeps the active label", {"a", "b", "c"}, 2, true, close(0), {"b", "c"}, 1,
       true},
      {"closing a tab after the active one keeps the index", {"a", "b", "c"}, 0, true, close(2), {"a", "b"}, 0, true},
      {"closing the active middle tab activates the next label", {"a", "b", "c"}, 1, true, close(1), {"a", "c"}, 1,
       true},
      {"closing the only tab hides the panel", {"zsh"}, 0, true, close(0), {}, 0, false},
      {"an index past the end changes nothing", {"zsh", "zsh 2"}, 1, true, close(2), {"zsh", "zsh 2"}, 1, true},
      {"adding after every tab closed starts again at zsh 1", {}, 0, false, add, {"zsh 1"}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    AppState s;
    s.terminal_tabs = c.tabs;
    s.terminal_tab = c.active;
    s.terminal_open = c.shown;
    c.act(s);
    EXPECT_EQ(s.terminal_tabs, c.want_tabs);
    EXPECT_EQ(s.terminal_tab, c.want_active);
    EXPECT_EQ(s.terminal_open, c.want_shown);
  }
}

TEST(TerminalTabs, LabelsTakeTheShellsName) {
  AppState s;
  // With just the starting tab present, the new name replaces its label.
  s.set_terminal_name("bash");
  EXPECT_EQ(s.terminal_tabs, std::vector<std::string>{"bash"});
  s.add_terminal_tab();
  s.add_terminal_tab();
  EXPECT_EQ(s.terminal_tabs, (std::vector<std::string>{"bash", "bash 2", "bash 3"}));
  // Tabs the user already has keep their labels; an empty name changes nothing.
  s.set_terminal_name("fish");
  s.set_terminal_name("");
  EXPECT_EQ(s.terminal_tabs, (std::vector<std::string>{"bash", "bash 2", "bash 3"}));
  s.add_terminal_tab();
  // The name is remembered even when existing labels stay put, and the empty name didn't erase it:
  // the fourth tab takes "fish" and the count 4.
  EXPECT_EQ(s.terminal_tabs.back(), "fish 4");
}

}  // namespace
}  // namespace brackwin_core::state
