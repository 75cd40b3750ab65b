// Random mixes of everything the parser and the markdown pass react to: whatever the
// mix, nothing throws, every text that comes out is valid UTF-8 and the same input
// gives the same result.

#include <gtest/gtest.h>

#include <random>

#include "base/utf8.h"
#include "brackwin/messages/markdown.h"
#include "brackwin/messages/segments.h"
#include "brackwin/messages/table_display.h"
#include "brackwin/messages/tests/test_util.h"

namespace brackwin {
namespace {

// Opening and closing markers are separate pieces, so blocks also come out unclosed, crossed or
// closed without being opened. The warning sign appears with its variation selector, without it,
// and the selector alone.
const char* const kPieces[] = {
    "\u27E6think\u27E7", "\u27E6/think\u27E7", "\u27E6tool_out\u27E7", "\u27E6/tool_out\u27E7",
    "\u27E6tool_err\u27E7", "\u27E6/tool_err\u27E7", "\u27E6suggest", "\u27E6", "\u27E7",
    "\U0001F527 ", "\u21B3 ", "\u26A0\uFE0F ", "\u26A0", "\uFE0F",
    "|", "-", ":", "`", "```", "*", "**", "[", "]", "(", ")", "#", ">", "1. ", "- ", "\t",
    "\r\n", "\n", "\n\n", " ", "\u3000", "\u00A0",
    "한국어", "가", "\U0001F600", "\U0001F468\u200D\U0001F469", "https://a.io/x.", "b.dev", "www.",
    "<system-reminder>", "</system-reminder>", "<x_status>", "</x_error>", "<", ">",
    "word", "x"};

std::string random_text(std::mt19937& rng) {
  // The distribution includes both ends, hence the minus one. The length may be 0, so empty input
  // is covered too.
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> len(0, 60);
  std::string s;
  for (int n = len(rng); n > 0; --n) s += kPieces[pick(rng)];
  return s;
}

void expect_valid(std::string_view s, const std::string& input) {
  EXPECT_TRUE(base::utf8::is_valid(s)) << "from " << quoted(input);
}

// Walks every string a segment carries, choosing by the type held in the variant.
void check_segments(const std::vector<Segment>& segs, const std::string& input) {
  for (const auto& seg : segs) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Segment::Tool>) {
            expect_valid(v.title, input);
            if (v.output) expect_valid(*v.output, input);
          } else if constexpr (std::is_same_v<T, Segment::Table>) {
            for (const auto& c : v.header) expect_valid(c, input);
            for (const auto& row : v.rows) {
              for (const auto& c : row) expect_valid(c, input);
            }
            // The laid-out table is checked as well as its cells, because the layout rewrites each
            // cell and adds padding and bars.
            expect_valid(table_display(v.header, v.rows), input);
          } else if constexpr (std::is_same_v<T, Segment::List>) {
            for (const auto& item : v.items) {
              expect_valid(item.marker, input);
              expect_valid(item.text, input);
            }
          } else {
            // All remaining kinds must have a text member; a new kind without one stops this from
            // compiling until it gets its own branch.
            expect_valid(v.text, input);
          }
        },
        seg.value);
  }
}

// Checks what can be said of a rendering without knowing the input: runs and links start and end
// on character boundaries.
void check_rendered(const RenderedText& r, const std::string& input) {
  expect_valid(r.display, input);
  for (const auto& run : r.runs) {
    EXPECT_LE(run.start, run.end);
    EXPECT_TRUE(base::utf8::is_boundary(r.display, run.start) && base::utf8::is_boundary(r.display, run.end))
        << "from " << quoted(input);
  }
  // Runs are in order and do not overlap, though one may begin exactly where the previous ends.
  // Links get no such check.
  for (size_t i = 1; i < r.runs.size(); ++i) EXPECT_LE(r.runs[i - 1].end, r.runs[i].start);
  for (const auto& link : r.links) {
    EXPECT_TRUE(link.end <= r.display.size() && base::utf8::is_boundary(r.display, link.start) &&
                base::utf8::is_boundary(r.display, link.end))
        << "from " << quoted(input);
  }
}

TEST(SegmentsProperty, RandomMixesParseToValidDeterministicResults) {
  std::mt19937 rng(20261214);
  // The colours do not matter here, since the checks look at offsets and at equality between two
  // renders.
  const TextPalette palette{};
  for (int round = 0; round < 3000; ++round) {
    const std::string input = random_text(rng);
    // Declared outside the assertion because the macro puts its statement in a block of its own,
    // and the result is needed afterwards.
    std::vector<Segment> segs;
    ASSERT_NO_THROW(segs = parse_segments(input)) << quoted(input);
    EXPECT_EQ(parse_segments(input), segs) << quoted(input);
    check_segments(segs, input);

    RenderedText r;
    ASSERT_NO_THROW(r = markdown_display(input, palette)) << quoted(input);
    EXPECT_EQ(markdown_display(input, palette), r);
    check_rendered(r, input);
    for (const auto& link : link_ranges_in(r.display)) {
      EXPECT_TRUE(base::utf8::is_boundary(r.display, link.end)) << quoted(input);
    }
    // The expectations above do not end the test by themselves, so this stops at the first bad
    // input instead of reporting on thousands of rounds.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace brackwin

namespace brackwin {
namespace {

// Bytes that are not UTF-8 at all (a damaged transcript) still parse and render.
TEST(SegmentsProperty, ArbitraryBytesNeverBreakTheParser) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> len(0, 80);
  const char* const salt[] = {"\u27E6think\u27E7", "\n", "|", "```", "**", "[", "](", ")", "`", "\U0001F527 "};
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    for (int n = len(rng); n > 0; --n) {
      // About 40 draws in 256 add a whole marker, so that the parser's block and span paths are
      // reached; pure random bytes would seldom spell one. The others add any byte, zero included.
      if (byte(rng) < 40) {
        input += salt[static_cast<size_t>(byte(rng)) % std::size(salt)];
      } else {
        input.push_back(static_cast<char>(byte(rng)));
      }
    }
    std::vector<Segment> segs;
    ASSERT_NO_THROW(segs = parse_segments(input));
    EXPECT_EQ(parse_segments(input), segs);
    RenderedText r;
    ASSERT_NO_THROW(r = markdown_display(input, TextPalette{}));
    // Only ranges are checked, not character boundaries or valid UTF-8 as in the test above,
    // because the input itself may be malformed.
    for (const auto& run : r.runs) EXPECT_TRUE(run.start <= run.end && run.end <= r.display.size());
    for (const auto& link : link_ranges_in(r.display)) EXPECT_LE(link.end, r.display.size());
    for (const auto& seg : segs) {
      if (auto* t = seg.get_if<Segment::Table>()) {
        // Cells can hold broken sequences here, so measuring their width must cope with them
        // without throwing.
        ASSERT_NO_THROW(table_display(t->header, t->rows));
      }
    }
  }
}

}  // namespace
}  // namespace brackwin
