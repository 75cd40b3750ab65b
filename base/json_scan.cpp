#include "base/json_scan.h"

#include <vector>

#include "base/json.h"
#include "base/utf8.h"

namespace base::json {

namespace {

// Checks a document against the grammar nlohmann's strict parser accepts (an initial
// byte order mark skipped, UTF-8 checked inside strings, \u escapes paired as UTF-16)
// and within kMaxDepth, keeping the decoded string of one member of the outermost
// object. Nesting is kept in a vector rather than on the call stack.
class StringMemberScan {
 public:
  StringMemberScan(std::string_view text, std::string_view key) : s_(text), key_(key) {}

  // False when the text is not a document parse would accept.
  bool run() {
    if (s_.starts_with("\xEF\xBB\xBF")) {
      i_ = 3;
    } else if (!s_.empty() && static_cast<unsigned char>(s_[0]) == 0xEF) {
      return false;
    }
    bool wanted = false;
    for (;;) {
      // A value is due here.
      skip_space();
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      // The last value of a repeated key counts: one that is not a string drops the
      // string an earlier one gave.
      if (wanted && c != '"') value_.reset();
      if (c == '{' || c == '[') {
        if (open_.size() == kMaxDepth) return false;
        open_.push_back(c);
        ++i_;
        skip_space();
        if (i_ < s_.size() && s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
          open_.pop_back();
        } else if (c == '{') {
          if (!member_key(wanted)) return false;
          continue;
        } else {
          wanted = false;
          continue;
        }
      } else if (c == '"') {
        std::string decoded;
        if (!string(wanted ? &decoded : nullptr)) return false;
        if (wanted) value_ = std::move(decoded);
      } else if (!scalar()) {
        return false;
      }
      wanted = false;
      // After a value: a separator, a closing bracket or the end.
      for (;;) {
        skip_space();
        // nlohmann's lexer takes a NUL byte for the end of the input, whatever follows.
        if (open_.empty()) return i_ == s_.size() || s_[i_] == '\0';
        if (i_ >= s_.size()) return false;
        const char open = open_.back();
        if (s_[i_] == ',') {
          ++i_;
          if (open == '{' && !member_key(wanted)) return false;
          break;
        }
        if (s_[i_] != (open == '{' ? '}' : ']')) return false;
        ++i_;
        open_.pop_back();
      }
    }
  }

  std::optional<std::string> value() && { return std::move(value_); }

 private:
  // `"key" :` of a member; `wanted` tells whether its value is the one kept.
  bool member_key(bool& wanted) {
    skip_space();
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    const bool outermost = open_.size() == 1;
    std::string name;
    if (!string(outermost ? &name : nullptr)) return false;
    skip_space();
    if (i_ >= s_.size() || s_[i_] != ':') return false;
    ++i_;
    wanted = outermost && name == key_;
    return true;
  }

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  unsigned char at(std::size_t k) const { return k < s_.size() ? static_cast<unsigned char>(s_[k]) : 0; }

  // A string from its opening quote; decoded into `out` when one is given.
  bool string(std::string* out) {
    ++i_;
    for (;;) {
      // Plain printable ASCII runs are the bulk of long strings: copied whole.
      std::size_t run = i_;
      while (run < s_.size()) {
        const auto b = static_cast<unsigned char>(s_[run]);
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
        ++run;
      }
      if (out) out->append(s_.substr(i_, run - i_));
      i_ = run;
      if (i_ >= s_.size()) return false;
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        ++i_;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      const std::size_t n = utf8_sequence(i_);
      if (n == 0) return false;
      if (out) out->append(s_.substr(i_, n));
      i_ += n;
    }
  }

  // The length of the well-formed UTF-8 sequence starting at `k`, 0 when there is none.
  // The shared decoder reads an ill-formed sequence as U+FFFD, so that answer is
  // well-formed only when the bytes are U+FFFD's own encoding.
  std::size_t utf8_sequence(std::size_t k) const {
    std::size_t len = 0;
    if (utf8::decode_at(s_, k, &len) != 0xFFFD) return len;
    return s_.compare(k, 3, "\xEF\xBF\xBD") == 0 ? 3 : 0;
  }

  // Four hex digits after `\u` at `k`; -1 when they are not there.
  long hex4(std::size_t k) const {
    if (k + 4 > s_.size()) return -1;
    long v = 0;
    for (std::size_t j = k; j < k + 4; ++j) {
      const char c = s_[j];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  bool escape(std::string* out) {
    const char e = static_cast<char>(at(i_ + 1));
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return false;
    }
    if (plain) {
      if (out) out->push_back(plain);
      i_ += 2;
      return true;
    }
    long cp = hex4(i_ + 2);
    if (cp < 0) return false;
    i_ += 6;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (at(i_) != '\\' || at(i_ + 1) != 'u') return false;
      const long low = hex4(i_ + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i_ += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) utf8::append(*out, static_cast<char32_t>(cp));
    return true;
  }

  bool digits() {
    const std::size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }

  // A number or one of the literals true, false and null.
  bool scalar() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i_).starts_with(word)) {
        i_ += word.size();
        return true;
      }
    }
    if (at(i_) == '-') ++i_;
    if (at(i_) == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (at(i_) == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (at(i_) == 'e' || at(i_) == 'E') {
      ++i_;
      if (at(i_) == '+' || at(i_) == '-') ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  std::string_view s_;
  std::string_view key_;
  std::size_t i_ = 0;
  std::vector<char> open_;
  std::optional<std::string> value_;
};

}  // namespace

std::optional<std::string> top_level_string(std::string_view text, std::string_view key) {
  StringMemberScan scan(text, key);
  if (!scan.run()) return std::nullopt;
  return std::move(scan).value();
}

}  // namespace base::json
