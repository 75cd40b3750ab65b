#include "brackwin/messages/table_display.h"

#include <algorithm>
#include <string_view>

#include "base/display_columns.h"
#include "brackwin/messages/markdown.h"

namespace brackwin {
namespace {

constexpr size_t kMinWidth = 3;
constexpr std::string_view kCellSep = " \u2502 ";   // " │ "
constexpr std::string_view kRule = "\u2500";        // "─"
constexpr std::string_view kRuleSep = "\u2500\u253C\u2500";  // "─┼─"

struct Cell {
  std::string display;
  size_t width = 0;
};

Cell measure(const std::string& text) {
  static const TextPalette kNoColours{};
  Cell cell;
  cell.display = markdown_display(text, kNoColours).display;
  // Columns as the monospace text is drawn, not characters: per grapheme cluster, a CJK
  // character or an emoji (joined, with a skin tone, or a flag) two, a combining mark
  // none, so the bars of a row stand where the rule's do.
  cell.width = base::utf8::display_columns(cell.display);
  return cell;
}

void append_padded(std::string& out, const Cell& cell, size_t width) {
  out.append(cell.display);
  if (cell.width < width) out.append(width - cell.width, ' ');
}

}  // namespace

std::string table_display(const std::vector<std::string>& header,
                          const std::vector<std::vector<std::string>>& rows) {
  size_t columns = header.size();
  for (const auto& row : rows) columns = std::max(columns, row.size());

  std::vector<size_t> widths(columns, kMinWidth);
  std::vector<Cell> head;
  head.reserve(header.size());
  for (size_t c = 0; c < header.size(); ++c) {
    head.push_back(measure(header[c]));
    widths[c] = std::max(widths[c], head.back().width);
  }
  std::vector<std::vector<Cell>> body(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    body[r].reserve(rows[r].size());
    for (size_t c = 0; c < rows[r].size(); ++c) {
      body[r].push_back(measure(rows[r][c]));
      widths[c] = std::max(widths[c], body[r].back().width);
    }
  }

  std::string out;
  for (size_t c = 0; c < head.size(); ++c) {
    if (c) out.append(kCellSep);
    append_padded(out, head[c], widths[c]);
  }
  out.push_back('\n');
  for (size_t c = 0; c < columns; ++c) {
    if (c) out.append(kRuleSep);
    for (size_t k = 0; k < widths[c]; ++k) out.append(kRule);
  }
  const Cell empty;
  for (const auto& row : body) {
    out.push_back('\n');
    for (size_t c = 0; c < columns; ++c) {
      if (c) out.append(kCellSep);
      append_padded(out, c < row.size() ? row[c] : empty, widths[c]);
    }
  }
  return out;
}

}  // namespace brackwin
