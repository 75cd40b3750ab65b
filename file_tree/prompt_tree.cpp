// The compact project-tree text at the start of the agent's system prompt: top-level
// entries, then for each directory a header with its files counted by extension, its
// own file names when it has few direct entries, and its subdirectories, until the
// line budget is spent.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "file_tree/file_tree.h"

namespace file_tree {
namespace {

// Files and subdirectories count together: 20 files beside 11 subdirectories make 31, so the file
// names are left out and the header's counts stand for them, while the subdirectories still get
// their own headers.
constexpr size_t kMaxListedEntries = 30;
constexpr std::string_view kNoExt = "(no ext)";
constexpr std::string_view kTruncated = "... (truncated)\n";

}  // namespace

// Only the last dot counts, so "a.tar.gz" gives ".gz"; a name whose only dot leads it, such as
// ".env", has no extension. An extension is returned as a view into `name`.
std::string_view extension_label(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return kNoExt;
  return name.substr(dot);
}

ExtSummary FileTree::ext_summary() const {
  ExtSummary summary;
  for (const Node& n : nodes) {
    if (n.is_dir) continue;
    std::string_view label = extension_label(n.name);
    std::string_view rel = n.rel;
    // Each slash ends the path of one ancestor: "a/b/c.txt" adds one ".txt" to "a" and one to
    // "a/b". A top-level file has no slash and is counted nowhere.
    for (size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
      ++summary[rel.substr(0, slash)][label];
    }
  }
  return summary;
}

// `depth` must be the depth of the row at `index`, since it decides where the subtree ends. The
// header is written even for a budget of 0, so the recursion and `to_prompt_tree` call this only
// with a line left.
size_t FileTree::format_dir_into(std::string& out, size_t index, const ExtSummary& summary, size_t budget,
                                 size_t depth, size_t* lines) const {
  const Node& dir = nodes[index];
  const std::string indent(depth * 2, ' ');

  // Direct children, split into files and subdirectories; the subtree ends at the first
  // row that is not deeper than the directory.
  std::vector<size_t> files;
  std::vector<size_t> subdirs;
  size_t end = index + 1;
  for (; end < nodes.size() && nodes[end].depth > depth; ++end) {
    if (nodes[end].depth != depth + 1) continue;
    (nodes[end].is_dir ? subdirs : files).push_back(end);
  }

  std::string counts;
  if (auto it = summary.find(dir.rel); it != summary.end()) {
    std::vector<std::pair<std::string_view, size_t>> labels(it->second.begin(), it->second.end());
    // Stable, so that extensions with equal counts keep the summary's order.
    std::stable_sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [label, count] : labels) {
      if (!counts.empty()) counts += ", ";
      counts += std::to_string(count);
      counts += ' ';
      counts += label;
    }
  }
  out += indent;
  out += dir.name;
  if (counts.empty()) {
    out += "/\n";
  } else {
    out += "/ (";
    out += counts;
    out += ")\n";
  }
  size_t used = 1;

  if (!files.empty() || !subdirs.empty()) {
    if (files.size() + subdirs.size() <= kMaxListedEntries) {
      // The header took one line; raising the budget to 1 first keeps the subtraction from
      // wrapping at 0. With a budget of 5 and 7 files, 4 names are written and no line is left for
      // subdirectories.
      size_t max_files = std::max<size_t>(budget, 1) - 1;
      size_t written = std::min(files.size(), max_files);
      for (size_t i = 0; i < written; ++i) {
        out += indent;
        out += "  ";
        out += nodes[files[i]].name;
        out += '\n';
      }
      used += written;
    }
    for (size_t sub : subdirs) {
      if (used >= budget) break;
      size_t sub_lines = 0;
      format_dir_into(out, sub, summary, budget - used, depth + 1, &sub_lines);
      used += sub_lines;
    }
  }
  *lines = used;
  // This lies past the whole subtree even when the budget cut its text, so the caller goes on at
  // the next sibling.
  return end;
}

std::pair<std::string, size_t> FileTree::format_dir(size_t index, const ExtSummary& summary, size_t budget,
                                                    size_t depth) const {
  std::string out;
  size_t lines = 0;
  size_t end = format_dir_into(out, index, summary, budget, depth, &lines);
  return {std::move(out), end};
}

std::string FileTree::to_prompt_tree(const std::filesystem::path& root, size_t budget) const {
  ExtSummary summary = ext_summary();
  std::string out = "Working directory: ";
  out += base::utf8::lossy(root.native());
  out += "\n<project-tree>\n";
  size_t left = budget;
  size_t i = 0;
  while (i < nodes.size() && left > 0) {
    const Node& n = nodes[i];
    if (n.depth != 0) {
      ++i;
    } else if (!n.is_dir) {
      out += n.name;
      out += '\n';
      --left;
      ++i;
    } else {
      size_t lines = 0;
      i = format_dir_into(out, i, summary, left, 0, &lines);
      left -= std::min(lines, left);
    }
  }
  // With four top-level files, a budget of 3 leaves a row over and adds the marker; a budget of 4
  // ends exactly at the last row and does not.
  if (left == 0 && i < nodes.size()) out += kTruncated;
  out += "</project-tree>";
  return out;
}

}  // namespace file_tree
