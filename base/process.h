#pragma once
// Child processes. Every child is started the same way, so that none of them can leak
// into or out of the application:
//   - from an argv, never through a shell; a program name without "/" is looked up on
//     the PATH the child will see (the command's, else the login overlay's, else ours);
//   - with our environment, the login shell's overlay (child_env.h) and the command's
//     changes, in that order;
//   - in its own process group, so that killing the group also ends whatever the
//     child started (a shell's background jobs, a language server's workers);
//   - with none of our descriptors: the child gets exactly its three standard streams
//     (everything else is closed in the child before exec, whatever its CLOEXEC flag);
//   - with the default action for every signal and an empty signal mask (we ignore
//     SIGPIPE, and an ignored signal would otherwise be inherited across exec);
//   - standard input /dev/null unless a pipe is asked for;
//   - always reaped: a Child that is dropped unreaped kills its group and waits.
// Children are started with posix_spawn (vfork-based), which stays cheap however large
// the application grows.
//
// Two layers:
//   run(command, timeout)  runs a program to completion and collects its output. This
//                          is what short commands (git queries, helper tools) use.
//   Child::spawn(command)  starts a child and hands over its pipes. Long-lived piped
//                          children (git with input, language servers, MCP servers,
//                          CLI agents, the shell tool) build on it: they keep the
//                          Child, read its stdout/stderr pipes on their own threads,
//                          feed stdin from a writer thread so that the UI never blocks
//                          on a full pipe, and rely on the drop (kill the group, reap)
//                          when the owner goes away. Those helpers (line readers, the
//                          writer thread, graceful stop with a grace period) are added
//                          beside this layer, on top of Child, without changing it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace base::process {

// How one standard stream of the child is connected.
enum class Stdio {
  Null,     // /dev/null
  Pipe,     // a pipe whose other end the Child holds
  Inherit,  // the same descriptor as ours
};

struct Command {
  Command() = default;
  explicit Command(std::vector<std::string> args) : argv(std::move(args)) {}

  std::vector<std::string> argv;  // argv[0] is the program
  std::filesystem::path cwd;      // empty: our working directory
  // Changes to our environment, applied in order: a value sets the variable, nullopt
  // removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;  // Null discards it
  // Starts the child in a session of its own (still leading its own group), so an
  // interactive shell finds no controlling terminal to take over.
  bool new_session = false;
  // The child gets our environment as it is, without the login shell's overlay (see
  // child_env.h) and without waiting for it: for the login shell that the overlay
  // comes from.
  bool without_overlay = false;
};

struct ExitStatus {
  int code = -1;   // exit code, or -1 when ended by a signal
  int signal = 0;  // the ending signal, or 0
  bool success() const { return signal == 0 && code == 0; }
};

class Child {
 public:
  // Starts the child. Fails when the program cannot be found or started (kind
  // NotFound for a missing program).
  static Result<Child> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // An unreaped child: kills its whole group and reaps it.
  ~Child();

  pid_t pid() const { return pid_; }  // also the process group id
  bool reaped() const { return reaped_; }

  // The parent's ends of the pipes asked for (invalid otherwise). Owners may move
  // them out, e.g. to a reader thread, or reset stdin to signal end of input.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }

  // Sends `sig` to the child's whole process group; a no-op once reaped (the group id
  // may then belong to someone else).
  void kill_group(int sig);

  // Blocks until the child exits and reaps it.
  ExitStatus wait();
  // Reaps the child if it has exited.
  std::optional<ExitStatus> try_wait();
  // Waits at most `timeout` for the child to exit; nullopt when it is still running.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);

  // A descriptor that becomes readable when the child exits (a pidfd), or -1.
  int exit_fd() const { return pidfd_.get(); }

 private:
  Child() = default;
  void reap_now();

  pid_t pid_ = -1;
  bool reaped_ = true;
  ExitStatus status_;
  UniqueFd pidfd_;
  UniqueFd stdin_, stdout_, stderr_;
};

struct Output {
  ExitStatus status;
  bool timed_out = false;  // the group was killed at the time-out; out/err hold what came before
  bool cancelled = false;  // the group was killed because its caller no longer wanted the answer
  bool cut = false;        // the group was killed once stdout reached `RunBounds::out_limit`
  std::string out;         // captured stdout (when piped)
  std::string err;         // captured stderr (when piped)
};

// What ends a run early. A reader that no longer wants the answer (a newer question, a
// quit) must not wait for the child, and one that shows only the start of a long output
// must not hold the rest in memory or wait for it to be written.
struct RunBounds {
  std::optional<std::chrono::milliseconds> timeout;
  // Asked at least every `kCancelPoll` while the child runs; true kills its group.
  std::function<bool()> cancelled;
  // Once stdout holds this many bytes the child's group is killed and `cut` set; `out`
  // then holds at least this many.
  size_t out_limit = std::numeric_limits<size_t>::max();
};
inline constexpr std::chrono::milliseconds kCancelPoll{25};

// Runs `command` to completion: stdin is /dev/null (also when a Pipe is asked), piped
// stdout and stderr are collected. With a time-out the whole process group is killed
// when it passes. The child is reaped in every case. Fails only when the child could
// not be started or its output could not be read.
Result<Output> run(const Command& command,
                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// The same, ended early as `bounds` say.
Result<Output> run(const Command& command, const RunBounds& bounds);

// Starts a helper program (a notification, an opener) and forgets it: a thread of its
// own reaps it whenever it ends, so no zombie is left; it is never waited for by the
// caller, never killed. False when it could not be started (a missing program).
bool spawn_reaped(const Command& command);
// Forgets a started child the same way: a thread of its own waits for it, never killing
// it (unlike `reap_in_background`, which ends its group). False when no thread could be
// started; the child is then ended and reaped as it drops.
bool wait_in_background(Child child);

// Where a program name would be found on `path_var` (a PATH value); empty when not
// found. Only absolute entries are searched: an empty or relative entry would find a
// program in whatever folder the application was started from. A name containing "/"
// is returned as it is.
std::filesystem::path find_in_path(const std::string& program, std::string_view path_var);

}  // namespace base::process
