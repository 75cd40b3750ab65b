// Lookup, fallback and placeholder filling of the interface texts.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "brackwin_core/i18n/detail/catalogue.h"
#include "brackwin_core/i18n/fill.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin_core::i18n {
namespace {

// `t` hands out views into static storage: nothing to allocate or free per lookup.
static_assert(std::is_same_v<decltype(t(Lang::English, "")), std::string_view>);

TEST(I18nLookup, ComposerPlaceholderInEveryLanguage) {
  // The slots follow lang.index(), so a text has to stand at its language's index. A language
  // added without a text here leaves an empty view in its slot, which the comparison below
  // reports.
  const std::string_view expected[Lang::kCount] = {
      "Ask anything…",         "무엇이든 물어보세요…",       "ถามอะไรก็ได้…",
      "何でも聞いてください…", "随便问…",                  "想問什麼都可以…",
      "Hỏi bất cứ điều gì…",   "Tanyakan apa saja…",         "Pregunta lo que quieras…",
      "Pergunte qualquer coisa…", "Fragen Sie etwas…",       "Posez n'importe quelle question…",
      "कुछ भी पूछें…",           "اسأل أي شيء…",               "Спросите что угодно…"};
  for (Lang lang : kAllLangs) {
    EXPECT_EQ(t(lang, "composer.placeholder"), expected[lang.index()]) << lang.key();
  }
}

// Position decides, not the letter in the braces: the first argument takes the first placeholder
// and the second the next one. A translation with {t} ahead of {p} would show the command as the
// agent.
TEST(I18nLookup, PermissionRequestFillsAgentThenCommand) {
  EXPECT_EQ(t(Lang::English, "perm.request"), "🔧 {p} wants to run '{t}' — allow?");
  EXPECT_EQ(t(Lang::Korean, "perm.request"), "🔧 {p}가 '{t}' 실행을 요청했습니다 — 허용할까요?");
  EXPECT_EQ(tf2(Lang::Korean, "perm.request", "claude", "ls"),
            "🔧 claude가 'ls' 실행을 요청했습니다 — 허용할까요?");
  EXPECT_EQ(tf2(Lang::English, "perm.request", "codex", "rm -rf build"),
            "🔧 codex wants to run 'rm -rf build' — allow?");
}

TEST(I18nLookup, FilledEnglishTexts) {
  EXPECT_EQ(tf(Lang::English, "err.no_response", "x"), "⚠ Couldn't get a response: x");
  EXPECT_EQ(tf(Lang::English, "err.internal", "x"),
            "⚠ An internal error stopped this task: x\nPlease try again.");
  EXPECT_EQ(tf2(Lang::English, "status.responding_many", "claude", "3"), "claude responding ×3");
  EXPECT_EQ(tf(Lang::English, "update.downloading", "42"), "Downloading 42%");
  // A key without placeholder ignores its argument.
  EXPECT_EQ(tf(Lang::German, "common.cancel", "x"), t(Lang::German, "common.cancel"));
  EXPECT_EQ(tf2(Lang::English, "common.close", "a", "b"), "Close");
  // With one placeholder, tf2's second argument has nowhere to go.
  EXPECT_EQ(tf2(Lang::English, "update.failed", "disk full", "extra"), "Update failed: disk full");
}

// Several arguments go in in one pass: an argument that itself holds "{…}" (a file
// name) is never taken for a placeholder, and extra arguments are dropped.
TEST(I18nLookup, FillingSeveralPlaceholdersInOnePass) {
  // The file name goes in whole and the scan goes on behind it, so 2 and 3 reach their own places.
  // Filling one argument after the other, as tf2 does, would put 2 into {b} and start the text
  // with "a2.txt edited (3 edit".
  EXPECT_EQ(tn(Lang::English, "agent.tool.edited", {"a{b}.txt", "2", "3"}), "a{b}.txt edited (2 edit, 3 replaced)");
  EXPECT_EQ(tn(Lang::Korean, "agent.tool.written", {"x.txt", "26"}), "x.txt 작성 완료 (26 bytes)");
  EXPECT_EQ(tn(Lang::German, "agent.tool.written", {"x.txt", "26", "extra"}), "x.txt geschrieben (26 Bytes)");
  // Too few arguments leave the later placeholder in the text as it stands.
  EXPECT_EQ(tn(Lang::English, "agent.tool.written", {"x.txt"}), "x.txt written ({n} bytes)");
}

TEST(I18nLookup, UnknownKeyIsMarkedInEveryLanguage) {
  for (Lang lang : kAllLangs) {
    // Near misses on purpose: a bare prefix, a trailing dot and the wrong case. A key has to match
    // whole and byte for byte, with no parent key to fall back to.
    for (std::string_view key : {"", "no.such.key", "composer", "composer.placeholder.", "COMPOSER.PLACEHOLDER"}) {
      EXPECT_EQ(t(lang, key), "⟦missing⟧") << lang.key() << " " << key;
      // The marker holds no braces, so filling it changes nothing and the arguments are dropped.
      EXPECT_EQ(tf(lang, key, "x"), "⟦missing⟧");
      EXPECT_EQ(tf2(lang, key, "x", "y"), "⟦missing⟧");
    }
  }
  EXPECT_EQ(kMissing, "\u27E6missing\u27E7");
}

TEST(I18nLookup, UntranslatedTextFallsBackToEnglish) {
  // Two texts are set and the other slots stay empty; an empty slot is what counts as
  // untranslated.
  detail::Row row{"k", {}};
  row.texts[Lang::English] = "English";
  row.texts[Lang::Arabic] = "عربي";
  EXPECT_EQ(detail::text_in(row, Lang::Arabic), "عربي");
  EXPECT_EQ(detail::text_in(row, Lang::Korean), "English");
  // 99 lies past the last language, so it must not be used as an index into the row.
  EXPECT_EQ(detail::text_in(row, Lang::from_value(99)), "English");
}

TEST(I18nLookup, OutOfRangeLanguageReadsAsEnglish) {
  // 15 is the first value past the last index, 14, and 255 is the largest a uint8_t holds;
  // from_value takes them without reporting an error.
  for (int value : {15, 16, 100, 255}) {
    Lang lang = Lang::from_value(static_cast<std::uint8_t>(value));
    EXPECT_EQ(lang.index(), 0u);
    EXPECT_EQ(lang.as_enum(), Lang::English);
    EXPECT_EQ(lang.key(), "en");
    EXPECT_EQ(t(lang, "composer.placeholder"), "Ask anything…");
    EXPECT_EQ(tf(lang, "update.available", "v2"), "New version v2 available");
  }
}

TEST(I18nLookup, LanguageFromSettingsCode) {
  struct Case {
    std::string_view code;
    Lang lang;
  };
  const Case cases[] = {
      {"en", Lang::English},       {"ko", Lang::Korean},
      {"th", Lang::Thai},          {"ja", Lang::Japanese},
      {"zh", Lang::ChineseSimplified}, {"zh-hant", Lang::ChineseTraditional},
      {"vi", Lang::Vietnamese},    {"id", Lang::Indonesian},
      {"es", Lang::Spanish},       {"pt", Lang::Portuguese},
      {"de", Lang::German},        {"fr", Lang::French},
      {"hi", Lang::Hindi},         {"ar", Lang::Arabic},
      {"ru", Lang::Russian},       {"zh-tw", Lang::ChineseTraditional},
      {"zh-hk", Lang::ChineseTraditional}, {"zh-TW", Lang::English},
      {"ZH", Lang::English},       {"", Lang::English},
      {"xx", Lang::English},       {"ko ", Lang::English},
      {"zh-Hant", Lang::English},  {"pt-BR", Lang::English},
  };
  // A code that matches nothing gives English, the same as "en", so the result alone does not tell
  // a caller that the code was unknown. Matching is exact: "zh-tw" is an accepted alias, while
  // "zh-TW" and "ko " with its trailing space are not.
  for (const Case& c : cases) {
    EXPECT_EQ(Lang::from_key(c.code), c.lang) << "'" << c.code << "'";
  }
  // Every language's own code leads back to it, so settings round-trip.
  for (Lang lang : kAllLangs) {
    EXPECT_EQ(Lang::from_key(lang.key()), lang);
  }
  EXPECT_EQ(Lang(), Lang::English);
}

TEST(I18nLookup, KeysListEveryRowOnceInByteOrder) {
  auto all = keys();
  ASSERT_EQ(all.size(), detail::catalogue().size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i], detail::catalogue()[i].key);
    if (i > 0) {
      // Strictly less between neighbours proves order and uniqueness together: a repeated key
      // would compare equal and fail.
      EXPECT_LT(all[i - 1], all[i]);
    }
    EXPECT_NE(t(Lang::English, all[i]), kMissing);
  }
}

TEST(I18nLookup, FillFirstPlaceholder) {
  struct Case {
    std::string_view text;
    std::string_view arg;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a{v}b", "X", "aXb"},
      {"{v}", "", ""},
      {"{v} and {n}", "1", "1 and {n}"},
      {"a}b{v}", "X", "a}b{v}"},   // the first "}" comes before the first "{"
      {"no braces", "X", "no braces"},
      {"open { only", "X", "open { only"},
      {"close } only", "X", "close } only"},
      {"{long name}!", "X", "X!"},  // any span from the first "{" to the first "}"
      {"{{v}}", "X", "X}"},
      {"ü{v}ü", "ö", "üöü"},
  };
  // In "{{v}}" the first "{" is at 0 and the first "}" at 3, so bytes 0 to 3 become X and the last
  // "}" is left over, giving "X}".
  for (const Case& c : cases) {
    std::string text(c.text);
    detail::fill_first(text, c.arg);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(I18nLookup, SecondArgumentLandsInsideAFirstArgumentWithBraces) {
  // The second replacement works on the result of the first, so braces inside the
  // first argument are the next placeholder.
  std::string text = "a{v}b{n}";
  // Leaves "a<{x}>b{n}", where {x} now stands ahead of {n}.
  detail::fill_first(text, "<{x}>");
  detail::fill_first(text, "Y");
  EXPECT_EQ(text, "a<Y>b{n}");
  // {x} arrives with the first argument and takes the 2, so {n} stays unfilled.
  EXPECT_EQ(tf2(Lang::English, "status.responding_many", "c{x}", "2"), "c2 responding ×{n}");
}

}  // namespace
}  // namespace brackwin_core::i18n
