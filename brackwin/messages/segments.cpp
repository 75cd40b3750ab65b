#include "brackwin/messages/segments.h"

#include <array>

#include "base/utf8.h"
#include "brackwin_core/suggest.h"
#include "agent/bridge/claude_events.h"

namespace brackwin {
namespace {

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Unicode trimming; every line and cell is trimmed, and one that starts (ends) with a
// visible ASCII character needs no decoding.
std::string_view trim_start(std::string_view s) {
  if (!s.empty() && static_cast<unsigned char>(s.front()) < 0x80 && !is_ascii_space(s.front())) return s;
  return base::utf8::trim_start(s);
}

std::string_view trim_end(std::string_view s) {
  if (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80 && !is_ascii_space(s.back())) return s;
  return base::utf8::trim_end(s);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

struct Marker {
  std::string_view open;
  std::string_view close;
};

// Indexed by marker kind. Every opening starts with "⟦" (U+27E6).
constexpr std::array<Marker, 3> kMarkers{{
    {"\u27E6think\u27E7", "\u27E6/think\u27E7"},
    {"\u27E6tool_out\u27E7", "\u27E6/tool_out\u27E7"},
    {"\u27E6tool_err\u27E7", "\u27E6/tool_err\u27E7"},
}};
constexpr std::string_view kMarkerLead = "\u27E6";
constexpr std::string_view kSuggestMarker = "\u27E6suggest";

constexpr std::string_view kToolPrefix = "\U0001F527 ";        // 🔧 + space, 5 bytes
constexpr std::string_view kToolOutputPrefix = "\u21B3 ";      // ↳ + space, 4 bytes
constexpr std::string_view kAlertPrefix = "\u26A0\uFE0F ";     // ⚠️ + space, 7 bytes
constexpr std::string_view kFence = "```";
constexpr std::string_view kBullet = "\u2022";

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The earliest opening marker at or after `from`: the search moves forward over "⟦"
// and tests the three openings there, so the text is read once.
bool find_opening(std::string_view text, size_t from, size_t& at, uint8_t& kind) {
  for (size_t pos = text.find(kMarkerLead, from); pos != std::string_view::npos;
       pos = text.find(kMarkerLead, pos + kMarkerLead.size())) {
    std::string_view rest = text.substr(pos);
    for (uint8_t k = 0; k < kMarkers.size(); ++k) {
      if (starts_with(rest, kMarkers[k].open)) {
        at = pos;
        kind = k;
        return true;
      }
    }
  }
  return false;
}

std::string_view strip_newlines(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

std::string join(const std::vector<std::string_view>& lines) {
  size_t size = lines.empty() ? 0 : lines.size() - 1;
  for (auto l : lines) size += l.size();
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// Lines of a text: split at "\n", a "\r" before it dropped, no empty line after a final
// "\n".
std::string_view cut_line(std::string_view text, size_t pos, size_t& next) {
  const size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) {
    next = text.size();
    return text.substr(pos);
  }
  std::string_view line = text.substr(pos, nl - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  next = nl + 1;
  return line;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < text.size();) lines.push_back(cut_line(text, pos, pos));
  return lines;
}

// Walks the lines of a chunk with one line of look-ahead, without a table of them.
class LineReader {
 public:
  explicit LineReader(std::string_view chunk) : chunk_(chunk) { load(0); }

  bool done() const { return done_; }
  std::string_view line() const { return line_; }
  void advance() { load(next_); }
  std::optional<std::string_view> peek() const {
    if (next_ >= chunk_.size()) return std::nullopt;
    size_t ignored = 0;
    return cut_line(chunk_, next_, ignored);
  }

 private:
  void load(size_t pos) {
    done_ = pos >= chunk_.size();
    if (!done_) line_ = cut_line(chunk_, pos, next_);
  }

  std::string_view chunk_;
  std::string_view line_;
  size_t next_ = 0;
  bool done_ = true;
};

// Consecutive lines of one chunk, kept as the byte range they span; that range is the
// lines joined by "\n" unless a "\r" before a "\n" was dropped inside it.
struct LineRange {
  const char* begin = nullptr;
  const char* end = nullptr;
  bool crlf = false;

  bool empty() const { return begin == nullptr; }

  void add(std::string_view line, std::string_view chunk) {
    if (!begin) begin = line.data();
    end = line.data() + line.size();
    crlf = crlf || (end < chunk.data() + chunk.size() && *end == '\r');
  }

  std::string joined() const {
    if (!begin) return {};
    const std::string_view range(begin, static_cast<size_t>(end - begin));
    return crlf ? join(split_lines(range)) : std::string(range);
  }
};

// Calls `cell` with each cell of a table line as split_table_row cuts it, without
// copying; stops early when `cell` returns false.
template <typename F>
bool for_each_cell(std::string_view line, F&& cell) {
  std::string_view s = trim(line);
  if (!s.empty() && s.front() == '|') s.remove_prefix(1);
  if (!s.empty() && s.back() == '|') s.remove_suffix(1);
  size_t pos = 0;
  while (true) {
    size_t bar = s.find('|', pos);
    std::string_view piece = s.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
    if (!cell(trim(piece))) return false;
    if (bar == std::string_view::npos) return true;
    pos = bar + 1;
  }
}

// A separator row: every cell non-empty, made of " ", "-" and ":" with at least one "-".
bool is_separator_row(std::string_view line) {
  return for_each_cell(line, [](std::string_view cell) {
    return !cell.empty() && cell.find('-') != std::string_view::npos &&
           cell.find_first_not_of(" -:") == std::string_view::npos;
  });
}

uint8_t align_of(std::string_view cell) {
  bool first = !cell.empty() && cell.front() == ':';
  bool last = !cell.empty() && cell.back() == ':';
  if (first && last) return 1;
  if (last) return 2;
  return 0;
}

}  // namespace

std::vector<Segment> parse_segments(std::string_view message) {
  // Without a suggestion block the text part is the message less its trailing
  // whitespace; only a message with a block pays for the split (a copy and a search
  // from the end).
  std::string answer;
  std::string_view text_part = base::utf8::trim_end(message);
  if (message.find(kSuggestMarker) != std::string_view::npos) {
    answer = brackwin_core::suggest::split_suggestions(message).text;
    text_part = answer;
  }
  // Most answers hold no "<" at all; only those pay for a cleaned copy.
  std::string cleaned;
  std::string_view view = text_part;
  if (text_part.find('<') != std::string_view::npos) {
    cleaned = agent::bridge::clean_cli_noise(text_part);
    view = cleaned;
  }

  SegmentsBuilder out;
  size_t pos = 0;
  while (pos < view.size()) {
    size_t at = 0;
    uint8_t kind = 0;
    if (!find_opening(view, pos, at, kind)) {
      push_text_chunk(view.substr(pos), out);
      break;
    }
    push_text_chunk(view.substr(pos, at - pos), out);
    size_t body_start = at + kMarkers[kind].open.size();
    size_t close = view.find(kMarkers[kind].close, body_start);
    if (close == std::string_view::npos) {
      // An unclosed marker takes the rest of the message.
      apply_marker(kind, trim(view.substr(body_start)), out);
      break;
    }
    apply_marker(kind, trim(view.substr(body_start, close - body_start)), out);
    pos = close + kMarkers[kind].close.size();
  }
  return std::move(out.segments);
}

void apply_marker(uint8_t kind, std::string_view body, SegmentsBuilder& out) {
  if (body.empty()) return;
  if (kind == kMarkerThink) {
    out.segments.emplace_back(Segment::Thinking{std::string(body)});
    return;
  }
  if (kind != kMarkerToolOut && kind != kMarkerToolErr) return;
  auto& segs = out.segments;
  // Cards are filled in the order they appeared and never emptied again, so the first
  // card without output is never before the last one found.
  size_t& i = out.first_open_card;
  while (i < segs.size()) {
    auto* card = segs[i].get_if<Segment::Tool>();
    if (card && !card->output) break;
    ++i;
  }
  if (i < segs.size()) {
    auto* card = segs[i].get_if<Segment::Tool>();
    card->output = std::string(body);
    card->is_error = kind == kMarkerToolErr;
    ++i;
    return;
  }
  if (kind == kMarkerToolOut) {
    segs.emplace_back(Segment::ToolOutput{std::string(body)});
  } else {
    segs.emplace_back(Segment::Alert{std::string(body)});
  }
}

void push_text_chunk(std::string_view chunk, SegmentsBuilder& out) {
  if (chunk.empty()) return;
  auto& segs = out.segments;
  LineReader lines(chunk);
  LineRange pending;  // paragraph lines
  LineRange code;     // lines inside a fence
  bool in_code = false;

  auto flush = [&] {
    if (pending.empty()) return;
    std::string joined = pending.joined();
    pending = LineRange{};
    if (trim(joined).empty()) return;
    const std::string_view kept = strip_newlines(joined);
    if (kept.size() != joined.size()) joined = std::string(kept);
    segs.emplace_back(Segment::Text{std::move(joined)});
  };

  while (!lines.done()) {
    const std::string_view line = lines.line();
    const std::string_view t = trim_start(line);

    // 1. Fence.
    if (t.size() >= 3 && starts_with(t, kFence)) {
      if (!in_code) {
        flush();
        in_code = true;
      } else {
        segs.emplace_back(Segment::Code{code.joined()});
        code = LineRange{};
        in_code = false;
      }
      lines.advance();
      continue;
    }
    // 2. Inside code.
    if (in_code) {
      code.add(line, chunk);
      lines.advance();
      continue;
    }
    // 3. Table: a line with "|" followed by a separator row.
    if (t.find('|') != std::string_view::npos) {
      const auto separator = lines.peek();
      if (separator && is_separator_row(*separator)) {
        flush();
        Segment::Table table;
        table.header = split_table_row(line);
        for_each_cell(*separator, [&](std::string_view cell) {
          table.aligns.push_back(align_of(cell));
          return true;
        });
        lines.advance();
        lines.advance();
        while (!lines.done()) {
          std::string_view row = trim_start(lines.line());
          if (row.find('|') == std::string_view::npos || starts_with(row, kFence)) break;
          table.rows.push_back(split_table_row(lines.line()));
          lines.advance();
        }
        segs.emplace_back(std::move(table));
        continue;
      }
    }
    // 4. Quote.
    if (!t.empty() && t.front() == '>') {
      flush();
      std::vector<std::string_view> quoted;
      while (!lines.done()) {
        std::string_view q = trim_start(lines.line());
        if (q.empty() || q.front() != '>') break;
        q.remove_prefix(1);
        if (!q.empty() && q.front() == ' ') q.remove_prefix(1);
        quoted.push_back(q);
        lines.advance();
      }
      segs.emplace_back(Segment::Quote{join(quoted)});
      continue;
    }
    // 5. List.
    if (auto first = parse_list_item(line)) {
      flush();
      Segment::List list;
      list.items.push_back(std::move(*first));
      lines.advance();
      while (!lines.done()) {
        auto item = parse_list_item(lines.line());
        if (!item) break;
        list.items.push_back(std::move(*item));
        lines.advance();
      }
      segs.emplace_back(std::move(list));
      continue;
    }
    // 6.-8. Tool call, tool output, alert lines.
    if (starts_with(t, kToolPrefix)) {
      flush();
      segs.emplace_back(Segment::Tool{std::string(trim(t.substr(kToolPrefix.size()))), std::nullopt, false});
    } else if (starts_with(t, kToolOutputPrefix)) {
      flush();
      segs.emplace_back(Segment::ToolOutput{std::string(trim(t.substr(kToolOutputPrefix.size())))});
    } else if (starts_with(t, kAlertPrefix)) {
      flush();
      segs.emplace_back(Segment::Alert{std::string(trim(t.substr(kAlertPrefix.size())))});
    } else {
      // 9. Paragraph line; blank lines stay inside the paragraph.
      pending.add(line, chunk);
    }
    lines.advance();
  }
  if (in_code && !code.empty()) segs.emplace_back(Segment::Code{code.joined()});
  flush();
}

std::optional<ListItem> parse_list_item(std::string_view line) {
  const std::string_view t = trim_start(line);
  const std::string_view lead = line.substr(0, line.size() - t.size());
  size_t width = 0;
  for (char c : lead) width += c == '\t' ? 2 : 1;
  const uint32_t indent = static_cast<uint32_t>(width / 2);

  for (std::string_view bullet : {std::string_view("- "), std::string_view("* "),
                                  std::string_view("+ "), std::string_view("\u2022 ")}) {
    if (starts_with(t, bullet)) {
      std::string_view rest = trim(t.substr(bullet.size()));
      if (rest.empty()) return std::nullopt;
      return ListItem{indent, std::string(kBullet), std::string(rest)};
    }
  }

  size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits < 1 || digits > 2 || t.size() < digits + 2) return std::nullopt;
  if ((t[digits] != '.' && t[digits] != ')') || t[digits + 1] != ' ') return std::nullopt;
  std::string_view rest = trim(t.substr(digits + 2));
  if (rest.empty()) return std::nullopt;
  return ListItem{indent, std::string(t.substr(0, digits)) + ".", std::string(rest)};
}

std::vector<std::string> split_table_row(std::string_view line) {
  std::vector<std::string> cells;
  for_each_cell(line, [&](std::string_view cell) {
    cells.emplace_back(cell);
    return true;
  });
  return cells;
}

}  // namespace brackwin
