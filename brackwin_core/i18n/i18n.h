#pragma once
// Interface texts in the 15 interface languages. Views ask for a text by dotted key
// ("composer.placeholder") and the window's current language; the texts are static
// data compiled into the program, so every function here is pure and thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brackwin_core::i18n {

// One of the interface languages. The numeric values are stable (they order the
// translation table's columns); settings store the code given by `key()`.
class Lang {
 public:
  enum Value : std::uint8_t {
    English = 0,
    Korean = 1,
    Thai = 2,
    Japanese = 3,
    ChineseSimplified = 4,
    ChineseTraditional = 5,
    Vietnamese = 6,
    Indonesian = 7,
    Spanish = 8,
    Portuguese = 9,
    German = 10,
    French = 11,
    Hindi = 12,
    Arabic = 13,
    Russian = 14,
  };
  static constexpr std::size_t kCount = 15;

  constexpr Lang() noexcept = default;
  constexpr Lang(Value v) noexcept : value_(v) {}  // NOLINT: implicit on purpose

  // Any 8-bit value is accepted; one outside 0..14 reads as English everywhere.
  static constexpr Lang from_value(std::uint8_t value) noexcept {
    Lang lang;
    lang.value_ = value;
    return lang;
  }
  // The language of a settings code: exact, case-sensitive match of the codes "en",
  // "ko", "th", "ja", "zh", "zh-hant", "vi", "id", "es", "pt", "de", "fr", "hi", "ar",
  // "ru", plus "zh-tw" and "zh-hk" for traditional Chinese; anything else is English.
  static Lang from_key(std::string_view code) noexcept;

  constexpr std::uint8_t value() const noexcept { return value_; }
  // The column of the translation table: the value, or English when out of range.
  constexpr std::size_t index() const noexcept { return value_ < kCount ? value_ : 0; }
  // The language as an enumerator (for switch statements); out of range reads as English.
  constexpr Value as_enum() const noexcept { return static_cast<Value>(index()); }
  // The settings code of `index()`.
  std::string_view key() const noexcept;

  friend constexpr bool operator==(Lang a, Lang b) noexcept { return a.value_ == b.value_; }

 private:
  std::uint8_t value_ = English;
};

static_assert(sizeof(Lang) == 1, "Lang is stored as one byte");

// The interface languages in value order.
inline constexpr std::array<Lang, Lang::kCount> kAllLangs = {
    Lang::English,    Lang::Korean,     Lang::Thai,
    Lang::Japanese,   Lang::ChineseSimplified, Lang::ChineseTraditional,
    Lang::Vietnamese, Lang::Indonesian, Lang::Spanish,
    Lang::Portuguese, Lang::German,     Lang::French,
    Lang::Hindi,      Lang::Arabic,     Lang::Russian};

// Shown for a key that no table holds, so a typo is visible instead of blank.
inline constexpr std::string_view kMissing = "⟦missing⟧";

// The text of `key` in `lang`; the English text when that language's text is empty;
// kMissing for an unknown key. Static storage, no allocation.
std::string_view t(Lang lang, std::string_view key) noexcept;

// `t` with its first placeholder (from the first "{" to the first "}") replaced by
// `arg`; a text without such a placeholder is returned unchanged.
std::string tf(Lang lang, std::string_view key, std::string_view arg);

// Every key of the catalogue, in byte order.
std::span<const std::string_view> keys() noexcept;

// `tf` with `a`, then the same single replacement with `b` on that result.
std::string tf2(Lang lang, std::string_view key, std::string_view a, std::string_view b);

}  // namespace brackwin_core::i18n
