/*
 * Turns a language's name or a file's extension into a Lang, and a Lang into the tree-sitter
 * grammar that parses it. Both look-ups scan a constant table through one shared helper, and text
 * found in no row gives an empty optional. The version check stands apart from them: it compares a
 * grammar's ABI number with the range the runtime accepts and builds the error for one outside it.
 */
#include "astgrep/lang.h"

#include <fmt/format.h>

#include <array>
#include <utility>

extern "C" {
// C linkage keeps these names unmangled, as the generated C parsers export them. A further
// language needs a declaration here, an enumerator, a case in language() and rows in the tables.
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_bash(void);
const TSLanguage* tree_sitter_json(void);
const TSLanguage* tree_sitter_ruby(void);
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_css(void);
const TSLanguage* tree_sitter_html(void);
const TSLanguage* tree_sitter_yaml(void);
const TSLanguage* tree_sitter_markdown(void);
}

namespace astgrep::lang {
namespace {

// The views point at string literals, which live as long as the program, so the tables can be
// constexpr and own nothing.
struct Alias {
  std::string_view text;
  Lang::Value lang;
};

// TSX, JavaScript and JSX go through the TypeScript grammar.
constexpr std::array kNames{
    Alias{"typescript", Lang::TypeScript}, Alias{"tsx", Lang::TypeScript},
    Alias{"javascript", Lang::TypeScript}, Alias{"rust", Lang::Rust},
    Alias{"python", Lang::Python},         Alias{"go", Lang::Go},
    Alias{"bash", Lang::Bash},             Alias{"json", Lang::Json},
    Alias{"ruby", Lang::Ruby},             Alias{"c", Lang::C},
    Alias{"cpp", Lang::Cpp},               Alias{"c++", Lang::Cpp},
    Alias{"css", Lang::Css},               Alias{"html", Lang::Html},
    Alias{"yaml", Lang::Yaml},             Alias{"markdown", Lang::Markdown},
    Alias{"md", Lang::Markdown},
};

// Extensions stand without their dot. "h" maps to C alone, so a C++ search passes over .h files;
// scss and less are parsed with the CSS grammar.
constexpr std::array kExtensions{
    Alias{"ts", Lang::TypeScript},  Alias{"tsx", Lang::TypeScript}, Alias{"js", Lang::TypeScript},
    Alias{"jsx", Lang::TypeScript}, Alias{"mjs", Lang::TypeScript}, Alias{"cjs", Lang::TypeScript},
    Alias{"rs", Lang::Rust},        Alias{"py", Lang::Python},      Alias{"pyi", Lang::Python},
    Alias{"go", Lang::Go},          Alias{"sh", Lang::Bash},        Alias{"bash", Lang::Bash},
    Alias{"zsh", Lang::Bash},       Alias{"json", Lang::Json},      Alias{"rb", Lang::Ruby},
    Alias{"c", Lang::C},            Alias{"h", Lang::C},            Alias{"cc", Lang::Cpp},
    Alias{"cpp", Lang::Cpp},        Alias{"cxx", Lang::Cpp},        Alias{"hpp", Lang::Cpp},
    Alias{"hxx", Lang::Cpp},        Alias{"css", Lang::Css},        Alias{"scss", Lang::Css},
    Alias{"less", Lang::Css},       Alias{"htm", Lang::Html},       Alias{"html", Lang::Html},
    Alias{"yml", Lang::Yaml},       Alias{"yaml", Lang::Yaml},      Alias{"md", Lang::Markdown},
    Alias{"mdx", Lang::Markdown},
};

// N is deduced, so tables of different lengths share this scan.
template <size_t N>
std::optional<Lang> look_up(const std::array<Alias, N>& table, std::string_view key) {
  for (const auto& alias : table) {
    if (alias.text == key) return Lang(alias.lang);
  }
  return std::nullopt;
}

}  // namespace

const TSLanguage* Lang::language() const {
  // Without a default, compilers that check enum switches can point out an enumerator that has no
  // case.
  switch (v_) {
    case TypeScript: return tree_sitter_typescript();
    case Rust: return tree_sitter_rust();
    case Python: return tree_sitter_python();
    case Go: return tree_sitter_go();
    case Bash: return tree_sitter_bash();
    case Json: return tree_sitter_json();
    case Ruby: return tree_sitter_ruby();
    case C: return tree_sitter_c();
    case Cpp: return tree_sitter_cpp();
    case Css: return tree_sitter_css();
    case Html: return tree_sitter_html();
    case Yaml: return tree_sitter_yaml();
    case Markdown: return tree_sitter_markdown();
  }
  // Reached only if v_ holds a value outside the enumerators.
  return nullptr;
}

// Takes names, not extensions: "rust" is found, "rs" is not.
std::optional<Lang> parse_lang(std::string_view name) { return look_up(kNames, name); }

// "py" gives Python, while ".py" gives nothing.
std::optional<Lang> language_for_extension(std::string_view extension) {
  return look_up(kExtensions, extension);
}

base::Error language_version_error(uint32_t version) {
  return base::Error(fmt::format("tree-sitter language version {} not supported ({}–{})", version,
                                 kMinLanguageVersion, kMaxLanguageVersion),
                     base::ErrorKind::Unsupported);
}

base::Status check_language_version(uint32_t version) {
  // Both bounds are inclusive.
  if (version < kMinLanguageVersion || version > kMaxLanguageVersion) return language_version_error(version);
  return {};
}

}  // namespace astgrep::lang
