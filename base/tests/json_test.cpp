/*
 * Checks a JSON parser, its typed getters, its two writers and two scanners that pull one member
 * out of raw text. Documents come as literals or from nested(), and a parse result is tested with
 * ok() before its value is read. Where the parser has two duplicate modes or a scanner mirrors it,
 * the same text goes through both and has to give the same answer. The tests share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json_scan.h"

namespace {

using base::json::Duplicates;
using base::json::Json;

TEST(StrictJson, DuplicateKeysRejectedOnlyWhenAsked) {
  EXPECT_FALSE(base::json::parse(R"({"a":1,"a":2})", Duplicates::Reject).ok());
  // The outer object has the single key "o" and the repeat sits one level down, so this fails if
  // keys are compared in the outermost object alone.
  EXPECT_FALSE(base::json::parse(R"({"o":{"b":1,"b":2}})", Duplicates::Reject).ok());
  // The same key in sibling objects is fine.
  EXPECT_TRUE(base::json::parse(R"([{"a":1},{"a":2}])", Duplicates::Reject).ok());
  // With duplicates allowed the later value wins: "a" is 1 first, then 2, and reads as 2.
  auto last = base::json::parse(R"({"a":1,"a":2})", Duplicates::Allow);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(base::json::get_int(*last, "a"), 2);
}

TEST(StrictJson, TrailingTextRejectedWhitespaceAccepted) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"[] x", false}, {"[]  \n\n ", true}, {"{} {}", false}, {"", false}, {"  [1]\t\r\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::json::parse(c.text, Duplicates::Reject).ok(), c.ok) << c.text;
  }
}

TEST(StrictJson, TypedGettersTreatWrongTypesAsAbsent) {
  // Each member is one way for a getter to miss: a sign, a fraction, quotes or a size that does
  // not fit.
  auto doc = base::json::parse(
      R"({"five":5,"neg":-1,"float":5.0,"str":"5","big":18446744073709551615,"b":true})");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(base::json::get_count(*doc, "five"), 5u);
  EXPECT_EQ(base::json::get_count(*doc, "neg"), std::nullopt);
  // 5.0 has a whole value but is written as a float, so it is no count; get_number below still
  // reads it.
  EXPECT_EQ(base::json::get_count(*doc, "float"), std::nullopt);
  EXPECT_EQ(base::json::get_count(*doc, "str"), std::nullopt);
  EXPECT_EQ(base::json::get_count(*doc, "missing"), std::nullopt);
  // The value is 2^64 - 1, too large for a signed 64-bit integer. It has to come back as absent,
  // not wrapped round to -1.
  EXPECT_EQ(base::json::get_int(*doc, "big"), std::nullopt);
  EXPECT_EQ(base::json::get_string(*doc, "five"), std::nullopt);
  EXPECT_EQ(base::json::get_string(*doc, "str"), "5");
  EXPECT_EQ(base::json::get_bool(*doc, "b"), true);
  EXPECT_EQ(base::json::get_number(*doc, "float"), 5.0);
  // An array has no members to look up, so the getter must answer "absent" here as well instead of
  // failing.
  EXPECT_EQ(base::json::get_count(Json::array(), "five"), std::nullopt);
}

TEST(StrictJson, PrettyOutputIsByteExact) {
  Json v = Json::object();
  v["name"] = "한국어 텍스트";
  v["empty_list"] = Json::array();
  v["empty_obj"] = Json::object();
  // "z" is put in before "a" on purpose: the expected text keeps insertion order, and a writer
  // that sorted keys would swap them.
  v["nested"] = {{"z", 1}, {"a", Json::array({true, nullptr, 2.5})}};
  const std::string expected =
      "{\n"
      "  \"name\": \"한국어 텍스트\",\n"
      "  \"empty_list\": [],\n"
      "  \"empty_obj\": {},\n"
      "  \"nested\": {\n"
      "    \"z\": 1,\n"
      "    \"a\": [\n"
      "      true,\n"
      "      null,\n"
      "      2.5\n"
      "    ]\n"
      "  }\n"
      "}";
  EXPECT_EQ(base::json::pretty(v), expected);
  EXPECT_EQ(base::json::compact(v),
            R"({"name":"한국어 텍스트","empty_list":[],"empty_obj":{},"nested":{"z":1,"a":[true,null,2.5]}})");
}

TEST(StrictJson, InvalidUtf8IsReplacedNeverThrown) {
  // The literal is split after \xff because a hex escape takes in every hex digit that follows,
  // and "b" is one.
  Json v = {{"t", std::string("a\xff" "b")}};
  // The bytes EF BF BD are U+FFFD, the replacement character. The valid "a" and "b" around the bad
  // byte stay.
  EXPECT_EQ(base::json::compact(v), "{\"t\":\"a\xEF\xBF\xBD" "b\"}");
  EXPECT_EQ(base::json::pretty(Json(std::string("\xc3"))), "\"\xEF\xBF\xBD\"");
}

}  // namespace

namespace {

TEST(StrictJson, RejectingParserBuildsTheSameDocumentAsTheLenientOne) {
  // Large objects switch to a hash set for the duplicate check; order must survive.
  std::string big = "{";
  // Gives "k0":0 up to "k39":39, with a comma before every member but the first.
  for (int i = 0; i < 40; ++i) big += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":" + std::to_string(i));
  big += "}";
  const std::string text = R"({"z":[1,-2,3.5,"s",null,true,{"a":{}}],"b":[],"big":)" + big + "}";
  auto strict = base::json::parse(text, Duplicates::Reject);
  auto lenient = base::json::parse(text, Duplicates::Allow);
  ASSERT_TRUE(strict.ok()) << strict.error().chain();
  ASSERT_TRUE(lenient.ok());
  // The written texts are compared because they also show the order of the members.
  EXPECT_EQ(base::json::compact(*strict), base::json::compact(*lenient));
  // Cuts off the closing brace and adds "k39" once more, so the repeat comes after 40 distinct
  // keys and the check for large objects has to find it.
  EXPECT_FALSE(base::json::parse(big.substr(0, big.size() - 1) + ",\"k39\":1}", Duplicates::Reject).ok());
  EXPECT_FALSE(base::json::parse(R"({"a":)", Duplicates::Reject).ok());
}

}  // namespace

namespace {

// `depth` arrays or objects, each holding the next one.
std::string nested(size_t depth, bool objects) {
  std::string text;
  // An object level takes five characters to open and one to close, and the innermost "1" adds one
  // more. nested(2, true) is {"k":{"k":1}}, 13 characters.
  text.reserve(depth * 6 + 1);
  for (size_t i = 0; i < depth; ++i) text += objects ? "{\"k\":" : "[";
  text += "1";
  for (size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(StrictJson, NestingIsLimitedTo512Levels) {
  struct Case {
    size_t depth;
    bool objects;
    bool ok;
  } cases[] = {
      {1, false, true},         {511, false, true},  {512, false, true}, {512, true, true},
      {513, false, false},      {513, true, false},  // one past the limit, either container
      {1'000'000, false, false},                      // refused without walking a million levels
      {1'000'000, true, false},
  };
  for (const auto& c : cases) {
    const std::string text = nested(c.depth, c.objects);
    // The limit must not depend on how duplicates are handled, so each text is parsed in both
    // modes.
    for (auto duplicates : {Duplicates::Allow, Duplicates::Reject}) {
      auto parsed = base::json::parse(text, duplicates);
      ASSERT_EQ(parsed.ok(), c.ok) << c.depth << (c.objects ? " objects" : " arrays");
      if (!c.ok) {
        EXPECT_EQ(parsed.error().outermost(), "nesting deeper than 512");
      }
    }
  }
  // Depth counts the open containers, not the ones seen: a long flat run stays fine.
  std::string flat = "[";
  // Together with the tail this makes 2001 empty arrays inside one, yet no more than two are open
  // at a time.
  for (int i = 0; i < 2000; ++i) flat += "[],";
  flat += "[]]";
  EXPECT_TRUE(base::json::parse(flat, Duplicates::Reject).ok());
}

TEST(StrictJson, DeepestAcceptedValueCopiesWritesAndReadsBack) {
  // Sits exactly on the limit, so copying, writing and comparing are all tried on the deepest
  // value the parser lets through.
  auto parsed = base::json::parse(nested(base::json::kMaxDepth, true));
  ASSERT_TRUE(parsed.ok());
  const Json copy = *parsed;
  const std::string text = base::json::compact(copy);
  // nested() puts in no spaces, so the compact text has to match it byte for byte.
  EXPECT_EQ(text, nested(base::json::kMaxDepth, true));
  auto again = base::json::parse(text, Duplicates::Reject);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, copy);
}

TEST(StrictJson, TopLevelScalarIsReadWithoutBuildingTheRest) {
  // Far deeper than the parser accepts; a scalar behind it can only be found by skipping over it.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    std::string text;
    // std::nullopt means that no plain value was found, while Json(nullptr) means that the member
    // is there and is null.
    std::optional<Json> want;
  } cases[] = {
      {R"({"id":7,"x":1})", Json(7)},
      {R"({"x":)" + deep + R"(,"id":"s"})", Json("s")},  // after a part too deep to parse
      {R"({"id":null})", Json(nullptr)},
      {R"({"id":[1]})", std::nullopt},            // not a plain value
      {R"({"x":{"id":1}})", std::nullopt},        // not at the top level
      {R"([{"id":1}])", std::nullopt},            // not an object
      {R"({"id":1,)", std::nullopt},              // not valid JSON
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::json::top_level_scalar(c.text, "id"), c.want) << c.text.substr(0, 40);
  }
}

// The scanner must agree with the parser on every document: what parses gives the
// member's string, anything the parser refuses gives nothing.
TEST(StrictJson, TopLevelStringAgreesWithTheParser) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    // A std::string with a given length, because two cases hold a NUL byte. The 14 is nine bytes
    // of object, the NUL and four of "junk".
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"k":"v"})", "v"},
      {R"( { "a" : [1, {"k":"no"}], "k" : "yes" } )", "yes"},
      {R"({"k":"a\"b\\c\/d\b\f\n\r\t"})", "a\"b\\c/d\b\f\n\r\t"},
      {R"({"k":"\u00e9\u4E2D\ud83d\ude00"})", "é中😀"},
      {R"({"\u006b":"escaped key"})", "escaped key"},
      {R"({"k":"\u0000"})", std::string(1, '\0')},
      {R"({"k":"first","k":"last"})", "last"},
      {R"({"k":"first","k":1})", std::nullopt},
      {R"({"k":"first","k":{}})", std::nullopt},
      {R"({"k":"first","k":["x"]})", std::nullopt},
      {R"({"x":{"k":"nested"}})", std::nullopt},
      {R"([{"k":"v"}])", std::nullopt},
      {R"({"k":1e999,"m":-0.5E+3,"n":[true,false,null,0,-0,12.25]})", std::nullopt},
      {bom + R"({"k":"after a mark"})", "after a mark"},
      {"\xEF\xBB{\"k\":\"v\"}", std::nullopt},
      {"{\"k\":\"caf\xC3\xA9\"}", "caf\xC3\xA9"},
      // Refused by the parser, so by the scanner too.
      {"{\"k\":\"\xC3\"}", std::nullopt},           // cut sequence
      {"{\"k\":\"\xC0\xAF\"}", std::nullopt},       // overlong
      {"{\"k\":\"\xED\xA0\x80\"}", std::nullopt},   // encoded surrogate
      {"{\"k\":\"\xF4\x90\x80\x80\"}", std::nullopt},  // past U+10FFFF
      {"{\"k\":\"a\tb\"}", std::nullopt},           // raw control character
      {R"({"k":"\ud83d"})", std::nullopt},          // lone high surrogate
      {R"({"k":"\ude00"})", std::nullopt},          // lone low surrogate
      {R"({"k":"\x41"})", std::nullopt},
      {R"({"k":"\u12G4"})", std::nullopt},
      {R"({"k":"v"} x)", std::nullopt},
      {R"({"k":"v",})", std::nullopt},
      {R"({"k":"v")", std::nullopt},
      {R"({"k":01})", std::nullopt},
      {R"({"k":1.})", std::nullopt},
      {R"({"k":-})", std::nullopt},
      {R"({"k":tru})", std::nullopt},
      {R"({"k" "v"})", std::nullopt},
      {R"({k:"v"})", std::nullopt},
      {std::string("{\"k\":\"v\"}\0junk", 14), "v"},  // the parser stops at a NUL byte
      {std::string("{\"k\":\0\"v\"}", 10), std::nullopt},
      {"", std::nullopt},
      {R"({"k":"v"} /* note */)", std::nullopt},
      {R"({"x":)" + nested(base::json::kMaxDepth - 1, true) + R"(,"k":"v"})", "v"},
      {R"({"x":)" + nested(base::json::kMaxDepth, true) + R"(,"k":"v"})", std::nullopt},  // too deep
  };
  for (const auto& c : cases) {
    // Duplicates are allowed here, so the last "k" decides: when it is a number, object or array,
    // the earlier string must not come back.
    auto parsed = base::json::parse(c.text);
    // A refused text and a "k" that is missing or no string all become std::nullopt, which is what
    // the scanner answers for them too.
    const auto by_parser = parsed.ok() ? base::json::get_string(*parsed, "k") : std::nullopt;
    EXPECT_EQ(by_parser, c.want) << "parser: " << c.text.substr(0, 60);
    EXPECT_EQ(base::json::top_level_string(c.text, "k"), c.want) << "scanner: " << c.text.substr(0, 60);
  }
}

}  // namespace
