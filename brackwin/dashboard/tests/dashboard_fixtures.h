#pragma once
// Shared fixtures of the dashboard tests: the settings template as the dashboard's
// set-up writes it, a full admin API answer, a fixed clock and a project folder.

#include <time.h>

#include <chrono>
#include <string>

#include "testsupport/testsupport.h"

namespace dashboard_test {

// The commented template of ".brackwin/dashboard.local.toml".
inline const std::string kTemplate =
    "# 대시보드 데이터 소스 — 시크릿(커밋 금지, .gitignore 처리됨).\n"
    "# 각 프로젝트의 admin API + 내 관리자 토큰. dashboard.md/코드엔 절대 넣지 말 것.\n"
    "\n"
    "# [[project]]\n"
    "# name = \"ferrow\"\n"
    "# admin_url = \"https://admin.ferrow.example\"\n"
    "# auth = \"token\"            # token | apikey | login\n"
    "# token = \"여기에-내-토큰\"\n"
    "# metrics = [\"revenue\", \"users\", \"admin\"]\n";

// The template with its entry's "# " prefixes removed.
inline std::string uncommented(const std::string& text) {
  std::string out;
  size_t pos = 0;
  int line = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string l = text.substr(pos, end - pos);
    if (++line >= 4 && l.starts_with("# ")) l = l.substr(2);
    out += l + "\n";
    pos = end + 1;
  }
  return out;
}

// An answer with every member the cards read.
inline const std::string kFullAnswer = R"({
  "mrr": 123456, "totalRevenue": 987654, "activeSubscriptionsCount": 321,
  "totalPaymentsCount": 4567, "dataSource": "stripe",
  "todaySummary": {"subscribers": 12},
  "dailyRevenue": [{"revenue": 1250, "newSubscriptions": 2}, {"revenue": 3000, "newSubscriptions": 0},
                   {"revenue": 2200, "newSubscriptions": 5}]
})";

// Local noon (or another hour) of a date, read in the current TZ.
inline std::chrono::system_clock::time_point local_time(int y, int m, int d, int hour, int minute = 0) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&t));
}

// Sets TZ for one test and restores it.
class ScopedTz {
 public:
  explicit ScopedTz(const std::string& zone) : env_("TZ", zone) { tzset(); }
  ~ScopedTz() { tzset(); }

 private:
  testsupport::ScopedEnv env_;
};

// A project folder with a dashboard configuration of `url` and `token`.
inline std::string config_for(const std::string& url, const std::string& token, const std::string& name = "ferrow") {
  return "[[project]]\nname = \"" + name + "\"\nadmin_url = \"" + url + "\"\ntoken = \"" + token + "\"\n";
}

}  // namespace dashboard_test
