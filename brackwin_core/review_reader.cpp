/*
 * Wraps each question in a closure that a LatestRun worker executes, with one worker for lists and
 * another for diffs, so neither kind supersedes the other. Each answer carries the root, and for
 * diffs the file, it was asked about.
 */
#include "brackwin_core/review_reader.h"

#include <exception>

namespace brackwin_core::state {

ReviewReader::ReviewReader(ListFn list, DiffFn diff)
    : list_(std::move(list)), diff_(std::move(diff)) {}

void ReviewReader::ask_list(std::filesystem::path root) {
  lists_.ask([this, root = std::move(root)](const LatestRun<ListAnswer>::Cancelled& cancelled) {
    ListAnswer answer{root, {}};
    try {
      answer.list = list_ ? list_(root) : git_review(root, GitOptions(kGitTimeout, cancelled));
    } catch (const std::exception& e) {
      // An exception leaving a thread's function would terminate the process, so it travels back
      // as the answer's failure.
      answer.list.failure = GitFailure{GitFailure::NotStarted, e.what()};
    }
    return answer;
  });
}

void ReviewReader::ask_diff(std::filesystem::path root, ReviewFile file) {
  diffs_.ask([this, root = std::move(root), file = std::move(file)](const LatestRun<DiffAnswer>::Cancelled& cancelled) {
    DiffAnswer answer{root, file, {}};
    try {
      // An injected function is not handed `cancelled`, so once superseded it still runs to its
      // end and only its answer is dropped.
      answer.diff = diff_ ? diff_(root, file) : git_file_diff(root, file, GitOptions(kGitTimeout, cancelled));
    } catch (const std::exception& e) {
      answer.diff.failure = GitFailure{GitFailure::NotStarted, e.what()};
    }
    return answer;
  });
}

}  // namespace brackwin_core::state
