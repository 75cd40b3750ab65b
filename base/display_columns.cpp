/*
 * Measures text by grapheme cluster rather than by character, so that an emoji built from several
 * code points counts as one picture. ASCII text is summed directly; other text is converted to
 * UTF-16, split by an ICU break iterator, and each piece decoded to UTF-32 to be measured. The
 * iterator is state kept per thread, pointed at the new text on each call.
 */
#include "base/display_columns.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include <string>

#include "base/utf8.h"

namespace base::utf8 {

namespace {

bool regional_indicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool skin_tone(char32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }

// Columns of one grapheme cluster (UTF-32).
size_t cluster_columns(std::u32string_view c) {
  if (c.empty()) return 0;
  size_t regional = 0;
  bool picture = false;
  size_t sum = 0;
  for (const char32_t cp : c) {
    if (regional_indicator(cp)) ++regional;
    if (cp == 0x200D || cp == 0xFE0F || skin_tone(cp)) picture = true;
    sum += static_cast<size_t>(cell_width(cp));
  }
  if (regional >= 2) return 2;
  // The first character must itself be pictographic: a digit followed by U+FE0F keeps the sum of
  // its widths, while two emoji joined by U+200D count as two columns, not as both widths added.
  if (picture && c.size() > 1 &&
      u_hasBinaryProperty(static_cast<UChar32>(c.front()), UCHAR_EXTENDED_PICTOGRAPHIC)) {
    return 2;
  }
  return sum;
}

}  // namespace

bool emoji_picture(char32_t cp) {
  if (regional_indicator(cp)) return true;
  // The lower bound rules out pictographic characters such as U+00A9 before any lookup.
  return cp >= 0x2000 && cell_width(cp) == 2 && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EXTENDED_PICTOGRAPHIC);
}

bool emoji_modifier(char32_t cp) { return skin_tone(cp); }

size_t display_columns(std::string_view s) {
  if (is_ascii(s)) {
    size_t n = 0;
    for (const char c : s) n += static_cast<size_t>(cell_width(static_cast<unsigned char>(c)));
    return n;
  }
  const std::u16string text = to_utf16(s);
  // One break iterator per thread, opened once: opening one loads its rules.
  thread_local UBreakIterator* chars = [] {
    UErrorCode err = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &err);
    return U_SUCCESS(err) ? it : nullptr;
  }();
  auto decode = [&](size_t from, size_t to) {
    std::u32string out;
    for (size_t i = from; i < to; ++i) {
      const char16_t u = text[i];
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < to && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired
        // surrogate is passed on as it is.
        out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
        ++i;
      } else {
        out.push_back(u);
      }
    }
    return out;
  };
  if (!chars) return cluster_columns(decode(0, text.size()));
  UErrorCode err = U_ZERO_ERROR;
  ubrk_setText(chars, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) return cluster_columns(decode(0, text.size()));
  size_t columns = 0;
  int32_t from = ubrk_first(chars);
  // Boundaries are offsets in UTF-16 units, so they index the converted text, not the UTF-8 input.
  for (int32_t to = ubrk_next(chars); to != UBRK_DONE; from = to, to = ubrk_next(chars)) {
    columns += cluster_columns(decode(static_cast<size_t>(from), static_cast<size_t>(to)));
  }
  // The iterator keeps no pointer into this call's text.
  ubrk_setText(chars, nullptr, 0, &err);
  return columns;
}

}  // namespace base::utf8
