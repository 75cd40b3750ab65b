#include "terminal/pty_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/child_env.h"
#include "base/child_groups.h"
#include "base/process.h"
#include "base/spawn_observer.h"
#include "terminal/detail/log.h"

namespace terminal {

struct PtyProcess::Io {
  std::atomic<bool> reader_done{false};
  mutable std::mutex mu;
  mutable std::condition_variable cv;
};

// The shell's exit is noticed and reaped under `mu`, and every signal to its group is
// sent under `mu` after checking `exited`: so a signal never reaches a process that
// merely reuses the reaped shell's id.
struct PtyProcess::Child {
  pid_t pid = -1;
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;
  int status = 0;

  void signal_group(int sig) {
    std::lock_guard lock(mu);
    if (!exited) ::kill(-pid, sig);
  }

  // SIGHUP and SIGCONT to the program alone, as a terminal's hang-up sends them to the
  // session leader.
  void signal_hangup() {
    std::lock_guard lock(mu);
    if (exited) return;
    // Quitting waits for it without a hang-up of its own.
    base::process::track_group(pid, base::process::GroupKind::HungUp);
    ::kill(pid, SIGHUP);
    ::kill(pid, SIGCONT);
  }
};

namespace {

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Empty and relative PATH entries are skipped. A bare name found nowhere becomes "",
// which fails to start as a missing file: executed as it stands it would run a file of
// that name in the working folder.
std::string resolve_program(const std::string& program) {
  const auto path = base::process::child_getenv("PATH");
  return base::process::find_in_path(program, path ? *path : "/usr/bin:/bin").string();
}

std::optional<std::string> working_directory(const std::optional<std::string>& cwd) {
  if (!cwd) return std::nullopt;
  if (is_directory(*cwd)) return cwd;
  const char* home = std::getenv("HOME");
  std::string fallback = home && is_directory(home) ? std::string(home) : std::string("/");
  detail::warn("working folder " + *cwd + " does not exist; starting in " + fallback);
  return fallback;
}

// How long a dropped terminal's session is watched for jobs that missed its hang-up.
constexpr std::chrono::milliseconds kStragglerSettle{3000};

// bash, started as a login shell, then hangs up its jobs however it ends (zsh does so
// by default). Without it a bash that takes the drop's end of input as `exit` before it
// has acted on the drop's SIGHUP (its line editor can hold the signal back until after
// the read that fails) ends without hanging up any job. Other shells ignore the name.
constexpr std::string_view kHangUpJobsOnExit = "huponexit";

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  std::string bash_options;
  // The login shell's variables too: the terminal finds the user's tools as the agents do.
  for (std::string& e : base::process::environment_for_children()) {
    if (e.starts_with("TERM=")) continue;
    if (e.starts_with("BASHOPTS=")) {
      bash_options = e.substr(9);
      continue;
    }
    env.push_back(std::move(e));
  }
  env.emplace_back("TERM=xterm-256color");
  if ((":" + bash_options + ":").find(":" + std::string(kHangUpJobsOnExit) + ":") == std::string::npos) {
    if (!bash_options.empty()) bash_options.push_back(':');
    bash_options += kHangUpJobsOnExit;
  }
  env.emplace_back("BASHOPTS=" + bash_options);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

base::Result<std::unique_ptr<PtyProcess>> PtyProcess::spawn(const PtySpawn& launch,
                                                             std::shared_ptr<WriteQueue> queue,
                                                             OutputFn on_output) {
  // Everything the child needs is built here: after fork in a threaded process the
  // child may only make async-signal-safe calls.
  std::string path = resolve_program(launch.program);
  std::optional<std::string> cwd = working_directory(launch.cwd);
  std::vector<std::string> argv_strings;
  argv_strings.push_back(launch.program);
  for (const auto& a : launch.args) argv_strings.push_back(a);
  std::vector<std::string> env_strings = child_environment();
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);
  struct sigaction default_action;
  std::memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);

  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) return base::Error::from_errno("pipe", errno);

  struct winsize ws;
  std::memset(&ws, 0, sizeof ws);
  ws.ws_row = launch.rows;
  ws.ws_col = launch.cols;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    int err = errno;
    ::close(exec_pipe[0]);
    ::close(exec_pipe[1]);
    return base::Error::from_errno("open pseudo-terminal", err);
  }
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    int err = 0;
    if (cwd && ::chdir(cwd->c_str()) != 0) err = errno;
    if (err == 0) {
      ::execve(path.c_str(), argv.data(), envp.data());
      err = errno;
    }
    [[maybe_unused]] ssize_t n = ::write(exec_pipe[1], &err, sizeof err);
    ::_exit(127);
  }

  ::close(exec_pipe[1]);
  // The shell leads its own session and group (forkpty), so its pid names the group.
  base::process::notify_spawned(pid);
  base::process::track_group(pid, base::process::GroupKind::Terminal);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(exec_pipe[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(exec_pipe[0]);
  if (got == ssize_t(sizeof child_errno)) {
    ::close(master);
    int status;
    base::process::reap_tracked(pid, &status, true);
    return base::Error::from_errno("start " + launch.program, child_errno);
  }

  std::unique_ptr<PtyProcess> proc(new PtyProcess());
  proc->pid_ = pid;
  proc->master_ = master;
  proc->queue_ = std::move(queue);
  proc->io_ = std::make_shared<Io>();
  proc->child_ = std::make_shared<Child>();
  proc->child_->pid = pid;
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  proc->stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  auto fail = [&](base::Error error) -> base::Result<std::unique_ptr<PtyProcess>> {
    proc->child_->signal_group(SIGKILL);
    if (proc->stop_fd_ >= 0) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(proc->stop_fd_, &one, sizeof one);
    }
    if (proc->reader_.joinable()) proc->reader_.join();
    if (proc->writer_.joinable()) proc->writer_.join();
    {
      std::unique_lock lock(proc->child_->mu);
      if (!proc->child_->exited) {
        int status;
        base::process::reap_tracked(pid, &status, true);
        proc->child_->exited = true;
      }
    }
    return error;
  };
  if (proc->stop_fd_ < 0) return fail(base::Error::from_errno("eventfd", errno));

  try {
    // Reaps the shell the moment it ends, whoever still holds the session.
    std::thread([child = proc->child_] {
      siginfo_t info;
      std::memset(&info, 0, sizeof info);
      while (::waitid(P_PID, id_t(child->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      // Whatever is left of the session is hung up while the ended shell still holds
      // its id, however the shell ended: killed after the grace before it hung up its
      // jobs, or having lost a hang-up to a job forked at that instant.
      base::process::hang_up_session(child->pid);
      {
        std::lock_guard lock(child->mu);
        int status = 0;
        // Its id leaves the quit's list before it is reaped and may be reused.
        base::process::forget_group(child->pid);
        while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
        }
        child->exited = true;
        child->status = status;
        child->cv.notify_all();
      }
      // The session's id stays taken while any member is left, so it names no other.
      base::process::hang_up_stragglers(child->pid, kStragglerSettle);
    }).detach();
    PtyProcess* raw = proc.get();
    proc->reader_ = std::thread([raw, fn = std::move(on_output)]() mutable { raw->reader_loop(std::move(fn)); });
    proc->writer_ = std::thread([raw] { raw->writer_loop(); });
  } catch (const std::system_error& e) {
    return fail(base::Error(std::string("start terminal threads: ") + e.what()));
  }
  return proc;
}

PtyProcess::~PtyProcess() {
  if (stop_fd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
  }
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
  if (queue_) queue_->close();
  {
    std::lock_guard lock(io_->mu);
    io_->reader_done = true;
  }
  io_->cv.notify_all();
  // The shell is sent SIGHUP and SIGCONT (as terminal windows do) and then, at once,
  // its terminal is closed; it needs both, in that order. Closing alone races in the
  // kernel: the slave is marked closed and its readers woken before the hang-up is
  // signalled, so a shell at its prompt can read EIO first, take it as the end of its
  // input and exit the way `exit` does, hanging up no job. A hang-up alone is missed
  // when it comes between commands, before the line editor sets its handlers: the shell
  // only notes it and goes on to wait for input on a terminal that stays open. Sent
  // first, the signal is pending before any read can fail, so the shell has noted it
  // whenever it sees the end of input, and that end of input is what wakes it to hang
  // up every job (a job the user detached is left alone) and exit. When it ends, the
  // kernel hangs up the group that was in the foreground. The shell's group gets
  // SIGKILL if it is still there after the grace.
  if (child_) child_->signal_hangup();
  close_fd(master_);
  close_fd(stop_fd_);
  auto killer = [child = child_, grace = grace_] {
    std::unique_lock lock(child->mu);
    if (!child->cv.wait_for(lock, grace, [&] { return child->exited; })) ::kill(-child->pid, SIGKILL);
  };
  try {
    std::thread(killer).detach();
  } catch (const std::system_error&) {
    child_->signal_group(SIGKILL);
  }
}

bool PtyProcess::reader_finished() const { return io_->reader_done.load(); }

bool PtyProcess::wait_reader_finished(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(io_->mu);
  return io_->cv.wait_for(lock, timeout, [&] { return io_->reader_done.load(); });
}

std::optional<int> PtyProcess::exit_status() const {
  std::lock_guard lock(child_->mu);
  if (!child_->exited) return std::nullopt;
  return child_->status;
}

std::optional<std::string> PtyProcess::foreground_program() const {
  if (master_ < 0 || reader_finished()) return std::nullopt;
  const pid_t group = ::tcgetpgrp(master_);
  if (group <= 0 || group == pid_) return std::nullopt;
  // The group's leader names the job (the first program of a pipeline).
  std::ifstream comm("/proc/" + std::to_string(group) + "/comm");
  std::string name;
  if (comm) std::getline(comm, name);
  if (name.empty()) name = std::to_string(group);
  return name;
}

void PtyProcess::resize(uint16_t rows, uint16_t cols) {
  struct winsize ws;
  std::memset(&ws, 0, sizeof ws);
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (master_ >= 0) ::ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyProcess::reader_loop(OutputFn on_output) {
  std::vector<char> buf(kReadChunk);
  while (true) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    ssize_t n = ::read(master_, buf.data(), buf.size());
    if (n > 0) {
      try {
        on_output(std::string_view(buf.data(), size_t(n)));
      } catch (...) {
        // A chunk that cannot be shown is dropped; the output goes on.
      }
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;  // end of output, or EIO once the slave side is closed
  }
  {
    std::lock_guard lock(io_->mu);
    io_->reader_done = true;
  }
  io_->cv.notify_all();
  // The end told as an empty chunk, once it shows as finished: a window resting until
  // output comes looks again and finds the shell ended.
  try {
    on_output(std::string_view());
  } catch (...) {
  }
}

void PtyProcess::writer_loop() {
  std::string current;
  size_t done = 0;
  while (true) {
    if (done == current.size()) {
      current = queue_->take();
      done = 0;
    }
    if (done < current.size()) {
      size_t len = std::min<size_t>(current.size() - done, 65536);
      ssize_t n = ::write(master_, current.data() + done, len);
      if (n > 0) {
        done += size_t(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // The shell side is gone: what is queued now and later is lost.
        queue_->close();
        return;
      }
      if (n < 0 && errno == EINTR) continue;
    }
    bool waiting = done < current.size();
    pollfd fds[3] = {{stop_fd_, POLLIN, 0},
                     {queue_->wake_fd(), POLLIN, 0},
                     {waiting ? master_ : -1, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    if (fds[1].revents) queue_->clear_wake();
  }
}

}  // namespace terminal
