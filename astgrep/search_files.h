#pragma once
// Structural search of many files on a pool of threads, with the results of a
// sequential search.
//
// The pattern is compiled once and shared. The caller's walk runs on the calling thread
// and hands files out in its order; each worker has its own parser and takes the next
// file (without a limit, the largest one queued, so that no big file found late runs on
// alone at the end); results are put back in walk order, so the output is byte for
// byte the one of searching the files one after another. With a limit, the matches kept are the first
// ones in walk order, and no file after the one that reached the limit is reported:
// once the limit is certain the walk is told to stop and workers take no new file.
//
//   astgrep::FileSource source = [&](const astgrep::FileSink& take) {
//     for (const auto& p : paths) if (!take({p, p})) return;
//   };
//   auto found = astgrep::search_files(pattern, language, source, {.limit = 100}, log_failure);

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "astgrep/search.h"
#include "base/error.h"
#include "base/result.h"

namespace astgrep {

struct FileToSearch {
  std::string path;   // what is read, unless `content` is given
  std::string shown;  // the `file` of its matches
  // The file's bytes (or the error reading them), when the walk has read them already:
  // a walk that reads each file in the folder it listed never opens a name again.
  std::optional<base::Result<std::string>> content;
};

// Takes one file; false when no more files are wanted, and the walk should end.
using FileSink = std::function<bool(FileToSearch)>;
// Calls the sink once per file, in walk order, until it returns false or the walk ends.
using FileSource = std::function<void(const FileSink&)>;
// A file that could not be searched; it is skipped. Called from whichever worker met
// it, so it must be safe to call from several threads at once.
using FailureSink = std::function<void(const FileToSearch&, const base::Error&)>;

struct SearchOptions {
  size_t workers = 0;         // 0: std::thread::hardware_concurrency(), at least 1
  size_t limit = SIZE_MAX;    // matches kept, the first ones in walk order
};

struct SearchOutcome {
  std::vector<Match> matches;  // walk order; within a file, line order
  size_t files = 0;            // files handed to the search by the walk
};

// The number of workers `options` asks for.
size_t worker_count(const SearchOptions& options);

// Each file fails as search_file would: a read failure first, then a pattern that does
// not compile (so such a pattern reports a failure for every readable file).
SearchOutcome search_files(std::string_view pattern, const TSLanguage* language, const FileSource& files,
                           const SearchOptions& options, const FailureSink& on_failure);

}  // namespace astgrep
