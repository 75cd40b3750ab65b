// bwprobe astgrep LANG PATTERN DIR: searches every file under DIR whose extension maps
// to LANG and prints "file:line: text" per match, the way the agent's tool will use
// the library. Unreadable files are reported on stderr and skipped.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "astgrep/lang.h"
#include "astgrep/search.h"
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
  const fs::path root = args[2];
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_directory() && it->path().filename().string().starts_with(".")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::string ext = it->path().extension().string();
    if (ext.size() > 1 && astgrep::lang::language_for_extension(ext.substr(1)) == *lang) {
      files.push_back(it->path());
    }
  }
  if (ec) std::fprintf(stderr, "walk %s: %s\n", root.c_str(), ec.message().c_str());
  std::sort(files.begin(), files.end());
  size_t matches = 0;
  for (const auto& file : files) {
    auto result = astgrep::search_file(args[1], lang->language(), file.string());
    if (!result.ok()) {
      std::fprintf(stderr, "%s\n", result.error().chain().c_str());
      continue;
    }
    std::string shown = file.lexically_relative(root).string();
    for (const auto& m : *result) {
      std::printf("%s:%u: %s\n", shown.c_str(), m.line, m.text.c_str());
      ++matches;
    }
  }
  std::fprintf(stderr, "%zu files, %zu matches\n", files.size(), matches);
  return 0;
}
