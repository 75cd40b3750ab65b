/*
 * Checks glob patterns through tables of pattern, path and expected answer: ordinary ones,
 * malformed ones that must fail to compile, and ones that are costly for a backtracking matcher.
 * Each pattern goes through Glob::compile, and its result is asserted before it is dereferenced
 * for matches. The last test sends the same costly shapes through IgnoreList as well. No clock is
 * read, so a slow matcher shows only as a run that drags on.
 */
#include "base/glob.h"

#include <string>

#include "base/detail/gitignore.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* pattern;
  const char* path;
  bool matches;
};

TEST(Glob, MatchTable) {
  const Case cases[] = {
      {"*.rs", "src/main.rs", true},
      {"*.rs", "main.rs", true},
      {"*.rs", "main.rsx", false},
      {"?", "/", true},
      {"a?c", "a/c", true},
      {"**/*.ts", "a.ts", true},
      {"**/*.ts", "x/y/a.ts", true},
      {"**/*.ts", "a.tsx", false},
      {"src/**", "src/a/b", true},
      {"src/**", "lib/a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"[!a]*.c", "ab.c", false},
      {"[!a]*.c", "bb.c", true},
      {"[^a]*.c", "ab.c", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[ab-]x", "-x", true},
      {"{a,b}.c", "b.c", true},
      {"{a,b}.c", "a.c", true},
      {"{a,b}.c", "c.c", false},
      {"{src/{a,b},lib}/*.h", "src/b/x.h", true},
      {"{src/{a,b},lib}/*.h", "lib/x.h", true},
      {"{src/{a,b},lib}/*.h", "src/c/x.h", false},
      {"\\*.c", "*.c", true},
      {"\\*.c", "a.c", false},
      {"*.RS", "main.rs", false},
      {"README.md", "README.md", true},
      {"README.md", "readme.md", false},
      {"a.b", "axb", false},  // "." is literal
      {"?.txt", "é.txt", true},  // "?" is one character, not one byte
      {"[é]", "é", true},
      {"x,y", "x,y", true},  // "," and "}" outside braces are literal
      {"a}", "a}", true},
  };
  for (const Case& c : cases) {
    auto g = base::Glob::compile(c.pattern);
    ASSERT_TRUE(g.ok()) << c.pattern << ": " << g.error().outermost();
    EXPECT_EQ(g->matches(c.path), c.matches) << c.pattern << " vs " << c.path;
  }
}

TEST(Glob, MalformedPatternsGiveAnErrorText) {
  // "abc\\" is abc and one backslash with nothing left to escape. An open "{" is an error, though
  // a stray "}" compiles in the table above.
  for (const char* p : {"[a-", "[", "[]", "{a,b", "abc\\", "[z-a]"}) {
    auto g = base::Glob::compile(p);
    ASSERT_FALSE(g.ok()) << p;
    EXPECT_FALSE(g.error().outermost().empty()) << p;
  }
}

// Patterns that take a backtracking matcher exponential time, matched against inputs
// that make it try every split. The matchers are automata: these finish at once, and
// the answers are the plain ones.
TEST(Glob, PathologicalPatternsMatchInLinearTime) {
  std::string stars;
  for (int i = 0; i < 30; ++i) stars += "*a";
  const std::string as(4000, 'a');
  struct Case {
    std::string pattern;
    std::string path;
    bool matches;
  } cases[] = {
      {stars + "b", as, false},
      {stars, as, true},
      {"**/**/**/**/**/**/**/**/**/**/x", std::string(2000, '/') + "y", false},
      {std::string(200, '{') + "a" + std::string(200, '}') + "*b", as, false},
  };
  for (const auto& c : cases) {
    auto g = base::Glob::compile(c.pattern);
    ASSERT_TRUE(g.ok()) << c.pattern.substr(0, 40) << ": " << g.error().chain();
    EXPECT_EQ(g->matches(c.path), c.matches) << c.pattern.substr(0, 40);
  }
  // Nesting as deep as an input of 4 KiB allows compiles and matches like the flat form.
  auto deep = base::Glob::compile(std::string(2000, '{') + "a,b" + std::string(2000, '}') + "/*.c");
  ASSERT_TRUE(deep.ok()) << deep.error().chain();
  EXPECT_TRUE(deep->matches("b/x.c"));
  EXPECT_FALSE(deep->matches("c/x.c"));

  base::detail::IgnoreList rules = base::detail::IgnoreList::parse(stars + "b\n" + "**/" + stars + "/**/c\n");
  EXPECT_EQ(rules.match(as, as, false), base::detail::IgnoreVerdict::None);
  EXPECT_EQ(rules.match(as + "/" + as + "/d", "d", false), base::detail::IgnoreVerdict::None);
  EXPECT_EQ(rules.match(as + "b", as + "b", false), base::detail::IgnoreVerdict::Ignore);
}

}  // namespace
