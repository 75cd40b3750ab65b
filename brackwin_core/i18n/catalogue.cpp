// Compiles the catalogue data (catalogue.inc) into one sorted constant array.

#include <algorithm>
#include <array>

#include "brackwin_core/i18n/addresses.h"
#include "brackwin_core/i18n/detail/catalogue.h"

namespace brackwin_core::i18n::detail {

namespace {

// Taking each text as its own parameter makes a row with a missing or extra column a
// compile error instead of a silently shifted language.
constexpr Row make_row(std::string_view key, std::string_view en, std::string_view ko,
                       std::string_view th, std::string_view ja, std::string_view zh,
                       std::string_view zh_hant, std::string_view vi, std::string_view id,
                       std::string_view es, std::string_view pt, std::string_view de,
                       std::string_view fr, std::string_view hi, std::string_view ar,
                       std::string_view ru) {
  return Row{key, {en, ko, th, ja, zh, zh_hant, vi, id, es, pt, de, fr, hi, ar, ru}};
}

#define BW_I18N_ROW(...) make_row(__VA_ARGS__),
constexpr Row kRows[] = {
#include "brackwin_core/i18n/catalogue.inc"
};
#undef BW_I18N_ROW

constexpr bool strictly_sorted() {
  for (std::size_t i = 1; i < std::size(kRows); ++i) {
    if (!(kRows[i - 1].key < kRows[i].key)) return false;
  }
  return true;
}
// Lookup is a binary search, so the data must stay in byte order without duplicates.
static_assert(strictly_sorted(), "catalogue.inc rows must be sorted by key, each key once");

constexpr auto kKeys = [] {
  std::array<std::string_view, std::size(kRows)> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kRows[i].key;
  return keys;
}();

}  // namespace

std::span<const Row> catalogue() noexcept { return kRows; }

}  // namespace brackwin_core::i18n::detail

namespace brackwin_core::i18n {

std::span<const std::string_view> keys() noexcept { return detail::kKeys; }

}  // namespace brackwin_core::i18n
