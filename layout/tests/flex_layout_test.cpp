/*
 * Lays out small style trees with `Tree::compute` and compares the rectangles with figures written
 * by hand. The table tests describe each tree as nested `N` values; `build` turns one into a
 * `Tree` and a map from names to node ids, and `check` looks up each expected name there. The
 * later tests build their trees directly, because they attach measure callbacks, read counters or
 * run a second pass. A measure callback must be set before `compute`, which is what calls it, and
 * whatever it captures by reference must live as long as the tree is computed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "layout/layout.h"

namespace layout {
namespace {

// A small description of a tree, built into a layout::Tree by `build`.
struct N {
  // An empty name is allowed and leaves the node out of the id map, so no expectation can refer to
  // it.
  std::string name;
  // Applied to a default `Style`; an empty function keeps the defaults.
  std::function<void(Style&)> set;
  std::vector<N> kids;
  MeasureFn measure;
};

// Leaves `measure` null, so a node made here gets no measure callback and its size comes from its
// style and its kids.
N box(std::string name, std::function<void(Style&)> set, std::vector<N> kids = {}) {
  return N{std::move(name), std::move(set), std::move(kids), nullptr};
}

// Adds the node before its kids, so kids are appended in the order written, which is also their
// layout order. Names should be unique within a tree: a repeated name overwrites the earlier entry
// in `ids`, and expectations would then read the later node.
NodeId build(Tree& t, const N& n, std::map<std::string, NodeId>& ids) {
  Style s;
  if (n.set) n.set(s);
  NodeId id = t.add(s);
  if (n.measure) t.set_measure(id, n.measure);
  if (!n.name.empty()) ids[n.name] = id;
  for (auto& k : n.kids) t.append_child(id, build(t, k, ids));
  return id;
}

// NaN marks a field to skip. It compares unequal even to itself, so `check` has to test it with
// `std::isnan` and not with `==`.
constexpr float X = NAN;  // not checked

// Filled by position, so trailing fields may be left out and stay unchecked: `{"side", 1140}`
// checks x alone. Positions are in root coordinates whether `raw` is set or not.
struct Expect {
  std::string name;
  float x = X, y = X, w = X, h = X;
  bool raw = false;  // compare the unrounded rect in root coordinates
};

// `vw` and `vh` are the viewport size handed to `compute`; the root fills it, so a 1440 x 900 case
// has a 1440 x 900 root.
struct Case {
  std::string label;
  float vw, vh;
  N root;
  std::vector<Expect> expect;
};

// Styles used by several cases.
auto fixed_h(float h) { return [h](Style& s) { s.height = px(h); s.shrink = 0; }; }
// A zero shrink holds the width even when the row is too narrow, which the 500 px window case
// relies on.
auto fixed_w(float w) { return [w](Style& s) { s.width = px(w); s.shrink = 0; }; }
// `column` names the main axis of the parent, not of the item itself. The zero minimum on that
// axis switches off the automatic content-based minimum, so the item can shrink below its content,
// down to nothing.
auto fill_main(bool column) {
  return [column](Style& s) {
    s.grow = 1;
    s.shrink = 1;
    s.basis = px(0);
    if (column) s.min_height = px(0);
    else s.min_width = px(0);
  };
}
// `more` runs last, so it can add to or override the display and direction set here. The same
// holds for `flex_row`.
auto flex_col(std::function<void(Style&)> more = nullptr) {
  return [more](Style& s) {
    s.display = Display::Flex;
    s.direction = FlexDirection::Column;
    if (more) more(s);
  };
}
auto flex_row(std::function<void(Style&)> more = nullptr) {
  return [more](Style& s) {
    s.display = Display::Flex;
    s.direction = FlexDirection::Row;
    if (more) more(s);
  };
}
// `b` runs after `a` and wins where both set the same field. Both must be callable, since neither
// is tested for being empty.
auto both(std::function<void(Style&)> a, std::function<void(Style&)> b) {
  return [a, b](Style& s) { a(s); b(s); };
}

// A box of known size in place of real content. Unlike `fixed_w` and `fixed_h` it leaves shrink at
// its default.
N stand_in(std::string name, float w, float h) {
  return box(std::move(name), [w, h](Style& s) {
    s.width = px(w);
    s.height = px(h);
  });
}

// An application window: title and status bars around a row of two fixed side columns and a
// flexible `main`. At 1440 x 900 the bars leave 900 - 38 - 24 = 838 px of height, and the sides
// leave 1440 - 260 - 300 = 880 px of width for `main`, whose column holds `main_kids`.
N workbench(float rem, std::vector<N> main_kids) {
  (void)rem;
  return box("root", flex_col(),
             {box("title", fixed_h(38)),
              box("wb", both(flex_row(), fill_main(true)),
                  {box("sidebar", fixed_w(260)),
                   box("main", both(flex_col(), fill_main(false)), std::move(main_kids)),
                   box("side", fixed_w(300))}),
              box("status", fixed_h(24))});
}

// Two rows of two panes with 1 px gaps both ways. All panes have zero bases and equal grow, so
// they split what the gap leaves; an odd remainder gives half pixels, which is what makes this
// tree a rounding test.
N quad_panes() {
  auto pane_row = [](std::string r, std::string a, std::string b) {
    return box(r, both(flex_row([](Style& s) { s.gap_column = px(1); }), fill_main(true)),
               {box(a, fill_main(false)), box(b, fill_main(false))});
  };
  return box("panes", both(flex_col([](Style& s) { s.gap_row = px(1); }), fill_main(true)),
             {pane_row("row1", "p1", "p2"), pane_row("row2", "p3", "p4")});
}

// One item at each end of a 38 px bar. The side padding follows `rem`: 15 gives 11.25 px, a
// fraction that has to be rounded, and 24 gives a whole 18 px.
N title_bar(float rem) {
  return box("root", flex_col(),
             {box("bar",
                  flex_row([rem](Style& s) {
                    s.height = px(38);
                    s.justify = JustifyContent::SpaceBetween;
                    s.align_items = AlignItems::Center;
                    s.padding.left = s.padding.right = px(0.75f * rem);
                  }),
                  {stand_in("left", 100, 20), stand_in("help", 22, 22)})});
}

// Sets the position before calling `set`, which must not be empty; `set` supplies the insets and
// any size.
N absolute(std::string name, std::function<void(Style&)> set, std::vector<N> kids = {}) {
  return box(std::move(name),
             [set](Style& s) {
               s.position = Position::Absolute;
               set(s);
             },
             std::move(kids));
}

// Wraps the row in a plain root because the root itself is stretched to the viewport. One level
// down, the row keeps its own width and, where no height is written, the height of its content.
N item_row(std::function<void(Style&)> set, std::vector<N> kids) {
  return box("root", [](Style&) {}, {box("row", flex_row(set), std::move(kids))});
}

// Each entry gives a label, the viewport, the tree and the expected rectangles. Unless an
// expectation sets `raw`, its figures are whole pixels after snapping.
std::vector<Case> cases() {
  std::vector<Case> c;
  // The body takes 900 - 38 - 24 = 838 px, so the status bar starts at 38 + 838 = 876.
  c.push_back({"root column", 1440, 900,
               box("root", flex_col(),
                   {box("title", fixed_h(38)), box("body", fill_main(true)), box("status", fixed_h(24))}),
               {{"body", 0, 38, 1440, 838}, {"status", X, 876, X, 24}}});
  c.push_back({"workbench row", 1440, 900, workbench(15, {}), {{"main", 260, 38, 880, 838}, {"side", 1140}}});
  // The three fixed kids use 30 + 120 + 262 = 412 of the 838 px and leave 426 to `panes`. It
  // starts at 38 + 30 = 68, so the composer follows at 494 and the terminal at 614.
  c.push_back({"main column", 1440, 900,
               workbench(15, {box("chooser", fixed_h(30)), box("panes", fill_main(true)),
                              box("composer", fixed_h(120)), box("terminal", fixed_h(262))}),
               {{"panes", 260, 68, 880, 426}, {"composer", X, 494}, {"terminal", X, 614}}});
  // Each row is (426 - 1) / 2 = 212.5 px high: the first spans 68 to 280.5, the second 281.5 to
  // 494. Edges are rounded, not sizes, so these become 68 to 281 and 282 to 494, heights 213 and
  // 212. Across, panes of 439.5 px become 440 and 439 in the same way.
  c.push_back({"quad with 1 px gaps", 1440, 900,
               workbench(15, {box("chooser", fixed_h(30)), quad_panes(), box("composer", fixed_h(120)),
                              box("terminal", fixed_h(262))}),
               {{"row1", X, 68, X, 213},
                {"row2", X, 282, X, 212},
                {"p1", 260, X, 440},
                {"p2", 701, X, 439},
                {"p4", 701, 282, 439, 212}}});
  // `main` is the only part that gives way: 700 - 260 - 300 = 140.
  c.push_back({"narrow window 700", 700, 900, workbench(15, {}), {{"main", 260, X, 140}, {"side", 400}}});
  // The sides alone need 560 px. `main` drops to 0 and `side` keeps its 300 px, running 60 px past
  // the window.
  c.push_back({"narrow window 500", 500, 900, workbench(15, {}), {{"main", 260, X, 0}, {"side", 260, X, 300}}});
  // The right padding puts the end of `help` at 1440 - 11.25 = 1428.75 and its start at 1406.75,
  // which rounds to 1407. Centring gives y = (38 - 22) / 2 = 8.
  c.push_back({"space-between with rem padding 15", 1440, 900, title_bar(15), {{"help", 1407, 8, 22, 22}, {"left", 11}}});
  // With 18 px of padding nothing is fractional: 1440 - 18 - 22 = 1400.
  c.push_back({"space-between with rem padding 24", 1440, 900, title_bar(24), {{"help", 1400, X, 22}}});
  // The layer is a column, so `align_items` centres the palette across: (1440 - 520) / 2 = 460.
  // Its y comes from the top margin alone.
  c.push_back({"palette layer", 1440, 900,
               box("root", [](Style&) {},
                   {absolute("layer",
                             [](Style& s) {
                               s.inset.top = s.inset.left = px(0);
                               s.width = s.height = pct(100);
                               s.display = Display::Flex;
                               s.direction = FlexDirection::Column;
                               s.align_items = AlignItems::Center;
                             },
                             {box("palette", [](Style& s) {
                                s.margin.top = px(120);
                                s.width = px(520);
                                s.height = px(300);
                              })})}),
               {{"layer", 0, 0, 1440, 900}, {"palette", 460, 120, 520}}});
  // Four zero insets and no written size stretch the backdrop over the root. The panel takes its
  // height from its content, so it sits at ((1440 - 460) / 2, (900 - 200) / 2) = (490, 350). The
  // 600 px content neither widens the 460 px panel nor is narrowed by it, and starts at the
  // panel's left edge.
  c.push_back({"modal", 1440, 900,
               box("root", [](Style&) {},
                   {absolute("backdrop",
                             [](Style& s) {
                               s.inset = Edges<Dimension>::all(px(0));
                               s.display = Display::Flex;
                               s.justify = JustifyContent::Center;
                               s.align_items = AlignItems::Center;
                             },
                             {box("panel", flex_col([](Style& s) { s.width = px(460); }),
                                  {box("content", [](Style& s) {
                                     s.height = px(200);
                                     s.width = px(600);
                                     s.shrink = 0;
                                   })})})}),
               {{"backdrop", 0, 0, 1440, 900}, {"panel", 490, 350, 460, 200}, {"content", 490, 350, 600, 200}}});
  // Left and right insets fix the width while the height comes from the pill, so the bottom inset
  // places the row at 900 - 40 - 24 = 836. The pill is centred at (1440 - 100) / 2 = 670.
  c.push_back({"toast", 1440, 900,
               box("root", [](Style&) {},
                   {absolute("toast-row",
                             [](Style& s) {
                               s.inset.left = s.inset.right = px(0);
                               s.inset.bottom = px(40);
                               s.display = Display::Flex;
                               s.justify = JustifyContent::Center;
                             },
                             {stand_in("pill", 100, 24)})}),
               {{"toast-row", 0, 836, 1440, 24}, {"pill", 670, 836, 100, 24}}});
  // Top and bottom insets give the track the pane's full 300 px, and the right inset puts it at
  // 400 - 2 - 6 = 392. The offsets are taken from the direct parent although the pane sets no
  // position of its own.
  c.push_back({"scrollbar track", 1440, 900,
               box("root", [](Style&) {},
                   {box("pane", [](Style& s) { s.width = px(400); s.height = px(300); },
                        {absolute("track", [](Style& s) {
                           s.inset.top = s.inset.bottom = px(0);
                           s.inset.right = px(2);
                           s.width = px(6);
                         })})}),
               {{"track", 392, 0, 6, 300}}});
  // The minimum beats both the zero basis and the shrink, so the item is 340 px wide in a 300 px
  // row.
  c.push_back({"min width overflows", 1440, 900,
               item_row([](Style& s) { s.width = px(300); },
                        {box("item", [](Style& s) {
                          s.min_width = px(340);
                          s.basis = px(0);
                          s.shrink = 1;
                        })}),
               {{"item", 0, X, 340}}});
  // Gaps count when a line is filled: three items need 100 * 3 + 10 * 2 = 320 of 330 px, and a
  // fourth would need 430. The second line starts at 20 + 10 = 30.
  c.push_back({"wrap with gap", 1440, 900,
               item_row(
                   [](Style& s) {
                     s.width = px(330);
                     s.wrap = FlexWrap::Wrap;
                     s.gap_row = s.gap_column = px(10);
                     s.align_items = AlignItems::Start;
                   },
                   {stand_in("a", 100, 20), stand_in("b", 100, 20), stand_in("c", 100, 20), stand_in("d", 100, 20),
                    stand_in("e", 100, 20)}),
               {{"a", 0, 0}, {"b", 110, 0}, {"c", 220, 0}, {"d", 0, 30}, {"e", 110, 30}}});
  // Two items fit in 250 px. Lines are stacked from the bottom up, so the first line lies at y =
  // 20 and `c` above it at 0, while the order inside a line stays left to right.
  c.push_back({"wrap-reverse", 1440, 900,
               item_row(
                   [](Style& s) {
                     s.width = px(250);
                     s.wrap = FlexWrap::WrapReverse;
                     s.align_items = AlignItems::Start;
                   },
                   {stand_in("a", 100, 20), stand_in("b", 100, 20), stand_in("c", 100, 20)}),
               {{"a", 0, 20}, {"b", 100, 20}, {"c", 0, 0}}});
  // Three 100 px items; in the 500 px rows below they leave 200 px for `justify` to hand out.
  auto three = [](std::function<void(Style&)> set) {
    return item_row(set, {stand_in("a", 100, 10), stand_in("b", 100, 10), stand_in("c", 100, 10)});
  };
  // The free 200 px make four equal spaces of 50, two of them at the ends.
  c.push_back({"space-evenly", 1440, 900,
               three([](Style& s) { s.width = px(500); s.justify = JustifyContent::SpaceEvenly; }),
               {{"a", 50}, {"b", 200}, {"c", 350}}});
  // Each item gets 200 / 3 = 66.67 px around it, half on each side, so `a` starts at 33.33 and `c`
  // at 366.67. Snapping would round these away from the expected figures, hence the raw
  // comparison.
  c.push_back({"space-around", 1440, 900,
               three([](Style& s) { s.width = px(500); s.justify = JustifyContent::SpaceAround; }),
               {{"a", 100.0f / 3, X, X, X, true}, {"b", 200, X, X, X, true}, {"c", 1100.0f / 3, X, X, X, true}}});
  // The two auto margins share the free 400 px equally, 200 on each side.
  c.push_back({"margin-x auto", 1440, 900,
               item_row([](Style& s) { s.width = px(500); },
                        {box("a", [](Style& s) {
                          s.width = px(100);
                          s.height = px(10);
                          s.margin.left = s.margin.right = auto_dim();
                        })}),
               {{"a", 200, X, 100}}});
  // The negative margin pulls `b` back to 50 - 10 = 40 and everything after it moves along, so `c`
  // starts at 90. In the 100 px row, End gives y = 100 - 20 = 80 and Center gives 40; `d` has no
  // height and is stretched to 100.
  c.push_back({"negative margin and align-self", 1440, 900,
               item_row(
                   [](Style& s) {
                     s.width = px(300);
                     s.height = px(100);
                   },
                   {stand_in("a", 50, 20),
                    box("b",
                        [](Style& s) {
                          s.width = px(50);
                          s.height = px(20);
                          s.margin.left = px(-10);
                          s.align_self = AlignSelf::End;
                        }),
                    box("c", [](Style& s) { s.width = px(50); s.align_self = AlignSelf::Center; s.height = px(20); }),
                    box("d", [](Style& s) { s.width = px(50); })}),
               {{"a", 0, 0, 50, 20}, {"b", 40, 80}, {"c", 90, 40}, {"d", 140, 0, 50, 100}}});
  // Percentages refer to the row's 400 px: growth of `a` stops at 100, and `b` is raised from 10
  // to 200.
  c.push_back({"percentage min and max", 1440, 900,
               item_row([](Style& s) { s.width = px(400); s.height = px(50); },
                        {box("a", [](Style& s) { s.grow = 1; s.max_width = pct(25); }),
                         box("b", [](Style& s) { s.width = px(10); s.min_width = pct(50); })}),
               {{"a", 0, X, 100}, {"b", 100, X, 200}}});
  // A hidden item takes no room, so `b` follows `a` directly at 100, and its own rectangle must be
  // all zero in spite of its written width.
  c.push_back({"display none", 1440, 900,
               item_row([](Style& s) { s.width = px(400); },
                        {stand_in("a", 100, 10),
                         box("gone", [](Style& s) { s.display = Display::None; s.width = px(100); }),
                         stand_in("b", 100, 10)}),
               {{"b", 100}, {"gone", 0, 0, 0, 0}}});
  // Block kids fill the content width, 1440 - 2 * 10 = 1420, and follow one another without a gap.
  c.push_back({"block stacks at full width", 1440, 900,
               box("root", [](Style& s) { s.padding = Edges<Dimension>::all(px(10)); },
                   {box("a", [](Style& s) { s.height = px(30); }), box("b", [](Style& s) { s.height = px(40); })}),
               {{"a", 10, 10, 1420, 30}, {"b", 10, 40, 1420, 40}}});
  return c;
}

// Flex sizing with padding, borders and content-based minimums, each figure the one
// headless chromium gives for the same boxes (border-box sizing; `flex:1` is a grow of
// 1 from a zero basis, as the page dialect writes it).
std::vector<Case> browser_cases() {
  // Unlike `fill_main` this leaves the minimum at its default, so the automatic content-based
  // minimum stays in force.
  auto flex1 = [](std::function<void(Style&)> more = nullptr) {
    return [more](Style& s) {
      s.grow = 1;
      s.basis = px(0);
      if (more) more(s);
    };
  };
  // `more` runs after the width is set and must not be empty; pass `none` when there is nothing to
  // add.
  auto sized = [](float w, std::function<void(Style&)> more) {
    return [w, more](Style& s) {
      s.width = px(w);
      more(s);
    };
  };
  auto pad_x = [](float v) { return [v](Style& s) { s.padding.left = s.padding.right = px(v); }; };
  auto none = [](Style&) {};
  std::vector<Case> c;
  // The automatic minimum of `main` is its wrapping row's min-content width (the widest
  // card), not the cards side by side: `side` keeps its 180 px and the cards wrap.
  c.push_back({"fixed column beside a flex:1 column holding a wrapping row", 600, 900,
               item_row([](Style& s) { s.width = px(600); s.gap_column = px(10); },
                        {box("side", flex_col([](Style& s) { s.width = px(180); s.padding = Edges<Dimension>::all(px(8)); }),
                             {box("s1", fixed_h(20))}),
                         box("main", both(flex_col(), flex1()),
                             {box("cards", flex_row([](Style& s) { s.wrap = FlexWrap::Wrap; s.gap_column = s.gap_row = px(12); }),
                                  {stand_in("c1", 240, 40), stand_in("c2", 240, 40), stand_in("c3", 300, 40)})})}),
               {{"side", 0, 0, 180, 144}, {"main", 190, 0, 410, 144}, {"c2", 190, 52}, {"c3", 190, 104, 300}}});
  // Zero bases still leave each item its padding and border: 165 px of content each.
  c.push_back({"flex:1 items with a border and with padding", 600, 900,
               item_row([](Style& s) { s.width = px(400); s.height = px(40); },
                        {box("a", flex1([](Style& s) { s.border.left = 10; })), box("b", flex1(pad_x(30)))}),
               {{"a", 0, 0, 175}, {"b", 175, 0, 225}}});
  // Items shrink in proportion to their content boxes (100, 200 and 90 px).
  c.push_back({"shrinking items with padding and a border", 600, 900,
               item_row([](Style& s) { s.width = px(300); s.height = px(40); },
                        {box("a", sized(200, pad_x(50))), box("b", sized(200, none)),
                         box("c", sized(100, [](Style& s) { s.border.left = 10; }))}),
               {{"a", 0, 0, 148.72f, X, true}, {"b", 148.72f, 0, 97.44f, X, true}, {"c", 246.16f, 0, 53.84f, X, true}}});
  // `c` starts from its written 100 px, not from its 80 px maximum, so it gives up
  // more than its clamped size suggests; `a` stops at its minimum.
  c.push_back({"shrinking meets min-width and max-width", 600, 900,
               item_row([](Style& s) { s.width = px(400); s.height = px(40); },
                        {box("a", sized(300, [](Style& s) { s.min_width = px(220); s.padding.left = s.padding.right = px(20); })),
                         box("b", sized(300, pad_x(40))), box("c", sized(100, [](Style& s) { s.max_width = px(80); }))}),
               {{"a", 0, 0, 220, X, true}, {"b", 220, 0, 148.75f, X, true}, {"c", 368.75f, 0, 31.25f, X, true}}});
  // The bases already include padding and border and add up to 280. The free 220 px go 1 to 2, so
  // `a` gets 120 + 73.33 and `b` 60 + 146.67.
  c.push_back({"grow and shrink from flex-basis with padding and borders, in a row", 600, 900,
               item_row([](Style& s) { s.width = px(500); s.height = px(40); },
                        {box("a", [](Style& s) { s.grow = 1; s.basis = px(120); s.padding.left = s.padding.right = px(30); }),
                         box("b", [](Style& s) { s.grow = 2; s.basis = px(60); s.border.right = 20; }),
                         box("c", [](Style& s) { s.shrink = 0; s.basis = px(100); s.padding.left = s.padding.right = px(10); })}),
               {{"a", 0, 0, 193.33f, X, true}, {"b", 193.33f, 0, 206.67f, X, true}, {"c", 400, 0, 100, X, true}}});
  // Here the bases add up to 400 in 300 px, so `a` and `b` shrink by their content heights, 90 and
  // 180: they lose 33.33 and 66.67 px. `c` cannot shrink and keeps 50.
  c.push_back({"grow and shrink from flex-basis with padding and borders, in a column", 600, 900,
               box("root", [](Style&) {},
                   {box("col", flex_col([](Style& s) { s.width = px(200); s.height = px(300); }),
                        {box("a", [](Style& s) { s.grow = 1; s.basis = px(150); s.padding.top = s.padding.bottom = px(30); }),
                         box("b", [](Style& s) { s.grow = 1; s.basis = px(200); s.border.bottom = 20; }),
                         box("c", [](Style& s) { s.shrink = 0; s.basis = px(50); s.padding.top = px(10); })})}),
               {{"a", 0, 0, X, 116.67f, true}, {"b", 0, 116.67f, X, 133.33f, true}, {"c", 0, 250, X, 50, true}}});
  return c;
}

// Builds a fresh tree for each case, so no state passes from one to the next. The two traces put
// the case label and the box name into a failure message.
void check(const Case& c) {
  SCOPED_TRACE(c.label);
  Tree t;
  std::map<std::string, NodeId> ids;
  NodeId root = build(t, c.root, ids);
  t.compute(root, c.vw, c.vh);
  for (const auto& e : c.expect) {
    SCOPED_TRACE(e.name);
    // Stops this case on a misspelt name; without it `ids[e.name]` would insert a default id and a
    // wrong node would be compared. The assertion returns from `check` only, so the remaining
    // cases still run.
    ASSERT_TRUE(ids.count(e.name));
    NodeId id = ids[e.name];
    // `snapped` is already in root coordinates, which is why it can be compared as it stands.
    Rect r = t.layout(id).snapped;
    if (e.raw) {
      Rect acc = t.layout(id).rect;
      // `rect` is relative to the parent, so the offsets of all ancestors are added until the
      // root's missing parent ends the walk. Width and height need no such step.
      for (NodeId p = t.parent(id); p != kNoNode; p = t.parent(p)) {
        acc.x += t.layout(p).rect.x;
        acc.y += t.layout(p).rect.y;
      }
      r = acc;
    }
    if (!std::isnan(e.x)) { EXPECT_NEAR(r.x, e.x, 0.01); }
    if (!std::isnan(e.y)) { EXPECT_NEAR(r.y, e.y, 0.01); }
    if (!std::isnan(e.w)) { EXPECT_NEAR(r.width, e.w, 0.01); }
    if (!std::isnan(e.h)) { EXPECT_NEAR(r.height, e.h, 0.01); }
  }
}

TEST(FlexLayout, SizingWithPaddingBordersAndContentMinimumsAsTheBrowser) {
  for (const auto& c : browser_cases()) check(c);
}

TEST(FlexLayout, TableOfCases) {
  for (const auto& c : cases()) check(c);
}

// Repeats the quad tree with exact comparisons between neighbouring edges, where the table allows
// 0.01. The rounded edges are 700 and 701 across, 281 and 282 down, and the outer edges must meet
// those of `main`.
TEST(FlexLayout, QuadGapsAreExactlyOnePixel) {
  Tree t;
  std::map<std::string, NodeId> ids;
  NodeId root = build(t,
                      workbench(15, {box("chooser", fixed_h(30)), quad_panes(), box("composer", fixed_h(120)),
                                     box("terminal", fixed_h(262))}),
                      ids);
  t.compute(root, 1440, 900);
  // Names must match those used in the tree: `ids[n]` would add a default id for an unknown one.
  auto r = [&](const char* n) { return t.layout(ids[n]).snapped; };
  EXPECT_EQ(r("p2").x - r("p1").right(), 1);
  EXPECT_EQ(r("row2").y - r("row1").bottom(), 1);
  EXPECT_EQ(r("p1").x, r("main").x);
  EXPECT_EQ(r("p2").right(), r("main").right());
}

// The content is 30 * 28 = 840 px plus 7.5 px of padding. Of those 847.5 px, 360 are visible,
// which leaves a scroll range of 487.5; the half pixel must survive.
TEST(FlexLayout, MaxHeightScrollRange) {
  Tree t;
  Style col;
  col.max_height = px(360);
  col.padding = Edges<Dimension>::all(px(3.75f));
  col.overflow_y = Overflow::Scroll;
  Style root_style;
  NodeId root = t.add(root_style);
  NodeId list = t.add(col);
  t.append_child(root, list);
  for (int i = 0; i < 30; ++i) {
    Style row;
    row.height = px(28);
    t.append_child(list, t.add(row));
  }
  t.compute(root, 1440, 900);
  EXPECT_FLOAT_EQ(t.layout(list).snapped.height, 360);
  EXPECT_FLOAT_EQ(t.scroll_range_y(list), 487.5f);
}

// A text-like leaf: words of 10 px on lines of 10 px, baseline 8.
Measured words(const MeasureInput& in, int n_words, std::vector<MeasureInput>* calls) {
  // Logged before any answer is worked out, so `calls` holds each question exactly as it was put.
  // A null pointer turns the log off.
  if (calls) calls->push_back(in);
  float full = 10.0f * n_words;
  // A known width wins over the available one. With neither a known width, a min-content question
  // nor a definite space, the answer stays at all words on one line.
  float width = full;
  if (in.known_width) width = *in.known_width;
  else if (in.available_width.kind == AvailableSpace::MinContent) width = 10;
  else if (in.available_width.is_definite()) width = std::min(full, in.available_width.value);
  // At least one word per line, so a width under 10 px cannot lead to a division by zero.
  int per_line = std::max(1, static_cast<int>(width / 10));
  // Rounds up: 10 words at 55 px make 5 per line and (10 + 4) / 5 = 2 lines.
  int lines = (n_words + per_line - 1) / per_line;
  return {std::min(width, full), 10.0f * lines, 8.0f};
}

TEST(FlexLayout, MeasureCallbackGetsKnownAndAvailableSizes) {
  Tree t;
  std::vector<MeasureInput> calls;
  Style row;
  row.display = Display::Flex;
  row.width = px(55);
  NodeId r = t.add(row);
  Style leaf;
  leaf.shrink = 1;
  NodeId text = t.add(leaf);
  t.set_measure(text, [&](const MeasureInput& in) { return words(in, 10, &calls); });
  t.append_child(r, text);
  // With false as the last argument the root is not stretched to the viewport height; the tests
  // below depend on this when they expect a root only as high as its content.
  t.compute(r, 1440, 900, false);
  // Content basis is the max-content width (100); it shrinks to the 55 px row
  // (min-content 10) and wraps to 5 words per line.
  EXPECT_FLOAT_EQ(t.layout(text).rect.width, 55);
  EXPECT_FLOAT_EQ(t.layout(text).rect.height, 20);
  // The three kinds of question a shrinking item needs: its max-content width as basis, its
  // min-content width as lower limit, and its height once the width is settled at 55.
  bool saw_max = false, saw_min = false, saw_known = false;
  for (auto& c : calls) {
    saw_max |= !c.known_width && c.available_width.kind == AvailableSpace::MaxContent;
    saw_min |= !c.known_width && c.available_width.kind == AvailableSpace::MinContent;
    saw_known |= c.known_width && *c.known_width == 55;
  }
  EXPECT_TRUE(saw_max);
  EXPECT_TRUE(saw_min);
  EXPECT_TRUE(saw_known);
  // The same question is asked once per layout pass.
  std::map<std::tuple<bool, float, int, float>, int> seen;
  for (auto& c : calls) {
    // The flag for a known width is part of the key, so the -1 used when there is none cannot be
    // taken for a real width.
    auto key = std::make_tuple(c.known_width.has_value(), c.known_width.value_or(-1),
                               static_cast<int>(c.available_width.kind), c.available_width.value);
    // The key does not hold the height, so questions with a known height are left out; they would
    // look like repeats of others.
    if (c.known_height) continue;
    // Fails on the second occurrence of a key, when its count reaches 2.
    EXPECT_EQ(++seen[key], 1);
  }
}

// The baselines lie at 15 and 10, so `b` is moved down by 5 px. It then ends at 5 + 14 = 19,
// inside the 20 px of `a`, and the row stays 20 high.
TEST(FlexLayout, BaselineAlignment) {
  Tree t;
  Style row;
  row.display = Display::Flex;
  row.align_items = AlignItems::Baseline;
  NodeId r = t.add(row);
  NodeId a = t.add(Style{});
  NodeId b = t.add(Style{});
  t.set_measure(a, [](const MeasureInput&) { return Measured{40, 20, 15}; });
  t.set_measure(b, [](const MeasureInput&) { return Measured{40, 14, 10}; });
  t.append_child(r, a);
  t.append_child(r, b);
  t.compute(r, 300, 100, false);
  EXPECT_FLOAT_EQ(t.layout(a).rect.y + t.layout(a).baseline, t.layout(b).rect.y + t.layout(b).baseline);
  EXPECT_FLOAT_EQ(t.layout(r).rect.height, 20);
}

TEST(FlexLayout, BaselineOfBoxesAroundText) {
  // Row aligned on baselines whose items are block boxes wrapping text of different
  // sizes: the boxes take their baselines from their text.
  Tree t;
  Style row;
  row.display = Display::Flex;
  row.align_items = AlignItems::Baseline;
  NodeId r = t.add(row);
  NodeId boxes[2], texts[2];
  Measured m[2] = {{40, 20, 15}, {40, 14, 10}};
  for (int i = 0; i < 2; ++i) {
    boxes[i] = t.add(Style{});
    texts[i] = t.add(Style{});
    // Copied into the callback by value, so each text keeps its own figures after the loop moves
    // on.
    Measured mm = m[i];
    t.set_measure(texts[i], [mm](const MeasureInput&) { return mm; });
    t.append_child(boxes[i], texts[i]);
    t.append_child(r, boxes[i]);
  }
  t.compute(r, 300, 100, false);
  // Uses the texts' baselines and not those reported for the boxes, so the boxes must really be
  // offset by 5 px.
  EXPECT_FLOAT_EQ(t.layout(boxes[0]).rect.y + 15, t.layout(boxes[1]).rect.y + 10);
}

// Nine words in a column 30 px wide make three lines of three, so the height of 30 shows that the
// text was measured at the stretched width and not at its full 90 px.
TEST(FlexLayout, ColumnItemsWrapTextAtStretchedWidth) {
  Tree t;
  Style col;
  col.display = Display::Flex;
  col.direction = FlexDirection::Column;
  col.width = px(30);
  NodeId c = t.add(col);
  NodeId text = t.add(Style{});
  t.set_measure(text, [](const MeasureInput& in) { return words(in, 9, nullptr); });
  t.append_child(c, text);
  t.compute(c, 1440, 900, false);
  EXPECT_FLOAT_EQ(t.layout(text).rect.width, 30);
  EXPECT_FLOAT_EQ(t.layout(text).rect.height, 30);
  EXPECT_FLOAT_EQ(t.layout(c).rect.height, 30);
}

// Fit-content is the content width limited by the container: 3 words stay at 30 px and start at
// 70, while 30 words would need 300, so they are cut to 100 and start at 0.
TEST(FlexLayout, UnstretchedColumnItemTakesFitContentWidth) {
  for (auto [words_n, expect] : {std::pair{3, 30.0f}, std::pair{30, 100.0f}}) {
    Tree t;
    Style col;
    col.display = Display::Flex;
    col.direction = FlexDirection::Column;
    col.width = px(100);
    NodeId c = t.add(col);
    Style item;  // a block box around text, aligned to the end
    item.align_self = AlignSelf::End;
    NodeId it = t.add(item);
    NodeId text = t.add(Style{});
    int n = words_n;
    t.set_measure(text, [n](const MeasureInput& in) { return words(in, n, nullptr); });
    t.append_child(c, it);
    t.append_child(it, text);
    t.compute(c, 1440, 900, false);
    EXPECT_FLOAT_EQ(t.layout(it).rect.width, expect) << words_n;
    EXPECT_FLOAT_EQ(t.layout(it).rect.x, 100 - expect) << words_n;
  }
}

// The same 80 px word in a 50 px row: by default the item stays at 80 and overflows, and with a
// zero minimum it shrinks to 50.
TEST(FlexLayout, AutomaticMinimumKeepsContentUnlessMinIsZero) {
  for (bool min_zero : {false, true}) {
    Tree t;
    Style row;
    row.display = Display::Flex;
    row.width = px(50);
    NodeId r = t.add(row);
    Style item;
    if (min_zero) item.min_width = px(0);
    NodeId it = t.add(item);
    NodeId text = t.add(Style{});
    // A single 80 px word cannot wrap.
    t.set_measure(text, [](const MeasureInput&) { return Measured{80, 10, 8}; });
    t.append_child(r, it);
    t.append_child(it, text);
    t.compute(r, 1440, 900, false);
    EXPECT_FLOAT_EQ(t.layout(it).rect.width, min_zero ? 50 : 80) << min_zero;
  }
}


// The automatic minimum is the content's min-content size, capped by the item's own
// size: empty 300 px boxes shrink to share a 300 px row, a box holding an 80 px word
// keeps the word.
TEST(FlexLayout, AutomaticMinimumLeavesTheItemsOwnSizeOut) {
  Tree t;
  Style row;
  row.display = Display::Flex;
  row.width = px(300);
  NodeId r = t.add(row);
  // The written width is the flex basis and the upper limit of the automatic minimum: an empty box
  // has min(300, 0) = 0, the worded one min(300, 80) = 80.
  Style item;
  item.width = px(300);
  std::vector<NodeId> empty;
  for (int i = 0; i < 3; ++i) {
    empty.push_back(t.add(item));
    t.append_child(r, empty.back());
  }
  NodeId worded = t.add(item);
  NodeId text = t.add(Style{});
  t.set_measure(text, [](const MeasureInput&) { return Measured{80, 10, 8}; });
  t.append_child(worded, text);
  t.append_child(r, worded);
  t.compute(r, 1440, 900, false);
  // 4 × 300 into 300: 75 each would cut the word, so it stops at 80 and the three empty
  // boxes share the rest.
  for (NodeId e : empty) EXPECT_NEAR(t.layout(e).rect.width, (300.0f - 80) / 3, 1);
  EXPECT_FLOAT_EQ(t.layout(worded).rect.width, 80);
}

// A page of paragraphs: a column of wrapping rows of word boxes, the tree the page
// renderer builds. Each word's measure is asked about once per pass, whatever number
// of questions the rows' flex steps put to it; the answers hold for that pass only.
TEST(FlexLayout, WordBoxesAreMeasuredAboutOncePerPass) {
  Tree t;
  Style page;
  page.display = Display::Flex;
  page.direction = FlexDirection::Column;
  page.padding = Edges<Dimension>::all(px(16));
  NodeId root = t.add(page);
  // Hides the helper function `words` inside this test.
  std::vector<NodeId> words;
  std::vector<float> widths;
  size_t calls = 0;
  for (int p = 0; p < 20; ++p) {
    Style para;
    para.display = Display::Flex;
    para.wrap = FlexWrap::Wrap;
    para.margin.top = para.margin.bottom = px(10);
    NodeId row = t.add(para);
    t.append_child(root, row);
    for (int w = 0; w < 12; ++w) {
      NodeId word = t.add(Style{});
      // The callback keeps an index and not a pointer, because `widths` moves its elements as it
      // grows. Reading through the index also lets the test change a width later.
      const size_t at = widths.size();
      // Spreads the widths over 20 to 69 px in a repeatable way, so lines break at uneven places.
      widths.push_back(static_cast<float>(20 + (p * 7 + w * 13) % 50));
      // Like text: the available space is not used.
      t.set_measure(word, [&widths, &calls, at](const MeasureInput& in) {
        ++calls;
        return Measured{in.known_width.value_or(widths[at]), in.known_height.value_or(20), 15};
      });
      t.append_child(row, word);
      words.push_back(word);
    }
  }
  // The page's padding leaves 300 - 2 * 16 = 268 px for each row. The very large height keeps the
  // column from having to shrink.
  t.compute(root, 300, 1e9f, false);
  EXPECT_LE(static_cast<double>(calls) / words.size(), 2.0);
  // The tree's own counter must agree with what the callbacks saw.
  EXPECT_EQ(t.measure_calls(), calls);
  // Words fill lines of 268 px: the first row breaks where the widths say.
  float x = 0;
  for (size_t i = 0; i < 12; ++i) {
    // The first word of a line is placed whatever its width. In the first row seven words reach
    // 263 px, and the eighth, 61 px wide, starts the next line.
    if (x > 0 && x + widths[i] > 268) x = 0;
    EXPECT_FLOAT_EQ(t.layout(words[i]).rect.x, x) << i;
    EXPECT_FLOAT_EQ(t.layout(words[i]).rect.width, widths[i]) << i;
    x += widths[i];
  }
  // A callback that reads something changed between passes is asked again.
  widths[0] = 250;
  t.compute(root, 300, 1e9f, false);
  EXPECT_FLOAT_EQ(t.layout(words[0]).rect.width, 250);
  EXPECT_FLOAT_EQ(t.layout(words[1]).rect.y, 20);  // the second word no longer fits beside it
}

// Rows of fixed sides beside flex:1 columns of wrapping rows, three levels deep: every
// flex:1 column needs its content's min-content width. Each container's is worked out
// once for each width its parent offers percentages (unknown while the parent itself
// is measured, then known), however often the steps ask; the count is per pass.
TEST(FlexLayout, MinContentWidthsAreWorkedOutOncePerQuestion) {
  Tree t;
  size_t containers = 0;
  // Passing `kNoNode` as the parent leaves the node unattached, as needed for the root.
  auto add = [&](Style s, NodeId parent) {
    NodeId id = t.add(s);
    if (parent != kNoNode) t.append_child(parent, id);
    return id;
  };
  // Held in a `std::function` so that the lambda can call itself by name. Each call adds three
  // containers: the row, the main column and the wrapping cards; leaves are not counted.
  std::function<NodeId(NodeId, int)> panel = [&](NodeId parent, int depth) {
    Style row;
    row.display = Display::Flex;
    row.gap_column = px(10);
    NodeId r = add(row, parent);
    ++containers;
    Style side;
    side.width = px(120);
    side.padding = Edges<Dimension>::all(px(8));
    add(side, r);
    Style main;
    main.display = Display::Flex;
    main.direction = FlexDirection::Column;
    main.grow = 1;
    main.basis = px(0);
    main.padding.left = px(6);
    NodeId m = add(main, r);
    ++containers;
    Style cards;
    cards.display = Display::Flex;
    cards.wrap = FlexWrap::Wrap;
    cards.gap_column = px(12);
    NodeId c = add(cards, m);
    ++containers;
    for (int i = 0; i < 3; ++i) {
      Style card;
      card.width = px(90 + 30 * i);
      card.height = px(20);
      add(card, c);
    }
    // The nested panel goes into the same main column, below the cards, so an outer column's
    // min-content width depends on all the levels inside it.
    if (depth > 0) panel(m, depth - 1);
    return r;
  };
  Style page;
  page.display = Display::Flex;
  page.direction = FlexDirection::Column;
  NodeId root = add(page, kNoNode);
  ++containers;
  // Four panels of three levels make 12 rows, so `containers` ends at 12 * 3 + 1 = 37 and the
  // limit per pass is 74.
  for (int i = 0; i < 4; ++i) panel(root, 2);
  for (int pass = 0; pass < 2; ++pass) {
    // The counter runs on across passes, so only the difference belongs to this one. The second
    // pass, on an unchanged tree, gets the same allowance as the first.
    const uint64_t before = t.min_content_computations();
    t.compute(root, 700, 900, false);
    EXPECT_LE(t.min_content_computations() - before, 2 * containers) << pass;
  }
}

}  // namespace
}  // namespace layout
