// bwprobe lock PATH HOLD_MS [COUNTER_FILE TIMES [MARKER]]: takes the lock file PATH,
// holds it for HOLD_MS milliseconds and releases it. With a counter file it does this
// TIMES times, each time adding one to the number in COUNTER_FILE while holding the
// lock. With a marker it also creates MARKER exclusively on entering each section and
// removes it on leaving (exit status 3 when it already exists: two holders at once),
// and prints "inc K" once its K-th increment is written.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "brackwin_core/file_lock.h"
#include "tools/bwprobe/probe.h"

namespace {

bool increment(const std::string& counter_file) {
  long value = 0;
  {
    std::ifstream in(counter_file);
    if (in) in >> value;
  }
  std::ofstream out(counter_file, std::ios::trunc);
  out << value + 1;
  return static_cast<bool>(out.flush());
}

}  // namespace

BWPROBE_COMMAND(lock, "PATH HOLD_MS [COUNTER_FILE TIMES [MARKER]]") {
  long hold_ms = 0, times = 1;
  if ((args.size() != 2 && args.size() != 4 && args.size() != 5) || !bwprobe::parse_count(args[1], hold_ms) ||
      (args.size() >= 4 && !bwprobe::parse_count(args[3], times))) {
    std::fprintf(stderr, "usage: bwprobe lock PATH HOLD_MS [COUNTER_FILE TIMES [MARKER]]\n");
    return 2;
  }
  const bool marked = args.size() == 5;
  using brackwin_core::file_lock::FileLock;
  for (long i = 0; i < times; ++i) {
    FileLock lock = FileLock::acquire(args[0]);
    if (args.size() == 2) {
      std::printf("%s %d\n", lock.held() ? "held" : "unheld", static_cast<int>(getpid()));
      std::fflush(stdout);
    }
    if (!lock.held()) return 1;
    if (marked) {
      const int fd = ::open(args[4].c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (fd < 0) {
        std::fprintf(stderr, "bwprobe lock: %s already exists: two holders at once\n", args[4].c_str());
        return errno == EEXIST ? 3 : 1;
      }
      ::close(fd);
    }
    if (args.size() >= 4 && !increment(args[2])) {
      std::fprintf(stderr, "bwprobe lock: cannot write %s\n", args[2].c_str());
      return 1;
    }
    if (marked) {
      std::printf("inc %ld\n", i + 1);
      std::fflush(stdout);
    }
    if (hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    if (marked) ::unlink(args[4].c_str());
  }
  return 0;
}
