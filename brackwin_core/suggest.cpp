#include "brackwin_core/suggest.h"

#include <algorithm>

#include "base/utf8.h"

namespace brackwin_core::suggest {

namespace {

constexpr std::string_view kMarker = "\xE2\x9F\xA6suggest";  // ⟦suggest
constexpr std::string_view kOpen = "\xE2\x9F\xA6";          // ⟦
constexpr std::string_view kClose = "\xE2\x9F\xA7";         // ⟧
constexpr std::string_view kEnd = "\xE2\x9F\xA6/suggest\xE2\x9F\xA7";
constexpr size_t kMaxChars = 80;

// Whitespace runs become one space; leading and trailing whitespace is dropped.
std::string fold_whitespace(std::string_view piece) {
  std::string out;
  bool pending_space = false;
  size_t i = 0;
  while (i < piece.size()) {
    size_t len = 1;
    const char32_t cp = base::utf8::decode_at(piece, i, &len);
    if (base::utf8::is_whitespace(cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(piece.substr(i, len));
    }
    i += len;
  }
  return out;
}

// The last marker that is the model's own: markers inside a fenced code block or an
// inline code span are quoted text. Npos when there is none.
size_t last_marker_outside_code(std::string_view text) {
  size_t last = std::string_view::npos;
  bool in_fence = false;
  char fence_char = 0;
  size_t fence_len = 0;
  size_t line_start = 0;
  while (line_start < text.size()) {
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line = text.substr(line_start, line_end - line_start);
    // A fence line: up to three spaces, then three or more backticks or tildes.
    const size_t indent = std::min(line.find_first_not_of(' '), line.size());
    if (indent <= 3 && indent < line.size() && (line[indent] == '`' || line[indent] == '~')) {
      const char c = line[indent];
      const size_t run = std::min(line.find_first_not_of(c, indent), line.size()) - indent;
      // A backtick run followed by another backtick on its line opens no fence: it is
      // an inline code span (a fence's info string holds no backticks).
      const bool opens = c != '`' || line.find('`', indent + run) == std::string_view::npos;
      if (run >= 3 && (in_fence || opens)) {
        if (!in_fence) {
          in_fence = true;
          fence_char = c;
          fence_len = run;
        } else if (c == fence_char && run >= fence_len &&
                   base::utf8::trim(line.substr(indent + run)).empty()) {
          in_fence = false;
        }
        line_start = line_end + 1;
        continue;
      }
    }
    if (!in_fence) {
      size_t i = 0;
      while (i < line.size()) {
        if (line[i] == '`') {
          // A code span runs to the next run of as many backticks; without one, the
          // backticks are plain text.
          const size_t run = std::min(line.find_first_not_of('`', i), line.size()) - i;
          size_t close = i + run;
          for (;;) {
            close = line.find('`', close);
            if (close == std::string_view::npos) break;
            const size_t close_run = std::min(line.find_first_not_of('`', close), line.size()) - close;
            if (close_run == run) break;
            close += close_run;
          }
          i = close == std::string_view::npos ? i + run : close + run;
          continue;
        }
        if (line.substr(i).starts_with(kMarker)) {
          last = line_start + i;
          i += kMarker.size();
          continue;
        }
        ++i;
      }
    }
    line_start = line_end + 1;
  }
  return last;
}

}  // namespace

SplitAnswer split_suggestions(std::string_view text) {
  SplitAnswer out;
  out.text = std::string(base::utf8::trim_end(text));
  // 1. The block the model appended: its last marker outside quoted code.
  const size_t at = text.find(kMarker) == std::string_view::npos ? std::string_view::npos
                                                                  : last_marker_outside_code(text);
  if (at == std::string_view::npos) return out;

  // 2. The items region and where the block ends.
  std::string_view rest = text.substr(at + kMarker.size());
  if (rest.starts_with(kClose) || rest.starts_with(kOpen)) rest.remove_prefix(kClose.size());
  size_t end = rest.find(kEnd);
  size_t after = end == std::string_view::npos ? end : end + kEnd.size();
  if (end == std::string_view::npos) {
    end = rest.find("\xE2\x9F\xA7\xE2\x9F\xA7");
    after = end == std::string_view::npos ? end : end + 2 * kClose.size();
  }
  if (end == std::string_view::npos) {
    end = rest.rfind(kClose);
    after = end == std::string_view::npos ? end : end + kClose.size();
  }
  const std::string_view region = end == std::string_view::npos ? rest : rest.substr(0, end);

  // 3. Only a block that ends the answer is one: with the model's text after it, the
  //    marker is part of that text and everything stays.
  if (after != std::string_view::npos && !base::utf8::trim(rest.substr(after)).empty()) return out;
  out.text = std::string(base::utf8::trim_end(text.substr(0, at)));

  // 4. The first item that is not blank.
  size_t start = 0;
  while (start <= region.size()) {
    size_t bar = region.find('|', start);
    if (bar == std::string_view::npos) bar = region.size();
    std::string item = fold_whitespace(region.substr(start, bar - start));
    start = bar + 1;
    if (item.empty()) continue;
    item.resize(base::utf8::offset_of_char(item, kMaxChars));
    out.suggestions.push_back(std::move(item));
    break;
  }
  return out;
}

std::string without_partial_block(std::string_view text) {
  std::string split = split_suggestions(text).text;
  if (split.size() < base::utf8::trim_end(text).size()) return split;
  // A marker still arriving ("⟦sugg") is the start of the block too.
  for (size_t n = std::min(kMarker.size() - 1, text.size()); n > 0; --n) {
    if (kMarker.starts_with(text.substr(text.size() - n))) {
      return std::string(base::utf8::trim_end(text.substr(0, text.size() - n)));
    }
  }
  return std::string(text);
}

}  // namespace brackwin_core::suggest
