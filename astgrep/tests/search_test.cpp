/*
 * Runs whole searches, from pattern and source text to the reported line numbers and texts. Table
 * tests pass their rows to run(), which calls search() for each; that writes the source to a
 * temporary file, searches it, repeats the search in memory and returns the hits for comparison.
 * Tests of errors call search_file themselves, and match_text is tested alone for trimming and
 * cutting. Many rows mix hits with near misses in one source, so a pattern that matches too much
 * fails like one that matches too little.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "astgrep/lang.h"
#include "astgrep/search.h"
#include "testsupport/testsupport.h"

namespace {

using astgrep::lang::Lang;
using Hits = std::vector<std::pair<unsigned, std::string>>;

Hits search(Lang lang, const std::string& pattern, const std::string& source) {
  testsupport::TempDir dir;
  // The name has no extension: the language comes from the argument, not from the file.
  auto path = dir / "sample";
  testsupport::write_file(path, source);
  auto result = astgrep::search_file(pattern, lang.language(), path.string());
  // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that returns
  // a value. The return below then keeps a failed result from being dereferenced.
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().chain());
  Hits hits;
  if (!result.ok()) return hits;
  // The same text searched without a file gives the same matches.
  auto in_text = astgrep::search_in_text(pattern, lang.language(), source, path.string());
  // Whole Match values are compared, file name included, which is why both searches get the same
  // path. The && keeps a failed in_text from being dereferenced.
  EXPECT_TRUE(in_text.ok() && *in_text == *result) << pattern;
  for (const auto& m : *result) {
    EXPECT_EQ(m.file, path.string());
    hits.emplace_back(m.line, m.text);
  }
  return hits;
}

struct SearchCase {
  std::string name;
  Lang lang;
  std::string pattern;
  std::string source;
  // Line number, counted from 1, and trimmed first line of each match, in the order reported. An
  // empty list means that the pattern must find nothing.
  Hits want;
};

void run(const std::vector<SearchCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(search(c.lang, c.pattern, c.source), c.want) << c.name << ": " << c.pattern;
  }
}

TEST(SearchFile, TypeScriptStatements) {
  // A pattern that parses as a statement matches statements only, so "foo($A)" passes over "x =
  // foo(1);". Children left over after the pattern's own may be skipped, which is how "foo(1, 2);"
  // matches. In the row on failed tries, $A is first bound to x by foo(x, "s"), which then fails
  // on the 1; the binding has to be dropped before foo(y, 1) is tried, or bar(y) would be compared
  // with x.
  run({
      {"the argument list skips what it need not match", Lang::TypeScript, "foo($A)",
       "foo(1, 2);\nbar(1, 2);\nfoo();\nx = foo(1);\n", {{1, "foo(1, 2);"}}},
      {"repeated name needs equal text", Lang::TypeScript, "foo($A, $A)",
       "foo(x, x);\nfoo(x, y);\n", {{1, "foo(x, x);"}}},
      {"member call with any arguments", Lang::TypeScript, "console.log($$$)",
       "console.log();\nconsole.log(1, 'a');\nlog(2);\na.b.c(3);\nconsole.log(4)\n",
       {{1, "console.log();"}, {2, "console.log(1, 'a');"}, {5, "console.log(4)"}}},
      {"return with and without value", Lang::TypeScript, "return $$$",
       "function f(a) {\n  if (a) return;\n  return a + 1;\n}\n", {{2, "return;"}, {3, "return a + 1;"}}},
      {"metavariable at the start", Lang::TypeScript, "$X.foo()",
       "a.foo();\nthis.b.foo();\nfoo();\nlet q = 1;\n", {{1, "a.foo();"}, {2, "this.b.foo();"}}},
      {"bindings of a failed try are undone", Lang::TypeScript, "{ foo($A, 1); bar($A); }",
       "function f() { foo(x, \"s\"); foo(y, 1); bar(y); }\n",
       {{1, "{ foo(x, \"s\"); foo(y, 1); bar(y); }"}}},
      {"run in the middle takes the shortest split", Lang::TypeScript, "[$$$, \"x\"]",
       "[1, 2, \"x\"];\n[1, 2];\n[\"x\"];\n[\"y\", 3, \"x\", 4];\n", {{1, "[1, 2, \"x\"];"}, {4, "[\"y\", 3, \"x\", 4];"}}},
      {"a name before a run is not compared after it", Lang::TypeScript, "f($A, $$$, $A)",
       "f(x, 1, y);\nf(x);\n", {{1, "f(x, 1, y);"}}},
      {"no match at all", Lang::TypeScript, "foo($A)", "let a = 1;\n", {}},
  });
}

// The examples the built-in agent's tool description gives each find what they say; a
// pattern ending at a block's colon matches the block whatever its body.
TEST(SearchFile, TheToolDescriptionsExamplesFindTheirConstructs) {
  // What the pattern spells out is required: the arrow function has no `function` keyword and the
  // second Rust function has no return type, so neither is found. The Python matches span the
  // whole block, but only its first line is reported.
  run({
      {"a JavaScript function (read with the TypeScript grammar)", Lang::TypeScript, "function $N($$$) { $$$ }",
       "function a() {}\nfunction b(x, y) { return x; }\nconst c = () => 1;\n",
       {{1, "function a() {}"}, {2, "function b(x, y) { return x; }"}}},
      {"a Rust function with a return type", Lang::Rust, "fn $NAME($$$) -> $RET { $$$ }",
       "fn a() -> u8 { 1 }\nfn b(x: u8) {}\n", {{1, "fn a() -> u8 { 1 }"}}},
      {"a Python function, whatever its body", Lang::Python, "def $N($$$):",
       "def a():\n    pass\n\nclass K:\n    def b(self, x):\n        y = x\n        return y\n",
       {{1, "def a():"}, {5, "def b(self, x):"}}},
      {"a Python condition", Lang::Python, "if $X:", "if a:\n    b()\nwhile d:\n    e()\n",
       {{1, "if a:"}}},
  });
}

TEST(SearchFile, NamedLeavesCompareTheirText) {
  // Comparing node types alone would not do here: print and fn, 1 and 2, or "a" and "b" are nodes
  // of the same type and differ only in their text. A metavariable is the exception, taking a
  // plain name as well as `this.b`.
  run({
      {"python call of print only", Lang::Python, "print($$$)", "print(\"a\")\nprint()\nfn(self)\n",
       {{1, "print(\"a\")"}, {2, "print()"}}},
      {"c assignment from the allocator only", Lang::C, "$A = xmalloc($B);",
       "void f(void) {\n  p = xmalloc(10);\n  p = malloc(10);\n}\n", {{2, "p = xmalloc(10);"}}},
      {"object and property both compared", Lang::TypeScript, "console.log($$$)",
       "console.log(1);\nconsole.error(1);\nlogger.log(1);\n", {{1, "console.log(1);"}}},
      {"go selector", Lang::Go, "fmt.Println($$$)",
       "package main\n\nfunc main() {\n\tfmt.Printf(\"x\")\n\tfmt.Println(\"y\")\n}\n", {{5, "fmt.Println(\"y\")"}}},
      {"number", Lang::Python, "x = 1", "x = 1\nx = 2\n", {{1, "x = 1"}}},
      {"string contents", Lang::TypeScript, "\"a\"", "\"a\";\n\"b\";\n", {{1, "\"a\";"}}},
      {"metavariable still takes any receiver", Lang::TypeScript, "$A.foo()", "a.foo();\nthis.b.foo();\na.bar();\n",
       {{1, "a.foo();"}, {2, "this.b.foo();"}}},
      {"repeated metavariable", Lang::TypeScript, "foo($A, $A)", "foo(x, x);\nfoo(x, y);\n", {{1, "foo(x, x);"}}},
      // The parser inserts the missing ";" of the pattern: a token with no text of its
      // own, which matches by type as before.
      {"token inserted by error recovery", Lang::C, "return $A",
       "int f(void) {\n  return 1;\n}\n", {{2, "return 1;"}}},
  });
}

TEST(SearchFile, OneResultPerLineInLineOrder) {
  // Outer before inner: the statement on line 1 holds a call statement inside a
  // function body on the same line; the first met in the walk is kept.
  run({
      {"two statements on one line", Lang::TypeScript, "foo($A)", "foo(1); foo(2);\nfoo(3);\n",
       {{1, "foo(1);"}, {2, "foo(3);"}}},
      {"nested on one line: outer wins", Lang::TypeScript, "$$$", "let a = 1;\n", {{1, "let a = 1;"}}},
      {"only the first line, trimmed", Lang::TypeScript, "function $F() { $$$ }",
       "  function f() {\r\n  return 1;\r\n}\r\n", {{1, "function f() {"}}},
  });
}

TEST(SearchFile, LongFirstLineIsCutOnACharacterBoundary) {
  std::string args(150, 'a');
  std::string line = "f(\"" + args + "한한한한한한한한한한\");";  // the 200th byte falls inside a character
  auto hits = search(Lang::TypeScript, "f($A)", line + "\n");
  // ASSERT, because the checks below index hits[0].
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_LE(hits[0].second.size(), astgrep::kMaxTextBytes);
  EXPECT_EQ(hits[0].second, line.substr(0, 198));
  // The statement is 304 bytes of ASCII, where each byte is a character boundary, so the cut falls
  // at exactly 200 bytes.
  auto ascii = search(Lang::TypeScript, "f($A)", "f(" + std::string(300, 'b') + ");\n");
  ASSERT_EQ(ascii.size(), 1u);
  EXPECT_EQ(ascii[0].second.size(), 200u);
}

TEST(SearchFile, WrapperRootsMatchNodesInsideFiles) {
  // Parsed alone, "printf($$$);" is a translation_unit around one statement, a root that no
  // function body contains. The search has to compare the statement inside it; with the root left
  // on, none of the nested nodes here would be found. The same goes for the CSS stylesheet, the
  // YAML stream and document, and the Markdown document and section.
  run({
      {"C calls in function bodies", Lang::C, "printf($$$);",
       "#include <stdio.h>\nint main(void) {\n  printf(\"a\");\n  puts(\"b\");\n  printf(\"%d\", 1);\n  return 0;\n}\n",
       {{3, "printf(\"a\");"}, {5, "printf(\"%d\", 1);"}}},
      {"C++ stream statements", Lang::Cpp, "std::cout << $A;",
       "int main() {\n  std::cout << x;\n  int y = 2;\n  std::cerr << y;\n}\n",
       {{2, "std::cout << x;"}}},
      {"CSS declarations in rule sets", Lang::Css, "color: $A;",
       "a { color: red; }\n.b {\n  margin: 0;\n  color: blue;\n}\n", {{1, "color: red;"}, {4, "color: blue;"}}},
      {"YAML mappings holding a pair", Lang::Yaml, "name: $A",
       "- name: a\n  x: 1\n- name: b\n", {{1, "name: a"}, {3, "name: b"}}},
      // Markdown blocks inside sections, typed without the line ending a file's lines have.
      {"Markdown heading", Lang::Markdown, "# Other", "# Title\n\ntext\n\n# Other\n\npara\n", {{5, "# Other"}}},
      {"Markdown paragraph", Lang::Markdown, "para", "# Title\n\ntext\n\n# Other\n\npara\n", {{7, "para"}}},
      {"Markdown quote", Lang::Markdown, "> quoted", "intro\n\n> quoted\n", {{3, "> quoted"}}},
  });
}

TEST(SearchFile, OneSmokeTestPerLanguage) {
  // Several rows also check that $$$ accepts nothing at all: "print()", "fmt.Println()", a bare
  // "echo" and "b {}" are hits. Matches longer than a line, such as the div and the Go function,
  // are listed under the line they start on, with that line's text only.
  run({
      {"typescript", Lang::TypeScript, "console.log($$$)", "const a = 1;\nconsole.log(a);\n", {{2, "console.log(a);"}}},
      {"rust", Lang::Rust, "let $A = $B;", "fn main() {\n    let x = y;\n    x.go();\n}\n", {{2, "let x = y;"}}},
      {"python", Lang::Python, "print($$$)", "def f():\n    print('a', 1)\n    return 2\nprint()\n",
       {{2, "print('a', 1)"}, {4, "print()"}}},
      {"go", Lang::Go, "fmt.Println($$$)",
       "package main\n\nfunc main() {\n\tfmt.Println(\"a\", 1)\n\tx := 1\n\tfmt.Println()\n}\n",
       {{4, "fmt.Println(\"a\", 1)"}, {6, "fmt.Println()"}}},
      {"go declaration", Lang::Go, "func $F() { $$$ }", "package main\n\nfunc main() {\n\tx := 1\n}\n",
       {{3, "func main() {"}}},
      {"bash", Lang::Bash, "echo $$$", "#!/bin/sh\necho hi there\nls -l\necho\n",
       {{2, "echo hi there"}, {4, "echo"}}},
      {"json", Lang::Json, "true", "{\"a\": true,\n \"b\": [false, true]}\n", {{1, "true"}, {2, "true"}}},
      {"ruby", Lang::Ruby, "puts $A", "def f\n  puts 1\n  x = 2\nend\n", {{2, "puts 1"}}},
      {"c", Lang::C, "return $A;", "int f(void) {\n  return 1;\n}\n", {{2, "return 1;"}}},
      {"cpp", Lang::Cpp, "std::vector<$T> $V;", "void f() {\n  std::vector<int> v;\n}\n", {{2, "std::vector<int> v;"}}},
      {"css", Lang::Css, "$S { $$$ }", "a { color: red; }\n\nb {}\n", {{1, "a { color: red; }"}, {3, "b {}"}}},
      {"html", Lang::Html, "<div>$$$</div>", "<p>x</p>\n<div>\n  <span>y</span>\n</div>\n",
       {{2, "<div>"}}},
      {"yaml", Lang::Yaml, "name: $A", "name: x\nother: y\n", {{1, "name: x"}}},
      {"markdown", Lang::Markdown, "# $A", "# Title\n\ntext\n\n# Other\n\npara\n", {{1, "# Title"}, {5, "# Other"}}},
  });
}

TEST(SearchFile, FileWithSyntaxErrorsIsStillSearched) {
  run({{"broken file", Lang::TypeScript, "foo($A)", "foo(1);\nfunction (\nfoo(2);\n", {{1, "foo(1);"}}}});
}

TEST(SearchFile, UnreadableFilesFailWithTheReadError) {
  testsupport::TempDir dir;
  auto bad = dir / "bad.ts";
  // 0xff and 0xfe cannot occur in UTF-8, so the file exists but cannot be read as text.
  testsupport::write_file(bad, "foo(\xff\xfe);\n");
  auto missing = dir / "missing.ts";
  // Three ways for a read to fail: bytes that are not UTF-8, a path that does not exist, and a
  // directory.
  for (const auto& path : {bad, missing, dir.path()}) {
    // Even a pattern that could never parse reports the read error: the file comes first.
    for (const char* pattern : {"foo($A)", ""}) {
      auto result = astgrep::search_file(pattern, Lang(Lang::TypeScript).language(), path.string());
      ASSERT_FALSE(result.ok()) << path;
      EXPECT_EQ(result.error().outermost(), "파일 읽기 실패: " + path.string());
      // Two messages: the one naming the path, and the cause beneath it.
      ASSERT_EQ(result.error().messages().size(), 2u) << result.error().chain();
    }
  }
  // The kind of the underlying error must survive the added message, so that a caller can tell a
  // missing file from other failures without reading the text.
  auto result = astgrep::search_file("x", Lang(Lang::TypeScript).language(), missing.string());
  EXPECT_EQ(result.error().kind(), base::ErrorKind::NotFound);
}

TEST(SearchFile, LanguageOfUnsupportedVersionFails) {
  testsupport::TempDir dir;
  auto path = dir / "a.ts";
  // The file has to be readable: a read error is reported first and would hide the version error.
  testsupport::write_file(path, "foo(1);\n");
  // A stand-in handle: the version is the first field of every language, and the check
  // reads nothing else before refusing.
  for (uint32_t version : {12u, 15u}) {
    // The first element holds the version and the other 63 are zero.
    uint32_t fake[64] = {version};
    auto result = astgrep::search_file("foo($A)", reinterpret_cast<const TSLanguage*>(fake), path.string());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().outermost(),
              "tree-sitter language version " + std::to_string(version) + " not supported (13–14)");
  }
}

// Lengths are counted in bytes, and "é" has two. After 199 letters it would end at byte 201, so it
// is dropped whole; after 198 it ends at byte 200 and stays. Trimming removes the carriage return
// of a CRLF line ending, and a node that starts with a newline has an empty first line.
TEST(MatchText, FirstLineTrimmedAndCut) {
  struct SearchCase {
    std::string node;
    std::string want;
  } cases[] = {
      {"  a b  \r\nnext", "a b"},
      {"\u3000x\u00a0", "x"},  // Unicode White_Space, not only ASCII
      {"x\r", "x"},
      {"\n", ""},
      {std::string(199, 'a') + "é", std::string(199, 'a')},
      {std::string(198, 'a') + "é", std::string(198, 'a') + "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(astgrep::match_text(c.node), c.want) << c.node;
}

// The pattern comes from a tool call: one nested past any real use is refused with an
// error, before its tree is converted or matched level by level.
TEST(SearchFile, OverDeepPatternIsRefused) {
  // nested(2) is "((x))". Each pair of parentheses adds one level to the pattern's tree.
  auto nested = [](size_t depth) { return std::string(depth, '(') + "x" + std::string(depth, ')'); };
  run({{"nesting a pattern may have", Lang::TypeScript, nested(20), nested(20) + ";\nx;\n", {{1, nested(20) + ";"}}}});
  testsupport::TempDir dir;
  auto path = dir / "a.ts";
  testsupport::write_file(path, "x;\n");
  // 100,000 levels is far past the limit of 512. The call has to return an error; recursing once
  // per level could exhaust the stack and end the whole test program.
  auto result = astgrep::search_file(nested(100'000), Lang(Lang::TypeScript).language(), path.string());
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().chain().find("nesting deeper than 512"), std::string::npos) << result.error().chain();
}

}  // namespace
