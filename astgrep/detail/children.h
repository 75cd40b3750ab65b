#pragma once

#include <tree_sitter/api.h>

#include <vector>

namespace astgrep::detail {

// All children of a node, named and anonymous, in order. A cursor walks them in one
// pass; indexing with ts_node_child would cost quadratic time on long child lists.
inline std::vector<TSNode> children_of(TSNode node) {
  std::vector<TSNode> out;
  uint32_t count = ts_node_child_count(node);
  if (count == 0) return out;
  out.reserve(count);
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      out.push_back(ts_tree_cursor_current_node(&cursor));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

}  // namespace astgrep::detail
