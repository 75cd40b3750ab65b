// The composer in a headless window: the draft with its caret, selection and clipboard,
// the stack's rows for each state of the focused pane, their buttons, the input row and
// the three popovers. The neighbour table is the recording one with the real composer
// views; CLI panes are made busy by real bridges over the fake agents.

#include <gtest/gtest.h>

#include <sstream>

#include "agent/approval.h"
#include "agent/tests/bridge_fakes.h"
#include "brackwin/composer/queue.h"
#include "brackwin/composer/view/composer_views.h"
#include "brackwin/composer_entries.h"
#include "brackwin/shell/frame.h"
#include "brackwin/startup/health.h"
#include "brackwin/tests/harness.h"
#include "brackwin/updates/cli_version_check.h"
#include "brackwin_settings/settings.h"
#include "testsupport/testsupport.h"
#include "ui/headless.h"
#include "ui/platform.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
using agent::bridge::CliBridge;
using agent::bridge::Provider;
using agent::bridge::testing::FakeAgents;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using brackwin_core::state::ModelMode;

// What the neighbours of other layers answer in these tests.
struct Answers {
  // The lambdas put into the neighbour table read these fields at call time, so a test sets them
  // first and then renders. An answer changed without a render shows up only at the next draw.
  std::vector<std::string> cli_slash;
  // May lie past the end of the match list: the popover test passes 50 over five matches and
  // expects the last row to be highlighted.
  size_t cli_selected = 0;
  // Each entry is a pair of key and label. The key is what a quick reply sends and the label is
  // only drawn: {"12", "Twelve"} is shown as "12. Twelve" and sends "12".
  Neighbours::Prompts options;
};

// The fixture of the window tests here. Its constructor builds the neighbour table and opens the
// main window. Tests then change the view through change() or set(), and read the result from the
// drawn elements, the model and the log in h.calls. Changing the view through h.with_view alone
// asks for no redraw, which tests use to click a button whose state has moved on since it was
// drawn.
struct Composer : ::testing::Test, testing::WindowSteps {
  // Shared with the lambdas in the neighbour table, so a value a test writes here is what the next
  // render reads.
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  FakeAgents fakes;

  Composer() {
    // A long sleep keeps the fake agent's turn from ending by itself, so a pane given a bridge
    // stays busy for as long as a case looks at it.
    fakes.script(Provider::Claude, "sleep 30000");
    fakes.script(Provider::Codex, "sleep 30000");
    // The order matters: the recording table comes first, install_composer_views then puts the
    // real composer views into it, and the assignments below replace single entries. Swapped, a
    // later step would overwrite an earlier one.
    Neighbours n = testing::recording_neighbours(h.calls);
    install_composer_views(n);
    // A copy of the shared pointer, captured by value, so the lambdas keep the answers alive
    // themselves and do not depend on the fixture's address.
    auto a = answers;
    // Only a draft that begins with "/" has matches. What follows the slash is not compared, so
    // "/he" still lists every entry of cli_slash; the filtering itself is no subject of these
    // tests.
    n.cli_slash_matches = [a](RootView& v) {
      return v.model.draft.starts_with("/") ? a->cli_slash : std::vector<std::string>{};
    };
    n.cli_slash_selected = [a](RootView&) { return a->cli_selected; };
    n.active_cli_options = [a](RootView&) { return a->options; };
    // An empty element that fills its parent and carries the id "ime-input", so a test can tell
    // from the element tree whether and where the composer asked for the canvas.
    n.ime_input_canvas = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
      return ui::div().id("ime-input").absolute().inset(ui::px(0));
    };
    // Goes to the real resolve_permission, with the request number the clicked button carried. The
    // approval tests therefore see the true effect on the shared answer, not just a logged call.
    n.resolve_permission = [](RootView& v, bool approve, uint64_t request) {
      (void)resolve_permission(ViewComposer(v).window(), approve, request);
    };
    // The table is moved into a shared constant here, so every entry has to be in place by now,
    // and it must be handed over before open_main creates the window that uses it.
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    w = h.open_main();
    set([](RootView& v) {
      v.settings.onboarding = false;
      v.settings.signed_in = true;
    });
  }

  // Changes the view and renders once, without a tick.
  void change(const std::function<void(RootView&)>& f) {
    // f runs to its end before notify asks for the redraw, so a lock_guard taken inside f is
    // released again before the view is drawn.
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
  }
  // A bridge over the fake agent whose turn is under way.
  std::unique_ptr<CliBridge> busy_bridge(Provider p) {
    // Claude is spawned with mode 0, the value behind the "Ask first" chip in the stack table. The
    // host comes from the fakes, so the scripted agent runs in place of an installed one.
    auto bridge = CliBridge::spawn(p, fakes.cwd().string(), std::nullopt, p == Provider::Claude ? 0 : 6,
                                   std::nullopt, fakes.host());
    // EXPECT and not ASSERT: a fatal assertion returns void, which a function with a result cannot
    // do. On failure the caller gets null, and the pane then counts as having no bridge.
    EXPECT_TRUE(bridge.ok());
    if (!bridge.ok()) return nullptr;
    (*bridge)->send("x", {});
    // Ownership goes to the caller, who as a rule stores the bridge in a pane. Resetting that
    // pane's bridge, or clearing the panes, ends its life.
    return std::move(*bridge);
  }
  // The ids of the composer stack's children, in order; the rows above the input sit in
  // one scrolling box ("composer-above"), listed here as the stack's own.
  std::vector<std::string> stack() const {
    // Reads the dumped element tree as text. It skips lines until the composer's own, remembers
    // that line's indentation, then collects the lines one level (two spaces) below it, and those
    // two levels below it when they belong to "composer-above". The order of the dump is the order
    // of the result.
    std::istringstream lines(w->dump_tree());
    std::string line, prefix;
    // npos means that the composer's line has not been found yet. If it never turns up, the result
    // is empty and the comparison in the test fails.
    size_t depth = std::string::npos;
    std::vector<std::string> out;
    // Cuts the id path out of a dumped line, the text between " #" and " [". In "  div #a>b [" the
    // hash match is at 5 and the bracket match at 10, so substr(7, 3) gives "a>b". A line without
    // an id gives an empty string. Without a bracket the length becomes huge and substr stops at
    // the line's end.
    auto path_of = [](const std::string& l) -> std::string {
      const auto hash = l.find(" #");
      if (hash == std::string::npos) return "";
      return l.substr(hash + 2, l.find(" [", hash) - hash - 2);
    };
    while (std::getline(lines, line)) {
      const size_t indent = line.find_first_not_of(' ');
      const std::string path = path_of(line);
      if (depth == std::string::npos) {
        // Takes the element whose last path part is exactly "composer". The ">" in the suffix
        // keeps out ids that merely end in that word.
        if (path == "composer" || path.ends_with(">composer")) {
          depth = indent;
          prefix = path + ">";
        }
        continue;
      }
      // A line indented no deeper than the composer is a sibling or belongs further up, so the
      // subtree is over. Reading on could pick up elements of other parts of the window.
      if (indent <= depth) break;
      const std::string above = prefix + "composer-above>";
      // A row inside the scrolling box is listed by its id relative to that box:
      // "…composer>composer-above>perm-dock" becomes "perm-dock". The exact indentation leaves out
      // the row's own children, whose paths begin the same way.
      if (indent == depth + 4 && path.starts_with(above)) {
        out.push_back(path.substr(above.size()));
        continue;
      }
      // Drops everything deeper than a direct child, and the scrolling box itself, whose rows were
      // already taken one by one above.
      if (indent != depth + 2 || path == prefix + "composer-above") continue;
      // A direct child whose path does not continue the composer's, such as one without an id, is
      // listed as "?". It then makes the expected list differ instead of going unnoticed.
      out.push_back(path.starts_with(prefix) ? path.substr(prefix.size()) : "?");
    }
    return out;
  }
  // The cast to a reference throws std::bad_cast if the app runs with another kind of clipboard,
  // so a test cannot go on against the desktop's real one.
  ui::MemoryClipboard& clipboard() { return dynamic_cast<ui::MemoryClipboard&>(h.app().clipboard()); }
};

void panes(RootView& v, size_t n) {
  v.model.pane_roots.assign(n, std::nullopt);
  if (v.panes.panes.size() < n) v.panes.panes.resize(n);
}

// ---- Draft text and clipboard ----

TEST(ComposerText, PasteTextKeepsInnerLinesAndSpaces) {
  struct Case {
    const char* why;
    std::string clip, want;
  };
  // The row "a\r" settles the order of the two steps: line ends are converted first and outer line
  // feeds trimmed afterwards. Trimmed first, the CR would survive the trim and come out as a line
  // feed at the end. Only line feeds are trimmed; spaces and tabs at the edges are content.
  const Case cases[] = {
      {"CR LF and a lone CR become LF", "a\r\nb\rc", "a\nb\nc"},
      {"only line feeds leave nothing", "\n\n", ""},
      {"outer line feeds go, spaces stay", "\n x \n", " x "},
      {"a CR at the end is a line feed too", "a\r", "a"},
      {"tabs stay", "\t\n", "\t"},
  };
  for (const auto& c : cases) EXPECT_EQ(draft_paste_text(c.clip), c.want) << c.why;
}

TEST_F(Composer, PasteThroughTheKeysReplacesTheSelectionAsOneUndoStep) {
  // The selection bounds and the caret are offsets into the draft. A nullopt clip is a clipboard
  // that holds nothing, which differs from a clip whose text is trimmed down to nothing.
  struct Case {
    const char* why;
    std::string draft;
    size_t sel_start, sel_end;
    std::optional<std::string> clip;
    std::string want;
    size_t caret;
  };
  // The caret lands behind the inserted text: in "ab" with the caret at 1, " x " has three
  // characters, so 1 + 3 = 4. A clip of line feeds alone still replaces the selection, with an
  // empty text, while a missing clip leaves the draft alone.
  const Case cases[] = {
      {"CR LF and a lone CR become LF", "xyz", 0, 3, "a\r\nb\rc", "a\nb\nc", 5},
      {"only line feeds: the selection goes", "xyz", 0, 3, "\n\n", "", 0},
      {"line feeds trimmed, spaces kept", "ab", 1, 1, "\n x \n", "a x b", 4},
      {"an empty clipboard changes nothing", "ab", 1, 1, std::nullopt, "ab", 1},
  };
  for (const auto& c : cases) {
    change([&](RootView& v) {
      v.model.set_draft(c.draft);
      v.model.draft_sel_start = c.sel_start;
      v.model.draft_sel_end = c.sel_end;
    });
    clipboard().set_raw(c.clip);
    w->dispatch_key_down(testing::key_event("cmd+v"));
    h.app().run_until_idle();
    const auto& m = view().model;
    EXPECT_EQ(m.draft, c.want) << c.why;
    EXPECT_EQ(m.draft_sel_start, c.caret) << c.why;
    EXPECT_EQ(m.draft_sel_end, c.caret) << c.why;
    // One undo must bring back the whole old draft, so removing the selection and inserting the
    // text have to share a step. With two steps a single cmd+z would show the draft without its
    // selection. The empty clipboard is left out because that paste has nothing to undo.
    if (c.clip) {
      w->dispatch_key_down(testing::key_event("cmd+z"));
      h.app().run_until_idle();
      EXPECT_EQ(view().model.draft, c.draft) << c.why;
    }
  }
}

// A paste that brings nothing says why: only text over the composer's limit is too
// large; a clipboard whose program did not hand its text over is unreadable.
TEST_F(Composer, APasteThatBringsNothingSaysWhy) {
  using Failure = ui::ClipboardReadFailure;
  const std::string too_large = "The text is too large to paste into the composer (more than 8 MB); nothing was pasted";
  const std::string unreadable =
      "The clipboard could not be read (its program did not answer, or the transfer failed); nothing was pasted";
  struct Case {
    const char* why;
    std::optional<std::string> clip;
    Failure failure;
    std::string toast;
  };
  // 8u << 20 is 8388608, so the first text is one byte over the limit. Both ways of being too
  // large, found by the composer or reported by the clipboard, must end in the same message. The
  // last two rows keep an empty clipboard apart from a failed read: it gives no message.
  const Case cases[] = {
      {"over the composer's limit", std::string((8u << 20) + 1, 'x'), Failure::None, too_large},
      {"over the clipboard's own bound", std::nullopt, Failure::TooLarge, too_large},
      {"its program did not answer", std::nullopt, Failure::Unreadable, unreadable},
      {"an empty clipboard says nothing", std::nullopt, Failure::None, ""},
      {"an empty text says nothing", std::string(), Failure::None, ""},
  };
  for (const auto& c : cases) {
    // The toast is emptied before each paste, because a message left by the case before would
    // otherwise be taken for this one's. The language is set because the expected texts are
    // English.
    change([](RootView& v) {
      v.model.lang = brackwin_core::i18n::Lang::English;
      v.model.set_draft("ab");
      v.shell.toast.clear();
    });
    if (c.failure == Failure::None) {
      clipboard().set_raw(c.clip);
    } else {
      clipboard().set_unreadable(c.failure);
    }
    w->dispatch_key_down(testing::key_event("cmd+v"));
    h.app().run_until_idle();
    EXPECT_EQ(view().model.draft, "ab") << c.why;
    EXPECT_EQ(view().shell.toast, c.toast) << c.why;
  }
}

TEST_F(Composer, CutAndCopyTakeOnlyTheSelection) {
  // A known text in the clipboard makes it visible that a cut without a selection writes nothing,
  // not even an empty string.
  clipboard().write_text("before");
  change([](RootView& v) { v.model.set_draft("hello world"); });
  w->dispatch_key_down(testing::key_event("cmd+x"));  // no selection
  h.app().run_until_idle();
  EXPECT_EQ(view().model.draft, "hello world");
  EXPECT_EQ(clipboard().read_text(), "before");
  EXPECT_TRUE(view().model.draft_undo.empty());

  // Selects "world", offsets 6 to 11 of "hello world", with the caret at the front end. A reversed
  // selection must copy the same text, and copying must leave both bounds where they are.
  change([](RootView& v) {
    v.model.draft_sel_start = 6;
    v.model.draft_sel_end = 11;
    v.model.draft_reversed = true;
  });
  w->dispatch_key_down(testing::key_event("cmd+c"));
  h.app().run_until_idle();
  EXPECT_EQ(clipboard().read_text(), "world");
  EXPECT_EQ(view().model.draft, "hello world");
  EXPECT_EQ(view().model.draft_sel_start, 6u);
  EXPECT_EQ(view().model.draft_sel_end, 11u);

  // The copy has already left "world" in the clipboard. Overwriting it makes sure that the check
  // below sees what the cut itself wrote.
  clipboard().write_text("x");
  w->dispatch_key_down(testing::key_event("cmd+x"));
  h.app().run_until_idle();
  const auto& m = view().model;
  EXPECT_EQ(clipboard().read_text(), "world");
  // After the cut both bounds meet at 6, the place where the text was taken out, and the reversed
  // flag is cleared, since an empty selection has no direction. The cut counts as one undo step.
  EXPECT_EQ(m.draft, "hello ");
  EXPECT_EQ(m.draft_sel_start, 6u);
  EXPECT_EQ(m.draft_sel_end, 6u);
  EXPECT_FALSE(m.draft_reversed);
  EXPECT_EQ(m.draft_undo.size(), 1u);
}

TEST_F(Composer, CaretBlinksPlaceholderAndSelectionShow) {
  // Empty and focused: the caret bar and the muted placeholder.
  change([](RootView& v) {
    v.model.set_draft("");
    v.model.composer_focus = true;
  });
  // Asserted, not expected, because the lines below dereference the result of the same lookup.
  ASSERT_TRUE(w->find("draft-caret"));
  // 1.5 px by 1.25 em, as the layout puts it on whole pixels.
  EXPECT_NEAR(w->find("draft-caret")->bounds.width, 1.5f, 0.5f);
  EXPECT_NEAR(w->find("draft-caret")->bounds.height, 1.25f * view().shell.font_size, 1.0f);
  EXPECT_EQ(text("draft-placeholder"), "Ask anything…");
  EXPECT_EQ(w->find("draft-placeholder")->text_style.color, theme(8));
  // The caret's colour as painted: its box's first column, half way down.
  const auto caret_pixel = [&] {
    const ui::Bounds b = w->find("draft-caret")->bounds;
    return w->pixel(static_cast<int>(b.x), static_cast<int>(b.center().y));
  };
  // The theme colours are turned into the opaque value that a painted pixel has, so they can be
  // compared with what Window::pixel returns.
  const uint32_t accent = testing::opaque_pixel(theme(14)), surface = testing::opaque_pixel(theme(1));
  // Phases of 300 ms from the last key or click.
  for (double ago : {0.0, 299.0, 300.0, 599.0, 600.0}) {
    // The start of the blink is moved back instead of the clock being moved on, so the phase is
    // exact: 299 ms / 300 truncates to phase 0 and is lit, 300 ms gives phase 1 and is unlit, 600
    // ms gives phase 2 and is lit again.
    change([&](RootView& v) { v.shell.caret_blink->since = h.app().now_ms() - ago; });
    EXPECT_EQ(caret_pixel(), static_cast<int>(ago / 300) % 2 == 0 ? accent : surface) << ago;
  }
  // The tick blinks it by painting its box alone: no element tree is built (the status
  // bar's figures are held still, so that they ask for nothing either).
  change([&](RootView& v) {
    v.shell.caret_blink->since = h.app().now_ms() - 299;
    v.shell.health = std::make_shared<health::SharedHealth>();
  });
  ASSERT_EQ(caret_pixel(), accent);
  const uint64_t renders = w->render_count();
  h.with_view(w, [&](RootView& v, RootCx& cx) {
    // Moves the blink from 299 to 300 ms, just over the edge into the unlit phase. There is no
    // notify here: the tick itself has to see the change and ask for a paint. A notify would build
    // the element tree and spoil the render count.
    v.shell.caret_blink->since = h.app().now_ms() - 300;
    v.tick(cx);
  });
  h.app().advance_clock(0);  // the loop's paint of the windows that asked for one
  EXPECT_EQ(caret_pixel(), surface);
  EXPECT_EQ(w->render_count(), renders);
  const ui::Bounds caret_box = w->find("draft-caret")->bounds;
  // The damage list must not be empty, or the loop below would check nothing. Each painted
  // rectangle may exceed the caret's box by at most 4 px in width and height, so a repaint of the
  // line or the window would fail.
  ASSERT_FALSE(w->last_damage().empty());
  for (const ui::Bounds& d : w->last_damage()) {
    EXPECT_LE(d.width, caret_box.width + 4) << d.x;
    EXPECT_LE(d.height, caret_box.height + 4) << d.y;
  }
  // Unfocused: the placeholder alone.
  change([](RootView& v) { v.model.composer_focus = false; });
  EXPECT_FALSE(w->find("draft-caret"));
  EXPECT_EQ(text("draft-placeholder"), "Ask anything…");

  // A caret over the text while focused; a selection instead of it.
  change([](RootView& v) {
    v.model.composer_focus = true;
    v.model.set_draft("abc");
  });
  EXPECT_TRUE(w->find("draft-caret"));
  // Moving the start alone opens a range from 1 to the end where set_draft left the caret. A draft
  // with a selection shows the selection and no caret.
  change([](RootView& v) { v.model.draft_sel_start = 1; });
  EXPECT_FALSE(w->find("draft-caret"));
  const std::string tree = w->dump_tree();
  EXPECT_NE(tree.find("text=\"abc\""), std::string::npos);
}

// The last frame's pixels, row by row.
std::vector<uint8_t> frame_pixels(const ui::Window& w) {
  // Copies the pixels, because the window's buffer changes with the next paint and the copy is
  // compared across one. The size is stride times height, so padding at the end of rows is
  // included. Without a frame the result is empty.
  int width = 0, height = 0, stride = 0;
  const uint8_t* data = w.frame_data(&width, &height, &stride);
  if (!data) return {};
  return std::vector<uint8_t>(data, data + static_cast<size_t>(stride) * static_cast<size_t>(height));
}

// After 10 s without a key or click the caret stays lit and the window paints nothing;
// a key lights it and it blinks again. At every step what was painted (the caret's
// box alone) equals a repaint of the whole window.
TEST_F(Composer, ACaretRestsLitAfterTenSecondsWithoutInputAndBlinksAgainAfterAKey) {
  // Sets the tick's rest explicitly to kTickRestAfterMs, because the tick counts further down
  // depend on the loop slowing down after that time without input.
  change([](RootView& v) {
    v.options.tick_rest_after_ms = kTickRestAfterMs;
    // Empty: the caret has a box of its own.
    v.model.set_draft("");
    v.model.composer_focus = true;
    // Figures held still: a new health sample would draw the window.
    v.shell.health = std::make_shared<health::SharedHealth>();
  });
  // A key that changes nothing in an empty draft: it serves only as the last input, from which the
  // ten seconds and the blink phases are counted.
  h.key(w, "left");
  const double typed = h.app().now_ms();
  const auto caret_lit_pixel = [&] {
    const ui::Bounds b = w->find("draft-caret")->bounds;
    return w->pixel(static_cast<int>(b.x), static_cast<int>(b.center().y)) ==
           testing::opaque_pixel(theme(14));
  };
  // Keeps the pixels that partial painting produced, forces a full paint and compares the two.
  // Advancing the clock by 0 runs the paint without moving time, so the caret is in the same phase
  // in both pictures and a difference can only come from painting too little.
  const auto same_as_full_repaint = [&](double at) {
    const auto painted = frame_pixels(*w);
    w->repaint_all();
    h.app().advance_clock(0);
    EXPECT_EQ(frame_pixels(*w), painted) << "at " << at << " ms";
  };
  std::vector<bool> lit_at_phases;
  // Samples the middle of each 300 ms phase (150, 450, 750 ms …), well away from the edges where a
  // tick may fall on either side. Up to 12 s this gives 40 samples, enough to pass the moment when
  // the caret comes to rest.
  for (double t = 150; t < 12'000; t += 300) {
    // Advances to a point measured from the key press, not by a fixed 300 ms, so time used up by
    // the steps between two samples does not add up.
    h.advance(typed + t - h.app().now_ms());
    lit_at_phases.push_back(caret_lit_pixel());
    same_as_full_repaint(t);
  }
  // Blinking for 10 s (phases 0..33), then lit for good.
  for (size_t k = 0; k < lit_at_phases.size(); ++k) {
    // Sample k was taken at 150 + 300k ms. Before the rest the even phases are lit: k = 1, at 450
    // ms, is unlit. From kCaretRestMs on every sample is lit, whether k is even or odd.
    const bool resting = 150 + 300.0 * static_cast<double>(k) >= kCaretRestMs;
    EXPECT_EQ(lit_at_phases[k], resting || k % 2 == 0) << "phase " << k;
  }
  // Resting: no paint at all, and a tick about once a second.
  const uint64_t paints = w->paint_count(), ticks = h.view(w).shell.tick;
  // Ten seconds with a tick about once a second make ten ticks. The limit of 11 leaves room for
  // one more at the edge of the interval, while a tick at every caret phase would make about 33.
  h.advance(10'000);
  EXPECT_EQ(w->paint_count(), paints);
  EXPECT_LE(h.view(w).shell.tick - ticks, 11u);
  EXPECT_TRUE(caret_lit_pixel());
  // A key: lit at once, unlit 300 ms later; the tick runs every 50 ms for a moment
  // after it, then only at the caret's phases.
  const uint64_t before_key = h.view(w).shell.tick;
  h.key(w, "right");
  const double pressed = h.app().now_ms();
  EXPECT_TRUE(caret_lit_pixel());
  same_as_full_repaint(0);
  // 450 ms after the key is the middle of phase 1, so the caret must be unlit. This shows that the
  // key restarted the blink from its own time and did not just leave the caret resting.
  h.advance(pressed + 450 - h.app().now_ms());
  EXPECT_FALSE(caret_lit_pixel());
  same_as_full_repaint(450);
  // At one tick every 50 ms about nine fit into 450 ms; eight allows for the edges. Ticking only
  // at the caret's phases would give one or two.
  EXPECT_GE(h.view(w).shell.tick - before_key, 8u);
  // Goes 100 ms past the moment when the quick ticking ends, so that the count starts in the
  // slower rhythm. The 1200 ms that follow hold four phases of 300 ms, hence three to five ticks.
  h.advance(pressed + kTickRestAfterMs + 100 - h.app().now_ms());
  const uint64_t resting_ticks = h.view(w).shell.tick;
  h.advance(1'200);
  EXPECT_GE(h.view(w).shell.tick - resting_ticks, 3u);
  EXPECT_LE(h.view(w).shell.tick - resting_ticks, 5u);
}

TEST_F(Composer, APressBeyondTheTextPutsTheCaretAtTheEnd) {
  // Undo history, marked range and focus are given values a press could disturb. The press must
  // move the caret to the end and leave all of these as they are.
  change([](RootView& v) {
    v.model.set_draft("hello");
    v.model.draft_undo.push_back({});
    v.model.draft_marked = brackwin_core::editbuffer::Range{0, 1};
    v.model.draft_sel_start = 1;
    v.model.draft_sel_end = 3;
    v.model.composer_focus = false;
    v.model.editor_focus = true;
  });
  const auto b = at("draft-text");
  // Two pixels inside the right edge of the text's box and half way down: still on the element,
  // but far to the right of the last letter of "hello".
  const ui::Point beyond{b.x + b.width - 2, b.y + b.height / 2};
  // A press alone: the release would complete a click on the input box, which takes
  // the keyboard.
  w->dispatch_mouse_down(beyond, ui::MouseButton::Left, {});
  h.app().run_until_idle();
  const auto& m = view().model;
  EXPECT_EQ(m.draft_sel_start, 5u);
  EXPECT_EQ(m.draft_sel_end, 5u);
  EXPECT_FALSE(m.composer_focus);
  EXPECT_TRUE(m.editor_focus);
  EXPECT_TRUE(m.draft_marked.has_value());
  EXPECT_EQ(m.draft_undo.size(), 1u);
}

// Same length, differing where a sampled key would not look: the new draft shows. The
// caret blinking over a long unchanged draft shapes nothing.
TEST_F(Composer, TheDraftShownIsTheDraftAndBlinkingShapesNothing) {
  // The two drafts have the same length and the same first and last letters; only the third
  // differs. A cache keyed on length and a few sampled characters would go on showing the old
  // text.
  change([](RootView& v) { v.model.set_draft("abcdefg"); });
  EXPECT_NE(w->dump_tree().find("text=\"abcdefg\""), std::string::npos);
  change([](RootView& v) { v.model.set_draft("abXdefg"); });
  EXPECT_NE(w->dump_tree().find("text=\"abXdefg\""), std::string::npos);

  std::string long_draft;
  // 1000 times ten characters make a draft of 10000, long enough for shaping it again at each
  // blink to matter.
  for (int i = 0; i < 1000; ++i) long_draft += "word word ";
  change([&](RootView& v) {
    v.model.set_draft(long_draft);
    v.model.composer_focus = true;
  });
  // Read after the draft has been drawn once, so its first shaping is not counted. The loop then
  // renders 20 times across several caret phases, and none of these renders may create a text
  // layout.
  const uint64_t before = w->text_layouts_created();
  for (int i = 0; i < 20; ++i) {
    change([&](RootView& v) { v.shell.caret_blink->since = h.app().now_ms() - 150.0 * i; });
  }
  EXPECT_EQ(w->text_layouts_created(), before);
}

// ---- The stack ----

TEST(ComposerHelpers, SmallRules) {
  // 0 means "not a number to choose". A leading plus is accepted, but the whole text must be
  // digits, and a number too big for the type gives 0 instead of a wrapped or clamped value.
  EXPECT_EQ(quick_reply_number("12"), 12);
  EXPECT_EQ(quick_reply_number("+3"), 3);
  EXPECT_EQ(quick_reply_number("a"), 0);
  EXPECT_EQ(quick_reply_number(""), 0);
  EXPECT_EQ(quick_reply_number("+"), 0);
  EXPECT_EQ(quick_reply_number("1a"), 0);
  EXPECT_EQ(quick_reply_number("99999999999999999999999"), 0);
  // The argument is the tick: a quarter of it, modulo 4, is the number of dots. 9 / 4 is 2, 15 / 4
  // is 3, and 16 / 4 is 4, which starts over with none.
  EXPECT_EQ(responding_dots(0), "");
  EXPECT_EQ(responding_dots(4), "·");
  EXPECT_EQ(responding_dots(9), "··");
  EXPECT_EQ(responding_dots(15), "···");
  EXPECT_EQ(responding_dots(16), "");
  // Characters, not bytes; blank previews are left out.
  EXPECT_EQ(cli_permission_preview(std::string(300, 'x')).size(), 220u);
  std::string hangul;
  for (int i = 0; i < 300; ++i) hangul += "가";
  // Each "가" takes three bytes in UTF-8, so 220 characters are 660 bytes. A cut by bytes would
  // stop after 73 of them, in the middle of a character.
  EXPECT_EQ(cli_permission_preview(hangul).size(), 220u * 3);
  EXPECT_EQ(cli_permission_preview("   \n  "), "");
  // The pair is the first row and the one behind the last, at most nine rows. With 12 selected of
  // 20 the window is 4 to 13, which makes the selected row the last visible one. A selection
  // inside the first nine keeps it at the top, and one past the end is held to the list.
  EXPECT_EQ(cli_slash_window(20, 12), std::make_pair(size_t{4}, size_t{13}));
  EXPECT_EQ(cli_slash_window(20, 3), std::make_pair(size_t{0}, size_t{9}));
  EXPECT_EQ(cli_slash_window(5, 50), std::make_pair(size_t{0}, size_t{5}));
  EXPECT_EQ(cli_slash_window(0, 0), std::make_pair(size_t{0}, size_t{0}));
}

TEST_F(Composer, TheStackFollowsTheFocusedPane) {
  // "stack" is compared whole and in order, so a row too many fails as well as a missing one.
  // "texts" and "absent" look inside the rows, where the stack's list of ids does not reach.
  struct Case {
    const char* why;
    std::function<void(Composer&, RootView&)> setup;
    std::vector<std::string> stack;
    std::vector<std::pair<std::string, std::string>> texts;  // id, drawn text
    std::vector<std::string> absent;
  };
  // Posts a request of the built-in agent. The lock is needed because the slot has a mutex of its
  // own, and it ends with the lambda, before the render.
  auto pending = [](RootView& v) {
    std::lock_guard lock(v.composer.perm->mu);
    v.composer.perm->pending = "rm -rf build";
    v.composer.perm->request = 1;
  };
  const std::string input = "composer-input-row";
  const Case cases[] = {
      {"built-in request, CLI pane focused",
       [&](Composer&, RootView& v) {
         // The built-in agent's request is pending while a CLI pane has the focus: the dock stays
         // away, as it belongs to the built-in pane. The next case posts the same request without
         // the change of mode, and the dock appears.
         pending(v);
         v.panes.panes[0].mode = PaneMode::Claude;
       },
       {"composer-chips-row", input},
       {},
       {"perm-dock"}},
      {"built-in request, built-in pane",
       [&](Composer&, RootView& v) { pending(v); },
       {"perm-dock", "composer-chips-row", input},
       {{"perm-dock-prompt", "The agent is requesting permission to run a command"},
        {"perm-dock-command", "$ rm -rf build"},
        {"perm-approve", "Approve"},
        {"perm-deny", "Deny"}},
       {}},
      {"card, question dock, resume notice",
       [](Composer&, RootView& v) {
         auto& p = v.panes.panes[0];
         // All three CLI rows apply at once, which settles their order: permission card, question
         // dock, resume notice, and the chips below them.
         p.mode = PaneMode::Claude;
         p.cli_permission = agent::bridge::event::PermissionRequest{"r1", "Bash", "ls", "{\"command\":\"ls\"}"};
         p.cli_question = agent::bridge::QuestionRequest{};
         p.cli_interrupted = true;
       },
       {"cli-perm-card", "cli-question-dock", "cli-resume-notice", "composer-chips-row", input},
       {{"cli-perm-title", "🔧 Claude wants to run 'Bash' — allow?"}, {"cli-perm-preview", "ls"}},
       {}},
      {"a long input is cut at 220 characters",
       [](Composer&, RootView& v) {
         v.panes.panes[0].mode = PaneMode::Claude;
         v.panes.panes[0].cli_permission =
             agent::bridge::event::PermissionRequest{"r1", "Bash", std::string(300, 'y'), "{}"};
       },
       {"cli-perm-card", "composer-chips-row", input},
       {{"cli-perm-preview", std::string(220, 'y')}},
       {}},
      {"an input of spaces has no preview",
       [](Composer&, RootView& v) {
         v.panes.panes[0].mode = PaneMode::Claude;
         v.panes.panes[0].cli_permission = agent::bridge::event::PermissionRequest{"r1", "Bash", "     ", "{}"};
       },
       {"cli-perm-card", "composer-chips-row", input},
       {},
       {"cli-perm-preview"}},
      {"other busy panes",
       [](Composer& t, RootView& v) {
         panes(v, 4);
         // Panes of the same agent are put together, so these two read "Claude responding ×2".
         // Panes 0 and 3 are both running built-in panes, but only pane 3 is named: the focused
         // pane shows its own work elsewhere.
         for (size_t i : {1, 2}) {
           v.panes.panes[i].mode = PaneMode::Claude;
           v.panes.panes[i].bridge = t.busy_bridge(Provider::Claude);
         }
         v.panes.panes[3].shared.running->store(true);
         v.panes.panes[0].shared.running->store(true);
         // Tick 0 has no dots, so the expected line can be compared as a whole.
         v.shell.tick = 0;
       },
       {"responding-line", "composer-chips-row", input},
       {{"responding-line", "⟳ Claude responding ×2 · Brackwin responding"}},
       {}},
      // Panes waiting for the user say so, ahead of the panes at work.
      {"other panes waiting for an answer",
       [](Composer& t, RootView& v) {
         panes(v, 4);
         v.panes.panes[0].mode = PaneMode::Codex;  // focused, its own card would show
         v.panes.panes[1].shared.running->store(true);
         v.composer.perm->pending = "pwd; ls";
         v.composer.perm->request = 1;
         // Ties the pending request to pane 1. That pane is also running, yet it is named once, as
         // waiting; pane 2 likewise, busy and with a card. Only pane 3 is left to be listed as
         // responding.
         v.composer.perm->pending_pane = 1;
         v.panes.panes[2].mode = PaneMode::Claude;
         v.panes.panes[2].bridge = t.busy_bridge(Provider::Claude);
         v.panes.panes[2].cli_permission = agent::bridge::event::PermissionRequest{"r1", "Bash", "ls", "{}"};
         v.panes.panes[3].shared.running->store(true);
         v.shell.tick = 0;
       },
       {"responding-line", "composer-chips-row", input},
       {{"responding-line",
         "✋ Brackwin is waiting for your answer · ✋ Claude is waiting for your answer · ⟳ Brackwin responding"}},
       {}},
      {"only the focused pane busy",
       [](Composer&, RootView& v) {
         panes(v, 2);
         v.panes.panes[0].shared.running->store(true);
       },
       {"composer-chips-row", input},
       {},
       {"responding-line"}},
      {"a busy single pane",
       [](Composer&, RootView& v) { v.panes.panes[0].shared.running->store(true); },
       {"composer-chips-row", input},
       {},
       {"responding-line"}},
      {"rerun notice of a busy Codex pane",
       [](Composer& t, RootView& v) {
         v.panes.panes[0].mode = PaneMode::Codex;
         v.panes.panes[0].bridge = t.busy_bridge(Provider::Codex);
         // The label is put into the notice as it stands. It is not translated, so it shows up
         // unchanged within the English sentence.
         v.panes.panes[0].rerun_notice = "작업영역쓰기";
         v.panes.panes[0].cli_interrupted = true;  // busy: no resume notice
       },
       {"perm-rerun-notice", "composer-chips-row", input},
       {{"perm-rerun-notice", "Permission changed (작업영역쓰기) — not applied to this turn🔄 Stop and rerun"}},
       {"cli-resume-notice"}},
      {"quick replies of an idle pane",
       [](Composer& t, RootView& v) {
         v.panes.panes[0].mode = PaneMode::Claude;
         t.answers->options = {{"1", "Yes"}, {"12", "Twelve"}};
       },
       {"quick-replies", "composer-chips-row", input},
       {{"qr/1", "1. Yes"}, {"qr/12", "12. Twelve"}},
       {}},
      {"no quick replies with a question",
       [](Composer& t, RootView& v) {
         v.panes.panes[0].mode = PaneMode::Claude;
         // The options are there and the pane is idle, so it is the open question alone that keeps
         // the quick replies away.
         v.panes.panes[0].cli_question = agent::bridge::QuestionRequest{};
         t.answers->options = {{"1", "Yes"}, {"2", "No"}};
       },
       {"cli-question-dock", "composer-chips-row", input},
       {},
       {"quick-replies"}},
      {"no quick replies while busy",
       [](Composer& t, RootView& v) {
         v.panes.panes[0].mode = PaneMode::Claude;
         v.panes.panes[0].bridge = t.busy_bridge(Provider::Claude);
         t.answers->options = {{"1", "Yes"}, {"2", "No"}};
       },
       {"composer-chips-row", input},
       {},
       {"quick-replies"}},
      {"Codex pane without a bridge",
       [](Composer&, RootView& v) { v.panes.panes[0].mode = PaneMode::Codex; },
       {"composer-chips-row", input},
       {{"cli-perm-mode", "Full access"}},
       {"perm-mode"}},
      {"Claude pane without a bridge",
       [](Composer&, RootView& v) { v.panes.panes[0].mode = PaneMode::Claude; },
       {"composer-chips-row", input},
       {{"cli-perm-mode", "Allow all"}, {"bridge-model/0", "opus"}, {"bridge-model/5", "default"}},
       {}},
      {"Claude bridge at mode 0",
       [](Composer& t, RootView& v) {
         v.panes.panes[0].mode = PaneMode::Claude;
         v.panes.panes[0].bridge = t.busy_bridge(Provider::Claude);
       },
       {"composer-chips-row", input},
       {{"cli-perm-mode", "Ask first"}},
       {}},
      {"built-in pane, permission mode 0",
       [](Composer&, RootView& v) { v.model.permission_mode = brackwin_core::state::PermissionMode::AcceptEdits; },
       {"composer-chips-row", input},
       {{"perm-mode", "🟢 Auto-editShift+Tab"}, {"mode/0", "Flow"}, {"mode/1", "Logic"}, {"mode/2", "Architect"}},
       {"cli-perm-mode"}},
      {"no folder: no divider, no provider chips",
       [](Composer&, RootView& v) {
         // Both agents are enabled here, so the missing folder is the only reason why neither the
         // divider nor the provider chips are drawn. The next case differs just in having a
         // folder.
         v.model.claude_enabled = v.model.codex_enabled = true;
         v.model.pane_roots[0].reset();
       },
       {"composer-chips-row", input},
       {},
       {"composer-chips-divider", "composer-claude/0", "composer-codex/0"}},
      {"a folder: divider and provider chips",
       [](Composer&, RootView& v) {
         v.model.claude_enabled = v.model.codex_enabled = true;
         v.model.pane_roots[0] = "/p";
       },
       {"composer-chips-row", input},
       {{"composer-claude/0", "Claude"}, {"composer-codex/0", "Codex"}},
       {}},
      {"two update offers for Claude",
       [](Composer&, RootView& v) {
         // The offers are guarded by their own mutex, apart from the view. The two offers for one
         // provider below show that rows follow the list and are not merged by agent.
         std::lock_guard lock(v.settings.cli_updates->mutex);
         v.settings.cli_updates->offers = {{Provider::Claude, "1.0.0", "2.0.0"}, {Provider::Claude, "1.0.0", "2.1.0"}};
       },
       {"composer-chips-row", "cli-update-row/0", "cli-update-row/1", input},
       {{"cli-update-row/0", "⬆ Claude CLI 1.0.0 → 2.0.0Update✕"}, {"cli-update-row/1", "⬆ Claude CLI 1.0.0 → 2.1.0Update✕"}},
       {}},
      {"queued text on one line",
       [](Composer&, RootView& v) { v.panes.panes[0].queued = "a\nb\nc"; },
       {"composer-chips-row", "queued-pill", input},
       {{"queued-pill", "⏳ Waitinga b c↑ Send✏️✕"}, {"edit-queued-text", "a b c"}},
       {}},
      {"suggestions while the built-in agent runs",
       [](Composer&, RootView& v) {
         v.model.suggestions = {"next"};
         v.panes.panes[0].shared.running->store(true);
       },
       {"composer-chips-row", input},
       {},
       {"suggestions"}},
      {"suggestions in a CLI pane",
       [](Composer&, RootView& v) {
         v.model.suggestions = {"next"};
         v.panes.panes[0].mode = PaneMode::Claude;
       },
       {"composer-chips-row", input},
       {},
       {"suggestions"}},
      {"suggestions and attachments of an idle built-in pane",
       [](Composer&, RootView& v) {
         // The "Tab" hint stands on the first suggestion alone, as that is the one the key takes.
         // Attachments are drawn with the last part of their path: "/p/a/b.png" reads "@b.png".
         v.model.suggestions = {"next", "then"};
         v.model.attachments = {"/p/a/b.png", "/p/c"};
       },
       {"composer-chips-row", "suggestions", "attachments", input},
       {{"suggest/0", "Tabnext"}, {"suggest/1", "then"}, {"attachments", "@b.png✕@c✕"}},
       {}},
  };
  for (const auto& c : cases) {
    // A fresh state: one idle built-in pane, nothing pending.
    change([](RootView& v) {
      // Clearing comes first because panes() keeps the panes that exist. It also destroys the
      // bridges of the case before, so a busy agent cannot reach into the next case.
      v.panes.panes.clear();
      panes(v, 1);
      v.model.active_pane = 0;
      v.model.set_draft("");
      v.model.suggestions.clear();
      v.model.attachments.clear();
      v.model.messages.clear();
      std::lock_guard lock(v.composer.perm->mu);
      v.composer.perm->pending.reset();
    });
    // The answers live outside the view, so resetting the view does not touch them; options left
    // from one case would bring quick replies into the next.
    answers->options.clear();
    {
      // The braces release the lock before change() runs the case's setup, because one setup takes
      // the same mutex on this thread and would otherwise wait for itself.
      std::lock_guard lock(view().settings.cli_updates->mutex);
      view().settings.cli_updates->offers.clear();
    }
    change([&](RootView& v) { c.setup(*this, v); });
    EXPECT_EQ(stack(), c.stack) << c.why;
    for (const auto& [id, want] : c.texts) EXPECT_EQ(text(id), want) << c.why << " " << id;
    for (const auto& id : c.absent) EXPECT_FALSE(has(id)) << c.why << " " << id;
  }
  change([](RootView& v) { v.panes.panes.clear(); });
}

TEST_F(Composer, TheRespondingDotsStepEveryFourTicks) {
  change([](RootView& v) {
    panes(v, 2);
    v.panes.panes[1].shared.running->store(true);
  });
  for (const auto& [tick, dots] : std::vector<std::pair<uint64_t, std::string>>{
           {0, ""}, {3, ""}, {4, "·"}, {8, "··"}, {12, "···"}, {16, ""}}) {
    // The init capture gives the lambda a variable of its own, since a structured binding could
    // not be captured directly before C++20. One more dot appears every four ticks, and at 16 the
    // row starts again with none.
    change([tick = tick](RootView& v) { v.shell.tick = tick; });
    EXPECT_EQ(text("responding-line"), "⟳ Brackwin responding" + dots) << tick;
  }
  change([](RootView& v) { v.panes.panes[1].shared.running->store(false); });
}

TEST_F(Composer, NoticeAndQuickReplyButtons) {
  // Resume: the flag goes and the agent is asked to go on.
  change([](RootView& v) {
    v.panes.panes[0].mode = PaneMode::Claude;
    v.panes.panes[0].cli_interrupted = true;
  });
  ASSERT_TRUE(click("cli-resume"));
  EXPECT_FALSE(view().panes.panes[0].cli_interrupted);
  // Sent in the user's name, in the window's language.
  EXPECT_EQ(h.calls->count("bridge_send 0 " +
                           std::string(brackwin_core::i18n::t(view().model.lang, "cli.resume.request"))),
            1u);
  change([](RootView& v) {
    v.model.lang = brackwin_core::i18n::Lang::German;
    v.panes.panes[0].cli_interrupted = true;
  });
  ASSERT_TRUE(click("cli-resume"));
  EXPECT_EQ(h.calls->count("bridge_send 0 Bitte mach dort weiter, wo du aufgehört hast."), 1u);
  change([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::English; });

  // Quick replies: the key is sent while idle, nothing while busy.
  answers->options = {{"1", "Yes"}, {"12", "Twelve"}};
  set([](RootView&) {});
  // The button reads "12. Twelve", but only its key is sent to the agent.
  ASSERT_TRUE(click("qr/12"));
  EXPECT_EQ(h.calls->count("bridge_send 0 12"), 1u);
  // Spawned ahead of with_view and then moved into the pane. No redraw follows, so the button from
  // the idle state is still on the window when it is clicked.
  auto bridge = busy_bridge(Provider::Claude);
  // The button drawn while idle, clicked after the turn started.
  h.with_view(w, [&](RootView& v, RootCx&) { v.panes.panes[0].bridge = std::move(bridge); });
  ASSERT_TRUE(h.click(w, "qr/12"));
  // Still one call: the click handler looks at the pane's state when it runs, not at the state in
  // which the button was drawn.
  EXPECT_EQ(h.calls->count("bridge_send 0 12"), 1u);
  change([](RootView& v) { v.panes.panes[0].bridge.reset(); });
}

TEST_F(Composer, RerunQueuesTheLastUserMessageAndStops) {
  auto busy_codex = [&](RootView& v) {
    v.panes.panes[0].mode = PaneMode::Codex;
    v.panes.panes[0].bridge = busy_bridge(Provider::Codex);
    v.panes.panes[0].rerun_notice = "전체접근";
  };
  change([&](RootView& v) {
    busy_codex(v);
    // The last message is the assistant's and there are two from the user, so "again" can only
    // come from a search backwards for the latest user message.
    v.model.messages = {ChatMessage{ChatRole::User, "first"}, ChatMessage{ChatRole::User, "again"},
                        ChatMessage{ChatRole::Assistant, "..."}};
  });
  ASSERT_TRUE(click("perm-rerun"));
  EXPECT_EQ(view().panes.panes[0].queued, "again");
  EXPECT_FALSE(view().panes.panes[0].rerun_notice);
  EXPECT_EQ(h.calls->count("stop_agent"), 1u);

  // Without a user message only the notice goes.
  change([&](RootView& v) {
    // The bridge is still busy, since stop_agent is only recorded, so the notice can be drawn a
    // second time. Emptying "queued" makes it visible that this click puts nothing there, and the
    // stop count below stays at one.
    v.panes.panes[0].queued.reset();
    v.panes.panes[0].rerun_notice = "전체접근";
    v.model.messages = {ChatMessage{ChatRole::Assistant, "hello"}};
  });
  ASSERT_TRUE(click("perm-rerun"));
  EXPECT_FALSE(view().panes.panes[0].queued);
  EXPECT_FALSE(view().panes.panes[0].rerun_notice);
  EXPECT_EQ(h.calls->count("stop_agent"), 1u);
  change([](RootView& v) { v.panes.panes[0].bridge.reset(); });
}

TEST_F(Composer, ChipsSwitchModesAndCycle) {
  change([](RootView& v) { v.panes.panes[0].mode = PaneMode::Claude; });
  ASSERT_FALSE(has("mode/1"));
  // The built-in chips show once the pane is built-in; a Claude pane's chip click
  // switches it first (the recording set_pane_mode changes the mode).
  change([](RootView& v) { v.panes.panes[0].mode = PaneMode::Brak; });
  change([](RootView& v) { v.panes.panes[0].mode = PaneMode::Claude; });
  ASSERT_TRUE(has("cli-perm-mode"));
  ASSERT_TRUE(click("cli-perm-mode"));
  EXPECT_EQ(h.calls->count("cycle_cli_perm"), 1u);

  change([](RootView& v) { v.panes.panes[0].mode = PaneMode::Brak; });
  ASSERT_TRUE(has("mode/1"));
  // Drawn for a built-in pane, clicked after it became a Claude pane.
  h.with_view(w, [](RootView& v, RootCx&) { v.panes.panes[0].mode = PaneMode::Claude; });
  ASSERT_TRUE(h.click(w, "mode/1"));
  // The chip's handler finds a Claude pane at click time and asks for the pane's mode to change
  // before it picks the model mode. The recorded call names pane 0.
  EXPECT_EQ(h.calls->count("set_pane_mode 0 2"), 1u);
  // The choice must arrive in three places: the model in use, the pane that remembers its own
  // mode, and the settings file, which would otherwise bring back the old mode at the next start.
  EXPECT_EQ(view().model.mode, ModelMode::Logic);
  EXPECT_EQ(view().panes.panes[0].model_mode, ModelMode::Logic);
  EXPECT_NE(testsupport::read_file(brackwin_settings::default_settings_file()).find("\"logic\""), std::string::npos);

  ASSERT_TRUE(click("perm-mode"));
  EXPECT_EQ(h.calls->count("cycle_permission_mode"), 1u);
}

TEST_F(Composer, UpdateRowsInstallOrDismissTheFirstOfferOfTheirProvider) {
  // Returns a copy made under the lock, so the checks can index into it without holding the mutex
  // while the window works.
  auto offers = [&] {
    std::lock_guard lock(view().settings.cli_updates->mutex);
    return view().settings.cli_updates->offers;
  };
  set([](RootView& v) {
    std::lock_guard lock(v.settings.cli_updates->mutex);
    v.settings.cli_updates->offers = {{Provider::Claude, "1.0.0", "2.0.0"},
                                      {Provider::Codex, "0.1.0", "0.2.0"},
                                      {Provider::Claude, "1.0.0", "2.1.0"}};
  });
  // An update installs globally: the row only asks, naming the command; Escape and
  // Cancel run nothing and keep the offer.
  ASSERT_TRUE(click("cli-update/0"));
  EXPECT_EQ(text("cli-command"), "$ npm i -g @anthropic-ai/claude-code@latest");
  // Counting by the bare name finds a call whatever its arguments, as the check further down
  // shows, so 0 here means that no command at all was run.
  EXPECT_EQ(h.calls->count("run_in_terminal"), 0u);
  w->dispatch_key_down(testing::key_event("escape"));
  h.advance(50);
  EXPECT_FALSE(has("cli-update-card"));
  ASSERT_TRUE(click("cli-update/0"));
  ASSERT_TRUE(click("cli-update-no"));
  EXPECT_FALSE(has("cli-update-card"));
  EXPECT_EQ(h.calls->count("run_in_terminal"), 0u);
  EXPECT_EQ(offers().size(), 3u);
  ASSERT_TRUE(click("cli-update/0"));
  EXPECT_EQ(text("cli-update-yes"), "Install");
  ASSERT_TRUE(click("cli-update-yes"));
  EXPECT_FALSE(has("cli-update-card"));
  EXPECT_EQ(h.calls->count("run_in_terminal npm i -g @anthropic-ai/claude-code@latest"), 1u);
  // The list was Claude 2.0.0, Codex, Claude 2.1.0. Installing takes out only the first Claude
  // offer and leaves the others in order.
  ASSERT_EQ(offers().size(), 2u);
  EXPECT_EQ(offers()[0].provider, Provider::Codex);
  EXPECT_EQ(offers()[1].latest, "2.1.0");

  // The list is now Codex, then Claude 2.1.0. The button numbered 1 must take out the Codex offer
  // at index 0 and leave 2.1.0, so the number on a button is not the offer's place in the list.
  ASSERT_TRUE(click("cli-update-x/1"));
  EXPECT_EQ(offers().size(), 1u);
  EXPECT_EQ(offers()[0].latest, "2.1.0");
  EXPECT_EQ(h.calls->count("run_in_terminal"), 1u);
  ASSERT_TRUE(click("cli-update/0"));
  ASSERT_TRUE(click("cli-update-yes"));
  EXPECT_EQ(h.calls->count("run_in_terminal npm i -g @anthropic-ai/claude-code@latest"), 2u);
  EXPECT_TRUE(offers().empty());
  EXPECT_FALSE(has("cli-update-row/0"));
}

TEST_F(Composer, QueuePillButtons) {
  set([](RootView& v) {
    v.panes.panes[0].queued = "q";
    v.model.set_draft("x");
  });
  ASSERT_TRUE(click("send-queued-now"));
  // The call is only recorded and does not use up the queued text, so the pill is still there for
  // the next click.
  EXPECT_EQ(h.calls->count("force_send_queued"), 1u);
  ASSERT_TRUE(click("edit-queued"));
  // The queued text goes in front of what is already typed, with a line feed between them, so
  // editing a queued message does not lose the draft. It also leaves the queue, or it would be
  // sent a second time.
  EXPECT_EQ(view().model.draft, "q\nx");
  EXPECT_FALSE(view().panes.panes[0].queued);

  set([](RootView& v) { v.panes.panes[0].queued = "long queued text"; });
  ASSERT_TRUE(click("cancel-queued"));
  EXPECT_FALSE(view().panes.panes[0].queued);
  EXPECT_FALSE(has("queued-pill"));
}

TEST_F(Composer, ANarrowPillClipsOnlyTheQueuedText) {
  set([](RootView& v) { v.panes.panes[0].queued = std::string(400, 'w'); });
  // The widths of the buttons with plenty of room. At 320 px they must be the same to the pixel,
  // so the queued text has to give up all the space that is missing.
  const float wide_now = at("send-queued-now").width;
  const float wide_edit = at("edit-queued").width;
  w->resize(ui::Size{320, 900});
  h.advance(50);
  const auto pill = at("queued-pill");
  const auto text_box = at("edit-queued-text");
  EXPECT_LE(text_box.x + text_box.width, at("send-queued-now").x);
  EXPECT_LE(at("cancel-queued").x + at("cancel-queued").width, pill.x + pill.width + 0.5f);
  EXPECT_EQ(at("send-queued-now").width, wide_now);
  EXPECT_EQ(at("edit-queued").width, wide_edit);
  EXPECT_LT(text_box.width, 200.0f);
}

// A notice longer than its line wraps inside it: every word is drawn within the notice,
// left of its button, and the button keeps its width.
TEST_F(Composer, ALongNoticeWrapsInsteadOfBeingCut) {
  set([&](RootView& v) {
    v.panes.panes[0].mode = PaneMode::Codex;
    v.panes.panes[0].bridge = busy_bridge(Provider::Codex);
    v.panes.panes[0].rerun_notice = "workspace write";
  });
  // The full path picks the text of this one notice, which a bare "notice-text" would not say. It
  // depends on the nesting: an element added between the window's root and the notice changes it.
  const std::string text_id = "root>body>main-column>composer>composer-above>perm-rerun-notice>notice-text";
  // Height and button width are measured while the text fits on one line; they are the measure for
  // the narrow window below.
  const float one_line = at(text_id).height;
  const float button_width = at("perm-rerun").width;
  w->resize(ui::Size{400, 900});
  h.advance(50);
  const auto box = at("perm-rerun-notice");
  const auto text = at(text_id);
  const auto button = at("perm-rerun");
  EXPECT_GT(text.height, 1.5f * one_line) << "the text wraps onto more lines";
  EXPECT_GE(text.x, box.x);
  EXPECT_LE(text.x + text.width, button.x);
  EXPECT_LE(text.y + text.height, box.y + box.height + 0.5f);
  EXPECT_LE(button.x + button.width, box.x + box.width + 0.5f);
  EXPECT_EQ(button.width, button_width);
  change([](RootView& v) { v.panes.panes[0].bridge.reset(); });
}

TEST_F(Composer, TheApprovalDockAnswersOnlyTheRequestItShowed) {
  // Replaces the request in the slot and clears the answer, as a new question would. It does not
  // redraw, so the dock on screen can be a request behind.
  auto post = [&](uint64_t number, const char* text) {
    auto& p = *view().composer.perm;
    std::lock_guard lock(p.mu);
    p.pending = text;
    p.request = number;
    p.answer = agent::kAnswerNone;
  };
  post(1, "ls");
  set([](RootView&) {});
  ASSERT_EQ(text("perm-dock-command"), "$ ls");
  post(2, "rm x");  // not drawn yet: the dock on screen is request 1's
  ASSERT_TRUE(h.click(w, "perm-approve"));
  {
    // The approval of request 1 finds request 2 in the slot and must change nothing: no answer,
    // and the new command still pending. Otherwise the user would approve "rm x" having seen "ls".
    // The braces end the lock before the window draws again.
    auto& p = *view().composer.perm;
    std::lock_guard lock(p.mu);
    EXPECT_EQ(p.answer, agent::kAnswerNone);
    EXPECT_EQ(p.pending, "rm x");
  }
  set([](RootView&) {});
  ASSERT_EQ(text("perm-dock-command"), "$ rm x");
  ASSERT_TRUE(click("perm-deny"));
  auto& p = *view().composer.perm;
  std::lock_guard lock(p.mu);
  EXPECT_EQ(p.answer, agent::kAnswerDeny);
}

// Starting the project's MCP servers is asked in the interface language, naming each
// server's program with its command line, and not as a command to run.
TEST_F(Composer, TheMcpConsentDockNamesTheServersInTheInterfaceLanguage) {
  {
    auto& p = *view().composer.perm;
    std::lock_guard lock(p.mu);
    // One line for each server, its name and then its command line. With pending_consent set, this
    // text is a list of programs and is shown without the "$ " that marks a command.
    p.pending = "everything: /usr/bin/mcp-everything stdio\nfiles: npx -y files-server";
    p.pending_consent = true;
    p.request = 1;
  }
  struct Case {
    brackwin_core::i18n::Lang lang;
    std::string prompt;
  };
  const Case cases[] = {
      {brackwin_core::i18n::Lang::English,
       "This project's MCP servers (.brackwin/mcp.json) will be started. These programs will run:"},
      {brackwin_core::i18n::Lang::German,
       "Die MCP-Server dieses Projekts (.brackwin/mcp.json) werden gestartet. Diese Programme werden ausgeführt:"},
  };
  // The request stays the same while the language changes, so the question has to be put into
  // words when it is drawn, not when it is posted.
  for (const Case& c : cases) {
    set([&](RootView& v) { v.model.lang = c.lang; });
    EXPECT_EQ(text("perm-dock-prompt"), c.prompt);
    const std::string servers = text("perm-dock-command");
    EXPECT_NE(servers.find("everything: /usr/bin/mcp-everything stdio"), std::string::npos) << servers;
    EXPECT_NE(servers.find("files: npx -y files-server"), std::string::npos) << servers;
    EXPECT_EQ(servers.find("$ "), std::string::npos) << servers;
    // A Korean phrase in an English or German window would mean that a fixed text had slipped in
    // past the translation.
    EXPECT_EQ(servers.find("MCP 서버"), std::string::npos) << servers;
  }
  ASSERT_TRUE(click("perm-approve"));
  auto& p = *view().composer.perm;
  std::lock_guard lock(p.mu);
  EXPECT_EQ(p.answer, agent::kAnswerApprove);
}

// ---- Input row ----

TEST_F(Composer, SendStopAndSendNowByState) {
  struct Case {
    const char* why;
    std::function<void(Composer&, RootView&)> setup;
    std::string send;            // the "send" button's text
    bool send_now;
    float opacity;
  };
  const Case cases[] = {
      {"blank draft", [](Composer&, RootView& v) { v.model.set_draft(" \n "); }, "Send", false, 0.4f},
      {"a draft", [](Composer&, RootView& v) { v.model.set_draft("go"); }, "Send", false, 1.0f},
      {"busy, empty, nothing queued",
       [](Composer&, RootView& v) { v.panes.panes[0].shared.running->store(true); }, "Stop", false, 1.0f},
      {"busy with a queued text",
       [](Composer&, RootView& v) {
         v.panes.panes[0].shared.running->store(true);
         v.panes.panes[0].queued = "q";
       },
       "Stop", true, 1.0f},
      {"busy with a draft",
       [](Composer&, RootView& v) {
         v.panes.panes[0].shared.running->store(true);
         v.model.set_draft("d");
       },
       "Stop", true, 1.0f},
      {"busy Claude pane with a question",
       [](Composer& t, RootView& v) {
         // A question makes the agent's turn wait for the user. The pane counts as busy, but the
         // typed "B" is the answer, so the button sends instead of stopping the agent.
         v.panes.panes[0].mode = PaneMode::Claude;
         v.panes.panes[0].bridge = t.busy_bridge(Provider::Claude);
         v.panes.panes[0].cli_question = agent::bridge::QuestionRequest{};
         v.model.set_draft("B");
       },
       "Send", false, 1.0f},
  };
  for (const auto& c : cases) {
    change([&](RootView& v) {
      // A new pane for each case, so that a running flag, a queued text or a question does not
      // carry over.
      v.panes.panes.clear();
      panes(v, 1);
      v.model.set_draft("");
      c.setup(*this, v);
    });
    EXPECT_EQ(text("send"), c.send) << c.why;
    EXPECT_EQ(has("send-now"), c.send_now) << c.why;
    if (c.send_now) {
      EXPECT_EQ(text("send-now"), "Send Ctrl+Enter") << c.why;
    }
    EXPECT_FLOAT_EQ(w->find("send")->style.opacity_level, c.opacity) << c.why;
  }
  change([](RootView& v) {
    v.panes.panes.clear();
    panes(v, 1);
    v.model.set_draft("  \n ");
  });
  // The result of the click is not checked, because a button for a blank draft need not take it.
  // What counts is that nothing was sent.
  h.click(w, "send");
  EXPECT_EQ(h.calls->count("send_to_ai"), 0u);
  change([](RootView& v) { v.model.set_draft("go"); });
  ASSERT_TRUE(h.click(w, "send"));
  EXPECT_EQ(h.calls->count("send_to_ai 0 go"), 1u);
  change([](RootView& v) { v.panes.panes[0].shared.running->store(true); });
  // The same button now stops the agent. The draft "go" is still there, as send_to_ai was only
  // recorded, and together with the running agent it brings up "send-now" for the next click.
  ASSERT_TRUE(h.click(w, "send"));
  EXPECT_EQ(h.calls->count("stop_agent"), 1u);
  ASSERT_TRUE(h.click(w, "send-now"));
  EXPECT_EQ(h.calls->count("force_send_queued"), 1u);
  change([](RootView& v) { v.panes.panes[0].shared.running->store(false); });
}

TEST_F(Composer, TheInputMethodCanvasAndTheInputBox) {
  // The id can occur in more than one place, so all matches are looked through and only one whose
  // path runs through the input row counts.
  auto in_row = [&] {
    for (const auto& e : w->find_all("ime-input")) {
      if (e.id_path.find("composer-input-row") != std::string::npos) return true;
    }
    return false;
  };
  change([](RootView& v) { v.model.composer_focus = true; });
  EXPECT_TRUE(in_row());
  for (auto open : std::vector<std::function<void(RootView&, bool)>>{
           [](RootView& v, bool on) { v.model.palette_open = on; },
           [](RootView& v, bool on) { v.model.search_open = on; },
           [](RootView& v, bool on) { v.model.file_picker_open = on; },
       }) {
    // Each overlay takes the keyboard while it is open, so the composer must give up its input
    // canvas and get it back on closing, though composer_focus stays set throughout.
    change([&](RootView& v) { open(v, true); });
    EXPECT_FALSE(in_row());
    change([&](RootView& v) { open(v, false); });
    EXPECT_TRUE(in_row());
  }
  testsupport::write_file(h.workdir() / "f.txt", "text");
  change([&](RootView& v) {
    v.model.open_editor(brackwin_core::state::FileEditor::create("f.txt", (h.workdir() / "f.txt").string(), "text", false));
    // Both focus flags are set at once: the open editor wins, and the composer draws no canvas.
    v.model.composer_focus = true;
    v.model.editor_focus = true;
  });
  EXPECT_FALSE(in_row());

  // A click on the box gives the composer the keyboard.
  change([](RootView& v) { v.model.composer_focus = false; });
  ASSERT_TRUE(h.click(w, "composer-input"));
  EXPECT_TRUE(view().model.composer_focus);
  EXPECT_FALSE(view().model.editor_focus);
  change([](RootView& v) { v.model.editor.reset(); });

  // The box grows with the draft up to 160 px, then scrolls.
  const float one = at("composer-input").height;
  change([](RootView& v) { v.model.set_draft("a\nb\nc"); });
  EXPECT_GT(at("composer-input").height, one);
  std::string many;
  for (int i = 0; i < 40; ++i) many += "line\n";
  // 40 lines and "end" make 41, far more than fit, so the box must be exactly at its limit.
  // Growing with the draft and scrolling are two separate steps: the wheel below has an effect
  // only once the limit is reached.
  change([&](RootView& v) { v.model.set_draft(many + "end"); });
  EXPECT_EQ(at("composer-input").height, kComposerInputMaxHeight);
  ui::headless::wheel(*w, at("composer-input").center(), -3);
  h.app().run_until_idle();
  EXPECT_GT(w->scroll_offset_y("composer-input"), 0);
}

// ---- Popovers and chips ----

TEST_F(Composer, TheCliSlashPopoverFollowsItsSelection) {
  for (int i = 0; i < 20; ++i) answers->cli_slash.push_back("cmd" + std::to_string(i));
  struct Case {
    size_t matches, selected, first, last, highlighted;
  };
  // Nine rows are shown. With 12 selected the rows run from 4 to 12, the selected one at the
  // bottom. A selection of 50 over five matches is held to the last row, 4.
  const Case cases[] = {{20, 12, 4, 12, 12}, {20, 3, 0, 8, 3}, {5, 50, 0, 4, 4}};
  for (const auto& c : cases) {
    // Shortening the list to five for the last case throws the other entries away, so the full
    // list is kept and put back after each round.
    auto all = answers->cli_slash;
    answers->cli_slash.resize(c.matches);
    answers->cli_selected = c.selected;
    change([](RootView& v) {
      v.panes.panes[0].mode = PaneMode::Claude;
      v.model.set_draft("/");
    });
    ASSERT_TRUE(has("cli-slash-popover"));
    EXPECT_EQ(text("cli-slash-header"), "Claude commands");
    change([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::Korean; });
    EXPECT_EQ(text("cli-slash-header"), "Claude 명령");
    change([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::English; });
    for (size_t p = 0; p < c.matches; ++p) {
      const std::string id = "cli-slash/" + std::to_string(p);
      EXPECT_EQ(has(id), p >= c.first && p <= c.last) << c.selected << " " << p;
      if (p >= c.first && p <= c.last) {
        EXPECT_EQ(text(id), "/cmd" + std::to_string(p));
        EXPECT_EQ(w->find(id)->style.background == theme(4), p == c.highlighted) << c.selected << " " << p;
      }
    }
    EXPECT_FALSE(has("slash-popover"));
    answers->cli_slash = all;
  }
  answers->cli_selected = 3;
  change([](RootView& v) { v.model.set_draft("/he"); });
  // Row 1 is clicked while row 3 is selected, so the click has to follow the row and not the
  // selection. The draft becomes "/cmd1 " with its caret at 6, behind the space, ready for an
  // argument.
  ASSERT_TRUE(h.click(w, "cli-slash/1"));
  EXPECT_EQ(view().model.draft, "/cmd1 ");
  EXPECT_EQ(view().model.draft_sel_start, 6u);
  EXPECT_TRUE(view().model.draft_undo.empty());
  EXPECT_EQ(h.calls->count("cli_slash_apply"), 1u);
}

TEST_F(Composer, PopoversSitAboveTheInputRow) {
  // The mention cases search the project's tree for "ma", so there must be a file that matches and
  // a scan of the folder after it was written.
  testsupport::write_file(h.workdir() / "src/main.rs", "fn main() {}");
  change([&](RootView& v) {
    v.shell.project_root = h.workdir();
    v.sidebar.tree = file_tree::FileTree::scan(h.workdir(), 2000);
  });
  answers->cli_slash = {"help", "model"};
  struct Case {
    PaneMode mode;
    std::string draft, popover;
    float width;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {PaneMode::Brak, "/", "slash-popover", kSlashPopoverWidth, {"cli-slash-popover", "mention-popover"}},
      {PaneMode::Claude, "/", "cli-slash-popover", kCliSlashPopoverWidth, {"slash-popover", "mention-popover"}},
      {PaneMode::Brak, "fix @ma", "mention-popover", kMentionPopoverWidth, {"slash-popover"}},
      {PaneMode::Codex, "fix @ma", "mention-popover", kMentionPopoverWidth, {"cli-slash-popover"}},
  };
  for (const auto& c : cases) {
    change([&](RootView& v) {
      v.panes.panes[0].mode = c.mode;
      v.model.set_draft(c.draft);
    });
    const auto composer = at("composer");
    const auto box = at(c.popover);
    // The lower edge is measured from the composer's bottom and is the same for the three
    // popovers, so they grow upwards and never cover the input row, whatever their height.
    EXPECT_FLOAT_EQ(box.y + box.height, composer.y + composer.height - kPopoverBottom) << c.popover;
    EXPECT_FLOAT_EQ(box.x, composer.x + kPopoverLeft) << c.popover;
    EXPECT_FLOAT_EQ(box.width, c.width) << c.popover;
    EXPECT_EQ(w->find(c.popover)->style.border_left.value, 1.0f) << c.popover;
    for (const auto& id : c.absent) EXPECT_FALSE(has(id)) << c.popover << " " << id;
  }
  // A long CLI list stays within 300 px and scrolls.
  answers->cli_slash.assign(9, "long-command");
  change([](RootView& v) {
    v.panes.panes[0].mode = PaneMode::Claude;
    v.model.set_draft("/");
    // Larger letters make nine rows too tall for the limit, so the popover has to stop at its
    // maximum height. The size is set back below.
    v.shell.font_size = 24;
  });
  EXPECT_LE(at("cli-slash-popover").height, kCliSlashPopoverMaxHeight);
  change([](RootView& v) { v.shell.font_size = 15; });
}

TEST_F(Composer, BuiltInSlashRows) {
  struct Case {
    std::string draft;
    std::vector<size_t> commands;
  };
  // The numbers are those of the commands, not places in the list: "/세션" leaves commands 0 and 5,
  // which match by their Korean titles even in an English window. Once there is text behind a
  // command's name, nothing is offered.
  const Case cases[] = {{"/", {0, 1, 2, 3, 4, 5}}, {"/co", {1}}, {"/세션", {0, 5}}, {"/new x", {}}};
  for (const auto& c : cases) {
    change([&](RootView& v) {
      v.model.set_draft(c.draft);
      v.model.slash_index = 0;
    });
    EXPECT_EQ(has("slash-popover"), !c.commands.empty()) << c.draft;
    for (size_t k = 0; k < 6; ++k) {
      const bool listed = std::find(c.commands.begin(), c.commands.end(), k) != c.commands.end();
      EXPECT_EQ(has("slash/" + std::to_string(k)), listed) << c.draft << " " << k;
    }
  }
  change([](RootView& v) { v.model.set_draft("/"); });
  // The drawn text of a row is its command, title and description run together without a space.
  EXPECT_EQ(text("slash/0"), "/newNew sessionCreate a new session in the current project");
  EXPECT_EQ(text("slash/5"), "/forkFork sessionDuplicate the current session");
  change([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::Korean; });
  EXPECT_EQ(text("slash/0"), "/new새 세션현재 프로젝트에 새 세션 생성");
  EXPECT_EQ(text("slash/5"), "/fork세션 포크현재 세션을 복제");
  change([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::English; });
  EXPECT_EQ(w->find("slash/0")->style.background, theme(4));

  // Selection 5 over two matches highlights the second; Down wraps to the first.
  change([](RootView& v) {
    v.model.set_draft("/세션");
    // An index left over from a longer list is held to the last match, here the second, which is
    // command 5. Down then counts from that held place, not from 5, and wraps to 0.
    v.model.slash_index = 5;
  });
  EXPECT_EQ(w->find("slash/5")->style.background, theme(4));
  EXPECT_EQ(w->find("slash/5")->style.border_colour, theme(14));
  EXPECT_NE(w->find("slash/0")->style.background, theme(4));
  w->dispatch_key_down(testing::key_event("down"));
  h.app().run_until_idle();
  EXPECT_EQ(view().model.slash_index, 0u);
  EXPECT_EQ(w->find("slash/0")->style.background, theme(4));

  // A click on the third of three sets the index and runs it.
  change([](RootView& v) {
    v.model.set_draft("/c");  // compact, mcp? no: compact, clear
    v.model.slash_index = 0;
  });
  // Asked from the model, so the test does not depend on how many commands match "/c". The row's
  // id carries the command's number, matches[last], while slash_index is the place in the list,
  // last.
  const auto matches = view().model.slash_matches();
  ASSERT_GE(matches.size(), 2u);
  const size_t last = matches.size() - 1;
  ASSERT_TRUE(h.click(w, "slash/" + std::to_string(matches[last])));
  EXPECT_EQ(view().model.slash_index, last);
  EXPECT_EQ(h.calls->count("apply_brak_slash"), 1u);
}

TEST_F(Composer, MentionRowsAttachAbsolutePaths) {
  // Ten files match "src/ma", two more than the popover shows: the rows end at "at/7".
  for (const char* f : {"src/main.rs", "src/map.rs", "src/mark.rs", "src/mask.rs", "src/mast.rs", "src/math.rs",
                        "src/matrix.rs", "src/maze.rs", "src/mail.rs", "src/magic.rs"}) {
    testsupport::write_file(h.workdir() / f, "x");
  }
  // The canonical path resolves links in the temporary folder's own path, so the expected
  // attachment is spelled the same way as the project root the view works with.
  const fs::path root = fs::canonical(h.workdir());
  change([&](RootView& v) {
    v.shell.project_root = root;
    v.sidebar.tree = file_tree::FileTree::scan(root, 2000);
    v.model.set_draft("fix @src/ma");
  });
  ASSERT_TRUE(has("mention-popover"));
  EXPECT_TRUE(has("at/7"));
  EXPECT_FALSE(has("at/8"));
  const auto row = w->find_all("at/0");
  ASSERT_FALSE(row.empty());

  change([](RootView& v) { v.model.set_draft("fix @src/main"); });
  EXPECT_EQ(text("at/0"), "main.rssrc/main.rs");
  ASSERT_TRUE(h.click(w, "at/0"));
  // The typed "@src/main" becomes the short "@main.rs" with a space, while the full path goes into
  // the attachments. The short name alone would not say which folder the file is in.
  EXPECT_EQ(view().model.draft, "fix @main.rs ");
  EXPECT_EQ(view().model.attachments, std::vector<std::string>{(root / "src/main.rs").string()});

  change([](RootView& v) { v.model.set_draft(v.model.draft + "and @src/main"); });
  ASSERT_TRUE(h.click(w, "at/0"));
  EXPECT_EQ(view().model.draft, "fix @main.rs and @main.rs ");
  // Mentioning the same file again writes its name into the text a second time, but attaches it
  // only once.
  EXPECT_EQ(view().model.attachments.size(), 1u);

  // No popover for an "@" inside a word, for a second "@" within a word, or for a mention that a
  // space has already ended.
  for (const char* draft : {"a@b", "@x@y", "fix @src/main "}) {
    change([&](RootView& v) { v.model.set_draft(draft); });
    EXPECT_FALSE(has("mention-popover")) << draft;
  }
}

TEST_F(Composer, SuggestionAndAttachmentChips) {
  change([](RootView& v) { v.model.suggestions = {"write tests", "ship it"}; });
  EXPECT_EQ(text("suggest-tab"), "Tab");
  ASSERT_TRUE(h.click(w, "suggest/1"));
  // A chip goes out through send_prompt with its own text. send_to_ai is the way of the typed
  // draft and must not be used here, as the next part relies on the draft staying put.
  EXPECT_EQ(h.calls->count("send_prompt 0 ship it"), 1u);
  EXPECT_EQ(h.calls->count("send_to_ai"), 0u);

  // A chip clicked while a prompt is half typed sends the chip's text alone; the typed
  // draft, its files and its undo history stay, and Enter sends the draft.
  change([](RootView& v) {
    v.model.set_draft("half");
    // Inserted as an edit of its own, so there is an undo step. Undo after the chip was clicked
    // must lead back to "half", which shows that sending a suggestion did not clear the history.
    v.model.composer_insert(" typed");
    v.model.attachments = {"/p/notes.md"};
    v.model.suggestions = {"write tests"};
  });
  ASSERT_TRUE(h.click(w, "suggest/0"));
  EXPECT_EQ(h.calls->count("send_prompt 0 write tests"), 1u);
  EXPECT_EQ(view().model.draft, "half typed");
  EXPECT_EQ(view().model.attachments, std::vector<std::string>{"/p/notes.md"});
  change([](RootView& v) { v.model.composer_undo(); });
  EXPECT_EQ(view().model.draft, "half");
  change([](RootView& v) { v.model.composer_redo(); });
  w->dispatch_key_down(testing::key_event("enter"));
  h.app().run_until_idle();
  EXPECT_EQ(h.calls->count("send_to_ai 0 half typed"), 1u);
  // Empties the log, because the draft sent just above would otherwise count against the check
  // that Tab sends nothing.
  h.calls->log.clear();

  // Tab on a blank draft fills it without sending.
  change([](RootView& v) {
    // Two spaces still count as a blank draft. Tab replaces them with the first suggestion instead
    // of adding to them.
    v.model.set_draft("  ");
    v.model.suggestions = {"write tests", "ship it"};
  });
  w->dispatch_key_down(testing::key_event("tab"));
  h.app().run_until_idle();
  EXPECT_EQ(view().model.draft, "write tests");
  EXPECT_EQ(h.calls->count("send_to_ai"), 0u);

  change([](RootView& v) {
    v.model.suggestions.clear();
    v.model.attachments = {"/p/a/b.png", "/p/c"};
  });
  EXPECT_EQ(text("ctx/0"), "@b.png✕");
  EXPECT_EQ(text("ctx/1"), "@c✕");
  // The second chip's button drawn, then the list shortened: a stale remove does nothing.
  h.with_view(w, [](RootView& v, RootCx&) { v.model.attachments = {"/p/a/b.png"}; });
  // The button carries index 1, but the list has just one entry left. The handler must check the
  // index against the list as it is now; nothing may be removed or read past the end.
  h.click(w, "ctx-remove/1");
  EXPECT_EQ(view().model.attachments, std::vector<std::string>{"/p/a/b.png"});
  change([](RootView& v) { v.model.attachments = {"/p/a/b.png", "/p/c"}; });
  ASSERT_TRUE(h.click(w, "ctx-remove/0"));
  EXPECT_EQ(view().model.attachments, std::vector<std::string>{"/p/c"});
  // With the first attachment gone the other moves up, so "/p/c" is now drawn under the id
  // "ctx/0".
  EXPECT_EQ(text("ctx/0"), "@c✕");
}

}  // namespace
}  // namespace brackwin
