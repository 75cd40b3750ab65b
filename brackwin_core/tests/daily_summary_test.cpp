// The daily commit summary: types, their order, the blank subjects and the text.

#include <algorithm>
#include <gtest/gtest.h>

#include "brackwin_core/daily.h"

namespace {

using brackwin_core::daily::summarize_commits;
using brackwin_core::i18n::Lang;
using Counts = std::vector<std::pair<std::string, uint64_t>>;

TEST(DailySummary, CountsAndText) {
  struct Case {
    const char* why;
    std::vector<std::string> subjects;
    Counts counts;
    const char* text;  // null: not checked
  };
  const Case cases[] = {
      {"the usual mix, subjects in input order",
       {"feat: a", "fix: b", "feat(ui): c"},
       {{"feat", 2}, {"fix", 1}},
       "오늘 커밋 3건 · feat 2 · fix 1\n- feat: a\n- fix: b\n- feat(ui): c"},
      {"ties go by type in byte order, the other type last",
       {"chore: x", "WIP y", "build: z"},
       {{"build", 1}, {"chore", 1}, {"기타", 1}},
       "오늘 커밋 3건 · build 1 · chore 1 · 기타 1\n- chore: x\n- WIP y\n- build: z"},
      {"case folds together", {"FEAT: x", "feat: y"}, {{"feat", 2}}, nullptr},
      {"an empty description is still typed; a bare colon is not", {"feat:", ":"}, {{"feat", 1}, {"기타", 1}}, nullptr},
      {"breaking marks and spaces before the colon", {"fix!: drop flag", "docs : typo"}, {{"docs", 1}, {"fix", 1}},
       nullptr},
      {"no conventional type",
       {"WIP login", "feat-ui: x", "rc1: release", "(scope): x", "Merge x"},
       {{"기타", 5}},
       nullptr},
      {"blank subjects are neither counted nor listed",
       {"  ", "", "fix:  b  ", "\t"},
       {{"fix", 1}},
       "오늘 커밋 1건 · fix 1\n- fix:  b"},
      {"only blank subjects", {"", " ", "\t"}, {}, "오늘 커밋 없음"},
      {"nothing at all", {}, {}, "오늘 커밋 없음"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto s = summarize_commits(c.subjects, Lang::Korean);
    EXPECT_EQ(s.counts, c.counts);
    uint64_t total = 0;
    for (const auto& [type, n] : c.counts) total += n;
    EXPECT_EQ(s.total, total);
    if (c.text) {
      EXPECT_EQ(s.text, c.text);
    }
  }
}

TEST(DailySummary, TextFollowsTheInterfaceLanguage) {
  // The counts stay the same whatever the language; only the text changes.
  const std::vector<std::string> subjects = {"feat: a", "WIP b"};
  const struct {
    Lang lang;
    const char* text;
    const char* nothing;
  } cases[] = {
      {Lang::Korean, "오늘 커밋 2건 · feat 1 · 기타 1\n- feat: a\n- WIP b", "오늘 커밋 없음"},
      {Lang::English, "2 commits today · feat 1 · other 1\n- feat: a\n- WIP b", "No commits today"},
      {Lang::German, "2 Commits heute · feat 1 · sonstige 1\n- feat: a\n- WIP b", "Heute keine Commits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang.key()));
    const auto s = summarize_commits(subjects, c.lang);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.counts, (Counts{{"feat", 1}, {"기타", 1}}));
    EXPECT_EQ(summarize_commits({}, c.lang).text, c.nothing);
  }
}

// A day of thousands of commits lists the first ones and says how many more there were,
// each subject cut to a line's worth; every commit is still counted.
TEST(DailySummary, TheListIsBounded) {
  using brackwin_core::daily::kListedSubjects;
  using brackwin_core::daily::kSubjectBytes;
  std::vector<std::string> subjects(kListedSubjects + 5, "fix: x");
  subjects[0] = "feat: " + std::string(kSubjectBytes * 10, 'y');
  const auto s = summarize_commits(subjects, Lang::Korean);
  EXPECT_EQ(s.total, kListedSubjects + 5);
  EXPECT_EQ(s.counts, (Counts{{"fix", kListedSubjects + 4}, {"feat", 1}}));
  const size_t lines = static_cast<size_t>(std::count(s.text.begin(), s.text.end(), '\n')) + 1;
  EXPECT_EQ(lines, 1 + kListedSubjects + 1);
  EXPECT_TRUE(s.text.ends_with("\n- fix: x\n… 외 5건")) << s.text.substr(s.text.size() - 40);
  const std::string first = "- feat: " + std::string(kSubjectBytes - 6, 'y') + "…\n";
  EXPECT_NE(s.text.find(first), std::string::npos);

  // Commits whose subjects were not read are counted in the total and among the more,
  // by no type; the list reads as it does when they are.
  const std::vector<std::string> listed(subjects.begin(), subjects.begin() + kListedSubjects);
  const auto bounded = summarize_commits(listed, Lang::Korean, 5);
  EXPECT_EQ(bounded.total, kListedSubjects + 5);
  EXPECT_EQ(bounded.counts, (Counts{{"fix", kListedSubjects - 1}, {"feat", 1}}));
  EXPECT_EQ(bounded.text.substr(bounded.text.find('\n')), s.text.substr(s.text.find('\n')));
}

}  // namespace
