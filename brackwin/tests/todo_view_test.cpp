// The todo view: order, progress, chips, label dots, done rows, due dates, the row
// buttons, and clicks that arrive after the list changed under them.

#include "brackwin/planner/todo_view.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "brackwin/tests/planner_support.h"
#include "brackwin_core/workspace_store.h"
#include "ui/headless.h"

namespace brackwin {
namespace {

namespace ws = brackwin_core::workspace_store;
namespace planner = brackwin::planner;
using brackwin_core::state::Shell;
using brackwin_core::state::TodoItem;
using brackwin_core::state::WorkspaceTab;
using testing::hex;
using testing::local_noon;
using testing::strings_under;
using testing::texts_under;

TodoItem todo(std::string text, uint8_t priority, bool done = false, std::optional<std::string> due = std::nullopt) {
  return TodoItem{std::move(text), done, std::move(due), std::nullopt, priority};
}

class TodoView : public ::testing::Test {
 protected:
  void SetUp() override {
    h.options.neighbours = std::make_shared<const Neighbours>(testing::workspace_neighbours(h.calls));
    h.options.wall_clock = [] { return local_noon(2025, 3, 10); };
    w = h.open_main();
    h.with_view(w, [](RootView& v, RootCx& cx) {
      v.model.shell = Shell::Workspace;
      v.model.workspace_tab = WorkspaceTab::Todo;
      v.model.lang = brackwin_core::i18n::Lang::Korean;  // the texts as written; another language sets its own
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      cx.notify();
    });
  }
  RootView& view() { return h.view(w); }
  void todos(std::vector<TodoItem> list) {
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      std::lock_guard lock(v.planner.store->mutex);
      v.planner.store->store.todos = list;
      cx.notify();
    });
  }
  std::vector<TodoItem> stored() {
    std::lock_guard lock(view().planner.store->mutex);
    return view().planner.store->store.todos;
  }
  // The rows' store indices, top to bottom.
  std::vector<size_t> shown() {
    std::vector<std::pair<float, size_t>> rows;
    for (size_t i = 0; i < 16; ++i) {
      if (auto e = w->find("todo-text/" + std::to_string(i))) rows.emplace_back(e->bounds.y, i);
    }
    std::sort(rows.begin(), rows.end());
    std::vector<size_t> out;
    for (auto& r : rows) out.push_back(r.second);
    return out;
  }
  uint32_t centre_pixel(const std::string& id) {
    const auto b = w->find(id)->bounds;
    return w->pixel(static_cast<int>(b.x + b.width / 2), static_cast<int>(b.y + b.height / 2));
  }

  testing::WindowHarness h;
  ui::Window* w = nullptr;
};

TEST_F(TodoView, AnEmptyStoreShowsOnlyTheHeader) {
  EXPECT_EQ(strings_under(*w, "todo-body"), (std::vector<std::string>{"진행률 0/0", "완료 숨김"}));
  EXPECT_FALSE(w->find("todo-clear-done"));
}

TEST_F(TodoView, TheHeaderFollowsTheInterfaceLanguage) {
  using brackwin_core::i18n::Lang;
  todos({todo("a", 0), todo("b", 0, true)});
  const struct {
    Lang lang;
    std::vector<std::string> header;
  } rows[] = {
      {Lang::Korean, {"진행률 1/2", "완료 1개 삭제", "완료 숨김"}},
      {Lang::English, {"Progress 1/2", "Delete 1 done", "Hide done"}},
      {Lang::French, {"Progression 1/2", "Supprimer 1 terminées", "Masquer les terminées"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.lang.key()));
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      v.model.lang = row.lang;
      cx.notify();
    });
    h.advance(50);
    EXPECT_EQ(strings_under(*w, "todo-header"), row.header);
  }
}

TEST_F(TodoView, OpenBeforeDoneThenByPriorityInStoreOrder) {
  todos({todo("a", 2), todo("b", 0), todo("c", 1, true), todo("d", 1), todo("e", 2)});
  EXPECT_EQ(shown(), (std::vector<size_t>{3, 0, 4, 1, 2}));
  EXPECT_EQ(strings_under(*w, "todo-progress"), std::vector<std::string>{"진행률 1/5"});
  EXPECT_EQ(strings_under(*w, "todo-clear-done"), std::vector<std::string>{"완료 1개 삭제"});
  // A hand-edited priority above 3 sorts between P3 and none, or after none from 10.
  const std::vector<TodoItem> odd = {todo("n", 0), todo("x", 12), todo("p", 5), todo("q", 3)};
  EXPECT_EQ(planner::todo_order(odd, false), (std::vector<size_t>{3, 2, 0, 1}));
}

TEST_F(TodoView, PriorityChipsCycleThroughTheirColours) {
  todos({todo("t", 0)});
  const std::pair<std::string, std::string> cycle[] = {
      {"P1", hex(theme(16))}, {"P2", "#f5a623ff"}, {"P3", "#3e63ddff"}, {"·", hex(theme(9))}};
  EXPECT_EQ(texts_under(*w, "todo-pri/0")[0].color, hex(theme(9)));
  for (const auto& [text, colour] : cycle) {
    ASSERT_TRUE(h.click(w, "todo-pri/0"));
    ASSERT_EQ(texts_under(*w, "todo-pri/0").size(), 1u);
    EXPECT_EQ(texts_under(*w, "todo-pri/0")[0], (testing::DrawnText{text, colour}));
  }
  EXPECT_EQ(stored()[0].priority, 0);
}

TEST_F(TodoView, LabelDotsCycleThroughTheLabelColours) {
  todos({todo("t", 0)});
  const uint32_t hollow = centre_pixel("todo-label/0");
  const auto dot = w->find("todo-label/0")->bounds;
  EXPECT_EQ(dot.width, 11);
  EXPECT_EQ(dot.height, 11);
  for (size_t n = 0; n < planner::LABELS.size(); ++n) {
    ASSERT_TRUE(h.click(w, "todo-label/0"));
    ui::headless::move_to(*w, ui::Point{1, 1});
    h.advance(50);
    EXPECT_EQ(stored()[0].label, std::optional<uint8_t>(n));
    EXPECT_EQ(centre_pixel("todo-label/0"), (planner::LABELS[n].colour << 8) | 0xff) << n;
  }
  ASSERT_TRUE(h.click(w, "todo-label/0"));
  EXPECT_EQ(stored()[0].label, std::nullopt);
  ui::headless::move_to(*w, ui::Point{1, 1});
  h.advance(50);
  EXPECT_EQ(centre_pixel("todo-label/0"), hollow);
  // A number beyond the table is drawn hollow and goes back to none.
  todos({TodoItem{"t", false, std::nullopt, uint8_t{9}, 0}});
  EXPECT_EQ(centre_pixel("todo-label/0"), hollow);
  EXPECT_EQ(planner::next_label(uint8_t{9}), std::nullopt);
}

TEST_F(TodoView, DoneTodosAreTickedStruckAndCanBeHidden) {
  todos({todo("open", 0), todo("finished", 0, true)});
  EXPECT_EQ(strings_under(*w, "todo-check/1"), std::vector<std::string>{"✓"});
  EXPECT_EQ(hex(*w->find("todo-check/1")->style.background), hex(theme(14)));
  EXPECT_TRUE(strings_under(*w, "todo-check/0").empty());
  EXPECT_EQ(texts_under(*w, "todo-text/1")[0].color, hex(theme(9)));
  EXPECT_TRUE(w->find("todo-text/1")->text_style.strikethrough.value_or(false));
  EXPECT_EQ(texts_under(*w, "todo-text/0")[0].color, hex(theme(7)));
  EXPECT_FALSE(w->find("todo-text/0")->text_style.strikethrough.value_or(false));

  ASSERT_TRUE(h.click(w, "todo-hide-done"));
  EXPECT_EQ(shown(), std::vector<size_t>{0});
  EXPECT_EQ(strings_under(*w, "todo-progress"), std::vector<std::string>{"진행률 1/2"});
  EXPECT_EQ(strings_under(*w, "todo-hide-done"), std::vector<std::string>{"완료 보기"});
  // Ticking one done while hidden takes its row away at once; the count keeps it.
  ASSERT_TRUE(h.click(w, "todo-check/0"));
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(strings_under(*w, "todo-progress"), std::vector<std::string>{"진행률 2/2"});
  ASSERT_TRUE(h.click(w, "todo-hide-done"));
  EXPECT_EQ(shown(), (std::vector<size_t>{0, 1}));

  // The choice is the window's alone and never saved: a new window shows done todos.
  ASSERT_TRUE(h.click(w, "todo-hide-done"));
  auto* other = h.open_new(std::nullopt);
  EXPECT_FALSE(h.view(other).model.todo_hide_done);

  ASSERT_TRUE(h.click(w, "todo-clear-done"));
  EXPECT_TRUE(stored().empty());
}

TEST_F(TodoView, OnlyOpenTodosPastTheirDayAreOverdue) {
  todos({todo("late", 0, false, "2025-03-09"), todo("late but done", 0, true, "2025-03-09"),
         todo("today", 0, false, "2025-03-10"), todo("vague", 0, false, "next week")});
  EXPECT_EQ(texts_under(*w, "todo-due/0")[0], (testing::DrawnText{"📅 2025-03-09", hex(theme(16))}));
  EXPECT_EQ(texts_under(*w, "todo-due/1")[0].color, hex(theme(9)));
  EXPECT_EQ(texts_under(*w, "todo-due/2")[0].color, hex(theme(9)));
  EXPECT_EQ(texts_under(*w, "todo-due/3")[0], (testing::DrawnText{"📅 next week", hex(theme(9))}));
}

TEST_F(TodoView, DeletingTheSecondRowDeletesThatRowsTodo) {
  todos({todo("none", 0), todo("first", 1)});
  ASSERT_EQ(shown(), (std::vector<size_t>{1, 0}));
  ASSERT_TRUE(h.click(w, "todo-del/0"));  // the second row shown
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].text, "first");
}

// The list reordered between the render and the click: the click was meant for the
// todo drawn, not for whatever now holds its index.
TEST_F(TodoView, AClickOnARowReorderedByAReloadChangesNothing) {
  todos({todo("keep me", 0), todo("delete me", 0)});
  // Saved by the tick, so that a change on disk is taken in.
  for (int i = 0; i < 400 && view().planner.snapshot.todos.size() != 2; ++i) {
    h.advance(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(view().planner.snapshot.todos.size(), 2u);
  const TodoItem drawn = stored()[1];

  // Another process writes the todos in the other order; the tick reloads them.
  auto theirs = view().planner.snapshot;
  std::swap(theirs.todos[0], theirs.todos[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a new modification time
  ASSERT_TRUE(ws::save(view().planner.path, theirs).ok());
  for (int i = 0; i < 400 && stored() != theirs.todos; ++i) {
    h.advance(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(stored(), theirs.todos);
  h.with_view(w, [&](RootView& v, RootCx& cx) { planner::on_todo_delete_click(v, 1, drawn, cx); });
  EXPECT_EQ(stored(), theirs.todos);
  // Without the reload the same click deletes its todo.
  h.with_view(w, [&](RootView& v, RootCx& cx) { planner::on_todo_delete_click(v, 0, drawn, cx); });
  EXPECT_EQ(stored(), std::vector<TodoItem>{theirs.todos[1]});

  // The same through the pointer: the row drawn before the store changed.
  todos({todo("a", 0), todo("b", 0)});
  const auto centre = ui::headless::center_of(*w, "todo-del/1");
  ASSERT_TRUE(centre);
  {
    std::lock_guard lock(view().planner.store->mutex);
    view().planner.store->store.todos = {todo("b", 0), todo("a", 0)};
  }
  ui::headless::click(*w, *centre);
  EXPECT_EQ(stored().size(), 2u);
}

}  // namespace
}  // namespace brackwin
