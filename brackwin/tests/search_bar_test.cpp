// In-pane search in a headless window: the bar's texts, message mode over a fixture
// conversation, terminal mode over a real pseudo-terminal, and the keys around it.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "brackwin/tests/workbench_support.h"
#include "terminal/pty_terminal.h"

namespace brackwin {
namespace {

using brackwin_core::keybind::KeyAction;
using testing::drawn_text;
using testing::WorkbenchWindow;

class SearchBar : public WorkbenchWindow {
 protected:
  // 40 messages; "needle" in 5, 20 and 33.
  void conversation() {
    change([](RootView& x) {
      x.model.messages.clear();
      for (int i = 0; i < 40; ++i) {
        const bool hit = i == 5 || i == 20 || i == 33;
        x.model.messages.push_back({brackwin_core::state::ChatRole::User, fmt::format("message {}{}", i, hit ? " Needle" : "")});
      }
      x.messages.timeline.reset(40);
      x.model.composer_focus = false;
    });
  }
  void open_bar() {
    ASSERT_TRUE(v().run_key_action(KeyAction::Search));
    change([](RootView&) {});
  }
  // Whether message i is drawn inside the pane's visible area.
  bool shown(size_t i) {
    auto row = w->find(ui::ElementId("msg", static_cast<int64_t>(i)).to_string());
    auto pane = w->find("pane/0");
    return row && pane && row->bounds.y >= pane->bounds.y && row->bounds.bottom() <= pane->bounds.bottom();
  }
};

TEST_F(SearchBar, CounterAndPlaceholders) {
  conversation();
  open_bar();
  EXPECT_EQ(drawn_text(*w, "search-query"), "Search conversation…");
  EXPECT_EQ(drawn_text(*w, "search-counter"), "");
  struct Row {
    const char* query;
    const char* counter;
  };
  for (const auto& row : std::vector<Row>{{"   ", ""}, {"zzz", "No results"}, {"  NEEDLE ", "1/3"}}) {
    change([&](RootView& x) { x.model.search_query.clear(); });
    h.type(w, row.query);
    EXPECT_EQ(drawn_text(*w, "search-counter"), row.counter) << row.query;
  }
  press("escape");
  change([](RootView& x) {
    x.model.terminal_open = true;
    x.model.composer_focus = false;
  });
  open_bar();
  ASSERT_TRUE(v().model.search_terminal);
  EXPECT_EQ(drawn_text(*w, "search-query"), "Search terminal…");
  h.type(w, "x");
  EXPECT_EQ(drawn_text(*w, "search-counter"), "No results");  // no terminal
}

TEST_F(SearchBar, MessageModeRevealsTheMatchAndWraps) {
  conversation();
  open_bar();
  EXPECT_FALSE(shown(5));  // a bottom-aligned list shows the end
  h.type(w, "need");
  change([](RootView& x) { x.model.search_index = 2; });
  h.type(w, "le");  // typing resets the index and reveals the first match
  EXPECT_EQ(v().model.search_index, 0u);
  EXPECT_TRUE(shown(5));
  ASSERT_TRUE(h.click(w, "search-prev"));  // wraps to the last
  EXPECT_EQ(v().model.search_index, 2u);
  EXPECT_TRUE(shown(33));
  ASSERT_TRUE(h.click(w, "search-next"));  // and back to the first
  EXPECT_EQ(v().model.search_index, 0u);
  EXPECT_TRUE(shown(5));
  press("down");
  EXPECT_TRUE(shown(20));

  // Closing keeps the query hidden; the next opening empties it.
  ASSERT_TRUE(h.click(w, "search-close"));
  EXPECT_FALSE(v().model.search_open);
  EXPECT_EQ(v().model.search_query, "needle");
  EXPECT_FALSE(w->find("search-bar"));
  open_bar();
  EXPECT_EQ(v().model.search_query, "");
  press("backspace");
  EXPECT_EQ(v().model.search_query, "");
  EXPECT_EQ(v().model.search_index, 0u);
}

TEST_F(SearchBar, AroundTheEditor) {
  // Opening while an editable file has the keyboard searches the file, also beside the
  // terminal; Escape closes the bar and gives the keyboard back to the file.
  open_file("f", "text");
  change([](RootView& x) { x.model.terminal_open = true; });
  open_bar();
  EXPECT_TRUE(v().model.search_open);
  EXPECT_TRUE(v().model.search_file);
  EXPECT_FALSE(v().model.search_terminal);
  press("escape");
  EXPECT_TRUE(v().model.editor);
  EXPECT_FALSE(v().model.search_open);
  EXPECT_TRUE(v().model.editor_focus);

  // A bar opened on the terminal, then the editor takes the focus: the bar is still in
  // front of the file, so typing goes to its query and the file stays as it was; once
  // its button closes it, typing reaches the file.
  press("escape");
  open_file("f", "text");
  change([](RootView& x) {
    x.model.editor_focus = false;
    x.model.composer_focus = false;
  });
  open_bar();
  ASSERT_TRUE(v().model.search_terminal);
  change([](RootView& x) { x.model.editor_focus = true; });
  h.type(w, "k");
  EXPECT_EQ(buffer().text, "text");
  EXPECT_EQ(v().model.search_query, "k");
  ASSERT_TRUE(h.click(w, "search-close"));
  EXPECT_FALSE(v().model.search_open);
  h.type(w, "k");
  EXPECT_EQ(buffer().text, "ktext");
}

// Cmd+F with a file open in the workbench opens a bar the user sees, in front of what
// has the keys, and what is typed goes into it: from the composer (the file covers the
// messages, so the file is searched), from the file, and from the terminal.
TEST_F(SearchBar, CmdFWithAFileOpenOpensTheBarInFrontOfWhatHasTheKeys) {
  struct Case {
    const char* from;
    void (*keys)(RootView&);
    const char* in_front_of;  // the element the bar is drawn inside
  };
  const Case cases[] = {
      {"composer",
       [](RootView& x) {
         x.model.editor_focus = false;
         x.model.composer_focus = true;
       },
       "editor"},
      {"file", [](RootView& x) { x.model.editor_focus = true; }, "editor"},
      {"terminal",
       [](RootView& x) {
         x.model.terminal_open = true;
         x.model.editor_focus = false;
         x.model.composer_focus = false;
       },
       "terminal-panel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    open_file("f", "text");
    change(c.keys);
    press("cmd+f");
    ASSERT_TRUE(v().model.search_open);
    const auto bar = w->find("search-query");
    const auto host = w->find(c.in_front_of);
    ASSERT_TRUE(bar && host) << w->dump_tree();
    EXPECT_TRUE(host->bounds.contains(bar->bounds.center())) << w->dump_tree();
    h.type(w, "ex");
    EXPECT_EQ(v().model.search_query, "ex");
    EXPECT_EQ(buffer().text, "text");
    EXPECT_EQ(v().model.draft, "");
    press("escape");
    change([](RootView& x) {
      x.model.terminal_open = false;
      x.model.editor.reset();
    });
  }
}

TEST_F(SearchBar, CmdFInAnEditableFileSearchesTheFileAndLeavesItUnchanged) {
  const std::string text = "alpha beta\nAlpha\ngamma ALPHA alpha";
  open_file("f", text);
  press("cmd+f");
  ASSERT_TRUE(v().model.search_open);
  ASSERT_TRUE(v().model.search_file);
  EXPECT_FALSE(v().model.editor_focus);
  EXPECT_EQ(testing::drawn_text(*w, "search-query"), "Search file…");
  // The query goes to the bar, and the first hit is selected in the file.
  h.type(w, "alpha");
  EXPECT_EQ(v().model.search_query, "alpha");
  EXPECT_EQ(buffer().text, text);
  EXPECT_EQ(testing::drawn_text(*w, "search-counter"), "1/4");
  auto selected = [&] { return buffer().text.substr(buffer().sel_start, buffer().sel_end - buffer().sel_start); };
  EXPECT_EQ(buffer().sel_start, 0u);
  EXPECT_EQ(selected(), "alpha");
  // Enter steps forward, shift+Enter back, both wrapping.
  const std::vector<size_t> hits = {0, 11, 23, 29};
  for (size_t i = 1; i <= 4; ++i) {
    press("enter");
    EXPECT_EQ(buffer().sel_start, hits[i % 4]) << i;
  }
  press("shift+enter");
  EXPECT_EQ(buffer().sel_start, hits[3]);
  EXPECT_EQ(testing::drawn_text(*w, "search-counter"), "4/4");
  // Backspace edits the query, not the file, and starts again at the first hit.
  press("backspace");
  EXPECT_EQ(v().model.search_query, "alph");
  EXPECT_EQ(buffer().text, text);
  EXPECT_EQ(selected(), "alph");
  EXPECT_EQ(buffer().sel_start, 0u);
  // Escape closes the bar and gives the keyboard back to the file, still open.
  press("escape");
  EXPECT_FALSE(v().model.search_open);
  ASSERT_TRUE(v().model.editor);
  EXPECT_TRUE(v().model.editor_focus);
  EXPECT_EQ(buffer().text, text);
  EXPECT_FALSE(w->find("editor-unsaved"));
  // The hit stays selected in the file: typed text replaces it, as in any editor.
  h.type(w, "!");
  EXPECT_EQ(buffer().text, "!a beta\nAlpha\ngamma ALPHA alpha");
}

// The top row of the terminal's view as text.
std::string top_row(const terminal::PtyTerminal& term) {
  const auto snap = term.snapshot();
  std::string out;
  for (uint16_t c = 0; c < snap.cols; ++c) out += snap.at(0, c).contents;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST_F(SearchBar, TerminalModeOverARealPseudoTerminal) {
  const auto script = h.workdir() / "shell.sh";
  testsupport::write_file(script,
                          "#!/bin/sh\n"
                          "for i in $(seq 1 100); do\n"
                          "  case $i in 3|50|95) echo \"line $i needle\";; *) echo \"line $i\";; esac\n"
                          "done\n"
                          "exec sleep 60\n");
  ::chmod(script.c_str(), 0755);
  auto spawned = terminal::PtyTerminal::spawn(script.string(), h.workdir().string(), 14, 80);
  ASSERT_TRUE(spawned.ok());
  change([&](RootView& x) {
    x.workbench.terminal.emplace(std::move(*spawned));
    x.model.terminal_open = true;
    x.model.composer_focus = false;
  });
  auto& term = *v().workbench.terminal;
  for (int i = 0; i < 500; ++i) {
    const auto lines = term.history_lines();
    if (std::find(lines.begin(), lines.end(), "line 100") != lines.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  term.set_scroll(5);  // away from the first hit
  open_bar();
  ASSERT_TRUE(v().model.search_terminal);
  for (char c : std::string("needle")) {
    h.type(w, std::string(1, c));
    EXPECT_EQ(term.scroll_offset(), 0u) << c;  // the first hit: the live screen
  }
  EXPECT_EQ(drawn_text(*w, "search-counter"), "1/3");
  ASSERT_TRUE(h.click(w, "search-next"));
  EXPECT_EQ(top_row(term), "line 50 needle");
  ASSERT_TRUE(h.click(w, "search-prev"));
  ASSERT_TRUE(h.click(w, "search-prev"));  // from the first hit to the last
  EXPECT_EQ(top_row(term), "line 3 needle");
  EXPECT_EQ(drawn_text(*w, "search-counter"), "3/3");
}

}  // namespace
}  // namespace brackwin
