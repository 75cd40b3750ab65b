#pragma once
// A project folder scanned into ordered tree rows: the side panel shows and expands
// them, file pickers fuzzy-search the file rows, and the agent's prompt carries a
// compact text of them. A tree is a snapshot until the next scan (`project_watch.h`
// tells when one is due).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace file_tree {

struct Node {
  // Path relative to the project root, components joined by "/", each component's
  // bytes as the file system gave them (a backslash is part of a name, invalid UTF-8
  // stays as it is): the path that opens, saves and names this entry. Never drawn as
  // it is; `display_path` gives its text.
  std::string rel;
  // The last component, invalid UTF-8 replaced by U+FFFD; backslashes kept.
  std::string name;
  // 0 directly in the root.
  size_t depth = 0;
  // The entry itself is a directory; a symbolic link never is.
  bool is_dir = false;
};

// Per directory `rel`: count of the files below it by extension label, both ordered by
// bytes. Keys point into the rows of the tree they were built from.
using ExtSummary = std::map<std::string_view, std::map<std::string_view, size_t>>;

class FileTree {
 public:
  // Rows in tree order: every directory directly followed by its descendants, siblings
  // by the bytes of their names.
  std::vector<Node> nodes;
  // `rel` of every directory the user expanded.
  std::set<std::string, std::less<>> expanded;
  // Different for every scan of this process (0: not made by a scan), so a reader can
  // tell a rescanned tree from the one it saw.
  uint64_t scan_id = 0;

  // Scans `root` into at most `max_rows` rows. Never fails: a missing or unreadable
  // root gives no rows, unreadable entries are left out. The walk is breadth first, so
  // a cap drops the deepest entries first and never a top-level one.
  static FileTree scan(const std::filesystem::path& root, size_t max_rows);

  // The rows whose ancestor directories are all expanded, in tree order.
  std::vector<const Node*> visible() const;

  // Expands a collapsed directory row or collapses an expanded one; a file row or an
  // unknown path changes nothing.
  void toggle(std::string_view rel);

  // Expands every directory above `rel`, so that its row is visible.
  void expand_to(std::string_view rel);

  // Up to `limit` file rows matching `query`, best first: higher score, then shorter
  // `rel`, then tree order.
  std::vector<const Node*> search(std::string_view query, size_t limit) const;

  // The project-tree text of the agent's prompt, within `line_budget` lines of tree.
  std::string to_prompt_tree(const std::filesystem::path& root, size_t line_budget) const;

  // The text of the directory row at `index` and the index after its subtree.
  std::pair<std::string, size_t> format_dir(size_t index, const ExtSummary& summary, size_t line_budget,
                                            size_t depth) const;

  // The extension summary of this tree's file rows.
  ExtSummary ext_summary() const;

 private:
  size_t format_dir_into(std::string& out, size_t index, const ExtSummary& summary, size_t line_budget,
                         size_t depth, size_t* lines) const;
};

// Whether `root` can be listed as a folder now. A scan of a root that cannot be (removed,
// renamed away, unreadable) gives no rows, which says nothing about what it holds: a
// caller that keeps rows on screen asks this after a scan, before it puts the scan in
// their place (asked after, a root taken away during the walk counts as gone).
bool listable(const std::filesystem::path& root);

// The text drawn for a relative path: invalid UTF-8 replaced by U+FFFD. Only for
// drawing and messages; the path itself stays the key.
std::string display_path(std::string_view rel);

// Tree order of two relative paths: component-wise byte order, "/" before every other
// byte, so a component that is a prefix of another comes first and a directory's
// descendants follow it directly.
bool tree_order_less(const std::string& a, const std::string& b);

// The extension label of a file name: "." and the text after its last ".", unless that
// "." starts the name; "(no ext)" otherwise.
std::string_view extension_label(std::string_view name);

}  // namespace file_tree
