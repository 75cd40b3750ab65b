// Message views: folding, run order, search hits and the other pure pieces of a
// selectable text; the segments, messages and timeline items drawn in a headless
// window; the mouse selection, links, caches and copying the selection.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/tool_label.h"
#include "agent/worker.h"
#include "brackwin/messages/markdown.h"
#include "brackwin/messages/table_display.h"
#include "brackwin/messages/view/message_views.h"
#include "brackwin/shell/frame.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/theme.h"
#include "testsupport/testsupport.h"
#include "ui/headless.h"

namespace brackwin {
namespace {

using brackwin_core::split::SplitLayout;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Shell;
using testing::WindowHarness;

ChatMessage user(std::string text) { return {ChatRole::User, std::move(text)}; }
ChatMessage assistant(std::string text) { return {ChatRole::Assistant, std::move(text)}; }

int64_t seltext(size_t pane, size_t message, size_t segment) {
  return static_cast<int64_t>(pane) * 1'000'000'000 + static_cast<int64_t>(message) * 100'000 +
         static_cast<int64_t>(segment % 65'536);
}
std::string seltext_id(size_t pane, size_t message, size_t segment) {
  return fmt::format("seltext/{}", seltext(pane, message, segment));
}

// ---- Pure pieces ----

TEST(MessageFold, ShownPartAndHiddenBytes) {
  const std::string hangul = "a" + [] {
    std::string s;
    for (int i = 0; i < 4096; ++i) s += "한";
    return s;
  }();
  struct Case {
    const char* why;
    std::string text;
    bool last;
    size_t start, end;
  };
  const std::vector<Case> cases = {
      {"exactly the fold size is shown whole", std::string(12288, 'x'), false, 0, 12288},
      {"one byte more shows the head", std::string(12289, 'x'), false, 0, 12288},
      {"the head's cut moves back to a character boundary", hangul, false, 0, 12286},
      {"the last message shows its tail from the latest block start leaving the fold size",
       std::string(30000, 'x'), true, 16384, 30000},
      {"an earlier message shows its head", std::string(30000, 'x'), false, 0, 12288},
  };
  ASSERT_EQ(hangul.size(), 12289u);
  for (const auto& c : cases) {
    const auto r = fold_range(c.text, false, c.last);
    EXPECT_EQ(r.start, c.start) << c.why;
    EXPECT_EQ(r.end, c.end) << c.why;
    const auto whole = fold_range(c.text, true, c.last);
    EXPECT_EQ(whole.end - whole.start, c.text.size()) << c.why;
  }
  // The tail's start moves forward past continuation bytes.
  std::string tail;
  for (int i = 0; i < 6000; ++i) tail += "한";  // 18000 bytes, no space or line feed
  const auto r = fold_range(tail, false, true);
  EXPECT_EQ(r.start, 4098u);  // byte 4096 is inside a "한"
}

// A block cut is where the text's end cannot move it any more: a line feed within
// half a block past the grid line wins over a space, a space over a bare character.
TEST(MessageFold, StreamBlocksAreCutWhereWhatFollowsCannotMoveThem) {
  const size_t block = kStreamBlockBytes, reach = kStreamBlockBytes / 2;
  struct Case {
    const char* why;
    std::string text;
    std::vector<size_t> starts;
  };
  const std::string plain(block + reach, 'x');
  std::string line_feed = plain;
  line_feed[block + 10] = '\n';
  std::string space = plain;
  space[block + 7] = ' ';
  std::string both = space;
  both[block + 900] = '\n';
  const std::vector<Case> cases = {
      {"shorter than a block: one block", std::string(block, 'x'), {}},
      {"a bare grid line is cut once half a block follows it", plain, {block}},
      {"half a block not there yet: a line feed may still come", plain.substr(0, block + reach - 1), {}},
      {"a line feed near the grid line is cut after", line_feed, {block + 11}},
      {"a line feed is known at once", line_feed.substr(0, block + 20), {block + 11}},
      {"a space is cut after", space, {block + 8}},
      {"a line feed wins over an earlier space", both, {block + 901}},
  };
  for (const auto& c : cases) EXPECT_EQ(stream_block_starts(c.text), c.starts) << c.why;
  // Growing a text never moves a cut it already had.
  std::string grown;
  std::vector<size_t> before;
  for (int i = 0; i < 4000; ++i) {
    grown += (i % 37 == 0) ? "line\n" : "some words ";
    const auto now = stream_block_starts(grown);
    ASSERT_GE(now.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), now.begin())) << grown.size();
    before = now;
  }
}

TEST(MessageFold, RunsAndLinksCrossingTheFoldAreDropped) {
  const ShownRange shown{10, 20};
  const std::vector<StyleRun> runs = {{5, 12, {}}, {12, 15, {}}, {18, 25, {}}};
  const auto kept = runs_inside(runs, shown);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].start, 2u);
  EXPECT_EQ(kept[0].end, 5u);
  const std::vector<LinkRange> links = {{0, 11, "https://a.io"}, {10, 20, "https://b.io"}};
  const auto kept_links = links_inside(links, shown);
  ASSERT_EQ(kept_links.size(), 1u);
  EXPECT_EQ(kept_links[0].target, "https://b.io");
  EXPECT_EQ(kept_links[0].start, 0u);
}

TEST(MessageSearch, HitsIgnoreCaseAndDoNotOverlap) {
  struct Case {
    const char* why;
    std::string text, query;
    std::vector<std::pair<size_t, size_t>> hits;
  };
  const std::vector<Case> cases = {
      {"three equal letters searched with two give one hit", "aaa", "aa", {{0, 2}}},
      {"any letter case", "foo Foo FOO", "foo", {{0, 3}, {4, 7}, {8, 11}}},
      {"the match may end the text", "xFoo", "foo", {{1, 4}}},
      {"non-ASCII by the first character of its lowercase", "Ä한ä", "ä", {{0, 2}, {5, 7}}},
      {"no match", "bar", "foo", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search_hits(c.text, c.query), c.hits) << c.why;
}

TEST(MessageSearch, TheQueryIsTrimmedAndLowercasedOnlyForMessages) {
  brackwin_core::state::AppState model;
  model.search_query = "  FOO ";
  EXPECT_EQ(message_search_query(model), "");  // closed
  model.search_open = true;
  EXPECT_EQ(message_search_query(model), "foo");
  model.search_terminal = true;
  EXPECT_EQ(message_search_query(model), "");
}

ui::Rgba slot(size_t n) { return theme(n); }

TEST(MessageRuns, RunOrderAndLinkStyles) {
  struct Case {
    const char* why;
    std::string text;
    bool bold, underlined;
  };
  const std::vector<Case> cases = {
      {"a bare address inside bold is only bold", "**see https://a.io**", true, false},
      {"a bare address in plain text is accent and underlined", "see https://a.io", false, true},
      {"a markdown link label is accent without underline", "[docs](https://a.io)", false, false},
  };
  for (const auto& c : cases) {
    const RenderedText r = markdown_display(c.text);
    RenderedText with_links = r;
    for (auto& l : link_ranges_in(r.display)) with_links.links.push_back(l);
    const auto runs = highlight_runs(with_links.display, with_links.runs, with_links.links, std::nullopt, "");
    bool bold = false, underlined = false;
    for (const auto& run : runs) {
      if (run.weight && *run.weight >= 700) bold = true;
      if (run.underline) {
        underlined = true;
        EXPECT_EQ(run.underline->thickness, 1.0f);
        EXPECT_EQ(run.underline->colour, slot(14));
        EXPECT_FALSE(run.underline->wavy);
      }
    }
    EXPECT_EQ(bold, c.bold) << c.why;
    EXPECT_EQ(underlined, c.underlined) << c.why;
    if (std::string(c.text).starts_with("[docs]")) {
      ASSERT_FALSE(runs.empty());
      EXPECT_EQ(runs[0].color, slot(14)) << c.why;
    }
  }
}

TEST(MessageRuns, SelectionHidesStylesAndHitsCutRuns) {
  const std::vector<StyleRun> bold = {{0, 11, {std::nullopt, uint16_t{700}, std::nullopt}}};
  // Selected: exactly one run, accent-on-text colours, no bold.
  const auto selected = highlight_runs("hello world", bold, {}, std::pair<size_t, size_t>{2, 5}, "world");
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].start, 2u);
  EXPECT_EQ(selected[0].end, 5u);
  EXPECT_EQ(selected[0].color, slot(15));
  EXPECT_EQ(selected[0].background, slot(14));
  EXPECT_FALSE(selected[0].weight);

  // A hit cuts the bold run in two and is drawn on the accent.
  const auto hit = highlight_runs("hello world", bold, {}, std::nullopt, "lo w");
  ASSERT_EQ(hit.size(), 3u);
  EXPECT_EQ(std::make_pair(hit[0].start, hit[0].end), std::make_pair(size_t{0}, size_t{3}));
  EXPECT_EQ(hit[0].weight, 700);
  EXPECT_EQ(std::make_pair(hit[1].start, hit[1].end), std::make_pair(size_t{3}, size_t{7}));
  EXPECT_EQ(hit[1].background, slot(14));
  EXPECT_EQ(hit[1].color, slot(15));
  EXPECT_EQ(std::make_pair(hit[2].start, hit[2].end), std::make_pair(size_t{7}, size_t{11}));
  EXPECT_EQ(hit[2].weight, 700);
}

TEST(MessageSelectionRange, OrderedFormAndClamping) {
  MessageSelection s{0, {4, 0, 3}, {2, 1, 5}};  // made bottom to top
  const std::optional<MessageSelection> sel = s;
  struct Case {
    const char* why;
    size_t pane, message, segment, length;
    std::optional<std::pair<size_t, size_t>> range;
  };
  const std::vector<Case> cases = {
      {"the first text from the start offset", 0, 2, 1, 10, std::pair<size_t, size_t>{5, 10}},
      {"a text in between wholly", 0, 3, 0, 7, std::pair<size_t, size_t>{0, 7}},
      {"the last text up to the end offset", 0, 4, 0, 10, std::pair<size_t, size_t>{0, 3}},
      {"offsets beyond the text are clamped", 0, 4, 0, 2, std::pair<size_t, size_t>{0, 2}},
      {"before the start", 0, 2, 0, 10, std::nullopt},
      {"after the end", 0, 4, 1, 10, std::nullopt},
      {"another pane", 1, 3, 0, 7, std::nullopt},
      {"a start beyond a short text covers nothing", 0, 2, 1, 4, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(highlight_range(sel, c.pane, c.message, c.segment, c.length), c.range) << c.why;
  MessageSelection collapsed{0, {3, 0, 2}, {3, 0, 2}};
  EXPECT_EQ(highlight_range(collapsed, 0, 3, 0, 7), std::nullopt);
}

TEST(MessageText, SafeSliceAndToolTitles) {
  const std::string s = "a한b";  // a, 3-byte 한, b
  EXPECT_EQ(safe_slice(s, 0, 2), "a한");  // the end moves forward to the boundary
  EXPECT_EQ(safe_slice(s, 2, 5), "b");    // so does the start
  EXPECT_EQ(safe_slice(s, 4, 1), "");
  EXPECT_EQ(safe_slice(s, 3, 99), "b");  // 3 moves to 4; 99 clamps to 5
  EXPECT_EQ(safe_slice(s, 0, 99), s);

  struct Case {
    std::string title, shown;
  };
  const std::vector<Case> cases = {
      {"Read, Read, Edit, Read", "Read ×3, Edit"},
      {"Bash · ls -la, x", "Bash · ls -la, x"},
      {"  ", ""},
      {"Grep,, Grep ,", "Grep ×2"},
  };
  for (const auto& c : cases) EXPECT_EQ(displayed_tool_title(c.title), c.shown) << c.title;
}

TEST(MessageText, ListDisplayIndentsAndMovesRuns) {
  const std::vector<ListItem> items = {{0, "•", "**a**"}, {2, "1.", "see https://x.io"}};
  const auto r = list_display(items);
  EXPECT_EQ(r.display, "• a\n    1. see https://x.io");
  ASSERT_EQ(r.runs.size(), 1u);
  EXPECT_EQ(r.display.substr(r.runs[0].start, r.runs[0].end - r.runs[0].start), "a");
  ASSERT_EQ(r.links.size(), 1u);
  EXPECT_EQ(r.display.substr(r.links[0].start, r.links[0].end - r.links[0].start), "https://x.io");
}

// ---- Views in a window ----

// The pane a test draws: the focused pane's timeline as a virtual list of timeline
// items, another pane's conversation as a column of messages.
ui::AnyElement test_pane(RootView& v, size_t pane, ui::Window& w, RootCx& cx, std::shared_ptr<std::optional<size_t>> match) {
  auto col = ui::div()
                 .id(ui::ElementId("pane", static_cast<int64_t>(pane)))
                 .flex_1()
                 .flex_basis(ui::px(0))
                 .min_w(ui::px(0))
                 .min_h(ui::px(0))
                 .flex()
                 .flex_col()
                 .overflow_hidden()
                 .p(ui::rem(1));
  if (pane == v.model.active_pane) {
    col.child(ui::list(v.messages.timeline,
                       [self = cx.weak_entity(), match](size_t i, ui::Window& win, ui::App& app) -> ui::AnyElement {
                         ui::AnyElement out;
                         with_view(self, app, [&](RootView& rv, RootCx& c) {
                           out = render_timeline_item(rv, i, *match, win, c);
                         });
                         return out;
                       })
                  .flex_1()
                  .min_h(ui::px(0)));
    return col;
  }
  const auto& conversation = pane_conversation(v, pane);
  for (size_t i = 0; i < conversation.size(); ++i)
    col.child(ui::div().w_full().pb(ui::rem(0.75)).child(render_message_with_copy(v, pane, i, conversation[i], w, cx)));
  return col;
}

struct Views {
  WindowHarness h;
  ui::Window* w = nullptr;
  std::shared_ptr<std::optional<size_t>> match = std::make_shared<std::optional<size_t>>();

  explicit Views(SplitLayout layout = SplitLayout::Single) {
    Neighbours n = testing::recording_neighbours(h.calls);
    install_message_views(n);
    n.render_pane = [m = match](RootView& v, size_t pane, ui::Window& win, RootCx& cx) {
      return test_pane(v, pane, win, cx, m);
    };
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    w = h.open_main();
    set([layout](RootView& v) {
      v.settings.signed_in = true;
      // The onboarding's backdrop would take every pointer event of these tests.
      v.settings.onboarding = false;
      v.model.shell = Shell::Workbench;
      v.model.composer_focus = false;
      v.model.split_layout = layout;
      if (v.panes.panes.size() < 2) v.panes.panes.resize(2);
    });
  }
  void set(const std::function<void(RootView&)>& f) {
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
    h.advance(50);
  }
  void conversation(std::vector<ChatMessage> messages) {
    set([&](RootView& v) {
      v.model.messages = std::move(messages);
      v.messages.timeline.reset(v.model.messages.size());
    });
    h.advance(300);  // past the fade
  }
  RootView& view() { return h.view(w); }
  std::optional<std::string> clipboard() { return h.app().clipboard().read_text(); }
  ui::Bounds at(const std::string& id) {
    auto e = w->find(id);
    EXPECT_TRUE(e.has_value()) << id << "\n" << w->dump_tree();
    return e ? e->bounds : ui::Bounds{};
  }
  // The texts of the Text elements drawn under the element (id or id path), in order,
  // read from the tree dump (whose text values may run over several lines).
  std::vector<std::string> texts_under(const std::string& id) {
    std::vector<std::string> out;
    std::istringstream lines(w->dump_tree());
    std::string line;
    int depth = -1;
    while (std::getline(lines, line)) {
      const int indent = static_cast<int>(line.find_first_not_of(' '));
      if (depth >= 0 && indent <= depth) break;
      if (depth < 0) {
        const auto hash = line.find(" #");
        if (hash == std::string::npos || hash > static_cast<size_t>(indent) + 8) continue;
        const std::string path = line.substr(hash + 2, line.find(' ', hash + 2) - hash - 2);
        if (path == id || path.ends_with(">" + id)) depth = indent;
        continue;
      }
      const auto t = line.find(" text=\"");
      if (t == std::string::npos || t > static_cast<size_t>(indent) + 80) continue;
      std::string text = line.substr(t + 7);
      while (text.find("\" color=#") == std::string::npos && std::getline(lines, line)) text += "\n" + line;
      out.push_back(text.substr(0, text.rfind("\" color=#")));
    }
    return out;
  }
  void press(ui::Point p, ui::Modifiers m = {}) {
    w->dispatch_mouse_down(p, ui::MouseButton::Left, m);
    h.advance(50);
  }
  void drag_to(ui::Point p) {
    w->dispatch_mouse_move(p, ui::button_bit(ui::MouseButton::Left), {});
    h.advance(50);
  }
  void release(ui::Point p, ui::Modifiers m = {}) {
    w->dispatch_mouse_up(p, ui::MouseButton::Left, m);
    h.advance(50);
  }
  void click_at(ui::Point p, ui::Modifiers m = {}) {
    press(p, m);
    release(p, m);
  }
};

// One assistant message of every segment kind; segment indexes in the comments.
const char* kEverySegment =
    "Para **bold** text\n"                      // 0 text
    "🔧 Read, Read, Edit, Read\n"                // 1 tool card (output below)
    "⟦tool_out⟧file contents https://o.io⟦/tool_out⟧"
    "⚠️ careful now\n"                           // 2 alert (after the card)
    "> quoted **words**\n"                       // 3 quote
    "```\n  indented code\nline2\n```\n"          // 4 code
    "| a | b |\n|---|---|\n| 1 | 2 |\n"          // 5 table
    "- one\n    - two\n"                         // 6 list
    "⟦think⟧pondering⟧⟦/think⟧"
    "↳ output line\n";

TEST(SegmentDrawing, EverySegmentKindHasItsCopyText) {
  Views f;
  const auto segments = parse_segments(kEverySegment);
  // Find each kind's index in the parse, so the test does not depend on the parser's
  // grouping of lines.
  std::map<size_t, size_t> index_of_kind;
  for (size_t s = 0; s < segments.size(); ++s) index_of_kind.try_emplace(segments[s].kind(), s);
  f.conversation({assistant(kEverySegment)});

  struct Case {
    size_t kind;
    const char* name;
    std::string copied;
  };
  const std::vector<Case> cases = {
      {0, "seg-copy", "Para **bold** text"},
      {6, "quote-copy", "quoted words"},
      {8, "code-copy", "  indented code\nline2"},
      {3, "alert-copy", "⚠️ careful now"},
      {4, "tbl-copy", table_display({"a", "b"}, {{"1", "2"}})},
      {5, "list-copy", "• one\n    • two"},
      {1, "tool-copy", "🔧 Read ×3, Edit\nfile contents https://o.io"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(index_of_kind.contains(c.kind)) << c.name;
    const size_t s = index_of_kind[c.kind];
    f.h.app().clipboard().write_text("-");
    ASSERT_TRUE(f.h.click(f.w, fmt::format("{}/{}", c.name, s))) << c.name << "\n" << f.w->dump_tree();
    f.h.advance(50);
    EXPECT_EQ(f.clipboard(), c.copied) << c.name;
    EXPECT_EQ(f.view().shell.toast, "Copied");
  }
  // The copy click never toggled the tool card under it.
  EXPECT_TRUE(f.view().messages.open_tool_cards.empty());
  // Tool output has no copy button.
  EXPECT_TRUE(index_of_kind.contains(2));
}

TEST(SegmentDrawing, LooksOfTheKinds) {
  Views f;
  f.conversation({assistant(kEverySegment)});
  const auto segments = parse_segments(kEverySegment);
  for (size_t s = 0; s < segments.size(); ++s) {
    const auto shown = f.texts_under(seltext_id(0, 0, s));
    switch (segments[s].kind()) {
      case 2:
        EXPECT_EQ(shown, std::vector<std::string>{"↳ output line"});
        EXPECT_EQ(f.w->find(seltext_id(0, 0, s))->text_style.color, theme(9));
        break;
      case 3: {
        EXPECT_EQ(shown, std::vector<std::string>{"⚠️ careful now"});
        // The alert's 2 px left border in the error colour, left of its 0.75 rem padding.
        const auto b = f.at(seltext_id(0, 0, s));
        const float x = b.x - 0.75f * 15 - 1;
        const uint32_t px = f.w->pixel(static_cast<int>(x), static_cast<int>(b.y + b.height / 2));
        const ui::Rgba err = theme(16);
        EXPECT_NEAR(((px >> 24) & 0xff) / 255.0, err.r, 0.02);
        EXPECT_NEAR(((px >> 16) & 0xff) / 255.0, err.g, 0.02);
        break;
      }
      case 4:
        EXPECT_EQ(shown, std::vector<std::string>{table_display({"a", "b"}, {{"1", "2"}})});
        EXPECT_EQ(f.w->find(seltext_id(0, 0, s))->text_style.family, ui::kMonoFamily);
        break;
      case 5: EXPECT_EQ(shown, std::vector<std::string>{"• one\n    • two"}); break;
      case 7: {
        const auto label = f.texts_under(fmt::format("think-copy/{}", s));
        EXPECT_EQ(shown, std::vector<std::string>{"pondering⟧"});
        EXPECT_NE(f.w->dump_tree().find("💭 Thinking"), std::string::npos);
        break;
      }
      case 8:
        EXPECT_EQ(shown, std::vector<std::string>{"  indented code\nline2"});
        EXPECT_EQ(f.w->find(seltext_id(0, 0, s))->text_style.family, ui::kMonoFamily);
        break;
      default: break;
    }
  }
}

TEST(SegmentDrawing, CopyButtonShowsOnHoverAndRestartsTheToast) {
  Views f;
  f.conversation({assistant("Just a paragraph")});
  EXPECT_EQ(f.w->find("seg-copy/0")->style.opacity_level, 0.0f);
  const auto text = f.at(seltext_id(0, 0, 0));
  f.w->dispatch_mouse_move({text.x + 5, text.y + text.height / 2}, 0, {});
  f.h.advance(50);
  EXPECT_EQ(f.w->find("seg-copy/0")->style.opacity_level, 1.0f);
  ASSERT_TRUE(f.h.click(f.w, "seg-copy/0"));
  EXPECT_EQ(f.view().shell.toast, "Copied");
  EXPECT_EQ(f.view().shell.toast_countdown, kToastTicks);
  f.h.advance(1000);
  EXPECT_LT(f.view().shell.toast_countdown, kToastTicks);
  ASSERT_TRUE(f.h.click(f.w, "seg-copy/0"));
  EXPECT_EQ(f.view().shell.toast_countdown, kToastTicks);
}

// A step of three reads of which one failed: the agent's card for it carries the
// failure mark, so a user scanning the marks sees it.
TEST(SegmentDrawing, AStepWithOneFailedCallOfThreeShowsTheFailure) {
  Views f(SplitLayout::LeftRight);
  const agent::Block a = agent::Block{agent::Block::ToolUse{"1", "read_file", agent::Json{{"path", "a.txt"}}}};
  const agent::Block b = agent::Block{agent::Block::ToolUse{"2", "read_file", agent::Json{{"path", "gone.txt"}}}};
  const agent::Block c = agent::Block{agent::Block::ToolUse{"3", "read_file", agent::Json{{"path", "c.txt"}}}};
  const std::string outputs = agent::tool_output_text(
      {a.tool_use(), b.tool_use(), c.tool_use()},
      {{"1\ta", false}, {"파일 읽기 실패", true}, {"1\tc", false}});
  f.conversation({assistant("🔧 " + agent::tool_label("read_file", agent::Json{{"path", "a.txt"}}) + ", " +
                            agent::tool_label("read_file", agent::Json{{"path", "gone.txt"}}) + ", " +
                            agent::tool_label("read_file", agent::Json{{"path", "c.txt"}}) + "\n" + outputs)});
  const auto drawn = f.texts_under("toolcard/0");
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back(), "✗");
}

TEST(SegmentDrawing, ToolCards) {
  Views f(SplitLayout::LeftRight);
  const std::string waiting = "🔧 Read, Read, Edit, Read\n";
  const std::string errored = "🔧 Bash · ls\n⟦tool_err⟧boom at https://e.io⟦/tool_err⟧";
  f.conversation({assistant(waiting), assistant(errored)});
  // Without output: a space for the chevron, no mark, clicks ignored.
  EXPECT_EQ(f.texts_under("toolcard/0"), (std::vector<std::string>{" ", "🔧", "Read ×3, Edit"}));
  ASSERT_TRUE(f.h.click(f.w, "toolcard/0"));
  EXPECT_TRUE(f.view().messages.open_tool_cards.empty());

  // With an error output: closed with "▸" and "✗"; a click opens it.
  EXPECT_EQ(f.texts_under("toolcard/100000"), (std::vector<std::string>{"▸", "🔧", "Bash · ls", "✗"}));
  ASSERT_TRUE(f.h.click(f.w, "toolcard/100000"));
  f.h.advance(50);
  EXPECT_TRUE(f.view().messages.open_tool_cards.contains({0, 1, 0}));
  EXPECT_EQ(f.texts_under("toolcard/100000")[0], "▾");
  EXPECT_NE(f.w->dump_tree().find("text=\"Error\""), std::string::npos);
  EXPECT_EQ(f.texts_under(seltext_id(0, 1, 0)), std::vector<std::string>{"boom at https://e.io"});
  ASSERT_TRUE(f.h.click(f.w, "toolcard/100000"));
  f.h.advance(50);
  EXPECT_TRUE(f.view().messages.open_tool_cards.empty());
  EXPECT_EQ(f.texts_under("toolcard/100000")[3], "✗");

  // The open set is keyed by the active pane: (1, 1, 0) opens card (1, 0) in every pane
  // while pane 1 is active, and in none while pane 0 is.
  f.set([&](RootView& v) {
    v.panes.panes[0].messages = v.model.messages;
    v.messages.open_tool_cards.insert({1, 1, 0});
  });
  EXPECT_EQ(f.texts_under("toolcard/100000")[0], "▸");
  f.set([&](RootView& v) {
    v.model.active_pane = 1;
    v.messages.timeline.reset(v.model.messages.size());
  });
  f.h.advance(300);
  for (const auto& e : f.w->find_all("toolcard/100000"))
    EXPECT_EQ(f.texts_under(e.id_path)[0], "▾") << e.id_path;
  EXPECT_EQ(f.w->find_all("toolcard/100000").size(), 2u);
}

TEST(SelectableText, FoldButtonsAndUnfoldingAcrossPanes) {
  Views f(SplitLayout::LeftRight);
  const std::string long_text(30000, 'x');
  f.conversation({user(long_text), user(long_text)});
  // The last message shows its tail from the latest block start leaving 12 KiB, in
  // blocks laid out each on its own.
  EXPECT_EQ(f.texts_under(fmt::format("seg-more-top/{}", seltext(0, 1, kUserTextSegment))),
            std::vector<std::string>{"˄ Show earlier (16KB)"});
  size_t shown = 0;
  for (const auto& part : f.texts_under(seltext_id(0, 1, kUserTextSegment))) shown += part.size();
  EXPECT_EQ(shown, 30000u - 16384u);
  // The first message is far above the end of the list.
  f.set([&](RootView& v) {
    v.panes.panes[1].messages = v.model.messages;
    v.messages.timeline.scroll_by(1e6);
  });
  EXPECT_EQ(f.texts_under(fmt::format("seg-more/{}", seltext(0, 0, kUserTextSegment))),
            std::vector<std::string>{"⌄ Show more (17KB more)"});
  // Scrolled so that the button under the shown head is in view.
  const auto button = f.at(fmt::format("seg-more/{}", seltext(0, 0, kUserTextSegment)));
  f.set([&](RootView& v) { v.messages.timeline.scroll_by(-(button.y - 400)); });
  ASSERT_TRUE(f.h.click(f.w, fmt::format("seg-more/{}", seltext(0, 0, kUserTextSegment))));
  f.h.advance(50);
  EXPECT_EQ(f.texts_under(seltext_id(0, 0, kUserTextSegment))[0].size(), 30000u);
  // The same message and segment in the other pane is whole too.
  EXPECT_EQ(f.texts_under(seltext_id(1, 0, kUserTextSegment))[0].size(), 30000u);
  EXPECT_FALSE(f.w->find(fmt::format("seg-more/{}", seltext(1, 0, kUserTextSegment))).has_value());
  // Only a new session (or an opened one) folds it again.
  f.set([](RootView& v) { v.nb().clear_expanded_texts(v); });
  EXPECT_EQ(f.texts_under(seltext_id(0, 0, kUserTextSegment))[0].size(), 12288u);
}

TEST(SelectableText, DragAcrossMessagesAndPanes) {
  Views f(SplitLayout::LeftRight);
  std::vector<ChatMessage> conv = {user("zero"), user("one"), assistant("two alpha\n\ntwo beta"),
                                   assistant("three gamma"), user("four delta epsilon")};
  f.conversation(conv);
  f.set([&](RootView& v) { v.panes.panes[1].messages = conv; });
  const auto two = f.at(seltext_id(0, 2, 0));
  const auto four = f.at(seltext_id(0, 4, kUserTextSegment));
  const ui::Point from{two.x + 30, two.y + two.height / 2};
  const ui::Point to{four.x + 40, four.y + four.height / 2};
  f.press(from);
  f.drag_to(to);
  f.release(to);
  const auto sel = f.view().messages.selection;
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->pane, 0u);
  EXPECT_EQ(sel->anchor.message, 2u);
  EXPECT_EQ(sel->anchor.segment, 0u);
  EXPECT_GT(sel->anchor.offset, 0u);
  EXPECT_EQ(sel->focus.message, 4u);
  EXPECT_EQ(sel->focus.segment, kUserTextSegment);
  EXPECT_GT(sel->focus.offset, 0u);
  // The highlight is painted on the accent.
  const uint32_t px = f.w->pixel(static_cast<int>(four.x + 3), static_cast<int>(four.y + 1));
  const ui::Rgba accent = theme(14);
  EXPECT_NEAR(((px >> 24) & 0xff) / 255.0, accent.r, 0.1) << std::hex << px;
  EXPECT_NEAR(((px >> 8) & 0xff) / 255.0, accent.b, 0.1) << std::hex << px;

  // Moves over the other pane's text change nothing.
  const auto other = f.at(seltext_id(1, 3, 0));
  f.w->dispatch_mouse_move({other.x + 5, other.y + 3}, ui::button_bit(ui::MouseButton::Left), {});
  f.h.advance(50);
  EXPECT_EQ(f.view().messages.selection->focus, sel->focus);

  // Shift+press in the same pane moves only the focus; in another pane it starts anew.
  const auto three = f.at(seltext_id(0, 3, 0));
  f.click_at({three.x + 5, three.y + three.height / 2}, {.shift = true});
  EXPECT_EQ(f.view().messages.selection->anchor, sel->anchor);
  EXPECT_EQ(f.view().messages.selection->focus.message, 3u);
  f.click_at({other.x + 5, other.y + other.height / 2}, {.shift = true});
  EXPECT_EQ(f.view().messages.selection->pane, 1u);
  EXPECT_TRUE(f.view().messages.selection->collapsed());
}

// A fake opener first on PATH. Each run writes its argument count and arguments to a
// file of its own, whole (renamed into place), so a reader never sees half a record.
struct FakeOpener {
  testsupport::TempDir dir;
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  FakeOpener() {
    const auto script = dir.path() / "xdg-open";
    const std::string d = dir.path().string();
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << d << "/.run.$$'\nmv '" << d
                          << "/.run.$$' '" << d << "/opened.$$'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("PATH", (d + ":" + old_path).c_str(), 1);
  }
  ~FakeOpener() { setenv("PATH", old_path.c_str(), 1); }
  // The records of the runs so far.
  std::vector<std::string> runs() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (!e.path().filename().string().starts_with("opened.")) continue;
      std::ifstream in(e.path());
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }
  // Waits for the opener's child process to have run (not for a time).
  std::vector<std::string> wait_for_run() {
    for (int i = 0; i < 1000 && runs().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return runs();
  }
};

TEST(SelectableText, LinksOpenOnAPlainClickOnly) {
  FakeOpener opener;
  Views f;
  f.conversation({user("x https://a.io/p?q=1 and more words here to drag over")});
  const auto b = f.at(seltext_id(0, 0, kUserTextSegment));
  const float y = b.y + b.height / 2;
  // A drag that starts on the link selects and opens nothing.
  f.press({b.x + 30, y});
  f.drag_to({b.x + 200, y});
  f.release({b.x + 200, y});
  EXPECT_FALSE(f.view().messages.selection->collapsed());
  // Shift+click on the link extends the selection and opens nothing.
  f.click_at({b.x + 40, y}, {.shift = true});
  EXPECT_FALSE(f.view().messages.selection->collapsed());
  EXPECT_TRUE(opener.runs().empty());
  // A plain click on the link (inside the selection) opens it and removes the selection.
  f.click_at({b.x + 30, y});
  EXPECT_FALSE(f.view().messages.selection.has_value());
  // Exactly one run, with exactly the target: nothing was opened before.
  EXPECT_EQ(opener.wait_for_run(), std::vector<std::string>{"1\nhttps://a.io/p?q=1\n"});
}

TEST(SelectableText, SecondFrameOnlyHitsAndAThemeChangeRebuilds) {
  Views f;
  f.conversation({user("hello **there**"), assistant("para one\n\n```\ncode\n```\n| a |\n|---|\n| 1 |\n")});
  f.set([](RootView&) {});
  auto& caches = f.view().messages.caches;
  const auto seg = caches.segments.stats(), ren = caches.rendered.stats(), sty = caches.styled.stats();
  const auto layouts = f.w->text_layouts_created();
  f.set([](RootView&) {});
  EXPECT_EQ(caches.segments.stats().misses, seg.misses);
  EXPECT_GT(caches.segments.stats().hits, seg.hits);
  EXPECT_EQ(caches.rendered.stats().misses, ren.misses);
  EXPECT_EQ(caches.styled.stats().misses, sty.misses);
  EXPECT_GT(caches.styled.stats().hits, sty.hits);
  EXPECT_EQ(f.w->text_layouts_created(), layouts);
  EXPECT_EQ(caches.styled.size(), 4u);  // "hello there", "para one", "code", the table
  // An empty text gets its element but no cache entry.
  f.h.with_view(f.w, [&](RootView& v, RootCx& cx) {
    const ui::AnyElement e = selectable_text(v, 0, 7, 0, "", {}, {}, *f.w, cx);
    EXPECT_NE(e.node(), nullptr);
  });
  EXPECT_EQ(caches.styled.size(), 4u);

  brackwin_core::theme::set_theme("light");
  brackwin_core::theme::bump_generation();
  f.set([](RootView&) {});
  EXPECT_GT(caches.styled.stats().misses, sty.misses);
  EXPECT_EQ(f.w->find(seltext_id(0, 0, kUserTextSegment))->text_style.color, theme(7));
  brackwin_core::theme::set_theme("dark");
  brackwin_core::theme::bump_generation();
}

TEST(SelectableText, SameShownTextInDifferentStylesDoesNotShareAnEntry) {
  Views f;
  f.conversation({assistant("**x**\n\n```\nx\n```\n")});
  // A bold paragraph "x" and a code block "x" show the same text.
  EXPECT_EQ(f.view().messages.caches.styled.size(), 2u);
}

TEST(MessageItem, AssistantUserAndHiddenUserMessages) {
  Views f;
  f.conversation({assistant(""), assistant("same"), assistant("same"), user("say hi"),
                  user("<system-reminder>x</system-reminder>"), user("<environment_context>cwd</environment_context>")});
  // A reply with nothing to show yet (a CLI agent that asked a question first) has no
  // label of its own; one with text has.
  EXPECT_TRUE(f.texts_under("chat-msg/0").empty());
  ASSERT_TRUE(f.w->find("chat-msg/0"));
  EXPECT_EQ(f.texts_under("chat-msg/1"),
            (std::vector<std::string>{std::string(brackwin_core::i18n::t(f.view().model.lang, "message.role.assistant")),
                                      "same"}));
  // The label is the window's word for it.
  f.set([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::German; });
  EXPECT_EQ(f.texts_under("chat-msg/1"), (std::vector<std::string>{"Assistent", "same"}));
  f.set([](RootView& v) { v.model.lang = brackwin_core::i18n::Lang::English; });
  EXPECT_EQ(f.view().messages.caches.segments.size(), 2u);  // "" and "same"
  // The bubble sits at the right end of its row.
  const auto bubble = f.at(seltext_id(0, 3, kUserTextSegment));
  const auto item = f.at("chat-msg/3");
  EXPECT_NEAR(bubble.right() + 0.75f * 15, item.right(), 1.0f);
  EXPECT_GT(bubble.x, item.x + 100);
  // Noise-only and synthetic user messages show nothing but keep padding and button.
  for (size_t i : {4u, 5u}) {
    EXPECT_TRUE(f.texts_under(fmt::format("chat-msg/{}", i)).empty()) << i;
    EXPECT_TRUE(f.w->find(fmt::format("copy-msg/{}", i)).has_value()) << i;
  }
}

// The copy label of a user message stands beside the bubble, never over its text,
// whether the message is one short line or wraps over the whole width; hovering shows it.
TEST(MessageItem, TheCopyLabelOfAUserMessageCoversNoText) {
  std::string wide;
  for (int k = 0; k < 40; ++k) wide += "最初の行は読めるままです。";
  Views f;
  f.conversation({user("短い"), user(wide), user("a\nsecond line")});
  for (size_t i = 0; i < 3; ++i) {
    const auto text = f.at(seltext_id(0, i, kUserTextSegment));
    const auto copy = f.at(fmt::format("copy-msg/{}", i));
    ui::headless::move_to(*f.w, f.at(fmt::format("chat-msg/{}", i)).center());
    f.h.advance(50);
    EXPECT_EQ(f.w->find(fmt::format("copy-msg/{}", i))->style.opacity_level, 1.0f) << i;
    EXPECT_TRUE(copy.intersect(text).empty()) << i << ": label " << copy.x << "+" << copy.width << " text " << text.x;
    EXPECT_LE(copy.right(), text.x) << i;
    EXPECT_GT(copy.width, 0.0f) << i;
  }
}

TEST(MessageItem, CopyButtonCopiesTheStoredText) {
  Views f(SplitLayout::LeftRight);
  const std::string raw = "say **hi** ⟦think⟧x⟦/think⟧";
  f.conversation({user(raw)});
  f.set([](RootView& v) { v.panes.panes[1].messages = {{ChatRole::Assistant, "other **pane**"}}; });
  EXPECT_EQ(f.w->find("copy-msg/0")->style.opacity_level, 0.0f);
  const auto renders = f.w->render_count();
  for (const auto& e : f.w->find_all("copy-msg/0")) {
    if (e.id_path.find("pane/0>") != std::string::npos) {
      ui::headless::click(*f.w, e.bounds.center());
      f.h.app().run_until_idle();
    }
  }
  EXPECT_EQ(f.clipboard(), raw);
  EXPECT_EQ(f.view().shell.toast, "");
  EXPECT_EQ(f.w->render_count(), renders);
  // The unfocused pane's button copies that pane's message.
  for (const auto& e : f.w->find_all("copy-msg/0")) {
    if (e.id_path.find("pane/1>") != std::string::npos) {
      ui::headless::click(*f.w, e.bounds.center());
      f.h.advance(50);
    }
  }
  EXPECT_EQ(f.clipboard(), "other **pane**");
}

// The copy of a reply is what was stored, not what is drawn: pasted YAML keeps its
// fence and its first line's indentation, a list its markers, a table its pipes, a
// quote its ">", and the agent's markers and notes their stored form.
TEST(MessageItem, CopyButtonOfAReplyCopiesTheStoredTextByteForByte) {
  const std::string stored =
      "⟦think⟧weighing it⟦/think⟧Here is the **config**:\n\n"
      "```yaml\n  server:\n    port: 8080\t\n    hosts: [a, b]  \n```\n\n"
      "- top\n  - nested *one*\n    1. deeper\n\n"
      "| 名前 | 説明 |\n|---|:--:|\n| 日本語のセル | `x` |\n\n"
      "> quoted **line**\n> second\n\n"
      "🔧 bash · ls\n✓ 승인됨 — 실행: ls\n⟦tool_out⟧a.txt\r\nb.txt⟦/tool_out⟧\n"
      "Two files.⟦tool_err⟧late⟦/tool_err⟧\n\n\n";
  Views f;
  f.conversation({assistant(stored), user("  keep *this* as typed\n")});
  for (size_t i : {0u, 1u}) {
    f.h.app().clipboard().write_text("-");
    ui::headless::click(*f.w, f.at(fmt::format("copy-msg/{}", i)).center());
    f.h.app().run_until_idle();
    EXPECT_EQ(f.clipboard(), f.view().model.messages[i].text) << i;
  }
  EXPECT_EQ(f.view().model.messages[0].text, stored);
}

TEST(MessageItem, SearchMatchAndOutOfRangeItems) {
  Views f;
  f.conversation({user("a"), user("b"), user("c"), user("d foo")});
  f.set([&](RootView&) { *f.match = 3; });
  const auto d = f.w->find("chat-msg/3");
  ASSERT_TRUE(d);
  // Item 3's block carries the accent border: its pixel left of the content.
  const uint32_t px =
      f.w->pixel(static_cast<int>(d->bounds.x - 1), static_cast<int>(d->bounds.y + d->bounds.height / 2));
  const ui::Rgba accent = theme(14);
  EXPECT_NEAR(((px >> 24) & 0xff) / 255.0, accent.r, 0.02);
  const auto c = f.w->find("chat-msg/2");
  const uint32_t none =
      f.w->pixel(static_cast<int>(c->bounds.x - 1), static_cast<int>(c->bounds.y + c->bounds.height / 2));
  EXPECT_NE(none, px);
  f.h.with_view(f.w, [&](RootView& v, RootCx& cx) {
    ui::AnyElement e = render_timeline_item(v, 99, std::nullopt, *f.w, cx);
    EXPECT_NE(e.node(), nullptr);
  });
}

TEST(MessageItem, FadeInOnceAndAgainAfterLeavingTheList) {
  Views f;
  f.set([](RootView& v) {
    v.model.messages = {user("first")};
    v.messages.timeline.reset(1);
  });
  // The frame drawn by `set` started the fade; 110 ms later it is half way.
  f.h.advance(60);
  EXPECT_NEAR(f.w->find("chat-msg/0")->style.opacity_level, 0.875f, 0.02f);
  f.h.advance(120);
  EXPECT_EQ(f.w->find("chat-msg/0")->style.opacity_level, 1.0f);
  f.set([](RootView&) {});
  EXPECT_EQ(f.w->find("chat-msg/0")->style.opacity_level, 1.0f);

  // Many tall messages: scrolled far up, message 0 at the end leaves the overdraw.
  f.set([](RootView& v) {
    std::vector<ChatMessage> many;
    for (int i = 0; i < 80; ++i) many.push_back(user(std::string(400, 'w')));
    v.model.messages = many;
    v.messages.timeline.reset(many.size());
  });
  f.h.advance(300);
  EXPECT_TRUE(f.w->find("chat-msg/79").has_value());
  f.set([](RootView& v) { v.messages.timeline.scroll_by(100000); });
  EXPECT_FALSE(f.w->find("chat-msg/79").has_value());
  f.set([](RootView& v) { v.messages.timeline.scroll_to_end(); });
  ASSERT_TRUE(f.w->find("chat-msg/79").has_value());
  EXPECT_LT(f.w->find("chat-msg/79")->style.opacity_level, 1.0f);
}

// ---- Copying the selection ----

TEST(CopySelection, PiecesOfTheShownTexts) {
  Views f(SplitLayout::LeftRight);
  const std::vector<ChatMessage> conv = {
      user("zero"),
      assistant("para **one** here"),
      assistant("two alpha\n\ntwo beta"),
      assistant("three\n🔧 Read\n⟦think⟧hm⟦/think⟧\nafter"),
      user("four delta"),
      user("say **hi**"),
      assistant("```\n  code line\nnext\n```\n"),
  };
  f.conversation(conv);
  f.set([&](RootView& v) { v.panes.panes[1].messages = {user("other pane text")}; });
  auto segs = [](const std::string& text) { return parse_segments(text); };
  const auto three = segs(conv[3].text);
  ASSERT_GE(three.size(), 4u);
  const size_t after = three.size() - 1;
  struct Case {
    const char* why;
    MessageSelection selection;
    std::optional<std::string> clipboard;
  };
  const std::vector<Case> cases = {
      {"inside one paragraph: the shown characters", {0, {1, 0, 2}, {1, 0, 8}}, "ra one"},
      {"middle of message 2 to middle of message 4",
       {0, {2, 0, 4}, {4, kUserTextSegment, 4}},
       "alpha\n\ntwo beta\nthree\nafter\nfour"},
      {"the same made bottom to top", {0, {4, kUserTextSegment, 4}, {2, 0, 4}}, "alpha\n\ntwo beta\nthree\nafter\nfour"},
      {"across a tool card and a thinking section", {0, {3, 0, 0}, {3, after, 5}}, "three\nafter"},
      {"a user message wholly", {0, {5, kUserTextSegment, 0}, {5, kUserTextSegment, 100}}, "say hi"},
      {"a code block", {0, {6, 0, 0}, {6, 0, 100}}, "  code line\nnext"},
      {"collapsed", {0, {1, 0, 3}, {1, 0, 3}}, std::nullopt},
      {"an unfocused pane", {1, {0, kUserTextSegment, 6}, {0, kUserTextSegment, 100}}, "pane text"},
  };
  for (const auto& c : cases) {
    f.h.app().clipboard().write_text("unchanged");
    f.view().messages.selection = c.selection;
    const bool copied = copy_selection(f.view(), f.h.app());
    EXPECT_EQ(copied, c.clipboard.has_value()) << c.why;
    EXPECT_EQ(f.clipboard(), c.clipboard.value_or("unchanged")) << c.why;
  }
  f.view().messages.selection.reset();
  EXPECT_FALSE(copy_selection(f.view(), f.h.app()));
}

TEST(CopySelection, DraggedSelectionCopiesWhatWasHighlighted) {
  Views f;
  f.conversation({user("zero"), user("one"), assistant("two alpha\n\ntwo beta"), assistant("three gamma"),
                  user("four delta epsilon")});
  const auto two = f.at(seltext_id(0, 2, 0));
  const auto four = f.at(seltext_id(0, 4, kUserTextSegment));
  f.press({two.x + 1, two.y + 5});
  f.drag_to({four.right() - 0.5f, four.y + four.height / 2});
  f.release({four.right() - 0.5f, four.y + four.height / 2});
  f.h.key(f.w, "c", {.cmd = true});
  EXPECT_EQ(f.clipboard(), "two alpha\n\ntwo beta\nthree gamma\nfour delta epsilon");
}

}  // namespace
}  // namespace brackwin
