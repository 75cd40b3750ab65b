/*
 * Checks the text that to_prompt_tree makes from a file tree: a working-directory line, then
 * indented rows between project-tree tags, with extension counts beside directories that hold
 * files. The trees are built in memory by prompt_tree_of, so nothing here depends on the disk.
 * Whole outputs are compared in many cases, so spacing and label order matter as much as the rows.
 * One test hands the result of ext_summary to format_dir itself, to see a single subtree without
 * the frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_tree/file_tree.h"

namespace {

using file_tree::FileTree;
using file_tree::Node;

// A tree built from paths in tree order; a trailing "/" marks a directory.
FileTree prompt_tree_of(const std::vector<std::string>& paths) {
  // Rows are kept in the order given and missing parents are not added, so a caller must list
  // "src/" itself before "src/main.c".
  FileTree t;
  for (std::string p : paths) {
    Node n;
    n.is_dir = !p.empty() && p.back() == '/';
    // The slash goes before depth and name are worked out: "src/net/" becomes "src/net" with depth
    // 1 and name "net"; left in place, it would give depth 2 and an empty name.
    if (n.is_dir) p.pop_back();
    n.rel = p;
    n.depth = static_cast<size_t>(std::count(p.begin(), p.end(), '/'));
    n.name = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
    t.nodes.push_back(n);
  }
  return t;
}

std::vector<std::string> numbered(const std::string& dir, int n, const std::string& ext) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(dir + "f" + std::to_string(10 + i) + ext);
  return out;
}

TEST(PromptTree, WorkedExample) {
  FileTree t = prompt_tree_of({"Makefile", "README.md", "src/", "src/main.c", "src/util.c", "src/net/", "src/net/sock.c"});
  EXPECT_EQ(t.to_prompt_tree("/r", 300),
            "Working directory: /r\n"
            "<project-tree>\n"
            "Makefile\n"
            "README.md\n"
            "src/ (3 .c)\n"
            "  main.c\n"
            "  util.c\n"
            "  net/ (1 .c)\n"
            "    sock.c\n"
            "</project-tree>");
}

TEST(PromptTree, EmptyTreeAndZeroBudget) {
  EXPECT_EQ(FileTree().to_prompt_tree("/r", 300), "Working directory: /r\n<project-tree>\n</project-tree>");
  FileTree t = prompt_tree_of({"a.txt"});
  EXPECT_EQ(t.to_prompt_tree("/r", 0), "Working directory: /r\n<project-tree>\n... (truncated)\n</project-tree>");
}

TEST(PromptTree, BudgetLimits) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    size_t budget;
    std::string body;  // between the tag lines
  };
  // Each printed row costs one, directories included. The truncation line comes only when a
  // top-level row is left out: at budget 2, d/ and a.c use everything up, and it is the z after
  // them that brings the line. The count beside d/ still covers its unprinted files.
  const Case cases[] = {
      {"budget 2 with a directory of three files", {"d/", "d/a.c", "d/b.c", "d/c.c"}, 2, "d/ (3 .c)\n  a.c\n"},
      {"budget 2 then more top-level rows", {"d/", "d/a.c", "d/b.c", "z"}, 2, "d/ (2 .c)\n  a.c\n... (truncated)\n"},
      {"budget used up exactly by the last entry", {"a", "b", "c"}, 3, "a\nb\nc\n"},
      {"budget runs out inside the last directory", {"a", "d/", "d/x", "d/y"}, 2, "a\nd/ (2 (no ext))\n"},
      {"budget runs out before the last entry", {"a", "b", "c"}, 2, "a\nb\n... (truncated)\n"},
      {"subdirectory gets what is left",
       {"d/", "d/a.c", "d/e/", "d/e/x.c", "d/e/y.c", "d/f/", "d/f/z.c"},
       4,
       "d/ (4 .c)\n  a.c\n  e/ (2 .c)\n    x.c\n"},
      {"empty directory", {"d/", "x"}, 10, "d/\nx\n"},
  };
  for (const Case& c : cases) {
    FileTree t = prompt_tree_of(c.rows);
    EXPECT_EQ(t.to_prompt_tree("/r", c.budget), "Working directory: /r\n<project-tree>\n" + c.body + "</project-tree>")
        << c.name;
  }
}

TEST(PromptTree, ManyDirectEntriesHideFileNames) {
  for (int files : {29, 30}) {
    std::vector<std::string> rows = {"d/"};
    for (const auto& f : numbered("d/", files, ".rs")) rows.push_back(f);
    rows.push_back("d/sub/");
    rows.push_back("d/sub/m.rs");
    FileTree t = prompt_tree_of(rows);
    std::string text = t.to_prompt_tree("/r", 300);
    bool listed = text.find("  f10.rs\n") != std::string::npos;
    // sub/ is a direct entry too, so 29 files make 30 entries and are named, while 30 files make
    // 31 and are not; sub/ and its m.rs are shown either way.
    EXPECT_EQ(listed, files + 1 <= 30) << files << " files";
    EXPECT_NE(text.find("d/ (" + std::to_string(files + 1) + " .rs)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  sub/ (1 .rs)\n    m.rs\n"), std::string::npos) << text;
  }
}

TEST(PromptTree, ExtensionLabelsAndOrder) {
  struct Label {
    const char* name;
    const char* label;
  };
  const Label labels[] = {{"main.rs", ".rs"},       {"archive.tar.gz", ".gz"}, {"notes.", "."},
                          {".gitignore", "(no ext)"}, {".env", "(no ext)"},     {"Makefile", "(no ext)"},
                          {"a.b.c", ".c"}};
  for (const Label& l : labels) EXPECT_EQ(file_tree::extension_label(l.name), l.label) << l.name;

  FileTree t = prompt_tree_of({"d/", "d/a.toml", "d/b.rs", "d/c.md", "d/d.rs", "d/e.md", "d/f.toml", "d/g.md", "d/h.toml"});
  // Budget 1 leaves just the d/ row. Larger counts come first, and the tie at 3 puts .md before
  // .toml although a.toml is the first file.
  std::string text = t.to_prompt_tree("/r", 1);
  EXPECT_EQ(text, "Working directory: /r\n<project-tree>\nd/ (3 .md, 3 .toml, 2 .rs)\n</project-tree>");
}

TEST(PromptTree, SummaryCoversWholeSubtree) {
  FileTree t = prompt_tree_of({"a/", "a/b/", "a/b/c/", "a/b/c/x.py", "a/y.py", "top.py"});
  auto summary = t.ext_summary();
  // top.py lies in no directory, and the root gets no entry of its own.
  EXPECT_EQ(summary.size(), 3u);
  EXPECT_EQ(summary.at("a").at(".py"), 2u);
  EXPECT_EQ(summary.at("a/b").at(".py"), 1u);
  EXPECT_EQ(summary.at("a/b/c").at(".py"), 1u);
  // Row 1 is a/b, and the returned 4 is the index of a/y.py, the first row outside that subtree.
  auto [text, end] = t.format_dir(1, summary, 300, 1);
  EXPECT_EQ(text, "  b/ (1 .py)\n    c/ (1 .py)\n      x.py\n");
  EXPECT_EQ(end, 4u);
}

TEST(PromptTree, InvalidUtf8RootIsShownLossily) {
  // The byte FF never occurs in valid UTF-8, so it is replaced by U+FFFD, three bytes long.
  std::string text = FileTree().to_prompt_tree(std::string("/r\xFF"), 5);
  EXPECT_EQ(text, "Working directory: /r\xEF\xBF\xBD\n<project-tree>\n</project-tree>");
}

}  // namespace
