/*
 * Checks that the codec's UTF-8 validator gives the same verdict as the base one, first on fixed
 * strings, then on seeded random splices; the base verdict is the expected value throughout.
 */
#include "relay/fbs/detail/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace {

TEST(CodecUtf8Check, AgreesWithTheBaseValidator) {
  // The explicit length 10 keeps the bytes after the nul, and splitting a literal after \x80 stops
  // the following letters a to f being read as hex digits.
  const std::vector<std::string> cases = {
      "", "plain ascii text, longer than one word", "한국어", "ab\xC3\x28", "\xC3", "abcdefgh\xE2\x82",
      "abcdefgh\xE2\x82\xAC", "\xF0\x9F\x98\x80" "abcdefghijklmnop" "\xED\xA0\x80", "\xEF\xBF\xBD",
      "\xC0\xAF", "abcdefg\xF4\x90\x80\x80", std::string("nul\0inside", 10)};
  for (const std::string& s : cases) {
    EXPECT_EQ(relay::fbs::detail::valid_utf8(s), base::utf8::is_valid(s)) << s;
  }
  // Random mixes of ASCII and the bytes of multi-byte characters, cut anywhere.
  std::mt19937 rng(7);
  // Fragments can join into valid text: "\xE2\x82" followed by "\x80" makes one complete
  // three-byte character.
  const std::string pieces[] = {"a",        "bcdefghij",    "한",           "\xF0\x9F\x98\x80", "\x80",
                                "\xE2\x82", "\xFF",         "\xC3",        "\xED\xA0\x80",     "\xED\x9F\xBF",
                                "\xE0\x80", "\xE0\xA0\x80", "\xF0\x8F",   "\xF4\x8F\xBF\xBF", "\xF4\x90",
                                "\xC1\xBF", "\xC2\x80",     "\xF5\x80\x80\x80"};
  for (int round = 0; round < 50000; ++round) {
    std::string s;
    const int count = static_cast<int>(rng() % 12);
    // Bytes alone as well as whole pieces, so that sequences are cut and spliced.
    for (int k = 0; k < count; ++k) {
      const std::string& piece = pieces[rng() % std::size(pieces)];
      // A quarter of the picks, on average, keep a prefix of 1 to size bytes, never none; for a
      // three-byte piece, remainder 1 keeps two.
      s += rng() % 4 == 0 ? piece.substr(0, 1 + rng() % piece.size()) : piece;
    }
    // Stops at the first mismatch; the fixed seed makes that round repeatable.
    ASSERT_EQ(relay::fbs::detail::valid_utf8(s), base::utf8::is_valid(s)) << round;
  }
}

}  // namespace
