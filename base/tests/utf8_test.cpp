/*
 * Fixes the behaviour of the UTF-8 helpers with tables of inputs and expected results, for valid
 * text and for broken bytes. One rule ties the tests together: invalid input is cut into maximal
 * subparts, and each subpart counts as one character wherever text is decoded, counted or stepped
 * through. Offsets are bytes unless a test converts to or from UTF-16. The later tests move from
 * characters to what a terminal draws and to canonical composition. The tests share no state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/display_columns.h"
#include "base/nfc.h"
#include "base/utf8.h"

namespace {

namespace u = base::utf8;

// U+FFFD in UTF-8, the three bytes that stand for one rejected subpart in the expected strings
// below.
const std::string kFffd = "\xEF\xBF\xBD";

// A sequence cut short gives one replacement for all its bytes so far, while bytes that can never
// start a valid sequence give one each. So E2 82 becomes one U+FFFD, but ED A0 80 becomes three,
// because A0 may not follow ED.
TEST(Utf8, LossyDecodingGivesOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\xFF" "b", "a" + kFffd + "b"},
      {"ok \xE2\x82", "ok " + kFffd},                      // 3-byte sequence cut short
      {"\xE2\x82" "x", kFffd + "x"},                       // ... or interrupted
      {"\xF0\x9F\x98", kFffd},                             // 4-byte sequence cut short
      {"\xC0\xAF", kFffd + kFffd},                         // overlong lead: each byte alone
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},             // encoded surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd}, // above U+10FFFF
      {"\x80\x80", kFffd + kFffd},                         // stray continuation bytes
      {"한\xEF\xBF\xBD", "한\xEF\xBF\xBD"},                // a real U+FFFD is valid
  };
  for (const auto& c : cases) {
    // PrintToString escapes the raw bytes, so a failure on invalid input stays readable.
    EXPECT_EQ(u::lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(u::is_valid(u::lossy(c.in)));
    // Counting the raw input must agree with counting its repaired form: C0 AF counts as two
    // characters and a cut-short F0 9F 98 as one.
    EXPECT_EQ(u::char_count(c.in), u::char_count(c.out)) << testing::PrintToString(c.in);
  }
  EXPECT_FALSE(u::is_valid("a\xFF"));
  EXPECT_TRUE(u::is_valid("a😀é"));
}

// Validation skips ASCII eight bytes at a time: a bad or multi-byte sequence is found
// at every offset within and after such runs, and at the very end.
TEST(Utf8, ValidityHoldsAtEveryOffsetAfterAsciiRuns) {
  // Leads of 0 to 17 put the tested bytes at every position within an eight-byte word, and after
  // two whole words plus one byte.
  for (size_t lead = 0; lead <= 17; ++lead) {
    const std::string ascii(lead, 'x');
    EXPECT_TRUE(u::is_valid(ascii)) << lead;
    EXPECT_FALSE(u::is_valid(ascii + "\xFF")) << lead;
    // The nine trailing bytes give the validator at least one more full word of ASCII after the
    // fault, so it must not skip past an unfinished sequence. With a lead of 7, E2 ends one word
    // and 82 begins the next.
    EXPECT_FALSE(u::is_valid(ascii + "\xE2\x82" + std::string(9, 'y'))) << lead;
    EXPECT_FALSE(u::is_valid(ascii + "\x80" + std::string(9, 'y'))) << lead;
    EXPECT_TRUE(u::is_valid(ascii + "한" + std::string(9, 'y'))) << lead;
    EXPECT_TRUE(u::is_valid(ascii + "\xF0\x9F\x98\x80")) << lead;
  }
}

// Offsets in the string are: "a" at 0, "é" at 1 and 2, the cut-short pair at 3 and 4, the emoji at
// 5 to 8 and the stray byte at 9. The size, 10, is a boundary too.
TEST(Utf8, BoundariesFollowLossyDecoding) {
  // "a", "é" (2 bytes), an invalid 2-byte subpart, "😀" (4 bytes), a stray byte.
  const std::string s = "a\xC3\xA9\xE2\x82\xF0\x9F\x98\x80\x80";
  std::vector<size_t> boundaries;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (u::is_boundary(s, i)) boundaries.push_back(i);
  }
  EXPECT_EQ(boundaries, (std::vector<size_t>{0, 1, 3, 5, 9, 10}));

  EXPECT_EQ(u::next_boundary(s, 0), 1u);
  EXPECT_EQ(u::next_boundary(s, 2), 3u);  // from inside "é"
  EXPECT_EQ(u::next_boundary(s, 5), 9u);
  // At the end there is nothing further, so the result stays at the size.
  EXPECT_EQ(u::next_boundary(s, 10), 10u);
  EXPECT_EQ(u::prev_boundary(s, 9), 5u);
  EXPECT_EQ(u::prev_boundary(s, 7), 5u);
  EXPECT_EQ(u::prev_boundary(s, 0), 0u);
  // An offset past the end acts like the end, and the boundary before 10 is 9. Flooring the same
  // offset gives 10 instead, since the end is itself a boundary.
  EXPECT_EQ(u::prev_boundary(s, 99), 9u);
  EXPECT_EQ(u::floor_boundary(s, 7), 5u);
  EXPECT_EQ(u::ceil_boundary(s, 7), 9u);
  EXPECT_EQ(u::floor_boundary(s, 99), s.size());
  EXPECT_EQ(u::char_count(s), 5u);
  // Character indexes start at zero and the invalid pair is character 2, so character 3 is the
  // emoji at byte 5. An index past the last character gives the size.
  EXPECT_EQ(u::offset_of_char(s, 3), 5u);
  EXPECT_EQ(u::offset_of_char(s, 50), s.size());

  size_t len = 0;
  // The length written back is the number of bytes consumed, also for a replacement: decoding at 3
  // reports 2, and 3 + 2 is the next boundary.
  EXPECT_EQ(u::decode_at(s, 1, &len), U'é');
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(u::decode_at(s, 3, &len), U'\uFFFD');
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(u::decode_at(s, 5, &len), U'😀');
  EXPECT_EQ(len, 4u);
}

// The emoji takes four bytes but two UTF-16 units, so the two offsets drift apart after it: byte 5
// is unit 3.
TEST(Utf8, Utf16OffsetsRoundTrip) {
  const std::string s = "a😀b한";
  // byte offsets 0,1,5,6,9 ; UTF-16 offsets 0,1,3,4,5
  const std::pair<size_t, size_t> pairs[] = {{0, 0}, {1, 1}, {5, 3}, {6, 4}, {9, 5}};
  for (auto [byte, unit] : pairs) {
    EXPECT_EQ(u::utf16_offset(s, byte), unit);
    EXPECT_EQ(u::byte_offset_from_utf16(s, unit), byte);
  }
  EXPECT_EQ(u::byte_offset_from_utf16(s, 2), 1u);   // inside the surrogate pair
  EXPECT_EQ(u::byte_offset_from_utf16(s, 99), s.size());
  EXPECT_EQ(u::utf16_offset(s, 3), 1u);             // inside the emoji: floor
  EXPECT_EQ(u::to_utf16(s), u"a😀b한");
  EXPECT_EQ(u::from_utf16(u::to_utf16(s)), s);
  // A high surrogate with no low one after it has no UTF-8 form, so it is replaced and the "x"
  // behind it survives.
  EXPECT_EQ(u::from_utf16(std::u16string(1, char16_t(0xD800)) + u"x"), kFffd + "x");
  // Values above U+10FFFF and surrogates are not encodable and give the replacement rather than
  // malformed bytes.
  EXPECT_EQ(u::encode(0x110000), kFffd);
  EXPECT_EQ(u::encode(0xDC00), kFffd);
}

TEST(Utf8, TrimUsesWhiteSpaceProperty) {
  EXPECT_EQ(u::trim("\u0085\u00A0 x y\u3000\t\n"), "x y");
  EXPECT_EQ(u::trim("\u200Bx\u200B"), "\u200Bx\u200B");  // zero width space is not White_Space
  EXPECT_EQ(u::trim_start("\u2000\u200Aa "), "a ");
  EXPECT_EQ(u::trim_end(" a\u2028\u2029\u202F\u205F\u1680\v\f\r"), " a");
  EXPECT_EQ(u::trim("  "), "");
  // The no-break space is C2 A0 in UTF-8, so trimming from the end has to decode whole characters
  // and not match single bytes.
  EXPECT_EQ(u::trim_end("a\xA0"), "a\xA0");  // a stray byte is not a no-break space
  for (char32_t cp : {U'\u180E', U'\u200B', U'\uFEFF', U'x'}) EXPECT_FALSE(u::is_whitespace(cp)) << uint32_t(cp);
}

TEST(Utf8, FullUppercaseMapping) {
  EXPECT_EQ(u::to_upper_full(U'ß'), U"SS");       // one character becomes two
  EXPECT_EQ(u::to_upper_full(U'ŉ'), U"\u02BCN");  // a letter with a preceding apostrophe
  EXPECT_EQ(u::to_upper_full(U'σ'), U"Σ");
  EXPECT_EQ(u::to_upper_full(U'ς'), U"Σ");        // final sigma too
  EXPECT_EQ(u::to_upper_full(U'𐐨'), U"𐐀");      // outside the BMP
  EXPECT_EQ(u::to_upper_full(U'한'), U"한");
  // Unlike lossy decoding, case mapping copies an invalid byte through unchanged. The output may
  // still grow, as "ß" becomes "SS".
  EXPECT_EQ(u::to_upper(",k1ß\xFFé"), ",K1SS\xFFÉ");  // punctuation and invalid bytes pass
}

TEST(Utf8, FullLowercaseMappingAndProperties) {
  EXPECT_EQ(u::to_lower_full(U'\u0130'), U"i\u0307");
  EXPECT_EQ(u::to_lower_full(U'Σ'), U"σ");
  EXPECT_EQ(u::to_lower_full(U'A'), U"a");
  EXPECT_EQ(u::to_lower_full(U'한'), U"한");
  EXPECT_EQ(u::to_lower_full(U'𐐀'), U"𐐨");
  EXPECT_EQ(u::to_lower("ÀBΣΣ İ\xFF"), "àbσσ i\u0307\xFF");  // no final-sigma rule

  EXPECT_TRUE(u::is_lowercase(U'a'));
  EXPECT_TRUE(u::is_lowercase(U'ß'));
  EXPECT_TRUE(u::is_lowercase(U'ª'));  // Other_Lowercase
  EXPECT_FALSE(u::is_lowercase(U'A'));
  EXPECT_TRUE(u::is_uppercase(U'Σ'));
  EXPECT_TRUE(u::is_uppercase(U'Ⅷ'));  // Other_Uppercase
  EXPECT_FALSE(u::is_uppercase(U'1'));
  EXPECT_TRUE(u::is_alphanumeric(U'한'));
  EXPECT_TRUE(u::is_alphanumeric(U'٣'));
  EXPECT_TRUE(u::is_alphanumeric(U'½'));
  EXPECT_FALSE(u::is_alphanumeric(U'_'));
  EXPECT_FALSE(u::is_alphanumeric(U' '));
  // Hebrew, Arabic, an Arabic presentation form, Adlam; Latin, Devanagari, CJK, a digit.
  for (char32_t cp : {U'ש', U'ع', U'\uFEFB', U'\U0001E900'}) EXPECT_TRUE(u::is_right_to_left(cp)) << static_cast<uint32_t>(cp);
  for (char32_t cp : {U'a', U'क', U'中', U'7'}) EXPECT_FALSE(u::is_right_to_left(cp)) << static_cast<uint32_t>(cp);
  EXPECT_TRUE(u::has_right_to_left("Ctrl+` الطرفية"));
  EXPECT_FALSE(u::has_right_to_left("ターミナル Ctrl+`\xFF"));
}

}  // namespace

namespace {

// Widths here belong to single code points. Characters that only modify or join others take 0
// cells, wide ones 2 and the rest 1.
TEST(Utf8, CellWidthAsTerminalProgramsCountIt) {
  struct Case {
    char32_t cp;
    int width;
    const char* why;
  } cases[] = {
      {U'a', 1, "ASCII"},
      {U'\u00E9', 1, "Latin-1 letter"},
      {U'\u00AD', 1, "the soft hyphen is shown"},
      {U'\u0301', 0, "combining acute accent"},
      {U'\u20DD', 0, "enclosing mark"},
      {U'\u200B', 0, "zero width space"},
      {U'\u200D', 0, "zero width joiner (a format character)"},
      {U'\u1161', 0, "Hangul medial vowel joins the leading consonant"},
      {U'\u1100', 2, "Hangul leading consonant"},
      {U'\uAC00', 2, "Hangul syllable"},
      {U'\u4E2D', 2, "CJK ideograph"},
      {U'\u3000', 2, "ideographic space"},
      {U'\uFF21', 2, "fullwidth Latin letter"},
      {U'\uFF61', 1, "halfwidth katakana punctuation"},
      {U'\u2500', 1, "box drawing"},
      {U'\U0001F600', 2, "emoji shown as a picture"},
      {U'\U0001F3FD', 2, "skin tone modifier"},
      {U'\U0001F1EF', 1, "regional indicator"},
      {U'\U00020000', 2, "CJK extension B"},
      {U'\U0010FFFF', 1, "last code point"},
  };
  for (const auto& c : cases) EXPECT_EQ(u::cell_width(c.cp), c.width) << c.why;
}

// Columns are counted per cluster, not by adding up code point widths. The family emoji would sum
// to 2+0+2+0+2 = 6, yet it is drawn in 2 columns.
TEST(Utf8, DisplayColumnsCountGraphemeClustersAsDrawn) {
  struct Case {
    std::string text;
    size_t columns;
    const char* why;
  } cases[] = {
      {"", 0, "empty"},
      {"abc", 3, "ASCII"},
      {"e\u0301", 1, "a combining mark joins its base"},
      {"\u1112\u1161\u11AB", 2, "a syllable of conjoining jamo"},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2, "a family joined by U+200D is one picture"},
      {"\U0001F44D\U0001F3FD", 2, "a skin tone joins its emoji"},
      {"\U0001F1EF\U0001F1F5", 2, "two regional indicators are one flag"},
      {"\U0001F1EF", 1, "a lone regional indicator"},
      {"\u2764\uFE0F", 2, "U+FE0F asks for the emoji picture"},
      {"a\u4E2Db", 4, "wide and narrow"},
  };
  for (const auto& c : cases) EXPECT_EQ(u::display_columns(c.text), c.columns) << c.why;
}

// The invalid-byte case shows that normalizing also repairs its input, unlike case mapping, which
// keeps such bytes.
TEST(Utf8, NfcComposesCanonicallyEqualTexts) {
  struct Case {
    std::string text;
    std::string nfc;
    const char* why;
  } cases[] = {
      {"cafe", "cafe", "ASCII is unchanged"},
      {"cafe\u0301", "caf\u00E9", "base and accent compose"},
      {"caf\u00E9", "caf\u00E9", "composed stays composed"},
      {"\u1112\u1161\u11AB", "\uD55C", "conjoining jamo compose to a syllable"},
      {"\u212B", "\u00C5", "a canonical singleton (Angstrom sign)"},
      {"a\xFF", "a\uFFFD", "an invalid byte becomes U+FFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(u::to_nfc(c.text), c.nfc) << c.why;
}

}  // namespace

TEST(Utf8, AsciiCheckSeesAHighByteAnywhere) {
  // Eight bytes are tested at a time; a high byte in the first word, at a word's last
  // byte, right after a word, and in a tail shorter than a word must all be seen.
  EXPECT_TRUE(base::utf8::is_ascii(""));
  // Seventeen bytes are two whole words and a tail of one.
  EXPECT_TRUE(base::utf8::is_ascii(std::string(17, 'a')));
  for (const size_t length : {1u, 7u, 8u, 9u, 16u, 17u}) {
    for (size_t at = 0; at < length; ++at) {
      std::string s(length, 'a');
      s[at] = '\x80';
      EXPECT_FALSE(base::utf8::is_ascii(s)) << "length " << length << ", high byte at " << at;
    }
  }
  EXPECT_FALSE(base::utf8::is_ascii("caf\xc3\xa9"));
}
