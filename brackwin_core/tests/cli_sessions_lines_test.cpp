// The flat line reader against the full parser: every line, however it is written,
// must contribute the same to titles and conversations either way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brackwin_core/detail/transcript_line.h"

namespace brackwin_core::cli_sessions::detail {
namespace {

// Compares two ways of reading a transcript line, a flat reader for common shapes and a full JSON
// parser, and demands the same result from both. A table of lines, each marked with one of these
// outcomes, drives the first test; the second derives its lines by changing or cutting real
// records one byte at a time; the last checks actual values. The outcome decides what the flat
// reader alone may do: it must read the first kind and refuse the other two. The fast mode has to
// match the full parser for all three.
enum class Expect {
  Flat,     // the flat reader reads it
  Full,     // valid JSON the flat reader leaves to the full parser
  Invalid,  // no JSON
};

// The line is a std::string rather than a C string because some cases contain a NUL byte, which
// would end a C string early.
struct Case {
  const char* name;
  std::string line;
  Expect expect;
};

// Wraps the inner text in that many arrays: nested(2, "1") gives [[1]].
std::string nested(int depth, const std::string& inner) {
  return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

// Each line goes through both the Claude and the Codex reader, whichever format it was written
// for, so every case also serves as foreign input to one of them. A new case needs the right
// outcome as well as the text, because a flat reader that suddenly accepts or refuses a line fails
// the test even if the final result stays correct.
std::vector<Case> cases() {
  // The group left to the full parser is valid but uncommon: an exponent, an escaped surrogate
  // pair, a byte order mark, a number of 308 characters ("0.", 305 zeros and a 1), arrays 130
  // deep, and a NUL after the record. NUL bytes are appended separately, since inside a literal
  // they would cut the string built from it. The invalid group includes malformed UTF-8, which
  // must be refused even though the JSON structure around it is intact.
  return {
      // Claude records.
      {"user text", R"({"type":"user","message":{"role":"user","content":"fix it"}})", Expect::Flat},
      {"blank user text kept", R"({"message":{"role":"user","content":"   "}})", Expect::Flat},
      {"user blocks", R"({"message":{"role":"user","content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]}})",
       Expect::Flat},
      {"blank user blocks", R"({"message":{"role":"user","content":[{"type":"text","text":" \n"}]}})", Expect::Flat},
      {"tool result holding text blocks",
       R"({"message":{"role":"user","content":[{"type":"tool_result","content":[{"type":"text","text":"nested"}]}]}})",
       Expect::Flat},
      {"user content neither text nor array", R"({"message":{"role":"user","content":{"text":"x"}}})", Expect::Flat},
      {"assistant blocks",
       R"({"message":{"role":"assistant","content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"A"},{"type":"tool_use","name":"Bash","input":{}}]}})",
       Expect::Flat},
      {"tool use without a text name",
       R"({"message":{"role":"assistant","content":[{"type":"tool_use","name":7},{"type":"tool_use"},"text",{"type":"text","text":1},{"type":"text"}]}})",
       Expect::Flat},
      {"assistant content a text", R"({"message":{"role":"assistant","content":"plain"}})", Expect::Flat},
      {"role marker inside a text",
       R"({"type":"user","message":{"role":"assistant","content":[{"type":"text","text":"\"role\":\"user\",\"type\":\"response_item\""}]}})",
       Expect::Flat},
      {"escapes in the text",
       R"({"message":{"role":"user","content":"say \"hi\"\n\ttab \\ \/ \b\f\r \u00e9\u0041\u20ac\u0000 end\\"}})",
       Expect::Flat},
      {"escaped key", R"({"message":{"r\u006fle":"user","content":"escaped key"}})", Expect::Flat},
      {"escaped role", R"({"message":{"role":"\u0075ser","content":"escaped role"}})", Expect::Flat},
      {"escaped look-alike role", R"({"message":{"role":"user\u0000","content":"x"}})", Expect::Flat},
      {"content before role, white space",
       "{ \"message\" :\t{ \"content\" : [ { \"text\" : \"a\" , \"type\" : \"text\" } ] ,\r\"role\" : \"assistant\" } }  ",
       Expect::Flat},
      {"last of a repeated key", R"({"message":{"role":"assistant","content":"x","role":"user","content":"dup"}})",
       Expect::Flat},
      {"repeated message", R"({"message":{"role":"user","content":"a"},"message":5})", Expect::Flat},
      {"role not a text", R"({"message":{"role":["user"],"content":"x"}})", Expect::Flat},
      {"message not an object", R"({"message":"user"})", Expect::Flat},
      {"root an array", R"([{"message":{"role":"user","content":"x"}}])", Expect::Flat},
      {"root a text", R"("user")", Expect::Flat},
      {"empty containers", R"({"message":{},"a":[],"b":{}})", Expect::Flat},
      {"nesting before the member",
       R"({"a":[{"b":{"c":[1,[2,{}],[],{"role":"user"}]}},"x"],"message":{"role":"user","content":"after nest"}})",
       Expect::Flat},
      {"numbers and literals",
       R"({"n":-0.5,"m":12,"z":0,"big":123456789012345678901234567890,"t":true,"f":false,"u":null,"message":{"role":"user","content":"n"}})",
       Expect::Flat},
      {"multi-byte text", "{\"message\":{\"role\":\"user\",\"content\":\"한글 🚀 é \xF4\x8F\xBF\xBF\"}}", Expect::Flat},
      // Codex records.
      {"codex user parts",
       R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"a"},{"type":"output_text","text":"b"},{"type":"image","text":"c"},{"text":"d","type":"text"}]}})",
       Expect::Flat},
      {"codex assistant", R"({"type":"response_item","payload":{"role":"assistant","type":"message","content":[{"type":"output_text","text":"ok"}]}})",
       Expect::Flat},
      {"codex content a text", R"({"type":"response_item","payload":{"role":"user","content":"plain"}})", Expect::Flat},
      {"codex content null", R"({"type":"response_item","payload":{"role":"user","content":null}})", Expect::Flat},
      {"codex no content", R"({"type":"response_item","payload":{"type":"message","role":"user"}})", Expect::Flat},
      {"codex payload not an object", R"({"type":"response_item","payload":[{"role":"user"}]})", Expect::Flat},
      {"codex marker inside a text",
       R"({"type":"event_msg","payload":{"type":"user_message","message":"{\"type\":\"response_item\",\"payload\":{\"role\":\"user\"}}"}})",
       Expect::Flat},
      {"codex escaped type",
       R"({"type":"response\u005fitem","payload":{"type":"m\u0065ssage","role":"user","content":[{"type":"input\u005ftext","text":"esc"}]}})",
       Expect::Flat},
      {"codex type after payload",
       R"({"payload":{"content":[{"text":"late","type":"input_text"}],"role":"user"},"type":"response_item"})",
       Expect::Flat},
      // Valid, left to the full parser.
      {"exponent", R"({"n":1e5,"message":{"role":"user","content":"e"}})", Expect::Full},
      {"escaped surrogate pair", R"({"message":{"role":"user","content":"\ud83d\ude80 go"}})", Expect::Full},
      {"byte order mark", "\xEF\xBB\xBF{\"message\":{\"role\":\"user\",\"content\":\"bom\"}}", Expect::Full},
      {"long number", "{\"n\":0." + std::string(305, '0') + "1" + ",\"message\":{\"role\":\"user\",\"content\":\"l\"}}",
       Expect::Full},
      {"deep nesting", "{\"a\":" + nested(130, "1") + R"(,"message":{"role":"user","content":"deep"}})", Expect::Full},
      {"nul byte after the record", R"({"message":{"role":"user","content":"x"}})" + std::string(1, '\0') + "tail",
       Expect::Full},
      // Not JSON.
      {"nul byte in a text", std::string("{\"message\":{\"role\":\"user\",\"content\":\"a") + '\0' + "b\"}}",
       Expect::Invalid},
      {"cut short", R"({"message":{"role":"user","content":"cut)", Expect::Invalid},
      {"not json", "{not json", Expect::Invalid},
      {"white space only", " \t ", Expect::Invalid},
      {"trailing comma in object", R"({"message":{"role":"user","content":"x"},})", Expect::Invalid},
      {"trailing comma in array", R"({"message":{"role":"user","content":["x",]}})", Expect::Invalid},
      {"text after the record", R"({"message":{"role":"user","content":"x"}} x)", Expect::Invalid},
      {"two records", R"({"message":{"role":"user","content":"x"}} {})", Expect::Invalid},
      {"leading zero", R"({"n":01,"message":{"role":"user","content":"x"}})", Expect::Invalid},
      {"bare minus", R"({"n":-,"message":{"role":"user","content":"x"}})", Expect::Invalid},
      {"fraction without digits", R"({"n":1.,"message":{"role":"user","content":"x"}})", Expect::Invalid},
      {"bad escape", R"({"message":{"role":"user","content":"\x"}})", Expect::Invalid},
      {"short unicode escape", R"({"message":{"role":"user","content":"\u12"}})", Expect::Invalid},
      {"lone surrogate", R"({"message":{"role":"user","content":"\ud800"}})", Expect::Invalid},
      {"raw tab in a text", "{\"message\":{\"role\":\"user\",\"content\":\"a\tb\"}}", Expect::Invalid},
      {"overlong encoding", "{\"message\":{\"role\":\"user\",\"content\":\"\xC0\x80\"}}", Expect::Invalid},
      {"encoded surrogate", "{\"message\":{\"role\":\"user\",\"content\":\"\xED\xA0\x80\"}}", Expect::Invalid},
      {"truncated sequence", "{\"message\":{\"role\":\"user\",\"content\":\"\xE2\x82\"}}", Expect::Invalid},
      {"beyond the last code point", "{\"message\":{\"role\":\"user\",\"content\":\"\xF4\x90\x80\x80\"}}",
       Expect::Invalid},
      {"missing colon", R"({"message" {"role":"user","content":"x"}})", Expect::Invalid},
      {"unquoted key", R"({message:{"role":"user","content":"x"}})", Expect::Invalid},
      {"misspelt literal", R"({"t":tru,"message":{"role":"user","content":"x"}})", Expect::Invalid},
      {"single quotes", R"({'message':{"role":"user","content":"x"}})", Expect::Invalid},
      {"comment", R"({"message":{"role":"user","content":"x"}} // note)", Expect::Invalid},
      {"unclosed array", R"({"message":{"role":"user","content":["x"})", Expect::Invalid},
      {"mismatched close", R"({"message":{"role":"user","content":["x"}]})", Expect::Invalid},
  };
}

TEST(TranscriptLines, FlatReaderAgreesWithTheFullParser) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // One reader object serves all the cases, so anything left over from one line would show up as
    // a wrong result for the next.
    JsonLine flat;
    // The full parser's result is the reference for the comparisons below.
    const auto claude_full = read_claude_line(c.line, flat, Reader::Full);
    const auto codex_full = read_codex_line(c.line, flat, Reader::Full);
    // Both formats must agree on validity: a valid line that belongs to the other format still
    // gives a value, and only invalid JSON gives none.
    EXPECT_EQ(claude_full.has_value(), c.expect != Expect::Invalid);
    // Comparing the optionals covers refusal too: for an invalid line, both sides must be empty.
    EXPECT_EQ(read_claude_line(c.line, flat, Reader::Fast), claude_full);
    EXPECT_EQ(read_codex_line(c.line, flat, Reader::Fast), codex_full);
    // The flat reader alone reads exactly the lines it is meant to.
    const auto claude_flat = read_claude_line(c.line, flat, Reader::FlatOnly);
    const auto codex_flat = read_codex_line(c.line, flat, Reader::FlatOnly);
    if (c.expect == Expect::Flat) {
      EXPECT_EQ(claude_flat, claude_full);
      EXPECT_EQ(codex_flat, codex_full);
    } else {
      // Refusing is what hands the line to the full parser. A flat reader that returned a guess
      // here would hide the correct answer.
      EXPECT_FALSE(claude_flat.has_value());
      EXPECT_FALSE(codex_flat.has_value());
    }
  }
}

// Every line one byte away from a real record (each byte replaced by one that matters
// to the grammar, and each cut) still reads the same both ways.
TEST(TranscriptLines, FlatReaderAgreesOnEveryOneByteChange) {
  // Between them the records cover both formats, text and block content, escapes, a negative
  // fraction, literals and multi-byte characters, so a one-byte change can land in each of these.
  const std::string records[] = {
      R"({"type":"user","message":{"role":"user","content":"a \"b\" \u00e9"}})",
      R"({"message":{"role":"assistant","content":[{"type":"text","text":"A"},{"type":"tool_use","name":"B"}]},"n":-1.5})",
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"x"}]}})",
      "{\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"한 \xF0\x9F\x9A\x80\"}]},\"t\":[true,null]}",
  };
  // The set holds 22 bytes: 17 characters that matter to the grammar, a NUL, a UTF-8 continuation
  // byte, and lead bytes for sequences of two, three and four bytes. The NUL is added as a
  // character because it would end the literal.
  const std::string replacements = std::string("\"\\{}[],: e0-.ux/\t") + '\0' + "\x80\xC3\xED\xF4";
  JsonLine flat;
  size_t flat_read = 0;
  for (const std::string& record : records) {
    std::vector<std::string> variants;
    // Each position yields 23 lines, one cut and 22 replacements, so a record of 100 bytes gives
    // 2300. Positions are bytes, not characters, so multi-byte characters are split as well.
    for (size_t at = 0; at < record.size(); ++at) {
      // The cut keeps the bytes before this position; at 0 it is the empty line.
      variants.push_back(record.substr(0, at));
      for (char r : replacements) {
        std::string changed = record;
        // Where the byte already equals the replacement the record comes out unchanged, so intact
        // lines are among the variants too.
        changed[at] = r;
        variants.push_back(changed);
      }
    }
    for (const std::string& line : variants) {
      SCOPED_TRACE(line);
      // An assertion ends the test at the first mismatch; with thousands of variants, one fault
      // could otherwise flood the output.
      ASSERT_EQ(read_claude_line(line, flat, Reader::Fast), read_claude_line(line, flat, Reader::Full));
      ASSERT_EQ(read_codex_line(line, flat, Reader::Fast), read_codex_line(line, flat, Reader::Full));
      // The fast mode gives the right answer even if the flat reader refuses everything, so its
      // own successes are counted separately.
      if (flat.read(line)) ++flat_read;
    }
  }
  EXPECT_GT(flat_read, 100u);  // the flat reader itself was exercised, not only the fallback
}

// Agreement alone would not notice both readers making the same mistake, so a few lines are
// checked against written-out values.
TEST(TranscriptLines, WhatTheTrickyLinesContribute) {
  JsonLine flat;
  // A repeated key takes its last value, so "dup" wins together with the user role. Blank blocks
  // leave the role but no text. A tool name that isn't a string falls back to "tool", giving "\n🔧
  // tool\nA" once the text block follows. A role with a NUL after "user" must not pass for "user",
  // which a comparison that stops at NUL would allow.
  const struct {
    std::string line;
    ClaudeLine claude;
  } cases[] = {
      {R"({"message":{"role":"\u0075ser","content":"say \"hi\"\n\u00e9"}})", {Role::User, "say \"hi\"\né"}},
      {R"({"message":{"role":"assistant","content":"x","role":"user","content":"dup"}})", {Role::User, "dup"}},
      {R"({"message":{"role":"user","content":[{"type":"text","text":" \n"}]}})", {Role::User, std::nullopt}},
      {R"({"message":{"role":"assistant","content":[{"type":"tool_use","name":7},{"type":"text","text":"A"}]}})",
       {Role::Assistant, "\n🔧 tool\nA"}},
      {R"({"type":"user","message":{"role":"assistant","content":[{"type":"text","text":"\"role\":\"user\""}]}})",
       {Role::Assistant, "\"role\":\"user\""}},
      {R"({"message":{"role":"user\u0000","content":"x"}})", {Role::Other, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Using the flat reader alone makes a refusal fail the test instead of being covered by the
    // full parser.
    EXPECT_EQ(read_claude_line(c.line, flat, Reader::FlatOnly), c.claude);
  }
  // The payload comes before the type that says how to treat it, so the reader can't decide while
  // passing over it. The text joins "la" and "te" into "late"; the image part between them adds
  // nothing although it has a text, and the escaped type of the last part still has to be
  // recognised.
  const auto codex = read_codex_line(
      R"({"payload":{"content":[{"text":"la","type":"input_text"},{"type":"image","text":"x"},{"type":"output\u005ftext","text":"te"}],"role":"user"},"type":"response_item"})",
      flat, Reader::FlatOnly);
  EXPECT_EQ(codex, (CodexLine{true, Role::User, false, true, "late"}));
}

}  // namespace
}  // namespace brackwin_core::cli_sessions::detail
