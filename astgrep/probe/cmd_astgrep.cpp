// bwprobe astgrep LANG PATTERN DIR: searches the files under DIR whose extension maps
// to LANG, with the agent tool's walker and the search pool, and prints "file:line: text"
// per match in walk order. Files that cannot be searched are reported on stderr and
// skipped; the closing line on stderr gives files, matches and the time taken.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "astgrep/lang.h"
#include "astgrep/language_files.h"
#include "astgrep/search_files.h"
#include "tools/bwprobe/probe.h"

namespace fs = std::filesystem;

BWPROBE_COMMAND(astgrep, "LANG PATTERN DIR") {
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: bwprobe astgrep LANG PATTERN DIR\n");
    return 2;
  }
  auto lang = astgrep::lang::parse_lang(args[0]);
  if (!lang) {
    std::fprintf(stderr, "unknown language: %s\n", args[0].c_str());
    return 2;
  }
  const fs::path root = fs::absolute(args[2]).lexically_normal();
  auto shown = [&](const base::WalkEntry& e) { return std::string(e.rel); };
  const auto start = std::chrono::steady_clock::now();
  auto found = astgrep::search_files(args[1], lang->language(), astgrep::language_files(root, *lang, shown), {},
                                     [](const astgrep::FileToSearch&, const base::Error& error) {
                                       std::fprintf(stderr, "%s\n", error.chain().c_str());
                                     });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  for (const auto& m : found.matches) std::printf("%s:%u: %s\n", m.file.c_str(), m.line, m.text.c_str());
  std::fprintf(stderr, "%zu files, %zu matches in %.3f s\n", found.files, found.matches.size(), took.count());
  return 0;
}
