/*
 * Pins the exact text made from server results, together with path and URI handling, operation
 * names, positions and the choice of a server. Most tests are tables of input and wanted output
 * that run through one function and need no language server. Only the URI and server lookup tests
 * touch real folders or the environment.
 */
#include <gtest/gtest.h>

#include "lsp_client/operation.h"
#include "lsp_client/protocol.h"
#include "lsp_client/server.h"
#include "lsp_client/uri.h"
#include "testsupport/testsupport.h"

namespace {

using base::json::Json;
using namespace lsp_client;
using namespace lsp_client::protocol;

const std::string kRoot = "/p/a";

Json location(const std::string& path, int line, int character) {
  return Json{{"uri", "file://" + path},
              {"range", {{"start", {{"line", line}, {"character", character}}}, {"end", {{"line", line}, {"character", character}}}}}};
}

// Bad JSON in a table row is recorded as a failure and replaced by null, so the remaining rows
// still run.
Json parse(const char* text) {
  auto j = base::json::parse(text);
  EXPECT_TRUE(j.ok()) << text;
  return j.ok() ? *j : Json();
}

// A null or empty result gives the "No results found" line. A definition list whose elements hold
// no location gives empty text, while references without a range are left out and end in the "No
// results found" line. For a link, the start of targetSelectionRange is shown, not that of
// targetRange. References are sorted by file but keep their order within one: b.rs lists 1:2
// before 5:6. An unknown operation falls back to compact JSON.
TEST(FormatResult, Table) {
  // One raw string below uses the delimiter j because its text contains "fn()", whose closing
  // parenthesis and quote would otherwise end the literal.
  struct Case {
    const char* op;
    Json result;
    std::string want;
  } cases[] = {
      {"hover", nullptr, "No results found for hover"},
      {"hover", parse(R"({"contents":{"kind":"markdown","value":" text "}})"), "text"},
      {"hover", parse(R"({"contents":["a",{"language":"c","value":"b"},3]})"), "a\nb"},
      {"hover", parse(R"({"contents":"   "})"), "No results found for hover"},
      {"hover", parse(R"([{"contents":"first"}])"), "first"},
      {"goToDefinition", Json::array({location(kRoot + "/src/a.rs", 9, 4)}), "src/a.rs:10:5"},
      {"goToDefinition", location(kRoot + "/src/a.rs", 9, 4), "src/a.rs:10:5"},
      {"goToDefinition",
       parse(R"([{"targetUri":"file:///p/a/b.rs","targetRange":{"start":{"line":0,"character":0}},
                  "targetSelectionRange":{"start":{"line":4,"character":2}}}])"),
       "b.rs:5:3"},
      {"goToImplementation", Json::array({location(kRoot + "/x.c", 0, 0), location("/usr/include/y.h", 1, 1)}),
       "x.c:1:1\n/usr/include/y.h:2:2"},
      {"goToDefinition", Json::array(), "No results found for goToDefinition"},
      {"goToDefinition", Json::array({1, Json::object()}), ""},
      {"findReferences",
       Json::array({location(kRoot + "/b.rs", 0, 1), location(kRoot + "/a.rs", 2, 3), location(kRoot + "/b.rs", 4, 5)}),
       "a.rs: 3:4\nb.rs: 1:2, 5:6"},
      {"findReferences", Json::array({Json{{"uri", "file:///p/a/x"}}}), "No results found for findReferences"},
      {"documentSymbol",
       parse(R"j([{"name":"S","kind":5,"detail":"fn()","selectionRange":{"start":{"line":0,"character":6}},
                  "children":[{"name":"m","kind":6,"range":{"start":{"line":1,"character":2}}}]}])j"),
       "S (class) fn() 1:7\n  m (method) 2:3"},
      {"documentSymbol",
       parse(R"([{"name":"f","kind":12,"location":{"uri":"file:///p/a/x.c","range":{"start":{"line":3,"character":0}}}}, 7])"),
       "f (function) 4:1\n? (symbol)"},
      {"workspaceSymbol", parse(R"([{"name":"w","location":{"uri":"file:///p/a/w.py"}}])"), "w (symbol) w.py"},
      {"workspaceSymbol", parse(R"({"name":"w"})"), "No results found for workspaceSymbol"},
      {"incomingCalls",
       parse(R"([{"from":{"name":"main","kind":12,"uri":"file:///p/a/src/main.rs",
                  "selectionRange":{"start":{"line":2,"character":3}}},"fromRanges":[]}])"),
       "main (function) src/main.rs:3:4"},
      {"outgoingCalls", parse(R"([{"to":{"name":"g","kind":99}}, "x"])"), "g (symbol)\n? (symbol)"},
      {"prepareCallHierarchy", Json::array(), "No results found for prepareCallHierarchy"},
      {"somethingElse", parse(R"({"a":1})"), R"({"a":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_result(c.op, c.result, kRoot), c.want) << c.op << " " << base::json::compact(c.result);
  }
}

TEST(RelPath, RootIsRemovedByWholeComponents) {
  struct Case {
    const char* uri;
    const char* root;
    const char* want;
  } cases[] = {
      {"file:///p/a/src/x.rs", "/p/a", "src/x.rs"},
      {"file:///p/ab/x.rs", "/p/a", "/p/ab/x.rs"},
      {"file:///p/a", "/p/a", ""},
      {"file:///p/a//x", "/p/a/", "x"},
      {"file:///p/a/my%20dir/x.c", "/p/a", "my dir/x.c"},
      {"file:///p/my%20proj/%ED%95%9C%EA%B8%80.c", "/p/my proj", "한글.c"},
      {"file:///p/a/100%", "/p/a", "100%"},
      {"untitled:x", "/p/a", "untitled:x"},
      {"file://", "/p/a", ""},
      {"file:/", "/p/a", "file:/"},
  };
  for (const auto& c : cases) EXPECT_EQ(rel_path(c.uri, c.root), c.want) << c.uri;
}

TEST(Uris, PercentEncodedPaths) {
  EXPECT_EQ(root_uri("/p/my proj/한"), "file:///p/my%20proj/%ED%95%9C");
  EXPECT_EQ(root_uri("/a-b_c.d~/e#f?g%"), "file:///a-b_c.d~/e%23f%3Fg%25");
  // "%" is itself encoded, so "%zz" survives the round trip, as does the byte 0xFF, which is not
  // valid UTF-8.
  EXPECT_EQ(percent_decode(percent_encode_path("/x y/%zz/\xff")), "/x y/%zz/\xff");
  testsupport::TempDir dir;
  testsupport::write_file(dir / "a b.c", "");
  // The link points back to its own folder, giving the same file a second path. The URI must use
  // the resolved one, so that a file has one URI however it is reached.
  std::filesystem::create_directory_symlink(dir.path(), dir / "link");
  const std::string canonical = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(file_uri(dir / "link" / "a b.c"), "file://" + percent_encode_path(canonical) + "/a%20b.c");
  // A path that does not exist cannot be resolved and is only encoded.
  EXPECT_EQ(file_uri("/no/such dir"), "file:///no/such%20dir");
}

TEST(Operations, NamesKindsAndPositions) {
  EXPECT_EQ(operation_from_str("hover"), LspOperation::Hover);
  EXPECT_EQ(operation_from_str("outgoingCalls"), LspOperation::OutgoingCalls);
  for (const char* bad : {"Hover", "definition", ""}) EXPECT_FALSE(operation_from_str(bad).has_value()) << bad;
  EXPECT_EQ(wire_name(LspOperation::GoToImplementation), "goToImplementation");

  EXPECT_EQ(kind_name(5), "class");
  EXPECT_EQ(kind_name(26), "type-param");
  EXPECT_EQ(kind_name(22), "enum-member");
  // No kind at all, and the values just outside the range 1 to 26, share the fallback.
  for (auto k : {std::optional<uint64_t>(), std::optional<uint64_t>(0), std::optional<uint64_t>(27)}) {
    EXPECT_EQ(kind_name(k), "symbol");
  }

  EXPECT_EQ(base::json::compact(position_params("/no/x.rs", 1, 1)),
            R"({"textDocument":{"uri":"file:///no/x.rs"},"position":{"line":0,"character":0}})");
  // Positions come in counted from one and go out counted from zero. A line of 0 stays 0 and must
  // not wrap around to a huge number, while character 7 becomes 6.
  EXPECT_EQ(base::json::compact(position_params("/no/x.rs", 0, 7)["position"]), R"({"line":0,"character":6})");
}

// The extension must bring its dot: ".RS" is lower-cased and matches, while "rs", "." and the
// empty string match no server.
TEST(ServerConfig, ChoiceByExtensionAndLookup) {
  struct Case {
    const char* ext;
    const char* name;  // "" for none
  } cases[] = {{".RS", "rust-analyzer"}, {".hpp", "clangd"}, {".Py", "pyright"}, {".cts", "typescript-language-server"},
               {"rs", ""},               {".", ""},          {"", ""},          {".vue", "vue-language-server"}};
  for (const auto& c : cases) {
    auto s = server::ServerConfig::for_extension(c.ext);
    EXPECT_EQ(s ? s->name : "", c.name) << c.ext;
  }
  auto pyright = server::ServerConfig::for_extension(".py");
  ASSERT_TRUE(pyright);
  EXPECT_EQ(pyright->command, "pyright-langserver");
  EXPECT_EQ(pyright->args, std::vector<std::string>{"--stdio"});
  testsupport::TempDir empty;
  // PATH now names only an empty folder, so the lookup must fail even on a machine where the
  // server is installed.
  testsupport::ScopedEnv path("PATH", empty.path().string());
  EXPECT_FALSE(pyright->found());
}

}  // namespace
