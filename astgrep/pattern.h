#pragma once
// Patterns: code of the target language in which `$NAME` stands for one node and
// `$$$` for a run of sibling nodes. The text is rewritten into plain code, parsed with
// the language's grammar, and its tree becomes a tree of `Pat` nodes.

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace astgrep {

// A metavariable found while the pattern text is rewritten.
struct Marker {
  enum class Kind { Single, Multi };
  Kind kind = Kind::Multi;
  std::string name;  // Single only: the text after "$"

  static Marker single(std::string name) { return Marker{Kind::Single, std::move(name)}; }
  static Marker multi() { return Marker{Kind::Multi, {}}; }
  bool operator==(const Marker&) const = default;
};

// The rewritten pattern and its markers as (byte position in `text`, marker), in
// pattern order.
struct RewrittenPattern {
  std::string text;
  std::vector<std::pair<size_t, Marker>> markers;
};

// "$$$" becomes "many"; "$NAME" (NAME starting with "_" or an ASCII capital) becomes
// "meta_<k>" with k counting the named metavariables before it; everything else,
// including "$a" and a lone "$", is copied.
RewrittenPattern rewrite_pattern(std::string_view pattern);

// Node type names of one language mapped to small ids, so that a pattern's kind is
// compared with a node's by one integer test. Several symbols may share a type name
// (aliases, a keyword and a named rule spelled alike); they share the id.
class KindTable {
 public:
  // Built once per language and kept: the language handles are static.
  static const KindTable& of(const TSLanguage* language);

  uint32_t id(TSSymbol symbol) const {
    return symbol < ids_.size() ? ids_[symbol] : 0x10000u + symbol;
  }

 private:
  std::vector<uint32_t> ids_;
};

// Metavariable name → bound text. Names point into the pattern tree and texts into
// the source, both of which outlive the matching.
class Bindings {
 public:
  const std::string_view* find(std::string_view name) const;
  void bind(std::string_view name, std::string_view text);  // replaces an existing value
  size_t size() const { return entries_.size(); }
  // Drops what was bound after the map had `n` entries: a failed attempt leaves no trace.
  void roll_back(size_t n) { entries_.resize(n); }
  void merge_from(const Bindings& other);

 private:
  std::vector<std::pair<std::string_view, std::string_view>> entries_;
};

// What matching needs besides the nodes themselves.
struct Source {
  std::string_view text;  // the whole parsed text
  const KindTable* kinds = nullptr;
  // Where one text every match must hold (a leaf of the pattern) occurs in `text`, by
  // ascending start, and its length. A node whose bytes hold none of them can neither
  // match nor have a descendant that does, so the walk passes over it. Null: no such
  // text, every node is tried.
  const std::vector<uint32_t>* anchor_starts = nullptr;
  uint32_t anchor_length = 0;

  // Whether [start, end) holds an occurrence of the anchor (always, without one).
  bool may_hold_match(uint32_t start, uint32_t end) const;

  // The node's bytes, or empty when they are not valid UTF-8.
  std::string_view node_text(TSNode node) const;
  // The node's bytes as they are.
  std::string_view node_bytes(TSNode node) const;
};

// One node of the pattern tree.
//
// A leaf that is no metavariable (an identifier, a number, a string fragment, a
// keyword, an operator) matches only a node of its type spelled with the same bytes:
// a search for `print($$$)` answering with every call would bury the calls of `print`.
// Inner nodes compare by type and children.
struct Pat {
  enum class Form { Node, Single, Multi };
  Form form = Form::Node;
  std::string kind;        // Node: tree-sitter type name
  uint32_t kind_id = 0;    // Node: `kind` in the language's KindTable
  std::vector<Pat> children;  // Node: one per child of the syntax node, named or not
  // Node without children: the bytes a matching node must have. None for a token the
  // parser inserted to recover from an error, which has no text of its own to compare.
  std::optional<std::string> text;
  std::string name;        // Single: the metavariable's name

  static Pat single(std::string name);
  static Pat multi();

  bool matches(TSNode node, const Source& source, Bindings& bindings) const;
};

// How deep matching may recurse into a pattern. Each level of nesting is one level,
// and so is each `$$$` of a child list that has patterns after it, since trying its
// splits recurses once more. A pattern needing more is refused at conversion, which
// bounds the recursion of matching and of the tree's destruction alike.
inline constexpr size_t kMaxPatternDepth = 512;

// Converts the parsed rewritten pattern. Each marker is taken, in order, by the
// outermost node whose byte range is exactly its placeholder ("meta_<k>" or "many");
// only when no node has that range, by the outermost node starting there. Leaves keep
// their bytes of `pattern.text`. Fails when the pattern is deeper than
// kMaxPatternDepth.
base::Result<Pat> node_to_pat(TSNode node, const RewrittenPattern& pattern, const KindTable& kinds);

// Removes the parse wrapper roots that have exactly one child, so that the pattern's
// own construct is what gets compared with the nodes of a file.
Pat strip_wrapper(Pat pat);

// Matches pattern children against node children: a non-Multi pattern skips nodes it
// does not match, a Multi takes the shortest run that lets the rest match.
bool match_children_slice(const std::vector<Pat>& pats, size_t pi, const std::vector<TSNode>& nodes,
                          size_t ci, const Source& source, Bindings& bindings);

}  // namespace astgrep
