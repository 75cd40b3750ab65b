#pragma once
// The thirteen search languages and their compiled-in tree-sitter grammars.

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace astgrep::lang {

class Lang {
 public:
  enum Value : uint8_t {
    TypeScript,
    Rust,
    Python,
    Go,
    Bash,
    Json,
    Ruby,
    C,
    Cpp,
    Css,
    Html,
    Yaml,
    Markdown,
  };
  static constexpr int kCount = 13;

  constexpr Lang(Value v) : v_(v) {}  // NOLINT: implicit, so that Lang::Go reads as a Lang
  constexpr operator Value() const { return v_; }

  // The grammar's language handle; static, never freed.
  const TSLanguage* language() const;

 private:
  Value v_;
};

// Exact, case-sensitive look-ups: "typescript" but not "TypeScript", "ts" but not "TS".
std::optional<Lang> parse_lang(std::string_view name);
std::optional<Lang> language_for_extension(std::string_view extension);

// The grammar ABI versions this tree-sitter runtime accepts.
inline constexpr uint32_t kMinLanguageVersion = TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION;
inline constexpr uint32_t kMaxLanguageVersion = TREE_SITTER_LANGUAGE_VERSION;

// The language-version error, also given when the runtime refuses a grammar whose
// version looked acceptable.
base::Error language_version_error(uint32_t version);
// Fails with the language-version error when the runtime cannot use a grammar of
// this ABI version.
base::Status check_language_version(uint32_t version);

}  // namespace astgrep::lang
