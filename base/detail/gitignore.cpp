/*
 * Turns the text of an ignore file into rules and decides from them whether one path is ignored.
 * Parsing cuts the text into lines and compiles each to a plain string compare where its wildcards
 * allow that, or else to an RE2 expression. Lines that can match nothing are dropped, and the rest
 * keep the file's order. Matching walks them backwards and stops at the first hit, so the last
 * matching line wins. It judges the given entry alone, not the folders above it.
 */
#include "base/detail/gitignore.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include <cstring>

namespace base::detail {
namespace {

bool has_special(std::string_view s) {
  return s.find_first_of("*?[\\") != std::string_view::npos;
}

// Letters and digits go in as they are and other bytes as hex escapes, so none can act as an RE2
// operator: "." becomes \x{2e}. Inside a class this also keeps "]" and "^" plain.
void append_byte(std::string& out, unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    out += static_cast<char>(c);
  } else {
    out += fmt::format("\\x{{{:02x}}}", c);
  }
}

constexpr const char* kPosixClasses[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                         "lower", "print", "punct", "space", "upper", "xdigit"};

// Translates a wildcard pattern in which "*", "?" and classes never match "/" into an
// RE2 expression over bytes. Empty result: a malformed pattern, which matches nothing
// (as git treats it).
std::string translate(std::string_view p) {
  std::string out;
  size_t i = 0;
  while (i < p.size()) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '\\') {
      if (i + 1 >= p.size()) return {};
      append_byte(out, static_cast<unsigned char>(p[i + 1]));
      i += 2;
    } else if (c == '*') {
      size_t j = i;
      while (j < p.size() && p[j] == '*') ++j;
      bool bounded_before = i == 0 || p[i - 1] == '/';
      bool bounded_after = j == p.size() || p[j] == '/';
      if (j - i >= 2 && bounded_before && bounded_after) {
        if (j == p.size()) {
          out += ".*";
          i = j;
        } else {
          out += "(?:.*/)?";  // zero or more whole directories
          i = j + 1;
        }
      } else {
        out += "[^/]*";
        i = j;
      }
    } else if (c == '?') {
      out += "[^/]";
      ++i;
    } else if (c == '[') {
      size_t j = i + 1;
      bool negated = false;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        negated = true;
        ++j;
      }
      // A negated class has to exclude "/" as well, or "[!a]" would match it.
      std::string cls = negated ? "[^/" : "[";
      bool first = true;
      bool closed = false;
      while (j < p.size()) {
        unsigned char ch = static_cast<unsigned char>(p[j]);
        // A "]" in first place is a member, not the end: "[]a]" holds "]" and "a".
        if (ch == ']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        if (ch == '[' && j + 1 < p.size() && p[j + 1] == ':') {
          size_t end = p.find(":]", j + 2);
          if (end == std::string_view::npos) return {};
          std::string_view name = p.substr(j + 2, end - j - 2);
          bool known = false;
          for (const char* k : kPosixClasses) known = known || name == k;
          if (!known) return {};
          cls += "[:";
          cls += name;
          cls += ":]";
          j = end + 2;
          continue;
        }
        if (ch == '\\') {
          if (j + 1 >= p.size()) return {};
          ch = static_cast<unsigned char>(p[j + 1]);
          j += 2;
        } else {
          ++j;
        }
        append_byte(cls, ch);
        // A "-" just before the closing bracket starts no range: in "[a-]" the next turn adds it
        // as a plain member.
        if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
          unsigned char hi = static_cast<unsigned char>(p[j + 1]);
          j += 2;
          if (hi == '\\') {
            if (j >= p.size()) return {};
            hi = static_cast<unsigned char>(p[j]);
            ++j;
          }
          if (hi < ch) return {};  // an empty range; git matches nothing through it either
          cls += '-';
          append_byte(cls, hi);
        }
      }
      if (!closed) return {};
      cls += ']';
      out += cls;
      i = j;
    } else {
      append_byte(out, c);
      ++i;
    }
  }
  return out;
}

// Drops trailing spaces that a backslash does not protect.
std::string_view trim_trailing_spaces(std::string_view s) {
  // Start of the current run of unprotected spaces; any other character resets it, so "a b  " is
  // cut at index 3 and keeps its inner space.
  size_t last_space = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ') {
      if (last_space == std::string_view::npos) last_space = i;
    } else if (s[i] == '\\') {
      ++i;
      if (i >= s.size()) return s;
      last_space = std::string_view::npos;
    } else {
      last_space = std::string_view::npos;
    }
  }
  return last_space == std::string_view::npos ? s : s.substr(0, last_space);
}

}  // namespace

IgnoreList::Rule IgnoreList::compile(std::string_view p) {
  Rule r;
  if (!p.empty() && p[0] == '!') {
    r.negate = true;
    p.remove_prefix(1);
  }
  // Must come before the search for "/": "build/" then still counts as a bare name and matches at
  // any depth, while "/build" is anchored.
  if (!p.empty() && p.back() == '/') {
    r.dir_only = true;
    p.remove_suffix(1);
  }
  r.basename = p.find('/') == std::string_view::npos;
  if (!r.basename && p[0] == '/') p.remove_prefix(1);
  if (p.empty()) return r;  // Never

  if (!has_special(p)) {
    r.kind = Kind::Literal;
    r.text = std::string(p);
    return r;
  }
  if (r.basename) {
    std::string_view rest = p.substr(1);
    if (p == "*" || p == "**") {
      r.kind = Kind::Any;
      return r;
    }
    if (p[0] == '*' && !has_special(rest)) {
      r.kind = Kind::Suffix;
      r.text = std::string(rest);
      return r;
    }
    std::string_view head = p.substr(0, p.size() - 1);
    // The head is checked for a backslash too, so "foo\*", whose star is literal, does not become
    // a prefix rule.
    if (p.back() == '*' && !has_special(head)) {
      r.kind = Kind::Prefix;
      r.text = std::string(head);
      return r;
    }
  }
  std::string expr = translate(p);
  if (expr.empty()) return r;
  RE2::Options opts;
  // Latin-1 makes RE2 work byte by byte, as the escapes from translate expect; "?" thus matches
  // one byte, not one UTF-8 character.
  opts.set_encoding(RE2::Options::EncodingLatin1);
  opts.set_dot_nl(true);
  opts.set_log_errors(false);
  auto re = std::make_shared<RE2>(expr, opts);
  if (!re->ok()) return r;
  r.kind = Kind::Regex;
  r.re = std::move(re);
  return r;
}

IgnoreList IgnoreList::parse(std::string_view content) {
  IgnoreList list;
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    line = trim_trailing_spaces(line);
    if (line.empty()) continue;
    Rule r = compile(line);
    if (r.kind == Kind::Never) continue;
    list.rules_.push_back(std::move(r));
  }
  return list;
}

bool IgnoreList::rule_matches(const Rule& r, std::string_view t) {
  switch (r.kind) {
    case Kind::Literal:
      return t == r.text;
    case Kind::Suffix:
      return t.size() >= r.text.size() && t.compare(t.size() - r.text.size(), r.text.size(), r.text) == 0;
    case Kind::Prefix:
      return t.size() >= r.text.size() && t.compare(0, r.text.size(), r.text) == 0;
    case Kind::Any:
      return true;
    case Kind::Regex:
      return RE2::FullMatch(re2::StringPiece(t.data(), t.size()), *r.re);
    case Kind::Never:
      return false;
  }
  return false;
}

IgnoreVerdict IgnoreList::match(std::string_view rel, std::string_view name, bool is_dir) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    const Rule& r = *it;
    if (r.dir_only && !is_dir) continue;
    if (!rule_matches(r, r.basename ? name : rel)) continue;
    return r.negate ? IgnoreVerdict::Keep : IgnoreVerdict::Ignore;
  }
  return IgnoreVerdict::None;
}

}  // namespace base::detail
