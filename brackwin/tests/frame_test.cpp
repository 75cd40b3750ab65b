// The window's frame: layout of the root column and the workbench body with the
// fixed-size stand-ins, the composition, the bars, the install wait and the
// frame-time monitor.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "brackwin/shell/frame.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/obs.h"
#include "brackwin_core/theme.h"
#include "brackwin_settings/settings.h"
#include "braklog/braklog.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"
#include "updater/install.h"
#include "updater/updater.h"
#include "ui/headless.h"

namespace brackwin {
namespace {

using brackwin_core::split::SplitLayout;
using brackwin_core::state::Shell;
using testing::WindowHarness;
namespace i18n = brackwin_core::i18n;

// Shared between the test and the closures of the neighbour table. A test changes info or stage
// while the window is open and the next render reads the new value; calls lists the recorded
// actions in order.
struct Fakes {
  std::optional<UpdateInfo> info;
  UpdateStage stage;
  std::vector<std::string> calls;
};

// The production table (the chooser row of six glyph buttons, 35 px high with its
// padding, and a fixed 120 px composer) whose update entries and pane mode
// switch only record.
std::shared_ptr<const Neighbours> frame_table(const std::shared_ptr<Fakes>& f) {
  // Starts from the production entries, so whatever is not replaced below behaves as in the real
  // window.
  Neighbours n = default_neighbours();
  n.update_info = [f](RootView&) { return f->info; };
  n.update_stage = [f](RootView&) { return f->stage; };
  n.trigger_update = [f](RootView&) { f->calls.push_back("trigger_update"); };
  n.restart_to_apply = [f](RootView&) { f->calls.push_back("restart_to_apply"); };
  n.ensure_terminal = [f](RootView&) { f->calls.push_back("ensure_terminal"); };
  // The mode is written as its enum number, so an entry reads "set_pane_mode 1 1": the pane index,
  // then the mode.
  n.set_pane_mode = [f](RootView&, size_t pane, PaneMode mode) {
    f->calls.push_back(fmt::format("set_pane_mode {} {}", pane, static_cast<int>(mode)));
  };
  // The frame's geometry is checked around a composer of a fixed height.
  n.render_composer = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
    // Without the shrink guard a short column could squeeze the composer, and the fixed positions
    // checked below would move.
    return ui::div().id("composer").h(ui::px(120)).flex_shrink_0();
  };
  return std::make_shared<const Neighbours>(std::move(n));
}

// A theme colour as Window::pixel gives it when drawn opaque.
uint32_t opaque(ui::Rgba c) {
  // Red goes into the top byte and alpha, here 0xFF, into the lowest. Channels are rounded to the
  // nearest value, so 0.5 becomes 128, not 127.
  return (uint32_t(std::lround(c.r * 255)) << 24) | (uint32_t(std::lround(c.g * 255)) << 16) |
         (uint32_t(std::lround(c.b * 255)) << 8) | 0xFF;
}

// A signed-in window in the Workbench shell, with the update entries faked. Tests change state
// through set(), which also redraws, and then read element bounds, texts or pixels.
struct Frame {
  WindowHarness h;
  std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
  ui::Window* w = nullptr;

  Frame() {
    // Filled in before open_main, since the window is opened with these options.
    h.options.neighbours = frame_table(fakes);
    w = h.open_main();
    set([](RootView& v) {
      v.settings.signed_in = true;
      // The onboarding's backdrop would take every click of these tests.
      v.settings.onboarding = false;
      // The panes, the chooser row, the composer and the terminal are drawn only in this shell,
      // not in Workspace.
      v.model.shell = Shell::Workbench;
      v.model.composer_focus = false;
    });
  }
  // Changes the view, asks for a redraw and lets 50 ms pass for it. Called with an empty function,
  // it only redraws, which is how a change made in the fakes reaches the screen.
  void set(const std::function<void(RootView&)>& f) {
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
    h.advance(50);
  }
  RootView& view() { return h.view(w); }
  // A missing element is recorded as a failure together with the tree, and empty bounds are
  // returned so that the test can go on. Use has() where absence is a valid answer.
  ui::Bounds at(const std::string& id) {
    auto e = w->find(id);
    EXPECT_TRUE(e.has_value()) << id << "\n" << w->dump_tree();
    return e ? e->bounds : ui::Bounds{};
  }
  bool has(const std::string& id) { return w->find(id).has_value(); }
  // Moves the pointer off every button, so that looks are read without hover.
  void away() {
    w->dispatch_mouse_move(ui::Point{720, 450}, 0, {});
    h.advance(50);
  }
  // The texts drawn inside the element, joined.
  std::string text(const std::string& id) { return testing::drawn_text(*w, id); }
};

// [start, end) rounded to whole pixels.
std::pair<int, int> xs(ui::Bounds b) { return {int(std::lround(b.x)), int(std::lround(b.x + b.width))}; }
// Rounds the far edge itself, not the size: 283.4 with a height of 210.3 ends at 494, while
// rounding both first would give 283 + 210 = 493.
std::pair<int, int> ys(ui::Bounds b) { return {int(std::lround(b.y)), int(std::lround(b.y + b.height))}; }

TEST(WindowFrame, TheRootColumnHasTitleBarBodyAndStatusBar) {
  Frame f;
  EXPECT_EQ(f.at("root"), (ui::Bounds{0, 0, 1440, 900}));
  EXPECT_EQ(f.at("title-bar"), (ui::Bounds{0, 0, 1440, 38}));
  // The three parts fill the window exactly: 38 + 838 + 24 = 900.
  EXPECT_EQ(f.at("body"), (ui::Bounds{0, 38, 1440, 838}));
  EXPECT_EQ(f.at("status-bar"), (ui::Bounds{0, 876, 1440, 24}));
  // The fakes start without update info, so the body gives up no height to the bar.
  EXPECT_FALSE(f.has("update-bar"));
  const auto help = f.at("help-btn");
  // The gap on the right is 0.75 rem, 11.25 px at font size 15: 1440 - 11.25 - 22 = 1406.75.
  EXPECT_NEAR(help.x, 1406.75, 0.5);
  EXPECT_EQ(help.width, 22);
  EXPECT_EQ(help.height, 22);
  // Centred in the title bar: (38 - 22) / 2 = 8.
  EXPECT_EQ(help.y, 8);
}

TEST(WindowFrame, AtFontSize24RemLengthsGrowAndPixelLengthsStay) {
  Frame f;
  f.set([](RootView& v) { v.shell.font_size = 24; });
  EXPECT_EQ(f.at("title-bar").height, 38);
  // The gap is the same 0.75 rem, now 18 px at font size 24, while the button keeps its 22 px.
  EXPECT_NEAR(f.at("help-btn").x, 1440 - 18 - 22, 0.5);
  EXPECT_EQ(f.at("help-btn").width, 22);
  EXPECT_EQ(f.w->find("mark")->text_style.size, ui::px(15));
}

// Texts sized in rem grow with the font size (24 / 15 = 1.6); the title bar's pixel
// sizes do not.
TEST(WindowFrame, RemTextsGrowByTheFontSizeRatio) {
  Frame f;
  f.set([](RootView& v) { v.post_toast("saved"); });
  const auto at15 = f.at("status-sessions");
  const auto toast15 = f.at("toast");
  f.set([](RootView& v) {
    v.shell.font_size = 24;
    // Posted again so that a toast is on screen for the second measurement, whatever has become of
    // the first.
    v.post_toast("saved");
  });
  EXPECT_EQ(f.w->rem_size(), 24);
  const auto size = f.w->find("status-sessions")->text_style.size;
  // The style keeps the length in rem and it is resolved when laid out: 11.25 px at size 15 and 18
  // px at size 24.
  EXPECT_EQ(size, ui::rem(0.75));
  const auto at24 = f.at("status-sessions");
  const auto toast24 = f.at("toast");
  // Line boxes are rounded to whole pixels: within one pixel of 1.6 times.
  EXPECT_NEAR(at24.height, at15.height * 1.6, 1.0);
  EXPECT_NEAR(toast24.height, toast15.height * 1.6, 1.0);
  EXPECT_EQ(f.at("title-bar").height, 38);
}

TEST(WindowFrame, WorkbenchWithTerminalShown) {
  Frame f;
  f.set([](RootView& v) { v.model.terminal_open = true; });
  // 260 px lie to the left of the column and 300 px to the right, which leaves 1440 - 260 - 300 =
  // 880.
  EXPECT_EQ(xs(f.at("main-column")), std::make_pair(260, 1140));
  // The top is the title bar plus the chooser row, 38 + 35 = 73. The area ends at 73 + 421 = 494,
  // where the composer starts, and its 120 px put the terminal at 614.
  EXPECT_EQ(f.at("pane-area"), (ui::Bounds{260, 73, 880, 421}));
  EXPECT_EQ(f.at("composer").y, 494);
  EXPECT_EQ(f.at("terminal").y, 614);
}

TEST(WindowFrame, EachLayoutPlacesItsPanes) {
  using Span = std::pair<int, int>;
  const Span full_x{260, 1140}, full_y{73, 494};
  struct Case {
    SplitLayout layout;
    std::vector<std::pair<Span, Span>> panes;  // (x, y) per pane
  };
  // The 1 px gaps come off before the space is shared. LeftRight: (880 - 1) / 2 = 439.5, so pane 0
  // ends at 699.5, rounded to 700, and pane 1 starts at 700.5, rounded to 701. ThreeColumn: (880 -
  // 2) / 3 = 292.67, which gives 553, then 554 to 846. TopBottom: (421 - 1) / 2 = 210, so 73 to
  // 283 and 284 to 494.
  const std::vector<Case> cases = {
      {SplitLayout::Single, {{full_x, full_y}}},
      {SplitLayout::LeftRight, {{{260, 700}, full_y}, {{701, 1140}, full_y}}},
      {SplitLayout::TopBottom, {{full_x, {73, 283}}, {full_x, {284, 494}}}},
      {SplitLayout::Quad,
       {{{260, 700}, {73, 283}}, {{701, 1140}, {73, 283}}, {{260, 700}, {284, 494}}, {{701, 1140}, {284, 494}}}},
      // The stack's column holds no border of its own, the right pane its 2 px on each
      // side: the right pane is 4 px wider.
      {SplitLayout::LeftStackRight, {{{260, 698}, {73, 283}}, {{260, 698}, {284, 494}}, {{699, 1140}, full_y}}},
      {SplitLayout::ThreeColumn, {{{260, 553}, full_y}, {{554, 846}, full_y}, {{847, 1140}, full_y}}},
  };
  Frame f;
  // The spans above end at 494, which holds only while the terminal takes its share of the column.
  f.set([](RootView& v) { v.model.terminal_open = true; });
  for (const auto& c : cases) {
    f.set([&](RootView& v) { v.model.split_layout = c.layout; });
    for (size_t i = 0; i < c.panes.size(); ++i) {
      const auto b = f.at(fmt::format("pane/{}", i));
      // Inner edges are snapped to whole pixels by the layout engine, to either side.
      EXPECT_NEAR(xs(b).first, c.panes[i].first.first, 1) << c.layout.key() << " pane " << i;
      EXPECT_NEAR(xs(b).second, c.panes[i].first.second, 1) << c.layout.key() << " pane " << i;
      EXPECT_NEAR(ys(b).first, c.panes[i].second.first, 1) << c.layout.key() << " pane " << i;
      EXPECT_NEAR(ys(b).second, c.panes[i].second.second, 1) << c.layout.key() << " pane " << i;
    }
    // Pane ids count from 0, so the id after the last wanted one must be missing, or the layout
    // would draw a pane too many.
    EXPECT_FALSE(f.has(fmt::format("pane/{}", c.panes.size()))) << c.layout.key();
    if (c.layout != SplitLayout::Single) {
      // The gap between the first two panes shows the main column's background.
      const auto a = f.at("pane/0");
      const auto b = f.at("pane/1");
      // TopBottom and LeftStackRight put pane 1 below pane 0 at the same x, so there the gap is
      // looked for under pane 0 instead of beside it.
      const bool side_by_side = b.x > a.x;
      // The end of a pane is exclusive, so its rounded value is the gap's own pixel. In LeftRight,
      // pane 0 spans 260 to 700 and the pixel read is (700, 83), 10 px down from the pane's top.
      const int gx = side_by_side ? int(std::lround(a.x + a.width)) : int(a.x) + 10;
      const int gy = side_by_side ? int(a.y) + 10 : int(std::lround(a.y + a.height));
      EXPECT_EQ(f.w->pixel(gx, gy), opaque(theme(0))) << c.layout.key();
    }
  }
}

TEST(WindowFrame, BodyByShellAndFlags) {
  Frame f;
  f.set([](RootView& v) { v.model.shell = Shell::Workspace; });
  for (const char* id : {"sidebar", "rail-left", "rail-right", "chooser-row", "pane/0", "composer", "terminal"}) {
    EXPECT_FALSE(f.has(id)) << id;
  }
  // The body keeps its bounds when the shell changes; only what it holds is different.
  EXPECT_EQ(f.at("body"), (ui::Bounds{0, 38, 1440, 838}));
  f.set([](RootView& v) {
    v.model.shell = Shell::Workbench;
    v.model.left_panel_open = false;
    v.model.side_panel_open = false;
  });
  // With both panels closed, each side shows its rail in place of the panel.
  EXPECT_TRUE(f.has("rail-left"));
  EXPECT_TRUE(f.has("rail-right"));
  EXPECT_FALSE(f.has("sidebar"));
  EXPECT_FALSE(f.has("side-panel"));
}

// A state item that does not fit is dropped whole (laid out below the bar, which cuts
// it away), never shown cut; the version and the terminal toggle stay whole.
TEST(WindowFrame, ANarrowWindowDropsWholeStateItemsAndKeepsVersionAndToggleWhole) {
  struct Case {
    float width, font;
    brackwin_core::i18n::Lang lang;
  };
  // Two ways to run out of room: a narrow window at the usual font size, and a wider one with a
  // large font and German words.
  for (const Case c : {Case{500, 15, brackwin_core::i18n::Lang::English},
                       Case{960, 24, brackwin_core::i18n::Lang::German}}) {
    SCOPED_TRACE(c.width);
    Frame f;
    f.w->resize(ui::Size{c.width, 600});
    f.set([&](RootView& v) {
      // Filled without its lock, because no one else holds the object until it is given to the
      // view below.
      auto health = std::make_shared<health::SharedHealth>();
      // An item is drawn for a reading only once there is one. The loop below asks at() for all
      // six, which would fail for a missing item.
      health->value.sampled = true;
      health->value.probed = true;
      health->value.internet = true;
      health->value.server = health::ServerState::Unreachable;
      v.shell.health = health;
      v.shell.font_size = c.font;
      v.model.lang = c.lang;
    });
    const auto bar = f.at("status-bar");
    const auto state = f.at("status-state");
    size_t shown = 0, dropped = 0;
    for (const char* id : {"status-sessions", "status-workers", "status-internet", "status-server", "status-cpu",
                           "status-ram"}) {
      const auto b = f.at(id);
      // A dropped item is still in the tree, so it is told by its position below the bar's lower
      // edge, not by its absence.
      if (b.y >= bar.y + bar.height) {
        ++dropped;
        continue;
      }
      ++shown;
      EXPECT_GE(b.x, state.x) << id;
      EXPECT_LE(b.x + b.width, state.x + state.width + 0.5) << id;
      EXPECT_LE(b.y + b.height, bar.y + bar.height + 0.5) << id;
    }
    // Both counts are needed: if everything fitted, or nothing did, the sizes chosen would not
    // test the cut at all.
    EXPECT_GE(shown, 1u);
    EXPECT_GE(dropped, 1u);
    EXPECT_GE(f.at("status-ram").y, bar.y + bar.height) << "the last item goes first";
    const auto version = f.at("status-version");
    const auto toggle = f.at("toggle-terminal");
    EXPECT_LE(state.x + state.width, version.x);
    // The bar's right padding is 0.75 rem: 11.25 px at font size 15, so the toggle must end by
    // 488.75 in the 500 px window, and by 942 in the 960 px one at size 24.
    EXPECT_LE(toggle.x + toggle.width, c.width - 0.75f * c.font + 0.5);
    // A lower bound on the width, so that a version text squeezed to make room for the items would
    // fail.
    EXPECT_GT(version.width, 100);
  }
}

// The terminal toggle's icon comes from a font taller than the sans fonts; its words
// still sit on the state items' line, whole inside the bar, in every script.
TEST(WindowFrame, TheTerminalTogglesWordsSitOnTheStateItemsLine) {
  using brackwin_core::i18n::Lang;
  for (const Lang lang : {Lang::Japanese, Lang::Korean, Lang::ChineseSimplified, Lang::English, Lang::Arabic}) {
    for (const float font : {14.0f, 24.0f}) {
      SCOPED_TRACE(::testing::Message() << lang.key() << " at " << font);
      Frame f;
      f.w->resize(ui::Size{1440, 900});
      f.set([&](RootView& v) {
        v.shell.font_size = font;
        v.model.lang = lang;
      });
      const auto bar = f.at("status-bar");
      const auto sessions = f.at("status-sessions");
      const auto words = f.at("toggle-terminal-words");
      // A line as tall as the state items' (the icon's font would make it taller, its
      // words sitting low) and centred with them.
      EXPECT_NEAR(words.height, sessions.height, 0.5f);
      // Compares the middles instead of the tops, so a small difference in line height does not
      // count as a shift.
      EXPECT_NEAR(words.y + words.height / 2, sessions.y + sessions.height / 2, 1.0f);
      EXPECT_LE(words.y + words.height, bar.y + bar.height + 0.5f);
    }
  }
}

TEST(WindowFrame, CompositionFollowsTheFlags) {
  Frame f;
  // Set before the first redraw of this test, since the modal depends on there being update info.
  f.fakes->info = UpdateInfo{"0.3.0", "https://example.invalid/"};
  f.set([](RootView& v) {
    v.settings.help = true;
    v.relay.pairing = true;
  });
  // Update modal, then pairing, then help: the later paints over the earlier.
  const std::string tree = f.w->dump_tree();
  const auto modal = tree.find("update-modal-layer");
  const auto pairing = tree.find("pairing-layer");
  const auto help = tree.find("help-layer");
  ASSERT_NE(modal, std::string::npos);
  EXPECT_LT(modal, pairing);
  EXPECT_LT(pairing, help);
  // An open CLI prompt holds the update modal back.
  f.set([](RootView& v) { v.panes.install_prompt = Provider::Codex; });
  // The update info is still set, so it is the prompt alone that keeps the modal away.
  EXPECT_FALSE(f.has("update-modal-layer"));
  EXPECT_TRUE(f.has("cli-install-layer"));
  // Onboarding only when signed in and help is closed.
  f.set([](RootView& v) { v.settings.onboarding = true; });
  // Help is still open from the first step. Closing it brings the onboarding up, and signing out
  // takes it away again, with its own flag left on throughout.
  EXPECT_FALSE(f.has("onboarding-layer"));
  f.set([](RootView& v) { v.settings.help = false; });
  EXPECT_TRUE(f.has("onboarding-layer"));
  f.set([](RootView& v) { v.settings.signed_in = false; });
  EXPECT_FALSE(f.has("onboarding-layer"));
}

TEST(WindowFrame, TheToastPillSitsFortyPixelsAboveTheBottom) {
  Frame f;
  f.set([](RootView& v) { v.post_toast("saved"); });
  const auto row = f.at("toast-row");
  // Measured from the window's bottom, not from the status bar: the row ends at 860 while the bar
  // starts at 876.
  EXPECT_EQ(row.y + row.height, 900 - 40);
  const auto pill = f.at("toast");
  EXPECT_NEAR(pill.x + pill.width / 2, 720, 0.5);
  EXPECT_EQ(f.text("toast"), "saved");

  // Fully rounded with a 1 px slot-11 border: the border along the top and bottom edges,
  // the window behind it at the corners, the pill's own fill inside the round ends.
  const int x0 = int(std::lround(pill.x)), x1 = int(std::lround(pill.x + pill.width)) - 1;
  const int y0 = int(std::lround(pill.y)), y1 = int(std::lround(pill.y + pill.height)) - 1;
  const int xm = int(pill.x + pill.width / 2), ym = int(pill.y + pill.height / 2);
  // The border is read at the middle of the top and bottom edges, because near the ends these
  // edges curve away.
  for (auto [x, y] : {std::pair{xm, y0}, {xm, y1}}) {
    EXPECT_EQ(f.w->pixel(x, y), opaque(theme(11))) << x << "," << y;
  }
  // At half height, 6 px from the left: past the 1 px border and still in the round end, ahead of
  // the text.
  EXPECT_EQ(f.w->pixel(x0 + 6, ym), opaque(theme(2)));
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
    // A square corner would show the border or the fill here, so the pixel must be neither.
    const uint32_t p = f.w->pixel(x, y);
    EXPECT_NE(p, opaque(theme(11))) << x << "," << y;
    EXPECT_NE(p, opaque(theme(2))) << x << "," << y;
  }
}

TEST(WindowFrame, ANewThemeGenerationEmptiesTheRenderCaches) {
  Frame f;
  // Puts one entry into the cache; its key and empty content don't matter, only whether it is
  // still there after a render.
  auto fill = [](RootView& v) { v.messages.caches.segments.insert(1, std::make_shared<const std::vector<Segment>>()); };
  f.set(fill);
  EXPECT_EQ(f.view().messages.caches.segments.size(), 1u);  // a frame without a change empties nothing
  brackwin_core::theme::set_theme("light");
  brackwin_core::theme::bump_generation();
  // Nothing is emptied by the calls above themselves: the render that follows is what notices the
  // new generation.
  f.set([](RootView&) {});
  EXPECT_EQ(f.view().messages.caches.segments.size(), 0u);
  // The theme is set outside the window and outlasts it, so dark is put back for the tests that
  // follow. The checks above don't stop the test, so this runs even when they fail.
  brackwin_core::theme::set_theme("dark");
  brackwin_core::theme::bump_generation();
}

TEST(WindowFrame, FocusShellSwitchAndHelp) {
  Frame f;
  EXPECT_TRUE(f.view().shell.focus.is_focused(*f.w));
  // The button's text is the chord, a space and the shell's name in the window's language.
  const std::string ws = "Ctrl+1 " + std::string(i18n::t(f.view().model.lang, "nav.workspace"));
  EXPECT_EQ(f.text("shell-1"), ws);
  // Starts from the other shell, so that the click has something to change.
  f.set([](RootView& v) { v.model.shell = Shell::Workspace; });
  EXPECT_TRUE(f.h.click(f.w, "shell-2"));
  EXPECT_EQ(f.view().model.shell, Shell::Workbench);
  EXPECT_TRUE(f.h.click(f.w, "help-btn"));
  EXPECT_TRUE(f.view().settings.help);
}

TEST(WindowFrame, TheShellSwitchSavesEveryClickAndShowsTheBoundChords) {
  Frame f;
  const auto lang = f.view().model.lang;
  f.set([](RootView& v) {
    using brackwin_core::keybind::KeyAction;
    // The two true flags read as Ctrl and Alt, so this chord is shown as "Ctrl+Alt+7".
    v.shell.key_overrides[KeyAction::Workspace] = {"7", true, true, false};
    v.shell.key_overrides[KeyAction::Workbench] = {"8", true, true, false};
    v.model.shell = Shell::Workspace;
  });
  EXPECT_EQ(f.text("shell-1"), "Ctrl+Alt+7 " + std::string(i18n::t(lang, "nav.workspace")));
  EXPECT_EQ(f.text("shell-2"), "Ctrl+Alt+8 " + std::string(i18n::t(lang, "nav.workbench")));
  const auto file = brackwin_settings::default_settings_file();
  ASSERT_TRUE(f.h.click(f.w, "shell-2"));
  EXPECT_EQ(f.view().model.shell, Shell::Workbench);
  EXPECT_TRUE(f.has("pane/0"));
  // Loaded from the file, which shows that the click wrote the choice and did not only change the
  // model.
  EXPECT_EQ(brackwin_settings::Settings::load(file).active_shell, "workbench");
  // With the file gone, its return after the second click can only come from a new save, even
  // though the shell stays the same.
  std::filesystem::remove(file);
  ASSERT_TRUE(f.h.click(f.w, "shell-2"));
  EXPECT_TRUE(std::filesystem::exists(file));  // the shell already shown saves again
  EXPECT_FALSE(f.view().settings.help);        // nothing under the button took the click
}

TEST(WindowFrame, ARightClickOnTheTitleBarOpensTheAppMenu) {
  Frame f;
  // Half the height of the 38 px title bar, and far to the left of the help button at 1406.
  ui::headless::click(*f.w, ui::Point{600, 19}, ui::MouseButton::Right);
  EXPECT_TRUE(f.w->app_menu_open());
}

TEST(WindowFrame, PanesBeyondTheLayoutComeBackWithTheirConversations) {
  Frame f;
  f.set([](RootView& v) { v.model.split_layout = SplitLayout::ThreeColumn; });
  EXPECT_TRUE(f.has("pane/2"));
  // Single keeps pane 0, so the ids 1 and 2 must leave the tree and return once the layout has
  // room for them.
  f.set([](RootView& v) { v.model.split_layout = SplitLayout::Single; });
  EXPECT_FALSE(f.has("pane/1"));
  EXPECT_FALSE(f.has("pane/2"));
  f.set([](RootView& v) { v.model.split_layout = SplitLayout::ThreeColumn; });
  EXPECT_TRUE(f.has("pane/1"));
  EXPECT_TRUE(f.has("pane/2"));
}

TEST(WindowFrame, AnOpenFileFillsThePaneAreaInAnyLayout) {
  Frame f;
  f.set([](RootView& v) {
    v.model.split_layout = SplitLayout::Quad;
    v.model.terminal_open = true;
    v.model.editor = brackwin_core::state::FileEditor::create("a.txt", "a.txt", "hello", false);
  });
  EXPECT_FALSE(f.has("pane/0"));
  EXPECT_TRUE(f.has("chooser-row"));
  EXPECT_TRUE(f.has("composer"));
  EXPECT_TRUE(f.has("terminal"));
  // The same rectangle as with panes and the terminal shown: the editor takes the place of all
  // four panes and moves neither the row above nor the composer below.
  EXPECT_EQ(f.at("pane-area"), (ui::Bounds{260, 73, 880, 421}));
  EXPECT_EQ(f.at("editor"), (ui::Bounds{260, 73, 880, 421}));
}

TEST(WindowFrame, TheTerminalToggleStartsTheTerminalOnce) {
  Frame f;
  EXPECT_TRUE(f.h.click(f.w, "toggle-terminal"));
  EXPECT_TRUE(f.view().model.terminal_open);
  // The click left the pointer on the button, whose hover look would hide the colour that tells
  // open from closed.
  f.away();
  EXPECT_EQ(f.w->find("toggle-terminal")->text_style.color, theme(14));
  EXPECT_TRUE(f.h.click(f.w, "toggle-terminal"));
  EXPECT_FALSE(f.view().model.terminal_open);
  f.away();
  EXPECT_EQ(f.w->find("toggle-terminal")->text_style.color, theme(8));
  // Two clicks, one call: the click that closes the terminal must not ask for it to be started.
  EXPECT_EQ(f.fakes->calls, std::vector<std::string>{"ensure_terminal"});
}

TEST(WindowFrame, StatusBarTexts) {
  Frame f;
  auto health = std::make_shared<health::SharedHealth>();
  f.set([&](RootView& v) {
    v.shell.health = health;
    // No pane has a root here, and the bar still counts one session.
    v.model.pane_roots = {std::nullopt};
  });
  const auto lang = f.view().model.lang;
  EXPECT_EQ(f.text("status-sessions"), std::string(i18n::t(lang, "status.sessions")) + " 1");
  EXPECT_EQ(f.text("status-version"), "Brackwin v0.2.85");
  // No sample has been taken yet, so the item is left out rather than shown as zero, while the
  // internet item says that it is waiting.
  EXPECT_FALSE(f.has("status-cpu"));
  EXPECT_NE(f.text("status-internet").find(i18n::t(lang, "status.internet.wait")), std::string::npos);
  f.set([](RootView& v) {
    v.model.split_layout = SplitLayout::Single;
    // Three of the four entries have a root, so the count is 3 although the Single layout shows
    // one pane: it follows the roots, not the panes on screen.
    v.model.pane_roots = {"/a", "/b", std::nullopt, "/c"};
  });
  EXPECT_EQ(f.text("status-sessions"), std::string(i18n::t(lang, "status.sessions")) + " 3");
  // A count below zero must read as 0. The gauge belongs to the process, so it is set back at the
  // end of the test.
  brackwin_core::obs::GAUGES.store(-1);
  {
    // The scope releases the lock before the redraw, which reads this value.
    std::lock_guard lock(health->mu);
    health->value = {12.4f, 85, true, health::ServerState::Unreachable, true, true};
  }
  f.set([](RootView&) {});
  EXPECT_EQ(f.text("status-workers"), i18n::tf(lang, "status.processes", "0"));
  // 12.4 is shown as a whole number.
  EXPECT_EQ(f.text("status-cpu"), "CPU 12%");
  EXPECT_EQ(f.text("status-ram"), "RAM 85MB");
  EXPECT_NE(f.text("status-server").find(i18n::t(lang, "status.server.down")), std::string::npos);
  EXPECT_NE(f.text("status-internet").find(i18n::t(lang, "status.internet")), std::string::npos);
  brackwin_core::obs::GAUGES.store(0);
}

// The installer's thread moves the stage on without waking anyone: the bar follows it
// on its own, also while nothing else goes on in the window.
TEST(WindowFrame, TheUpdateBarFollowsADownloadWithoutInput) {
  Frame f;
  f.fakes->info = UpdateInfo{"0.3.0", ""};
  f.set([](RootView& v) {
    v.settings.update_postponed = true;
    // Lets the tick stop after a time without activity, which is the state in which a change of
    // stage could go unseen.
    v.options.tick_rest_after_ms = kTickRestAfterMs;
  });
  // Twice the rest time, so the tick has come to rest before the download starts.
  f.h.advance(kTickRestAfterMs * 2);
  // The click that starts the download (the stage leaves Idle before its thread runs).
  f.fakes->stage = update_stage::Downloading{0};
  f.h.click(f.w, "do-update");
  // The rest time passes again with no input, but now during a download: the tick has to keep
  // running for the loop below to see any change.
  f.h.advance(kTickRestAfterMs * 2);
  const auto lang = f.view().model.lang;
  for (const UpdateStage& stage : {UpdateStage{update_stage::Downloading{10}}, UpdateStage{update_stage::Downloading{55}},
                                  UpdateStage{update_stage::Staging{}}, UpdateStage{update_stage::Ready{}}}) {
    // Only the fake changes. There is no set() and so no request to redraw; the 100 ms alone must
    // bring the new text.
    f.fakes->stage = stage;
    f.h.advance(100);
    const auto* downloading = std::get_if<update_stage::Downloading>(&stage);
    const std::string want =
        downloading ? i18n::tf(lang, "update.downloading", std::to_string(downloading->percent))
                    : std::string(i18n::t(lang, std::holds_alternative<update_stage::Ready>(stage) ? "update.restart"
                                                                                                   : "update.staging"));
    EXPECT_EQ(f.text("do-update"), want);
  }
  // Ready: nothing moves any more, and the tick rests again.
  const uint64_t ticks = f.view().shell.tick;
  f.h.advance(kTickRestAfterMs * 4);
  // The tick may run for one more rest period, plus two ticks to spare. One that never rested
  // would count about four periods' worth in this time.
  EXPECT_LE(f.view().shell.tick - ticks, kTickRestAfterMs / kTickMs + 2);
}

TEST(WindowFrame, UpdateBarFollowsTheStage) {
  Frame f;
  f.fakes->info = UpdateInfo{"0.3.0", ""};
  f.set([](RootView&) {});
  // Update info alone is not enough; the bar appears once the update has been postponed.
  EXPECT_FALSE(f.has("update-bar"));
  f.set([](RootView& v) { v.settings.update_postponed = true; });
  EXPECT_TRUE(f.has("update-bar"));
  EXPECT_EQ(f.at("status-bar"), (ui::Bounds{0, 876, 1440, 24}));
  // The bar sits right on top of the status bar at 876, so its height comes off the body and not
  // off the status bar.
  EXPECT_EQ(f.at("update-bar").y + f.at("update-bar").height, 876);
  const auto lang = f.view().model.lang;
  struct Case {
    UpdateStage stage;
    std::string label;
    bool clickable;
  };
  // Only the stages in which work is under way block the button. A failure brings the first label
  // back, so the user can try again. Failed has to stay last, because the message check after the
  // loop reads what it left on screen.
  const std::vector<Case> cases = {
      {update_stage::Idle{}, std::string(i18n::t(lang, "update.button")), true},
      {update_stage::Downloading{42}, i18n::tf(lang, "update.downloading", "42"), false},
      {update_stage::Staging{}, std::string(i18n::t(lang, "update.staging")), false},
      {update_stage::Ready{}, std::string(i18n::t(lang, "update.restart")), true},
      {update_stage::Failed{"disk full"}, std::string(i18n::t(lang, "update.button")), true},
  };
  for (const auto& c : cases) {
    f.fakes->stage = c.stage;
    f.fakes->calls.clear();
    f.set([](RootView&) {});
    // The opacity is read without hover, since the pointer may still be on the button from the
    // last turn.
    f.away();
    EXPECT_EQ(f.text("do-update"), c.label);
    EXPECT_EQ(f.w->find("do-update")->style.opacity_level, c.clickable ? 1.0f : 0.6f) << c.label;
    f.h.click(f.w, "do-update");
    // A click on the dimmed button must reach neither action, or a second download could be
    // started during the first.
    if (!c.clickable) {
      EXPECT_TRUE(f.fakes->calls.empty()) << c.label;
    }
  }
  EXPECT_EQ(f.text("update-message"), i18n::tf(lang, "update.failed", "disk full"));
  f.fakes->stage = update_stage::Ready{};
  f.fakes->calls.clear();
  f.set([](RootView&) {});
  f.h.click(f.w, "do-update");
  // The same button has two actions: with a finished update it restarts, and in the idle stage,
  // checked next, it starts the download.
  EXPECT_EQ(f.fakes->calls, std::vector<std::string>{"restart_to_apply"});
  f.fakes->stage = update_stage::Idle{};
  f.fakes->calls.clear();
  f.set([](RootView&) {});
  f.h.click(f.w, "do-update");
  EXPECT_EQ(f.fakes->calls, std::vector<std::string>{"trigger_update"});
  EXPECT_TRUE(f.h.click(f.w, "dismiss-update"));
  // Dismissing hides the bar although the update info is still there.
  EXPECT_FALSE(f.has("update-bar"));
}

// A refused or failed update reads in the window's language, worded from the kind the
// updater tells with the system's own text; the stage keeps the updater's message.
TEST(WindowFrame, TheUpdateBarWordsTheUpdatersFailureInTheWindowsLanguage) {
  testsupport::TempDir tmp;
  // Declared after tmp, so it is undone first, before the folder it names is removed.
  testsupport::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  // Real failures: the system's tar on a damaged archive, and a download whose bytes
  // do not match the checksum it was announced with.
  auto unpacked = updater::stage_archive(std::string("\x1f\x8b\x08\x00garbage", 12));
  ASSERT_FALSE(unpacked.ok());
  testsupport::HttpServer server([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.respond(200, "abc");
  });
  auto downloaded = updater::download_verified(server.url() + "/a.tar.gz", std::string(64, '0'), {});
  ASSERT_FALSE(downloaded.ok());
  // The error's messages run from the outermost inwards, and entry 1 is what tar printed. The size
  // is asserted first, since the next line indexes it.
  ASSERT_GE(unpacked.error().messages().size(), 2u);
  // tar's first line (GNU tar starts with an empty one).
  const std::string& stderr_text = unpacked.error().messages()[1];
  const size_t first = stderr_text.find_first_not_of(" \t\r\n");
  ASSERT_NE(first, std::string::npos);
  // If there is no line break after the start, the length computed here is huge, and substr cuts
  // it to the end of the text.
  const std::string tar_said = stderr_text.substr(first, stderr_text.find('\n', first) - first);
  ASSERT_FALSE(tar_said.empty());

  struct Case {
    const char* what;
    i18n::Lang lang;
    // Points at the errors of the two results above, which outlive the table.
    const base::Error* error;
    // The key of the sentence that wraps the reason. "update.apply_failed" puts "could not apply
    // it" in front, while "update.failed" goes straight to the reason.
    const char* step;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"tar, English", i18n::Lang::English, &unpacked.error(), "update.apply_failed",
       "Update failed: could not apply it: the archive could not be unpacked (" + tar_said + ")"},
      {"tar, German", i18n::Lang::German, &unpacked.error(), "update.apply_failed",
       "Aktualisierung fehlgeschlagen: Konnte nicht angewendet werden: das Archiv ließ sich nicht entpacken (" +
           tar_said + ")"},
      {"checksum, English", i18n::Lang::English, &downloaded.error(), "update.failed",
       "Update failed: the download does not match its checksum (SHA-256) — the file may be damaged or altered, "
       "so it was not applied"},
      {"checksum, German", i18n::Lang::German, &downloaded.error(), "update.failed",
       "Aktualisierung fehlgeschlagen: der Download stimmt nicht mit seiner Prüfsumme (SHA-256) überein — die Datei "
       "ist womöglich beschädigt oder verändert und wurde daher nicht angewendet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Frame f;
    f.fakes->info = UpdateInfo{"0.3.0", ""};
    // Builds the stage from the real error, so the test covers the choice of the reason as well as
    // its wording.
    f.fakes->stage = failed_stage(*c.error, c.step);
    f.set([&](RootView& v) {
      v.model.lang = c.lang;
      v.settings.update_postponed = true;
    });
    EXPECT_EQ(f.text("update-message"), c.shown);
    // What the stage keeps is the updater's own message.
    EXPECT_EQ(std::get<update_stage::Failed>(f.fakes->stage).message, c.error->outermost());
  }
  // The updater's own message is the same Korean text whatever the window's language, so it can't
  // be what the bar shows.
  EXPECT_EQ(unpacked.error().outermost(), "tar 압축해제 실패");
  EXPECT_EQ(downloaded.error().outermost(), updater::kIntegrityMessage);
}

// A download page the manifest names that is not a web address, and a body longer than
// its release says, are said in the window's language, not in the updater's words.
TEST(WindowFrame, ARefusedPageAndAnOversizedDownloadAreSaidInTheWindowsLanguage) {
  testsupport::HttpServer server([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.respond(200, std::string(4096, 'a'));
  });
  testsupport::TempDir tmp;
  updater::DownloadLimits limits;
  // The server sends 4096 bytes, four times what is allowed here, so the size is what gets
  // reported and not the checksum.
  limits.expected_size = 1024;
  auto oversized = updater::download_verified_to(server.url() + "/a.tar.gz", std::string(64, '0'), tmp / "a", {}, limits);
  ASSERT_FALSE(oversized.ok());
  struct Case {
    const char* what;
    UpdateStage stage;
    std::string shown;
  } cases[] = {
      {"page", update_stage::Failed{"refused", "update.failed", "update.reason.page_refused"},
       "Update failed: the download page's address is not a secure web address (https), so it was not opened"},
      {"size", failed_stage(oversized.error(), "update.failed"),
       "Update failed: the download is larger than the release announced, so it was stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Frame f;
    f.fakes->info = UpdateInfo{"0.3.0", ""};
    f.fakes->stage = c.stage;
    f.set([&](RootView& v) {
      v.model.lang = i18n::Lang::English;
      v.settings.update_postponed = true;
    });
    // In the page case the stage's message is "refused", which does not appear: the text is made
    // from the two keys that come with it.
    EXPECT_EQ(f.text("update-message"), c.shown);
  }
}

TEST(WindowFrame, InstallWaitLooksUpEvery121Renders) {
  for (bool appears : {true, false}) {
    WindowHarness h;
    auto fakes = std::make_shared<Fakes>();
    h.options.neighbours = frame_table(fakes);
    auto lookups = std::make_shared<int>(0);
    auto renders = std::make_shared<int>(0);
    std::vector<int> at;
    h.options.cli_installed = [&, lookups, renders, appears](Provider) {
      ++*lookups;
      at.push_back(*renders);
      // The program turns up after render 60, between two lookups, so it must stay unnoticed until
      // the next one at 121.
      return appears && *renders > 60;
    };
    auto* w = h.open_main();
    h.with_view(w, [](RootView& v, RootCx&) {
      // The panes' provider chips ask the same seam for their labels: without them only
      // the installed-check asks.
      v.model.claude_enabled = false;
      v.model.codex_enabled = false;
      // The wait is for pane 1, with 120 renders still to pass, so the first lookup falls on the
      // 121st.
      v.panes.install_wait = CliInstallWait{Provider::Codex, 1, 120};
    });
    // Drops lookups made while the window was opening, which would have been noted as render 0.
    at.clear();
    // 363 is 3 times 121, just enough for a third lookup.
    for (int i = 1; i <= 363; ++i) {
      *renders = i;
      h.with_view(w, [](RootView&, RootCx& cx) { cx.notify(); });
      h.app().run_until_idle();
    }
    if (appears) {
      // One entry only: finding the program ends the wait, so nothing is looked up at 242 or 363.
      EXPECT_EQ(at, std::vector<int>{121});
      EXPECT_EQ(fakes->calls, std::vector<std::string>{"set_pane_mode 1 1"});
    } else {
      EXPECT_EQ(at, (std::vector<int>{121, 242, 363}));
      EXPECT_TRUE(fakes->calls.empty());
    }
  }
}

TEST(FrameMonitor, StutterAndSlowFrames) {
  braklog::init();
  Frame f;
  // Hands the monitor a start and an end in milliseconds, so a frame of any length can be tested
  // without waiting for it.
  auto run = [&](double start, double now) {
    f.h.with_view(f.w, [&](RootView& v, RootCx&) { monitor_frame(v, start, now); });
  };
  // The log is shared by the whole process, so the checks compare against the count before this
  // test.
  const auto before = testing::logged("느린 프레임");
  run(1000, 1100);
  EXPECT_EQ(f.view().shell.last_stutter, 1100);
  EXPECT_EQ(f.view().shell.frames.samples().back(), 100);
  // Cleared so that the next check can tell a new stutter from the one just recorded: a 50 ms
  // frame must not set it.
  f.h.with_view(f.w, [](RootView& v, RootCx&) { v.shell.last_stutter.reset(); });
  run(2000, 2050);
  EXPECT_FALSE(f.view().shell.last_stutter);
  // Exactly 120 ms is not yet slow enough for the log; the 120.5 ms frame below is.
  run(3000, 3120);
  EXPECT_EQ(testing::logged("느린 프레임"), before);
  run(10000, 10120.5);
  EXPECT_EQ(testing::logged("느린 프레임"), before + 1);
  // Ends 1029.5 ms after the last logged frame and is held back. The next one ends 2529.5 ms after
  // it and is logged, so a run of slow frames does not flood the log.
  run(11000, 11150);  // 1 s later
  EXPECT_EQ(testing::logged("느린 프레임"), before + 1);
  run(12500, 12650);  // 2.5 s after the first
  EXPECT_EQ(testing::logged("느린 프레임"), before + 2);
  // More frames than the tracker holds, so the oldest samples must have been dropped to stay at
  // 120.
  for (int i = 0; i < 121; ++i) run(20000 + i, 20000 + i + 1 + i);
  EXPECT_EQ(f.view().shell.frames.samples().size(), 120u);
}

TEST(FrameMonitor, Diagnosis) {
  Frame f;
  struct Case {
    std::vector<size_t> lengths;
    bool expand_first;
    size_t block;
    std::string cause, suffix;
  };
  // Many small messages are blamed on their number, an empty list on something outside the
  // timeline, and one huge text on its own size. That text counts as 12288 bytes while it is drawn
  // cut short, and as its full 20000 once expanded; the suffix tells which.
  const std::vector<Case> cases = {
      {std::vector<size_t>(45, 10), false, 10, "렌더비용-메시지누적", ""},
      {{}, false, 0, "메인스레드-스톨(활성타임라인 외)", ""},
      {{20000}, false, 12288, "거대블록-재셰이핑", "·캡"},
      {{20000}, true, 20000, "거대블록-재셰이핑", "·펼침"},
  };
  for (const auto& c : cases) {
    f.h.with_view(f.w, [&](RootView& v, RootCx&) {
      v.model.messages.clear();
      for (size_t len : c.lengths)
        v.model.messages.push_back({brackwin_core::state::ChatRole::User, std::string(len, 'x')});
      v.messages.expanded_texts.clear();
      // Marks the text of message 0 as expanded, which lifts the cut.
      if (c.expand_first) v.messages.expanded_texts.insert({0, kUserTextSegment});
      const auto d = diagnose_slow_frame(v);
      EXPECT_EQ(d.count, c.lengths.size());
      EXPECT_EQ(d.block, c.block);
      EXPECT_EQ(d.cause, c.cause);
      EXPECT_EQ(d.suffix, c.suffix);
    });
  }
}

TEST(FrameMonitor, TheSlowFrameLine) {
  braklog::init();
  WindowHarness h;
  auto* w = h.open_main();
  h.with_view(w, [](RootView& v, RootCx&) {
    v.model.shell = Shell::Workbench;
    v.model.messages = {{brackwin_core::state::ChatRole::User, std::string(20000, 'x')}};
    // A fresh tracker makes this frame its only sample, so the 95th percentile in the line is the
    // frame's own 150 ms.
    v.shell.frames = brackwin_core::jank::JankTracker{120};
    // Without an earlier slow frame on record, the pause between log lines can't swallow this one.
    v.shell.last_slow_log.reset();
    monitor_frame(v, 0, 150);
  });
  // The line gives both sizes, the 12288 bytes drawn and the 20000 stored, so a reader can see
  // that the block was cut.
  EXPECT_EQ(
      testing::logged(
          "느린 프레임 150ms [거대블록-재셰이핑] shell=Workbench 메시지=1개 렌더블록=12288B(저장20000B·캡) p95=150ms"),
      1u);
}

TEST(FrameMonitor, TheStutterTextShowsForOneAndAHalfSeconds) {
  auto clock = std::make_shared<double>(10'000);
  WindowHarness h;
  auto fakes = std::make_shared<Fakes>();
  h.options.neighbours = frame_table(fakes);
  // The renders read this clock instead of real time, so the end of the display can be tested to
  // the millisecond.
  h.options.frame_clock = [clock] { return *clock; };
  auto* w = h.open_main();
  auto render = [&] {
    h.with_view(w, [](RootView&, RootCx& cx) { cx.notify(); });
    h.app().run_until_idle();
  };
  // A 60 ms frame ending at 10000 counts as a stutter and starts the time the text is shown.
  h.with_view(w, [&](RootView& v, RootCx&) { monitor_frame(v, *clock - 60, *clock); });
  render();
  EXPECT_TRUE(w->find("status-stutter").has_value());
  *clock += 1499;
  render();
  // Still shown at 1499 ms and gone at 1500, so the limit itself is already outside.
  EXPECT_TRUE(w->find("status-stutter").has_value());
  *clock += 1;
  render();
  EXPECT_FALSE(w->find("status-stutter").has_value());
}

// Last in this file: the logger of this process keeps the first filter it is given.
TEST(FrameMonitor, WithErrorsOnlyTheSlowLogInstantStillMovesAndNothingIsLogged) {
  // Must come before init(), which reads the filter.
  setenv("BRACKWIN_LOG", "error", 1);
  braklog::init();
  // If an earlier test of this process has set up the logger, warnings are still on and the check
  // for silence would mean nothing, so the test is skipped.
  if (braklog::enabled("brackwin", braklog::Level::Warn))
    GTEST_SKIP() << "the logger was set up earlier in this process";
  Frame f;
  f.h.with_view(f.w, [](RootView& v, RootCx&) {
    v.shell.last_slow_log.reset();
    monitor_frame(v, 0, 500);
  });
  // The instant is recorded even when the line is filtered out, so the pause between slow frames
  // runs the same at any log level.
  EXPECT_EQ(f.view().shell.last_slow_log, 500);
  EXPECT_EQ(testing::logged("느린 프레임"), 0u);
}

}  // namespace
}  // namespace brackwin
