/*
 * Turns a day's commit subjects into per-type counts and a display text. Blank subjects are
 * dropped first; the rest are classified by commit_type, counted and sorted, and the same list
 * then supplies the subject lines. Commits that were not read enter only the total and the closing
 * "more" line.
 */
#include "brackwin_core/daily.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/utf8.h"

namespace brackwin_core::daily {

std::string commit_type(std::string_view subject) {
  const size_t colon = subject.find(':');
  if (colon == std::string_view::npos) return std::string(kOtherType);
  std::string_view word = subject.substr(0, colon);
  // Without "(" or "!" the search gives npos and the whole word stays; "Feat(ui)!: x" leaves
  // "Feat", which is lower-cased below.
  word = word.substr(0, word.find_first_of("(!"));
  word = base::utf8::trim(word);
  if (word.empty()) return std::string(kOtherType);
  std::string type;
  type.reserve(word.size());
  for (const char c : word) {
    const bool upper = c >= 'A' && c <= 'Z';
    if (!upper && !(c >= 'a' && c <= 'z')) return std::string(kOtherType);
    type.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return type;
}

DailySummary summarize_commits(const std::vector<std::string>& subjects, i18n::Lang lang, size_t unread) {
  // 1. The subjects that say something, in input order.
  std::vector<std::string_view> kept;
  for (const auto& s : subjects) {
    // The views point into `subjects`, which outlives them here.
    if (!base::utf8::trim(s).empty()) kept.push_back(s);
  }
  // 2. Nothing today.
  DailySummary summary;
  // Unread commits alone still produce a summary, with no types and just the "more" line.
  if (kept.empty() && unread == 0) {
    summary.text = i18n::t(lang, "summary.no_commits");
    return summary;
  }
  // 3.-4. Types counted, then ordered by count, then by type.
  std::map<std::string, uint64_t> per_type;
  for (const auto s : kept) ++per_type[commit_type(s)];
  // The map yields types in byte order, and the stable sort keeps that order among equal counts.
  summary.counts.assign(per_type.begin(), per_type.end());
  std::stable_sort(summary.counts.begin(), summary.counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // 5. The type line.
  std::string types;
  for (const auto& [type, count] : summary.counts) {
    if (!types.empty()) types += " · ";
    types += fmt::format("{} {}", type == kOtherType ? i18n::t(lang, "summary.type_other") : type, count);
  }
  // 6. The subject list: the first ones, each cut to a line's worth, then how many more.
  std::string list;
  for (size_t i = 0; i < kept.size() && i < kListedSubjects; ++i) {
    if (!list.empty()) list += '\n';
    list += "- ";
    const std::string_view subject = base::utf8::trim(kept[i]);
    if (subject.size() <= kSubjectBytes) {
      list += subject;
    } else {
      list += subject.substr(0, base::utf8::floor_boundary(subject, kSubjectBytes));
      list += "…";
    }
  }
  // The min keeps the unsigned subtraction from wrapping: 250 kept and 40 unread give 250 - 200 +
  // 40 = 90, while 3 kept and none unread give 0.
  const size_t more = kept.size() - std::min(kept.size(), kListedSubjects) + unread;
  if (more > 0) {
    if (!list.empty()) list += '\n';
    list += i18n::tf(lang, "summary.more", std::to_string(more));
  }
  // 7.
  summary.total = kept.size() + unread;
  summary.text = i18n::tf2(lang, "summary.commits", std::to_string(summary.total), types) + "\n" + list;
  return summary;
}

}  // namespace brackwin_core::daily
