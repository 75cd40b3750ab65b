// bwprobe tree ROOT [BUDGET]: the rows of a project scan and the prompt text.

#include <cstdio>
#include <string>

#include "file_tree/file_tree.h"
#include "tools/bwprobe/probe.h"

BWPROBE_COMMAND(tree, "ROOT [BUDGET]") {
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: bwprobe tree ROOT [BUDGET]\n");
    return 2;
  }
  size_t budget = 300;
  if (args.size() == 2) {
    try {
      size_t used = 0;
      unsigned long v = std::stoul(args[1], &used);
      // `stoul` stops at the first character it cannot use: "12x" gives 12 with `used` 2 against a
      // size of 3. Throwing here shares the message with its own exceptions.
      if (used != args[1].size()) throw std::invalid_argument(args[1]);
      budget = v;
    } catch (const std::exception&) {
      std::fprintf(stderr, "BUDGET must be a count of lines, not '%s'\n", args[1].c_str());
      return 2;
    }
  }
  // The 2000 caps the rows scanned; the budget limits only the prompt text.
  auto tree = file_tree::FileTree::scan(args[0], 2000);
  std::printf("rows: %zu\n", tree.nodes.size());
  for (const auto& n : tree.nodes) {
    // Padding an empty string to the given width makes the indent, six spaces at depth 3.
    std::printf("%*s%s%s\n", static_cast<int>(n.depth * 2), "", n.name.c_str(), n.is_dir ? "/" : "");
  }
  std::printf("\n%s\n", tree.to_prompt_tree(args[0], budget).c_str());
  return 0;
}
