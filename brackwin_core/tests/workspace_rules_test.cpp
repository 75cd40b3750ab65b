#include <gtest/gtest.h>

#include "brackwin_core/calendar.h"
#include "brackwin_core/kanban.h"
#include "brackwin_core/workspace.h"

namespace {

namespace wsr = brackwin_core::workspace;
namespace cal = brackwin_core::calendar;
using brackwin_core::i18n::Lang;
using brackwin_core::kanban::KanbanBoard;
using wsr::Hm;
using wsr::Ymd;

TEST(PlannerRules, ParseYmd) {
  struct Case {
    const char* text;
    std::optional<Ymd> want;
  };
  // The text is trimmed and cut at the first space, tab, "T" or "(", and what is left must be
  // three numbers joined by "-". Leading zeros and a plus sign are allowed, a minus sign is not.
  // The year must fit 32 signed bits, so 2147483648 fails. The day is checked against the month's
  // length, which is taken as 30 for year 300000: day 30 passes there and 31 does not.
  const Case cases[] = {
      {"2025-01-05", Ymd{2025, 1, 5}},
      {"  2025-01-05  ", Ymd{2025, 1, 5}},
      {"2025-01-05 (Sun)", Ymd{2025, 1, 5}},
      {"2025-01-05(Sun)", Ymd{2025, 1, 5}},
      {"2025-01-05T09:30", Ymd{2025, 1, 5}},
      {"2025-01-05\t09:30", Ymd{2025, 1, 5}},
      {"+2025-+1-+5", Ymd{2025, 1, 5}},
      {"2025-001-05", Ymd{2025, 1, 5}},
      {"25-1-5", Ymd{25, 1, 5}},
      {"2024-02-29", Ymd{2024, 2, 29}},
      {"2000-02-29", Ymd{2000, 2, 29}},
      {"300000-01-30", Ymd{300000, 1, 30}},
      {"300000-01-31", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2025-04-31", std::nullopt},
      {"2025-00-10", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-01-00", std::nullopt},
      {"2025/01/05", std::nullopt},
      {"2025-01", std::nullopt},
      {"2025-01-05-", std::nullopt},
      {"-2025-01-05", std::nullopt},
      {"2025--01-05", std::nullopt},
      {"2025-+-05", std::nullopt},
      {"2147483648-01-01", std::nullopt},
      {"2025-01-05\u00a0x", std::nullopt},  // other white space is no cut
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wsr::parse_ymd(c.text), c.want) << c.text;
}

TEST(PlannerRules, DaysInMonth) {
  struct Case {
    int32_t year;
    uint32_t month;
    uint32_t want;
  };
  // Nothing is rejected here: month 0 counts 31 days and month 13 counts 30. Beyond the supported
  // years the answer is 30 as well. December 262142 already falls back to 30, though January of
  // -262143 still gets its 31.
  const Case cases[] = {{2025, 0, 31},    {2025, 1, 31},      {2025, 2, 28},     {2024, 2, 29},
                        {1900, 2, 28},    {2025, 4, 30},      {2025, 12, 31},    {2025, 13, 30},
                        {262142, 12, 30}, {262142, 11, 30},   {300000, 1, 30},   {-262143, 1, 31},
                        {2147483647, 12, 30}};
  for (const auto& c : cases) EXPECT_EQ(cal::days_in_month(c.year, c.month), c.want) << c.year << "-" << c.month;
}

TEST(PlannerRules, ParseHm) {
  struct Case {
    const char* text;
    std::optional<Hm> want;
  };
  // Text after a space is ignored, but anything attached to the minutes spoils the time: "09:30
  // meeting" parses and "10:30pm" does not. Both numbers are required, and single digits are
  // enough.
  const Case cases[] = {
      {"23:59", Hm{23, 59}}, {"0:0", Hm{0, 0}},   {"9:5", Hm{9, 5}},     {"09:30 meeting", Hm{9, 30}},
      {"+9:+05", Hm{9, 5}},  {"24:00", std::nullopt}, {"12:60", std::nullopt}, {":30", std::nullopt},
      {"10:", std::nullopt}, {"1030", std::nullopt},  {"10:30:00", std::nullopt}, {"10:30pm", std::nullopt},
      {"10.30", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wsr::parse_hm(c.text), c.want) << c.text;
}

TEST(PlannerRules, SplitTodoInput) {
  using Out = std::pair<std::string, std::optional<std::string>>;
  struct Case {
    const char* text;
    Out want;
  };
  // The last "@" splits the text if a date follows it; otherwise the text stays whole. The due
  // part keeps its wording, including "morning", since only its beginning has to parse as a date.
  const Case cases[] = {
      {"pay rent @2025-02-01 morning", {"pay rent", "2025-02-01 morning"}},
      {"  pay @ 2025-02-01  ", {"pay", "2025-02-01"}},
      {"meet @ noon", {"meet @ noon", std::nullopt}},
      {"x @2025-13-01", {"x @2025-13-01", std::nullopt}},
      {"@2025-01-05", {"", "2025-01-05"}},
      {"a @2025-01-01 b @2025-01-02", {"a @2025-01-01 b", "2025-01-02"}},
      {"plain", {"plain", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(wsr::split_todo_input(c.text), c.want) << c.text;
}

TEST(PlannerRules, SplitEventInput) {
  using E = wsr::EventInput;
  struct Case {
    const char* text;
    std::optional<E> want;
  };
  // The date is kept as typed, while a valid time is rewritten with two digits each: "9:5" becomes
  // "09:05". A word that is no valid time stays in the title, as with "25:00 Stand-up". Without a
  // title there is no event, even when date and time are fine.
  const Case cases[] = {
      {"2025-01-05 9:5 Stand-up", E{"2025-01-05", "09:05", "Stand-up"}},
      {"2025-01-05 25:00 Stand-up", E{"2025-01-05", std::nullopt, "25:00 Stand-up"}},
      {"2025-1-5 x", E{"2025-1-5", std::nullopt, "x"}},
      {"2025-01-05T09:30 x", E{"2025-01-05T09:30", std::nullopt, "x"}},
      {"2025-01-05 Stand-up", E{"2025-01-05", std::nullopt, "Stand-up"}},
      {"2025-01-05\u300010:00\u3000Demo", E{"2025-01-05", "10:00", "Demo"}},
      {"2025-01-05 10:00", std::nullopt},
      {"2025-01-05", std::nullopt},
      {"2025-01-05    ", std::nullopt},
      {"x 2025-01-05 y", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wsr::split_event_input(c.text), c.want) << c.text;
}

TEST(PlannerRules, TodosDueOnAndNudges) {
  using brackwin_core::state::TodoItem;
  const std::vector<TodoItem> todos = {
      {"a", false, "2025-01-05", std::nullopt, 0}, {"b", true, "2025-1-5 (Sun)", std::nullopt, 0},
      {"c", false, std::nullopt, std::nullopt, 0}, {"d", false, "2025-01-06", std::nullopt, 0},
      {"e", false, "soon", std::nullopt, 0}};
  // The result holds positions in the list, not items. Dates are compared after parsing, so
  // "2025-1-5 (Sun)" matches; done items count too, and "soon" is skipped because it is no date.
  EXPECT_EQ(wsr::todos_due_on(todos, 2025, 1, 5), (std::vector<size_t>{0, 1}));

  // Times are minutes of the day. From 600 with a lead of 15, both ends are included: 600 gives 0
  // and 615 gives 15, while 599 and 616 drop out. Results are sorted by minutes left, and the two
  // at 610 keep their input order.
  const std::vector<wsr::NudgeCandidate> candidates = {
      {616, "late"}, {615, "edge"}, {610, "first"}, {599, "past"}, {600, "now"}, {610, "second"}};
  const std::vector<wsr::Nudge> want = {{"now", 0}, {"first", 10}, {"second", 10}, {"edge", 15}};
  EXPECT_EQ(wsr::due_nudges(600, candidates, 15), want);
  // 1439 is 23:59 and 5 is 00:05. Only six minutes lie between them across midnight, but the
  // search does not wrap into the next day.
  EXPECT_TRUE(wsr::due_nudges(1439, {{5, "tomorrow"}}, 15).empty());
}

TEST(PlannerRules, TodayUsesTheLocalCalendar) {
  // One instant feeds both sides, so a change of day during the test cannot make them differ.
  const auto now = std::chrono::system_clock::now();
  const time_t t = std::chrono::system_clock::to_time_t(now);
  struct tm local {};
  localtime_r(&t, &local);
  // localtime_r counts years from 1900 and months from 0.
  EXPECT_EQ(wsr::today_ymd(now), (Ymd{local.tm_year + 1900, static_cast<uint32_t>(local.tm_mon + 1),
                                      static_cast<uint32_t>(local.tm_mday)}));
}

TEST(PlannerRules, MonthGrid) {
  // Weeks start on Sunday and 0 marks an empty cell. February 2025 starts on a Saturday, so six
  // blanks, 28 days and one blank make 35 cells.
  std::vector<uint32_t> feb2025(6, 0);
  for (uint32_t d = 1; d <= 28; ++d) feb2025.push_back(d);
  feb2025.push_back(0);
  EXPECT_EQ(cal::month_grid(2025, 2), feb2025);
  const auto feb2015 = cal::month_grid(2015, 2);
  // February 2015 starts on a Sunday and has 28 days, so it fills four weeks with no blanks.
  ASSERT_EQ(feb2015.size(), 28u);
  EXPECT_EQ(feb2015.front(), 1u);
  // Six blanks and 31 days are 37 cells, rounded up to six full weeks.
  EXPECT_EQ(cal::month_grid(2025, 3).size(), 42u);  // 31 days from a Saturday
  EXPECT_EQ(cal::month_grid(1970, 1)[4], 1u);       // a Thursday
  EXPECT_EQ(cal::month_grid(2000, 1)[6], 1u);       // a Saturday
  EXPECT_EQ(cal::month_grid(-1, 1).size() % 7, 0u);
  EXPECT_TRUE(cal::month_grid(2025, 13).empty());
  EXPECT_TRUE(cal::month_grid(2025, 0).empty());
  EXPECT_TRUE(cal::month_grid(300000, 1).empty());
}

TEST(PlannerRules, MonthLabels) {
  struct Case {
    Lang lang;
    int32_t year;
    uint32_t month;
    const char* want;
  };
  // English names the month, with month 0 read as January and 13 shown as "?". The other languages
  // here print the number unchecked, either in the East Asian year and month form or as
  // month/year.
  const Case cases[] = {
      {Lang::English, 2025, 1, "January 2025"},     {Lang::English, 2025, 12, "December 2025"},
      {Lang::English, 2025, 0, "January 2025"},     {Lang::English, 2025, 13, "? 2025"},
      {Lang::Korean, 2025, 1, "2025년 1월"},        {Lang::Japanese, 2025, 1, "2025年 1月"},
      {Lang::ChineseSimplified, 2025, 1, "2025年 1月"}, {Lang::ChineseTraditional, 2025, 13, "2025年 13月"},
      {Lang::German, 2025, 1, "1/2025"},            {Lang::Thai, 2025, 13, "13/2025"},
  };
  for (const auto& c : cases) EXPECT_EQ(cal::month_label_i18n(c.lang, c.year, c.month), c.want) << c.want;
}

std::vector<std::string> titles(const KanbanBoard& board, size_t column) {
  std::vector<std::string> out;
  for (const auto& card : board.columns[column].cards) out.push_back(card.title);
  return out;
}

// A board with A to D in the first column. They get ids 1 to 4, which leaves next_id at 5; the
// move tests count on both.
KanbanBoard abcd() {
  KanbanBoard board = KanbanBoard::default_board();
  for (const char* t : {"A", "B", "C", "D"}) {
    board.columns[0].cards.push_back({board.next_id++, t, std::nullopt});
  }
  return board;
}

TEST(PlannerRules, MoveCardTo) {
  struct Case {
    size_t from_col, from_idx, to_col, to_idx;
    std::vector<std::string> want0;
    bool changed;
  };
  // The target index is counted before the card is taken out: moving A from 0 to 2 puts it ahead
  // of C, giving B A C D. An index past the end appends. Column 3 and card 4 do not exist, so
  // those moves change nothing.
  const Case cases[] = {
      {0, 0, 0, 2, {"B", "A", "C", "D"}, true},
      {0, 2, 0, 0, {"C", "A", "B", "D"}, true},
      {0, 1, 0, 99, {"A", "C", "D", "B"}, true},
      {0, 0, 1, 5, {"B", "C", "D"}, true},
      {0, 0, 3, 0, {"A", "B", "C", "D"}, false},
      {0, 4, 1, 0, {"A", "B", "C", "D"}, false},
  };
  for (const auto& c : cases) {
    KanbanBoard board = abcd();
    EXPECT_EQ(board.move_card_to(c.from_col, c.from_idx, c.to_col, c.to_idx), c.changed);
    EXPECT_EQ(titles(board, 0), c.want0);
    // Moving a card must not use up an id.
    EXPECT_EQ(board.next_id, 5u);
  }
}

TEST(PlannerRules, MoveCard) {
  struct Case {
    size_t column, index;
    int32_t step;
    bool changed;
  };
  // The step is a signed offset between columns. Step -4 from column 5 would land on column 1, but
  // the source column is missing, so it is refused. INT32_MIN has no positive counterpart in 32
  // bits and must be refused without overflowing.
  const Case cases[] = {{0, 0, 1, true},   {0, 3, 2, true},   {0, 0, -1, false}, {0, 0, 0, false},
                        {0, 4, 1, false},  {0, 0, 3, false},  {5, 0, -4, false}, {0, 0, INT32_MIN, false}};
  for (const auto& c : cases) {
    KanbanBoard board = abcd();
    const KanbanBoard before = board;
    EXPECT_EQ(board.move_card(c.column, c.index, c.step), c.changed) << c.column << c.index << c.step;
    if (!c.changed) {
      // A refused move must leave the whole board equal, not just the titles.
      EXPECT_EQ(board, before);
    }
  }
  KanbanBoard board = abcd();
  board.move_card(0, 1, 2);
  board.move_card(0, 0, 2);
  // Cards are appended to the target column, so B, moved first, stays ahead of A.
  EXPECT_EQ(titles(board, 2), (std::vector<std::string>{"B", "A"}));
  EXPECT_FALSE(board.move_card(2, 0, 1));  // the last column
  // A keeps its id of 1 after the move.
  EXPECT_EQ(board.columns[2].cards[1].id, 1u);
}

}  // namespace
