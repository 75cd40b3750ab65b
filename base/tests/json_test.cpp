#include <gtest/gtest.h>

#include "base/json.h"

namespace {

using base::json::Duplicates;
using base::json::Json;

TEST(StrictJson, DuplicateKeysRejectedOnlyWhenAsked) {
  EXPECT_FALSE(base::json::parse(R"({"a":1,"a":2})", Duplicates::Reject).ok());
  EXPECT_FALSE(base::json::parse(R"({"o":{"b":1,"b":2}})", Duplicates::Reject).ok());
  // The same key in sibling objects is fine.
  EXPECT_TRUE(base::json::parse(R"([{"a":1},{"a":2}])", Duplicates::Reject).ok());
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
  auto doc = base::json::parse(
      R"({"five":5,"neg":-1,"float":5.0,"str":"5","big":18446744073709551615,"b":true})");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(base::json::get_count(*doc, "five"), 5u);
  EXPECT_EQ(base::json::get_count(*doc, "neg"), std::nullopt);
  EXPECT_EQ(base::json::get_count(*doc, "float"), std::nullopt);
  EXPECT_EQ(base::json::get_count(*doc, "str"), std::nullopt);
  EXPECT_EQ(base::json::get_count(*doc, "missing"), std::nullopt);
  EXPECT_EQ(base::json::get_int(*doc, "big"), std::nullopt);
  EXPECT_EQ(base::json::get_string(*doc, "five"), std::nullopt);
  EXPECT_EQ(base::json::get_string(*doc, "str"), "5");
  EXPECT_EQ(base::json::get_bool(*doc, "b"), true);
  EXPECT_EQ(base::json::get_number(*doc, "float"), 5.0);
  EXPECT_EQ(base::json::get_count(Json::array(), "five"), std::nullopt);
}

TEST(StrictJson, PrettyOutputIsByteExact) {
  Json v = Json::object();
  v["name"] = "한국어 텍스트";
  v["empty_list"] = Json::array();
  v["empty_obj"] = Json::object();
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
  Json v = {{"t", std::string("a\xff" "b")}};
  EXPECT_EQ(base::json::compact(v), "{\"t\":\"a\xEF\xBF\xBD" "b\"}");
  EXPECT_EQ(base::json::pretty(Json(std::string("\xc3"))), "\"\xEF\xBF\xBD\"");
}

}  // namespace

namespace {

TEST(StrictJson, RejectingParserBuildsTheSameDocumentAsTheLenientOne) {
  // Large objects switch to a hash set for the duplicate check; order must survive.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":" + std::to_string(i));
  big += "}";
  const std::string text = R"({"z":[1,-2,3.5,"s",null,true,{"a":{}}],"b":[],"big":)" + big + "}";
  auto strict = base::json::parse(text, Duplicates::Reject);
  auto lenient = base::json::parse(text, Duplicates::Allow);
  ASSERT_TRUE(strict.ok()) << strict.error().chain();
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(base::json::compact(*strict), base::json::compact(*lenient));
  EXPECT_FALSE(base::json::parse(big.substr(0, big.size() - 1) + ",\"k39\":1}", Duplicates::Reject).ok());
  EXPECT_FALSE(base::json::parse(R"({"a":)", Duplicates::Reject).ok());
}

}  // namespace
