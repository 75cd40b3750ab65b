// Drag and drop on a small kanban board: previews, the innermost target taking the
// payload, clicks below the movement threshold and none after a drag.
#include <gtest/gtest.h>

#include "ui/tests/harness.h"

namespace ui {
namespace {

using testing::Harness;
using Cx = Context<testing::FnView>;

// The drag payload: the indices of the card where the drag began, so a log line can name both the
// source and the target.
struct Card {
  int column, row;
};

// Two columns of two cards whose handlers write to one log, so a test reads what happened, and in
// what order, from the strings. The handlers capture this, so a Board must stay where it was
// built, and log comes before h so that it outlives the window.
struct Board {
  std::vector<std::string> log;
  Harness h;
  Board()
      : h([this](Window&, Cx&) {
          Div board = div().id("board").size_full().flex().gap(px(20));
          for (int c = 0; c < 2; ++c) {
            Div col = div().id(ElementId("kb-col", c)).w(px(200)).h(px(500)).flex_col().gap(px(10));
            // Columns and cards both accept a Card; a drop over a card must log the card's line
            // alone, without a second line from the column around it.
            col.on_drop<Card>([this, c](const Card& k, Window&, App&) {
              log.push_back("column " + std::to_string(c) + " got " + std::to_string(k.column) + "," + std::to_string(k.row));
            });
            for (int k = 0; k < 2; ++k) {
              col.child(div()
                            .id(ElementId("kb-card", c, k))
                            .h(px(60))
                            .on_click([this, c, k](const ClickEvent&, Window&, App&) {
                              log.push_back("click " + std::to_string(c) + "," + std::to_string(k));
                            })
                            .on_drag(Card{c, k}, std::function<AnyElement(const Card&, Window&, App&)>(
                                                     [](const Card&, Window&, App&) -> AnyElement {
                                                       return div().id("drag-preview").w(px(50)).h(px(20));
                                                     }))
                            .on_drop<Card>([this, c, k](const Card& d, Window&, App&) {
                              log.push_back("card " + std::to_string(c) + "," + std::to_string(k) + " got " +
                                            std::to_string(d.column) + "," + std::to_string(d.row));
                            }));
            }
            board.child(col);
          }
          return board;
        }) {}
  // Leaves the button down, so a test can look at the preview before it calls release. The left
  // button bit in both moves marks them as made with the button held.
  void drag(Point from, Point to) {
    Window& w = *h.window;
    w.dispatch_mouse_move(from, 0, {});
    w.dispatch_mouse_down(from, MouseButton::Left, {});
    Point mid{(from.x + to.x) / 2, (from.y + to.y) / 2};
    w.dispatch_mouse_move(mid, button_bit(MouseButton::Left), {});
    w.dispatch_mouse_move(to, button_bit(MouseButton::Left), {});
    h.app.run_until_idle();
  }
  void release(Point to) {
    h.window->dispatch_mouse_up(to, MouseButton::Left, {});
    h.app.run_until_idle();
  }
};

TEST(DragDrop, DropOnCardColumnOrNowhere) {
  struct Case {
    const char* name;
    std::string target;  // element id, or "" for a point outside every target
    std::vector<std::string> expect;
  };
  std::vector<Case> cases = {
      {"on another card", "kb-card/1/1", {"card 1,1 got 0,0"}},
      {"on a column's empty area", "", {"column 1 got 0,0"}},
      {"outside every target", "outside", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new board for each case, so neither the log nor a drag carries over.
    Board b;
    Point from = b.h.bounds("kb-card/0/0").center();
    // The empty target is a point in column 1 at y 400, below its two 60 px cards but inside its
    // 500 px height. The point {900, 700} lies past both columns, which end at x 420 (200 + 20 +
    // 200) and y 500.
    Point to = c.target == "outside" ? Point{900, 700}
               : c.target.empty()    ? Point{b.h.bounds("kb-col/1").center().x, 400}
                                     : b.h.bounds(c.target).center();
    b.drag(from, to);
    auto preview = b.h.window->find("drag-preview");
    ASSERT_TRUE(preview);
    // The preview's top left corner, not its centre, sits at the pointer.
    EXPECT_EQ(preview->bounds.x, to.x);
    EXPECT_EQ(preview->bounds.y, to.y);
    b.release(to);
    EXPECT_EQ(b.log, c.expect);
    EXPECT_FALSE(b.h.window->find("drag-preview"));
  }
}

TEST(DragDrop, SmallMovesAreClicksAndDragsNeverClick) {
  Board b;
  Point p = b.h.bounds("kb-card/0/1").center();
  // About 2.2 px of movement stays below the threshold: no preview appears and the release counts
  // as a click.
  b.drag(p, {p.x + 2, p.y + 1});
  EXPECT_FALSE(b.h.window->find("drag-preview"));
  b.release({p.x + 2, p.y + 1});
  EXPECT_EQ(b.log, (std::vector<std::string>{"click 0,1"}));
  b.log.clear();
  // Dragged away and back onto itself: a drop on itself, no click.
  b.drag(p, {p.x + 30, p.y});
  // The press and release points are now equal, but the pointer went 30 px away in between, so the
  // gesture remains a drag.
  b.h.window->dispatch_mouse_move(p, button_bit(MouseButton::Left), {});
  b.release(p);
  EXPECT_EQ(b.log, (std::vector<std::string>{"card 0,1 got 0,1"}));
}

}  // namespace
}  // namespace ui
