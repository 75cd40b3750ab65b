#pragma once
// The translation catalogue as compiled into the program, and the placeholder filling
// shared by tf and tf2. Exposed for the engine and its tests only.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "brackwin_core/i18n/i18n.h"

namespace brackwin_core::i18n::detail {

struct Row {
  std::string_view key;
  std::array<std::string_view, Lang::kCount> texts;  // in Lang value order
};

// Every row, sorted by key in byte order, each key once.
std::span<const Row> catalogue() noexcept;

// The row of `key`, or nullptr.
const Row* find_row(std::string_view key) noexcept;

// The row's text in `lang` (English for a value outside the languages), or the English
// text when that one is empty.
std::string_view text_in(const Row& row, Lang lang) noexcept;

// Replaces the first placeholder of `text` in place: when the first "{" comes before
// the first "}", that span (both braces included) becomes `arg`; otherwise `text` is
// left as it is.
void fill_first(std::string& text, std::string_view arg);

}  // namespace brackwin_core::i18n::detail
