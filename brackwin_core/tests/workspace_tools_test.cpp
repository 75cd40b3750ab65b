/*
 * Drives the planner tools by name with JSON arguments and checks the exact answer text and error
 * flag, then the store behind them. Each test makes a handle and gives it to WorkspaceTools; the
 * test and the tools share that store, so edits on either side are visible to the other. Most
 * checks go through run_table, whose rows run in order against one store, so a row can depend on
 * the rows before it.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "brackwin_core/workspace_store.h"
#include "testsupport/testsupport.h"

namespace {

namespace ws = brackwin_core::workspace_store;
using base::json::Json;

// The text must be valid JSON, since value() is taken without a check. The argument tables rely on
// this: their bad rows are well-formed JSON of the wrong shape.
Json j(const char* text) { return base::json::parse(text).value(); }

TEST(WorkspaceTools, DefsMatchTheGoldenFile) {
  ws::WorkspaceTools tools(ws::make_handle());
  // Definitions are collected in the order defs() returns them and compared as pretty-printed
  // text, so reordering the tools or rewording a description also means updating the golden file.
  Json all = Json::array();
  for (const auto& def : tools.defs()) {
    Json d = Json::object();
    d["name"] = def.name;
    d["description"] = def.description;
    d["parameters"] = def.parameters;
    all.push_back(std::move(d));
  }
  const auto golden =
      testsupport::read_file(testsupport::source_dir() / "brackwin_core/tests/data/workspace_tool_defs.json");
  EXPECT_EQ(base::json::pretty(all), golden);
  for (const auto& def : tools.defs()) {
    // Only the two list tools leave the store alone; any other definition has to be reported as
    // changing it, including one added later.
    EXPECT_EQ(ws::WorkspaceTools::changes_store(def.name),
              def.name != "kanban_list" && def.name != "calendar_list");
  }
}

struct Call {
  const char* name;
  const char* args;
  const char* text;
  bool is_error;
};

// A failed row is reported with its tool name and arguments, and the remaining rows still run.
// Later failures may therefore just follow from the first one.
void run_table(ws::WorkspaceTools& tools, const std::vector<Call>& calls) {
  for (const auto& c : calls) {
    const auto out = tools.run(c.name, j(c.args));
    EXPECT_EQ(out, (ws::WorkspaceToolOutput{c.text, c.is_error})) << c.name << " " << c.args;
  }
}

TEST(WorkspaceTools, KanbanAddAnswers) {
  auto handle = ws::make_handle();
  ws::WorkspaceTools tools(handle);
  // A blank title gets the column message, while a missing or non-string title gets the title
  // message. Accepted titles keep their spaces. A column given as the string "1" counts as absent,
  // so "S" goes to column 0. Tool names are case-sensitive.
  run_table(tools, {
                       {"kanban_add", R"({"column":5,"title":"x"})", "잘못된 column", true},
                       {"kanban_add", R"({"title":"  "})", "잘못된 column", true},
                       {"kanban_add", R"({"column":0})", "title 누락", true},
                       {"kanban_add", R"([1,2])", "title 누락", true},
                       {"kanban_add", R"({"title":7})", "title 누락", true},
                       {"kanban_add", R"({"title":"  T  "})", "카드 추가:   T  ", false},
                       {"kanban_add", R"({"column":"1","title":"S"})", "카드 추가: S", false},
                       {"kanban_add", R"({"column":2,"title":"U"})", "카드 추가: U", false},
                       {"Kanban_add", R"({})", "알 수 없는 워크스페이스 툴: Kanban_add", true},
                   });
  const auto& board = handle->store.kanban;
  ASSERT_EQ(board.columns[0].cards.size(), 2u);
  EXPECT_EQ(board.columns[0].cards[0], (ws::KanbanCard{1, "  T  ", std::nullopt}));
  EXPECT_EQ(board.columns[0].cards[1].title, "S");
  // Ids run across the whole board, not per column: T, S and U get 1, 2 and 3. The refused calls
  // used none up, which leaves next_id at 4.
  EXPECT_EQ(board.columns[2].cards[0].id, 3u);
  EXPECT_EQ(board.next_id, 4u);
}

TEST(WorkspaceTools, KanbanMoveReportsMovesThatDoNothing) {
  auto handle = ws::make_handle();
  ws::WorkspaceTools tools(handle);
  run_table(tools, {{"kanban_add", R"({"title":"A"})", "카드 추가: A", false},
                    {"kanban_add", R"({"column":1,"title":"B"})", "카드 추가: B", false},
                    {"kanban_add", R"({"column":2,"title":"C"})", "카드 추가: C", false}});
  // A copy, not a reference; a reference would compare the store with itself after the refused
  // moves.
  const ws::WorkspaceStore before = handle->store;
  // In order: past the last column, a fractional delta, before the first column, an index with no
  // card, and arguments that aren't an object.
  run_table(tools, {
                       {"kanban_move", R"({"column":2,"index":0,"delta":1})", "잘못된 column/index/delta", true},
                       {"kanban_move", R"({"column":0,"index":0,"delta":1.5})", "잘못된 column/index/delta", true},
                       {"kanban_move", R"({"column":0,"index":0,"delta":-1})", "잘못된 column/index/delta", true},
                       {"kanban_move", R"({"column":0,"index":1,"delta":1})", "잘못된 column/index/delta", true},
                       {"kanban_move", R"("x")", "잘못된 column/index/delta", true},
                   });
  EXPECT_EQ(handle->store, before);
  // A moved card goes to the end of its new column, so A lands below B at index 1, where the
  // second call picks it up. That delta is 2^32 + 1, and the expected result is a move of one
  // column.
  run_table(tools, {{"kanban_move", R"({"column":0,"index":0,"delta":1})", "이동 완료", false},
                    {"kanban_move", R"({"column":1,"index":1,"delta":4294967297})", "이동 완료", false}});
  // Null arguments are fine for a tool that needs none. The list shows A after C, confirming both
  // moves.
  EXPECT_EQ(tools.run("kanban_list", j("null")).text, "[할 일]\n  (없음)\n[진행 중]\n  0: B\n[완료]\n  0: C\n  1: A");
}

TEST(WorkspaceTools, CalendarAnswers) {
  auto handle = ws::make_handle();
  ws::WorkspaceTools tools(handle);
  const char* bad = "잘못된 날짜(YYYY-MM-DD)/시각(HH:MM) 또는 빈 제목";
  // One message covers a bad date, a bad time and a blank title; a missing date or title has its
  // own. A blank time makes an all-day event. With two events stored, index 2 is just past the
  // end, and 0.0 is refused for not being an integer.
  run_table(tools, {
                       {"calendar_list", "{}", "(이벤트 없음)", false},
                       {"calendar_add", R"({"date":"2025-03-14","time":"9:05","title":"Demo"})",
                        "이벤트 #0 추가: 2025-03-14 Demo", false},
                       {"calendar_add", R"({"date":"2025-03-14","time":"25:00","title":"x"})", bad, true},
                       {"calendar_add", R"({"date":"2025-02-30","title":"x"})", bad, true},
                       {"calendar_add", R"({"date":"2025-03-01","title":"  "})", bad, true},
                       {"calendar_add", R"({"title":"x"})", "date 누락", true},
                       {"calendar_add", R"({"date":"2025-03-01"})", "title 누락", true},
                       {"calendar_add", R"({"date":"2025-03-01","time":"  ","title":"all day"})",
                        "이벤트 #1 추가: 2025-03-01 all day", false},
                       {"calendar_remove", R"({"index":-1})", "잘못된 index", true},
                       {"calendar_remove", R"({"index":0.0})", "잘못된 index", true},
                       {"calendar_remove", R"({"index":2})", "잘못된 index", true},
                       {"calendar_remove", R"({})", "잘못된 index", true},
                       {"calendar_remove", R"({"index":0})", "이벤트 #0 삭제", false},
                   });
  // Removing event 0 moves "all day" down to index 0, so an index read before a removal may
  // afterwards point to a different event.
  ASSERT_EQ(handle->store.events.size(), 1u);
  EXPECT_EQ(handle->store.events[0], (ws::CalendarEvent{"2025-03-01", std::nullopt, "all day", std::nullopt}));
  ws::WorkspaceStore store;
  // Times are padded before they are stored: "9:5" becomes "09:05". Hour 24 is refused.
  ASSERT_TRUE(store.event_add_at("2025-03-14", "9:5", "Demo"));
  EXPECT_EQ(store.events[0].time, "09:05");
  EXPECT_FALSE(store.event_add_at("2025-03-14", "24:00", "x"));
}

TEST(WorkspaceTools, ListsOrderEventsByDateThenTime) {
  auto handle = ws::make_handle();
  // Stored in exactly the reverse of the listing order, so sorted positions can't be mistaken for
  // stored ones.
  handle->store.events = {{"2025-03-02", std::nullopt, "b", std::nullopt},
                          {"2025-03-01", "10:00", "a", std::nullopt},
                          {"2025-03-01", std::nullopt, "c", std::nullopt}};
  ws::WorkspaceTools tools(handle);
  // The printed number is the event's place in the store, the one calendar_remove takes, not its
  // line in the list. On the same date an event without a time comes before a timed one.
  EXPECT_EQ(tools.run("calendar_list", j("{}")),
            (ws::WorkspaceToolOutput{"2: 2025-03-01 c\n1: 2025-03-01 10:00 a\n0: 2025-03-02 b", false}));
  EXPECT_EQ(tools.run("kanban_list", j("{}")).text, "[할 일]\n  (없음)\n[진행 중]\n  (없음)\n[완료]\n  (없음)");
  // A board without columns lists as empty text, whereas an empty column still prints its heading
  // and a placeholder.
  handle->store.kanban.columns.clear();
  EXPECT_EQ(tools.run("kanban_list", j("{}")).text, "");
}

}  // namespace
