// The terminal's screen model fed with arbitrary program output: the screen is always
// rows × cols cells with the cursor on it, the scrollback stays within its cap, and
// feeding byte by byte ends in the same screen as feeding in one piece. Search and the
// view's helpers read whatever the screen holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "terminal/panel_logic.h"
#include "terminal/screen_model.h"
#include "terminal/term_search.h"

namespace {

constexpr std::size_t kScrollback = 40;
// Byte-by-byte feeding costs one call per byte; longer inputs check it on a prefix.
constexpr std::size_t kByteByByte = 512;

// Checks the screen's shape on its snapshot, which it returns for further checks.
terminal::TermSnapshot check_shape(const terminal::ScreenModel& screen) {
  terminal::TermSnapshot snap = screen.snapshot();
  FUZZ_CHECK(snap.rows == screen.rows() && snap.cols == screen.cols());
  FUZZ_CHECK(snap.cells.size() == std::size_t(snap.rows) * snap.cols);
  FUZZ_CHECK(snap.cursor.row < snap.rows);
  FUZZ_CHECK(snap.cursor.col < snap.cols);
  FUZZ_CHECK(screen.scrollback_len() <= kScrollback);
  FUZZ_CHECK(screen.scroll_offset() <= screen.scrollback_len());
  return snap;
}

}  // namespace

void fuzz_vt_screen(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  auto rows = static_cast<uint16_t>(1 + in.pick(40));
  auto cols = static_cast<uint16_t>(1 + in.pick(120));
  auto new_rows = static_cast<uint16_t>(1 + in.pick(40));
  auto new_cols = static_cast<uint16_t>(1 + in.pick(120));
  auto scroll_by = static_cast<int64_t>(in.pick(64)) - 32;
  std::size_t selection_a = in.pick(4096), selection_b = in.pick(4096);
  std::string_view query = in.part();
  std::string_view output = in.rest();

  terminal::ScreenModel whole(rows, cols, kScrollback);
  whole.feed(output);
  terminal::TermSnapshot fed = check_shape(whole);

  // The screen fed in one piece is `whole` itself when the prefix is all of the output.
  std::string_view prefix = output.substr(0, kByteByByte);
  terminal::ScreenModel piecewise(rows, cols, kScrollback);
  for (char c : prefix) piecewise.feed(std::string_view(&c, 1));
  if (prefix.size() == output.size()) {
    FUZZ_CHECK(piecewise.snapshot() == fed);
    FUZZ_CHECK(piecewise.history_lines() == whole.history_lines());
  } else {
    terminal::ScreenModel at_once(rows, cols, kScrollback);
    at_once.feed(prefix);
    FUZZ_CHECK(piecewise.snapshot() == at_once.snapshot());
    FUZZ_CHECK(piecewise.history_lines() == at_once.history_lines());
  }

  whole.scroll(scroll_by);
  check_shape(whole);
  whole.set_scroll(static_cast<std::size_t>(scroll_by < 0 ? -scroll_by : scroll_by));
  check_shape(whole);
  whole.resize(new_rows, new_cols);
  check_shape(whole);
  whole.feed(output.substr(0, 512));
  terminal::TermSnapshot snap = check_shape(whole);
  for (uint16_t row = 0; row < snap.rows; ++row) {
    for (const terminal::ColorRun& run : terminal::color_runs(snap, row)) {
      FUZZ_CHECK(base::utf8::is_valid(run.text));
    }
  }
  auto selected = terminal::selection_text(snap, static_cast<uint32_t>(selection_a), static_cast<uint32_t>(selection_b));
  if (selected) FUZZ_CHECK(base::utf8::is_valid(*selected));

  std::vector<std::string> lines = whole.history_lines();
  terminal::TermSearch search;
  search.recompute(query, lines, whole.rows());
  for (int step : {1, -1, 3}) {
    auto target = search.move(step);
    if (target) FUZZ_CHECK(!search.hits().empty());
  }
}
