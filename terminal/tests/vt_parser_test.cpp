#include "terminal/vt_parser.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace terminal {
namespace {

// Writes down what the parser reports: printed text as UTF-8 (C1 controls too, as the
// characters they were), and one line per sequence.
class Recorder final : public VtHandler {
 public:
  std::string text;
  std::vector<std::string> events;
  std::vector<VtParams> params;

  void print_ascii(const char* s, size_t len) override { text.append(s, len); }
  void print(char32_t cp) override { base::utf8::append(text, cp); }
  void execute(uint8_t c) override {
    if (c >= 0x80) base::utf8::append(text, c);
    events.push_back(fmt::format("exec {:02x}", c));
  }
  void esc_dispatch(uint32_t inter, uint8_t f) override { events.push_back(fmt::format("esc {:x} {}", inter, char(f))); }
  void csi_dispatch(const VtParams& p, uint32_t leader, uint32_t inter, uint8_t f) override {
    params.push_back(p);
    events.push_back(fmt::format("csi {:x} {:x} {}", leader, inter, char(f)));
  }
  void osc_dispatch(std::string_view s) override { events.push_back("osc " + std::string(s)); }
  void dcs_dispatch(const VtParams&, uint32_t, uint32_t inter, uint8_t f, std::string_view data) override {
    events.push_back(fmt::format("dcs {:x} {} {}", inter, char(f), data));
  }
};

Recorder parse(std::string_view bytes, bool byte_at_a_time) {
  VtParser parser;
  Recorder rec;
  if (byte_at_a_time) {
    for (char c : bytes) parser.feed(std::string_view(&c, 1), rec);
  } else {
    parser.feed(bytes, rec);
  }
  return rec;
}

// Text decodes as base::utf8 decodes it: one U+FFFD per maximal invalid subpart.
TEST(VtParser, Utf8AsBaseDecodesIt) {
  const std::string fffd = "\xEF\xBF\xBD";
  const char* const cases[] = {
      "a\xFF" "b", "ok \xE2\x82", "\xE2\x82" "x", "\xF0\x9F\x98", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\x80\x80", "\xea\xb0\x80\xEF\xBF\xBD", "\xF0\x9F\x98\x80!", "\xE0\x9F\x80", "\xF0\x8F\xBF\xBF",
  };
  for (const char* c : cases) {
    for (bool split : {false, true}) {
      Recorder rec = parse(c, split);
      // A sequence cut short at the end of the input is still waiting for its next
      // byte; an end of output says nothing about it.
      std::string want = base::utf8::lossy(c);
      if (rec.text.size() < want.size()) rec.text += fffd;
      EXPECT_EQ(rec.text, want) << ::testing::PrintToString(std::string(c)) << (split ? " split" : "");
    }
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    std::string bytes;
    for (int n = int(rng() % 24); n > 0; --n) {
      char c = rng() % 3 ? char(0x80 + rng() % 0x80) : char('a' + rng() % 3);
      bytes += c == '\xC2' ? '\xC3' : c;  // no C1 controls as UTF-8: they are controls here
    }
    bytes += 'z';  // ends any sequence left open
    EXPECT_EQ(parse(bytes, false).text, base::utf8::lossy(bytes)) << ::testing::PrintToString(bytes);
    EXPECT_EQ(parse(bytes, true).text, base::utf8::lossy(bytes)) << ::testing::PrintToString(bytes);
  }
}

TEST(VtParser, Sequences) {
  struct Case {
    std::string input;
    std::vector<std::string> events;
  } cases[] = {
      {"\x1b[1;2H", {"csi 0 0 H"}},
      {"\x1b[?25l", {"csi 3f 0 l"}},
      {"\x1b[2 q", {"csi 0 20 q"}},
      {"\x1b(0", {"esc 28 0"}},
      {"\x1b#8", {"esc 23 8"}},
      {"\x1b]0;title\x07", {"osc 0;title"}},
      {"\x1b]2;t\x1b\\", {"osc 2;t", "esc 0 \\"}},
      {"\x1b]2;t\xc2\x9c", {"osc 2;t"}},          // ST as UTF-8
      {"\x1b]2;\xc3\xa9\x9c!\x07", {"osc 2;\xc3\xa9\x9c!"}},  // a raw 0x9C is text
      {"\x1bP1$qm\x1b\\", {"dcs 24 q m", "esc 0 \\"}},
      {"\x1b_apc\x1b\\", {"esc 0 \\"}},
      {"\x1b[12\x18", {"exec 18"}},               // CAN: cancelled
      {"\x1b[1\x1b[2J", {"csi 0 0 J"}},          // ESC restarts
      {"\x1b[1\nA", {"exec 0a", "csi 0 0 A"}},   // C0 inside a CSI runs at once
      {"\x1b[1?A", {}},                          // a private marker too late: ignored
      {"\x1b]0;t\x18x", {"exec 18"}},            // CAN drops the OSC
      {"\xc2\x9b" "5C", {"csi 0 0 C"}},          // C1 CSI as UTF-8
  };
  for (const Case& c : cases) {
    for (bool split : {false, true}) {
      EXPECT_EQ(parse(c.input, split).events, c.events) << ::testing::PrintToString(c.input);
    }
  }
}

TEST(VtParser, ParametersAreBounded) {
  std::string many = "\x1b[";
  for (int i = 1; i <= 40; ++i) many += std::to_string(i) + ";";
  many += "m";
  Recorder rec = parse(many, false);
  ASSERT_EQ(rec.params.size(), 1u);
  EXPECT_EQ(rec.params[0].count, VtParams::kMaxParams);
  EXPECT_EQ(rec.params[0].get(31, 0), 32);

  rec = parse("\x1b[99999999999;7m", false);
  EXPECT_EQ(rec.params[0].get(0, 0), VtParams::kMaxParamValue);
  EXPECT_EQ(rec.params[0].get(1, 0), 7);

  rec = parse("\x1b[38:2::1:2:3;1m", false);
  const VtParams& p = rec.params[0];
  EXPECT_EQ(p.count, 7);
  EXPECT_EQ(p.get(2, -5), -5);  // the empty colour space
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(p.has_more(i)) << i;
  EXPECT_FALSE(p.has_more(5));
  EXPECT_EQ(p.get(6, 0), 1);
}

}  // namespace
}  // namespace terminal
