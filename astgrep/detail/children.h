#pragma once

#include <tree_sitter/api.h>

#include <utility>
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

// The same list for matching, which asks for it at every node of a pattern's kind: the
// lists and the cursor are the thread's own and are reused, so that once they have
// grown, matching allocates nothing. Lists are borrowed and given back in nesting order.
class PooledChildren {
 public:
  explicit PooledChildren(TSNode node) {
    ThreadBuffers& buffers = thread_buffers();
    if (!buffers.spare.empty()) {
      nodes_ = std::move(buffers.spare.back());
      buffers.spare.pop_back();
    }
    if (ts_node_child_count(node) == 0) return;
    ts_tree_cursor_reset(&buffers.cursor, node);
    if (ts_tree_cursor_goto_first_child(&buffers.cursor)) {
      do {
        nodes_.push_back(ts_tree_cursor_current_node(&buffers.cursor));
      } while (ts_tree_cursor_goto_next_sibling(&buffers.cursor));
    }
  }
  ~PooledChildren() {
    nodes_.clear();
    thread_buffers().spare.push_back(std::move(nodes_));
  }
  PooledChildren(const PooledChildren&) = delete;
  PooledChildren& operator=(const PooledChildren&) = delete;

  const std::vector<TSNode>& nodes() const { return nodes_; }

 private:
  struct ThreadBuffers {
    // A cursor needs a node to start from; any will do until the first reset.
    TSTreeCursor cursor = ts_tree_cursor_new(TSNode{});
    std::vector<std::vector<TSNode>> spare;
    ThreadBuffers() = default;
    ThreadBuffers(const ThreadBuffers&) = delete;
    ThreadBuffers& operator=(const ThreadBuffers&) = delete;
    ~ThreadBuffers() { ts_tree_cursor_delete(&cursor); }
  };
  static ThreadBuffers& thread_buffers() {
    thread_local ThreadBuffers buffers;
    return buffers;
  }

  std::vector<TSNode> nodes_;
};

}  // namespace astgrep::detail
