#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "astgrep/lang.h"
#include "astgrep/pattern.h"
#include "astgrep/search.h"

namespace {

using astgrep::Marker;
using astgrep::Pat;
using astgrep::lang::Lang;

TEST(RewritePattern, PlaceholdersAndMarkers) {
  struct Case {
    std::string pattern;
    std::string text;
    std::vector<std::pair<size_t, Marker>> markers;
  } cases[] = {
      {"$$$", "many", {{0, Marker::multi()}}},
      {"foo($A, $A)", "foo(meta_0, meta_1)", {{4, Marker::single("A")}, {12, Marker::single("A")}}},
      {"$a + $", "$a + $", {}},
      {"f($_x1, $$$, $B2c)", "f(meta_0, many, meta_1)",
       {{2, Marker::single("_x1")}, {10, Marker::multi()}, {16, Marker::single("B2c")}}},
      {"$$$$A", "manymeta_0", {{0, Marker::multi()}, {4, Marker::single("A")}}},
      {"\"한\" + $X", "\"한\" + meta_0", {{8, Marker::single("X")}}},
  };
  for (const auto& c : cases) {
    auto r = astgrep::rewrite_pattern(c.pattern);
    EXPECT_EQ(r.text, c.text) << c.pattern;
    EXPECT_EQ(r.markers, c.markers) << c.pattern;
  }
}

// The pattern tree as an S-expression: Node kinds with children, $NAME, $$$.
std::string show(const Pat& p) {
  switch (p.form) {
    case Pat::Form::Multi: return "$$$";
    case Pat::Form::Single: return "$" + p.name;
    case Pat::Form::Node: break;
  }
  if (p.children.empty()) return p.kind;
  std::string out = "(" + p.kind;
  for (const auto& c : p.children) out += " " + show(c);
  return out + ")";
}

Pat parse_pattern(Lang lang, const std::string& pattern) {
  auto rewritten = astgrep::rewrite_pattern(pattern);
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, lang.language());
  TSTree* tree = ts_parser_parse_string(parser, nullptr, rewritten.text.data(),
                                        static_cast<uint32_t>(rewritten.text.size()));
  const auto& kinds = astgrep::KindTable::of(lang.language());
  auto converted = astgrep::node_to_pat(ts_tree_root_node(tree), rewritten, kinds);
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  EXPECT_TRUE(converted.ok()) << pattern;
  if (!converted.ok()) return Pat{};
  return astgrep::strip_wrapper(std::move(*converted));
}

std::string pattern_tree(Lang lang, const std::string& pattern) { return show(parse_pattern(lang, pattern)); }

TEST(NodeToPat, MetavariablesTakeTheNodeSpellingTheirPlaceholder) {
  struct Case {
    Lang lang;
    std::string pattern;
    std::string tree;
  } cases[] = {
      {Lang::TypeScript, "foo($A)", "(expression_statement (call_expression identifier (arguments ( $A ))))"},
      // At the very start the root starts there too; the identifier spells the placeholder.
      {Lang::TypeScript, "$X.foo()",
       "(expression_statement (call_expression (member_expression $X . property_identifier) (arguments ( ))))"},
      {Lang::TypeScript, "return $$$", "(return_statement return $$$)"},
      // A lone metavariable is the whole statement: it spells the placeholder exactly.
      {Lang::TypeScript, "$A", "$A"},
      // A marker inside a comment is taken by no node; it and the later ones stay plain.
      {Lang::TypeScript, "f(/* $A */ $B)", "(expression_statement (call_expression identifier (arguments ( comment identifier ))))"},
      // No node spells the placeholder alone: the outermost node starting there takes it.
      {Lang::Markdown, "# $A more", "(atx_heading atx_h1_marker $A)"},
      {Lang::Python, "print($$$)", "(expression_statement (call identifier (argument_list ( $$$ ))))"},
  };
  for (const auto& c : cases) EXPECT_EQ(pattern_tree(c.lang, c.pattern), c.tree) << c.pattern;
}

TEST(StripWrapper, UnwrapsSingleChildRootsOfEveryLanguage) {
  struct Case {
    Lang lang;
    std::string pattern;
    std::string root_kind;
  } cases[] = {
      {Lang::TypeScript, "foo();", "expression_statement"},  // program
      {Lang::Python, "x = 1", "expression_statement"},       // module
      {Lang::Rust, "let a = b;", "let_declaration"},         // source_file
      {Lang::Json, "true", "true"},                          // document
      {Lang::C, "printf(x);", "expression_statement"},       // translation_unit
      {Lang::Css, "color: red;", "declaration"},             // stylesheet
      {Lang::Yaml, "name: x", "block_node"},                 // stream, then document
      {Lang::Markdown, "> quoted", "block_quote"},           // document, then section
      {Lang::TypeScript, "a(); b();", "program"},            // two children: kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_pattern(c.lang, c.pattern).kind, c.root_kind) << c.pattern;
  }
}

TEST(NodeToPat, PatternsDeeperThanTheLimitAreRefused) {
  auto nested = [](size_t n) { return std::string(n, '(') + "x" + std::string(n, ')') + ";"; };
  // program, statement, n parentheses and the identifier: n + 3 levels.
  const size_t fits = astgrep::kMaxPatternDepth - 3;
  // Each `$$$` with patterns after it in its list costs a level as well: matching the
  // rest recurses once more per run.
  auto runs = [](size_t n) {
    std::string p = "[";
    for (size_t i = 0; i < n; ++i) p += "$$$, ";
    return p + "x];";
  };
  struct Case {
    std::string why;
    std::string pattern;
    bool ok;
  } cases[] = {
      {"at the limit", nested(fits), true},
      {"one level over", nested(fits + 1), false},
      {"far deeper than any stack", nested(100000), false},
      {"a few runs", runs(100), true},
      {"runs over the limit", runs(600), false},
  };
  for (const auto& c : cases) {
    auto compiled = astgrep::compile_pattern(c.pattern, Lang(Lang::TypeScript).language());
    EXPECT_EQ(compiled.ok(), c.ok) << c.why;
    if (!compiled.ok()) {
      EXPECT_EQ(compiled.error().outermost(), "패턴 파싱 실패: nesting deeper than 512") << c.why;
    }
  }
}

}  // namespace
