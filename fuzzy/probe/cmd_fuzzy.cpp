// bwprobe fuzzy QUERY CANDIDATE...: the match of the query against each candidate.

#include <cstdio>

#include "fuzzy/fuzzy.h"
#include "tools/bwprobe/probe.h"

// Prints one tab-separated line per candidate in argument order; a candidate that doesn't match
// still leaves the exit status at 0, and only too few arguments give 2.
BWPROBE_COMMAND(fuzzy, "QUERY CANDIDATE...") {
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: bwprobe fuzzy QUERY CANDIDATE...\n");
    return 2;
  }
  for (size_t i = 1; i < args.size(); ++i) {
    auto m = fuzzy::fuzzy_match(args[0], args[i]);
    if (!m) {
      std::printf("%s\tno match\n", args[i].c_str());
      continue;
    }
    std::string positions;
    // Indices {0, 4} become "0,4"; an empty query matches with no indices and prints [].
    for (uint32_t p : m->indices) positions += (positions.empty() ? "" : ",") + std::to_string(p);
    std::printf("%s\tscore %d\tpositions [%s]\n", args[i].c_str(), m->score, positions.c_str());
  }
  return 0;
}
