#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/percent_decode.h"

namespace {

namespace b64 = base::base64;

TEST(Base64, EncodesTheStandardAlphabetWithPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},   // one byte left: two "="
      {"fo", "Zm8="},  // two bytes left: one "="
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},  // the two alphabets differ here
      {std::string("\0\0", 2), "AAA="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(b64::encode(c.bytes), c.text) << c.text;
    EXPECT_EQ(b64::decode(c.text, b64::kLenient), c.bytes) << c.text;
  }
  const std::vector<uint8_t> der = {0x30, 0x2a, 0xff};
  EXPECT_EQ(b64::encode(std::span<const uint8_t>(der)), "MCr/");
}

// Each preset as its caller needs it; the rows say what sets the presets apart.
TEST(Base64, DecodingFollowsTheNamedOptions) {
  struct Case {
    const char* why;
    std::string text;
    b64::DecodeOptions options;
    std::optional<std::string> bytes;
  } cases[] = {
      // Token segments: exact.
      {"url-safe segment", "-_-_", b64::kStrictUrlSafe, std::string("\xfb\xff\xbf", 3)},
      {"unpadded tail", "Zm8", b64::kStrictUrlSafe, "fo"},
      {"padding is refused", "Zm8=", b64::kStrictUrlSafe, std::nullopt},
      {"standard alphabet is refused", "+/+/", b64::kStrictUrlSafe, std::nullopt},
      {"4n+1 characters", "Zm9vY", b64::kStrictUrlSafe, std::nullopt},
      {"bits left over", "Zm9", b64::kStrictUrlSafe, std::nullopt},
      {"white space is refused", "Zm 8", b64::kStrictUrlSafe, std::nullopt},
      // Inline data: white space and "=" anywhere, standard alphabet only.
      {"wrapped lines", "aGVs\nbG8=\r\n", b64::kLenient, "hello"},
      {"spaces and padding anywhere", " a G V s b G 8 = = ", b64::kLenient, "hello"},
      {"url-safe is refused", "aGVs-bG8=", b64::kLenient, std::nullopt},
      {"stray character", "aGVs*bG8=", b64::kLenient, std::nullopt},
      {"bits left over are dropped", "Zm9", b64::kLenient, "fo"},
      // Parameters: either alphabet, "=" ends the text.
      {"mixed alphabets", "+_-/", b64::kEitherAlphabet, std::string("\xfb\xff\xbf", 3)},
      {"padding ends the text", "Zg==*junk", b64::kEitherAlphabet, "f"},
      {"white space is refused", "Zm 8", b64::kEitherAlphabet, std::nullopt},
      {"4n+1 characters: the last is dropped", "Zm9vY", b64::kEitherAlphabet, "foo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(b64::decode(c.text, c.options), c.bytes) << c.why;
  }
}

TEST(PercentDecode, OnlyWholeEscapesAreDecoded) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a%20b", "a b"},
      {"%e2%82%AC", "\xe2\x82\xac"},  // either case; bytes, not checked as UTF-8
      {"%zz%4", "%zz%4"},             // not two hex digits: kept
      {"100%", "100%"},
      {"%%41", "%A"},
      {"a+b", "a+b"},  // "+" is not a space
      {"%00", std::string("\0", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(base::percent_decode(c.in), c.out) << c.in;
}

}  // namespace
