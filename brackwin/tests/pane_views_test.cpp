// The pane views on a headless window over the real panes, composer and message
// layers: the pane's elements and colours, the timeline kept in step with its
// conversation, the scrollbar, the responding line, the split-layout chooser, the CLI
// session rows with real transcripts under the test HOME and the fake agents, the
// chips and the question dock, and the install road through the terminal entry.

#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <future>
#include <sys/stat.h>

#include <fmt/format.h>

#include "agent/bridge/discovery.h"
#include "base/process.h"
#include "agent/tests/bridge_fakes.h"
#include "brackwin/panes/tests/transcripts.h"
#include "brackwin/panes/view/pane_views.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/cli_sessions.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_settings/settings.h"
#include "testsupport/testsupport.h"
#include "ui/headless.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace i18n = brackwin_core::i18n;
using agent::bridge::testing::FakeAgents;
using agent::bridge::testing::wait_until;
using brackwin_core::split::SplitLayout;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;

// Builds a conversation of n messages that alternate user and assistant, so index 0 is the user's
// and index 49 the assistant's. The index is part of the text, which lets a test look for one
// message, and equal arguments give equal conversations, which the new-session test relies on to
// compare a detached conversation with a fresh numbered(3).
Conversation numbered(size_t n, const std::string& prefix = "message") {
  Conversation out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back({i % 2 == 0 ? ChatRole::User : ChatRole::Assistant,
                   fmt::format("{} {} with enough words to take a line or two of the timeline", prefix, i)});
  }
  return out;
}

// ---- Pure pieces ----

TEST(PaneViewMath, TimelineStepsFollowCountsFingerprintsAndTheHiddenPart) {
  // The values of each row are, in order: the message count now, the count the list holds, whether
  // the pane changed, the fingerprint now and as last drawn, and the hidden count now and as last
  // drawn. The table is mostly about pairs that look alike and need different steps.
  struct Row {
    const char* why;
    TimelineSync s;
    TimelineStep want;
  };
  // Two rows grow the count with an unchanged fingerprint. In the prepend row the hidden part
  // falls from 45 to 25 while the count rises from 50 to 70, so the 20 new items belong in front.
  // With the hidden part steady at 25, a rise from 50 to 51 is an append. The last row also has
  // the hidden part falling, from 3 to 0, but the list was empty, so there is nothing to put items
  // in front of.
  const std::vector<Row> rows = {
      {"first frame", {50, 0, true, 7, 0, 0, 0}, TimelineStep::Reset},
      {"a focus change with equal lengths", {50, 50, true, 7, 7, 0, 0}, TimelineStep::Reset},
      {"nothing changed", {50, 50, false, 7, 7, 0, 0}, TimelineStep::None},
      {"streaming into the last message", {50, 50, false, 9, 7, 0, 0}, TimelineStep::Remeasure},
      {"a new message", {51, 50, false, 6, 7, 0, 0}, TimelineStep::Append},
      {"twenty older messages loaded", {70, 50, false, 7, 7, 25, 45}, TimelineStep::Prepend},
      {"appended with the old last one's role and length", {51, 50, false, 7, 7, 0, 0}, TimelineStep::Append},
      {"the same while older ones stay hidden", {51, 50, false, 7, 7, 25, 25}, TimelineStep::Append},
      {"a cleared conversation", {0, 50, false, kNoFingerprint, 7, 0, 0}, TimelineStep::Reset},
      {"an empty list filled", {3, 0, false, 7, 7, 0, 3}, TimelineStep::Append},
  };
  for (const auto& r : rows) EXPECT_EQ(timeline_step(r.s), r.want) << r.why;
}

// The timeline fingerprint covers the last message alone: twice its length, plus 1 for the
// assistant. "abc" gives 3 * 2 = 6 from the user and 7 from the assistant, whatever came before
// it. An empty conversation has its own value, kNoFingerprint, so it can't be taken for an empty
// last message.
TEST(PaneViewMath, FingerprintsAreLengthsAndRoles) {
  EXPECT_EQ(timeline_fingerprint({}), kNoFingerprint);
  EXPECT_EQ(timeline_fingerprint({{ChatRole::User, "abc"}}), 6u);
  EXPECT_EQ(timeline_fingerprint({{ChatRole::User, "x"}, {ChatRole::Assistant, "abc"}}), 7u);
  // The history fingerprint also mixes in the message count: three messages with a last text of
  // two characters give 3 * 1000003 + 2. A parked pane's list can therefore notice a new message
  // and a longer last one from this one number.
  EXPECT_EQ(history_fingerprint({{ChatRole::User, "a"}, {ChatRole::User, "b"}, {ChatRole::Assistant, "cd"}}),
            3u * 1000003u + 2u);
}

// Checks the thumb's size, its place for a scroll offset, and the way back from a pointer position
// to an offset. Offsets run from 0 at the top down to minus the overflow at the bottom, so they
// are zero or negative throughout.
TEST(PaneViewMath, ScrollbarGeometry) {
  struct Row {
    float viewport, content;
    std::optional<float> thumb;
  };
  // The thumb is the viewport's share of the content, with a minimum of 20. A viewport of 100 over
  // 10000 would give 100 * 100 / 10000 = 1 and is raised to 20; a viewport of 10 can't hold 20, so
  // its thumb is 10.
  const std::vector<Row> rows = {
      {100, 10000, 20},      // raised from 1 px
      {400, 500, 320},       // H * H / (H + M)
      {400, 400, {}},        // no overflow
      {1, 500, {}},          // a viewport of 1 px or less
      {10, 10000, 10},       // the minimum is capped at the viewport
  };
  for (const auto& r : rows) {
    const auto g = scrollbar_geometry(r.viewport, r.content);
    // Stops the test on a mismatch, because the comparison below dereferences the expected thumb
    // whenever a geometry came back.
    ASSERT_EQ(g.has_value(), r.thumb.has_value()) << r.viewport << " " << r.content;
    if (g) {
      EXPECT_FLOAT_EQ(g->thumb, *r.thumb) << r.viewport << " " << r.content;
    }
  }
  // A viewport of 400 over 500 overflows by 100 and has a thumb of 320, which leaves 400 - 320 =
  // 80 px of travel. The full offset of -100 must therefore put the thumb's top at 80.
  const auto g = *scrollbar_geometry(400, 500);
  EXPECT_FLOAT_EQ(scrollbar_thumb_top(400, g, 0), 0);
  EXPECT_FLOAT_EQ(scrollbar_thumb_top(400, g, -100), 80);
  // Positions are taken from the track's top and clamped to it.
  EXPECT_FLOAT_EQ(scrollbar_offset_for(0, 400, 100), 0);
  EXPECT_FLOAT_EQ(scrollbar_offset_for(-5, 400, 100), 0);
  // Halfway down a 400 px track is half of the 100 px overflow, so -50. A position of 430 is
  // clamped to 400 and gives the full -100.
  EXPECT_FLOAT_EQ(scrollbar_offset_for(200, 400, 100), -50);
  EXPECT_FLOAT_EQ(scrollbar_offset_for(430, 400, 100), -100);
}

// The dots run in a cycle of sixteen ticks with four steps of four: one dot, two, three, and three
// again. Ticks 8 to 15 therefore share "···", and tick 16 starts over with one dot.
TEST(PaneViewMath, RespondingDotsAdvanceEveryFourTicks) {
  const std::vector<std::pair<uint64_t, std::string>> rows = {
      {0, "·"}, {3, "·"}, {4, "··"}, {7, "··"}, {8, "···"}, {15, "···"}, {16, "·"}};
  for (const auto& [tick, dots] : rows) EXPECT_EQ(status_line_dots(tick), dots) << tick;
}

// The counter shows how many files were looked at. In an empty folder the check gives up after 1;
// with three files present it needs 4 to find that dashboard.md is missing, the same number as for
// a complete set.
TEST(PaneViewMath, TheViewsCheckStopsAtTheFirstMissingFile) {
  testsupport::TempDir dir;
  uint64_t stats = 0;
  EXPECT_FALSE(pane_views_complete(dir.path(), stats));
  EXPECT_EQ(stats, 1u);
  for (const char* name : {"calendar.md", "todo.md", "kanban.md"}) {
    testsupport::write_file(dir / ".brackwin" / name, "x");
  }
  // The function adds to the counter it is given, so each check starts again from 0.
  stats = 0;
  EXPECT_FALSE(pane_views_complete(dir.path(), stats));
  EXPECT_EQ(stats, 4u);
  testsupport::write_file(dir / ".brackwin" / "dashboard.md", "x");
  stats = 0;
  EXPECT_TRUE(pane_views_complete(dir.path(), stats));
  EXPECT_EQ(stats, 4u);
}

// ---- On a window ----

struct PaneViews : testing::WindowSteps {
  // Stands in for the command-line agents: tests script what an agent does, wait for its numbered
  // runs and read the arguments it was started with.
  FakeAgents fakes;
  fs::path root;
  // Shared with the window's installed check, so a test can change an entry after the window has
  // opened and the next check sees it.
  std::shared_ptr<std::map<Provider, bool>> installed =
      std::make_shared<std::map<Provider, bool>>(std::map<Provider, bool>{{Provider::Claude, true},
                                                                          {Provider::Codex, true}});
  std::function<void(Neighbours&)> extra;

  // `fresh`: without the settings earlier tests of this program saved (their panes'
  // agents and resume targets would come back).
  explicit PaneViews(const std::function<void(Neighbours&)>& change = {}, bool fresh = true) {
    // Must happen before the window opens further down, as the settings are to be gone by the time
    // it could read them.
    if (fresh) fs::remove(brackwin_settings::default_settings_file());
    root = h.workdir() / "proj";
    fs::create_directories(root);
    // Starts from the real neighbours and replaces the few that would leave the window, so panes,
    // messages and focus changes run their normal code. The replaced ones write a line to the
    // shared call log, which calls() filters by prefix.
    Neighbours n = default_neighbours();
    n.open_pane_folder = [calls = h.calls](RootView&, size_t pane, ui::Window&, RootCx&) {
      calls->log.push_back(fmt::format("open_pane_folder {}", pane));
    };
    n.run_in_terminal = [calls = h.calls](RootView&, const std::string& command) {
      calls->log.push_back("run_in_terminal " + command);
    };
    // The composer view is not built here: the dock and the model chips stand in its place.
    n.render_composer = [](RootView& v, ui::Window& win, RootCx& cx) -> ui::AnyElement {
      return ui::div()
          .id("composer")
          .flex_shrink_0()
          .child(render_cli_question_dock(v, win, cx))
          .child(ui::div().flex().flex_row().children(
              render_cli_model_chips(v, {"opus", "sonnet", "default"}, cx)));
    };
    // The test's own changes come last, so they can wrap or replace what is set above, and before
    // the neighbours are moved into a shared const object that can no longer be changed.
    if (change) change(n);
    // The options are filled in before open_main, so that the window has the fakes from its first
    // frame.
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    h.options.cli_host = fakes.host();
    h.options.cli_installed = [m = installed](Provider p) { return (*m)[p]; };
    w = h.open_main();
    set([&](RootView& v) {
      // Puts the window in one known state: past sign-in and onboarding, no hint showing, the left
      // panel closed, both agents enabled and a single focused pane on the test folder with an
      // empty conversation. What this block leaves alone, such as pane_hint_shown, keeps the value
      // it was loaded with.
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.settings.pane_hint = false;
      v.model.shell = brackwin_core::state::Shell::Workbench;
      v.model.composer_focus = false;
      v.model.left_panel_open = false;
      v.model.claude_enabled = true;
      v.model.codex_enabled = true;
      v.model.split_show_all = false;
      v.model.split_layout = SplitLayout::Single;
      v.model.pane_roots = {root.string()};
      v.model.active_pane = 0;
      v.model.messages.clear();
      v.model.hidden_messages.clear();
      // Brings the per-pane state in line with pane_roots. Call it after changing the roots and
      // before indexing panes.panes, as quad() does too.
      v.nb().ensure_pane_state(v);
    });
  }
  // Returns the logged calls that start with the prefix, oldest first. The log isn't emptied
  // between checks, so counts add up over a test.
  std::vector<std::string> calls(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& c : h.calls->log) {
      if (c.starts_with(prefix)) out.push_back(c);
    }
    return out;
  }
  // Looks up an element by id. A missing one fails the test and prints the window's tree, then
  // gives back an empty ElementInfo so the caller can go on; an ASSERT can't be used in a function
  // that returns a value.
  ui::ElementInfo info(const std::string& id) {
    auto e = w->find(id);
    EXPECT_TRUE(e.has_value()) << id << "\n" << w->dump_tree();
    return e.value_or(ui::ElementInfo{});
  }
  // Gives the text for a key in the window's current language, so expectations don't depend on
  // which language that is.
  std::string t(const char* key) { return std::string(i18n::t(view().model.lang, key)); }
  ui::ListState timeline() { return view().messages.timeline; }
  // Switches to four panes with the given folders, where nullopt is a pane without one. The focus
  // isn't touched, so in a new fixture pane 0 keeps it.
  void quad(std::vector<std::optional<std::string>> roots) {
    set([&](RootView& v) {
      v.model.split_layout = SplitLayout::Quad;
      v.model.pane_roots = roots;
      v.nb().ensure_pane_state(v);
    });
  }
};

TEST(PaneView, ElementIdsFollowTheFolderTheFocusAndThePreferences) {
  PaneViews f;
  // No folder at all: the pane offers the folder button, and neither the chips nor the timeline
  // are drawn.
  f.set([](RootView& v) { v.model.pane_roots = {std::nullopt}; });
  EXPECT_TRUE(f.has("pane/0"));
  EXPECT_TRUE(f.has("open-folder/0"));
  for (const char* id : {"pane-folder-open/0", "pane-new/0", "pane-folder/0", "pane-claude/0", "chat-timeline"}) {
    EXPECT_FALSE(f.has(id)) << id;
  }
  EXPECT_TRUE(f.click("open-folder/0"));
  EXPECT_EQ(f.calls("open_pane_folder"), std::vector<std::string>{"open_pane_folder 0"});

  // An empty path is a folder all the same.
  f.set([](RootView& v) { v.model.pane_roots = {std::string()}; });
  EXPECT_FALSE(f.has("open-folder/0"));
  EXPECT_TRUE(f.has("pane-new/0"));

  f.set([&](RootView& v) { v.model.pane_roots = {f.root.string()}; });
  for (const char* id : {"pane-folder-open/0", "pane-views/0", "pane-new/0", "pane-folder/0", "pane-claude/0",
                         "pane-codex/0", "chat-timeline"}) {
    EXPECT_TRUE(f.has(id)) << id;
  }
  EXPECT_EQ(f.text("pane-folder-open/0"), "📂 proj");
  EXPECT_FALSE(f.has("load-more"));
  EXPECT_FALSE(f.has("timeline-scrollbar"));
  EXPECT_TRUE(f.click("pane-folder/0"));
  // Two calls by now, since the log still holds the one from the click on open-folder/0.
  EXPECT_EQ(f.calls("open_pane_folder").size(), 2u);

  // Three view files still show the views button; the fourth removes it.
  for (const char* name : {"calendar.md", "todo.md", "kanban.md"}) {
    testsupport::write_file(f.root / ".brackwin" / name, "x");
  }
  // The step changes nothing in the model. It is there to draw the pane again, now that the files
  // on disk have changed.
  f.set([](RootView&) {});
  EXPECT_EQ(f.text("pane-views/0"), "📊");
  testsupport::write_file(f.root / ".brackwin" / "dashboard.md", "x");
  f.set([](RootView&) {});
  EXPECT_FALSE(f.has("pane-views/0"));

  // A disabled agent loses its chip even though it is installed; the other agent's chip stays.
  f.set([](RootView& v) { v.model.claude_enabled = false; });
  EXPECT_FALSE(f.has("pane-claude/0"));
  EXPECT_TRUE(f.has("pane-codex/0"));
}

TEST(PaneView, APaneWithoutAFolderSaysWhyItsPromptWasNotSent) {
  PaneViews f;
  f.set([](RootView& v) {
    v.model.pane_roots = {std::nullopt};
    v.nb().ensure_pane_state(v);
  });
  EXPECT_FALSE(f.has("send-refused/0"));
  // The field holds a translation key, not the text itself. The pane translates it when it draws,
  // which is why the check below goes through t().
  f.set([](RootView& v) { v.panes.panes[0].send_refused = "send.no_folder"; });
  EXPECT_EQ(f.text("send-refused/0"), f.t("send.no_folder"));
  EXPECT_TRUE(f.has("open-folder/0"));
}

TEST(PaneView, UnfocusedPanesShowAPlaceholderOrTheirHistory) {
  PaneViews f;
  const std::string r = f.root.string();
  // Pane 0 has the focus, panes 1 and 2 are parked with a folder, and pane 3 has none and so
  // offers the folder button even without the focus.
  f.quad({r, r, r, std::nullopt});
  EXPECT_NE(f.text("pane/1").find("📂 proj"), std::string::npos);
  EXPECT_NE(f.text("pane/1").find(f.t("pane.activate")), std::string::npos);
  EXPECT_TRUE(f.has("open-folder/3"));

  f.set([](RootView& v) {
    // With split_show_all set, a parked pane draws its own stored messages in place of the
    // "activate" placeholder. Pane 2 has no messages, so it gets the empty-session text and no
    // history list.
    v.model.split_show_all = true;
    v.panes.panes[1].messages = numbered(3, "parked");
  });
  EXPECT_TRUE(f.has("pane-history/1"));
  EXPECT_NE(f.text("pane-history/1").find("parked 2"), std::string::npos);
  EXPECT_FALSE(f.has("pane-history/2"));
  EXPECT_NE(f.text("pane/2").find(f.t("session.empty")), std::string::npos);
  // Neither a scrollbar nor a search bar outside the focused pane.
  EXPECT_FALSE(f.has("timeline-scrollbar"));

  // A fourth message, and a last message that only changed length, reset the list.
  auto list = f.view().pane_views.list_states[1];
  // The list state was copied before the next message is added, yet the copy shows the new count
  // afterwards. Copies share one state, which is also why timeline() can return it by value.
  EXPECT_EQ(list.item_count(), 3u);
  f.set([](RootView& v) { v.panes.panes[1].messages.push_back({ChatRole::User, "fourth"}); });
  EXPECT_EQ(list.item_count(), 4u);
  // One more character at the same count raises the history fingerprint by 1: four messages ending
  // in "fourth" give 4 * 1000003 + 6 = 4000018, and "fourth!" gives 4000019.
  const uint64_t before = f.view().pane_views.list_fingerprints[1];
  f.set([](RootView& v) { v.panes.panes[1].messages.back().text += "!"; });
  EXPECT_EQ(f.view().pane_views.list_fingerprints[1], before + 1);
  // is_at_end() has three answers, and it is empty when there is nothing to scroll. Where other
  // tests compare it with true, they also require that the list overflows.
  EXPECT_EQ(list.is_at_end(), std::optional<bool>{});  // three short messages do not overflow
}

TEST(PaneView, ColoursFollowTheLayoutAndTheFocus) {
  PaneViews f;
  auto pane = f.info("pane/0");
  EXPECT_EQ(pane.style.background, theme(0));
  EXPECT_EQ(pane.style.border_colour, theme(0));
  const std::string r = f.root.string();
  f.quad({r, r, r, r});
  // Parks the pointer in the window's corner, so that no pane under test is drawn with its hover
  // colours. The empty step after it draws the panes for the new pointer position.
  ui::headless::move_to(*f.w, ui::Point{1, 1});
  f.set([](RootView&) {});
  EXPECT_EQ(f.info("pane/0").style.border_colour, theme(14));
  EXPECT_EQ(f.info("pane/0").style.background, theme(0));
  EXPECT_EQ(f.info("pane/1").style.background, theme(2));
  EXPECT_EQ(f.info("pane/1").style.border_colour, theme(12));
  // The 2 px border on every side, in the pixels.
  const auto b = f.info("pane/1").bounds;
  // Reads one pixel of the drawn window. The samples are 1 px inside each edge, which lies within
  // the 2 px border, and 3 px inside, which is past it and must have another colour.
  const auto px = [&](float x, float y) { return f.w->pixel(int(x), int(y)); };
  const uint32_t border = px(b.x + 1, b.y + b.height / 2);
  EXPECT_EQ(px(b.right() - 1, b.y + b.height / 2), border);
  EXPECT_EQ(px(b.x + b.width / 2, b.y + 1), border);
  EXPECT_NE(px(b.x + 3, b.y + b.height / 2), border);
  // Under the pointer a parked pane takes the background of the focused one, theme(0), and a
  // border colour of its own.
  ASSERT_TRUE(ui::headless::move_to(*f.w, "pane/1"));
  f.set([](RootView&) {});
  EXPECT_EQ(f.info("pane/1").style.background, theme(0));
  EXPECT_EQ(f.info("pane/1").style.border_colour, theme(11));
}

TEST(PaneView, TheTimelineFollowsItsConversation) {
  PaneViews f;
  // First frame: the whole conversation, its end in view.
  f.set([](RootView& v) { v.model.messages = numbered(50); });
  // The list was empty while the conversation went straight to 50 messages, so this covers both
  // the count and the first scroll to the end.
  EXPECT_EQ(f.timeline().item_count(), 50u);
  EXPECT_EQ(f.timeline().is_at_end(), true);
  ASSERT_TRUE(f.has("timeline-scrollbar"));

  // Streaming at the end keeps the end in view.
  f.set([](RootView& v) { v.model.messages.back().text += std::string(400, 'x'); });
  EXPECT_EQ(f.timeline().is_at_end(), true);
  // Scrolled up, growth leaves the view alone.
  f.set([&](RootView&) { f.timeline().scroll_by(600); });
  // Remembers which item is at the top, as the later growth must leave that item in place. The 600
  // px scroll goes toward older messages and takes the list off its end.
  const auto top = f.timeline().logical_scroll_top();
  f.set([](RootView& v) { v.model.messages.back().text += " more"; });
  EXPECT_EQ(f.timeline().is_at_end(), false);
  EXPECT_EQ(f.timeline().logical_scroll_top().item, top.item);

  // A new message is followed although the user had scrolled up.
  f.set([](RootView& v) { v.model.messages.push_back({ChatRole::User, "new"}); });
  // Following a new message is deliberate even when the list is scrolled up; growth of the last
  // message, checked above, isn't followed from there.
  EXPECT_EQ(f.timeline().is_at_end(), true);

  // ... also one with the old last message's role and length.
  f.set([&](RootView&) { f.timeline().scroll_by(600); });
  // "neu" and the "new" before it are both the user's and three characters long, so both have
  // fingerprint 6. The count alone, 52 against 51, shows that a message was added.
  f.set([](RootView& v) { v.model.messages.push_back({ChatRole::User, "neu"}); });
  EXPECT_EQ(f.timeline().item_count(), 52u);
  EXPECT_EQ(f.timeline().is_at_end(), true);

  // During a scrollbar drag nothing is followed; after the release it is.
  f.set([&](RootView&) { f.timeline().scroll_by(600); });
  f.set([&](RootView&) {
    // Starts a drag without the mouse by storing the content height that a drag holds on to. While
    // that value is set, the timeline counts as being dragged and new messages don't move it.
    auto l = f.timeline();
    l.set_scrollbar_drag_content_height(l.total_height());
  });
  f.set([](RootView& v) { v.model.messages.push_back({ChatRole::Assistant, "during the drag"}); });
  EXPECT_EQ(f.timeline().is_at_end(), false);
  // The release is far from the track. It must still clear the stored height, or the timeline
  // would stop following new messages.
  f.w->dispatch_mouse_up(ui::Point{5, 5}, ui::MouseButton::Left, {});
  f.h.advance(50);
  EXPECT_FALSE(f.timeline().scrollbar_drag_content_height().has_value());
  f.set([](RootView& v) { v.model.messages.push_back({ChatRole::User, "after the drag"}); });
  EXPECT_EQ(f.timeline().is_at_end(), true);

  // Clearing resets; an empty conversation stores all bits.
  f.set([](RootView& v) { v.model.messages.clear(); });
  EXPECT_EQ(f.timeline().item_count(), 0u);
  // The stored fingerprint has to be reset along with the items, so that the next conversation is
  // compared with an empty one.
  EXPECT_EQ(f.view().pane_views.timeline_fingerprint, kNoFingerprint);
}

// Each press of load-more moves up to twenty messages from the end of the hidden part to the front
// of the visible ones. From 45 hidden and 50 visible the steps are 25 and 70, then 5 and 90, then
// 0 and 95, after which the button is gone.
TEST(PaneView, LoadingEarlierMessagesKeepsTheVisibleOnesInPlace) {
  PaneViews f;
  f.set([](RootView& v) {
    auto all = numbered(95);
    v.model.hidden_messages.assign(all.begin(), all.begin() + 45);
    v.model.messages.assign(all.begin() + 45, all.end());
  });
  ASSERT_TRUE(f.has("load-more"));
  // Message 49 is the last visible one. After twenty older ones are put in front of it the same
  // message has index 69, and it has to stay within half a pixel of this height.
  const float y = f.at("chat-msg/49").y;
  EXPECT_TRUE(f.click("load-more"));
  EXPECT_EQ(f.view().model.messages.size(), 70u);
  EXPECT_EQ(f.timeline().item_count(), 70u);
  EXPECT_NEAR(f.at("chat-msg/69").y, y, 0.5);
  EXPECT_TRUE(f.click("load-more"));
  EXPECT_TRUE(f.click("load-more"));
  EXPECT_EQ(f.view().model.hidden_messages.size(), 0u);
  EXPECT_FALSE(f.has("load-more"));
  EXPECT_EQ(f.timeline().item_count(), 95u);

  // Scrolling item 0 into view loads older messages too.
  f.set([](RootView& v) {
    auto all = numbered(60);
    v.model.hidden_messages.assign(all.begin(), all.begin() + 30);
    // These 30 messages follow on from the 30 hidden ones, as both come from one numbered
    // conversation split in two.
    v.model.messages.assign(all.begin() + 30, all.end());
    v.model.active_pane = 0;
  });
  f.set([&](RootView& v) {
    v.pane_views.timeline_pane = kNoPane;  // as after a focus change: a fresh list
  });
  // Scrolls toward older messages until nothing is hidden, with at most 40 tries so that a list
  // that doesn't load can't hang the test. Time is advanced after each wheel step to let the load
  // and its redraw happen.
  for (int i = 0; i < 40 && !f.view().model.hidden_messages.empty(); ++i) {
    ui::headless::wheel(*f.w, f.at("chat-timeline").center(), 30);
    f.h.advance(50);
  }
  EXPECT_LT(f.view().model.hidden_messages.size(), 30u);
  // However many loads took place, the list must hold one item for each visible message, or its
  // indices would no longer match the conversation.
  EXPECT_EQ(f.timeline().item_count(), f.view().model.messages.size());
}

TEST(PaneView, TheScrollbarTrackPressesFromItsEdgesAndAReleaseAnywhereEndsTheDrag) {
  PaneViews f;
  f.set([](RootView& v) { v.model.messages = numbered(80); });
  const auto track = f.at("timeline-scrollbar");
  EXPECT_FLOAT_EQ(track.width, 6);
  EXPECT_EQ(f.info("timeline-scrollbar").style.background, theme(11));
  EXPECT_EQ(f.info("timeline-thumb").style.background, theme(9));
  const auto pane = f.at("chat-timeline");
  // The track sits 2 px in from the pane's right edge, measured from the laid-out bounds with room
  // for rounding.
  EXPECT_NEAR(pane.right() - track.right(), 2, 0.5);

  const float x = track.x + 3;
  // A press on the track's first pixel row both starts the drag and jumps to the top, offset 0,
  // though the list stood at its end. The position is measured from the track's top, not from the
  // thumb.
  f.w->dispatch_mouse_down(ui::Point{x, track.y}, ui::MouseButton::Left, {});
  EXPECT_TRUE(f.timeline().scrollbar_drag_content_height().has_value());
  EXPECT_FLOAT_EQ(f.timeline().scrollbar_offset().y, 0);
  // The move carries the held button as a bit mask, which is what makes it a drag and not a hover.
  // One pixel above the bottom keeps the pointer inside the track.
  f.w->dispatch_mouse_move(ui::Point{x, track.bottom() - 1}, ui::button_bit(ui::MouseButton::Left), {});
  f.h.advance(50);
  const float bottom = f.timeline().scrollbar_offset().y;
  EXPECT_LT(bottom, 0);
  // Released outside the track: the drag ends.
  f.w->dispatch_mouse_up(ui::Point{track.x - 300, track.y + 20}, ui::MouseButton::Left, {});
  f.h.advance(50);
  EXPECT_FALSE(f.timeline().scrollbar_drag_content_height().has_value());
  // A new message is followed again, which shows that the drag has ended for the timeline as well
  // and not just for the stored height.
  f.set([](RootView& v) { v.model.messages.push_back({ChatRole::User, "followed"}); });
  EXPECT_EQ(f.timeline().is_at_end(), true);
}

// The height of the first drawn text that reads `text`, from the window's tree dump
// (which, unlike the JSON one, holds a virtual list's items).
std::optional<float> text_height(const ui::Window& w, const std::string& text) {
  // Goes through the dump line by line and returns the first match, or nullopt if the text isn't
  // drawn, as for an item scrolled out of a virtual list.
  std::istringstream lines(w.dump_tree());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("text=\"" + text + "\"") == std::string::npos) continue;
    float x = 0, y = 0, width = 0, height = 0;
    // The leading space in the format skips the line's indentation, and the word "text" has to
    // follow. A line that contains the string but describes another kind of node converts fewer
    // than four numbers, and the search goes on.
    if (std::sscanf(line.c_str(), " text [%f,%f,%f,%f]", &x, &y, &width, &height) == 4) return height;
  }
  return std::nullopt;
}

TEST(PaneView, OneWheelNotchMovesTheTimelineThreeLinesOfItsText) {
  PaneViews f;
  f.set([](RootView& v) {
    Conversation c;
    for (size_t i = 0; i < 200; ++i) {
      c.push_back({i % 2 ? ChatRole::Assistant : ChatRole::User, fmt::format("line {}", i)});
    }
    v.model.messages = c;
  });
  // How far the list is scrolled from its top.
  auto top = [&] { return -f.timeline().scrollbar_offset().y; };
  const auto line = text_height(*f.w, "line 199");  // an assistant's reply
  ASSERT_TRUE(line.has_value()) << f.w->dump_tree();
  const float before = top();
  // There must be more than three lines above the view, or the notch would stop at the top and the
  // distance below would come out too small.
  ASSERT_GT(before, 3 * *line);
  ui::headless::wheel(*f.w, f.at("chat-timeline").center(), 1);  // one notch toward older messages
  f.h.advance(50);
  EXPECT_NEAR(before - top(), 3 * *line, 1);
  // A smooth device's pixels move it by those pixels.
  const float mid = top();
  // The flag marks the amount as pixels, so 7 moves the list by 7 and isn't turned into lines.
  // That needs no text height, hence the much tighter tolerance than for the notch.
  f.w->dispatch_wheel(f.at("chat-timeline").center(), 0, 7, true, {});
  f.h.advance(50);
  EXPECT_NEAR(mid - top(), 7, 0.01);
}

// A wheel step draws the scrolled list in one frame; a second one only when the list's
// measuring moved the thumb, and the thumb drawn always matches the list.
TEST(PaneView, AWheelStepDrawsOnceUnlessTheThumbMoves) {
  PaneViews f;
  // Long enough that a wheel line moves the thumb by less than a pixel.
  f.set([](RootView& v) { v.model.messages = numbered(2000); });
  const int steps = 40;
  int thumb_moves = 0;
  const uint64_t before = f.w->render_count();
  for (int i = 0; i < steps; ++i) {
    // The thumb as drawn before this step. Comparing it with the position worked out from the list
    // afterwards tells whether this step was allowed its second frame.
    const auto drawn = f.view().pane_views.timeline_thumb;
    ui::headless::wheel(*f.w, f.at("chat-timeline").center(), 1);
    f.h.advance(50);
    const auto now = timeline_thumb_pixels(f.timeline());
    ASSERT_TRUE(now);
    // The pixels the view stored for the drawn thumb must equal those worked out from the list
    // now. If they differed, the scrollbar on screen would lag behind the list.
    ASSERT_EQ(f.view().pane_views.timeline_thumb, now) << "step " << i;
    const auto track = f.at("timeline-scrollbar"), thumb = f.at("timeline-thumb");
    EXPECT_NEAR(thumb.y - track.y, now->top, 1) << "step " << i;
    EXPECT_NEAR(thumb.bottom() - track.y, now->bottom, 1) << "step " << i;
    if (drawn != now) ++thumb_moves;
  }
  // Both kinds of step have to occur. If the thumb moved on each step, or on none, the bound on
  // the frames below would cover just one of the two cases.
  EXPECT_GT(thumb_moves, 0);
  EXPECT_LT(thumb_moves, steps);
  // One frame for each of the 40 steps, plus one for each step that moved the thumb. With 5 moves,
  // for example, at most 45 frames are allowed.
  EXPECT_LE(f.w->render_count() - before, static_cast<uint64_t>(steps + thumb_moves));
}

TEST(PaneView, TheStatusLineNamesTheAnsweringAgentWithDots) {
  PaneViews f;
  EXPECT_FALSE(f.has("pane-status/0"));
  // Draws the status line for a given tick. The tick is set by hand and pending work is run
  // without advancing the time, so the dots depend on the number passed in.
  const auto line = [&](uint64_t tick) {
    f.h.with_view(f.w, [&](RootView& v, RootCx& cx) {
      v.shell.tick = tick;
      cx.notify();
    });
    f.h.app().run_until_idle();
    return f.text("pane-status/0");
  };
  // The flag alone makes the line appear; no agent is really answering.
  f.set([](RootView& v) { v.panes.panes[0].shared.running->store(true); });
  const std::string text = i18n::tf(f.view().model.lang, "status.responding", "Brackwin");
  EXPECT_EQ(line(0), "⟳" + text + "·");
  EXPECT_EQ(line(5), "⟳" + text + "··");
  EXPECT_EQ(line(9), "⟳" + text + "···");
  // Tick 14 falls in the cycle's fourth step, 14 / 4 = 3, which keeps the three dots of the third.
  EXPECT_EQ(line(14), "⟳" + text + "···");
  // Waiting for the user's answer is no work of the agent's: the line says so instead.
  f.set([](RootView& v) {
    v.composer.perm->pending = "pwd; ls";
    v.composer.perm->request = 1;
    v.composer.perm->pending_pane = 0;
  });
  EXPECT_EQ(line(4), "✋" + i18n::tf(f.view().model.lang, "status.awaiting_answer", "Brackwin"));
  // The running flag was set all along, so once the question is gone the responding line comes
  // back with the dots for tick 5.
  f.set([](RootView& v) { v.composer.perm->pending.reset(); });
  EXPECT_EQ(line(5), "⟳" + text + "··");
  // A CLI pane without a bridge answers nothing.
  f.set([](RootView& v) { v.panes.panes[0].mode = PaneMode::Codex; });
  // The running flag is still set here, so it is the pane's mode without a bridge that removes the
  // line.
  EXPECT_FALSE(f.has("pane-status/0"));
}

TEST(PaneView, TheTimelineItemsGetTheCurrentSearchHit) {
  auto seen = std::make_shared<std::map<size_t, std::optional<size_t>>>();
  PaneViews f([seen](Neighbours& n) {
    // The wrapper notes what each item was handed and then draws the real item. The capture copies
    // the old function before the assignment replaces it, so the wrapper calls the original and
    // not itself.
    n.render_timeline_item = [seen, real = n.render_timeline_item](RootView& v, size_t i, std::optional<size_t> hit,
                                                                   ui::Window& w, RootCx& cx) {
      (*seen)[i] = hit;
      return real(v, i, hit, w, cx);
    };
  });
  f.set([](RootView& v) {
    v.model.messages = {{ChatRole::User, "one"}, {ChatRole::User, "a needle"}, {ChatRole::User, "three"},
                        {ChatRole::User, "needle here"}};
    v.model.search_open = true;
    v.model.search_terminal = false;
    v.model.search_query = "needle";
    // Counts matches, not messages: the query is found in messages 1 and 3, so position 1 is the
    // second match, message 3. Each item is told that same number, including items without a
    // match.
    v.model.search_index = 1;
  });
  ASSERT_EQ(seen->size(), 4u);
  for (const auto& [i, hit] : *seen) EXPECT_EQ(hit, std::optional<size_t>{3}) << i;
  // A position past the matches means the last one; the terminal search marks none.
  seen->clear();
  // With two matches, position 9 is past the end and stands for the last one, so message 3 stays
  // the hit.
  f.set([](RootView& v) { v.model.search_index = 9; });
  EXPECT_EQ((*seen)[0], std::optional<size_t>{3});
  // Emptied before the next frame, so that the check reads what this frame passed and not the hit
  // left over from the one before.
  seen->clear();
  f.set([](RootView& v) { v.model.search_terminal = true; });
  EXPECT_EQ((*seen)[0], std::nullopt);
}

// A new session while a turn is running sets the old conversation aside in the pane's detached
// part, with its label and messages, and leaves the turn's stop flag alone. The visible side
// starts empty under a new label.
TEST(PaneView, NewSessionOfABuiltInPane) {
  PaneViews f;
  auto saves = testing::count_saves(f.view());
  f.set([](RootView& v) {
    v.model.messages = numbered(3);
    v.model.session_label = "old";
    // A fixed clock makes the refresh time exact: the click must leave it 3000 behind the clock,
    // 10000 - 3000 = 7000.
    v.sidebar.clock = [] { return 10000.0; };
    v.panes.panes[0].shared.running->store(true);
    // Expanded texts are remembered by position, so an entry for the first message would otherwise
    // open the first message of the next session.
    v.messages.expanded_texts.insert({0, 0});
  });
  EXPECT_TRUE(f.click("pane-new/0"));
  RootView& v = f.view();
  EXPECT_TRUE(v.model.messages.empty());
  EXPECT_NE(v.model.session_label, "old");
  EXPECT_DOUBLE_EQ(v.sidebar.sidebar_refreshed_at, 7000.0);
  // The running turn is not stopped: it goes on in the session it was sent from.
  EXPECT_FALSE(v.panes.panes[0].shared.stop->load());
  ASSERT_TRUE(v.panes.panes[0].detached.has_value());
  EXPECT_EQ(v.panes.panes[0].detached->session.label, "old");
  EXPECT_EQ(v.panes.panes[0].detached->messages, numbered(3));
  EXPECT_TRUE(v.messages.expanded_texts.empty());
  EXPECT_FALSE(v.panes.panes[0].cli_conversation);
  // The saves are waited for rather than read once, as they may finish after the click returns.
  EXPECT_TRUE(wait_until([&] { return saves->load() >= 2; }));
}

TEST(PaneView, NewSessionOfACliPaneStartsTheAgentWithoutResume) {
  PaneViews f;
  // The script keeps the fake agent alive for the whole test, so the first run is still there when
  // the new session replaces it.
  f.fakes.script(Provider::Claude, "sleep 30000");
  f.set([](RootView& v) { v.nb().set_pane_mode(v, 0, PaneMode::Claude); });
  // The fake agents count their runs from 1.
  ASSERT_TRUE(f.fakes.wait_run(Provider::Claude, 1));
  // The agent named its session meanwhile.
  f.set([](RootView& v) { v.panes.panes[0].resume = "claude:OLD"; });
  // Leaves behind what belongs to the old session, hidden messages and a queued prompt besides the
  // resume target set above. The click must clear all three, or the new session would show or send
  // parts of the old one.
  f.set([](RootView& v) {
    v.model.hidden_messages = numbered(2);
    v.panes.panes[0].queued = "queued";
  });
  EXPECT_TRUE(f.click("pane-new/0"));
  RootView& v = f.view();
  EXPECT_TRUE(v.model.hidden_messages.empty());
  ASSERT_EQ(v.model.messages.size(), 1u);  // the agent's start note only
  EXPECT_FALSE(v.panes.panes[0].queued.has_value());
  EXPECT_FALSE(v.panes.panes[0].resume.has_value());
  EXPECT_TRUE(v.panes.panes[0].cli_conversation);
  ASSERT_TRUE(f.fakes.wait_run(Provider::Claude, 2));
  const auto second = f.fakes.argv(Provider::Claude, 2);
  // Looks at the second run's arguments. A leftover "--resume" would bring the agent back into the
  // session that was just left.
  EXPECT_EQ(std::find(second.begin(), second.end(), "--resume"), second.end());
}

// ---- Chooser ----

TEST(SplitChooser, SixButtonsWithTheCurrentOneMarked) {
  PaneViews f;
  const std::vector<std::string> glyphs = {"▢", "▥", "▤", "▦", "◫", "⦀"};
  for (size_t i = 0; i < glyphs.size(); ++i) {
    // Button 0 is the single layout, which the fixture starts with, so it is the one drawn as
    // current.
    const auto e = f.info(fmt::format("split/{}", i));
    EXPECT_EQ(f.text(fmt::format("split/{}", i)), glyphs[i]);
    if (i == 0) {
      EXPECT_EQ(e.style.background, theme(4));
      EXPECT_EQ(e.text_style.color, theme(6));
    } else {
      EXPECT_EQ(e.text_style.color, theme(8)) << i;
    }
  }
}

TEST(SplitChooser, TheHintIsTaughtOnceAndRemembered) {
  const auto settings = brackwin_settings::default_settings_file();
  {
    // The inner block closes this window before the second one opens on the same settings file,
    // much as a restart would.
    PaneViews f;
    EXPECT_FALSE(f.view().settings.pane_hint_shown);
    EXPECT_TRUE(f.click("split/1"));
    EXPECT_EQ(f.view().model.split_layout, SplitLayout::LeftRight);
    ASSERT_TRUE(f.has("pane-hint-ok"));
    EXPECT_TRUE(f.click("pane-hint-ok"));
    EXPECT_FALSE(f.view().settings.pane_hint);
    // The saved key's name differs from the member's, pane_hint_shown, so the file is checked for
    // the key itself.
    EXPECT_NE(testsupport::read_file(settings).find("\"pane_nav_hint_shown\": true"), std::string::npos);
    EXPECT_TRUE(f.click("split/3"));
    EXPECT_FALSE(f.has("pane-hint-ok"));
    // The current layout again still saves.
    fs::remove(settings);
    EXPECT_TRUE(f.click("split/3"));
    EXPECT_TRUE(fs::exists(settings));
  }
  // Passing false for fresh keeps the settings file that the first window wrote. With the default
  // it would be removed and the hint would be taught again.
  PaneViews again({}, false);
  EXPECT_TRUE(again.view().settings.pane_hint_shown);
  EXPECT_TRUE(again.click("split/2"));
  EXPECT_FALSE(again.has("pane-hint-ok"));
}

// The focused pane's conversation and draft live in the model, those of the other panes in
// panes.panes. Going back to one pane from pane 2 must first park pane 2's and then load pane 0's,
// or one would overwrite the other.
TEST(SplitChooser, SingleFromAFocusedThirdPaneParksItAndLoadsTheFirst) {
  PaneViews f;
  const std::string r = f.root.string();
  f.quad({r, r, r, r});
  f.set([](RootView& v) {
    // Pane 0 has the focus: its conversation and draft are the visible ones until parked.
    v.model.messages = {{ChatRole::User, "pane zero"}};
    v.model.set_draft("abc");
    // Parks "pane zero" and "abc" in pane 0 and makes pane 2 the focused one, so the lines after
    // it write to pane 2.
    v.nb().focus_pane_no_scan(v, 2);
    v.model.messages = {{ChatRole::User, "pane two"}};
    v.model.set_draft("d2");
    v.model.mode = brackwin_core::state::ModelMode::Logic;
  });
  EXPECT_TRUE(f.click("split/0"));
  RootView& v = f.view();
  EXPECT_EQ(v.model.active_pane, 0u);
  ASSERT_EQ(v.model.messages.size(), 1u);
  EXPECT_EQ(v.model.messages[0].text, "pane zero");
  EXPECT_EQ(v.model.draft, "abc");
  // The caret comes back at the end of the draft: 3 for "abc".
  EXPECT_EQ(v.model.draft_caret(), 3u);
  // The model mode belongs to the window and not to a pane: it was set while pane 2 had the focus
  // and holds for pane 0 as well.
  EXPECT_EQ(v.model.mode, brackwin_core::state::ModelMode::Logic);
  ASSERT_EQ(v.panes.panes[2].messages.size(), 1u);
  EXPECT_EQ(v.panes.panes[2].messages[0].text, "pane two");
  EXPECT_EQ(v.panes.panes[2].draft, "d2");
  // The single layout only hides the other panes. All four keep their state and their list
  // entries, so a later split finds them as they were.
  EXPECT_EQ(v.panes.panes.size(), 4u);
  EXPECT_EQ(v.pane_views.list_states.size(), 4u);
  EXPECT_EQ(v.pane_views.list_fingerprints.size(), 4u);
}

TEST(SplitChooser, TheInstallRoadRunsTheCommandAndSwitchesOnThe121stFrame) {
  testsupport::TempDir bin;
  // The fake npm puts a fake codex on the test PATH.
  testsupport::write_file(bin / "npm", "#!/bin/sh\nprintf '#!/bin/sh\\nexit 0\\n' > '" + (bin / "codex").string() +
                                           "'\nchmod 755 '" + (bin / "codex").string() + "'\n");
  ::chmod((bin / "npm").c_str(), 0755);
  // Searches the temporary folder before the system ones. The same string goes to the child
  // process and to the installed check below, so the test's own environment isn't changed.
  const std::string path = bin.path().string() + ":/usr/bin:/bin";
  auto commands = std::make_shared<std::vector<std::string>>();
  PaneViews f([&](Neighbours& n) {
    // Runs the command to its end before it returns, so the fake codex exists by the time the
    // click is done. The wait for the frames is then the countdown's doing and not the
    // installation's.
    n.run_in_terminal = [commands, path](RootView&, const std::string& command) {
      commands->push_back(command);
      auto r = base::process::run(base::process::Command({"env", "PATH=" + path, "bash", "-c", command}));
      ASSERT_TRUE(r.ok());
    };
  });
  // Replaces the map-based check that the fixture put in, so that the answer comes from whether
  // codex can be found on the test's path.
  f.set([&](RootView& v) {
    v.options.cli_installed = [path](Provider p) { return agent::bridge::cli_installed_on(p, path); };
  });
  f.fakes.script(Provider::Codex, "sleep 30000");
  EXPECT_EQ(f.text("pane-codex/0"), "Codex (install)");  // the window is in English
  EXPECT_TRUE(f.click("pane-codex/0"));
  ASSERT_TRUE(f.has("cli-install-yes"));
  EXPECT_TRUE(f.click("cli-install-yes"));
  EXPECT_EQ(*commands, std::vector<std::string>{"npm i -g @openai/codex"});
  ASSERT_TRUE(fs::exists(bin / "codex"));
  ASSERT_TRUE(f.view().panes.install_wait.has_value());
  EXPECT_EQ(f.view().panes.install_wait->pane, 0u);
  EXPECT_EQ(f.view().panes.install_wait->provider, Provider::Codex);
  EXPECT_EQ(f.text("pane-codex/0"), "Codex (installing…)");
  // Asks for one redraw and runs it. Each call is one frame, which is what the countdown counts.
  const auto frame = [&] {
    f.h.with_view(f.w, [](RootView&, RootCx& cx) { cx.notify(); });
    f.h.app().run_until_idle();
  };
  // The countdown started at 120 when the click's frame had already begun.
  while (f.view().panes.install_wait && f.view().panes.install_wait->countdown > 0) frame();
  // The countdown is at 0 and codex has been on disk since the click, yet the pane hasn't
  // switched. The next frame, the 121st, does that.
  EXPECT_EQ(f.view().panes.panes[0].mode, PaneMode::Brak);
  frame();
  EXPECT_FALSE(f.view().panes.install_wait.has_value());
  EXPECT_EQ(f.view().panes.panes[0].mode, PaneMode::Codex);
  EXPECT_EQ(f.view().model.messages.back().text, "✅ Codex session started");
}

TEST(SplitChooser, DecliningTheInstallKeepsThePaneAndStartsNoWait) {
  PaneViews f;
  (*f.installed)[Provider::Codex] = false;
  // The entry was changed after the window opened, and the shared map lets the click see it: it
  // asks about installing instead of switching.
  EXPECT_TRUE(f.click("pane-codex/0"));
  EXPECT_TRUE(f.click("cli-install-no"));
  EXPECT_FALSE(f.view().panes.install_wait.has_value());
  EXPECT_FALSE(f.view().panes.install_prompt.has_value());
  EXPECT_EQ(f.view().panes.panes[0].mode, PaneMode::Brak);
  EXPECT_TRUE(f.calls("run_in_terminal").empty());
  // The sign-in prompt's two buttons.
  f.set([](RootView& v) { v.panes.login_prompt = Provider::Claude; });
  // Declining the sign-in runs nothing, so the log is still empty here. The prompt is set again
  // afterwards because the click has used it up.
  EXPECT_TRUE(f.click("cli-login-no"));
  EXPECT_TRUE(f.calls("run_in_terminal").empty());
  f.set([](RootView& v) { v.panes.login_prompt = Provider::Claude; });
  EXPECT_TRUE(f.click("cli-login-yes"));
  EXPECT_EQ(f.calls("run_in_terminal"), std::vector<std::string>{"run_in_terminal claude auth login"});
}

// ---- Chips and the dock ----

TEST(CliChips, ProviderChipsShowStateAndColour) {
  PaneViews f;
  // Sets the mode directly and not through set_pane_mode, so no agent is started and the pane has
  // no bridge, which the check of the "default" chip depends on.
  f.set([](RootView& v) { v.panes.panes[0].mode = PaneMode::Claude; });
  const auto claude = f.info("pane-claude/0");
  EXPECT_EQ(f.text("pane-claude/0"), "Claude");
  EXPECT_EQ(claude.style.background, ui::rgb(0xD97757));
  EXPECT_EQ(claude.text_style.color, ui::rgb(0xFFFFFF));
  const auto codex = f.info("pane-codex/0");
  // The active agent's chip is filled with its colour and has white text; an inactive one has no
  // background and uses its colour for the text.
  EXPECT_FALSE(codex.style.background.has_value());
  EXPECT_EQ(codex.text_style.color, ui::rgb(0x10A37F));
  // Model chips: "default" is current while the pane has no bridge.
  EXPECT_EQ(f.info("bridge-model/2").style.background, theme(4));
  EXPECT_EQ(f.info("bridge-model/2").text_style.color, theme(6));
  EXPECT_EQ(f.info("bridge-model/0").text_style.color, theme(8));
}

// Until discovery has answered, a chip claims neither that its agent is installed nor
// that it is missing; the tick draws it again once the answer is in.
TEST(CliChips, BeforeDiscoveryAnswersChipsAreNeutralThenShowTheAnswer) {
  PaneViews f;
  auto answer = std::make_shared<std::map<Provider, std::optional<bool>>>();
  f.set([&](RootView& v) {
    // With no direct check left, the chips take their answer from cli_known. Its optional is empty
    // until the map holds a value, and that empty answer is the "checking" state.
    v.options.cli_installed = nullptr;
    v.options.cli_known = [answer](Provider p) { return (*answer)[p]; };
  });
  EXPECT_EQ(f.text("pane-claude/0"), "Claude (checking…)");
  EXPECT_EQ(f.text("pane-codex/0"), "Codex (checking…)");
  EXPECT_EQ(f.info("pane-claude/0").text_style.color, theme(8));
  (*answer)[Provider::Claude] = true;
  (*answer)[Provider::Codex] = false;
  const uint64_t renders = f.w->render_count();
  f.h.advance(100);
  // Exactly one more frame: both answers are shown by a single redraw, and the tick doesn't draw
  // without a reason.
  EXPECT_EQ(f.w->render_count(), renders + 1);
  EXPECT_EQ(f.text("pane-claude/0"), "Claude");
  EXPECT_EQ(f.text("pane-codex/0"), "Codex (install)");
  EXPECT_EQ(f.info("pane-claude/0").text_style.color, ui::rgb(0xD97757));
}

// A restored CLI pane shows its transcript and says its agent is starting until the
// agent runs; the agent starts off the UI thread, from the tick.
TEST(PaneView, ARestoredCliPaneSaysItsAgentIsStartingUntilItRuns) {
  PaneViews f;
  f.fakes.script(Provider::Claude, "readall");
  // The start, off the window's thread, waits until the notice has been seen: any wake
  // of the tick (a watch, another thread's news) may start the agent at once, and on a
  // loaded machine it then ran before the window was looked at.
  std::promise<void> seen;
  // The check is stored in a std::function, which needs captures that can be copied. A plain
  // future can't be, and a shared one can also be waited on more than once.
  const std::shared_future<void> notice_seen = seen.get_future().share();
  const auto ui_thread = std::this_thread::get_id();
  f.set([&](RootView& v) {
    v.options.cli_installed = [notice_seen, ui_thread](Provider) {
      // Calls on the window's own thread must not wait. That thread is the one that sets the value
      // further down, so it would block itself for good.
      if (std::this_thread::get_id() != ui_thread) notice_seen.wait();
      return true;
    };
    auto& p = v.panes.panes[0];
    p.mode = PaneMode::Claude;
    p.agent_pending = AgentPending::Queued;
    v.model.messages = {{brackwin_core::state::ChatRole::User, "from the last run"}};
    // Gives the list its one item by hand, to match the message that was placed in the model as if
    // restored.
    v.messages.timeline.reset(1);
  });
  EXPECT_EQ(f.text("agent-starting/0"), "Claude is starting… the conversation below is from the last session");
  EXPECT_NE(f.w->dump_tree().find("from the last run"), std::string::npos);
  // Has to come before the wait below, since the start is held back until this value is set.
  seen.set_value();
  // Time is advanced inside the condition because the agent is started from the tick and its
  // result is picked up there; waiting alone would bring no bridge.
  ASSERT_TRUE(wait_until([&] {
    f.h.advance(50);
    return f.view().panes.panes[0].bridge != nullptr;
  }));
  f.h.advance(50);
  EXPECT_FALSE(f.has("agent-starting/0"));
  EXPECT_EQ(f.view().panes.panes[0].agent_pending, AgentPending::None);
}

TEST(CliChips, ClickingTheActiveProviderSwitchesToTheBuiltInAgent) {
  PaneViews f;
  f.fakes.script(Provider::Claude, "sleep 30000");
  EXPECT_TRUE(f.click("pane-claude/0"));
  EXPECT_EQ(f.view().panes.panes[0].mode, PaneMode::Claude);
  EXPECT_TRUE(f.click("pane-claude/0"));
  EXPECT_EQ(f.view().panes.panes[0].mode, PaneMode::Brak);
}

TEST(QuestionDock, OptionsMarkTheChoiceAndSendWaitsForEveryQuestionWithOptions) {
  PaneViews f;
  f.set([](RootView& v) {
    auto& p = v.panes.panes[0];
    p.mode = PaneMode::Claude;
    agent::bridge::QuestionRequest q;
    q.tool_use_id = "t1";
    // The first question has options and must be answered in the dock. The second has none and is
    // answered in the composer, so it doesn't hold back Send: one choice is enough to enable it.
    q.questions.push_back({"Scope", "Which files?", {{"All", "every file"}, {"Some", ""}}, false});
    q.questions.push_back({"", "Anything else?", {}, false});
    p.cli_question = q;
    // One answer slot for each question, empty until something is chosen.
    p.cli_answers = {std::nullopt, std::nullopt};
  });
  const auto lang = f.view().model.lang;
  EXPECT_NE(f.text("cli-question-dock").find(i18n::t(lang, "cli.question.title")), std::string::npos);
  EXPECT_NE(f.text("cli-question-dock").find(i18n::tf(lang, "cli.question.waiting", "Claude")), std::string::npos);
  EXPECT_EQ(f.text("cli-question-position/0"), "1/2");
  EXPECT_EQ(f.info("cli-question-header/0").text_style.color, theme(14));
  EXPECT_NE(f.text("cli-question/1").find(i18n::t(lang, "cli.question.answer_below")), std::string::npos);
  EXPECT_NE(f.text("cli-question-option-0-1").find("○"), std::string::npos);
  EXPECT_EQ(f.info("cli-question-option-0-1").style.border_colour, theme(11));
  // The reduced opacity is how the disabled state shows; it goes back to 1 once the option has
  // been chosen.
  EXPECT_FLOAT_EQ(f.info("cli-question-submit").style.opacity_level, 0.4f);
  // Without a handler the disabled Send does nothing.
  EXPECT_TRUE(f.click("cli-question-submit"));
  EXPECT_TRUE(f.view().panes.panes[0].cli_question.has_value());

  EXPECT_TRUE(f.click("cli-question-option-0-1"));
  EXPECT_NE(f.text("cli-question-option-0-1").find("●"), std::string::npos);
  EXPECT_EQ(f.info("cli-question-option-0-1").style.border_colour, theme(14));
  EXPECT_FLOAT_EQ(f.info("cli-question-submit").style.opacity_level, 1.0f);
  EXPECT_TRUE(f.click("cli-question-submit"));
  EXPECT_FALSE(f.view().panes.panes[0].cli_question.has_value());
  EXPECT_FALSE(f.has("cli-question-dock"));
  // What is sent and echoed is the question logic's (brackwin/composer/questions.h).
}

TEST(QuestionDock, ASingleQuestionShowsItsPositionAndDismissIsAlwaysThere) {
  PaneViews f;
  f.set([](RootView& v) {
    auto& p = v.panes.panes[0];
    p.mode = PaneMode::Claude;
    agent::bridge::QuestionRequest q;
    q.tool_use_id = "t2";
    // The first field is empty, and an empty header isn't drawn at all, while the position is
    // shown even for one question.
    q.questions.push_back({"", "Go on?", {{"Yes", ""}, {"No", ""}}, false});
    p.cli_question = q;
    p.cli_answers = {std::nullopt};
  });
  EXPECT_EQ(f.text("cli-question-position/0"), "1/1");
  EXPECT_FALSE(f.has("cli-question-header/0"));
  EXPECT_TRUE(f.click("cli-question-dismiss"));
  EXPECT_FALSE(f.view().panes.panes[0].cli_question.has_value());
  // Dismissing leaves no trace in the conversation, neither the question nor an answer.
  EXPECT_TRUE(f.view().model.messages.empty());
}

// ---- CLI session rows ----

struct SessionRows : PaneViews {
  fs::path dir;
  SessionRows() {
    // The transcripts belong in the folder that Claude's naming gives for the project path, so
    // this can be worked out only once the base has created root. It lies under the shared test
    // HOME and is emptied first so that no earlier transcript shows up.
    dir = testsupport::test_home() / ".claude/projects" / brackwin_core::cli_sessions::claude_dir_name(root.string());
    fs::remove_all(dir);
    transcript("A", "first session", 100);
    transcript("B", "second session", 200);
    // A title of 300 characters, far wider than the sidebar, for the check that long titles are
    // cut.
    transcript("C", std::string(300, 'w'), 300);
    set([](RootView& v) {
      v.model.left_panel_open = true;
      v.panes.panes[0].mode = PaneMode::Claude;
      v.panes.pinned_cli_sessions.clear();
      v.panes.archived_cli_sessions.clear();
      // Reads the folder into the session list. It has to run after the transcripts are written,
      // or the rows would be missing.
      v.nb().refresh_cli_sessions(v);
    });
  }
  // Writes a transcript of one question and one answer. A larger number means a newer file: 100 is
  // dated 900 seconds ago and 300 only 700 seconds ago, so the newest-first order is C, B, A.
  void transcript(const std::string& id, const std::string& question, int age) {
    const auto path = dir / (id + ".jsonl");
    testsupport::write_file(path, testing::claude_line("user", question) + "\n" +
                                      testing::claude_line("assistant", "answer of " + id) + "\n");
    const auto t = fs::file_time_type::clock::now() - std::chrono::seconds(1000 - age);
    // Set after the file is written, since writing would move the time to now.
    fs::last_write_time(path, t);
  }
  // Reads the order from the session list itself, so it doesn't depend on which rows are drawn.
  std::vector<std::string> order() {
    std::vector<std::string> out;
    for (const auto& item : view().panes.cli_sessions.items) out.push_back(item.id);
    return out;
  }
};

TEST(CliSessionRows, MarksCurrentPinnedRunningAndUnread) {
  SessionRows f;
  ASSERT_EQ(f.order(), (std::vector<std::string>{"C", "B", "A"}));
  f.set([](RootView& v) {
    // Only the id part counts: a Codex resume of "A" marks the Claude item "A".
    v.panes.panes[0].resume = "codex:A";
    v.panes.unread_cli_sessions = {"B", "C"};
    // A second pane on the same folder is resumed on B and marked as running, so B is running and
    // unread at once while C is just unread.
    v.model.pane_roots.push_back(v.model.pane_roots[0]);
    v.nb().ensure_pane_state(v);
    v.panes.panes[1].resume = "claude:B";
    v.panes.panes[1].shared.running->store(true);
    v.panes.pinned_cli_sessions = {"C"};
  });
  // Moves the pointer away from the sidebar, so that no row is hovered while the hidden buttons
  // are checked.
  ui::headless::move_to(*f.w, ui::Point{1400, 850});
  f.set([](RootView&) {});
  const auto a = f.info("cli-session-A");
  EXPECT_EQ(a.style.background, theme(4));
  EXPECT_EQ(a.text_style.color, theme(6));
  EXPECT_EQ(f.info("cli-session-B").text_style.color, theme(8));
  EXPECT_NE(f.text("cli-session-A").find("✦"), std::string::npos);
  EXPECT_EQ(f.info("cli-mark-A").text_style.color, ui::rgb(0xD97757));
  // Running beats unread; neither shows nothing.
  EXPECT_EQ(f.text("cli-status-B"), "⟳");
  EXPECT_EQ(f.info("cli-status-B").text_style.color, theme(14));
  EXPECT_EQ(f.text("cli-status-C"), "●");
  EXPECT_EQ(f.info("cli-status-C").text_style.color, theme(17));
  EXPECT_FALSE(f.has("cli-status-A"));
  // The pin hides until the row is hovered, unless pinned.
  EXPECT_FLOAT_EQ(f.info("cli-pin-A").style.opacity_level, 0);
  EXPECT_FLOAT_EQ(f.info("cli-arch-A").style.opacity_level, 0);
  EXPECT_FLOAT_EQ(f.info("cli-pin-C").style.opacity_level, 1);
  EXPECT_EQ(f.info("cli-pin-C").text_style.color, theme(14));
  // Hovering the title is enough to reveal the buttons at the other end of the same row.
  ASSERT_TRUE(ui::headless::move_to(*f.w, "cli-title-A"));
  f.set([](RootView&) {});
  EXPECT_FLOAT_EQ(f.info("cli-pin-A").style.opacity_level, 1);
  EXPECT_FLOAT_EQ(f.info("cli-arch-A").style.opacity_level, 1);
  // A long title is cut; the buttons keep their widths (edges snap to whole pixels).
  const auto title = f.at("cli-title-C");
  EXPECT_LE(title.right(), f.at("cli-pin-C").x + 1);
  EXPECT_NEAR(f.at("cli-pin-C").width, f.at("cli-pin-A").width, 1);
  EXPECT_NEAR(f.at("cli-arch-C").width, f.at("cli-arch-A").width, 1);
  EXPECT_LE(f.at("cli-session-C").right(), f.at("sidebar").right() + 0.5f);
}

// The pin and archive buttons lie inside a row that opens on a click. A click on them must not
// reach the row, which would set a resume target and start the agent; both are checked to be
// absent.
TEST(CliSessionRows, PinAndArchiveNeverOpenTheRow) {
  SessionRows f;
  f.fakes.script(Provider::Claude, "sleep 30000");
  EXPECT_TRUE(f.click("cli-pin-A"));
  // Pinned rows come first and the rest stay newest first, so pinning the oldest gives A, C, B and
  // a second click restores C, B, A.
  EXPECT_EQ(f.order(), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_FALSE(f.view().panes.panes[0].resume.has_value());
  EXPECT_TRUE(f.click("cli-pin-A"));
  EXPECT_EQ(f.order(), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_TRUE(f.click("cli-arch-B"));
  EXPECT_EQ(f.order(), (std::vector<std::string>{"C", "A"}));
  EXPECT_FALSE(f.has("cli-session-B"));
  EXPECT_FALSE(f.view().panes.panes[0].resume.has_value());
  EXPECT_FALSE(f.fakes.has_run(Provider::Claude, 1));
  EXPECT_NE(testsupport::read_file(brackwin_settings::default_settings_file()).find("\"B\""), std::string::npos);
}

TEST(CliSessionRows, OpeningReplacesTheConversationAfterTheSwitchAndResumes) {
  SessionRows f;
  f.fakes.script(Provider::Claude, "sleep 30000");
  f.set([](RootView& v) {
    v.panes.panes[0].mode = PaneMode::Claude;
    v.model.messages = {{ChatRole::User, "before"}};
    v.panes.unread_cli_sessions = {"B"};
  });
  EXPECT_TRUE(f.click("cli-session-B"));
  // The transcript is read off the window's thread and shown at the next tick.
  ASSERT_TRUE(wait_until([&] {
    // Each try lets a tick pass, as that is when the transcript read on the other thread takes the
    // place of "before".
    f.h.advance(50);
    return !f.view().model.messages.empty() && f.view().model.messages[0].text != "before";
  }));
  RootView& v = f.view();
  ASSERT_FALSE(v.model.messages.empty());
  EXPECT_EQ(v.model.messages[0].text, "second session");
  // The pane's target carries the provider's name in front of the id, while the agent is given the
  // bare id after "--resume".
  EXPECT_EQ(v.panes.panes[0].resume, "claude:B");
  EXPECT_TRUE(v.panes.unread_cli_sessions.empty());
  EXPECT_TRUE(v.panes.panes[0].cli_conversation);
  // The fake agents count their runs from 1.
  ASSERT_TRUE(f.fakes.wait_run(Provider::Claude, 1));
  const auto argv = f.fakes.argv(Provider::Claude, 1);
  const auto it = std::find(argv.begin(), argv.end(), "--resume");
  // Stops here if the flag is missing, because the next line reads the argument after it.
  ASSERT_NE(it, argv.end());
  EXPECT_EQ(*(it + 1), "B");
  EXPECT_NE(testsupport::read_file(brackwin_settings::default_settings_file()).find("claude:B"), std::string::npos);

  // A deleted transcript keeps the conversation and still resumes.
  fs::remove(f.dir / "A.jsonl");
  EXPECT_TRUE(f.click("cli-session-A"));
  // With no transcript to read, the messages of B stay on screen, but the resume target still
  // moves on to A.
  EXPECT_EQ(f.view().model.messages[0].text, "second session");
  EXPECT_EQ(f.view().panes.panes[0].resume, "claude:A");
}

// Opening a session needs its agent. When that is missing, the pane asks about installing it and
// keeps its mode and its built-in conversation, which is saved and not replaced by the transcript.
TEST(CliSessionRows, AMissingAgentKeepsTheSavedBuiltInConversation) {
  SessionRows f;
  auto saves = testing::count_saves(f.view());
  (*f.installed)[Provider::Claude] = false;
  f.set([](RootView& v) {
    v.panes.panes[0].mode = PaneMode::Brak;
    v.model.messages = {{ChatRole::User, "built-in work"}};
  });
  // The sidebar hides the list in a built-in pane: open through the row's operation.
  f.set([&](RootView& v) { open_cli_session(v, v.panes.cli_sessions.items[0]); });
  RootView& v = f.view();
  EXPECT_TRUE(v.panes.install_prompt.has_value());
  EXPECT_EQ(v.panes.panes[0].mode, PaneMode::Brak);
  ASSERT_EQ(v.model.messages.size(), 1u);
  EXPECT_EQ(v.model.messages[0].text, "built-in work");
  EXPECT_FALSE(v.panes.panes[0].cli_conversation);
  EXPECT_TRUE(wait_until([&] { return saves->load() >= 1; }));
}

}  // namespace
}  // namespace brackwin
