#include "base/glob.h"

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
  for (const char* p : {"[a-", "[", "[]", "{a,b", "abc\\", "[z-a]"}) {
    auto g = base::Glob::compile(p);
    ASSERT_FALSE(g.ok()) << p;
    EXPECT_FALSE(g.error().outermost().empty()) << p;
  }
}

}  // namespace
