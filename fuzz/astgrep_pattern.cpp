// Structural search with patterns and sources from outside, in any of the thirteen
// grammars (the first byte chooses): the rewritten pattern's markers sit on their
// placeholders, and every match lies inside the source, one per line in line order,
// its text a piece of the line where the match starts, at most kMaxTextBytes long and
// cut on a character boundary.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "astgrep/lang.h"
#include "astgrep/pattern.h"
#include "astgrep/search.h"
#include "base/utf8.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

namespace {

void check_rewrite(std::string_view pattern) {
  astgrep::RewrittenPattern rewritten = astgrep::rewrite_pattern(pattern);
  std::size_t named = 0;
  std::size_t last = 0;
  for (const auto& [pos, marker] : rewritten.markers) {
    FUZZ_CHECK(pos >= last && pos < rewritten.text.size());
    std::string_view at = std::string_view(rewritten.text).substr(pos);
    if (marker.kind == astgrep::Marker::Kind::Multi) {
      FUZZ_CHECK(at.substr(0, 4) == "many");
      last = pos + 4;
    } else {
      const std::string placeholder = "meta_" + std::to_string(named++);
      FUZZ_CHECK(at.substr(0, placeholder.size()) == placeholder);
      FUZZ_CHECK(!marker.name.empty());
      last = pos + placeholder.size();
    }
  }
}

// The shown text of a match, cut from any bytes.
void check_match_text(std::string_view node_text) {
  const std::string shown = astgrep::match_text(node_text);
  FUZZ_CHECK(shown.size() <= astgrep::kMaxTextBytes);
  FUZZ_CHECK(shown.find('\n') == std::string::npos);
  FUZZ_CHECK(node_text.find(shown) != std::string_view::npos);
  if (base::utf8::is_valid(node_text)) FUZZ_CHECK(base::utf8::is_valid(shown));
}

// The source's lines, split where the parser counts rows.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

void fuzz_astgrep_pattern(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const astgrep::lang::Lang lang(static_cast<astgrep::lang::Lang::Value>(in.byte() % astgrep::lang::Lang::kCount));
  const std::string_view pattern = in.part();
  const std::string_view rest = in.rest();
  check_rewrite(pattern);
  check_match_text(rest);

  // A search takes valid UTF-8 only (its callers check the file first).
  const std::string source = base::utf8::is_valid(rest) ? std::string(rest) : base::utf8::lossy(rest);
  auto matches = astgrep::search_in_text(pattern, lang.language(), source, "in.src");
  if (!matches.ok()) return;
  const std::vector<std::string_view> lines = lines_of(source);
  unsigned previous = 0;
  for (const astgrep::Match& m : *matches) {
    FUZZ_CHECK(m.file == "in.src");
    FUZZ_CHECK(m.line > previous && m.line <= lines.size());
    previous = m.line;
    FUZZ_CHECK(m.text.size() <= astgrep::kMaxTextBytes);
    FUZZ_CHECK(base::utf8::is_valid(m.text));
    FUZZ_CHECK(lines[m.line - 1].find(m.text) != std::string_view::npos);
  }
}
