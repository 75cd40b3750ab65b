#pragma once
// The admin API answer the dashboard fixtures show, shared with the test that compares
// the fixtures' pictures with the probe's render of the same answer.

#include <string_view>

namespace bwview {

inline constexpr std::string_view kDashAnswer = R"({
  "mrr": 123400, "totalRevenue": 345600, "activeSubscriptionsCount": 321,
  "totalPaymentsCount": 1874, "dataSource": "stripe",
  "todaySummary": {"subscribers": 12},
  "dailyRevenue": [{"revenue": 98000, "newSubscriptions": 3}, {"revenue": 120000, "newSubscriptions": 5},
                   {"revenue": 87000, "newSubscriptions": 1}, {"revenue": 143000, "newSubscriptions": 8},
                   {"revenue": 131000, "newSubscriptions": 4}, {"revenue": 160000, "newSubscriptions": 6},
                   {"revenue": 152000, "newSubscriptions": 2}]
})";

}  // namespace bwview
