// The message text model over any agent text: segments, list and table lines, inline
// markdown with its runs and links, bare links, tables and the suggestion block. Every
// run and link lies inside its text on character boundaries, and parsing is
// deterministic.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "brackwin/messages/markdown.h"
#include "brackwin/messages/segments.h"
#include "brackwin/messages/table_display.h"
#include "brackwin_core/suggest.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

namespace {

void check_range(std::string_view text, std::size_t start, std::size_t end) {
  FUZZ_CHECK(start <= end);
  FUZZ_CHECK(end <= text.size());
  FUZZ_CHECK(base::utf8::is_boundary(text, start));
  FUZZ_CHECK(base::utf8::is_boundary(text, end));
}

void check_rendered(std::string_view source) {
  brackwin::RenderedText rendered = brackwin::markdown_display(source);
  const std::string& display = rendered.display;
  std::size_t last_end = 0;
  for (const brackwin::StyleRun& run : rendered.runs) {
    check_range(display, run.start, run.end);
    FUZZ_CHECK(run.start >= last_end);  // sorted, never overlapping
    last_end = run.end;
  }
  for (const brackwin::LinkRange& link : rendered.links) check_range(display, link.start, link.end);
  for (const brackwin::LinkRange& link : brackwin::link_ranges_in(display)) {
    check_range(display, link.start, link.end);
  }
  FUZZ_CHECK(brackwin::markdown_display(source) == rendered);
}

}  // namespace

void fuzz_message_text(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  int mode = static_cast<int>(in.pick(3));
  // Message texts are UTF-8 by the time they are shown (they come from JSON strings);
  // character boundaries mean nothing in other bytes.
  const std::string valid = base::utf8::lossy(in.rest());
  std::string_view text = valid;
  switch (mode) {
    case 0: {
      std::vector<brackwin::Segment> segments = brackwin::parse_segments(text);
      FUZZ_CHECK(brackwin::parse_segments(text) == segments);
      for (const brackwin::Segment& segment : segments) {
        if (const auto* plain = segment.get_if<brackwin::Segment::Text>()) check_rendered(plain->text);
        if (const auto* table = segment.get_if<brackwin::Segment::Table>()) {
          (void)brackwin::table_display(table->header, table->rows);
        }
      }
      break;
    }
    case 1: {
      check_rendered(text);
      std::size_t line_end = text.find('\n');
      std::string_view line = text.substr(0, line_end);
      (void)brackwin::parse_list_item(line);
      std::vector<std::string> cells = brackwin::split_table_row(line);
      (void)brackwin::table_display(cells, {cells, cells});
      (void)brackwin::url_href(line);
      break;
    }
    default: {
      auto split = brackwin_core::suggest::split_suggestions(text);
      FUZZ_CHECK(split.suggestions.size() <= 1);
      for (const std::string& item : split.suggestions) {
        FUZZ_CHECK(base::utf8::char_count(item) <= 80);
      }
      break;
    }
  }
}
