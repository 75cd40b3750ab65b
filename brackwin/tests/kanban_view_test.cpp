// The kanban view: the board's look, drag and drop through the window's mouse
// dispatch, the card buttons, and clicks or drops that arrive after an agent moved
// the cards under them.

#include "brackwin/planner/kanban_view.h"

#include <gtest/gtest.h>

#include "brackwin/planner/todo_view.h"
#include "brackwin/tests/planner_support.h"
#include "brackwin_core/workspace_store.h"

namespace brackwin {
namespace {

namespace ws = brackwin_core::workspace_store;
namespace planner = brackwin::planner;
using brackwin_core::kanban::KanbanBoard;
using brackwin_core::kanban::KanbanCard;
using brackwin_core::kanban::KanbanColumn;
using brackwin_core::state::WorkspaceTab;
using testing::hex;
using testing::strings_under;
using Columns = std::vector<std::vector<std::string>>;

// The fixture opens one window on the kanban tab with workspace_neighbours as its table, where
// only render_kanban is the real renderer. Tests then work in a fixed round: change the store or
// send mouse events, advance the harness so that the window catches up, and only then look up
// elements by id or read the store back. An id carries positions, so kb-card/0/2 is the third card
// of the first column as last drawn, and it names another card once the cards move.
class KanbanView : public ::testing::Test {
 protected:
  // The neighbour table goes into the harness options before the window is opened, since the
  // window takes its table from there.
  void SetUp() override {
    auto n = testing::workspace_neighbours(h.calls);
    n.render_kanban = [](RootView& v, ui::Window&, RootCx& cx) { return planner::render_kanban_body(v, cx); };
    h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
    w = testing::open_workspace_tab(h, WorkspaceTab::Kanban);
    // The column titles as written in Korean; another language sets its own.
    h.with_view(w, [](RootView& v, RootCx& cx) {
      v.model.lang = brackwin_core::i18n::Lang::Korean;
      cx.notify();
    });
    h.advance(50);
  }
  RootView& view() { return h.view(w); }
  // Replaces the board: one column per list of titles, ids counted from 1.
  void board(const Columns& columns, std::vector<std::string> titles = {}) {
    // Starting from the default board keeps the default titles of the first three columns. The
    // resize then cuts the board or adds blank columns, so a test that wants a fourth column also
    // passes its title.
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      std::lock_guard lock(v.planner.store->mutex);
      auto& b = v.planner.store->store.kanban;
      b = KanbanBoard::default_board();
      b.columns.resize(columns.size());
      for (size_t c = 0; c < columns.size(); ++c) {
        // A list of titles shorter than the list of columns leaves the remaining columns with the
        // titles they have.
        if (c < titles.size()) b.columns[c].title = titles[c];
        b.columns[c].cards.clear();
        for (const auto& t : columns[c]) b.columns[c].cards.push_back({b.next_id++, t, std::nullopt});
      }
      cx.notify();
    });
    h.advance(50);
  }
  // Reads the titles back from the store, not from the screen, so a test sees what a drop or click
  // really changed. It takes the store's mutex itself, so call it with the mutex not held.
  Columns stored() {
    std::lock_guard lock(view().planner.store->mutex);
    Columns out;
    for (const auto& col : view().planner.store->store.kanban.columns) {
      out.emplace_back();
      for (const auto& card : col.cards) out.back().push_back(card.title);
    }
    return out;
  }
  // A missing element is recorded as a failure and gives the point (0, 0), so the test runs on
  // instead of reading through an empty result.
  ui::Point centre(const std::string& id) {
    auto e = w->find(id);
    EXPECT_TRUE(e) << id;
    return e ? e->bounds.center() : ui::Point{};
  }
  // Presses at `from`, drags to `to` and leaves the button held.
  void drag(ui::Point from, ui::Point to) {
    // The pointer first arrives with no button held, then presses, then makes two moves with the
    // left button reported as held. The middle point lies one pixel off the straight line: from
    // (100, 50) to (300, 50) it is (200, 51).
    w->dispatch_mouse_move(from, 0, {});
    w->dispatch_mouse_down(from, ui::MouseButton::Left, {});
    const ui::Point mid{(from.x + to.x) / 2, (from.y + to.y) / 2 + 1};
    w->dispatch_mouse_move(mid, ui::button_bit(ui::MouseButton::Left), {});
    w->dispatch_mouse_move(to, ui::button_bit(ui::MouseButton::Left), {});
    h.advance(50);
  }
  // Kept apart from drag so that a test can look at the window while the button is still down.
  void release(ui::Point at) {
    w->dispatch_mouse_up(at, ui::MouseButton::Left, {});
    h.advance(50);
  }
  void drag_drop(ui::Point from, ui::Point to) {
    drag(from, to);
    release(to);
  }

  testing::WindowHarness h;
  ui::Window* w = nullptr;
};

// Only the drawing translates the default titles. The number in brackets is the column's card
// count, zero throughout here.
TEST_F(KanbanView, DefaultColumnsShowInTheInterfaceLanguageAndStayStoredInKorean) {
  using brackwin_core::i18n::Lang;
  const struct {
    Lang lang;
    std::vector<std::string> titles;
  } rows[] = {
      {Lang::Korean, {"할 일 (0)", "진행 중 (0)", "완료 (0)", "Backlog (0)"}},
      {Lang::English, {"To do (0)", "In progress (0)", "Done (0)", "Backlog (0)"}},
      {Lang::German, {"Zu erledigen (0)", "In Arbeit (0)", "Erledigt (0)", "Backlog (0)"}},
  };
  // A fourth column named by the user keeps its name in every language.
  board({{}, {}, {}, {}}, {"할 일", "진행 중", "완료", "Backlog"});
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.lang.key()));
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      v.model.lang = row.lang;
      cx.notify();
    });
    h.advance(50);
    EXPECT_EQ(strings_under(*w, "kb-board"), row.titles);
  }
  // The last row left the window in German, so a translation written back to the store would show
  // here.
  std::lock_guard lock(view().planner.store->mutex);
  EXPECT_EQ(view().planner.store->store.kanban.columns[0].title, "할 일");
}

TEST_F(KanbanView, TheDefaultBoardHasThreeEqualColumns) {
  EXPECT_EQ(strings_under(*w, "kb-board"), (std::vector<std::string>{"할 일 (0)", "진행 중 (0)", "완료 (0)"}));
  std::vector<float> widths;
  for (int c = 0; c < 3; ++c) {
    const auto col = w->find("kb-col/" + std::to_string(c));
    ASSERT_TRUE(col);
    widths.push_back(col->bounds.width);
    ASSERT_TRUE(col->style.background);
    EXPECT_EQ(hex(*col->style.background), hex(theme(1)));
  }
  // The lower bound keeps three equally collapsed columns from passing as equal. The other two may
  // differ by a pixel for rounding.
  EXPECT_GT(widths[0], 100);
  EXPECT_NEAR(widths[1], widths[0], 1);
  EXPECT_NEAR(widths[2], widths[0], 1);
}

TEST_F(KanbanView, CardsShowTheirLabelStripe) {
  board({{"plain", "urgent"}, {}, {}});
  h.with_view(w, [](RootView& v, RootCx& cx) {
    std::lock_guard lock(v.planner.store->mutex);
    // Label 0 is a real label, the first entry of LABELS, and differs from having no label at all.
    v.planner.store->store.kanban.columns[0].cards[1].label = 0;
    cx.notify();
  });
  h.advance(50);
  // The strings come in drawing order: the title with its count of 2, then for each card its
  // title, right arrow and cross. The first column has nothing to its left, so no left arrow
  // appears.
  EXPECT_EQ(strings_under(*w, "kb-col/0"), (std::vector<std::string>{"할 일 (2)", "plain", "▶", "✕", "urgent", "▶", "✕"}));
  struct Case {
    const char* id;
    std::string stripe;
  };
  // A card without a label still has its two-pixel stripe, but in the card's own background
  // colour, so it does not stand out.
  for (const Case& c : {Case{"kb-card/0/0", hex(theme(4))}, Case{"kb-card/0/1", hex(ui::rgb(planner::LABELS[0].colour))}}) {
    const auto card = w->find(c.id);
    ASSERT_TRUE(card) << c.id;
    EXPECT_EQ(hex(*card->style.background), hex(theme(4))) << c.id;
    EXPECT_EQ(hex(*card->style.border_colour), c.stripe) << c.id;
    EXPECT_EQ(card->style.border_left, ui::px(2)) << c.id;
  }
}

// A drop on a card inserts before that card, counted after the dragged one is taken out. Dragging
// A onto C in A, B, C gives B, A, C, while B onto C changes nothing because B already stands just
// before C.
TEST_F(KanbanView, DropsMoveCardsBeforeACardOrToTheColumnEnd) {
  struct Case {
    const char* why;
    Columns start;
    std::string dragged;
    std::string target;  // a card or column id; "below" of a column: its empty area; "outside"
    Columns want;
  };
  const Case cases[] = {
      {"A on C", {{"A", "B", "C"}, {}, {}}, "kb-card/0/0", "kb-card/0/2", {{"B", "A", "C"}, {}, {}}},
      {"C on A", {{"A", "B", "C"}, {}, {}}, "kb-card/0/2", "kb-card/0/0", {{"C", "A", "B"}, {}, {}}},
      {"B on C, the card just below", {{"A", "B", "C"}, {}, {}}, "kb-card/0/1", "kb-card/0/2", {{"A", "B", "C"}, {}, {}}},
      {"A below the cards of its own column", {{"A", "B", "C"}, {}, {}}, "kb-card/0/0", "below kb-col/0",
       {{"B", "C", "A"}, {}, {}}},
      {"across columns onto the second card", {{"A"}, {}, {"x", "y"}}, "kb-card/0/0", "kb-card/2/1",
       {{}, {}, {"x", "A", "y"}}},
      {"onto an empty column's title", {{"A", "B"}, {}, {}}, "kb-card/0/1", "kb-col-title/1", {{"A"}, {"B"}, {}}},
      {"outside every column", {{"A", "B"}, {}, {}}, "kb-card/0/0", "outside", {{"A", "B"}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    board(c.start);
    const ui::Point from = centre(c.dragged);
    ui::Point to;
    if (c.target == "outside") {
      const auto col = w->find("kb-col/0")->bounds;
      to = {col.x - 4, col.center().y};  // the board's padding
    } else if (c.target.starts_with("below ")) {
      // The first six characters are the word below and its space, so the rest is the column's id.
      // Ten pixels above the column's bottom edge is clear of these short lists of cards.
      const auto col = w->find(c.target.substr(6))->bounds;
      to = {col.center().x, col.y + col.height - 10};
    } else if (c.target.starts_with("kb-card")) {
      // Released over the target's label dot: the drop is the card's, and the dot gets no click.
      to = centre("kb-label" + c.target.substr(7));
    } else {
      to = centre(c.target);
    }
    drag_drop(from, to);
    EXPECT_EQ(stored(), c.want);
    std::lock_guard lock(view().planner.store->mutex);
    // The cards start without labels and a click on a dot would set one, so an empty label on
    // every card shows that the release counted as a drop only.
    for (const auto& col : view().planner.store->store.kanban.columns) {
      for (const auto& card : col.cards) EXPECT_EQ(card.label, std::nullopt) << card.title;
    }
  }
}

TEST_F(KanbanView, ThePreviewShowsTheTitleUnderThePointer) {
  board({{"Write tests"}, {}, {}});
  const ui::Point to = centre("kb-col/1");
  // The button stays down here, because the preview exists only during the drag and is looked up
  // before the release.
  drag(centre("kb-card/0/0"), to);
  const auto preview = w->find("kb-drag-preview");
  ASSERT_TRUE(preview);
  EXPECT_EQ(strings_under(*w, "kb-drag-preview"), std::vector<std::string>{"Write tests"});
  EXPECT_EQ(hex(*preview->style.background), hex(theme(5)));
  release(to);
  EXPECT_FALSE(w->find("kb-drag-preview"));
  EXPECT_EQ(stored(), (Columns{{}, {"Write tests"}, {}}));
}

// The preview is the padded box around the title, at the pointer: as wide as a short
// title, and no wider than a card's width for a title of any length.
TEST_F(KanbanView, ThePreviewIsAsWideAsItsTitle) {
  const float rem = w->rem_size();
  // The two titles have 11 and 400,000 letters. Both must keep within 20 rem, with half a pixel of
  // slack, and the short one must also stay below 10 rem, which a preview of fixed full width
  // would fail.
  for (const std::string& title : {std::string("Write tests"), std::string(400'000, 'x')}) {
    SCOPED_TRACE(title.size());
    board({{title}, {}, {}});
    const ui::Point to = centre("kb-col/1");
    drag(centre("kb-card/0/0"), to);
    const auto preview = w->find("kb-drag-preview");
    ASSERT_TRUE(preview);
    EXPECT_NEAR(preview->bounds.x, to.x, 1);
    EXPECT_LE(preview->bounds.width, 20 * rem + 0.5f);
    if (title.size() < 20) {
      EXPECT_LT(preview->bounds.width, 10 * rem);
    }
    EXPECT_LT(preview->bounds.right(), float(w->size().width) - 1);
    release(to);
  }
}

// A title of one 400,000-letter word is cut inside its card: the arrows and the cross
// beside it look exactly as those of a card with a short title.
TEST_F(KanbanView, AHugeOneWordTitleStaysInsideItsCard) {
  board({{"short", std::string(400'000, 'w')}, {}, {}});
  for (const char* part : {"kb-r", "kb-del"}) {
    SCOPED_TRACE(part);
    const auto plain = w->find(std::string(part) + "/0/0");
    const auto huge = w->find(std::string(part) + "/0/1");
    ASSERT_TRUE(plain && huge);
    // The pixel comparison below shifts only vertically, so it needs both buttons at the same x.
    ASSERT_EQ(plain->bounds.x, huge->bounds.x);
    EXPECT_LE(w->find("kb-title/0/1")->bounds.right(), huge->bounds.x + 0.5f);
    // With the plain button at y 60 and the other at y 100, dy is 40, and each pixel is compared
    // with the one 40 rows lower.
    const int dy = int(huge->bounds.y - plain->bounds.y);
    for (int y = int(plain->bounds.y); y < int(plain->bounds.bottom()); ++y) {
      for (int x = int(plain->bounds.x); x < int(plain->bounds.right()); ++x) {
        ASSERT_EQ(w->pixel(x, y), w->pixel(x, y + dy)) << x << "," << y;
      }
    }
  }
}

TEST_F(KanbanView, ArrowsOnlyTowardsAnExistingColumn) {
  board({{"a"}, {"b"}, {"c"}});
  EXPECT_FALSE(w->find("kb-l/0/0"));
  EXPECT_TRUE(w->find("kb-r/0/0"));
  EXPECT_TRUE(w->find("kb-l/1/0"));
  EXPECT_TRUE(w->find("kb-r/1/0"));
  EXPECT_TRUE(w->find("kb-l/2/0"));
  EXPECT_FALSE(w->find("kb-r/2/0"));
  // A single column has no neighbour on either side, so its card keeps only the cross.
  board({{"only"}}, {"One"});
  EXPECT_EQ(strings_under(*w, "kb-board"), (std::vector<std::string>{"One (1)", "only", "✕"}));
  EXPECT_FALSE(w->find("kb-l/0/0"));
  EXPECT_FALSE(w->find("kb-r/0/0"));
}

TEST_F(KanbanView, ArrowsMoveToTheEndOfTheNeighbouringColumn) {
  board({{"a", "b", "c"}, {"x"}, {}});
  ASSERT_TRUE(h.click(w, "kb-r/0/0"));
  EXPECT_EQ(stored(), (Columns{{"b", "c"}, {"x", "a"}, {}}));
  // Positions have shifted after the first move: with a gone, index 1 of the first column is c,
  // not b.
  ASSERT_TRUE(h.click(w, "kb-r/0/1"));
  EXPECT_EQ(stored(), (Columns{{"b"}, {"x", "a", "c"}, {}}));
  ASSERT_TRUE(h.click(w, "kb-l/1/0"));
  EXPECT_EQ(stored(), (Columns{{"b", "x"}, {"a", "c"}, {}}));
}

TEST_F(KanbanView, LabelsCycleAndTheCrossDeletes) {
  board({{"a", "b"}, {}, {}});
  // The first click goes from no label to label 0, so six clicks reach label 5. The seventh,
  // below, returns to no label.
  for (int n = 0; n < 6; ++n) ASSERT_TRUE(h.click(w, "kb-label/0/1"));
  {
    std::lock_guard lock(view().planner.store->mutex);
    EXPECT_EQ(view().planner.store->store.kanban.columns[0].cards[1].label, std::optional<uint8_t>(5));
  }
  EXPECT_EQ(hex(*w->find("kb-card/0/1")->style.border_colour), hex(ui::rgb(planner::LABELS[5].colour)));
  ASSERT_TRUE(h.click(w, "kb-label/0/1"));
  {
    std::lock_guard lock(view().planner.store->mutex);
    EXPECT_EQ(view().planner.store->store.kanban.columns[0].cards[1].label, std::nullopt);
  }
  ASSERT_TRUE(h.click(w, "kb-del/0/0"));
  EXPECT_EQ(stored(), (Columns{{"b"}, {}, {}}));
}

// An agent moves a card after the board was drawn: the stale buttons and drags must not
// land on the card that now holds their position.
TEST_F(KanbanView, AnAgentsMoveMakesStaleButtonsAndDragsDoNothing) {
  // The run without the agent is the control: it shows that the same click and the same drag do
  // act when nothing has moved.
  for (const bool agent_moves : {false, true}) {
    SCOPED_TRACE(agent_moves ? "after the agent's move" : "without the agent");
    board({{"A", "B"}, {"x"}, {}});
    const ui::Point a = centre("kb-card/0/0");
    const ui::Point x = centre("kb-label/1/0");
    ws::WorkspaceTools tools(view().planner.store);
    // Moves A to the end of the second column through the store's tools. The harness is not
    // advanced afterwards, so the window still has the elements drawn for the old positions.
    auto move_a = [&] {
      if (!agent_moves) return;
      const auto out = tools.run("kanban_move", base::json::parse(R"({"column":0,"index":0,"delta":1})").value());
      ASSERT_FALSE(out.is_error) << out.text;
    };
    // A stale delete.
    move_a();
    // The click finds its button in both runs. After the agent's move B holds position (0, 0), and
    // neither it nor A may be deleted.
    ASSERT_TRUE(h.click(w, "kb-del/0/0"));
    EXPECT_EQ(stored(), agent_moves ? (Columns{{"B"}, {"x", "A"}, {}}) : (Columns{{"B"}, {"x"}, {}}));
    // A stale drag of the card first drawn at (0, 0).
    board({{"A", "B"}, {"x"}, {}});
    move_a();
    // The points a and x were measured on the first board, and they still fit because this board
    // has the same shape.
    drag_drop(a, x);
    EXPECT_EQ(stored(), agent_moves ? (Columns{{"B"}, {"x", "A"}, {}}) : (Columns{{"B"}, {"A", "x"}, {}}));
  }
}

TEST_F(KanbanView, LongColumnsBuildOnlyTheCardsInViewAndScrollOnTheirOwn) {
  std::vector<std::string> many;
  for (int i = 0; i < 600; ++i) many.push_back("c" + std::to_string(i));
  board({many, {"x"}, {}});
  // Counts the cards in the tree dump, which holds only the elements that were built. The search
  // resumes one character past each hit, so no card is counted twice.
  auto built = [&] {
    const std::string tree = w->dump_tree();
    size_t cards = 0;
    for (size_t at = tree.find("#kb-card/"); at != std::string::npos; at = tree.find("#kb-card/", at + 1)) ++cards;
    return cards;
  };
  EXPECT_TRUE(w->find("kb-card/0/0"));
  EXPECT_FALSE(w->find("kb-card/0/500"));
  EXPECT_LT(built(), 150u);
  EXPECT_EQ(strings_under(*w, "kb-col-title/0"), (std::vector<std::string>{"할 일 (600)"}));
  // The wheel over the first column scrolls it alone.
  const float other = centre("kb-card/1/0").y;
  const ui::Bounds cards = w->find("kb-cards/0")->bounds;
  w->dispatch_wheel(cards.center(), 0, -100, false, {});
  h.advance(50);
  EXPECT_FALSE(w->find("kb-card/0/0"));
  EXPECT_LT(built(), 150u);
  EXPECT_EQ(centre("kb-card/1/0").y, other);
  // A card in view there is dragged onto the other column's card.
  size_t k = 0;
  // Finds the first built card whose top lies below the top of the list area, passing over one
  // that is partly scrolled out.
  while (k < 600 && !(w->find("kb-card/0/" + std::to_string(k)) &&
                      w->find("kb-card/0/" + std::to_string(k))->bounds.y > cards.y)) {
    ++k;
  }
  // The last checks name the card after the dragged one, so card k + 1 has to exist.
  ASSERT_LT(k + 1, 600u);
  const std::string card = "kb-card/0/" + std::to_string(k);
  const float y = w->find(card)->bounds.y;
  drag_drop(centre(card), centre("kb-card/1/0"));
  const auto now = stored();
  EXPECT_EQ(now[1], (std::vector<std::string>{"c" + std::to_string(k), "x"}));
  EXPECT_EQ(now[0].size(), 599u);
  // The column's view stays where it was: the next card took the moved one's place.
  EXPECT_EQ(strings_under(*w, card)[0], "c" + std::to_string(k + 1));
  EXPECT_NEAR(w->find(card)->bounds.y, y, 0.5);
}

}  // namespace
}  // namespace brackwin
