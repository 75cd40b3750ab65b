#include "updater/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "base/process.h"
#include "updater/updater.h"

extern char** environ;

namespace updater {

namespace {

base::Error fail(std::string message, std::string cause) { return base::Error(std::move(cause)).context(std::move(message)); }

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return true;
}

// The unpacked bundle holds only files, directories and links that stay inside it,
// and its executable is there.
base::Status check_tree(const fs::path& root) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return base::Error("cannot read " + root.string() + ": " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return base::Error("cannot read " + root.string() + ": " + ec.message());
    const fs::path& p = it->path();
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec) return base::Error("cannot stat " + p.string());
    if (fs::is_symlink(st)) {
      fs::path target = fs::read_symlink(p, ec);
      if (ec) return base::Error("cannot read link " + p.string());
      fs::path resolved = target.is_absolute() ? target.lexically_normal()
                                               : (p.parent_path() / target).lexically_normal();
      if (!inside(root, resolved)) return base::Error("link leaves the bundle: " + p.string());
    } else if (!fs::is_regular_file(st) && !fs::is_directory(st)) {
      return base::Error("special file in the bundle: " + p.string());
    }
  }
  fs::path exe = root / "Contents" / "MacOS" / "brackwin";
  fs::file_status st = fs::symlink_status(exe, ec);
  if (ec || !fs::is_regular_file(st) ||
      (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) == fs::perms::none)
    return base::Error("no executable Contents/MacOS/brackwin");
  return {};
}

base::Result<fs::path> make_work_dir() {
  fs::path tmp = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && fs::path(t).is_absolute()) tmp = t;
  std::string templ = (tmp / ("brackwin-update-" + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) return base::Error::from_errno("mkdtemp " + templ, errno);
  struct stat st {};
  if (lstat(templ.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 07777) != 0700)
    return base::Error("work directory is not ours alone: " + templ);
  return fs::path(templ);
}

std::string quoted(const fs::path& p) {
  std::string out;
  for (char c : p.string()) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

base::Result<fs::path> running_executable() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) return base::Error("/proc/self/exe: " + ec.message());
  return exe;
}

std::optional<fs::path> bundle_of(const fs::path& exe) {
  fs::path macos = exe.parent_path();
  fs::path contents = macos.parent_path();
  fs::path app = contents.parent_path();
  if (exe.filename() != "brackwin" || macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      app.extension() != ".app" || app.stem().empty())
    return std::nullopt;
  fs::path holder = app.parent_path();
  if (holder.empty() || access(holder.c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return app;
}

base::Result<Staged> stage_archive(std::string_view archive, const StageOptions& options) {
  auto work_or = make_work_dir();
  if (!work_or.ok()) return std::move(work_or).error().context("업데이트 임시 폴더 생성 실패");
  fs::path work = *work_or;
  auto cleanup_on_error = [&](base::Error e) -> base::Result<Staged> {
    std::error_code ec;
    fs::remove_all(work, ec);
    return e;
  };

  fs::path archive_path = work / "update.tar.gz";
  {
    int fd = open(archive_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return cleanup_on_error(base::Error::from_errno("open " + archive_path.string(), errno).context("아티팩트 쓰기 실패"));
    size_t at = 0;
    while (at < archive.size()) {
      ssize_t n = write(fd, archive.data() + at, archive.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int err = errno;
        close(fd);
        return cleanup_on_error(base::Error::from_errno("write", err).context("아티팩트 쓰기 실패"));
      }
      at += static_cast<size_t>(n);
    }
    if (close(fd) != 0) return cleanup_on_error(base::Error::from_errno("close", errno).context("아티팩트 쓰기 실패"));
  }

  // Owners in the archive are never restored, also when we run as root, and an entry
  // "./" in the archive must not open up the private directory's mode.
  base::process::Command tar({options.tar, "xzf", archive_path.string(), "-C", work.string(), "--no-same-owner",
                              "--no-overwrite-dir"});
  auto ran = base::process::run(tar, options.tar_limit);
  if (!ran.ok()) return cleanup_on_error(std::move(ran).error().context("tar 실행 실패"));
  if (ran->timed_out)
    return cleanup_on_error(base::Error("time limit", base::ErrorKind::Timeout).context(std::string(kUnpackMessage)));
  if (!ran->status.success()) {
    // What tar said, or how it ended when it said nothing.
    std::string said = ran->err;
    if (said.find_first_not_of(" \t\r\n") == std::string::npos)
      said = ran->status.signal ? "signal " + std::to_string(ran->status.signal)
                                : "exit status " + std::to_string(ran->status.code);
    return cleanup_on_error(fail(std::string(kUnpackMessage), std::move(said)));
  }

  struct stat st {};
  if (lstat(work.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700)
    return cleanup_on_error(fail("추출물 검증 실패", "the work directory changed while unpacking"));
  fs::path staged = work / "Brackwin.app";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(staged, ec)))
    return cleanup_on_error(base::Error("추출물에 Brackwin.app 이 없음"));
  if (!fs::is_directory(fs::symlink_status(staged, ec)))
    return cleanup_on_error(fail("추출물 검증 실패", "Brackwin.app is not a directory"));
  if (auto checked = check_tree(staged); !checked.ok())
    return cleanup_on_error(std::move(checked).error().context("추출물 검증 실패"));
  return Staged{staged, work};
}

std::string swap_script(pid_t pid, const fs::path& install, const fs::path& staged, const fs::path& work) {
  std::string s;
  s += "#!/bin/sh\n";
  s += "PID=" + std::to_string(pid) + "\n";
  s += "INSTALL='" + quoted(install) + "'\n";
  s += "STAGED='" + quoted(staged) + "'\n";
  s += "WORK='" + quoted(work) + "'\n";
  s += "i=0; while kill -0 \"$PID\" 2>/dev/null; do sleep 0.3; i=$((i+1)); [ $i -gt 200 ] && break; done\n";
  s += "BAK=\"${INSTALL}.bak.$$\"\n";
  s += "if mv \"$INSTALL\" \"$BAK\" 2>/dev/null; then :; else exit 1; fi\n";
  s += "if cp -R \"$STAGED\" \"$INSTALL\"; then rm -rf \"$BAK\"; else rm -rf \"$INSTALL\"; mv \"$BAK\" \"$INSTALL\"; fi\n";
  s += "setsid \"$INSTALL/Contents/MacOS/brackwin\" </dev/null >/dev/null 2>&1 &\n";
  s += "rm -rf \"$WORK\"\n";
  return s;
}

base::Result<fs::path> write_swap_script(const fs::path& work, std::string_view text) {
  fs::path path = work / "swap.sh";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return base::Error::from_errno("open " + path.string(), errno).context("스왑 스크립트 쓰기 실패");
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      close(fd);
      return base::Error::from_errno("write " + path.string(), err).context("스왑 스크립트 쓰기 실패");
    }
    at += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return base::Error::from_errno("close", errno).context("스왑 스크립트 쓰기 실패");
  return path;
}

base::Result<pid_t> start_detached(const fs::path& shell, const fs::path& script) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  sigset_t none, all_default;
  sigemptyset(&none);
  sigfillset(&all_default);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all_default);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string sh = shell.string(), arg = script.string();
  char* argv[] = {sh.data(), arg.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, sh.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Error::from_errno("spawn " + sh, rc).context("스왑 헬퍼 실행 실패");
  // Reaped here if it ends while we still run.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

}  // namespace updater
