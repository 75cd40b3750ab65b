// A file is parsed only when its text holds every literal leaf of the pattern, and the
// walk of a parsed file passes over subtrees that hold none of the longest one: both
// must change nothing. Each case is searched with the compiled pattern and with the
// same pattern stripped of its literals (no prefilter, no pruning), and the matches
// must be identical, including where the literal sits only in a string or comment, is
// spaced or split over lines unlike the pattern, or is part of a longer name.

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <memory>
#include <string>
#include <vector>

#include "astgrep/lang.h"
#include "astgrep/search.h"

namespace {

using astgrep::lang::Lang;

struct PrefilterCase {
  std::string name;
  Lang lang;
  std::string pattern;
  std::string source;
  size_t matches;  // what both searches find
};

struct PrefilterParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};

std::vector<astgrep::Match> prefilter_search(const astgrep::CompiledPattern& pattern, const std::string& text) {
  std::unique_ptr<TSParser, PrefilterParserDeleter> parser(ts_parser_new());
  EXPECT_TRUE(ts_parser_set_language(parser.get(), pattern.language));
  auto found = astgrep::search_text(pattern, parser.get(), text, "sample", "sample");
  EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error().chain());
  return found.ok() ? *found : std::vector<astgrep::Match>{};
}

TEST(Prefilter, MatchesAreThoseOfASearchWithoutIt) {
  const std::vector<PrefilterCase> cases = {
      {"spaced call", Lang::Python, "print($$$)", "print (1)\nprint  ( 2 )\n", 2},
      {"call split over lines", Lang::Python, "print($$$)", "print(\n    1,\n    2,\n)\n", 1},
      {"line continuation", Lang::Python, "print($$$)", "print \\\n  (1)\n", 1},
      {"only in a string", Lang::Python, "print($$$)", "s = 'print(1)'\nt = \"\"\"print(2)\"\"\"\n", 0},
      {"only in a comment", Lang::Python, "print($$$)", "# print(1)\nx = 1\n", 0},
      // A pattern that parses as a statement matches statements: not the call inside.
      {"call inside an f-string", Lang::Python, "print($$$)", "s = f\"{print(1)}\"\n", 0},
      {"f-string holding the call", Lang::Python, "$S = f\"{print($A)}\"", "s = f\"{print(1)}\"\n", 1},
      {"part of a longer name", Lang::Python, "print($$$)", "fingerprint(1)\npprint(2)\nprinter(3)\n", 0},
      {"method of that name", Lang::Python, "print($$$)", "log.print(1)\n", 0},
      {"nested calls", Lang::Python, "print($$$)", "print(print(1))\nf(print(2))\nprint(3)\n", 2},
      {"metavariables only", Lang::Python, "$F($$$)", "a(1)\n# b(2)\nc.d(3)\n", 2},
      {"assignment without spaces", Lang::C, "$A = zmalloc($B);", "void f(void) { p=zmalloc(n); }\n", 1},
      {"assignment spaced and split", Lang::C, "$A = zmalloc($B);",
       "void f(void) {\n  p =\n    zmalloc (\n      n ) ;\n}\n", 1},
      {"comment inside the statement", Lang::C, "$A = zmalloc($B);", "void f(void) { p = /* c */ zmalloc(n); }\n",
       1},
      {"only in a string and a comment", Lang::C, "$A = zmalloc($B);",
       "// p = zmalloc(n);\nconst char *s = \"p = zmalloc(n);\";\n", 0},
      {"another allocator", Lang::C, "$A = zmalloc($B);", "void f(void) { p = zmalloc_usable(n); q = malloc(n); }\n",
       0},
      {"nested ifs, outer only", Lang::C, "if ($A) { $$$ }",
       "void f(void) {\n  if(a){if (b) { g(); }}\n  if (c)\n  {\n  }\n}\n", 2},
      {"if only in a name", Lang::C, "if ($A) { $$$ }", "void f(void) { notify(a); }\n", 0},
      {"spaced member call", Lang::TypeScript, "console.log($$$)", "console . log ( 1 );\nconsole\n  .log(2);\n", 2},
      {"call in a template", Lang::TypeScript, "console.log($$$)", "const s = `${console.log(1)}`;\n", 0},
      {"call in a template statement", Lang::TypeScript, "$A;", "`${console.log(1)}`;\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.pattern);
    auto compiled = astgrep::compile_pattern(c.pattern, c.lang.language());
    ASSERT_TRUE(compiled.ok()) << compiled.error().chain();
    astgrep::CompiledPattern unfiltered = *compiled;
    unfiltered.literals.clear();
    auto with = prefilter_search(*compiled, c.source);
    auto without = prefilter_search(unfiltered, c.source);
    EXPECT_EQ(with, without);
    EXPECT_EQ(with.size(), c.matches);
  }
}

// The literals a file must hold are the pattern's identifier, keyword and punctuation
// leaves, each on its own: never a run of them as the pattern spells it, which other
// spacing would not contain.
TEST(Prefilter, LiteralsAreSingleLeavesNotThePatternsSpelling) {
  auto compiled = astgrep::compile_pattern("print($$$)", Lang(Lang::Python).language());
  ASSERT_TRUE(compiled.ok());
  EXPECT_EQ(compiled->literals, (std::vector<std::string>{"print", "(", ")"}));
  auto only_metavariables = astgrep::compile_pattern("$A", Lang(Lang::C).language());
  ASSERT_TRUE(only_metavariables.ok());
  EXPECT_TRUE(only_metavariables->literals.empty());
}

}  // namespace
