/*
 * Checks how language names and file extensions turn into a Lang, and that each Lang value has a
 * grammar the tree-sitter runtime can load. The two lookup tests walk tables of text and wanted
 * value, where std::nullopt marks text that must be refused. The tables differ on purpose: "js"
 * and "yml" are known as extensions but refused as names. The grammar test goes from value to
 * TSLanguage, to its version number, to a parser that takes it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "astgrep/lang.h"

namespace {

using astgrep::lang::Lang;
using astgrep::lang::language_for_extension;
using astgrep::lang::parse_lang;

struct Case {
  std::string text;
  std::optional<Lang> want;
};

TEST(Lang, NamesCompareExactly) {
  const Case cases[] = {
      {"typescript", Lang::TypeScript}, {"tsx", Lang::TypeScript}, {"javascript", Lang::TypeScript},
      {"rust", Lang::Rust},             {"python", Lang::Python},  {"go", Lang::Go},
      {"bash", Lang::Bash},             {"json", Lang::Json},      {"ruby", Lang::Ruby},
      {"c", Lang::C},                   {"cpp", Lang::Cpp},        {"c++", Lang::Cpp},
      {"css", Lang::Css},               {"html", Lang::Html},      {"yaml", Lang::Yaml},
      {"markdown", Lang::Markdown},     {"md", Lang::Markdown},    {"TypeScript", std::nullopt},
      {"js", std::nullopt},             {"", std::nullopt},        {"yml", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lang(c.text), c.want) << c.text;
}

// Extensions come without the dot and only from the last dot on: ".ts" and "d.ts" are both
// refused, so a caller has to strip "a.d.ts" down to "ts" first.
TEST(Lang, ExtensionsCompareExactly) {
  const Case cases[] = {
      {"ts", Lang::TypeScript},  {"tsx", Lang::TypeScript}, {"js", Lang::TypeScript},
      {"jsx", Lang::TypeScript}, {"mjs", Lang::TypeScript}, {"cjs", Lang::TypeScript},
      {"rs", Lang::Rust},        {"py", Lang::Python},      {"pyi", Lang::Python},
      {"go", Lang::Go},          {"sh", Lang::Bash},        {"bash", Lang::Bash},
      {"zsh", Lang::Bash},       {"json", Lang::Json},      {"rb", Lang::Ruby},
      {"c", Lang::C},            {"h", Lang::C},            {"cc", Lang::Cpp},
      {"cpp", Lang::Cpp},        {"cxx", Lang::Cpp},        {"hpp", Lang::Cpp},
      {"hxx", Lang::Cpp},        {"css", Lang::Css},        {"scss", Lang::Css},
      {"less", Lang::Css},       {"htm", Lang::Html},       {"html", Lang::Html},
      {"yml", Lang::Yaml},       {"yaml", Lang::Yaml},      {"md", Lang::Markdown},
      {"mdx", Lang::Markdown},   {"TS", std::nullopt},      {"", std::nullopt},
      {".ts", std::nullopt},     {"d.ts", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(language_for_extension(c.text), c.want) << c.text;
}

TEST(Lang, EveryGrammarIsCompiledInAndUsableByTheRuntime) {
  std::set<const TSLanguage*> seen;
  // The cast needs the enum values to run from 0 to kCount - 1 without a gap.
  for (int v = 0; v < Lang::kCount; ++v) {
    const TSLanguage* language = Lang(static_cast<Lang::Value>(v)).language();
    // Ends the test on null, because the version lookup below reads through the pointer.
    ASSERT_NE(language, nullptr) << v;
    // insert() gives false in `second` for a pointer already in the set.
    EXPECT_TRUE(seen.insert(language).second) << "grammar shared by two values: " << v;
    EXPECT_TRUE(astgrep::lang::check_language_version(ts_language_version(language)).ok()) << v;
    TSParser* parser = ts_parser_new();
    EXPECT_TRUE(ts_parser_set_language(parser, language)) << v;
    ts_parser_delete(parser);
  }
}

TEST(Lang, VersionCheckAcceptsOnlyWhatTheRuntimeReads) {
  EXPECT_TRUE(astgrep::lang::check_language_version(13).ok());
  EXPECT_TRUE(astgrep::lang::check_language_version(14).ok());
  // 12 and 15 are the nearest values outside the range, so a bound that is off by one shows here.
  for (uint32_t v : {0u, 12u, 15u}) {
    auto status = astgrep::lang::check_language_version(v);
    ASSERT_FALSE(status.ok()) << v;
    EXPECT_EQ(status.error().outermost(),
              "tree-sitter language version " + std::to_string(v) + " not supported (13–14)");
  }
}

}  // namespace
