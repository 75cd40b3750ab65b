/*
 * Turns a walk of a folder into a flat, sorted vector of rows and answers questions about it
 * without touching the disk again. Scanning fills the rows; toggling and expanding change only the
 * set of expanded paths, which `visible` consults and `search` ignores. Both return pointers into
 * `nodes`, so these become invalid once that vector is changed or destroyed.
 */
#include "file_tree/file_tree.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>

#include "base/utf8.h"
#include "base/walk.h"
#include "fuzzy/fuzzy.h"

namespace file_tree {

std::string display_path(std::string_view rel) { return base::utf8::lossy(rel); }

// Plain byte order would put "a-b" between "a" and "a/b", since '-' is below '/', and split a
// directory from its descendants. The unsigned casts keep bytes from 0x80 up after ASCII where
// `char` is signed.
bool tree_order_less(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x == '/') return true;
    if (y == '/') return false;
    return x < y;
  }
  return a.size() < b.size();
}

FileTree FileTree::scan(const std::filesystem::path& root, size_t max_rows) {
  static std::atomic<uint64_t> scans{0};
  FileTree tree;
  // The increment comes before the read, so the first scan gets 1 and 0 stays free for trees not
  // made by a scan.
  tree.scan_id = ++scans;
  if (max_rows == 0) return tree;
  tree.nodes.reserve(std::min<size_t>(max_rows, 4096));
  base::walk(root, base::WalkOptions::file_tree(), [&](const base::WalkEntry& e) {
    if (tree.nodes.size() >= max_rows) return false;
    Node n;
    n.rel = std::string(e.rel);
    n.name = base::utf8::lossy(e.name);
    n.depth = e.depth;
    n.is_dir = e.type == base::WalkType::Dir;
    tree.nodes.push_back(std::move(n));
    // Returning false as soon as the cap is reached ends the walk without visiting one more entry.
    return tree.nodes.size() < max_rows;
  });
  std::stable_sort(tree.nodes.begin(), tree.nodes.end(),
                   [](const Node& a, const Node& b) { return tree_order_less(a.rel, b.rel); });
  return tree;
}

bool listable(const std::filesystem::path& root) {
  std::error_code ec;
  // The `error_code` overload reports failure without throwing; an empty folder still counts as
  // listable.
  const std::filesystem::directory_iterator it(root, ec);
  return !ec;
}

std::vector<const Node*> FileTree::visible() const {
  std::vector<const Node*> out;
  std::optional<size_t> collapsed;
  for (const Node& n : nodes) {
    // Relies on descendants directly following their directory. With "src" collapsed at depth 0,
    // "src/a" (1) and "src/a/b" (2) are skipped until a row of depth 0 ends the run.
    if (collapsed && n.depth > *collapsed) continue;
    collapsed.reset();
    out.push_back(&n);
    if (n.is_dir && expanded.find(n.rel) == expanded.end()) collapsed = n.depth;
  }
  return out;
}

void FileTree::toggle(std::string_view rel) {
  auto it = expanded.find(rel);
  if (it != expanded.end()) {
    expanded.erase(it);
    return;
  }
  for (const Node& n : nodes) {
    if (n.rel == rel) {
      if (n.is_dir) expanded.insert(std::string(rel));
      return;
    }
  }
}

void FileTree::expand_to(std::string_view rel) {
  // For "a/b/c.txt" this inserts "a" and "a/b", but not the path itself.
  for (size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
    const std::string_view dir = rel.substr(0, slash);
    if (expanded.find(dir) == expanded.end()) expanded.insert(std::string(dir));
  }
}

std::vector<const Node*> FileTree::search(std::string_view query, size_t limit) const {
  std::vector<const Node*> out;
  if (limit == 0) return out;
  struct Hit {
    int32_t score;
    const Node* node;
  };
  std::vector<Hit> hits;
  fuzzy::Matcher matcher(query);
  for (const Node& n : nodes) {
    if (n.is_dir) continue;
    // The whole relative path is scored, so directory names in it can match too.
    if (auto s = matcher.score(n.rel)) hits.push_back(Hit{*s, &n});
  }
  auto better = [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.node->rel.size() < b.node->rel.size();
  };
  // Hits are in tree order, so a stable order keeps it among equals.
  std::stable_sort(hits.begin(), hits.end(), better);
  if (hits.size() > limit) hits.resize(limit);
  out.reserve(hits.size());
  for (const Hit& h : hits) out.push_back(h.node);
  return out;
}

}  // namespace file_tree
