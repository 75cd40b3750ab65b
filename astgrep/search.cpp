#include "astgrep/search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "astgrep/detail/children.h"
#include "astgrep/lang.h"
#include "base/file_io.h"
#include "base/utf8.h"

namespace astgrep {
namespace {

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
using ParserPtr = std::unique_ptr<TSParser, ParserDeleter>;
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;


// A new parser set to the language, after the runtime's version check.
base::Result<ParserPtr> new_parser(const TSLanguage* language) {
  TRY(check_language(language));
  ParserPtr parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), language)) {
    return lang::language_version_error(ts_language_version(language));
  }
  return parser;
}

// The YAML grammar's scanner saves its indent stack, four bytes a level, into the
// parser runtime's 1 KiB state buffer, and writes past that buffer from about 250
// levels on. Every level of block structure starts in a column of its own, so text
// whose block nodes all start left of this column cannot get there; deeper text is
// refused before the scanner sees it.
constexpr size_t kMaxYamlBlockColumn = 240;

bool yaml_nesting_fits(std::string_view text) {
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    // Past the indentation and the indicators that open a node on the same line
    // ("- ", "? ", ": "): where this line's innermost block node starts.
    size_t at = line;
    for (;;) {
      while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
      const bool indicator = at < end && (text[at] == '-' || text[at] == '?' || text[at] == ':') &&
                             (at + 1 == end || text[at + 1] == ' ' || text[at + 1] == '\t' || text[at + 1] == '\r');
      if (!indicator) break;
      ++at;
    }
    if (at - line >= kMaxYamlBlockColumn) return false;
    line = end + 1;
  }
  return true;
}

// The Markdown grammar's scanner saves its open blocks, four bytes each, into the same
// 1 KiB buffer without a bound, and writes past it from about 254 blocks on (a line
// of 300 "- " is 300 nested list items). Every open container takes at least one
// column of the line that keeps it open: a ">" or the item's indentation, or its
// marker on the line that opens it; a blank line opens nothing and the code and HTML
// blocks that take no column hold no others. So text whose lines all start their
// content left of this column, counting a tab as four, cannot get there; deeper text
// is refused before the scanner sees it.
constexpr size_t kMaxMarkdownBlockColumn = 240;

bool markdown_nesting_fits(std::string_view text) {
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    const auto opens = [&](size_t after) {  // a list marker ends before space or the line's end
      return after >= end || text[after] == ' ' || text[after] == '\t' || text[after] == '\r';
    };
    // Past the indentation, quote markers and list markers: where this line's content
    // starts.
    size_t column = 0;
    size_t at = line;
    while (at < end && column < kMaxMarkdownBlockColumn) {
      const char c = text[at];
      if (c == ' ') {
        ++column, ++at;
      } else if (c == '\t') {
        column += 4, ++at;
      } else if (c == '>' || ((c == '-' || c == '+' || c == '*') && opens(at + 1))) {
        ++column, ++at;
      } else if (c >= '0' && c <= '9') {
        size_t digits = at;
        while (digits < end && text[digits] >= '0' && text[digits] <= '9') ++digits;
        // An ordered list's number has at most nine digits; a longer one is text.
        if (digits - at > 9 || digits >= end || (text[digits] != '.' && text[digits] != ')') || !opens(digits + 1)) {
          break;
        }
        column += digits + 1 - at;
        at = digits + 1;
      } else {
        break;
      }
    }
    if (column >= kMaxMarkdownBlockColumn) return false;
    line = end + 1;
  }
  return true;
}

// The Ruby grammar's scanner saves the heredocs a line opens into the same buffer, with
// their count and each word's length in one byte each and a bound check two bytes
// short: 256 heredocs on a line, or a word of 256 bytes, read back as another state (an
// assertion, or reads past the state without assertions), and a long list of them
// after deeply nested string literals writes past the buffer. Text that keeps well
// within all three is parsed; other text is refused before the scanner sees it.
constexpr size_t kMaxRubyHeredocsPerLine = 16;
constexpr size_t kMaxRubyHeredocWord = 127;
constexpr size_t kMaxRubyHeredocBytesPerLine = 256;
constexpr size_t kMaxRubyInterpolationsBesideHeredocs = 150;

bool ruby_heredocs_fit(std::string_view text) {
  const auto word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  bool any_heredoc = false;
  // One pass over the "<<"s; the counts start again on each line that has one.
  size_t end = 0;  // the end of the line of the last "<<"
  size_t count = 0;
  size_t bytes = 0;
  for (size_t at = text.find("<<"); at != std::string_view::npos; at = text.find("<<", at)) {
    if (at >= end) {
      end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      count = 0;
      bytes = 0;
    }
    size_t word = at + 2;
    if (word < end && (text[word] == '~' || text[word] == '-')) ++word;
    size_t length = 0;
    if (word < end && (text[word] == '\'' || text[word] == '"' || text[word] == '`')) {
      // A quoted word runs to its closing quote, on this line or not.
      const size_t close = text.find(text[word], word + 1);
      length = (close == std::string_view::npos ? text.size() : close) - word - 1;
    } else {
      while (word + length < end && word_char(text[word + length])) ++length;
    }
    // One byte on, not two: in a run of "<" the heredoc's "<<" can start at any byte
    // ("<<<'E'" opens one after a "<"), and stepping by pairs would pass over it.
    ++at;
    if (length == 0) continue;  // a shift, not a heredoc
    any_heredoc = true;
    ++count;
    bytes += 4 + length;
    if (count > kMaxRubyHeredocsPerLine || length > kMaxRubyHeredocWord || bytes > kMaxRubyHeredocBytesPerLine) {
      return false;
    }
  }
  if (!any_heredoc) return true;
  // Each string literal nested in another sits in an interpolation of it.
  size_t interpolations = 0;
  for (size_t at = text.find("#{"); at != std::string_view::npos; at = text.find("#{", at + 2)) ++interpolations;
  return interpolations <= kMaxRubyInterpolationsBesideHeredocs;
}

TreePtr parse(TSParser* parser, std::string_view text) {
  if (text.size() > UINT32_MAX) return nullptr;  // beyond what the parser can address
  static const TSLanguage* const yaml = lang::Lang(lang::Lang::Yaml).language();
  static const TSLanguage* const ruby = lang::Lang(lang::Lang::Ruby).language();
  static const TSLanguage* const markdown = lang::Lang(lang::Lang::Markdown).language();
  const TSLanguage* language = ts_parser_language(parser);
  if (language == yaml && !yaml_nesting_fits(text)) return nullptr;
  if (language == ruby && !ruby_heredocs_fit(text)) return nullptr;
  if (language == markdown && !markdown_nesting_fits(text)) return nullptr;
  return TreePtr(ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size())));
}

// C, C++ and Go accept statements only inside function bodies (the C family even
// leaves binary expressions out of its top-level statements), so a statement pattern
// such as `std::cout << $A;` parses at top level into an error-recovery tree that
// matches nothing in a real file. Such a pattern is parsed again inside a body.
struct StatementContext {
  std::string_view prefix;
  std::string_view suffix;
};

std::optional<StatementContext> statement_context(const TSLanguage* language) {
  if (language == lang::Lang(lang::Lang::C).language()) return StatementContext{"void f(void) {\n", "\n}\n"};
  if (language == lang::Lang(lang::Lang::Cpp).language()) return StatementContext{"void f() {\n", "\n}\n"};
  if (language == lang::Lang(lang::Lang::Go).language()) {
    return StatementContext{"package p\nfunc f() {\n", "\n}\n"};
  }
  return std::nullopt;
}

// The outermost node spanning exactly [start, end), if any. Siblings never overlap, so
// one chain of covering nodes is followed, without recursion.
std::optional<TSNode> node_spanning(TSNode node, uint32_t start, uint32_t end) {
  TSNode current = node;
  for (;;) {
    if (ts_node_start_byte(current) == start && ts_node_end_byte(current) == end) return current;
    bool descended = false;
    for (TSNode child : detail::children_of(current)) {
      if (ts_node_start_byte(child) <= start && ts_node_end_byte(child) >= end) {
        current = child;
        descended = true;
        break;
      }
    }
    if (!descended) return std::nullopt;
  }
}

base::Result<Pat> convert(TSNode node, const RewrittenPattern& pattern, const KindTable& kinds) {
  TRY_ASSIGN(pat, node_to_pat(node, pattern, kinds));
  return strip_wrapper(std::move(pat));
}

// Whether the tree below `node` is more than `limit` levels deep; walked with a
// cursor, not recursion.
bool deeper_than(TSNode node, size_t limit) {
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  size_t depth = 0;
  bool deep = false;
  for (;;) {
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      if (++depth > limit) {
        deep = true;
        break;
      }
      continue;
    }
    bool moved = false;
    while (!moved) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        moved = true;
      } else if (depth > 0 && ts_tree_cursor_goto_parent(&cursor)) {
        --depth;
      } else {
        break;
      }
    }
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
  return deep;
}

// A pattern that ends at a block's colon ("def $N($$$):", "if $X:") has no body, which a
// grammar that needs one cannot parse: it is read with a body of any statements, one
// indent deeper than its last line, so that it matches the block whatever its body.
std::optional<RewrittenPattern> with_any_body(const RewrittenPattern& pattern) {
  std::string_view text = pattern.text;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  if (!text.ends_with(':')) return std::nullopt;
  const size_t line = text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1;
  const size_t indent_end = text.find_first_not_of(" \t", line);
  RewrittenPattern out;
  out.text = std::string(text) + "\n" + std::string(text.substr(line, indent_end - line)) + "    ";
  out.markers = pattern.markers;
  out.markers.emplace_back(out.text.size(), Marker::multi());
  out.text += "many";
  return out;
}

// The pattern's tree, converted and unwrapped.
base::Result<Pat> build_pattern(std::string_view pattern, const TSLanguage* language, const KindTable& kinds) {
  RewrittenPattern rewritten = rewrite_pattern(pattern);
  // Markdown's blocks end with their line ending, which a file's lines have: a pattern
  // typed without one would parse into blocks no file holds.
  if (language == lang::Lang(lang::Lang::Markdown).language() && !rewritten.text.ends_with('\n')) {
    rewritten.text += '\n';
  }
  TRY_ASSIGN(parser, new_parser(language));
  TreePtr tree = parse(parser.get(), rewritten.text);
  if (!tree) return base::Error(fmt::format("패턴 파싱 실패: {}", pattern));
  TSNode root = ts_tree_root_node(tree.get());
  // Converting and matching a pattern recurse once per level of its tree, and the
  // pattern comes from a tool call: one nested past the limit is refused before
  // either runs. (The conversion counts `$$$` runs as levels as well.) The statement
  // context below adds only a few levels around the same text.
  if (deeper_than(root, kMaxPatternDepth)) {
    return base::Error(fmt::format("패턴 파싱 실패: nesting deeper than {}", kMaxPatternDepth));
  }

  // The grammar may also have read the missing body as an empty one, which would match
  // only empty blocks: the last node of the tree is then of no width.
  TSNode last = root;
  while (ts_node_child_count(last) > 0) last = ts_node_child(last, ts_node_child_count(last) - 1);
  const bool empty_end = ts_node_start_byte(last) == ts_node_end_byte(last);
  if (ts_node_has_error(root) || empty_end) {
    if (auto body = with_any_body(rewritten)) {
      TreePtr retry = parse(parser.get(), body->text);
      if (retry && !ts_node_has_error(ts_tree_root_node(retry.get()))) {
        return convert(ts_tree_root_node(retry.get()), *body, kinds);
      }
    }
  }
  auto context = statement_context(language);
  if (ts_node_has_error(root) && context) {
    // Markers move with the text; the pattern is the one node spelling it, and only a
    // clean parse replaces the first one.
    std::string_view trimmed = base::utf8::trim(rewritten.text);
    size_t lead = static_cast<size_t>(trimmed.data() - rewritten.text.data());
    RewrittenPattern wrapped;
    wrapped.text = std::string(context->prefix) + rewritten.text + std::string(context->suffix);
    for (const auto& [pos, marker] : rewritten.markers) wrapped.markers.emplace_back(pos + context->prefix.size(), marker);
    TreePtr retry = parse(parser.get(), wrapped.text);
    if (retry && !ts_node_has_error(ts_tree_root_node(retry.get())) && !trimmed.empty()) {
      uint32_t start = static_cast<uint32_t>(context->prefix.size() + lead);
      if (auto node = node_spanning(ts_tree_root_node(retry.get()), start, start + static_cast<uint32_t>(trimmed.size()))) {
        return convert(*node, wrapped, kinds);
      }
    }
  }
  return convert(root, rewritten, kinds);
}

// Texts of the pattern's leaves: a match holds a node spelled exactly so for each.
void collect_literals(const Pat& pat, std::vector<std::string>& out) {
  if (pat.form != Pat::Form::Node) return;
  if (pat.text && !pat.text->empty()) out.push_back(*pat.text);
  for (const Pat& child : pat.children) collect_literals(child, out);
}

}  // namespace

// Searches a file's text. A file that lacks a text some leaf of the pattern must match
// cannot match, and is not parsed: most files of a tree are ruled out so.
base::Result<std::vector<Match>> search_text(const CompiledPattern& pattern, TSParser* parser,
                                             const std::string& text, const std::string& path,
                                             const std::string& shown) {
  for (const auto& literal : pattern.literals) {
    if (!memmem(text.data(), text.size(), literal.data(), literal.size())) return std::vector<Match>{};
  }
  // The first literal, the longest, anchors the walk: every match holds one of its
  // occurrences. A text beyond 32-bit offsets is refused by the parse anyway.
  std::vector<uint32_t> anchors;
  const bool anchored = !pattern.literals.empty() && text.size() <= UINT32_MAX;
  if (anchored) {
    const std::string& anchor = pattern.literals.front();
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (const void* hit = memmem(at, static_cast<size_t>(end - at), anchor.data(), anchor.size())) {
      const char* found = static_cast<const char*>(hit);
      anchors.push_back(static_cast<uint32_t>(found - text.data()));
      at = found + 1;
    }
  }
  TreePtr tree = parse(parser, text);
  if (!tree) return base::Error(fmt::format("소스 파싱 실패: {}", path));
  Source source{text, pattern.kinds};
  if (anchored) {
    source.anchor_starts = &anchors;
    source.anchor_length = static_cast<uint32_t>(pattern.literals.front().size());
  }
  return search_in_source(pattern.pat, ts_tree_root_node(tree.get()), source, shown);
}

base::Status check_language(const TSLanguage* language) {
  return lang::check_language_version(ts_language_version(language));
}

std::string match_text(std::string_view text) {
  size_t lf = text.find('\n');
  if (lf != std::string_view::npos) {
    text = text.substr(0, lf);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  text = base::utf8::trim(text);
  if (text.size() > kMaxTextBytes) text = text.substr(0, base::utf8::floor_boundary(text, kMaxTextBytes));
  return std::string(text);
}

void search_recursive(const Pat& pat, TSNode node, const Source& source, std::vector<RawMatch>& out) {
  // Iterative pre-order walk with a cursor: file trees can be far deeper than the stack.
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  for (;;) {
    TSNode current = ts_tree_cursor_current_node(&cursor);
    // A node without the anchor text can hold no match, at any depth.
    const bool possible = source.may_hold_match(ts_node_start_byte(current), ts_node_end_byte(current));
    bool matched = false;
    if (possible) {
      Bindings bindings;
      matched = pat.matches(current, source, bindings);
    }
    if (matched) {
      out.push_back(RawMatch{ts_node_start_point(current).row + 1, match_text(source.node_text(current))});
    }
    if (possible && !matched && ts_tree_cursor_goto_first_child(&cursor)) continue;
    // Next sibling of this node or of the nearest ancestor that has one.
    bool moved = false;
    while (!moved) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        moved = true;
      } else if (!ts_tree_cursor_goto_parent(&cursor)) {
        break;
      }
    }
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
}

std::vector<Match> search_in_source(const Pat& pat, TSNode root, const Source& source,
                                    const std::string& path) {
  std::vector<RawMatch> raw;
  search_recursive(pat, root, source, raw);
  std::stable_sort(raw.begin(), raw.end(), [](const RawMatch& a, const RawMatch& b) { return a.line < b.line; });
  std::vector<Match> out;
  for (auto& m : raw) {
    if (!out.empty() && out.back().line == m.line) continue;  // the first met in the walk wins
    out.push_back(Match{path, std::move(m.text), m.line});
  }
  return out;
}

base::Result<CompiledPattern> compile_pattern(std::string_view pattern, const TSLanguage* language) {
  TRY(check_language(language));
  const KindTable& kinds = KindTable::of(language);
  TRY_ASSIGN(pat, build_pattern(pattern, language, kinds));
  CompiledPattern compiled{std::move(pat), language, &kinds, {}};
  collect_literals(compiled.pat, compiled.literals);
  // The longest first: the rarest, most likely to rule a file out at once. Equal
  // texts end up side by side, for unique.
  std::sort(compiled.literals.begin(), compiled.literals.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  compiled.literals.erase(std::unique(compiled.literals.begin(), compiled.literals.end()), compiled.literals.end());
  return compiled;
}

FileSearcher::FileSearcher(const CompiledPattern& pattern) : pattern_(pattern), parser_(ts_parser_new()) {
  // The language passed its checks when the pattern was compiled.
  ts_parser_set_language(parser_, pattern.language);
}

FileSearcher::~FileSearcher() { ts_parser_delete(parser_); }

base::Result<std::string> source_text(base::Result<std::string> bytes, const std::string& path) {
  if (bytes.ok() && !base::utf8::is_valid(*bytes)) {
    bytes = base::Error("stream did not contain valid UTF-8", base::ErrorKind::InvalidData);
  }
  if (!bytes.ok()) return std::move(bytes).error().context(fmt::format("파일 읽기 실패: {}", path));
  return bytes;
}

base::Result<std::vector<Match>> FileSearcher::search(const std::string& path, const std::string& shown) {
  TRY_ASSIGN(text, source_text(base::read_whole_file(path), path));
  return search_source(text, path, shown);
}

base::Result<std::vector<Match>> FileSearcher::search_source(const std::string& text, const std::string& path,
                                                             const std::string& shown) {
  return search_text(pattern_, parser_, text, path, shown);
}

base::Result<std::vector<Match>> search_file(std::string_view pattern, const TSLanguage* language,
                                             const std::string& path) {
  TRY_ASSIGN(text, source_text(base::read_whole_file(path), path));
  return search_in_text(pattern, language, text, path);
}

base::Result<std::vector<Match>> search_in_text(std::string_view pattern, const TSLanguage* language,
                                                const std::string& text, const std::string& path) {
  TRY_ASSIGN(compiled, compile_pattern(pattern, language));
  TRY_ASSIGN(source_parser, new_parser(language));
  return search_text(compiled, source_parser.get(), text, path, path);
}

}  // namespace astgrep
