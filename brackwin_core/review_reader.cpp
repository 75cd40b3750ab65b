#include "brackwin_core/review_reader.h"

#include <exception>

namespace brackwin_core::state {

ReviewReader::ReviewReader(ListFn list, DiffFn diff)
    : list_(list ? std::move(list) : [](const std::filesystem::path& root) { return git_review(root); }),
      diff_(diff ? std::move(diff)
                 : [](const std::filesystem::path& root, const ReviewFile& file) { return git_file_diff(root, file); }) {}

void ReviewReader::ask_list(std::filesystem::path root) {
  lists_.ask([this, root = std::move(root)] {
    ListAnswer answer{root, {}};
    try {
      answer.list = list_(root);
    } catch (const std::exception& e) {
      answer.list.failure = GitFailure{GitFailure::NotStarted, e.what()};
    }
    return answer;
  });
}

void ReviewReader::ask_diff(std::filesystem::path root, ReviewFile file) {
  diffs_.ask([this, root = std::move(root), file = std::move(file)] {
    DiffAnswer answer{root, file, {}};
    try {
      answer.diff = diff_(root, file);
    } catch (const std::exception& e) {
      answer.diff.failure = GitFailure{GitFailure::NotStarted, e.what()};
    }
    return answer;
  });
}

}  // namespace brackwin_core::state
