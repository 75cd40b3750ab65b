// What lies over the window's body: the modal frame, the palette and file-picker
// layers, the CLI prompts, the update modal, the file-name prompt, the pairing
// overlay, the pane hint, help, the onboarding frame and the workspace-views modal.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "base/process.h"
#include "base/utf8.h"
#include "brackwin/relay_node/admission.h"
#include "brackwin/relay_node/inbox.h"
#include "brackwin/relay_node/pair_qr.h"
#include "brackwin/relay_node/pairing.h"
#include "relay/quic/pairing_proof.h"
#include "brackwin/shell/frame.h"
#include "brackwin/settings/settings_views.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/theme.h"
#include "brackwin_settings/settings.h"
#include "ui/headless.h"

namespace brackwin {
namespace {

using testing::WindowHarness;
namespace i18n = brackwin_core::i18n;

// Shared by a test and the functions in overlay_table, which read it whenever the window calls
// them. Changing a field draws nothing by itself: follow it with Overlays::set, even with an empty
// function, to get a new frame.
struct OverlayFakes {
  std::optional<UpdateInfo> info;
  UpdateStage stage;
  std::vector<std::string> picker_matches;
  // When set, onboarding draws an empty "content" element of exactly this size; when empty, the
  // labelled box.
  std::optional<ui::Size> onboarding_size;
  // Gets one entry for each time the window asks for the view rows, so back() is the root used by
  // the latest request.
  std::vector<std::optional<std::string>> view_rows_roots;
};

// A labelled 240 x 120 box in place of a layer's content.
ui::AnyElement labelled_box(const std::string& label) {
  return ui::div()
      .flex()
      .items_center()
      .justify_center()
      .border(ui::px(1))
      .w(ui::px(240))
      .h(ui::px(120))
      .child(ui::text(label));
}

Neighbours::Render labelled_render(std::string label) {
  return [label](RootView&, ui::Window&, RootCx&) { return labelled_box(label); };
}

// Such a box centred on an absolute layer over the whole window.
Neighbours::Render labelled_layer(std::string label) {
  return [label](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
    return ui::div().absolute().inset(ui::px(0)).flex().items_center().justify_center().child(labelled_box(label));
  };
}

// The recorder, with the real palette rows, the file-picker rows and the text-input
// canvas as their stand-ins draw them, labelled boxes for the settings, help and
// onboarding content, and fakes for the update and the picker's matches.
std::shared_ptr<const Neighbours> overlay_table(const std::shared_ptr<testing::Calls>& calls,
                                                const std::shared_ptr<OverlayFakes>& f) {
  // Later assignments win. The labelled boxes must therefore come after install_settings_views, or
  // anything it installs in the same slots would be drawn instead.
  Neighbours n = testing::recording_neighbours(calls);
  settings_views::install_settings_views(n);
  // Labelled boxes inside the layers: these tests look at the frames, not their content.
  n.render_settings = labelled_layer("settings");
  n.render_onboarding = labelled_render("onboarding");
  n.render_help_modes = labelled_render("help: modes");
  n.render_help_shortcuts = labelled_render("help: shortcuts");
  n.render_help_rulebook = labelled_render("help: rulebook");
  // The real gate is needed because the layer-order test looks for its login card in the element
  // tree.
  n.render_login_gate = real_neighbours().render_login_gate;
  n.ime_input_canvas = real_neighbours().ime_input_canvas;
  n.file_picker_rows = real_neighbours().file_picker_rows;
  n.file_picker_matches = [f](RootView&) { return f->picker_matches; };
  // Logs the index as it stands at the moment of the call, which lets a test see that a row click
  // moved the index to that row before opening it.
  n.open_file_picker_selection = [calls](RootView& v, ui::Window&) {
    calls->log.push_back(fmt::format("open_file_picker_selection {}", v.model.file_picker_index));
    v.model.file_picker_open = false;
  };
  // Panes that record a click, to see what reaches the window under a layer.
  n.render_pane = [calls](RootView&, size_t pane, ui::Window&, RootCx&) -> ui::AnyElement {
    // Fills its pane, so a click that gets through a layer is logged with the number of the pane
    // it landed on.
    return ui::div().id(ui::ElementId("pane-under", static_cast<int64_t>(pane))).size_full().on_click(
        [calls, pane](const ui::ClickEvent&, ui::Window&, ui::App&) {
          calls->log.push_back(fmt::format("pane click {}", pane));
        });
  };
  n.update_info = [f](RootView&) { return f->info; };
  n.update_stage = [f](RootView&) { return f->stage; };
  n.trigger_update = [calls](RootView&) { calls->log.push_back("trigger_update"); };
  n.restart_to_apply = [calls](RootView&) { calls->log.push_back("restart_to_apply"); };
  // The CLI prompts keep their real click handlers; the tests watch the outcome in the recorded
  // run_in_terminal calls and in the window's state.
  n.on_cli_install_click = on_cli_install_click;
  n.on_cli_install_dismiss_click = on_cli_install_dismiss_click;
  n.on_cli_login_click = on_cli_login_click;
  n.on_cli_login_later_click = on_cli_login_later_click;
  // Copied out before the slot is overwritten, so the new function can fall back to the labelled
  // box without calling itself.
  const auto render_onboarding = n.render_onboarding;
  n.render_onboarding = [f, render_onboarding](RootView& v, ui::Window& w, RootCx& cx) -> ui::AnyElement {
    if (!f->onboarding_size) return render_onboarding(v, w, cx);
    return ui::div().id("content").w(ui::px(f->onboarding_size->width)).h(ui::px(f->onboarding_size->height));
  };
  n.workspace_view_rows = [f, calls](RootView&, const std::optional<std::string>& root, ui::Window&, RootCx&) {
    f->view_rows_roots.push_back(root);
    std::vector<ui::AnyElement> rows;
    for (int i = 0; i < 4; ++i) {
      rows.push_back(ui::div()
                         .id(ui::ElementId("ws-view", i))
                         .h(ui::px(30))
                         .on_click([calls, i](const ui::ClickEvent&, ui::Window& w, ui::App&) {
                           // Ends the click at the row, so that nothing enclosing it handles the
                           // same click as well.
                           w.stop_propagation();
                           calls->log.push_back(fmt::format("ws-view {}", i));
                         }));
    }
    return rows;
  };
  return std::make_shared<const Neighbours>(std::move(n));
}

// One main window with the overlay table installed, plus short helpers. Each test, and often each
// table row, builds its own, so recorded calls and view state don't carry over.
struct Overlays {
  WindowHarness h;
  std::shared_ptr<OverlayFakes> fakes = std::make_shared<OverlayFakes>();
  ui::Window* w = nullptr;

  // The table has to be in the options before open_main creates the window. Signing in and ending
  // onboarding keep the gate and the onboarding layer away, and the log is cleared last so that a
  // test's counts start at zero.
  Overlays() {
    h.options.neighbours = overlay_table(h.calls, fakes);
    w = h.open_main();
    set([](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.composer_focus = false;
    });
    h.calls->log.clear();
  }
  // Applies f, marks the view as changed and advances 50 ms so that the new state is drawn before
  // the caller measures anything. An empty f just forces a frame after a change to fakes.
  void set(const std::function<void(RootView&)>& f) {
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
    h.advance(50);
  }
  RootView& view() { return h.view(w); }
  // A missing element fails the test with the whole tree in the message but doesn't stop it: the
  // caller gets a default ElementInfo, so later failures on the same id usually follow from the
  // first one.
  ui::ElementInfo info(const std::string& id) {
    auto e = w->find(id);
    EXPECT_TRUE(e.has_value()) << id << "\n" << w->dump_tree();
    return e ? *e : ui::ElementInfo{};
  }
  ui::Bounds at(const std::string& id) { return info(id).bounds; }
  bool has(const std::string& id) { return w->find(id).has_value(); }
  std::string text(const std::string& id) { return testing::drawn_text(*w, id); }
  // Returns whether the id was found. Wrap it in ASSERT_TRUE where the rest of the test depends on
  // the click.
  bool click(const std::string& id) {
    const bool found = h.click(w, id);
    h.advance(50);
    return found;
  }
  // Goes to whatever is on top at p, which is why the backdrop tests click by point and not by id.
  void click_at(ui::Point p) {
    ui::headless::click(*w, p);
    h.advance(50);
  }
  std::string t(std::string_view key) { return std::string(i18n::t(view().model.lang, key)); }
};


// 0xRRGGBBAA of an opaque colour, for pixel reads.
int channel(uint32_t px, int shift) { return static_cast<int>((px >> shift) & 0xFF); }

// ---- Modal frame ----

TEST(ModalFrame, PanelCentredFixedWidthAndNeverClipped) {
  Overlays o;
  o.fakes->onboarding_size = ui::Size{200, 200};
  o.set([](RootView& v) { v.settings.onboarding = true; });
  // Every modal layer names its panel "modal-panel", so the path picks out the one inside this
  // layer. In the 1440 x 900 window it is centred at x = (1440 - 460) / 2 = 490 and y = (900 -
  // 200) / 2 = 350.
  const auto panel = o.at("root>onboarding-layer>modal-panel");
  EXPECT_EQ(panel.x, 490);
  EXPECT_EQ(panel.y, 350);
  EXPECT_EQ(panel.width, 460);
  EXPECT_EQ(panel.height, 200);
  const auto backdrop = o.at("onboarding-layer");
  EXPECT_EQ(backdrop.width, 1440);
  EXPECT_EQ(backdrop.height, 900);

  // Too wide: the content keeps its width and is painted past the panel's edge.
  o.fakes->onboarding_size = ui::Size{600, 100};
  o.set([](RootView&) {});
  EXPECT_EQ(o.at("root>onboarding-layer>modal-panel").width, 460);
  const auto wide = o.at("content");
  EXPECT_EQ(wide.width, 600);
  // 490 + 460 = 950 is the panel's right edge, and the 600 px content has to reach past it.
  EXPECT_GT(wide.x + wide.width, 490 + 460);

  // Too tall for the window (large text in a small window): the panel is as tall as the
  // window and its content scrolls in it, so that its top and its bottom can be reached.
  o.fakes->onboarding_size = ui::Size{200, 1200};
  o.set([](RootView&) {});
  EXPECT_EQ(o.at("content").height, 1200);
  const auto tall = o.at("root>onboarding-layer>modal-panel");
  EXPECT_EQ(tall.y, 0);
  EXPECT_EQ(tall.height, 900);
  EXPECT_EQ(o.w->scroll_offset_y("modal-panel"), 0);
  // Far more wheel movement than there is content, so the offset stops at its limit: 1200 px of
  // content less the 900 px panel leaves 300. The layer around the panel must not take any of the
  // scrolling.
  ui::headless::wheel(*o.w, tall.center(), -1000);
  EXPECT_NEAR(o.w->scroll_offset_y("modal-panel"), 1200 - 900, 1);
  EXPECT_EQ(o.w->scroll_offset_y("onboarding-layer"), 0);
}

TEST(ModalFrame, TheBackdropSwallowsThePointerAndClosesNothing) {
  Overlays o;
  // Measured before the overlay opens; the same point is then used with the backdrop over it and
  // again without.
  const auto help = o.at("help-btn").center();
  o.set([](RootView& v) { v.settings.pane_hint = true; });
  o.w->dispatch_mouse_move(help, 0, {});
  o.h.advance(50);
  EXPECT_FALSE(o.info("help-btn").hovered);
  o.click_at(help);
  EXPECT_FALSE(o.view().settings.help);
  // A click on the dimmed area leaves the overlay open.
  o.click_at({100, 600});
  EXPECT_TRUE(o.view().settings.pane_hint);
  // With the overlay gone, the same button reacts.
  o.set([](RootView& v) { v.settings.pane_hint = false; });
  o.w->dispatch_mouse_move(help, 0, {});
  o.h.advance(50);
  // The counter-check: without it, the missing hover above could just mean that the point had
  // missed the button.
  EXPECT_TRUE(o.info("help-btn").hovered);
}

TEST(ModalFrame, TwoOverlaysDarkenTwiceAndOnlyTheTopPanelIsClear) {
  Overlays o;
  // A point near the left edge, outside both centred panels, so that only the scrims change its
  // colour.
  const uint32_t base = o.w->pixel(5, 600);
  // The pairing panel with its code and QR, taller than the hint's.
  o.set([](RootView& v) {
    v.relay.pairing = true;
    // The slot's text is written under its mutex; the code isn't passed through the view state but
    // picked up by the window in the frames run afterwards.
    std::lock_guard lock(v.relay.pairing_slot->mutex);
    v.relay.pairing_slot->text = "K7Q2XW";
  });
  o.h.advance(100);
  const uint32_t once = o.w->pixel(5, 600);
  o.set([](RootView& v) { v.settings.pane_hint = true; });
  const uint32_t twice = o.w->pixel(5, 600);
  // A black scrim of opacity a leaves 1 - a of every channel, and a second one multiplies again.
  // With a = 0.65, a channel of 200 becomes 70 and then 24.5, hence the tolerance of 1 for
  // rounding.
  const float keep = 1 - theme(24).a;  // the scrim is black
  for (int shift : {24, 16, 8}) {
    EXPECT_NEAR(channel(once, shift), channel(base, shift) * keep, 1) << shift;
    EXPECT_NEAR(channel(twice, shift), channel(base, shift) * keep * keep, 1) << shift;
  }
  // The hint's panel (on top) is undimmed; the taller pairing panel under it shows
  // above and below it, dimmed once.
  const auto top = o.at("root>pane-hint-layer>modal-panel");
  const auto under = o.at("root>pairing-layer>modal-panel");
  // The lower panel must stick out by more than 3 px; otherwise the sample taken 2 px below its
  // top would fall on the upper panel.
  ASSERT_LT(under.y + 3, top.y);
  const int x = static_cast<int>(top.x) + 3;
  // theme(1) is the panel colour. Red alone is compared: at full strength on the top panel, and
  // multiplied by keep on the one below it.
  EXPECT_EQ(channel(o.w->pixel(x, static_cast<int>(top.y) + 3), 24), std::lround(theme(1).r * 255));
  EXPECT_NEAR(channel(o.w->pixel(x, static_cast<int>(under.y) + 2), 24), theme(1).r * 255 * keep, 1);
}

TEST(ModalFrame, ScrimStrengthByThemeAndRadiusByFontSize) {
  struct Row {
    const char* theme;
    float alpha;
  };
  for (const Row row : {Row{"paper", 0.45f}, Row{"latte", 0.45f}, Row{"light", 0.65f}, Row{"dark", 0.65f}}) {
    Overlays o;  // reads the theme of its settings
    // Has to follow the construction of o, which sets the theme from the settings and would undo
    // an earlier choice.
    o.set([&](RootView&) { brackwin_core::theme::set_theme(row.theme); });
    // Taken again for every theme, after the switch and before help opens, so that the darkening
    // is measured against that theme's own background.
    const uint32_t base = o.w->pixel(5, 600);
    o.set([](RootView& v) { v.settings.help = true; });
    const auto bg = o.info("help-layer").style.background;
    ASSERT_TRUE(bg.has_value()) << row.theme;
    EXPECT_NEAR(bg->a, row.alpha, 0.01) << row.theme;
    // No channel is negative, so a sum of zero means that all three are zero and the scrim is
    // black.
    EXPECT_EQ(bg->r + bg->g + bg->b, 0) << row.theme;
    const uint32_t px = o.w->pixel(5, 600);
    EXPECT_NEAR(channel(px, 24), channel(base, 24) * (1 - row.alpha), 1) << row.theme;
  }
  // The theme belongs to the process, not to a window, so it is set back for the tests that run
  // later.
  brackwin_core::theme::set_theme("dark");

  Overlays o;
  o.set([](RootView& v) { v.settings.help = true; });
  const auto at15 = o.info("root>help-layer>modal-panel");
  o.set([](RootView& v) { v.shell.font_size = 24; });
  const auto at24 = o.info("root>help-layer>modal-panel");
  EXPECT_EQ(at15.bounds.width, 460);
  EXPECT_EQ(at24.bounds.width, 460);
  EXPECT_EQ(at24.style.radius_tl, ui::rem(0.375));
  // The radius is in rem and follows the font: 0.375 x 24 = 9 px. The panel's width is in pixels
  // and stays at 460.
  EXPECT_NEAR(o.w->rem_size() * at24.style.radius_tl.value, 9, 0.01);
}


// ---- Palette and file picker ----

TEST(Palette, EmptyQueryShowsThePlaceholderAndEveryMatch) {
  Overlays o;
  o.set([](RootView& v) { v.model.palette_open = true; });
  const auto box = o.at("palette-box");
  // Centred horizontally: (1440 - 520) / 2 = 460.
  EXPECT_EQ(box.x, 460);
  EXPECT_EQ(box.y, 120);
  EXPECT_EQ(box.width, 520);
  const auto placeholder = o.info("palette-query-text");
  EXPECT_EQ(o.text("palette-query-text"), o.t("palette.search"));
  EXPECT_EQ(placeholder.text_style.color, theme(9));
  const auto matches = o.view().model.palette_matches();
  ASSERT_FALSE(matches.empty());
  // Row ids carry the command's own number, not the row's position, so the ids under a filtered
  // list needn't be consecutive.
  for (size_t command : matches) EXPECT_TRUE(o.has(fmt::format("palette/{}", command))) << command;
  EXPECT_EQ(o.w->find_all("palette-results")[0].bounds.height > 0, true);
  // The layer dims the window and does not occlude; no caret is drawn.
  EXPECT_EQ(o.info("palette-layer").style.background, theme(24));
  EXPECT_EQ(o.text("palette-query").find("\u258F"), std::string::npos);
}

TEST(Palette, NoMatchShowsTheQueryAndTheNoResultsRow) {
  Overlays o;
  o.set([](RootView& v) {
    v.model.palette_open = true;
    v.model.palette_query = "zzzz";
  });
  EXPECT_EQ(o.text("palette-query-text"), "zzzz");
  // A typed query is drawn in theme(6), the placeholder in theme(9); the colour shows which of the
  // two is on screen.
  EXPECT_EQ(o.info("palette-query-text").text_style.color, theme(6));
  EXPECT_EQ(o.text("palette-results"), o.t("search.none"));
}

TEST(Palette, AStoredIndexPastTheEndMarksTheLastRowAndStays) {
  Overlays o;
  // A query matching three commands (or, failing that, a few): some piece of a title.
  std::string query;
  size_t best = 0;
  for (const auto& command : brackwin_core::state::kPaletteCommands) {
    const std::string title(command.title);
    for (size_t from = 0; from < title.size(); ++from) {
      for (size_t to = from + 1; to <= title.size(); ++to) {
        // A bare AppState is enough to count the matches of a candidate query, so no window is
        // needed for the search.
        brackwin_core::state::AppState probe;
        probe.palette_query = title.substr(from, to - from);
        // substr cuts at bytes, so a piece of a title can begin or end inside a multi-byte
        // character; such pieces are no possible input and are skipped.
        if (!base::utf8::is_valid(probe.palette_query)) continue;
        const size_t n = probe.palette_matches().size();
        // Three matches are preferred: a count of 3 replaces any other and is then kept, and until
        // one turns up the larger count wins. Counts met in the order 2, 5, 3, 4 leave best at 2,
        // 5, 3 and 3. A query that matches every command is never taken.
        if (n >= 2 && n < brackwin_core::state::kPaletteCommandCount && (best != 3 && (n == 3 || n > best))) {
          best = n;
          query = probe.palette_query;
        }
      }
    }
  }
  ASSERT_GE(best, 2u) << "no piece of a title matches a few commands";
  o.set([&](RootView& v) {
    v.model.palette_open = true;
    v.model.palette_query = query;
  });
  o.set([](RootView& v) { v.model.palette_index = 9; });
  const auto matches = o.view().model.palette_matches();
  // Moves the pointer to the bottom left corner, away from the rows, so that a hover background
  // can't be mistaken for the mark on the last row.
  o.w->dispatch_mouse_move({5, 890}, 0, {});
  o.h.advance(50);
  ASSERT_EQ(matches.size(), best);
  // With three matches and a stored index of 9, row 2 carries the mark. The clamping is for
  // drawing only, as the check of palette_index at the end shows.
  const size_t last = best - 1;
  for (size_t i = 0; i < best; ++i) {
    const auto row = o.info(fmt::format("palette/{}", matches[i]));
    EXPECT_EQ(row.style.border_colour, theme(i == last ? 14 : 2)) << i;
    EXPECT_EQ(row.style.background.has_value(), i == last) << i;
    if (i == last) {
      EXPECT_EQ(row.style.background, theme(4));
    }
  }
  EXPECT_EQ(o.view().model.palette_index, 9u);
}

TEST(Palette, ARowClickRunsItsCommandAndNothingUnderIt) {
  Overlays o;
  o.set([](RootView& v) {
    v.model.palette_open = true;
    // Starts away from the clicked row, so that the index of 0 found afterwards must come from the
    // click on the first row.
    v.model.palette_index = 3;
  });
  const auto first = o.view().model.palette_matches().front();
  const auto renders = o.w->render_count();
  const auto row = o.at(fmt::format("palette/{}", first));
  const auto pane = o.at("pane-under/0");
  // A precondition of the test: if no pane lay under the row, finding no pane click would prove
  // nothing.
  ASSERT_TRUE(pane.contains(row.center()));  // the row lies over a pane
  ASSERT_TRUE(o.click(fmt::format("palette/{}", first)));
  EXPECT_EQ(o.h.calls->count("pane click"), 0u);
  EXPECT_EQ(o.view().model.palette_index, 0u);
  EXPECT_GT(o.w->render_count(), renders);
  // Every command closes the palette when it runs.
  EXPECT_FALSE(o.view().model.palette_open);
}

TEST(Palette, AClickOnTheDimmedAreaReachesTheWindowAndKeepsThePaletteOpen) {
  Overlays o;
  const auto help = o.at("help-btn").center();
  o.set([](RootView& v) { v.model.palette_open = true; });
  // Unlike a modal frame's backdrop, the palette's layer lets the pointer through, so the help
  // button works while the palette stays open.
  o.click_at(help);
  EXPECT_TRUE(o.view().settings.help);
  EXPECT_TRUE(o.view().model.palette_open);
  // On the box outside a row, too: the pane under it gets the click.
  o.set([](RootView& v) { v.settings.help = false; });
  const auto query = o.at("palette-query");
  // Five pixels into the query line: inside the palette's box but on none of its rows.
  o.click_at({query.x + 5, query.y + 5});
  EXPECT_EQ(o.h.calls->count("pane click 0"), 1u);
  EXPECT_TRUE(o.view().model.palette_open);
}

// Follows typed text through its possible targets: the palette's query while it is open, then the
// picker's, then the draft if the composer has the focus. The file-name prompt comes before all of
// them, even with the palette open.
TEST(Palette, TypedTextGoesToTheQuery) {
  Overlays o;
  o.set([](RootView& v) { v.model.palette_open = true; });
  o.h.type(o.w, "a");
  o.h.type(o.w, "b");
  o.h.advance(50);
  EXPECT_EQ(o.view().model.palette_query, "ab");
  EXPECT_EQ(o.text("palette-query-text"), "ab");
  EXPECT_EQ(o.view().model.draft, "");
  // The picker takes it when the palette is closed, the draft when neither is open.
  o.set([](RootView& v) {
    v.model.palette_open = false;
    v.model.file_picker_open = true;
  });
  o.h.type(o.w, "c");
  EXPECT_EQ(o.view().model.file_picker_query, "c");
  // The draft takes text while the composer has the focus.
  o.set([](RootView& v) {
    v.model.file_picker_open = false;
    v.model.composer_focus = true;
  });
  o.h.type(o.w, "d");
  EXPECT_EQ(o.view().model.draft, "d");
  // No text while the file-name prompt holds the keys.
  o.set([](RootView& v) { v.model.palette_open = true; v.sidebar.file_name_prompt = FileNamePrompt{"", false, ""}; });
  // No input handler at all, instead of one that drops the text: the prompt gets its characters by
  // another way than the text input used by the queries.
  EXPECT_EQ(o.w->active_input_handler(), nullptr);
}

// Each row pairs a query with what the picker must draw. A blank query counts as no query, so it
// gets the placeholder and no "none" line even though it has no matches.
TEST(FilePicker, QueryPlaceholderAndNoResultsLine) {
  struct Row {
    const char* query;
    std::vector<std::string> matches;
    const char* shown;  // null: the placeholder
    bool none_line;
    size_t rows;
  };
  const Row rows[] = {
      {"   ", {}, nullptr, false, 0},                                  // blank: no search, no line
      {" main ", {"src/main.cpp", "main.go"}, " main ", false, 2},     // shown untrimmed
      {"zzz", {}, "zzz", true, 0},                                     // only the "none" line
  };
  for (const auto& row : rows) {
    Overlays o;
    o.fakes->picker_matches = row.matches;
    o.set([&](RootView& v) {
      v.model.file_picker_open = true;
      v.model.file_picker_query = row.query;
    });
    const auto box = o.at("file-picker-box");
    EXPECT_EQ(box.width, 560) << row.query;
    EXPECT_EQ(box.x, 440) << row.query;
    EXPECT_EQ(o.text("file-picker-query-text"), row.shown ? row.shown : o.t("filepicker.placeholder")) << row.query;
    EXPECT_EQ(o.info("file-picker-query-text").text_style.color, theme(row.shown ? 6 : 9)) << row.query;
    EXPECT_EQ(o.has("filepicker-none"), row.none_line) << row.query;
    // Looks at three ids and not just at the expected ones: with two matches, filepick/2 must be
    // absent.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(o.has(fmt::format("filepick/{}", i)), i < row.rows) << row.query;
    if (row.none_line) {
      const auto none = o.info("filepicker-none");
      EXPECT_EQ(o.text("filepicker-results"), o.t("search.none"));
      EXPECT_EQ(none.text_style.color, theme(9));
      EXPECT_EQ(none.style.padding_top, ui::rem(0.25));
      EXPECT_EQ(none.style.padding_left, ui::rem(0.5));
    }
  }
}

TEST(FilePicker, ThirtyRowsScrollInsideThreeHundredSixtyPixels) {
  Overlays o;
  for (int i = 0; i < 30; ++i) o.fakes->picker_matches.push_back(fmt::format("src/file{}.cpp", i));
  o.set([](RootView& v) {
    v.model.file_picker_open = true;
    v.model.file_picker_query = "file";
  });
  const auto results = o.at("filepicker-results");
  EXPECT_EQ(results.height, 360);
  const auto box = o.at("file-picker-box");
  // The cap applies to the list, so the box may add less than 60 px to it for the query line and
  // spacing.
  EXPECT_LT(box.height, 360 + 60);
  // Both rows are measured before any scrolling, because their positions are used for the content
  // height below.
  const auto row0 = o.at("filepick/0");
  const auto row29 = o.at("filepick/29");
  EXPECT_GT(row29.y + row29.height, results.y + results.height);  // rows keep their height
  ui::headless::wheel(*o.w, results.center(), -3);
  o.h.advance(50);
  const float scrolled = o.w->scroll_offset_y("filepicker-results");
  EXPECT_GT(scrolled, 0);
  ui::headless::wheel(*o.w, results.center(), -1000);
  o.h.advance(50);
  // From the top of the first row to the bottom of the last, plus the list's padding above and
  // below: 0.25 rem at 15 px is 3.75 px on each side. What exceeds the visible 360 px is the
  // furthest possible offset.
  const float content = (row29.y + row29.height) - row0.y + 2 * 0.25f * 15;
  EXPECT_NEAR(o.w->scroll_offset_y("filepicker-results"), content - 360, 1);
  EXPECT_EQ(o.at("file-picker-box").height, box.height);
}

TEST(FilePicker, ARowClickOpensThatEntryAndClosesThePicker) {
  Overlays o;
  o.fakes->picker_matches = {"a.txt", "src/b.txt"};
  o.set([](RootView& v) {
    v.model.file_picker_open = true;
    v.model.file_picker_query = "t";
    v.model.file_picker_index = 1;
  });
  // The file name and its directory are separate texts that drawn_text joins without a space:
  // "b.txt" and then "src/".
  EXPECT_EQ(o.text("filepick/1"), "b.txtsrc/");
  ASSERT_TRUE(o.click("filepick/0"));
  EXPECT_EQ(o.h.calls->count("open_file_picker_selection 0"), 1u);
  EXPECT_FALSE(o.view().model.file_picker_open);
}

TEST(Layers, SettingsOverPickerOverPaletteAndTheGateAboveAll) {
  Overlays o;
  o.set([](RootView& v) {
    v.model.palette_open = true;
    v.model.file_picker_open = true;
    v.model.settings_open = true;
  });
  // A layer that comes later in the tree is drawn above the earlier ones. The search for settings
  // includes the quotes so that it finds the label's text and not an id or name that merely
  // contains the word.
  auto order = [&] {
    const std::string tree = o.w->dump_tree();
    return std::vector<size_t>{tree.find("palette-layer"), tree.find("file-picker-layer"), tree.find("\"settings\""),
                               tree.find("login-card")};
  };
  auto seen = order();
  EXPECT_LT(seen[0], seen[1]);
  EXPECT_LT(seen[1], seen[2]);
  EXPECT_EQ(seen[3], std::string::npos);
  o.set([](RootView& v) { v.settings.signed_in = false; });
  seen = order();
  // find returns npos, the largest size_t, for something absent, and that would satisfy "less
  // than" as well. The card's presence is checked first so that the comparison after it really
  // proves an order.
  EXPECT_NE(seen[3], std::string::npos);
  EXPECT_LT(seen[2], seen[3]);
}

// ---- CLI prompts ----

TEST(CliPrompts, InstallPromptRunsTheCommandOnceAndStartsTheWait) {
  Overlays o;
  o.set([](RootView& v) {
    v.panes.install_prompt = Provider::Codex;
    // Must come back as the pane of install_wait, so that the wait knows which pane the
    // installation was asked for in.
    v.panes.install_prompt_pane = 2;
  });
  EXPECT_EQ(o.text("cli-question"), i18n::tf(o.view().model.lang, "cli.install.prompt", "Codex"));
  EXPECT_EQ(o.text("cli-question"), "📦 Codex CLI is not installed. Install it now?");
  EXPECT_EQ(o.text("cli-command"), "$ npm i -g @openai/codex");
  const auto card = o.info("cli-install-card");
  EXPECT_EQ(card.style.border_left, ui::px(1));
  EXPECT_EQ(card.style.border_colour, theme(14));
  EXPECT_EQ(o.text("cli-install-yes"), o.t("cli.install.yes"));
  EXPECT_EQ(o.text("cli-install-no"), o.t("common.no"));

  // Two clicks in one frame: the second finds the provider already taken.
  const auto yes = o.at("cli-install-yes").center();
  // Clicks directly and not through o.click, which would advance time after the first one and let
  // the prompt disappear before the second.
  ui::headless::click(*o.w, yes);
  ui::headless::click(*o.w, yes);
  o.h.advance(50);
  // This counts runs of any command, the next line just the expected one; together they rule out
  // an additional run of something else.
  EXPECT_EQ(o.h.calls->count("run_in_terminal"), 1u);
  EXPECT_EQ(o.h.calls->count("run_in_terminal npm i -g @openai/codex"), 1u);
  EXPECT_FALSE(o.view().panes.install_prompt.has_value());
  ASSERT_TRUE(o.view().panes.install_wait.has_value());
  EXPECT_EQ(o.view().panes.install_wait->provider, Provider::Codex);
  EXPECT_EQ(o.view().panes.install_wait->pane, 2u);
  EXPECT_FALSE(o.has("cli-install-layer"));
}

TEST(CliPrompts, DecliningOnlyClosesThePrompt) {
  Overlays o;
  o.set([](RootView& v) {
    v.panes.install_prompt = Provider::Claude;
    // A wait already running for another provider. Declining the Claude prompt must leave both its
    // provider and its pane as they are.
    v.panes.install_wait = CliInstallWait{Provider::Codex, 1, 50};
  });
  EXPECT_EQ(o.text("cli-command"), "$ npm i -g @anthropic-ai/claude-code");
  ASSERT_TRUE(o.click("cli-install-no"));
  EXPECT_FALSE(o.view().panes.install_prompt.has_value());
  ASSERT_TRUE(o.view().panes.install_wait.has_value());
  EXPECT_EQ(o.view().panes.install_wait->provider, Provider::Codex);
  EXPECT_EQ(o.view().panes.install_wait->pane, 1u);
  EXPECT_EQ(o.h.calls->count("run_in_terminal"), 0u);
}

TEST(CliPrompts, LoginPromptPerProvider) {
  struct Row {
    Provider provider;
    const char* command;
  };
  for (const Row row : {Row{Provider::Claude, "claude auth login"}, Row{Provider::Codex, "codex login"}}) {
    Overlays o;
    o.set([&](RootView& v) { v.panes.login_prompt = row.provider; });
    EXPECT_EQ(o.text("cli-command"), std::string("$ ") + row.command);
    EXPECT_EQ(o.text("cli-login-no"), o.t("common.later"));
    ASSERT_TRUE(o.click("cli-login-yes"));
    EXPECT_EQ(o.h.calls->count(std::string("run_in_terminal ") + row.command), 1u);
    EXPECT_FALSE(o.view().panes.login_prompt.has_value());
    // A login has nothing to wait for in this state, in contrast to an accepted installation.
    EXPECT_FALSE(o.view().panes.install_wait.has_value());

    o.set([&](RootView& v) { v.panes.login_prompt = row.provider; });
    ASSERT_TRUE(o.click("cli-login-no"));
    EXPECT_FALSE(o.view().panes.login_prompt.has_value());
    // Still 1 from the accepted prompt above: "later" runs nothing.
    EXPECT_EQ(o.h.calls->count("run_in_terminal"), 1u);
  }
}

TEST(CliPrompts, LoginIsDrawnAboveInstallEachWithItsBackdrop) {
  Overlays o;
  o.set([](RootView& v) {
    v.panes.install_prompt = Provider::Codex;
    v.panes.login_prompt = Provider::Claude;
  });
  const std::string tree = o.w->dump_tree();
  EXPECT_LT(tree.find("cli-install-layer"), tree.find("cli-login-layer"));
  // Both cards lie at the same place: a click there reaches the login prompt's
  // button only, never the install prompt's under its backdrop.
  o.click_at(o.at("cli-install-yes").center());
  EXPECT_TRUE(o.view().panes.install_prompt.has_value());
  EXPECT_EQ(o.h.calls->count("run_in_terminal"), 1u);
  EXPECT_EQ(o.h.calls->count("run_in_terminal claude auth login"), 1u);
  EXPECT_FALSE(o.view().panes.install_wait.has_value());
}

// ---- Update modal ----

TEST(UpdateModal, ButtonsFollowTheStage) {
  struct Row {
    UpdateStage stage;
    std::string label_key;
    std::optional<std::string> label_arg;
    bool later;
    bool active;
    const char* click_runs;  // null: no click
  };
  const Row rows[] = {
      {update_stage::Idle{}, "update.button", std::nullopt, true, true, "trigger_update"},
      {update_stage::Downloading{42}, "update.downloading", "42", false, false, nullptr},
      {update_stage::Staging{}, "update.staging", std::nullopt, false, false, nullptr},
      {update_stage::Ready{}, "update.restart", std::nullopt, false, true, "restart_to_apply"},
      {update_stage::Failed{"disk full"}, "update.failed", "disk full", true, true, "trigger_update"},
  };
  for (const auto& row : rows) {
    Overlays o;
    o.fakes->info = UpdateInfo{"0.3.0", "https://example.invalid/"};
    o.fakes->stage = row.stage;
    // Changes nothing in the view; it draws a frame with the info and stage just put into the
    // fakes.
    o.set([](RootView&) {});
    const auto lang = o.view().model.lang;
    // Keys with a value, such as the download's "42" or the failure's text, are filled in by tf;
    // the others are plain lookups.
    const std::string label =
        row.label_arg ? i18n::tf(lang, row.label_key, *row.label_arg) : std::string(i18n::t(lang, row.label_key));
    SCOPED_TRACE(label);
    EXPECT_EQ(o.text("update-title"), i18n::tf(lang, "update.available", "v0.3.0"));
    EXPECT_EQ(o.text("update-now"), label);
    EXPECT_EQ(o.has("update-later"), row.later);
    if (row.later) {
      EXPECT_EQ(o.text("update-later"), o.t("common.cancel"));
      EXPECT_LT(o.at("update-later").x, o.at("update-now").x);
    }
    const auto now = o.at("update-now").center();
    // The pointer must rest on the button before its look is read: an active button then has
    // opacity 0.85 and the pointer cursor, an inactive one stays at 0.6 with the arrow.
    o.w->dispatch_mouse_move(now, 0, {});
    o.h.advance(50);
    const auto info = o.info("update-now");
    EXPECT_FLOAT_EQ(info.style.opacity_level, row.active ? 0.85f : 0.6f);
    EXPECT_EQ(o.w->cursor(), row.active ? ui::Cursor::Pointer : ui::Cursor::Arrow);
    o.click_at(now);
    const std::string runs = row.click_runs ? row.click_runs : "";
    // The comparison becomes 1 or 0, the expected number of calls. A row without an action has an
    // empty runs, which equals neither name, so both counts must be zero.
    EXPECT_EQ(o.h.calls->count("trigger_update"), size_t{runs == "trigger_update"});
    EXPECT_EQ(o.h.calls->count("restart_to_apply"), size_t{runs == "restart_to_apply"});
  }
}

TEST(UpdateModal, TheClickKeepsTheStageItWasDrawnFor) {
  Overlays o;
  o.fakes->info = UpdateInfo{"0.3.0", ""};
  o.fakes->stage = update_stage::Ready{};
  o.set([](RootView&) {});
  // The stage moves on without a new frame: the drawn "restart" still restarts.
  o.fakes->stage = update_stage::Failed{"x"};
  // Uses the drawn position and runs just the pending work, without o.set, which would draw the
  // button again for the new stage.
  ui::headless::click(*o.w, *ui::headless::center_of(*o.w, "update-now"));
  o.h.app().run_until_idle();
  EXPECT_EQ(o.h.calls->count("restart_to_apply"), 1u);
  EXPECT_EQ(o.h.calls->count("trigger_update"), 0u);
}

// The update modal gives way to either CLI prompt and appears once both are gone. Postponing it
// replaces it with the update bar in that window alone.
TEST(UpdateModal, LaterPromptsAndWindows) {
  Overlays o;
  o.fakes->info = UpdateInfo{"0.3.0", ""};
  o.set([](RootView& v) { v.panes.install_prompt = Provider::Codex; });
  EXPECT_FALSE(o.has("update-modal-layer"));
  o.set([](RootView& v) {
    v.panes.install_prompt.reset();
    v.panes.login_prompt = Provider::Claude;
  });
  EXPECT_FALSE(o.has("update-modal-layer"));
  o.set([](RootView& v) { v.panes.login_prompt.reset(); });
  EXPECT_TRUE(o.has("update-modal-layer"));

  auto* second = o.h.open_new(std::nullopt);
  // A new window has its own view state and needs the same sign-in and onboarding settings before
  // its update modal can show.
  o.h.with_view(second, [](RootView& v, RootCx& cx) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    cx.notify();
  });
  o.h.advance(50);
  ASSERT_TRUE(o.click("update-later"));
  EXPECT_TRUE(o.view().settings.update_postponed);
  EXPECT_FALSE(o.has("update-modal-layer"));
  EXPECT_TRUE(o.has("update-bar"));
  EXPECT_TRUE(second->find("update-modal-layer").has_value());
}

// ---- File-name prompt ----

TEST(FileNamePromptOverlay, TitleInputAndHint) {
  Overlays o;
  // The second field selects the title, false for a new file and true for a rename; the third is
  // the text the input starts with.
  o.set([](RootView& v) { v.sidebar.file_name_prompt = FileNamePrompt{"src", false, ""}; });
  EXPECT_EQ(o.text("file-name-title"), o.t("filemenu.new"));
  // An empty input shows just the caret glyph, which otherwise follows the text.
  EXPECT_EQ(o.text("file-name-input"), "\u258F");
  EXPECT_EQ(o.text("file-name-hint"), o.t("filemenu.hint"));
  EXPECT_GE(o.at("file-name-prompt").width, 340);
  const auto input = o.info("file-name-input");
  EXPECT_EQ(input.style.border_left, ui::px(1));
  EXPECT_EQ(input.style.border_colour, theme(14));
  o.h.type(o.w, "ab");
  o.h.advance(50);
  EXPECT_EQ(o.text("file-name-input"), "ab\u258F");

  o.set([](RootView& v) { v.sidebar.file_name_prompt = FileNamePrompt{"src/a.txt", true, "a.txt"}; });
  EXPECT_EQ(o.text("file-name-title"), o.t("filemenu.rename"));
  EXPECT_EQ(o.text("file-name-input"), "a.txt\u258F");
  // Clicks change nothing, on the panel or beside it.
  for (ui::Point p : {o.at("file-name-input").center(), ui::Point{50, 50}, ui::Point{1400, 880}}) o.click_at(p);
  ASSERT_TRUE(o.view().sidebar.file_name_prompt.has_value());
  EXPECT_EQ(o.view().sidebar.file_name_prompt->input, "a.txt");
  // None of the three clicks may get through the layer to the window's own buttons.
  EXPECT_FALSE(o.view().settings.help);

  // The prompt holds the keys, so it is drawn over the pairing overlay.
  o.set([](RootView& v) { v.relay.pairing = true; });
  const std::string tree = o.w->dump_tree();
  EXPECT_GT(tree.find("file-name-layer"), tree.find("pairing-layer"));
}

// ---- Pairing overlay ----

// The 32 valid format words (level bits, mask) of a QR symbol.
std::optional<char> level_of_format(uint32_t bits) {
  for (uint32_t data = 0; data < 32; ++data) {
    uint32_t rem = data << 10;
    // Binary polynomial division by the QR standard's generator 0x537: each set bit from 14 down
    // to 10 is cleared by a shifted XOR, which leaves the ten check bits in rem.
    for (int i = 14; i >= 10; --i) {
      if (rem & (1u << i)) rem ^= 0x537u << (i - 10);
    }
    // The standard masks the finished word with 0x5412. The top two of the five data bits are the
    // level, with 0 to 3 meaning M, L, H and Q. Data 0 has remainder 0, so the word 0x5412 itself
    // reads as M.
    if ((((data << 10) | rem) ^ 0x5412u) == bits) return "MLHQ"[data >> 3];
  }
  return std::nullopt;
}

// The modules lie row by row, so (x, y) is at y * width + x; at() expects both to be within the
// width.
struct ReadBack {
  int width = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<size_t>(y * width + x)]; }
};

// The modules as painted: 6 px cells inside the 24 px white border of "pair-qr".
ReadBack read_qr(Overlays& o) {
  const auto box = o.at("pair-qr");
  ReadBack r;
  // Takes the border of 24 px on both sides off and divides by the cell size: a box of 198 px
  // gives (198 - 48) / 6 = 25 modules.
  r.width = static_cast<int>(std::lround((box.width - 48) / 6));
  for (int y = 0; y < r.width; ++y) {
    for (int x = 0; x < r.width; ++x) {
      // Samples near the middle of each cell, 3 px in from its edges, where neighbouring modules
      // can't blend into the colour.
      const uint32_t px = o.w->pixel(static_cast<int>(box.x) + 24 + 6 * x + 3, static_cast<int>(box.y) + 24 + 6 * y + 3);
      r.dark.push_back(channel(px, 24) < 128);
    }
  }
  // The border is white on every side.
  for (int i = 0; i < 24; i += 6) {
    // Samples 1, 7, 13 and 19 px in from each edge, halfway along the side, and requires pure
    // opaque white. Scanners need this quiet zone to find the symbol.
    EXPECT_EQ(o.w->pixel(static_cast<int>(box.x) + i + 1, static_cast<int>(box.center().y)), 0xFFFFFFFFu);
    EXPECT_EQ(o.w->pixel(static_cast<int>(box.right()) - i - 2, static_cast<int>(box.center().y)), 0xFFFFFFFFu);
    EXPECT_EQ(o.w->pixel(static_cast<int>(box.center().x), static_cast<int>(box.y) + i + 1), 0xFFFFFFFFu);
    EXPECT_EQ(o.w->pixel(static_cast<int>(box.center().x), static_cast<int>(box.bottom()) - i - 2), 0xFFFFFFFFu);
  }
  return r;
}

std::optional<char> format_level(const ReadBack& r) {
  // Around the top-left finder: row 8 left to right, then column 8 upwards.
  uint32_t bits = 0;
  // Shifts each module in from the right, so the first one read ends up as the highest of the 15
  // bits.
  auto push = [&](int x, int y) { bits = (bits << 1) | (r.at(x, y) ? 1u : 0u); };
  // Eight modules here and seven in the next loop make 15. Position 6 is skipped in both
  // directions because the timing pattern runs there.
  for (int x : {0, 1, 2, 3, 4, 5, 7, 8}) push(x, 8);
  for (int y : {7, 5, 4, 3, 2, 1, 0}) push(8, y);
  if (auto level = level_of_format(bits)) return level;
  uint32_t reversed = 0;
  // If the word isn't valid as read, it is tried in the opposite bit order, with bit i moved to
  // bit 14 - i.
  for (int i = 0; i < 15; ++i) reversed |= ((bits >> i) & 1u) << (14 - i);
  return level_of_format(reversed);
}

// Decodes the saved picture with a separate program, so the test doesn't rely on the code that
// drew it. With --raw it prints the bare content and a newline, which is why callers compare with
// the payload plus "\n". A failed run returns a marker that equals no payload.
std::string zbar(const std::filesystem::path& png) {
  auto out = base::process::run(base::process::Command({"zbarimg", "--raw", "-q", png.string()}),
                                std::chrono::seconds(30));
  if (!out.ok()) return "<zbarimg failed>";
  return out->out;
}

// Runs the real open_pair_panel on the window's own pairing state, with the calls that would save
// settings, start the node or request a code left empty. No code arrives by itself; the test
// writes one into the slot.
Neighbours::Click fake_open_pair_panel() {
  return [](RootView& v, ui::Window&, RootCx& cx) {
    relay_node::PairPanelCalls calls;
    calls.persist_settings = [] {};
    calls.start_node = [] {};
    calls.start_request = [](const std::string&, std::shared_ptr<PairingSlot>) {};
    // Captures cx by reference, so it may be called only while this click is being handled.
    calls.render = [&cx] { cx.notify(); };
    relay_node::open_pair_panel({v.relay.pairing, v.relay.pairing_text, v.relay.pairing_slot, v.model.remote_access},
                                calls);
  };
}

void deliver_code(Overlays& o, const std::string& code) {
  {
    // The inner braces release the mutex before time advances; the window reads the slot while
    // drawing and must be able to lock it.
    std::lock_guard lock(o.view().relay.pairing_slot->mutex);
    o.view().relay.pairing_slot->text = code;
  }
  o.h.advance(100);
}

TEST(PairingOverlay, WaitingThenTheCodeAndItsQr) {
  Overlays o;
  o.set([](RootView& v) { v.relay.pairing = true; });
  EXPECT_EQ(o.text("pair-title"), o.t("pair.title"));
  EXPECT_FALSE(o.has("pair-hint")) << "no code to enter or scan yet";
  EXPECT_EQ(o.text("pair-generating"), o.t("pair.generating"));
  // A build without a page for the phone app says there is none, not the placeholder.
  EXPECT_EQ(o.text("pair-noapp"), o.t("pair.noapp_none"));
  EXPECT_EQ(o.text("pair-close"), o.t("common.close"));
  EXPECT_FALSE(o.has("pair-qr"));

  deliver_code(o, "K7Q2XW");
  EXPECT_FALSE(o.has("pair-generating"));
  EXPECT_EQ(o.text("pair-hint"), o.t("pair.hint"));
  EXPECT_EQ(o.text("pair-code"), "K7Q2XW");
  const auto code = o.info("pair-code");
  EXPECT_EQ(code.text_style.weight, 700);
  EXPECT_EQ(code.text_style.size, ui::rem(1.5));

  // Asked for with the same code the window got, so its matrix is what the panel should have
  // painted.
  const auto& qr = relay_node::pair_qr("K7Q2XW");
  ASSERT_TRUE(qr.matrix.ok());
  const int width = qr.matrix->width;
  const auto box = o.at("pair-qr");
  EXPECT_EQ(box.width, 6 * width + 48);
  EXPECT_EQ(box.height, 6 * width + 48);
  const auto back = read_qr(o);
  ASSERT_EQ(back.width, width);
  // Compares every module read back from the pixels with the matrix, so one wrongly painted cell
  // fails the test.
  EXPECT_EQ(back.dark, qr.matrix->dark);
  EXPECT_EQ(format_level(back), 'M');

  const auto png = testsupport::build_dir() / "test-artifacts" / "overlays" / "pairing.png";
  // The picture stays in the build directory after the test, where a failed decode can be looked
  // at.
  std::filesystem::create_directories(png.parent_path());
  ASSERT_TRUE(o.w->save_png(png.string()).ok());
  EXPECT_EQ(zbar(png), qr.payload + "\n");
  // This process's relay node has no id: the pairing page alone.
  EXPECT_EQ(qr.payload, relay_node::pair_page(relay_node::pair_web_host(), "K7Q2XW"));
}

// The node's pairing window as a device meets it, for the modal to follow.
struct OpenPairing {
  testsupport::TempDir dir;
  relay::quic::PublicKey node = relay::quic::Identity::generate()->public_key();
  // Remote access is allowed and admission installed on the temporary directory before the pairing
  // is opened. This state belongs to the process, so the destructor closes it and then forbids
  // remote access again for the tests that follow.
  OpenPairing() {
    relay_node::set_remote_allowed(true);
    relay_node::install_admission(dir.path());
    relay_node::open_admission();
  }
  ~OpenPairing() {
    relay_node::close_admission();
    relay_node::set_remote_allowed(false);
  }
  // Builds the proof a device would send: it depends on the secret, the device's key and the
  // node's key, so a proof made for one device doesn't fit another.
  std::string proof(const relay::quic::PublicKey& device) {
    const std::string hex = relay_node::pairing_secret_hex();
    std::vector<uint8_t> secret;
    // Two hex digits make one byte: "0aff" gives 0x0a and 0xff. The condition i + 1 < size keeps a
    // full pair available for each step.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      secret.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return relay::quic::to_hex(relay::quic::pairing_proof(secret, device, node));
  }
};

TEST(PairingOverlay, ADevicePairedIsSaidAtOnceWithItsFingerprint) {
  Overlays o;
  o.set([](RootView& v) { v.relay.pairing = true; });
  OpenPairing pairing;
  deliver_code(o, "K7Q2XW");
  ASSERT_TRUE(o.has("pair-qr"));
  // The QR code carries the secret a device proves.
  EXPECT_NE(relay_node::pair_qr("K7Q2XW").secret, "");

  const auto device = relay::quic::Identity::generate()->public_key();
  // The same node key must go into the proof and into the check. The first accepted device also
  // ends the pairing, which the closed admission at the end of the test shows.
  ASSERT_TRUE(relay_node::prove_pairing(device, pairing.node, pairing.proof(device)));
  o.h.advance(100);
  EXPECT_EQ(o.text("pair-paired"), i18n::tf(o.view().model.lang, "pair.paired", relay::quic::key_fingerprint(device)));
  EXPECT_FALSE(o.has("pair-qr")) << "nothing more to scan";
  EXPECT_FALSE(relay_node::admission_open());
}

TEST(PairingOverlay, RefusedProofsCloseThePairingAndSaySo) {
  Overlays o;
  o.set([](RootView& v) { v.relay.pairing = true; });
  OpenPairing pairing;
  deliver_code(o, "K7Q2XW");
  const auto stranger = relay::quic::Identity::generate()->public_key();
  // An empty proof is refused each time. Once kPairAttempts of them have been used up, the panel
  // replaces the QR code with the refusal and a way to try again.
  for (int i = 0; i < relay_node::kPairAttempts; ++i) EXPECT_FALSE(relay_node::prove_pairing(stranger, pairing.node, ""));
  o.h.advance(100);
  EXPECT_EQ(o.text("pair-refused"), o.t("pair.refused"));
  EXPECT_TRUE(o.has("pair-retry"));
  EXPECT_FALSE(o.has("pair-qr"));
}

TEST(PairingOverlay, AnyCodeDecodesByteForByteAtTheSizeItsVersionNeeds) {
  // The first code has characters that mean something in a web address, the second is long enough
  // to need a larger symbol. Both must come back from the decoder exactly as the payload has them.
  for (const std::string code : {"A&B C", "Z9-longer-code-with & and spaces and more text in it 0123456789"}) {
    Overlays o;
    o.set([](RootView& v) { v.relay.pairing = true; });
    deliver_code(o, code);
    const auto& qr = relay_node::pair_qr(code);
    ASSERT_TRUE(qr.matrix.ok()) << code;
    EXPECT_EQ(o.at("pair-qr").width, 6 * qr.matrix->width + 48) << code;
    EXPECT_EQ(read_qr(o).dark, qr.matrix->dark) << code;
    const auto png = testsupport::build_dir() / "test-artifacts" / "overlays" / "pairing-bytes.png";
    std::filesystem::create_directories(png.parent_path());
    ASSERT_TRUE(o.w->save_png(png.string()).ok());
    EXPECT_EQ(zbar(png), qr.payload + "\n") << code;
  }
}

TEST(PairingOverlay, CloseKeepsTheCodeAndReopeningWaitsAgain) {
  WindowHarness h;
  auto fakes = std::make_shared<OverlayFakes>();
  // overlay_table returns a const table, so it is copied to replace open_pair_panel. The window is
  // opened by hand here for the same reason: Overlays always installs the unchanged table.
  auto n = std::make_shared<Neighbours>(*overlay_table(h.calls, fakes));
  n->open_pair_panel = fake_open_pair_panel();
  h.options.neighbours = n;
  auto* w = h.open_main();
  h.with_view(w, [](RootView& v, RootCx& cx) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    v.relay.pairing = true;
    cx.notify();
  });
  {
    std::lock_guard lock(h.view(w).relay.pairing_slot->mutex);
    h.view(w).relay.pairing_slot->text = "K7Q2XW";
  }
  h.advance(100);
  // Leaves just what the close button causes in the log, so the single close_admission below is
  // its doing.
  h.calls->log.clear();
  ASSERT_TRUE(h.click(w, "pair-close"));
  h.advance(50);
  EXPECT_FALSE(h.view(w).relay.pairing);
  EXPECT_EQ(h.calls->count("close_admission"), 1u);
  EXPECT_EQ(h.view(w).relay.pairing_text, "K7Q2XW");
  EXPECT_FALSE(w->find("pairing-layer").has_value());

  h.with_view(w, [&](RootView& v, RootCx& cx) { v.nb().open_pair_panel(v, *w, cx); });
  h.advance(100);
  // Reopening drops the code that closing had kept: the panel waits again and never shows the old
  // code as if it were new.
  EXPECT_TRUE(w->find("pair-generating").has_value());
  EXPECT_FALSE(w->find("pair-code").has_value());
  // No expiry: a code stays shown while the overlay is open.
  {
    std::lock_guard lock(h.view(w).relay.pairing_slot->mutex);
    h.view(w).relay.pairing_slot->text = "N3WC0D";
  }
  // A whole minute of the harness's time passes with the overlay open.
  h.advance(60'000);
  EXPECT_EQ(testing::drawn_text(*w, "pair-code"), "N3WC0D");
}

// ---- Pane hint, help and onboarding ----

TEST(PaneHint, ChipBodyAndTheButtonThatSavesIt) {
  Overlays o;
  o.set([](RootView& v) {
    // The chip takes the modifiers of the user's own workspace chord and puts the arrows in place
    // of its key, so the "j" doesn't appear in it.
    v.shell.key_overrides[brackwin_core::keybind::KeyAction::Workspace] =
        brackwin_core::keybind::Chord{"j", false, true, true};
    v.settings.pane_hint = true;
  });
  EXPECT_EQ(o.text("pane-hint-chip"), "Ctrl+Alt+←→↑↓");
  EXPECT_EQ(o.text("pane-hint-body"), o.t("pane_hint.body"));
  EXPECT_EQ(o.info("pane-hint-body").text_style.align, ui::TextAlign::Center);
  o.h.key(o.w, "escape");
  EXPECT_TRUE(o.view().settings.pane_hint);
  ASSERT_TRUE(o.click("pane-hint-ok"));
  EXPECT_FALSE(o.view().settings.pane_hint);
  EXPECT_TRUE(o.view().settings.pane_hint_shown);
  // Reads the settings file again from disk, which shows that the button saved the choice and
  // didn't just change the window's state.
  EXPECT_TRUE(brackwin_settings::Settings::load(brackwin_settings::default_settings_file()).pane_nav_hint_shown);
}

TEST(HelpOverlay, SectionsInOrderAndOnboardingWaitsForIt) {
  Overlays o;
  o.set([](RootView& v) {
    v.settings.help = true;
    v.settings.onboarding = true;
  });
  EXPECT_EQ(o.text("help-title"), o.t("help.title"));
  const std::string help = o.text("help");
  const auto modes = help.find("help: modes"), shortcuts = help.find("help: shortcuts"),
             rulebook = help.find("help: rulebook");
  ASSERT_NE(modes, std::string::npos);
  EXPECT_LT(modes, shortcuts);
  EXPECT_LT(shortcuts, rulebook);
  const auto close = o.at("help-close");
  const auto panel = o.at("root>help-layer>modal-panel");
  // The close text ends 1.25 rem inside the panel's right edge, 18.75 px at the 15 px font size.
  EXPECT_NEAR(close.right(), panel.right() - 1.25f * 15, 0.5);
  EXPECT_GT(close.y, o.at("help-title").y);
  EXPECT_FALSE(o.has("onboarding-layer"));
  ASSERT_TRUE(o.click("help-close"));
  EXPECT_FALSE(o.view().settings.help);
  EXPECT_TRUE(o.has("onboarding-layer"));
  EXPECT_EQ(o.text("onboarding-layer"), "onboarding");
  // The onboarding flag is still set; being signed out is enough to keep its layer away.
  o.set([](RootView& v) { v.settings.signed_in = false; });
  EXPECT_FALSE(o.has("onboarding-layer"));
}

// ---- Workspace-views modal ----

TEST(ViewsModal, ProjectLineRowsAndClosing) {
  struct Row {
    std::optional<std::string> modal_root;
    std::optional<std::string> pane_root;
    const char* line;
    std::optional<std::string> asked;
  };
  const Row rows[] = {
      {"/x/app/", std::nullopt, "📂 app/.brackwin/", "/x/app/"},
      {std::nullopt, "/w/proj", "📂 proj/.brackwin/", "/w/proj"},
      {std::nullopt, std::nullopt, "📂 /.brackwin/", std::nullopt},
  };
  for (const auto& row : rows) {
    Overlays o;
    o.set([&](RootView& v) {
      v.model.pane_roots = {row.pane_root};
      v.model.active_pane = 0;
      v.planner.views_modal_root = row.modal_root;
      v.planner.views_modal = true;
    });
    EXPECT_EQ(o.text("views-project"), row.line);
    EXPECT_EQ(o.text("views-title"), o.t("ws.views.title"));
    EXPECT_EQ(o.text("views-notice"), o.t("ws.views.notice"));
    ASSERT_FALSE(o.fakes->view_rows_roots.empty());
    // The modal may be drawn more than once, so the latest request is the one compared.
    EXPECT_EQ(o.fakes->view_rows_roots.back(), row.asked);
    // Rows between the header and the close text.
    EXPECT_GT(o.at("ws-view/0").y, o.at("views-project").y);
    EXPECT_GT(o.at("ws-views-close").y, o.at("ws-view/3").y);
  }
  // A click on a row or on the panel keeps it; the close text, Escape and a press
  // outside the panel each close it.
  Overlays o;
  o.set([](RootView& v) { v.planner.views_modal = true; });
  ASSERT_TRUE(o.click("ws-view/1"));
  EXPECT_EQ(o.h.calls->count("ws-view 1"), 1u);
  ASSERT_TRUE(o.click("views-title"));
  EXPECT_TRUE(o.view().planner.views_modal);
  ASSERT_TRUE(o.click("ws-views-close"));
  EXPECT_FALSE(o.view().planner.views_modal);
  o.set([](RootView& v) { v.planner.views_modal = true; });
  o.h.key(o.w, "escape");
  EXPECT_FALSE(o.view().planner.views_modal);
  // A press on the dimmed window beside the panel.
  o.set([](RootView& v) { v.planner.views_modal = true; });
  const auto panel = o.at("modal-panel");
  // Sends just the press, with no release, because the modal closes on the button going down and
  // doesn't wait for a full click. The point lies 20 px to the left of the panel.
  o.w->dispatch_mouse_down(ui::Point{panel.x - 20, panel.y + 10}, ui::MouseButton::Left, {}, 1);
  o.h.app().run_until_idle();
  EXPECT_FALSE(o.view().planner.views_modal);
}

}  // namespace
}  // namespace brackwin
