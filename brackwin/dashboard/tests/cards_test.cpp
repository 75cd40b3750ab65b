// The six cards from an admin API answer, the number displays and thousands grouping.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "brackwin/dashboard/dashboard.h"
#include "brackwin/dashboard/tests/dashboard_fixtures.h"

namespace {

namespace dash = brackwin::dashboard;
using base::json::Json;

// Turns small JSON answers into the dashboard's six widgets and checks their kind, order, shown
// text, chart series and tag. `parsed` supplies the Json that `dash::cards` takes, and `values`
// reads the shown texts back in card order, so one matcher checks position and text together.
// Later tests call the rounding and grouping helpers directly at the edges of int64. The last ones
// check how a status, a body or a failure reason becomes a Dashboard, with its message masked and
// translated.
Json parsed(std::string_view text) {
  auto j = base::json::parse(text);
  EXPECT_TRUE(j.ok()) << text;
  // After a failed parse the test goes on with a default Json; the expectation above has already
  // recorded the failure.
  return j.ok() ? *j : Json();
}

std::vector<std::string> values(const std::vector<dash::Widget>& ws) {
  std::vector<std::string> out;
  for (const auto& w : ws) out.push_back(dash::value_of(w));
  return out;
}

TEST(DashboardCards, AFullAnswerGivesSixCardsInOrder) {
  const auto ws = dash::cards(parsed(dashboard_test::kFullAnswer));
  ASSERT_EQ(ws.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<dash::Line>(ws[0]));
  EXPECT_TRUE(std::holds_alternative<dash::Line>(ws[1]));
  EXPECT_TRUE(std::holds_alternative<dash::Stat>(ws[2]));
  EXPECT_TRUE(std::holds_alternative<dash::Bars>(ws[3]));
  EXPECT_TRUE(std::holds_alternative<dash::Stat>(ws[4]));
  EXPECT_TRUE(std::holds_alternative<dash::Stat>(ws[5]));
  std::vector<std::string> labels;
  for (const auto& w : ws) labels.push_back(dash::label_of(w));
  EXPECT_THAT(labels, ::testing::ElementsAre("MRR", "매출(30일)", "활성 구독", "신규 구독(30일)", "결제 건수(30일)",
                                             "오늘 구독자"));
  // Money members are divided by 100 and rounded: 123456 gives 1234.56, shown as $1,235. The
  // fourth value is the sum over the days, 2 + 0 + 5 = 7.
  EXPECT_THAT(values(ws), ::testing::ElementsAre("$1,235", "$9,877", "321", "7", "4,567", "12"));
  EXPECT_EQ(std::get<dash::Line>(ws[0]).tag, "Stripe");
  EXPECT_EQ(std::get<dash::Line>(ws[1]).tag, std::nullopt);
  // Daily revenue is divided by 100 too, but not rounded: 1250 becomes 12.5.
  EXPECT_THAT(std::get<dash::Line>(ws[0]).series, ::testing::ElementsAre(12.5, 30, 22));
  // Both line cards draw the same daily revenue, though their figures come from different members.
  EXPECT_EQ(std::get<dash::Line>(ws[1]).series, std::get<dash::Line>(ws[0]).series);
  EXPECT_THAT(std::get<dash::Bars>(ws[3]).series, ::testing::ElementsAre(2, 0, 5));
}

TEST(DashboardCards, ValuesFromOddAnswers) {
  struct Case {
    const char* body;
    // Index into the six cards; each body is judged by this one card.
    size_t card;
    std::string value;
  };
  // A money member of the wrong type counts as 0, while a plain count of the wrong type shows a
  // dash. The sign follows the dollar: -150 is -1.5, rounds away from zero to -2 and reads "$-2".
  // Daily sign-ups of 0.5 and 1 add up to 1.5 and show as 2. `subscribers` counts only inside
  // `todaySummary`.
  const Case cases[] = {
      {R"({"mrr": 123456})", 0, "$1,235"},
      {R"({"mrr": 50})", 0, "$1"},  // half away from zero
      {R"({"mrr": -150})", 0, "$-2"},
      {R"({"mrr": 1e300})", 0, "$9,223,372,036,854,775,807"},
      {R"({"mrr": -1e300})", 0, "$-9,223,372,036,854,775,808"},
      {R"({"mrr": "5000"})", 0, "$0"},
      {R"({"totalRevenue": null})", 1, "$0"},
      {R"({"activeSubscriptionsCount": 12.5})", 2, "13"},
      {R"({"activeSubscriptionsCount": "12"})", 2, "—"},
      {R"({"activeSubscriptionsCount": null})", 2, "—"},
      {R"({"activeSubscriptionsCount": true})", 2, "—"},
      {R"({"activeSubscriptionsCount": 1e30})", 2, "9,223,372,036,854,775,807"},
      {R"({"dailyRevenue": [{"newSubscriptions": 0.5}, {"newSubscriptions": 1}]})", 3, "2"},
      {R"({"dailyRevenue": {"newSubscriptions": 3}})", 3, "0"},
      {R"({"totalPaymentsCount": 1234567})", 4, "1,234,567"},
      {R"({"todaySummary": 5})", 5, "—"},
      {R"({"todaySummary": {"subscribers": 3}})", 5, "3"},
      {R"({"subscribers": 3})", 5, "—"},
  };
  for (const auto& c : cases) {
    const auto ws = dash::cards(parsed(c.body));
    // Stops the test before `ws[c.card]` could index past the end.
    ASSERT_EQ(ws.size(), 6u);
    EXPECT_EQ(dash::value_of(ws[c.card]), c.value) << c.body;
  }
}

TEST(DashboardCards, AnAnswerThatIsNotAnObject) {
  const auto ws = dash::cards(parsed("[]"));
  // The money cards and the daily sum fall back to zero; the three plain counts have no number to
  // show and give a dash.
  EXPECT_THAT(values(ws), ::testing::ElementsAre("$0", "$0", "—", "0", "—", "—"));
  EXPECT_TRUE(std::get<dash::Line>(ws[0]).series.empty());
  EXPECT_TRUE(std::get<dash::Line>(ws[1]).series.empty());
  EXPECT_TRUE(std::get<dash::Bars>(ws[3]).series.empty());
  EXPECT_EQ(std::get<dash::Line>(ws[0]).tag, "Est.");
}

TEST(DashboardCards, DailyElementsThatAreNotObjectsCountAsZero) {
  const auto ws = dash::cards(parsed(R"({"dailyRevenue": [{"revenue":1250,"newSubscriptions":2}, 5, {}]})"));
  // An element that is no object, or lacks the member, still takes its place as 0, so the series
  // keeps one point for each array element.
  EXPECT_THAT(std::get<dash::Line>(ws[0]).series, ::testing::ElementsAre(12.5, 0, 0));
  EXPECT_THAT(std::get<dash::Bars>(ws[3]).series, ::testing::ElementsAre(2, 0, 0));
  EXPECT_EQ(dash::value_of(ws[3]), "2");
}

TEST(DashboardCards, TheTagReadsTheSourceExactly) {
  // The match is case-sensitive and wants a string; another value gives "Est.".
  EXPECT_EQ(std::get<dash::Line>(dash::cards(parsed(R"({"dataSource":"stripe"})"))[0]).tag, "Stripe");
  EXPECT_EQ(std::get<dash::Line>(dash::cards(parsed(R"({"dataSource":"Stripe"})"))[0]).tag, "Est.");
  EXPECT_EQ(std::get<dash::Line>(dash::cards(parsed(R"({"dataSource":1})"))[0]).tag, "Est.");
}

TEST(DashboardCards, Grouping) {
  // The sign must not count as a digit, or -999 would gain a comma. The smallest int64 has no
  // positive counterpart, so grouping cannot simply negate the number first.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {-1234, "-1,234"},
      {-999, "-999"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
      {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(dash::group(n), text) << n;
}

TEST(DashboardCards, RoundingSaturates) {
  // Halves go away from zero. 9.3e18 lies just past the largest int64, about 9.22e18, and
  // converting such a double directly would be undefined behaviour, so the limits are returned
  // instead.
  const std::pair<double, int64_t> cases[] = {
      {0.5, 1},
      {-0.5, -1},
      {2.4999, 2},
      {9.3e18, std::numeric_limits<int64_t>::max()},
      {-9.3e18, std::numeric_limits<int64_t>::min()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()},
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [x, n] : cases) EXPECT_EQ(dash::round_saturating(x), n) << x;
}

TEST(DashboardAnswer, StatusAndBodyDecideTheShape) {
  const dash::Cfg entry{"ferrow", "https://a.example", "tok-1"};
  // The status decides first: the body is a complete answer, yet 401 still gives only the error.
  EXPECT_EQ(dash::from_answer(entry, 401, dashboard_test::kFullAnswer).message, "admin API 오류: HTTP 401");
  EXPECT_THAT(dash::from_answer(entry, 200, "{} x").message.value_or(""),
              ::testing::StartsWith("admin API 오류: Failed to read JSON: "));
  const auto d = dash::from_answer(entry, 200, dashboard_test::kFullAnswer);
  EXPECT_EQ(d, (dash::Dashboard{"ferrow", dash::cards(parsed(dashboard_test::kFullAnswer)), std::nullopt, false}));
}

// The loader's own reasons read in the window's language; a reason it did not write
// (the network's) stays as it came, after the translated frame.
TEST(DashboardAnswer, TheLoadersOwnReasonsReadInTheWindowsLanguage) {
  using brackwin_core::i18n::Lang;
  const dash::Cfg entry{"ferrow", "https://admin.test", "t0k"};
  // The tail of this message is the JSON reader's own text, so the message is produced here rather
  // than typed into the table.
  const std::string unreadable = *dash::from_answer(entry, 200, "{").message;
  struct Row {
    std::string stored;
    std::string german;
  };
  const Row rows[] = {
      {"admin API 오류: response body over 16 MiB", "Fehler der admin API: Antworttext größer als 16 MiB"},
      {"admin API 오류: more than 4 redirects", "Fehler der admin API: mehr als 4 Weiterleitungen"},
      {"admin API 오류: redirect from https to http refused",
       "Fehler der admin API: Weiterleitung von https auf http abgelehnt"},
      {"admin API 오류: Operation timed out: no complete answer for 15000 ms",
       "Fehler der admin API: Zeitüberschreitung: keine vollständige Antwort innerhalb von 15000 ms"},
      {"admin API 오류: Couldn't resolve host name", "Fehler der admin API: Couldn't resolve host name"},
  };
  // `shown` takes the stored Korean message and translates both frame and reason; the figure 15000
  // is carried over into the German text.
  for (const Row& row : rows) EXPECT_EQ(dash::shown(Lang::German, row.stored), row.german) << row.stored;
  EXPECT_THAT(dash::shown(Lang::German, unreadable),
              ::testing::StartsWith("Fehler der admin API: JSON konnte nicht gelesen werden: "));
}

TEST(DashboardAnswer, TheTokenIsMaskedInEveryReason) {
  struct Case {
    const char* why;
    std::string token;
    std::string reason;
    std::string message;
  };
  // The mask must not itself contain the token: "a*b" and "**" pass over the stars and get "###".
  // With token "**", the reason "***" loses its first two stars and keeps one, giving "###*". When
  // no mask character is usable, the token is cut out. Masking runs over the joined message, so
  // the token "API" also changes the prefix.
  const std::vector<Case> cases = {
      {"each occurrence", "tok-1", "x tok-1 y tok-1", "admin API 오류: x *** y ***"},
      {"a token with a star gets another mask", "a*b", "[a*b]", "admin API 오류: [###]"},
      {"stars left over spell no token", "**", "***", "admin API 오류: ###*"},
      {"a token of every mask character is removed", "*#~", "x*#~*#~y", "admin API 오류: xy"},
      {"the fixed prefix is no exception", "API", "HTTP 500", "admin *** 오류: HTTP 500"},
      {"no occurrence", "tok-1", "HTTP 401", "admin API 오류: HTTP 401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto d = dash::failed(dash::Cfg{"p", "https://a.example", c.token}, c.reason);
    EXPECT_EQ(d.name, "p");
    EXPECT_EQ(d.message, c.message);
    EXPECT_FALSE(d.needs_setup);
  }
}

}  // namespace
