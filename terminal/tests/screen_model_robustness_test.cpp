// Random bytes never crash the screen model, never move its cursor off the screen and
// never grow it past its bounds (run under ASan/UBSan to check the rest).

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "terminal/screen_model.h"

namespace terminal {
namespace {

// Random bytes with escape sequences' building blocks mixed in more often than chance
// would bring them, so that every parser state sees every byte.
std::string hostile_bytes(size_t size, uint32_t seed) {
  static const char* const kPieces[] = {"\x1b[", "\x1b]", "\x1bP", "\x1b", ";", ":", "?", "\x07", "\xc2\x9b",
                                        "\x1b[?1049h", "\x1b[?1049l", "\x1b[65535;65535H", "\x1b[65535b",
                                        "\x1b[2;3r", "\x1b[4h", "\xea\xb0\x80", "\xcc\x81", "\x1b(0", "\x0e"};
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size + 32);
  while (out.size() < size) {
    if (rng() % 8 == 0) {
      out += kPieces[rng() % (sizeof(kPieces) / sizeof(kPieces[0]))];
    } else {
      out += char(rng() & 0xFF);
    }
  }
  out.resize(size);
  return out;
}

void expect_sound(const ScreenModel& m) {
  TermSnapshot snap = m.snapshot();
  EXPECT_LT(snap.cursor.row, snap.rows);
  EXPECT_LT(snap.cursor.col, snap.cols);
  EXPECT_EQ(snap.cells.size(), size_t(snap.rows) * snap.cols);
  EXPECT_LE(m.scrollback_len(), 1000u);
  EXPECT_LE(m.title().size(), VtParser::kMaxStringBytes);
}

TEST(ScreenModelRobustness, TenMebibytesOfRandomBytes) {
  const std::string bytes = hostile_bytes(10u << 20, 11);
  ScreenModel whole(24, 80, 1000);
  whole.feed(bytes);
  expect_sound(whole);

  ScreenModel pieces(24, 80, 1000);
  for (char c : bytes) pieces.feed(std::string_view(&c, 1));
  expect_sound(pieces);
  EXPECT_EQ(pieces.snapshot(), whole.snapshot());
  EXPECT_EQ(pieces.history_lines(), whole.history_lines());
}

// One call is parsed in pieces of 8 KiB: a sequence or a character that a piece's end
// cuts must come out as when fed byte by byte.
TEST(ScreenModelRobustness, SequencesAcrossTheEndOfAFeedPiece) {
  constexpr size_t kPiece = 8192;
  for (const std::string seq : {"\x1b[31;1mR", "\xea\xb0\x80", "\x1b]0;title\x07", "\x1b[?1049h", "\r\n"}) {
    for (size_t before = kPiece - seq.size(); before <= kPiece; ++before) {
      std::string bytes(before, 'a');
      bytes += seq;
      bytes += "end";
      ScreenModel whole(24, 80, 1000);
      whole.feed(bytes);
      ScreenModel single(24, 80, 1000);
      for (char c : bytes) single.feed(std::string_view(&c, 1));
      EXPECT_EQ(whole.snapshot(), single.snapshot()) << before;
      EXPECT_EQ(whole.history_lines(), single.history_lines()) << before;
      EXPECT_EQ(whole.title(), single.title()) << before;
    }
  }
}

TEST(ScreenModelRobustness, RandomBytesOnOddSizes) {
  for (uint16_t rows : {1, 2, 7}) {
    for (uint16_t cols : {1, 2, 3, 81}) {
      ScreenModel m(rows, cols, 50);
      std::string sink;
      m.set_output_sink([&](std::string_view s) { sink += s; });
      m.feed(hostile_bytes(200000, rows * 100u + cols));
      expect_sound(m);
      m.resize(uint16_t(rows + 3), uint16_t(cols + 5));
      m.feed(hostile_bytes(50000, 7));
      expect_sound(m);
    }
  }
}

}  // namespace
}  // namespace terminal
