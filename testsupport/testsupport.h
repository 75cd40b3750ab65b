#pragma once
// Test fixtures shared by every module's tests.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh directory under the system temp dir, removed with everything in it on drop.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Sets (or with nullopt unsets) one environment variable; restores it on drop.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The build tree and source tree of this build.
fs::path build_dir();
fs::path source_dir();
// The built developer probe, `tools/bwprobe/bwprobe` in the build tree.
fs::path bwprobe_path();
// The isolated home directory the test main set up for this test program.
fs::path test_home();

// The /proc/PID/stat line of a process; empty once it is gone (also when it ends
// between the open and the read, where a stream would throw).
std::string proc_stat(pid_t pid);

// True when the test runs in CI (CI=true).
bool in_ci();

// Looks a program up on PATH (or in node_modules/.bin of the source tree for
// node-based peers). Empty when missing.
fs::path find_program(const std::string& name);

// Writes a file, creating parent directories. Aborts the test on failure.
void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);

// A stand-in first on PATH for the real program `name`: each call writes its arguments
// to a log, then waits until the test lets it go on (made held) and runs the real
// program. Makes a slow program slow deterministically. A call held for a minute goes
// on by itself, so that a caller that wrongly waits for it fails instead of hanging.
// PATH is restored on drop.
class HeldProgram {
 public:
  explicit HeldProgram(const std::string& name, bool held = true);
  HeldProgram(const HeldProgram&) = delete;
  HeldProgram& operator=(const HeldProgram&) = delete;

  // Every call so far, one line of arguments each.
  std::vector<std::string> calls() const;
  // Blocks until at least `n` calls started.
  void wait_calls(size_t n) const;
  // Calls waiting and every later one go on.
  void release() const;

 private:
  TempDir bin_;
  fs::path log_ = bin_ / "calls";
  fs::path release_ = bin_ / "release";
  std::optional<ScopedEnv> path_;
};

// The ways another program takes a project folder off the disk that a watcher must
// tell apart from an emptied folder. Each is whole at once: a plain recursive removal
// lets a watcher look between the removal of the entries and of the folder itself.
struct FolderGone {
  const char* what;
  void (*act)(const fs::path& root);
};
const std::vector<FolderGone>& ways_a_folder_leaves_disk();

}  // namespace testsupport

// A test whose real peer (git, clangd, a node-based server) is missing fails in CI and
// is skipped elsewhere with a hint at the set-up script.
#define REQUIRE_PEER(name)                                                           \
  do {                                                                               \
    if (::testsupport::find_program(name).empty()) {                                 \
      if (::testsupport::in_ci()) {                                                  \
        FAIL() << "missing peer program '" << (name) << "'";                         \
      } else {                                                                       \
        GTEST_SKIP() << "peer '" << (name) << "' not installed; run scripts/install-deps.sh"; \
      }                                                                              \
    }                                                                                \
  } while (0)
