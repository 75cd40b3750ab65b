#pragma once
// The daily commit summary: today's commit subjects counted by conventional-commit
// type ("feat", "fix", ...) and listed. Pure; the window runs git and shows the text.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "brackwin_core/i18n/i18n.h"

namespace brackwin_core::daily {

// The type of a subject without one ("WIP login", "Merge x"), as counted; the text
// shows it in the interface language.
inline constexpr std::string_view kOtherType = "기타";

// The text lists this many subjects at most, then says how many more there were; a
// subject is cut at this many bytes. A day of thousands of commits (or of huge subjects)
// would otherwise make a text too long to lay out in any frame.
inline constexpr size_t kListedSubjects = 200;
inline constexpr size_t kSubjectBytes = 300;

struct DailySummary {
  // One entry per type seen: by count descending, then type ascending (byte order,
  // so ASCII types come before kOtherType on a tie).
  std::vector<std::pair<std::string, uint64_t>> counts;
  // "오늘 커밋 n건 · feat 2 · fix 1" and one "- subject" line per subject (the first
  // kListedSubjects, then "… 외 n건"), or "오늘 커밋 없음" when no subject is left (in
  // Korean; the text follows the language).
  std::string text;
  size_t total = 0;  // subjects that took part, and the commits not read
  bool operator==(const DailySummary&) const = default;
};

// The conventional-commit type of one subject: the word before the first ":", cut at
// "(" or "!", trimmed, ASCII letters only, lower-cased; kOtherType otherwise.
std::string commit_type(std::string_view subject);

// Blank subjects are left out; the others keep their order (git's: newest first).
// `unread`: today's commits past those whose subjects were read (a day of thousands is
// read only as far as the list shows), counted in the total and among the "n more" but
// by no type.
DailySummary summarize_commits(const std::vector<std::string>& subjects, i18n::Lang lang, size_t unread = 0);

}  // namespace brackwin_core::daily
