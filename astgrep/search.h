#pragma once
// Structural search of one file: every node of the file's syntax tree is tested
// against the pattern tree; matches come back one per line, in line order.

#include <tree_sitter/api.h>

#include <string>
#include <string_view>
#include <vector>

#include "astgrep/pattern.h"
#include "base/result.h"

namespace astgrep {

struct Match {
  std::string file;  // the path exactly as the caller passed it
  std::string text;  // first line of the matched node, trimmed, at most kMaxTextBytes
  unsigned line = 0;  // 1-based line where the matched node starts
  bool operator==(const Match&) const = default;
};

inline constexpr size_t kMaxTextBytes = 200;

// Raw result of the walk, before sorting and thinning.
struct RawMatch {
  unsigned line = 0;
  std::string text;
};

// Searches `pattern` (with its metavariables) in the file at `path`. The file is read
// first, so an unreadable file reports the read error whatever the pattern. Syntax
// errors in pattern or file are no failure: the error nodes take part in the search.
base::Result<std::vector<Match>> search_file(std::string_view pattern, const TSLanguage* language,
                                             const std::string& path);

// search_file over a text already in memory (valid UTF-8, see source_text), with
// `path` as every match's `file`: the same compile, parse and matches.
base::Result<std::vector<Match>> search_in_text(std::string_view pattern, const TSLanguage* language,
                                                const std::string& text, const std::string& path);

// A file's text as a search takes it: `bytes` read from `path` (or the read's error),
// which must be valid UTF-8. Errors carry "파일 읽기 실패: {path}".
base::Result<std::string> source_text(base::Result<std::string> bytes, const std::string& path);

// A pattern rewritten, parsed and converted once. Immutable, so any number of threads
// may search with it at once; the result is the one of parsing it again per file.
struct CompiledPattern {
  Pat pat;
  const TSLanguage* language = nullptr;
  const KindTable* kinds = nullptr;
  // The texts of the pattern's leaves, longest first: a file lacking one of them
  // cannot match, so it need not be parsed.
  std::vector<std::string> literals;
};

// Fails with the language-version error, "패턴 파싱 실패: {}" when the parser gives no
// tree, or the conversion's error for a pattern nested too deeply.
base::Result<CompiledPattern> compile_pattern(std::string_view pattern, const TSLanguage* language);

// Searches file after file with one compiled pattern and one parser. One per thread.
class FileSearcher {
 public:
  explicit FileSearcher(const CompiledPattern& pattern);  // the pattern outlives the searcher
  ~FileSearcher();
  FileSearcher(const FileSearcher&) = delete;
  FileSearcher& operator=(const FileSearcher&) = delete;

  // As search_file, with `shown` as every match's `file`.
  base::Result<std::vector<Match>> search(const std::string& path, const std::string& shown);
  // The same for a text already read (see source_text).
  base::Result<std::vector<Match>> search_source(const std::string& text, const std::string& path,
                                                 const std::string& shown);

 private:
  const CompiledPattern& pattern_;
  TSParser* parser_;
};

// Searches a file's text, read from `path`, on a parser set to the pattern's language;
// `shown` becomes every match's `file`.
base::Result<std::vector<Match>> search_text(const CompiledPattern& pattern, TSParser* parser,
                                             const std::string& text, const std::string& path,
                                             const std::string& shown);

// Walks the tree from `node` in pre-order, recording every node the pattern matches
// and not descending into it.
void search_recursive(const Pat& pat, TSNode node, const Source& source, std::vector<RawMatch>& out);

// Searches one parsed file: walk, stable sort by line, the first match of each line.
std::vector<Match> search_in_source(const Pat& pat, TSNode root, const Source& source,
                                    const std::string& path);

// The line text a match shows: up to the first line feed (and a carriage return before
// it), White_Space trimmed, cut to 200 bytes on a character boundary.
std::string match_text(std::string_view node_text);

// Fails with the language-version error when this runtime cannot use the language.
base::Status check_language(const TSLanguage* language);

}  // namespace astgrep
