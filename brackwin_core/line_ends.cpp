#include "brackwin_core/line_ends.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace brackwin_core::state {
namespace {

// Beyond this many inserted and removed lines the diff stops looking for unchanged
// lines in the middle of the text: it is then mostly new, and its lines take the ends
// of the old lines they replace.
constexpr size_t kMaxDiffSteps = 1000;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Pairs (old index, new index) of lines left unchanged between a and b, in order: the
// shortest edit script (Myers), or none when it takes more than kMaxDiffSteps steps.
std::vector<std::pair<size_t, size_t>> unchanged_lines(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  const long n = static_cast<long>(a.size());
  const long m = static_cast<long>(b.size());
  const long limit = std::min<long>(n + m, static_cast<long>(kMaxDiffSteps));
  // v[k] is the furthest x on diagonal k = x - y; trace[d] keeps v[-d-1 .. d+1] as it
  // was when step d began, for the walk back.
  std::vector<long> v(static_cast<size_t>(2 * limit + 3), 0);
  const long off = limit + 1;
  std::vector<std::vector<long>> trace;
  long found = -1;
  for (long d = 0; d <= limit && found < 0; ++d) {
    trace.emplace_back(v.begin() + (off - d - 1), v.begin() + (off + d + 2));
    for (long k = -d; k <= d; k += 2) {
      long x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1] : v[off + k - 1] + 1;
      long y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      v[off + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  if (found < 0) return pairs;
  long x = n;
  long y = m;
  for (long d = found; d >= 0; --d) {
    const auto& t = trace[static_cast<size_t>(d)];
    auto at = [&](long k) { return t[static_cast<size_t>(k + d + 1)]; };
    const long k = x - y;
    const long prev_k = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
    const long prev_x = at(prev_k);
    const long prev_y = prev_x - prev_k;
    while (x > prev_x && y > prev_y) {
      --x, --y;
      pairs.emplace_back(static_cast<size_t>(x), static_cast<size_t>(y));
    }
    x = prev_x;
    y = prev_y;
  }
  std::reverse(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace

LinedText split_line_ends(std::string_view bytes) {
  LinedText out;
  out.text.reserve(bytes.size());
  size_t start = 0;
  for (size_t nl = bytes.find('\n'); nl != std::string_view::npos; nl = bytes.find('\n', start)) {
    const bool crlf = nl > start && bytes[nl - 1] == '\r';
    out.text.append(bytes.substr(start, nl - start - (crlf ? 1 : 0)));
    out.text.push_back('\n');
    out.ends.push_back(crlf ? LineEnd::CrLf : LineEnd::Lf);
    start = nl + 1;
  }
  out.text.append(bytes.substr(start));
  return out;
}

std::string join_line_ends(std::string_view text, const std::vector<LineEnd>& ends) {
  const size_t crlf = static_cast<size_t>(std::count(ends.begin(), ends.end(), LineEnd::CrLf));
  std::string out;
  out.reserve(text.size() + crlf);
  if (crlf == 0) return out.append(text);
  size_t line = 0;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
    out.append(text.substr(start, nl - start));
    if (line < ends.size() && ends[line] == LineEnd::CrLf) out.push_back('\r');
    out.push_back('\n');
    ++line;
    start = nl + 1;
  }
  out.append(text.substr(start));
  return out;
}

std::vector<LineEnd> carry_line_ends(std::string_view old_text, const std::vector<LineEnd>& old_ends,
                                     std::string_view edited) {
  const size_t most_crlf = static_cast<size_t>(std::count(old_ends.begin(), old_ends.end(), LineEnd::CrLf));
  const LineEnd common = 2 * most_crlf > old_ends.size() ? LineEnd::CrLf : LineEnd::Lf;
  // A file whose lines all end alike gives every line that end.
  if (most_crlf == 0 || most_crlf == old_ends.size()) {
    size_t lines = 0;
    for (size_t nl = edited.find('\n'); nl != std::string_view::npos; nl = edited.find('\n', nl + 1)) ++lines;
    return std::vector<LineEnd>(lines, common);
  }
  const auto old_lines = lines_of(old_text);
  const auto new_lines = lines_of(edited);
  const size_t n = old_lines.size();
  const size_t m = new_lines.size();
  // The old line i's end; none for the last line, which has none.
  auto old_end = [&](size_t i) -> std::optional<LineEnd> {
    if (i + 1 >= n) return std::nullopt;
    return i < old_ends.size() ? old_ends[i] : LineEnd::Lf;
  };

  // 1. Unchanged lines: the common head and tail, then a diff of what lies between.
  size_t head = 0;
  while (head < n && head < m && old_lines[head] == new_lines[head]) ++head;
  size_t tail = 0;
  while (tail < n - head && tail < m - head && old_lines[n - 1 - tail] == new_lines[m - 1 - tail]) ++tail;
  std::vector<std::pair<size_t, size_t>> same;
  for (size_t i = 0; i < head; ++i) same.emplace_back(i, i);
  {
    std::unordered_map<std::string_view, uint32_t> ids;
    auto ids_of = [&](const std::vector<std::string_view>& lines, size_t from, size_t to) {
      std::vector<uint32_t> out;
      out.reserve(to - from);
      for (size_t i = from; i < to; ++i) out.push_back(ids.emplace(lines[i], static_cast<uint32_t>(ids.size())).first->second);
      return out;
    };
    const auto a = ids_of(old_lines, head, n - tail);
    const auto b = ids_of(new_lines, head, m - tail);
    for (const auto& [i, j] : unchanged_lines(a, b)) same.emplace_back(head + i, head + j);
  }
  for (size_t k = tail; k > 0; --k) same.emplace_back(n - k, m - k);

  // 2. Each new line's end from its old line: kept where unchanged; between two
  //    unchanged lines, new lines paired with the old ones from the last upwards, so a
  //    split line's two halves both get its end and joined lines the end of the last;
  //    lines only inserted take the end of the line before them (of the one after at
  //    the very top).
  std::vector<std::optional<LineEnd>> from(m);
  size_t old_at = 0;
  size_t new_at = 0;
  auto fill_gap = [&](size_t old_to, size_t new_to) {
    for (size_t j = new_at; j < new_to; ++j) {
      if (old_to > old_at) {
        const size_t back = std::min(new_to - 1 - j, old_to - old_at - 1);
        from[j] = old_end(old_to - 1 - back);
      } else if (old_at > 0) {
        from[j] = old_end(old_at - 1);
      } else {
        from[j] = old_end(old_at);
      }
    }
  };
  for (const auto& [i, j] : same) {
    fill_gap(i, j);
    from[j] = old_end(i);
    old_at = i + 1;
    new_at = j + 1;
  }
  fill_gap(n, m);

  // 3. A line that now needs an end its old line lacked takes the end before it.
  std::vector<LineEnd> ends(m - 1);
  for (size_t j = 0; j + 1 < m; ++j) ends[j] = from[j].value_or(j > 0 ? ends[j - 1] : common);
  return ends;
}

}  // namespace brackwin_core::state
