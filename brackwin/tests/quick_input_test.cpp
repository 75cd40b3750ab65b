// Enter in the workspace shell's input row: the line becomes a todo, a card of the
// first kanban column or a calendar event by the active view.

#include <gtest/gtest.h>

#include <thread>

#include "brackwin/tests/planner_support.h"
#include "brackwin_core/workspace_store.h"

namespace brackwin {
namespace {

namespace ws = brackwin_core::workspace_store;
using brackwin_core::state::Shell;
using brackwin_core::state::TodoItem;
using brackwin_core::state::WorkspaceTab;
using enum WorkspaceTab;

constexpr const char* kCalendarRefused =
    "Not added: write a date (YYYY-MM-DD), then an optional time (HH:MM) and a title";

class QuickInput : public ::testing::Test {
 protected:
  void SetUp() override {
    h.options.neighbours = std::make_shared<const Neighbours>(testing::workspace_neighbours(h.calls));
    w = h.open_main();
    h.with_view(w, [](RootView& v, RootCx&) {
      v.model.shell = Shell::Workspace;
      v.settings.signed_in = true;
      v.settings.onboarding = false;
    });
  }
  RootView& view() { return h.view(w); }
  ws::WorkspaceStore store() {
    std::lock_guard lock(view().planner.store->mutex);
    return view().planner.store->store;
  }
  void enter(WorkspaceTab tab, const std::string& draft, ui::KeyModifiers m = {}) {
    h.with_view(w, [&](RootView& v, RootCx&) {
      v.model.workspace_tab = tab;
      v.model.set_draft(draft);
      v.model.composer_insert(" ");  // some history, which a cleared draft drops
      v.model.composer_delete_backward();
    });
    h.key(w, "enter", m);
  }

  testing::RecordedEvents events;
  testing::WindowHarness h;
  ui::Window* w = nullptr;
};

TEST_F(QuickInput, EachViewReadsItsLineByThePlannerRules) {
  struct Case {
    WorkspaceTab tab;
    std::string draft;
    std::vector<TodoItem> todos;
    std::vector<ws::CalendarEvent> calendar;
    std::vector<std::string> cards;  // titles of the first column
    std::vector<std::string> events;
    // The reason shown below the input when the line added nothing and stays there.
    std::optional<std::string> refused = std::nullopt;
  };
  const Case cases[] = {
      {Todo, "pay rent @2025-02-01 morning", {{"pay rent", false, "2025-02-01 morning", std::nullopt, 0}}, {}, {},
       {R"(workspace.todo.add {"has_due":true})"}},
      // No such day: the whole line is the todo.
      {Todo, "Buy milk @2025-02-30", {{"Buy milk @2025-02-30", false, std::nullopt, std::nullopt, 0}}, {}, {},
       {R"(workspace.todo.add {"has_due":false})"}},
      // A due date without text adds nothing, yet the event is sent.
      {Todo, "@2025-03-01", {}, {}, {}, {R"(workspace.todo.add {"has_due":true})"},
       "Not added: the to-do has no text before its date"},
      // Nothing in a card's line is read.
      {Kanban, "  Fix login @2025-03-01 ", {}, {}, {"Fix login @2025-03-01"}, {"workspace.kanban.add {}"}},
      {Calendar, "2025-03-01 9:5 Stand-up", {}, {{"2025-03-01", "09:05", "Stand-up", std::nullopt}}, {},
       {R"(workspace.calendar.event_add {"has_time":true})"}},
      {Calendar, "2025-03-01 Review", {}, {{"2025-03-01", std::nullopt, "Review", std::nullopt}}, {},
       {R"(workspace.calendar.event_add {"has_time":false})"}},
      {Calendar, "2025-03-01", {}, {}, {}, {}, kCalendarRefused},
      {Calendar, "meeting tomorrow", {}, {}, {}, {}, kCalendarRefused},
      {Calendar, "tomorrow 14:00 Dentist", {}, {}, {}, {}, kCalendarRefused},
      // The dashboard takes no line: it stays, and the reason says where it could go.
      {Dashboard, "anything at all", {}, {}, {}, {},
       "Not added: the dashboard keeps no items — add it on To-Do, Kanban or Calendar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.draft);
    h.with_view(w, [](RootView& v, RootCx&) {
      std::lock_guard lock(v.planner.store->mutex);
      v.planner.store->store = {};
    });
    const uint64_t next_id = store().kanban.next_id;
    enter(c.tab, c.draft);
    const auto after = store();
    EXPECT_EQ(after.todos, c.todos);
    EXPECT_EQ(after.events, c.calendar);
    std::vector<std::string> titles;
    for (const auto& card : after.kanban.columns[0].cards) {
      titles.push_back(card.title);
      EXPECT_EQ(card.id, next_id);
    }
    EXPECT_EQ(titles, c.cards);
    EXPECT_EQ(after.kanban.next_id, next_id + c.cards.size());
    EXPECT_EQ(events.take(), c.events);
    h.advance(1);
    if (c.refused) {
      // A line that added nothing stays, with the reason below it.
      EXPECT_EQ(view().model.draft, c.draft);
      EXPECT_EQ(testing::strings_under(*w, "ws-input-notice"), std::vector<std::string>{*c.refused});
      continue;
    }
    // Every line that was added leaves an empty draft without history, and no reason.
    EXPECT_EQ(view().model.draft, "");
    EXPECT_EQ(view().model.draft_caret(), 0u);
    EXPECT_TRUE(view().model.draft_undo.empty());
    EXPECT_FALSE(w->find("ws-input-notice"));
  }
}

TEST_F(QuickInput, TheReasonIsInTheInterfaceLanguageAndGoesWithAnEdit) {
  h.with_view(w, [](RootView& v, RootCx&) { v.model.lang = brackwin_core::i18n::Lang::Korean; });
  enter(Calendar, "tomorrow 14:00 Dentist");
  h.advance(1);
  EXPECT_EQ(view().model.draft, "tomorrow 14:00 Dentist");
  EXPECT_EQ(testing::strings_under(*w, "ws-input-notice"),
            std::vector<std::string>{"추가하지 않음: 날짜(YYYY-MM-DD), 필요하면 시간(HH:MM), 그리고 제목을 적어 주세요"});
  // Once the line is changed the reason no longer speaks of it.
  h.with_view(w, [](RootView& v, RootCx& cx) {
    v.model.set_draft("2025-03-01 14:00 Dentist");
    cx.notify();
  });
  h.advance(1);
  EXPECT_FALSE(w->find("ws-input-notice"));
  h.key(w, "enter", {});
  EXPECT_EQ(view().model.draft, "");
  ASSERT_EQ(store().events.size(), 1u);
  EXPECT_EQ(store().events[0].title, "Dentist");
}

TEST_F(QuickInput, ABoardWithoutColumnsTakesNoCardButTheEventIsSent) {
  h.with_view(w, [](RootView& v, RootCx&) {
    std::lock_guard lock(v.planner.store->mutex);
    v.planner.store->store.kanban.columns.clear();
  });
  const uint64_t next_id = store().kanban.next_id;
  enter(Kanban, "card");
  EXPECT_EQ(store().kanban.next_id, next_id);
  EXPECT_TRUE(store().kanban.columns.empty());
  EXPECT_EQ(events.take(), std::vector<std::string>{"workspace.kanban.add {}"});
  // The card is not lost: it stays in the input with the reason.
  EXPECT_EQ(view().model.draft, "card");
  h.advance(1);
  EXPECT_EQ(testing::strings_under(*w, "ws-input-notice"),
            std::vector<std::string>{"Not added: the board has no column to take the card"});
}

TEST_F(QuickInput, ABlankLineDoesNothingAndKeepsItsSpaces) {
  for (auto tab : {Todo, Kanban, Calendar, Dashboard}) {
    const auto before = store();
    enter(tab, "\u3000 ");
    EXPECT_EQ(store(), before);
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(view().model.draft, "\u3000 ");
  }
}

TEST_F(QuickInput, ShiftEnterAddsLikeEnterAndTheTickSavesIt) {
  enter(Todo, "water plants", ui::KeyModifiers{.shift = true});
  ASSERT_EQ(store().todos.size(), 1u);
  EXPECT_EQ(store().todos[0].text, "water plants");
  EXPECT_EQ(view().model.draft, "");
  std::optional<ws::WorkspaceStore> on_disk;
  for (int i = 0; i < 400; ++i) {
    h.advance(50);
    on_disk = ws::load(view().planner.path);
    if (on_disk && on_disk->todos.size() == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(on_disk);
  ASSERT_EQ(on_disk->todos.size(), 1u);
  EXPECT_EQ(on_disk->todos[0].text, "water plants");
}

}  // namespace
}  // namespace brackwin
