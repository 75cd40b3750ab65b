#include "brackwin/messages/markdown.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace brackwin {
namespace {

// Finds the next occurrence of a needle at or after a position, for queries whose
// positions never go back (one scan of a line per needle, however many queries).
class ForwardFinder {
 public:
  ForwardFinder(std::string_view hay, std::string_view needle) : hay_(hay), needle_(needle) {}

  size_t next_from(size_t from) {
    if (valid_ && from >= asked_ && (found_ == std::string_view::npos || found_ >= from)) {
      return found_;
    }
    asked_ = from;
    found_ = hay_.find(needle_, from);
    valid_ = true;
    return found_;
  }

 private:
  std::string_view hay_;
  std::string_view needle_;
  size_t asked_ = 0;
  size_t found_ = std::string_view::npos;
  bool valid_ = false;
};

constexpr size_t npos = std::string_view::npos;

// The closing partner of every opening bracket of one kind in a line, matched as
// nesting reads them; worked out on the first question, in one pass, so that a line
// full of brackets stays linear.
class BracketPairs {
 public:
  BracketPairs(std::string_view line, char open, char close) : line_(line), open_(open), close_(close) {}

  // The partner of the opener at `at`, or npos when it has none.
  size_t partner(size_t at) {
    if (!built_) build();
    auto it = std::lower_bound(pairs_.begin(), pairs_.end(), std::pair<size_t, size_t>{at, 0});
    return it != pairs_.end() && it->first == at ? it->second : npos;
  }

 private:
  void build() {
    built_ = true;
    std::vector<size_t> open;
    for (size_t i = 0; i < line_.size(); ++i) {
      if (line_[i] == open_) {
        open.push_back(i);
      } else if (line_[i] == close_ && !open.empty()) {
        pairs_.emplace_back(open.back(), i);
        open.pop_back();
      }
    }
    std::sort(pairs_.begin(), pairs_.end());
  }

  std::string_view line_;
  char open_;
  char close_;
  bool built_ = false;
  std::vector<std::pair<size_t, size_t>> pairs_;
};

void render_heading(std::string_view line, const TextPalette& palette, RenderedText& out) {
  std::string_view rest = base::utf8::trim_start(line);
  while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
  rest = base::utf8::trim_start(rest);
  size_t start = out.display.size();
  out.display.append(rest);
  if (!rest.empty()) {
    out.runs.push_back({start, out.display.size(), TextStyle{palette.primary_text, kBoldWeight, std::nullopt}});
  }
}

}  // namespace

// A point of a line up to which its rendering is final, whatever is appended to the line:
// a top-level position before which every span found its closer and no bracket is left
// open (so brackets after it pair as they would from there alone), with the sizes of
// the output at that point.
struct InlineMark {
  size_t at = 0;
  size_t display = 0;
  size_t runs = 0;
  size_t links = 0;
};

namespace {

// Counts the brackets left open while a line is read, for InlineMark: a closer closes
// the innermost opener of its kind, as BracketPairs pairs them.
class OpenBrackets {
 public:
  explicit OpenBrackets(std::string_view line) : line_(line) {}
  // Whether no bracket is open before `at` (called with `at` never decreasing).
  bool none_open_before(size_t at) {
    for (; read_ < at && read_ < line_.size(); ++read_) {
      const char c = line_[read_];
      if (c == '[') ++square_;
      if (c == ']' && square_ > 0) --square_;
      if (c == '(') ++round_;
      if (c == ')' && round_ > 0) --round_;
    }
    return square_ == 0 && round_ == 0;
  }

 private:
  std::string_view line_;
  size_t read_ = 0;
  size_t square_ = 0;
  size_t round_ = 0;
};

// `mark`, when given, ends as the last InlineMark of the line (none when even its start
// is not one); a decision that more text could change (a span with no closer yet, a test
// of the character after the line's end) ends the search for marks.
void render_inline(std::string_view line, const TextPalette& palette, RenderedText& out,
                   std::optional<InlineMark>* mark = nullptr) {
  ForwardFinder bold(line, "**");
  ForwardFinder bracket_close(line, "]");
  ForwardFinder paren_close(line, ")");
  BracketPairs brackets(line, '[', ']');
  BracketPairs parens(line, '(', ')');
  ForwardFinder tick(line, "`");
  std::string& d = out.display;

  OpenBrackets open(line);
  bool settled = mark != nullptr;
  auto note_mark = [&](size_t at) {
    if (settled && open.none_open_before(at)) *mark = InlineMark{at, d.size(), out.runs.size(), out.links.size()};
  };

  size_t i = 0;
  while (i < line.size()) {
    note_mark(i);
    const char c = line[i];
    if (c == '*' && i + 1 == line.size()) settled = false;
    if (c == '*' && i + 1 < line.size() && line[i + 1] == '*') {
      size_t close = bold.next_from(i + 2);
      if (close == npos) settled = false;
      if (close != npos && close > i + 2) {
        size_t start = d.size();
        d.append(line.substr(i + 2, close - i - 2));
        out.runs.push_back({start, d.size(), TextStyle{std::nullopt, kBoldWeight, std::nullopt}});
        i = close + 2;
        continue;
      }
    } else if (c == '[') {
      // Brackets in the label and parentheses in the address nest ("[a [b]](x_(y))");
      // where they do not balance, the first closer ends them.
      size_t rb = brackets.partner(i);
      if (rb == npos) {
        settled = false;
        rb = bracket_close.next_from(i + 1);
      }
      if (rb != npos && rb + 1 == line.size()) settled = false;
      if (rb != npos && rb + 1 < line.size() && line[rb + 1] == '(') {
        size_t rp = parens.partner(rb + 1);
        if (rp == npos) {
          settled = false;
          rp = paren_close.next_from(rb + 2);
        }
        if (rp != npos) {
          std::string_view label = line.substr(i + 1, rb - i - 1);
          std::string_view address = line.substr(rb + 2, rp - rb - 2);
          size_t start = d.size();
          d.append(label);
          out.runs.push_back({start, d.size(), TextStyle{palette.accent, std::nullopt, std::nullopt}});
          if (!label.empty()) {
            if (auto target = url_href(address)) out.links.push_back({start, d.size(), std::move(*target)});
          }
          i = rp + 1;
          continue;
        }
      }
    } else if (c == '`') {
      size_t close = tick.next_from(i + 1);
      if (close == npos) settled = false;
      if (close != npos && close > i + 1) {
        size_t start = d.size();
        d.append(line.substr(i + 1, close - i - 1));
        out.runs.push_back({start, d.size(), TextStyle{palette.accent, std::nullopt, palette.faint_fill}});
        i = close + 1;
        continue;
      }
    }
    d.push_back(c);
    ++i;
  }
  note_mark(line.size());
}

constexpr std::string_view kTrailingPunctuation = ".,;:!?)]}>\"'";

constexpr std::string_view kKnownTlds[] = {
    "com", "net", "org", "io",   "ai",    "dev",  "co",   "app",    "gg",  "me",  "xyz",
    "info", "biz", "tv", "cc",   "sh",    "so",   "to",   "ly",     "fm",  "run", "cloud",
    "tech", "site", "online", "gov", "edu", "kr", "jp",   "cn",     "uk",  "us",  "de",
    "fr",  "eu",  "in",  "ca",   "au",    "ru",   "br",   "es",     "it",  "nl"};

// A ")" that closes a "(" of the word belongs to it ("…/Foo_(bar)"); only an
// unbalanced one is punctuation.
std::string_view without_trailing_punctuation(std::string_view w) {
  size_t opens = 0;
  size_t closes = 0;
  for (char c : w) {
    opens += c == '(';
    closes += c == ')';
  }
  while (!w.empty() && kTrailingPunctuation.find(w.back()) != npos) {
    if (w.back() == ')') {
      if (closes <= opens) break;
      --closes;
    }
    w.remove_suffix(1);
  }
  return w;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals_lower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower(s[i]) != lower[i]) return false;
  }
  return true;
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_host_under_known_tld(std::string_view host) {
  size_t labels = 0;
  std::string_view last;
  size_t pos = 0;
  while (true) {
    size_t dot = host.find('.', pos);
    std::string_view label = host.substr(pos, dot == npos ? npos : dot - pos);
    if (label.empty()) return false;
    for (char c : label) {
      if (!is_label_char(c)) return false;
    }
    ++labels;
    last = label;
    if (dot == npos) break;
    pos = dot + 1;
  }
  if (labels < 2) return false;
  for (auto tld : kKnownTlds) {
    if (ascii_iequals_lower(last, tld)) return true;
  }
  return false;
}

}  // namespace

TextPalette TextPalette::current() {
  const auto slots = brackwin_core::theme::current().colors.slots();
  return TextPalette{slots[kFaintFill], slots[kPrimaryText], slots[kAccent]};
}

namespace {

// One line of a display form: a heading whole, else its inline markdown, with `mark`
// as render_inline gives it (never for a heading).
void render_line(std::string_view line, const TextPalette& palette, RenderedText& out,
                 std::optional<InlineMark>* mark = nullptr) {
  const std::string_view lead = base::utf8::trim_start(line);
  if (!lead.empty() && lead.front() == '#') {
    render_heading(line, palette, out);
  } else {
    render_inline(line, palette, out, mark);
  }
}

}  // namespace

RenderedText markdown_display(std::string_view text, const TextPalette& palette) {
  RenderedText out;
  out.display.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    const bool has_newline = nl != npos;
    render_line(text.substr(pos, has_newline ? nl - pos : npos), palette, out);
    if (!has_newline) break;
    out.display.push_back('\n');
    pos = nl + 1;
  }
  return out;
}

std::optional<std::string> url_href(std::string_view word) {
  const std::string_view w = without_trailing_punctuation(word);
  if (w.substr(0, 7) == "http://" || w.substr(0, 8) == "https://") return std::string(w);
  if (w.find('@') != npos) return std::nullopt;
  if (w.size() > 4 && ascii_iequals_lower(w.substr(0, 4), "www.")) return "https://" + std::string(w);
  const std::string_view host = w.substr(0, w.find('/'));
  if (is_host_under_known_tld(host)) return "https://" + std::string(w);
  return std::nullopt;
}

size_t append_link_ranges(std::string_view display, size_t from, size_t boundary_limit, std::vector<LinkRange>& out) {
  size_t i = from;
  size_t word_start = npos;
  size_t boundary = from;
  auto end_word = [&](size_t end) {
    if (word_start == npos) return;
    std::string_view word = display.substr(word_start, end - word_start);
    if (auto target = url_href(word)) {
      out.push_back({word_start, word_start + without_trailing_punctuation(word).size(), std::move(*target)});
    }
    word_start = npos;
  };
  while (i < display.size()) {
    size_t len = 1;
    const unsigned char c = static_cast<unsigned char>(display[i]);
    bool space;
    if (c < 0x80) {
      space = c == ' ' || (c >= '\t' && c <= '\r');
    } else {
      space = base::utf8::is_whitespace(base::utf8::decode_at(display, i, &len));
      if (len == 0) len = 1;
    }
    if (space) {
      end_word(i);
      if (i + len <= boundary_limit) boundary = i + len;
    } else if (word_start == npos) {
      word_start = i;
    }
    i += len;
  }
  end_word(display.size());
  return boundary;
}

std::vector<LinkRange> link_ranges_in(std::string_view display) {
  std::vector<LinkRange> links;
  append_link_ranges(display, 0, 0, links);
  return links;
}

void GrowingDisplay::reset() { *this = GrowingDisplay(); }

void GrowingDisplay::extend(std::string_view text, const TextPalette& palette) {
  if (text.size() < source_.size() || text.compare(0, source_.size(), source_) != 0 || !(palette == palette_)) {
    reset();
    palette_ = palette;
  }
  if (text.size() == source_.size()) return;
  source_.append(text.substr(source_.size()));
  RenderedText& out = rendered_;
  // Back to the last point whose rendering nothing appended could change.
  out.display.resize(resume_.display);
  out.runs.resize(resume_.runs);
  markdown_links_.resize(resume_.links);
  out.links.swap(markdown_links_);
  size_t pos = resume_.line;
  if (resume_.in_line > pos) {
    // The rest of a line already partly rendered; a mark in it is relative to where the
    // rendering started again.
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == npos ? text.size() : nl;
    std::optional<InlineMark> mark;
    render_inline(text.substr(resume_.in_line, end - resume_.in_line), palette, out, nl == npos ? &mark : nullptr);
    if (nl == npos) {
      if (mark) {
        resume_ = {pos, resume_.in_line + mark->at, mark->display, mark->runs, mark->links};
      }
      pos = text.size();
    } else {
      out.display.push_back('\n');
      pos = nl + 1;
      resume_ = {pos, pos, out.display.size(), out.runs.size(), out.links.size()};
    }
  }
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const bool has_newline = nl != npos;
    std::string_view line = text.substr(pos, has_newline ? nl - pos : npos);
    // The line's start is final: what it holds may still change what it is. Whether the
    // last line is a heading is settled once its first character after the leading
    // whitespace is whole (appended bytes could still make a cut one a space).
    resume_ = {pos, pos, out.display.size(), out.runs.size(), out.links.size()};
    const std::string_view lead = base::utf8::trim_start(line);
    const bool settled = !lead.empty() && (static_cast<unsigned char>(lead.front()) < 0x80 || lead.size() >= 4);
    std::optional<InlineMark> mark;
    render_line(line, palette, out, has_newline || !settled ? nullptr : &mark);
    if (mark && mark->at > 0) resume_ = {pos, pos + mark->at, mark->display, mark->runs, mark->links};
    if (!has_newline) break;
    out.display.push_back('\n');
    pos = nl + 1;
    resume_ = {pos, pos, out.display.size(), out.runs.size(), out.links.size()};
  }
  // The markdown links found so far, then the bare links: those of words that ended
  // before the final part's end are kept, the rest found again.
  markdown_links_.swap(out.links);
  bare_links_.resize(bare_kept_);
  bare_from_ = append_link_ranges(out.display, bare_from_, resume_.display, bare_links_);
  bare_kept_ = static_cast<size_t>(
      std::lower_bound(bare_links_.begin(), bare_links_.end(), bare_from_,
                       [](const LinkRange& l, size_t at) { return l.start < at; }) -
      bare_links_.begin());
  out.links = markdown_links_;
  out.links.insert(out.links.end(), bare_links_.begin(), bare_links_.end());
}

}  // namespace brackwin
