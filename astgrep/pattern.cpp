#include "astgrep/pattern.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "astgrep/detail/children.h"
#include "base/utf8.h"

namespace astgrep {
namespace {

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || is_ascii_upper(c) || (c >= '0' && c <= '9') || c == '_';
}

constexpr std::string_view kMultiPlaceholder = "many";
constexpr std::string_view kSinglePrefix = "meta_";

}  // namespace

RewrittenPattern rewrite_pattern(std::string_view pattern) {
  RewrittenPattern out;
  size_t singles = 0;
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern.compare(i, 3, "$$$") == 0) {
      out.markers.emplace_back(out.text.size(), Marker::multi());
      out.text += kMultiPlaceholder;
      i += 3;
      continue;
    }
    if (pattern[i] == '$' && i + 1 < pattern.size() &&
        (pattern[i + 1] == '_' || is_ascii_upper(pattern[i + 1]))) {
      size_t end = i + 2;
      while (end < pattern.size() && is_name_char(pattern[end])) ++end;
      out.markers.emplace_back(out.text.size(), Marker::single(std::string(pattern.substr(i + 1, end - i - 1))));
      out.text += kSinglePrefix;
      out.text += std::to_string(singles++);
      i = end;
      continue;
    }
    out.text += pattern[i];
    ++i;
  }
  return out;
}

const KindTable& KindTable::of(const TSLanguage* language) {
  static std::mutex mutex;
  static std::map<const TSLanguage*, std::unique_ptr<KindTable>> tables;
  std::lock_guard lock(mutex);
  auto& slot = tables[language];
  if (!slot) {
    slot = std::make_unique<KindTable>();
    uint32_t count = ts_language_symbol_count(language);
    std::unordered_map<std::string_view, uint32_t> first_of_name;
    slot->ids_.resize(count);
    for (uint32_t s = 0; s < count; ++s) {
      const char* name = ts_language_symbol_name(language, static_cast<TSSymbol>(s));
      auto [it, inserted] = first_of_name.emplace(name ? name : "", s);
      slot->ids_[s] = it->second;
    }
  }
  return *slot;
}

const std::string_view* Bindings::find(std::string_view name) const {
  // Searched from the back: a later entry for a name shadows an earlier one.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

// Appending rather than overwriting keeps every change undoable by roll_back.
void Bindings::bind(std::string_view name, std::string_view text) { entries_.emplace_back(name, text); }

void Bindings::merge_from(const Bindings& other) {
  entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
}

bool Source::may_hold_match(uint32_t start, uint32_t end) const {
  if (!anchor_starts) return true;
  auto it = std::lower_bound(anchor_starts->begin(), anchor_starts->end(), start);
  return it != anchor_starts->end() && static_cast<uint64_t>(*it) + anchor_length <= end;
}

std::string_view Source::node_bytes(TSNode node) const {
  size_t start = ts_node_start_byte(node);
  size_t end = ts_node_end_byte(node);
  if (start > end || end > text.size()) return {};
  return text.substr(start, end - start);
}

std::string_view Source::node_text(TSNode node) const {
  std::string_view bytes = node_bytes(node);
  return base::utf8::is_valid(bytes) ? bytes : std::string_view{};
}

Pat Pat::single(std::string name) {
  Pat p;
  p.form = Form::Single;
  p.name = std::move(name);
  return p;
}

Pat Pat::multi() {
  Pat p;
  p.form = Form::Multi;
  return p;
}

bool Pat::matches(TSNode node, const Source& source, Bindings& bindings) const {
  switch (form) {
    case Form::Multi:
      return true;
    case Form::Single: {
      std::string_view text = source.node_text(node);
      if (const std::string_view* bound = bindings.find(name)) return *bound == text;
      bindings.bind(name, text);
      return true;
    }
    case Form::Node:
      break;
  }
  // The kind is tested first: most nodes fail here, before any child list is built.
  if (source.kinds->id(ts_node_symbol(node)) != kind_id) return false;
  if (children.empty()) return !text || source.node_bytes(node) == *text;
  detail::PooledChildren nodes(node);
  return match_children_slice(children, 0, nodes.nodes(), 0, source, bindings);
}

bool match_children_slice(const std::vector<Pat>& pats, size_t pi, const std::vector<TSNode>& nodes,
                          size_t ci, const Source& source, Bindings& bindings) {
  if (pi >= pats.size()) return true;
  const size_t last = pats.size() - 1;
  size_t i = pi;
  size_t c = ci;
  for (;;) {
    if (c >= nodes.size()) {
      for (size_t k = i; k < pats.size(); ++k) {
        if (pats[k].form != Pat::Form::Multi) return false;
      }
      return true;
    }
    if (pats[i].form == Pat::Form::Multi) {
      if (i == last) return true;
      // The shortest run that lets the rest match; the rest starts with fresh bindings.
      const Pat& next = pats[i + 1];
      for (size_t s = c; s <= nodes.size(); ++s) {
        if (next.form != Pat::Form::Multi) {
          // Every split up to the first node the next pattern matches runs the very same
          // attempt from that node, so only that one is tried.
          while (s < nodes.size()) {
            Bindings probe;
            if (next.matches(nodes[s], source, probe)) break;
            ++s;
          }
          if (s == nodes.size()) return false;
        }
        Bindings rest;
        if (match_children_slice(pats, i + 1, nodes, s, source, rest)) {
          bindings.merge_from(rest);
          return true;
        }
      }
      return false;
    }
    bool found = false;
    for (; c < nodes.size(); ++c) {
      size_t mark = bindings.size();
      if (pats[i].matches(nodes[c], source, bindings)) {
        found = true;
        break;
      }
      // A node that failed part-way must not leave its bindings behind: a name bound
      // there would wrongly reject the node that does match.
      bindings.roll_back(mark);
    }
    if (!found) return false;
    ++c;
    if (i == last) return true;
    ++i;
  }
}

namespace {

class Converter {
 public:
  Converter(const RewrittenPattern& pattern, const KindTable& kinds) : pattern_(pattern), kinds_(kinds) {
    size_t singles = 0;
    for (const auto& [pos, marker] : pattern.markers) {
      size_t len = marker.kind == Marker::Kind::Multi
                       ? kMultiPlaceholder.size()
                       : kSinglePrefix.size() + std::to_string(singles++).size();
      ends_.push_back(pos + len);
    }
  }

  // `depth` is the matching recursion level this node will be tested at (the root 1).
  Pat convert(TSNode node, size_t depth) {
    if (depth > kMaxPatternDepth) {
      too_deep_ = true;
      return Pat::multi();
    }
    if (next_ < pattern_.markers.size()) {
      const auto& [pos, marker] = pattern_.markers[next_];
      size_t end = ends_[next_];
      if (ts_node_start_byte(node) == pos &&
          (ts_node_end_byte(node) == end || !has_exact_descendant(node, pos, end))) {
        ++next_;
        return marker.kind == Marker::Kind::Multi ? Pat::multi() : Pat::single(marker.name);
      }
    }
    Pat out;
    out.form = Pat::Form::Node;
    out.kind = ts_node_type(node);
    out.kind_id = kinds_.id(ts_node_symbol(node));
    std::vector<TSNode> children = detail::children_of(node);
    if (children.empty() && !ts_node_is_missing(node)) {
      size_t start = ts_node_start_byte(node);
      size_t end = ts_node_end_byte(node);
      if (start <= end && end <= pattern_.text.size()) out.text = pattern_.text.substr(start, end - start);
    }
    // Matching the children after a `$$$` happens one recursion deeper for each run.
    size_t runs = 0;
    for (TSNode child : children) {
      out.children.push_back(convert(child, depth + 1 + runs));
      if (too_deep_) break;
      if (out.children.back().form == Pat::Form::Multi) ++runs;
    }
    return out;
  }

  bool too_deep() const { return too_deep_; }

 private:
  // Siblings never overlap, so at most one child covers the range at each level: the
  // search follows that one chain, without recursion, however deep the pattern.
  static bool has_exact_descendant(TSNode node, size_t start, size_t end) {
    TSNode current = node;
    for (;;) {
      bool descended = false;
      for (TSNode child : detail::children_of(current)) {
        size_t cs = ts_node_start_byte(child);
        size_t ce = ts_node_end_byte(child);
        if (cs == start && ce == end) return true;
        if (cs <= start && ce >= end) {
          current = child;
          descended = true;
          break;
        }
      }
      if (!descended) return false;
    }
  }

  const RewrittenPattern& pattern_;
  const KindTable& kinds_;
  std::vector<size_t> ends_;
  size_t next_ = 0;
  bool too_deep_ = false;
};

bool is_wrapper_kind(std::string_view kind) {
  // The last four are the roots of C and C++, CSS and YAML, and Markdown's section
  // (a heading and what follows it, or the text before any heading): without them a
  // pattern in those languages could only ever match a file's root or a whole section.
  return kind == "module" || kind == "program" || kind == "document" || kind == "source_file" ||
         kind == "translation_unit" || kind == "stylesheet" || kind == "stream" || kind == "section";
}

}  // namespace

base::Result<Pat> node_to_pat(TSNode node, const RewrittenPattern& pattern, const KindTable& kinds) {
  Converter converter(pattern, kinds);
  Pat pat = converter.convert(node, 1);
  if (converter.too_deep()) {
    return base::Error(fmt::format("패턴 파싱 실패: nesting deeper than {}", kMaxPatternDepth),
                       base::ErrorKind::InvalidData);
  }
  return pat;
}

Pat strip_wrapper(Pat pat) {
  while (pat.form == Pat::Form::Node && pat.children.size() == 1 && is_wrapper_kind(pat.kind)) {
    Pat child = std::move(pat.children.front());
    pat = std::move(child);
  }
  return pat;
}

}  // namespace astgrep
