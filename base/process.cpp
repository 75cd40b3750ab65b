#include "base/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/child_env.h"
#include "base/child_groups.h"
#include "base/spawn_observer.h"

extern char** environ;

namespace base::process {
namespace {

using Clock = std::chrono::steady_clock;

// Pipe ends below 3 would be clobbered while the child sets up its standard streams
// (possible when our own stdin/stdout/stderr were closed), so they are moved up.
Result<UniqueFd> lift_fd(int fd) {
  if (fd >= 3) return UniqueFd(fd);
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  if (moved < 0) return Error::from_errno("duplicate pipe descriptor", err);
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Error::from_errno("create pipe", errno);
  Pipe p;
  auto r = lift_fd(fds[0]);
  auto w = lift_fd(fds[1]);
  if (!r.ok()) return std::move(r).error();
  if (!w.ok()) return std::move(w).error();
  p.read = std::move(r).value();
  p.write = std::move(w).value();
  return p;
}

// Our environment (with the login overlay unless the command asks for ours alone)
// and the command's changes applied, in our order; changed variables keep their
// place, new ones go last.
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> env;
  if (command.without_overlay) {
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  } else {
    env = environment_for_children();
  }
  for (const auto& [name, value] : command.env) set_variable(env, name, value);
  return env;
}

std::string child_path_var(const std::vector<std::string>& env) {
  for (const auto& e : env) {
    if (names_variable(e, "PATH")) return e.substr(5);
  }
  return "/usr/local/bin:/usr/bin:/bin";
}

ExitStatus decode_status(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

// posix_spawn's attribute and file-action objects, destroyed on every path out.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

// Only absolute entries of PATH are searched.
std::filesystem::path find_in_path(const std::string& program, std::string_view path_var) {
  if (program.find('/') != std::string::npos) return program;
  if (program.empty()) return {};
  size_t start = 0;
  while (start <= path_var.size()) {
    size_t end = path_var.find(':', start);
    if (end == std::string_view::npos) end = path_var.size();
    const std::string_view dir = path_var.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry ("", ".", "bin") names a folder of whatever directory
    // we happen to run in, so a program put there by anyone would be run: skipped.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    candidate += '/';
    candidate += program;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

Result<Child> Child::spawn(const Command& command) {
  if (command.argv.empty()) return Error("no program to run", ErrorKind::InvalidData);
  const std::string& name = command.argv[0];
  std::vector<std::string> env = child_environment(command);
  const std::filesystem::path program = find_in_path(name, child_path_var(env));
  if (program.empty()) return Error("program not found: " + name, ErrorKind::NotFound);

  SpawnSetup setup;
  Pipe in, out, err;
  Child child;
  struct Stream {
    Stdio mode;
    int target;
    Pipe* pipe;
    bool child_reads;
  } streams[] = {
      {command.stdin_mode, 0, &in, true},
      {command.stdout_mode, 1, &out, false},
      {command.stderr_mode, 2, &err, false},
  };
  for (auto& s : streams) {
    switch (s.mode) {
      case Stdio::Null:
        posix_spawn_file_actions_addopen(&setup.actions, s.target, "/dev/null",
                                         s.child_reads ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Pipe: {
        TRY_ASSIGN(p, make_pipe().context("start " + name));
        *s.pipe = std::move(p);
        const int child_end = s.child_reads ? s.pipe->read.get() : s.pipe->write.get();
        posix_spawn_file_actions_adddup2(&setup.actions, child_end, s.target);
        break;
      }
      case Stdio::Inherit:
        break;
    }
  }
  if (!command.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd.c_str());
  }
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  const short group_flag = command.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&setup.attr, group_flag | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);

  std::vector<char*> argv;
  for (const auto& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc == ENOEXEC) {
    // A program without a "#!" line (a wrapper script, say) runs under the shell, as a
    // shell or execvp would run it; what it prints then says what is wrong with it,
    // where "Exec format error" would not.
    std::vector<char*> shell_argv{const_cast<char*>("/bin/sh"), const_cast<char*>(program.c_str())};
    shell_argv.insert(shell_argv.end(), argv.begin() + 1, argv.end());
    rc = posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attr, shell_argv.data(), envp.data());
  }
  if (rc != 0) {
    Error e = Error::from_errno("start " + name, rc);
    if (rc == ENOENT && !command.cwd.empty()) {
      return std::move(e).context("start " + name + " in " + command.cwd.string());
    }
    return e;
  }
  child.pid_ = pid;
  child.reaped_ = false;
  notify_spawned(pid);
  track_group(pid, GroupKind::Plain);
  // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so the call is made directly.
  // -1 on old kernels: waiting then falls back to polling.
  child.pidfd_ = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  child.stdin_ = std::move(in.write);
  child.stdout_ = std::move(out.read);
  child.stderr_ = std::move(err.read);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      status_(other.status_),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (!reaped_) {
      kill_group(SIGKILL);
      reap_now();
    }
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, true);
    status_ = other.status_;
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (!reaped_) {
    kill_group(SIGKILL);
    reap_now();
  }
}

void Child::kill_group(int sig) {
  // While the leader is unreaped (even as a zombie) its pid is reserved as our group id.
  if (!reaped_ && pid_ > 0) ::kill(-pid_, sig);
}

void Child::reap_now() {
  int status = 0;
  pid_t r;
  r = reap_tracked(pid_, &status, true);
  status_ = r == pid_ ? decode_status(status) : ExitStatus{};
  reaped_ = true;
  pidfd_.reset();
}

ExitStatus Child::wait() {
  if (!reaped_) reap_now();
  return status_;
}

std::optional<ExitStatus> Child::try_wait() {
  if (reaped_) return status_;
  int status = 0;
  pid_t r;
  r = reap_tracked(pid_, &status, false);
  if (r == 0) return std::nullopt;
  status_ = r == pid_ ? decode_status(status) : ExitStatus{};
  reaped_ = true;
  pidfd_.reset();
  return status_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto s = try_wait()) return s;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()) + 1);
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(2)));
    }
  }
}

Result<Output> run(const Command& command, std::optional<std::chrono::milliseconds> timeout) {
  return run(command, RunBounds{timeout, nullptr});
}

Result<Output> run(const Command& command, const RunBounds& bounds) {
  const auto& timeout = bounds.timeout;
  Command c = command;
  if (c.stdin_mode == Stdio::Pipe) c.stdin_mode = Stdio::Null;
  TRY_ASSIGN(child, Child::spawn(c));

  const auto deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  auto remaining_ms = [&]() -> int {
    if (!timeout) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
  };
  // How long one wait may last: up to the deadline, and no longer than the next look at
  // whether the caller still wants the answer.
  auto wait_ms = [&]() -> int {
    const int ms = remaining_ms();
    if (!bounds.cancelled) return ms;
    const int poll_ms = static_cast<int>(kCancelPoll.count());
    return ms < 0 ? poll_ms : std::min(ms, poll_ms);
  };
  auto unwanted = [&] { return bounds.cancelled && bounds.cancelled(); };

  Output output;
  struct Sink {
    UniqueFd* fd;
    std::string* text;
  } sinks[] = {{&child.stdout_pipe(), &output.out}, {&child.stderr_pipe(), &output.err}};
  char buf[65536];
  std::optional<Error> read_error;
  for (;;) {
    pollfd fds[2];
    Sink* which[2];
    nfds_t n = 0;
    for (auto& s : sinks) {
      if (!s.fd->valid()) continue;
      fds[n] = pollfd{s.fd->get(), POLLIN, 0};
      which[n++] = &s;
    }
    if (n == 0) break;
    if (unwanted()) {
      output.cancelled = true;
      break;
    }
    if (output.out.size() >= bounds.out_limit) {
      output.cut = true;
      break;
    }
    const int ms = remaining_ms();
    if (timeout && ms == 0) {
      output.timed_out = true;
      break;
    }
    const int rc = poll(fds, n, wait_ms());
    if (rc < 0) {
      if (errno == EINTR) continue;
      read_error = Error::from_errno("wait for output of " + c.argv[0], errno);
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        which[i]->text->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        which[i]->fd->reset();
      }
    }
  }

  const bool ended_early = output.timed_out || output.cancelled || output.cut || read_error;
  if (!ended_early) {
    // The streams are closed; the child may still be running (it closed them itself).
    while (true) {
      if (unwanted()) {
        output.cancelled = true;
        break;
      }
      const int ms = wait_ms();
      if (ms < 0) {
        output.status = child.wait();
        return output;
      }
      if (auto s = child.wait_for(std::chrono::milliseconds(ms))) {
        output.status = *s;
        return output;
      }
      if (timeout && remaining_ms() == 0) {
        output.timed_out = true;
        break;
      }
    }
  }
  // Ended early: end the whole group, then reap the leader.
  child.kill_group(SIGKILL);
  child.stdout_pipe().reset();
  child.stderr_pipe().reset();
  output.status = child.wait();
  if (read_error) return *read_error;
  return output;
}

bool wait_in_background(Child child) {
  try {
    std::thread([child = std::move(child)]() mutable { (void)child.wait(); }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: dropping the child ends and reaps it.
    return false;
  }
  return true;
}

bool spawn_reaped(const Command& command) {
  auto child = Child::spawn(command);
  if (!child) return false;
  return wait_in_background(std::move(*child));
}

}  // namespace base::process
