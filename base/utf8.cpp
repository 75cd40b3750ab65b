#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace base::utf8 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// What the internal decoder returns for an ill-formed sequence, told apart from a
// well-formed U+FFFD.
constexpr char32_t kInvalid = 0x110000;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one character at `offset < s.size()` following the well-formed byte
// sequences of Unicode (Table 3-7). An ill-formed sequence yields U+FFFD and the
// length of its maximal subpart: the longest prefix of a well-formed sequence, or one
// byte when even the lead byte cannot start one.
char32_t decode(std::string_view s, size_t offset, size_t& len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + offset;
  const size_t avail = s.size() - offset;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  size_t need;  // continuation bytes after the lead
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    len = 1;
    return kInvalid;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (i >= avail) {
      len = i;
      return kInvalid;
    }
    const unsigned char b = p[i];
    const bool in_range = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!in_range) {
      len = i;
      return kInvalid;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  len = need + 1;
  return cp;
}

// As `decode`, with an ill-formed sequence read as U+FFFD.
char32_t decode_lossy(std::string_view s, size_t offset, size_t& len) {
  const char32_t cp = decode(s, offset, len);
  return cp == kInvalid ? kReplacement : cp;
}

size_t char_len(std::string_view s, size_t offset) {
  size_t len;
  decode(s, offset, len);
  return len;
}

// Code points that cannot be encoded come out as U+FFFD.
char32_t sanitize(char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

}  // namespace

bool is_ascii(std::string_view s) {
  // Eight bytes at a time: this guards fast paths taken on every keystroke and line.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i) {
    if (p[i] & 0x80) return false;
  }
  return true;
}

bool is_valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Source text is mostly ASCII: eight bytes at a time while none has its top bit.
    while (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    if (decode(s, i, len) == kInvalid) return false;
    i += len;
  }
  return true;
}

bool is_boundary(std::string_view s, size_t offset) {
  if (offset == 0 || offset >= s.size()) return offset == 0 || offset == s.size();
  if (!is_continuation(static_cast<unsigned char>(s[offset]))) return true;
  // A character never spans a non-continuation byte after its lead, so the nearest
  // such byte before `offset` starts a character; decode from there.
  const size_t lowest = offset >= 3 ? offset - 3 : 0;
  for (size_t p = offset; p-- > lowest;) {
    if (!is_continuation(static_cast<unsigned char>(s[p]))) {
      return p + char_len(s, p) <= offset;
    }
  }
  // Four or more continuation bytes in a row end any sequence before `offset`;
  // the stray ones are one-byte characters each.
  return true;
}

size_t floor_boundary(std::string_view s, size_t offset) {
  if (offset >= s.size()) return s.size();
  while (!is_boundary(s, offset)) --offset;
  return offset;
}

size_t ceil_boundary(std::string_view s, size_t offset) {
  if (offset >= s.size()) return s.size();
  while (!is_boundary(s, offset)) ++offset;
  return offset;
}

size_t next_boundary(std::string_view s, size_t offset) {
  if (offset >= s.size()) return s.size();
  const size_t start = floor_boundary(s, offset);
  return start + char_len(s, start);
}

size_t prev_boundary(std::string_view s, size_t offset) {
  if (offset == 0) return 0;
  if (offset > s.size()) offset = s.size();
  return floor_boundary(s, offset - 1);
}

char32_t decode_at(std::string_view s, size_t offset, size_t* len) {
  if (offset >= s.size()) {
    if (len) *len = 0;
    return 0;
  }
  size_t l;
  const char32_t cp = decode(s, offset, l);
  if (len) *len = l;
  return cp == kInvalid ? kReplacement : cp;
}

void append(std::string& out, char32_t cp) {
  cp = sanitize(cp);
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(char32_t cp) {
  std::string out;
  append(out, cp);
  return out;
}

std::string lossy(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len;
    const char32_t cp = decode(bytes, i, len);
    if (cp == kInvalid) {
      append(out, kReplacement);
    } else {
      out.append(bytes.substr(i, len));
    }
    i += len;
  }
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += char_len(s, i)) ++n;
  return n;
}

size_t offset_of_char(std::string_view s, size_t n) {
  size_t i = 0;
  for (; i < s.size() && n > 0; --n) i += char_len(s, i);
  return i;
}

size_t utf16_offset(std::string_view s, size_t byte_offset) {
  const size_t end = floor_boundary(s, byte_offset);
  size_t units = 0;
  size_t i = 0;
  while (i < end) {
    size_t len;
    const char32_t cp = decode_lossy(s, i, len);
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

size_t byte_offset_from_utf16(std::string_view s, size_t utf16_offset) {
  size_t units = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    const char32_t cp = decode_lossy(s, i, len);
    const size_t w = cp >= 0x10000 ? 2 : 1;
    if (units + w > utf16_offset) break;
    units += w;
    i += len;
  }
  return i;
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    const char32_t cp = decode_lossy(s, i, len);
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string from_utf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else {
      append(out, u);  // a lone surrogate becomes U+FFFD
    }
  }
  return out;
}

bool is_right_to_left(char32_t cp) {
  return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
         (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF);
}

bool has_right_to_left(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    if (is_right_to_left(decode_at(s, i, &len))) return true;
    i += len > 0 ? len : 1;
  }
  return false;
}

bool is_whitespace(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    if (!is_whitespace(decode(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    const size_t start = prev_boundary(s, end);
    size_t len;
    const char32_t cp = decode(s, start, len);
    if (start + len != end || !is_whitespace(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

namespace {

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// One character through ICU's full case mapping in the root locale: no
// language-specific rules, and a lone character has no context, so context-dependent
// mappings (final sigma) never apply.
std::u32string map_case_full(char32_t cp, CaseMap map) {
  cp = sanitize(cp);
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(cp));
  UChar dst[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = map(dst, 16, src, src_len, "", &status);
  if (U_FAILURE(status) || n > 16) return std::u32string(1, cp);
  std::u32string out;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(dst, i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::string map_case(std::string_view s, bool upper) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      char c = static_cast<char>(b);
      if (upper && b >= 'a' && b <= 'z') c = static_cast<char>(b - 32);
      if (!upper && b >= 'A' && b <= 'Z') c = static_cast<char>(b + 32);
      out.push_back(c);
      ++i;
      continue;
    }
    size_t len;
    const char32_t cp = decode(s, i, len);
    if (cp == kInvalid) {
      out.append(s.substr(i, len));  // invalid bytes pass unchanged
    } else {
      for (char32_t c : upper ? to_upper_full(cp) : to_lower_full(cp)) append(out, c);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::u32string to_lower_full(char32_t cp) {
  if (cp < 0x80) return std::u32string(1, (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp);
  return map_case_full(cp, u_strToLower);
}

std::u32string to_upper_full(char32_t cp) {
  if (cp < 0x80) return std::u32string(1, (cp >= 'a' && cp <= 'z') ? cp - 32 : cp);
  return map_case_full(cp, u_strToUpper);
}

std::string to_lower(std::string_view s) { return map_case(s, false); }

std::string to_upper(std::string_view s) { return map_case(s, true); }

bool is_lowercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE); }

bool is_uppercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {

int cell_width_uncached(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (cp == 0xAD) return 1;  // the soft hyphen is shown
  if (cp >= 0x1160 && cp <= 0x11FF) return 0;  // jamo that join a leading consonant
  if (cp == 0x200B) return 0;
  const int8_t type = u_charType(c);
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) return 0;
  const int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH ? 2 : 1;
}

}  // namespace

int cell_width(char32_t cp) {
  // Terminal output asks once per character, so the basic plane is looked up in a
  // table built on first use (two bits would do; a byte keeps the lookup plain).
  static const auto* const kBmp = [] {
    auto* table = new uint8_t[0x10000];
    for (char32_t c = 0; c < 0x10000; ++c) table[c] = uint8_t(c >= 0xD800 && c < 0xE000 ? 1 : cell_width_uncached(c));
    return table;
  }();
  if (cp < 0x10000) return kBmp[cp];
  if (cp > 0x10FFFF) return 1;
  return cell_width_uncached(cp);
}

}  // namespace base::utf8
