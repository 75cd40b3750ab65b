#pragma once
// The one way this program runs git on a project folder. A project is untrusted: its own
// configuration (and that of its submodules) can name programs for git to run: hooks,
// filters, diff drivers, text conversions, an fsmonitor, a pager, signature checks, and
// a transport or credential helper that a partial clone's lazy fetch of an absent object
// would start, contacting an address the repository chose. Every read here runs git
// without a shell and with all of those switched off (`GitRun::failure` says so when the
// answer needed one of them, e.g. an object that is absent from a partial clone), with a
// time-out after which its whole process group is killed, and with the caller's
// cancellation, which kills it at once.
//
//   auto run = run_guarded_git(root, {"log", "--since=midnight", "--format=%s"}, options);
//   if (!run) ...            // not in a repository: no git ran
//   else if (!run->ok()) ... // run->failure says why
//   else use(run->out);

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace brackwin_core::state {

// Why git gave no answer.
struct GitFailure {
  // Cancelled: the caller stopped wanting the answer while git ran. AbsentObjects: the
  // answer needs objects a partial clone lacks, which a read never fetches.
  enum Kind : uint8_t { Failed = 0, TimedOut = 1, NotStarted = 2, Cancelled = 3, AbsentObjects = 4 };
  Kind kind = Failed;
  // Failed: the first line of git's standard error (its exit status when it wrote
  // none); NotStarted: why it could not be started; TimedOut: empty.
  std::string message;
  bool operator==(const GitFailure&) const = default;
};

// A hung git (a huge repository, a stuck network file system) must not freeze the
// window that asked.
inline constexpr std::chrono::milliseconds kGitTimeout{15000};

struct GitOptions {
  GitOptions() = default;
  explicit GitOptions(std::chrono::milliseconds timeout, std::function<bool()> cancelled = nullptr)
      : timeout(timeout), cancelled(std::move(cancelled)) {}
  std::chrono::milliseconds timeout = kGitTimeout;
  // Asked while git runs and between reads of a file: true ends git's process group and
  // stops the read (a newer question, a quit).
  std::function<bool()> cancelled;
  // git's standard output is read up to this many bytes, then git is ended: a reader that
  // shows only the start of a long output does not wait for the rest.
  size_t out_limit = std::numeric_limits<size_t>::max();
};

// What one git run gave: its standard output, or why there is none.
struct GitRun {
  std::string out;  // raw bytes: paths are not text
  std::optional<GitFailure> failure;
  // Failed with nothing on standard error (a `rev-parse -q --verify` of a missing revision).
  bool quiet = false;
  // Standard output reached `GitOptions::out_limit`; git was ended there.
  bool cut = false;
  bool ok() const { return !failure; }
};

// Whether `folder` is inside a git work tree, as far as a walk up its parents for
// ".git" tells (a repository named by GIT_DIR counts). No git runs outside one, and
// the same git question asked again while a run of it is in flight shares that run.
bool in_git_work_tree(const std::filesystem::path& folder);

// Runs git in `folder` with the read guards; nullopt when it is plainly not in a
// repository. The same question asked again while git is still answering it shares that
// run.
std::optional<GitRun> run_guarded_git(const std::filesystem::path& folder, std::vector<std::string> args,
                                      const GitOptions& options = {});

}  // namespace brackwin_core::state
