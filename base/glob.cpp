/*
 * Compiles a glob once and then tests whole paths against it. The translation walks the pattern
 * left to right, emitting RE2 syntax for wildcards and collecting plain bytes on the side; a
 * pattern without wildcards skips RE2 and is compared as a string. Glob::compile keeps whichever
 * form applies and matches picks by the same flag, so the expression pointer is null for literal
 * patterns.
 */
#include "base/glob.h"

#include <re2/re2.h>

#include <fmt/format.h>

namespace base {
namespace {

// Bytes of the UTF-8 character whose lead byte is `b` (1 for stray bytes), so that a
// class member is copied whole.
size_t utf8_len(unsigned char b) {
  // C0, C1 and F5 upwards never start a valid character, so they count as single bytes.
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}

// ASCII punctuation and control characters are written as hex escapes, so that a member such as ^
// or ] cannot act as class syntax: ] becomes \x5d. Letters, digits and multi-byte characters go in
// unchanged.
void append_class_char(std::string& out, std::string_view ch) {
  if (ch.size() == 1) {
    unsigned char c = static_cast<unsigned char>(ch[0]);
    if (c < 0x80 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      out += fmt::format("\\x{:02x}", c);
      return;
    }
  }
  out += ch;
}

// Translates a glob into an RE2 expression (UTF-8 mode, dot matches line feeds).
Result<std::string> translate(std::string_view p, bool* literal, std::string* literal_text) {
  std::string out;
  std::string run;  // literal bytes not yet quoted
  // Must run before each piece of syntax goes to out, or the pending literal bytes would land
  // after it; quoting makes . or + match itself.
  auto flush = [&] {
    if (!run.empty()) {
      out += RE2::QuoteMeta(run);
      run.clear();
    }
  };
  bool seg_start = true;  // at the pattern's start, after "/", "{" or ","
  int depth = 0;          // open alternations
  *literal = true;
  literal_text->clear();
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return Error(fmt::format("dangling backslash at the end of \"{}\"", p), ErrorKind::InvalidData);
      // An escaped character leaves the pattern literal: a\*b is compared with the text a*b.
      run += p[i + 1];
      literal_text->push_back(p[i + 1]);
      seg_start = p[i + 1] == '/';
      i += 2;
      continue;
    }
    if (c == '*') {
      *literal = false;
      flush();
      size_t j = i;
      while (j < p.size() && p[j] == '*') ++j;
      bool double_star = j - i >= 2;
      if (double_star && seg_start && j < p.size() && p[j] == '/') {
        out += "(?:\\C*/)?";
        i = j + 1;
        seg_start = true;
        continue;
      }
      out += "\\C*";
      i = j;
      seg_start = false;
      continue;
    }
    if (c == '?') {
      *literal = false;
      flush();
      out += ".";
      ++i;
      seg_start = false;
      continue;
    }
    if (c == '[') {
      *literal = false;
      flush();
      size_t j = i + 1;
      bool negated = false;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        negated = true;
        ++j;
      }
      std::string cls = negated ? "[^" : "[";
      bool first = true;
      bool closed = false;
      while (j < p.size()) {
        // A ] in first place, also after the negation, is a member: []a] holds ] and a.
        if (p[j] == ']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        std::string_view ch;
        if (p[j] == '\\') {
          if (j + 1 >= p.size()) break;
          size_t n = utf8_len(static_cast<unsigned char>(p[j + 1]));
          ch = p.substr(j + 1, n);
          j += 1 + ch.size();
        } else {
          size_t n = utf8_len(static_cast<unsigned char>(p[j]));
          ch = p.substr(j, n);
          j += ch.size();
        }
        append_class_char(cls, ch);
        // A "-" between two members makes a range; at the end it is a member.
        if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
          cls += "-";
          ++j;
          std::string_view hi;
          if (p[j] == '\\') {
            if (j + 1 >= p.size()) break;
            hi = p.substr(j + 1, utf8_len(static_cast<unsigned char>(p[j + 1])));
            j += 1 + hi.size();
          } else {
            hi = p.substr(j, utf8_len(static_cast<unsigned char>(p[j])));
            j += hi.size();
          }
          append_class_char(cls, hi);
        }
      }
      if (!closed) return Error(fmt::format("unclosed character class in \"{}\"", p), ErrorKind::InvalidData);
      cls += "]";
      out += cls;
      i = j;
      seg_start = false;
      continue;
    }
    if (c == '{') {
      *literal = false;
      flush();
      out += "(?:";
      ++depth;
      ++i;
      seg_start = true;
      continue;
    }
    // Outside braces a comma or } is an ordinary character and falls through to the literal run.
    if (c == ',' && depth > 0) {
      flush();
      out += "|";
      ++i;
      seg_start = true;
      continue;
    }
    if (c == '}' && depth > 0) {
      flush();
      out += ")";
      --depth;
      ++i;
      seg_start = false;
      continue;
    }
    run += c;
    literal_text->push_back(c);
    seg_start = c == '/';
    ++i;
  }
  if (depth > 0) return Error(fmt::format("unclosed alternation \"{{\" in \"{}\"", p), ErrorKind::InvalidData);
  flush();
  return out;
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob g;
  g.pattern_ = std::string(pattern);
  TRY_ASSIGN(expr, translate(pattern, &g.literal_, &g.literal_text_));
  if (g.literal_) return g;
  RE2::Options opts;
  opts.set_dot_nl(true);
  opts.set_log_errors(false);
  auto re = std::make_shared<RE2>(expr, opts);
  // RE2 rejects what the translation lets through, such as a range that runs backwards ([z-a]).
  if (!re->ok()) {
    return Error(fmt::format("invalid pattern \"{}\": {}", pattern, re->error()), ErrorKind::InvalidData);
  }
  g.re_ = std::move(re);
  return g;
}

bool Glob::matches(std::string_view path) const {
  if (literal_) return path == literal_text_;
  return RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *re_);
}

}  // namespace base
