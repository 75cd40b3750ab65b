/*
 * Gives tests temporary changes to process-wide state (directories, environment variables, the
 * working directory) that destructors undo, plus helpers to find programs and handle files.
 * HeldProgram builds on the others: it finds the real program, writes a shell script into its own
 * TempDir and puts that first on PATH through a ScopedEnv. Test and script then talk only through
 * two files there, a call log and a release marker. Environment and working directory belong to
 * the whole process, so nested scopes must end in reverse order.
 */
#include "testsupport/testsupport.h"
#include "testsupport/scoped_cwd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace testsupport {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "brackwin-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so it needs a writable buffer, and the result points into
  // tmpl.
  char* made = mkdtemp(tmpl.data());
  if (made == nullptr) {
    std::abort();
  }
  // Symlinks are resolved here, so the path compares equal to ones that code under test has
  // canonicalised.
  path_ = fs::canonical(made);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Each directory is opened up before the iterator steps into it. Symlinks are left out because
    // permissions() follows them and would change a target outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate getenv's pointer. A variable set to ""
  // is restored as "", an unset one is unset again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }

// A destructor must not throw, so a failed return, say to a deleted folder, is ignored.
ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

fs::path build_dir() {
  if (const char* d = std::getenv("BRACKWIN_BUILD_DIR"); d && *d) return d;
  return BRACKWIN_DEFAULT_BUILD_DIR;
}

fs::path source_dir() {
  if (const char* d = std::getenv("BRACKWIN_SOURCE_DIR"); d && *d) return d;
  return BRACKWIN_DEFAULT_SOURCE_DIR;
}

fs::path bwprobe_path() { return build_dir() / "tools" / "bwprobe" / "bwprobe"; }

fs::path test_home() {
  const char* h = std::getenv("HOME");
  return h ? fs::path(h) : fs::path();
}

std::string proc_stat(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  // Only the exact text counts: CI=1 gives false.
  return ci && std::string(ci) == "true";
}

fs::path find_program(const std::string& name) {
  std::error_code ec;
  fs::path local = source_dir() / "node_modules" / ".bin" / name;
  if (fs::exists(local, ec)) return local;
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    fs::path p = fs::path(dir) / name;
    // Directories usually pass X_OK too, hence the second test.
    if (access(p.c_str(), X_OK) == 0 && !fs::is_directory(p, ec)) return p;
  }
  return {};
}

void write_file(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) {
    ADD_FAILURE() << "cannot write " << path;
  }
}

// A file that cannot be opened reads as "", just like an empty one.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

HeldProgram::HeldProgram(const std::string& name, bool held) {
  // Looked up before PATH changes; afterwards the lookup would find the script, which would then
  // exec itself.
  const fs::path real = find_program(name);
  if (!held) write_file(release_, "");
  // The call is logged before the wait, so calls() also counts held ones. 6000 sleeps of 0.01 s
  // make the one-minute limit.
  write_file(bin_ / name, "#!/bin/sh\necho \"$*\" >> '" + log_.string() + "'\ni=0\nwhile [ ! -e '" + release_.string() +
                              "' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\nexec '" + real.string() +
                              "' \"$@\"\n");
  fs::permissions(bin_ / name, fs::perms::owner_all);
  const char* old = std::getenv("PATH");
  path_.emplace("PATH", bin_.path().string() + ":" + (old ? old : ""));
}

std::vector<std::string> HeldProgram::calls() const {
  std::ifstream in(log_);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void HeldProgram::wait_calls(size_t n) const {
  while (calls().size() < n) usleep(5000);
}

void HeldProgram::release() const { write_file(release_, ""); }

const std::vector<FolderGone>& ways_a_folder_leaves_disk() {
  static const std::vector<FolderGone> ways = {
      {"moved to a trash and deleted there",
       [](const fs::path& root) {
         // A sibling normally shares the file system, so the rename takes root away in one step
         // and the slower deletion happens under the other name.
         const fs::path trash = root.parent_path() / "trash";
         fs::rename(root, trash);
         fs::remove_all(trash);
       }},
      {"renamed away", [](const fs::path& root) { fs::rename(root, root.string() + "-moved"); }},
  };
  return ways;
}

}  // namespace testsupport
