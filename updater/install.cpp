/*
 * Takes a downloaded archive to an unpacked, checked bundle in a private temporary directory, and
 * writes and starts the shell script that swaps it for the installed one. Staging lists the
 * archive with tar first, then unpacks it under the same limits, then checks the tree; a failure
 * on the way removes the work directory. The resulting paths go into swap_script, whose text
 * write_swap_script stores and start_detached runs. A mutex-guarded set remembers the work
 * directories. hand_over_work_dir must take one out before remove_unapplied_work_dirs runs, or the
 * script loses the files it is to copy.
 */
#include "updater/install.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/process.h"
#include "updater/updater.h"

extern char** environ;

namespace updater {

namespace {

// The message becomes the outermost text and the cause sits beneath it. stage_archive_file
// compares that outermost text to tell a limit error from a failure to run tar.
base::Error fail(std::string message, std::string cause) { return base::Error(std::move(cause)).context(std::move(message)); }

// Compares whole path components, so /t/a.app does not contain /t/a.appx, while the root counts as
// inside itself. It looks at the text alone, so both paths must be normalised beforehand.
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
  // Without the option to follow directory links, the walk does not descend through a link; each
  // link is judged below by its target.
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
      // A relative target counts from the link's own directory. With root /t/Brackwin.app, the
      // link Contents/cur to ../x gives /t/Brackwin.app/x and passes, while ../../x gives /t/x and
      // is refused.
      fs::path resolved = target.is_absolute() ? target.lexically_normal()
                                               : (p.parent_path() / target).lexically_normal();
      if (!inside(root, resolved)) return base::Error("link leaves the bundle: " + p.string());
    } else if (!fs::is_regular_file(st) && !fs::is_directory(st)) {
      return base::Error("special file in the bundle: " + p.string());
    }
  }
  fs::path exe = root / "Contents" / "MacOS" / "brackwin";
  // The status is that of the entry itself, so a link in the executable's place fails the
  // regular-file test. One execute bit out of the three is enough.
  fs::file_status st = fs::symlink_status(exe, ec);
  if (ec || !fs::is_regular_file(st) ||
      (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) == fs::perms::none)
    return base::Error("no executable Contents/MacOS/brackwin");
  return {};
}

// An unset, empty or relative TMPDIR falls back to /tmp. Making directories and clearing stale
// ones both go through here, so they look in the same place as long as TMPDIR is the same.
fs::path temp_root() {
  fs::path tmp = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && fs::path(t).is_absolute()) tmp = t;
  return tmp;
}

// The full name is this prefix, the maker's pid, a dash and six characters from mkdtemp.
// remove_stale_work_dirs parses that form, so the two must change together.
constexpr std::string_view kWorkPrefix = "brackwin-update-";

// The work directories this process made and has not handed to a swap script: what a
// quit removes.
std::mutex& work_dirs_mutex() {
  static std::mutex m;
  return m;
}
std::set<fs::path>& work_dirs() {
  // Allocated once and not destroyed, so the set can still be used while other statics are torn
  // down at exit.
  static std::set<fs::path>* dirs = new std::set<fs::path>();
  return *dirs;
}

base::Result<fs::path> make_private_dir() {
  fs::path tmp = temp_root();
  std::string templ = (tmp / (std::string(kWorkPrefix) + std::to_string(getpid()) + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so from here on templ holds the name of the real
  // directory.
  if (!mkdtemp(templ.data())) return base::Error::from_errno("mkdtemp " + templ, errno);
  // The mask 07777 also covers setuid, setgid and sticky, so a directory that took over setgid
  // from its parent is refused too.
  struct stat st {};
  if (lstat(templ.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 07777) != 0700)
    return base::Error("work directory is not ours alone: " + templ);
  return fs::path(templ);
}

// A child run to its end while it is watched: its stdout lines go to `on_line`, and
// `watch` is asked every `interval`; either may stop it (its group is killed) with the
// error it gives. stderr is kept, up to 64 KiB.
struct Watched {
  // Meaningful only when timed_out is false; after a time-out it keeps its default.
  base::process::ExitStatus status;
  bool timed_out = false;
  std::string err;
};

// There are three outcomes: an error when the child could not be started or polled or a callback
// stopped it, a result with timed_out set, or a result with the exit status. The limit covers the
// whole run, including the wait after the pipes close.
base::Result<Watched> run_watched(const base::process::Command& command, std::chrono::milliseconds limit,
                                  std::chrono::milliseconds interval,
                                  const std::function<std::optional<base::Error>(std::string_view)>& on_line,
                                  const std::function<std::optional<base::Error>()>& watch) {
  using Clock = std::chrono::steady_clock;
  TRY_ASSIGN(child, base::process::Child::spawn(command));
  const auto deadline = Clock::now() + limit;
  auto next_watch = Clock::now() + interval;
  Watched out;
  std::string line_buffer;
  constexpr size_t kErrCap = 64 << 10;
  std::optional<base::Error> stopped;
  base::UniqueFd& so = child.stdout_pipe();
  base::UniqueFd& se = child.stderr_pipe();
  char buf[65536];
  // Runs until both pipes have ended, not until the child exits. A pipe that was not set up counts
  // as ended, so with stdout sent to null the loop lives on stderr alone.
  while ((so.valid() || se.valid()) && !stopped) {
    auto now = Clock::now();
    if (now >= deadline) {
      out.timed_out = true;
      break;
    }
    if (watch && now >= next_watch) {
      stopped = watch();
      next_watch = now + interval;
      if (stopped) break;
    }
    // Sleeps until the deadline or the next watch, whichever is nearer. A remainder of 0.4 ms
    // would round down to 0 and make poll spin, hence the minimum of 1 ms.
    auto wait = std::min(deadline, watch ? next_watch : deadline) - now;
    int timeout_ms = static_cast<int>(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
    // Only open pipes are listed, so an index does not say which pipe it is; the descriptor is
    // compared further down instead.
    pollfd fds[2];
    nfds_t n = 0;
    if (so.valid()) fds[n++] = {so.get(), POLLIN, 0};
    if (se.valid()) fds[n++] = {se.get(), POLLIN, 0};
    int ready = poll(fds, n, timeout_ms);
    // Goes back to the top rather than polling again, so the deadline and the watch are still
    // honoured under frequent signals.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return base::Error::from_errno("poll", errno);
    for (nfds_t i = 0; i < n && !stopped; ++i) {
      // Hang-up and error count as readable too: the read then returns 0 or fails, which closes
      // the pipe and lets the loop end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      bool is_out = so.valid() && fds[i].fd == so.get();
      if (got <= 0) {
        (is_out ? so : se).reset();
        continue;
      }
      if (!is_out) {
        // Beyond the cap stderr is still read but dropped; if it were left unread, the child could
        // block on a full pipe.
        if (out.err.size() < kErrCap) out.err.append(buf, std::min<size_t>(static_cast<size_t>(got), kErrCap - out.err.size()));
        continue;
      }
      line_buffer.append(buf, static_cast<size_t>(got));
      size_t start = 0;
      for (size_t nl; !stopped && (nl = line_buffer.find('\n', start)) != std::string::npos; start = nl + 1)
        if (on_line) stopped = on_line(std::string_view(line_buffer).substr(start, nl - start));
      // Keeps the unfinished line for the next read: after "ab\ncd", "ab" has been handed on and
      // "cd" stays.
      line_buffer.erase(0, start);
      // A line this long is not one tar writes for an entry: the listing is refused.
      if (!stopped && line_buffer.size() > kErrCap) stopped = base::Error("listing line too long");
    }
  }
  // The last line may come without a newline.
  if (!stopped && !out.timed_out && !line_buffer.empty() && on_line) stopped = on_line(line_buffer);
  if (stopped || out.timed_out) {
    // The whole group is killed, so that a decompressor started by tar goes as well; the wait then
    // reaps the child.
    child.kill_group(SIGKILL);
    child.wait();
    if (stopped) return std::move(*stopped);
    return out;
  }
  // A child can close its pipes and keep running, so it gets what is left of the limit and is then
  // killed like any other late one.
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (auto status = child.wait_for(std::max(remaining, std::chrono::milliseconds(1)))) {
    out.status = *status;
    return out;
  }
  out.timed_out = true;
  child.kill_group(SIGKILL);
  child.wait();
  return out;
}

base::Error tar_failed(const Watched& ran) {
  // What tar said, or how it ended when it said nothing.
  std::string said = ran.err;
  // White space alone counts as silence. A signal is then named before an exit code, as in "signal
  // 9".
  if (said.find_first_not_of(" \t\r\n") == std::string::npos)
    said = ran.status.signal ? "signal " + std::to_string(ran.status.signal)
                             : "exit status " + std::to_string(ran.status.code);
  return fail(std::string(kUnpackMessage), std::move(said));
}

// No value means the space is unknown, and the callers then skip their space checks.
std::optional<uint64_t> free_bytes_of(const fs::path& dir) {
  struct statvfs vfs {};
  if (statvfs(dir.c_str(), &vfs) != 0) return std::nullopt;
  // Counts the blocks open to unprivileged users, in fragment units: 256 blocks of 4096 bytes give
  // 1048576.
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// The size field of one line of tar's verbose listing ("mode uid/gid size date time
// name"): a device's "major,minor" or anything unreadable counts as nothing, since the
// watch while unpacking catches what the listing misses.
uint64_t listed_size(std::string_view line) {
  size_t at = 0;
  // Steps over the mode and the owner. Runs of spaces are skipped before each field because tar
  // pads its columns: "-rw-r--r-- 0/0   1234 ..." gives 1234.
  for (int field = 0; field < 2; ++field) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return 0;
    at = line.find(' ', at);
    if (at == std::string_view::npos) return 0;
  }
  at = line.find_first_not_of(' ', at);
  if (at == std::string_view::npos) return 0;
  size_t end = line.find(' ', at);
  std::string_view digits = line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  // Nineteen digits always fit in 64 bits, so the loop below needs no overflow check. A longer
  // field counts as the largest value, which drives the total to its ceiling.
  if (digits.empty() || digits.size() > 19) return digits.size() > 19 ? UINT64_MAX : 0;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// What the tree under `root` holds so far: its entries and the bytes its files take,
// counted as their apparent size (a sparse file counts in full, as a copy would write it).
struct TreeUse {
  uint64_t entries = 0;
  uint64_t bytes = 0;
};

// Stops once the count passes the given number, so a huge tree cannot hold up the watch; the byte
// total is then partial. A walk that hits an error returns what it has counted so far, and a file
// that vanishes before lstat adds no bytes.
TreeUse tree_use(const fs::path& root, uint64_t stop_after_entries) {
  TreeUse use;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    ++use.entries;
    struct stat st {};
    if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) use.bytes += static_cast<uint64_t>(st.st_size);
    if (use.entries > stop_after_entries) break;
  }
  return use;
}

// The result must stand between single quotes, which the caller adds. A quote inside closes the
// string, adds an escaped quote and opens it again: it's becomes it'\''s.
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

// For /opt/Brackwin.app/Contents/MacOS/brackwin this gives /opt/Brackwin.app. The bundle may have
// another name as long as it ends in .app.
std::optional<fs::path> bundle_of(const fs::path& exe) {
  fs::path macos = exe.parent_path();
  fs::path contents = macos.parent_path();
  fs::path app = contents.parent_path();
  if (exe.filename() != "brackwin" || macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      app.extension() != ".app" || app.stem().empty())
    return std::nullopt;
  fs::path holder = app.parent_path();
  // The swap renames the bundle inside its parent directory, which takes write and search
  // permission there, not on the bundle.
  if (holder.empty() || access(holder.c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return app;
}

base::Result<fs::path> make_work_dir() {
  auto dir = make_private_dir();
  if (!dir.ok()) return std::move(dir).error().context(std::string(kWorkDirMessage));
  std::lock_guard lock(work_dirs_mutex());
  work_dirs().insert(*dir);
  return dir;
}

// Only forgets the directory and deletes nothing; from then on the script's last step is what
// clears it.
void hand_over_work_dir(const fs::path& work) {
  std::lock_guard lock(work_dirs_mutex());
  work_dirs().erase(work);
}

void remove_work_dir(const fs::path& work) {
  std::error_code ec;
  fs::remove_all(work, ec);
  hand_over_work_dir(work);
}

void remove_unapplied_work_dirs() {
  std::set<fs::path> dirs;
  {
    std::lock_guard lock(work_dirs_mutex());
    // Emptying the set under the lock lets the slow removal run without it, and a second call
    // finds nothing left to do.
    dirs.swap(work_dirs());
  }
  for (const auto& d : dirs) {
    std::error_code ec;
    fs::remove_all(d, ec);
  }
}

size_t remove_stale_work_dirs() {
  size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(temp_root(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(kWorkPrefix, 0) != 0) continue;
    std::string_view rest = std::string_view(name).substr(kWorkPrefix.size());
    size_t dash = rest.find('-');
    // For brackwin-update-4321-Ab12Cd the rest is "4321-Ab12Cd" and the dash is at 4. At most nine
    // digits are accepted, so the pid cannot overflow 32 bits.
    if (dash == 0 || dash == std::string_view::npos || dash > 9) continue;
    pid_t pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dash)) {
      if (c < '0' || c > '9') digits = false;
      else pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0 || pid == getpid()) continue;
    // Only our own private directories, and only when the process that made them has
    // ended: a running instance's staged update, or a swap in progress, stays.
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    // Signal 0 delivers nothing and only asks whether the process exists. Success, or a refusal
    // for lack of permission, means it is alive; only ESRCH lets the removal go on.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (!rm) ++removed;
  }
  return removed;
}

base::Result<Staged> stage_archive(std::string_view archive, const StageOptions& options) {
  TRY_ASSIGN(work, make_work_dir());
  fs::path archive_path = work / "update.tar.gz";
  auto written = [&]() -> base::Status {
    // O_EXCL makes the open fail if the name already exists, so nothing already there is written
    // through or overwritten.
    int fd = open(archive_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return base::Error::from_errno("open " + archive_path.string(), errno).context(std::string(kWriteMessage));
    size_t at = 0;
    while (at < archive.size()) {
      ssize_t n = write(fd, archive.data() + at, archive.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved first, because close may change errno.
        int err = errno;
        close(fd);
        return base::Error::from_errno("write", err).context(std::string(kWriteMessage));
      }
      at += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides too.
    if (close(fd) != 0) return base::Error::from_errno("close", errno).context(std::string(kWriteMessage));
    return {};
  }();
  if (!written.ok()) {
    remove_work_dir(work);
    return std::move(written).error();
  }
  return stage_archive_file(work, options);
}

// Expects update.tar.gz to be in the work directory already. Each failure removes that directory,
// so after an error the caller must not use it again.
base::Result<Staged> stage_archive_file(const fs::path& work, const StageOptions& options) {
  auto cleanup_on_error = [&](base::Error e) -> base::Result<Staged> {
    remove_work_dir(work);
    return e;
  };
  fs::path archive_path = work / "update.tar.gz";
  auto free_of = [&]() -> std::optional<uint64_t> {
    return options.free_bytes ? options.free_bytes(work) : free_bytes_of(work);
  };
  const auto started = std::chrono::steady_clock::now();
  // Both tar runs share one limit: with 60 s allowed and 10 s spent on listing, 50 s remain for
  // unpacking. The result stays at 1 ms or more, so a spent budget ends as a time-out.
  auto left = [&] {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return std::max(options.tar_limit - spent, std::chrono::milliseconds(1));
  };

  // First what the archive says it holds, without writing any of it: more entries or
  // bytes than an update may have, or than the disk has room for, stop here.
  uint64_t entries = 0, bytes = 0;
  // listed_size finds the size by counting fields between spaces. Numeric owners hold no spaces,
  // as names might, and the C locale keeps the output from varying with the user's language.
  base::process::Command list({options.tar, "--numeric-owner", "-tvzf", archive_path.string()});
  list.env.push_back({"LC_ALL", "C"});
  auto listed = run_watched(
      list, left(), options.watch_interval,
      [&](std::string_view line) -> std::optional<base::Error> {
        if (++entries > options.max_entries)
          return fail(std::string(kUnpackEntriesMessage), "more than " + std::to_string(options.max_entries) + " entries");
        uint64_t size = listed_size(line);
        // The sum stops at the largest value instead of wrapping round to a small one that would
        // pass the limit.
        bytes = size > UINT64_MAX - bytes ? UINT64_MAX : bytes + size;
        if (bytes > options.max_unpacked)
          return fail(std::string(kUnpackTooLargeMessage), "more than " + std::to_string(options.max_unpacked) + " bytes");
        return std::nullopt;
      },
      nullptr);
  if (!listed.ok()) {
    const std::string& outer = listed.error().outermost();
    // The callback's limit errors keep their own message; other errors, such as a failed spawn,
    // are reported as tar not running.
    if (outer == kUnpackEntriesMessage || outer == kUnpackTooLargeMessage) return cleanup_on_error(std::move(listed).error());
    return cleanup_on_error(std::move(listed).error().context(std::string(kTarStartMessage)));
  }
  if (listed->timed_out)
    return cleanup_on_error(base::Error("time limit", base::ErrorKind::Timeout).context(std::string(kUnpackMessage)));
  if (!listed->status.success()) return cleanup_on_error(tar_failed(*listed));
  // The first comparison keeps the subtraction from wrapping below zero. With 700 bytes free, 500
  // to unpack and a reserve of 300, only 200 would remain, so it stops.
  if (auto free = free_of(); free && (bytes > *free || *free - bytes < options.free_reserve))
    return cleanup_on_error(fail(std::string(kNoSpaceMessage), std::to_string(bytes) + " bytes to unpack, " +
                                                                  std::to_string(*free) + " free"));

  // Then the unpacking, watched: what lands in the directory is counted as it grows, so
  // an archive whose listing understated it is stopped too, as is a disk running full.
  // Owners in the archive are never restored, also when we run as root, and an entry
  // "./" in the archive must not open up the private directory's mode.
  base::process::Command tar({options.tar, "xzf", archive_path.string(), "-C", work.string(), "--no-same-owner",
                              "--no-overwrite-dir"});
  tar.stdout_mode = base::process::Stdio::Null;
  // If the size cannot be read it is taken as 0, so the archive counts as unpacked data and the
  // limit gets stricter.
  const uint64_t archive_size = [&] {
    std::error_code ec;
    auto n = fs::file_size(archive_path, ec);
    return ec ? uint64_t{0} : static_cast<uint64_t>(n);
  }();
  auto ran = run_watched(tar, left(), options.watch_interval, nullptr, [&]() -> std::optional<base::Error> {
    // The walk also sees update.tar.gz, hence the one extra entry allowed below. With a maximum of
    // 100, up to 101 entries pass; the walk breaks off at 103, late enough for the excess to show.
    TreeUse use = tree_use(work, options.max_entries + 2);
    // The archive itself and the directory's own entry are not part of what unpacked.
    uint64_t unpacked = use.bytes > archive_size ? use.bytes - archive_size : 0;
    if (use.entries > options.max_entries + 1)
      return fail(std::string(kUnpackEntriesMessage), "more than " + std::to_string(options.max_entries) + " entries");
    if (unpacked > options.max_unpacked)
      return fail(std::string(kUnpackTooLargeMessage), "more than " + std::to_string(options.max_unpacked) + " bytes");
    // What has landed is already gone from the free space, so only the reserve is compared here.
    if (auto free = free_of(); free && *free < options.free_reserve)
      return fail(std::string(kNoSpaceMessage), std::to_string(*free) + " bytes free");
    return std::nullopt;
  });
  if (!ran.ok()) {
    const std::string& outer = ran.error().outermost();
    // Unlike the listing, the watch can also report lack of space, so that message is passed
    // through as well.
    if (outer == kUnpackEntriesMessage || outer == kUnpackTooLargeMessage || outer == kNoSpaceMessage)
      return cleanup_on_error(std::move(ran).error());
    return cleanup_on_error(std::move(ran).error().context(std::string(kTarStartMessage)));
  }
  if (ran->timed_out)
    return cleanup_on_error(base::Error("time limit", base::ErrorKind::Timeout).context(std::string(kUnpackMessage)));
  if (!ran->status.success()) return cleanup_on_error(tar_failed(*ran));
  // The last pieces may have landed after the last look.
  {
    // A quick unpacking can end before the first interval is over; this is then the only count of
    // the real tree.
    TreeUse use = tree_use(work, options.max_entries + 2);
    uint64_t unpacked = use.bytes > archive_size ? use.bytes - archive_size : 0;
    if (use.entries > options.max_entries + 1)
      return cleanup_on_error(fail(std::string(kUnpackEntriesMessage), "more than " + std::to_string(options.max_entries) + " entries"));
    if (unpacked > options.max_unpacked)
      return cleanup_on_error(fail(std::string(kUnpackTooLargeMessage), "more than " + std::to_string(options.max_unpacked) + " bytes"));
  }
  // The archive has done its work; only the bundle stays staged.
  {
    std::error_code ec;
    fs::remove(archive_path, ec);
  }

  struct stat st {};
  if (lstat(work.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700)
    return cleanup_on_error(fail(std::string(kBadBundleMessage), "the work directory changed while unpacking"));
  fs::path staged = work / "Brackwin.app";
  std::error_code ec;
  // The link itself is looked at, so a dangling link called Brackwin.app counts as present and is
  // refused by the next test as not a directory.
  if (!fs::exists(fs::symlink_status(staged, ec)))
    return cleanup_on_error(base::Error(std::string(kNoBundleMessage)));
  if (!fs::is_directory(fs::symlink_status(staged, ec)))
    return cleanup_on_error(fail(std::string(kBadBundleMessage), "Brackwin.app is not a directory"));
  if (auto checked = check_tree(staged); !checked.ok())
    return cleanup_on_error(std::move(checked).error().context(std::string(kBadBundleMessage)));
  // The work directory is still in the set here, so a quit removes the staged bundle unless it is
  // handed over first.
  return Staged{staged, work};
}

std::string swap_script(pid_t pid, const fs::path& install, const fs::path& staged, const fs::path& work) {
  std::string s;
  s += "#!/bin/sh\n";
  s += "PID=" + std::to_string(pid) + "\n";
  s += "INSTALL='" + quoted(install) + "'\n";
  s += "STAGED='" + quoted(staged) + "'\n";
  s += "WORK='" + quoted(work) + "'\n";
  // Waits for the old process to end, checking every 0.3 s. After 201 rounds, about 60 s, it goes
  // on even if the process is still there.
  s += "i=0; while kill -0 \"$PID\" 2>/dev/null; do sleep 0.3; i=$((i+1)); [ $i -gt 200 ] && break; done\n";
  // $$ is the script's own pid, which keeps backup names of different runs apart. The backup lies
  // beside the install, so moving it there and back is a rename within one directory.
  s += "BAK=\"${INSTALL}.bak.$$\"\n";
  s += "if mv \"$INSTALL\" \"$BAK\" 2>/dev/null; then :; else exit 1; fi\n";
  // The install must have been moved away by now: cp -R into an existing directory would put the
  // bundle inside it. If the copy fails, the partial one is deleted and the backup returns to its
  // place.
  s += "if cp -R \"$STAGED\" \"$INSTALL\"; then rm -rf \"$BAK\"; else rm -rf \"$INSTALL\"; mv \"$BAK\" \"$INSTALL\"; fi\n";
  // Starts whichever bundle is now in place, new or restored. The new session and the null streams
  // detach it from the script, and running it in the background lets the cleanup follow.
  s += "setsid \"$INSTALL/Contents/MacOS/brackwin\" </dev/null >/dev/null 2>&1 &\n";
  // Must come last, since the directory holds the staged bundle and also the script itself.
  s += "rm -rf \"$WORK\"\n";
  return s;
}

base::Result<fs::path> write_swap_script(const fs::path& work, std::string_view text) {
  fs::path path = work / "swap.sh";
  // O_EXCL allows one script per work directory; a second call for the same one fails.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return base::Error::from_errno("open " + path.string(), errno).context(std::string(kScriptWriteMessage));
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      close(fd);
      return base::Error::from_errno("write " + path.string(), err).context(std::string(kScriptWriteMessage));
    }
    at += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return base::Error::from_errno("close", errno).context(std::string(kScriptWriteMessage));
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
  // Blocked and ignored signals are passed on through exec, so the mask is emptied and the
  // handlers are set to default for the script and what it starts.
  sigfillset(&all_default);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all_default);
  // The mask and the defaults set above take effect only with their flags. SETSID gives the script
  // its own session, so signals sent to this process's group or terminal do not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string sh = shell.string(), arg = script.string();
  char* argv[] = {sh.data(), arg.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error code instead of setting errno, so rc goes into the error.
  int rc = posix_spawn(&pid, sh.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Error::from_errno("spawn " + sh, rc).context(std::string(kHelperStartMessage));
  // Reaped here if it ends while we still run.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // For information only: the detached thread reaps the child, so a caller must not wait for this
  // pid.
  return pid;
}

}  // namespace updater
