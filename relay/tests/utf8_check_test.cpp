#include "relay/fbs/detail/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(CodecUtf8Check, AgreesWithTheBaseValidator) {
  const std::vector<std::string> cases = {
      "", "plain ascii text, longer than one word", "한국어", "ab\xC3\x28", "\xC3", "abcdefgh\xE2\x82",
      "abcdefgh\xE2\x82\xAC", "\xF0\x9F\x98\x80" "abcdefghijklmnop" "\xED\xA0\x80", "\xEF\xBF\xBD",
      "\xC0\xAF", "abcdefg\xF4\x90\x80\x80", std::string("nul\0inside", 10)};
  for (const std::string& s : cases) {
    EXPECT_EQ(relay::fbs::detail::valid_utf8(s), base::utf8::is_valid(s)) << s;
  }
  // Random mixes of ASCII and the bytes of multi-byte characters, cut anywhere.
  std::mt19937 rng(7);
  const std::string pieces[] = {"a", "bcdefghij", "한", "\xF0\x9F\x98\x80", "\x80", "\xE2\x82", "\xFF", "\xC3"};
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int count = static_cast<int>(rng() % 12);
    for (int k = 0; k < count; ++k) s += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(relay::fbs::detail::valid_utf8(s), base::utf8::is_valid(s)) << round;
  }
}

}  // namespace
