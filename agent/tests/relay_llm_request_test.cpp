// What the client sends: address, headers and the request body.
#include <gtest/gtest.h>

#include <string>

#include "agent/tests/fake_gateway.h"
#include "base/json.h"

namespace {

using namespace agent;
using agent_test::FakeGateway;

// The shortest stream that ends a turn successfully: the end marker with no content before it.
const char* kDone = "line data: [DONE]\n";

// Loads an expected body by case name. Newlines at the end of the file are dropped, since text
// files usually end in one; newlines elsewhere still count in the comparison.
std::string golden(const std::string& name) {
  std::string text = testsupport::read_file(testsupport::source_dir() / "agent/tests/golden" / (name + ".json"));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Runs one turn against a fake that ends at once; returns the request it received.
testsupport::HttpRequest sent(std::string_view mode, std::string token, const std::string& system,
                              const std::vector<Message>& history, const std::vector<ToolDef>& tools,
                              void (*tweak)(RelayLlm&) = nullptr, std::string suffix = "/v1") {
  // The fake is created before the client, and the suffix becomes the end of the address the
  // client is given, which lets a test add stray slashes.
  FakeGateway gw(FakeGateway::script(kDone), suffix);
  auto llm = agent_test::client(mode, std::move(token));
  // Runs after the client is built and before its turn, so changed fields take effect in the
  // request. It is a plain function pointer, so only lambdas without captures fit.
  if (tweak) tweak(*llm);
  auto r = llm->turn(system, history, tools, agent_test::NeverCancel{}, [](std::string_view) {});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().outermost());
  auto reqs = gw.requests();
  EXPECT_EQ(reqs.size(), 1u);
  // The EXPECT on the count does not stop the function, so an empty list yields a blank request
  // instead of an out-of-range access.
  return reqs.empty() ? testsupport::HttpRequest{} : reqs[0];
}

TEST(GatewayRequest, PostsToChatCompletionsWithBearerAndJson) {
  // The extra slashes must go before the path is joined on: "/v1///" becomes "/v1" and then
  // "/v1/chat/completions".
  auto req = sent("flow", "tok-1", "", {}, {}, nullptr, "/v1///");
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/chat/completions");
  EXPECT_EQ(req.header("authorization"), "Bearer tok-1");
  EXPECT_EQ(req.header("content-type"), "application/json");
  // An empty token does not drop the header; the scheme and its space are still sent.
  EXPECT_EQ(sent("flow", "", "", {}, {}).header("authorization"), "Bearer ");
}

TEST(GatewayRequest, BaseAddressDropsEveryTrailingSlash) {
  struct Case {
    const char* env;
    // The value "///" consists of slashes alone, so stripping leaves an empty address.
    const char* base;
  } cases[] = {{"http://h/v1", "http://h/v1"}, {"http://h/v1///", "http://h/v1"}, {"///", ""}};
  for (const Case& c : cases) {
    testsupport::ScopedEnv env("BRACKWIN_RELAY", std::string(c.env));
    EXPECT_EQ(agent_test::client()->base_url(), c.base) << c.env;
  }
  // nullopt removes the variable, which is a different case from setting it to a value.
  testsupport::ScopedEnv unset("BRACKWIN_RELAY", std::nullopt);
  // The built-in address: none unless the build was given one (an HTTPS "/v1" URL).
  std::string fallback = agent_test::client()->base_url();
  EXPECT_EQ(gateway_configured(), !fallback.empty());
  if (!fallback.empty()) {
    EXPECT_EQ(fallback.rfind("https://", 0), 0u) << fallback;
    EXPECT_EQ(fallback.substr(fallback.size() - 3), "/v1") << fallback;
  }
}

// Bodies are compared as text, not as parsed JSON, so key order, spacing and escaping all count.
// Any intended change to the request format needs the golden files updated with it.
TEST(GatewayRequest, BodiesMatchReviewedGoldenFiles) {
  // Nested arguments with "z" ahead of "a" and a null inside an array, so reordered keys or lost
  // nulls would alter the text.
  Json args = Json::parse(R"({"path":"src/a.rs","limit":5,"deep":{"z":1,"a":[true,null]}})");
  std::vector<ToolDef> tools{{"read_file", "파일 읽기", Json::parse(R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})")}};
  struct Case {
    const char* name;
    std::string system;
    std::vector<Message> history;
    std::vector<ToolDef> tools;
  } cases[] = {
      {"empty_history", "", {}, {}},
      {"tool_uses_only",
       "sys",
       {Message{Role::User, {text_block("read it"), text_block(" now")}},
        Message{Role::Assistant, {tool_use_block("call_1", "read_file", args), tool_use_block("call_2", "bash", Json::object())}}},
       tools},
      {"assistant_without_blocks", "sys", {Message{Role::User, {text_block("hi")}}, Message{Role::Assistant, {}}}, {}},
      {"tool_results",
       "sys",
       {Message{Role::User,
                {tool_result_block("call_1", "fn main() {}", false), text_block("ignored"),
                 tool_result_block("call_2", "no such file", true)}}},
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sent("flow", "t", c.system, c.history, c.tools).body, golden(c.name)) << c.name;
  }
}

// Lists the top-level keys in iteration order, so the comparisons below check position as well as
// presence.
std::vector<std::string> keys(const Json& body) {
  std::vector<std::string> out;
  for (auto it = body.begin(); it != body.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(GatewayRequest, ModesChooseModelAndEffort) {
  // "tools" is expected even though these requests pass no tools.
  const std::vector<std::string> base_keys{"model", "messages", "tools", "max_tokens", "stream", "stream_options"};
  struct Case {
    const char* mode;
    const char* model;
    // nullptr means the reasoning_effort key must be absent altogether, not null. The "Logic" row
    // shows that mode names are case-sensitive: with a capital it gets the same model as "flow"
    // and no effort.
    const char* effort;
  } cases[] = {{"flow", "brak-v1", nullptr},
               {"logic", "brak-v1-pro", "high"},
               {"architect", "brak-v1-pro", "max"},
               {"Logic", "brak-v1", nullptr},
               {"", "brak-v1", nullptr}};
  for (const Case& c : cases) {
    Json body = Json::parse(sent(c.mode, "t", "", {}, {}).body);
    std::vector<std::string> want = base_keys;
    if (c.effort) want.push_back("reasoning_effort");
    EXPECT_EQ(keys(body), want) << c.mode;
    EXPECT_EQ(body["model"], c.model) << c.mode;
    EXPECT_EQ(body["max_tokens"], 65536);
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(base::json::compact(body["stream_options"]), R"({"include_usage":true})");
    if (c.effort) {
      EXPECT_EQ(body["reasoning_effort"], c.effort) << c.mode;
    }
  }
}

TEST(GatewayRequest, OverridesReplaceInPlaceOrAppendInOrder) {
  auto body = Json::parse(sent("logic", "t", "", {}, {}, [](RelayLlm& l) {
                            // The logic mode already supplies "high", so this replaces the value
                            // and the key keeps its place. Temperature and top_p are new keys and
                            // go to the end in a fixed order, temperature first, although top_p is
                            // assigned first here.
                            l.reasoning_effort = "low";
                            l.top_p = 0.5;
                            // JSON has no NaN, so the value reaches the body as null while the key
                            // stays.
                            l.temperature = std::nan("");
                            l.max_tokens = 1000;
                          }).body);
  EXPECT_EQ(keys(body), (std::vector<std::string>{"model", "messages", "tools", "max_tokens", "stream",
                                                  "stream_options", "reasoning_effort", "temperature", "top_p"}));
  EXPECT_EQ(body["max_tokens"], 1000);
  EXPECT_EQ(body["reasoning_effort"], "low");
  EXPECT_TRUE(body["temperature"].is_null());
  EXPECT_EQ(body["top_p"], 0.5);

  // A client with no overrides set must leave the object untouched, without adding keys that hold
  // null.
  const auto unused = agent_test::client();
  Json plain = Json::object();
  apply_sampling_override(plain, *unused);
  EXPECT_EQ(plain, Json::object());
}

}  // namespace
