/*
 * Checks one line of JSON in a single forward pass, recording its values and keys as nodes in
 * preorder, and then answers lookups by walking that array. Each node's size covers itself and
 * everything below it, so adding it to an index skips a whole subtree. Lookups need a preceding
 * `read` that returned true, and nodes are offsets into the caller's bytes, which must stay alive
 * and unchanged until the last lookup. The decoder makes no checks of its own, because the scanner
 * has already refused every escape it could not handle.
 */
#include "brackwin_core/detail/json_line.h"

#include <cstddef>
#include <cstring>
#include <limits>

namespace brackwin_core::cli_sessions::detail {

namespace {

// A one in each byte: multiplying by a character code copies that code into all eight bytes.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
// Longer numbers could overflow to infinity, which the full parser rejects.
constexpr std::ptrdiff_t kMaxNumberChars = 300;
constexpr size_t kMaxDepth = 128;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether eight bytes hold a quote, a backslash, a control character or a byte of a
// multi-byte character: the bytes a string scan must look at one by one.
bool needs_care(uint64_t v) {
  // XOR turns a matching byte into zero. Subtracting one from zero borrows and sets the high bit,
  // while `& ~quote` drops bytes whose high bit was set already. A quote gives 0x00, then 0xFF; an
  // "a" gives 0x43, then 0x42, whose high bit is clear.
  const uint64_t quote = v ^ (kOnes * '"');
  const uint64_t backslash = v ^ (kOnes * '\\');
  // The same test for bytes below 0x20. A borrow can spill into the next byte only from a byte
  // that itself matches, so the yes or no for the whole block stays right.
  const uint64_t control = (v - kOnes * 0x20) & ~v;
  const uint64_t is_quote = (quote - kOnes) & ~quote;
  const uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  return ((control | is_quote | is_backslash | v) & kHighBits) != 0;
}

// The length of the well-formed UTF-8 sequence at `p` (lead byte 0x80 or above), 0
// when it is not one.
size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  auto in = [&](size_t k, unsigned char lo, unsigned char hi) {
    return static_cast<size_t>(end - p) > k && p[k] >= lo && p[k] <= hi;
  };
  const unsigned char c = p[0];
  // The narrowed ranges keep out ill-formed sequences: 0xC0 and 0xC1 never start one, the lower
  // bounds after 0xE0 and 0xF0 bar overlong forms, the upper bound after 0xED bars surrogates, and
  // the one after 0xF4 stops at U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p` as a number, -1 when they are not four hex digits.
int32_t hex4(const char* p) {
  int32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = hex_digit(p[k]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// Scans a string body from just after its opening quote; returns the position after
// the closing quote, nullptr when the string is invalid or left to the full parser.
const char* scan_string(const char* p, const char* end, bool& escaped) {
  for (;;) {
    // Plain ASCII is skipped eight bytes at a time. A block that needs care is left to the code
    // below, which handles one character or escape and then returns here. The memcpy allows
    // reading from an unaligned position.
    while (end - p >= 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      if (needs_care(v)) break;
      p += 8;
    }
    if (p == end) return nullptr;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c == '\\') {
      escaped = true;
      if (end - p < 2) return nullptr;
      switch (p[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p += 2;
          continue;
        case 'u': {
          if (end - p < 6) return nullptr;
          const int32_t cp = hex4(p + 2);
          // Surrogate escapes (paired or not) go to the full parser.
          if (cp < 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return nullptr;
          p += 6;
          continue;
        }
        default:
          return nullptr;
      }
    }
    if (c < 0x20) return nullptr;
    if (c >= 0x80) {
      const size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
      if (n == 0) return nullptr;
      p += n;
      continue;
    }
    ++p;
  }
}

// A number without exponent; nullptr when invalid or left to the full parser.
const char* scan_number(const char* p, const char* end) {
  const char* const start = p;
  if (*p == '-') ++p;
  if (p == end) return nullptr;
  // No digit is taken after a leading zero, so "012" stops after the "0" and `read` then refuses
  // the "1", which is neither a comma nor a closing bracket.
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (p < end && is_digit(*p)) ++p;
  } else {
    return nullptr;
  }
  if (p < end && *p == '.') {
    ++p;
    const char* const digits = p;
    while (p < end && is_digit(*p)) ++p;
    if (p == digits) return nullptr;
  }
  if (p < end && (*p == 'e' || *p == 'E')) return nullptr;
  if (p - start > kMaxNumberChars) return nullptr;
  return p;
}

// Three bytes are enough, since the code point comes from four hex digits and surrogates were
// refused in the scan. For example, 0xE9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, int32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool JsonLine::read(std::string_view line) {
  line_ = line;
  // Clearing keeps the vectors' capacity, so one reader used for many lines seldom has to
  // allocate.
  nodes_.clear();
  open_.clear();
  // Offsets are stored in 32 bits, and the one past the last byte must fit too.
  if (line.size() >= std::numeric_limits<uint32_t>::max()) return false;
  const char* const base = line.data();
  const char* const end = base + line.size();
  const char* p = base;
  auto offset = [&](const char* q) { return static_cast<uint32_t>(q - base); };
  auto skip_ws = [&] {
    while (p < end && is_ws(*p)) ++p;
  };
  auto string_node = [&] {
    if (p == end || *p != '"') return false;
    bool escaped = false;
    const char* const after = scan_string(p + 1, end, escaped);
    if (after == nullptr) return false;
    // The range leaves out both quotes, as `after` is one past the closing one.
    nodes_.push_back(Node{Kind::String, escaped, offset(p + 1), offset(after - 1), 1});
    p = after;
    return true;
  };
  // A member's key, the colon and the white space up to its value.
  auto key = [&] {
    if (!string_node()) return false;
    skip_ws();
    if (p == end || *p != ':') return false;
    ++p;
    skip_ws();
    return true;
  };
  auto literal = [&](std::string_view word) {
    if (static_cast<size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
    nodes_.push_back(Node{Kind::Literal, false, offset(p), offset(p + word.size()), 1});
    p += word.size();
    return true;
  };

  skip_ws();
  for (;;) {
    // A value starts at `p`.
    if (p == end) return false;
    const char c = *p;
    if (c == '{' || c == '[') {
      if (open_.size() >= kMaxDepth) return false;
      const bool object = c == '{';
      // Containers are remembered by node index, not by pointer, because nodes_ may reallocate as
      // it grows.
      open_.push_back(static_cast<uint32_t>(nodes_.size()));
      // Size 1 is already right for an empty container; others get their real size when they
      // close.
      nodes_.push_back(Node{object ? Kind::Object : Kind::Array, false, offset(p), offset(p), 1});
      ++p;
      skip_ws();
      if (p < end && *p == (object ? '}' : ']')) {
        ++p;
        open_.pop_back();
      } else {
        // The key becomes a node of its own, so the value's node always follows directly after it.
        if (object && !key()) return false;
        continue;
      }
    } else if (c == '"') {
      if (!string_node()) return false;
    } else if (c == '-' || is_digit(c)) {
      const char* const after = scan_number(p, end);
      if (after == nullptr) return false;
      nodes_.push_back(Node{Kind::Number, false, offset(p), offset(after), 1});
      p = after;
    } else if (c == 't') {
      if (!literal("true")) return false;
    } else if (c == 'f') {
      if (!literal("false")) return false;
    } else if (c == 'n') {
      if (!literal("null")) return false;
    } else {
      return false;
    }
    // After a value: a comma before the next one, or the ends of containers.
    for (;;) {
      skip_ws();
      // Once the outermost value is complete, only white space may remain, so a second value on
      // the line is refused.
      if (open_.empty()) return p == end;
      if (p == end) return false;
      const uint32_t top = open_.back();
      const bool object = nodes_[top].kind == Kind::Object;
      if (*p == ',') {
        ++p;
        skip_ws();
        // After a comma another member or value has to follow, so "[1,]" fails when the outer loop
        // meets the "]".
        if (object && !key()) return false;
        break;
      }
      if (*p != (object ? '}' : ']')) return false;
      ++p;
      // For {"a":[1,2]} the nodes are object 0, key 1, array 2 and numbers 3 and 4. The array
      // closes with size 5 - 2 = 3, then the object with 5 - 0 = 5.
      nodes_[top].size = static_cast<uint32_t>(nodes_.size() - top);
      open_.pop_back();
    }
  }
}

JsonLine::Index JsonLine::member(Index i, std::string_view key) const {
  if (!is_object(i)) return kNone;
  Index found = kNone;
  const Index stop = i + node(i).size;
  // Keys and values alternate, and the value's size leads to the next key past anything nested.
  // The walk goes on to the end so that the last of repeated keys wins.
  for (Index k = i + 1; k < stop;) {
    const Index value = k + 1;
    if (string_equals(k, key)) found = value;
    k = value + node(value).size;
  }
  return found;
}

JsonLine::Index JsonLine::first_element(Index array) const {
  // Size 1 means the array has nothing below it.
  if (!is_array(array) || node(array).size == 1) return kNone;
  return array + 1;
}

// `element` must be a direct element of `array`; adding its size lands on its next sibling or on
// the array's end.
JsonLine::Index JsonLine::next_element(Index array, Index element) const {
  const Index next = element + node(element).size;
  return next < array + node(array).size ? next : kNone;
}

bool JsonLine::string_equals(Index i, std::string_view text) const {
  const std::string_view bytes = raw(i);
  if (!node(i).escaped) return bytes == text;
  if (text.size() > bytes.size()) return false;  // escapes only ever shorten
  // The buffer is shared by calls on this reader, so even const lookups must not run on it from
  // two threads at once.
  scratch_.clear();
  append_string(i, scratch_);
  return scratch_ == text;
}

void JsonLine::append_string(Index i, std::string& out) const {
  const std::string_view bytes = raw(i);
  if (!node(i).escaped) {
    out.append(bytes);
    return;
  }
  out.reserve(out.size() + bytes.size());  // decoding only ever shortens
  size_t k = 0;
  while (k < bytes.size()) {
    const size_t slash = bytes.find('\\', k);
    if (slash == std::string_view::npos) {
      out.append(bytes.substr(k));
      return;
    }
    out.append(bytes.substr(k, slash - k));
    // A byte always follows the backslash, because the scan accepted only complete escapes.
    const char e = bytes[slash + 1];
    k = slash + 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u':
        append_utf8(out, hex4(bytes.data() + slash + 2));
        k = slash + 6;
        break;
      default: out += e; break;  // '"', '\\' and '/'
    }
  }
}

}  // namespace brackwin_core::cli_sessions::detail
