/*
 * Looks up interface texts by key and fills their placeholders. Lookups go through t, which finds
 * the row by binary search and then picks the language column. tf and tf2 edit a copy of that text
 * in place, while tn assembles its result piece by piece. An unknown key gives kMissing, which
 * holds no braces, so filling leaves it unchanged.
 */
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/i18n/fill.h"

#include <algorithm>

#include "brackwin_core/i18n/detail/catalogue.h"

namespace brackwin_core::i18n {

namespace {

// Settings codes in Lang value order.
constexpr std::array<std::string_view, Lang::kCount> kCodes = {
    "en", "ko", "th", "ja", "zh", "zh-hant", "vi", "id", "es", "pt", "de", "fr", "hi", "ar", "ru"};

}  // namespace

Lang Lang::from_key(std::string_view code) noexcept {
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    // The position is the language value, so kCodes must keep the enum's order: "ja" at 3 gives
    // Japanese.
    if (kCodes[i] == code) return from_value(static_cast<std::uint8_t>(i));
  }
  // Region codes that some systems report for traditional script.
  if (code == "zh-tw" || code == "zh-hk") return ChineseTraditional;
  return English;
}

std::string_view Lang::key() const noexcept { return kCodes[index()]; }

std::string_view t(Lang lang, std::string_view key) noexcept {
  const detail::Row* row = detail::find_row(key);
  if (row == nullptr) return kMissing;
  return detail::text_in(*row, lang);
}

std::string tf(Lang lang, std::string_view key, std::string_view arg) {
  std::string_view text = t(lang, key);
  std::string out;
  out.reserve(text.size() + arg.size());
  out.assign(text);
  detail::fill_first(out, arg);
  return out;
}

std::string tf2(Lang lang, std::string_view key, std::string_view a, std::string_view b) {
  std::string_view text = t(lang, key);
  // Reserving for both arguments keeps the two replacements within one allocation.
  std::string out;
  out.reserve(text.size() + a.size() + b.size());
  out.assign(text);
  detail::fill_first(out, a);
  // This searches from the start again, inserted text included: "{a} of {b}" with "{x}" and "9"
  // ends as "9 of {b}".
  detail::fill_first(out, b);
  return out;
}

std::string tn(Lang lang, std::string_view key, std::initializer_list<std::string_view> args) {
  const std::string_view text = t(lang, key);
  std::string out;
  size_t at = 0;
  for (std::string_view arg : args) {
    const size_t open = text.find('{', at);
    // Searching from the opening brace skips a stray "}" before it, which would make fill_first
    // give up.
    const size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    out.append(arg);
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

namespace detail {

const Row* find_row(std::string_view key) noexcept {
  std::span<const Row> rows = catalogue();
  auto it = std::lower_bound(rows.begin(), rows.end(), key,
                             [](const Row& row, std::string_view k) { return row.key < k; });
  // lower_bound may stop at the next greater key, so a hit needs the equality test, after the end
  // check.
  if (it == rows.end() || it->key != key) return nullptr;
  return &*it;
}

std::string_view text_in(const Row& row, Lang lang) noexcept {
  std::string_view text = row.texts[lang.index()];
  return text.empty() ? row.texts[Lang::English] : text;
}

void fill_first(std::string& text, std::string_view arg) {
  std::size_t open = text.find('{');
  std::size_t close = text.find('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return;
  // "Hi {name}!" has braces at 3 and 8, so 6 characters are replaced.
  text.replace(open, close - open + 1, arg);
}

}  // namespace detail

}  // namespace brackwin_core::i18n
