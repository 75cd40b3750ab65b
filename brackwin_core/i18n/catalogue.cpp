// Compiles the catalogue data (catalogue.inc) into one sorted constant array.

#include <algorithm>
#include <array>

#include "brackwin_core/i18n/addresses.h"
#include "brackwin_core/i18n/detail/catalogue.h"

namespace brackwin_core::i18n::detail {

namespace {

// A text of the data as a view whose length comes from the literal's type: measuring
// thousands of texts character by character would take the compiler's constant
// evaluation past its step limit as the catalogue grows.
struct Lit {
  std::string_view text;
  template <std::size_t N>
  consteval Lit(const char (&literal)[N]) : text(literal, N - 1) {}  // NOLINT: implicit on purpose
};

// Taking each text as its own parameter makes a row with a missing or extra column a
// compile error instead of a silently shifted language.
constexpr Row make_row(Lit key, Lit en, Lit ko, Lit th, Lit ja, Lit zh, Lit zh_hant, Lit vi, Lit id, Lit es,
                       Lit pt, Lit de, Lit fr, Lit hi, Lit ar, Lit ru) {
  return Row{key.text,
             {en.text, ko.text, th.text, ja.text, zh.text, zh_hant.text, vi.text, id.text, es.text, pt.text, de.text,
              fr.text, hi.text, ar.text, ru.text}};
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
