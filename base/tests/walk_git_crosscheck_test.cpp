// The walker's ignore decisions against git's own, on generated trees.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/walk.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

// These names reuse the spellings in kLines, so random rules often match something. A leading "#"
// or "!" and a trailing space are characters that ignore files treat specially.
const char* const kDirNames[] = {"a", "b", "src", "build", "lib", "doc", "x", "dir", "#x", "!x", "t "};
// "x", "b" and "lib" are directory names too, which tells a rule such as "x/", for directories
// only, from plain "x". "a.LOG" and "Doc" differ from rules only in case.
const char* const kFileNames[] = {"a.log", "b.txt", "x",     "#x",   "!x",    "main.c", "a.o", "abc",
                                  "c.md",  "bx",    "b",     "t ",   "t",     "lib",    "Doc", "a.LOG"};
const char* const kLines[] = {
    "x",       "*.log",   "/a",       "/build", "dir/",      "build/",  "**/x",   "a/**/b", "!b.txt",
    "!x",      "[a-c]*",  "\\#x",     "\\!x",   "*.o   ",    "t\\ ",    "t ",     "# note", "",
    "src/*.c", "doc/",    "!build/",  "**/lib", "lib/**",    "a*",      "?.txt",  "!*.md",  "/src/x",
    "!a.log",  "[!b]*",   "b/**/x",   "**/b/x", "*.[ch]",    "!/a",     "x/",     "abc/",   "!lib",
};

// Writes a random tree below `dir` and returns nothing; `depth` bounds the nesting.
void grow(std::mt19937& rng, const fs::path& dir, int depth) {
  // The distribution includes both bounds, hence the size minus one.
  auto pick = [&](auto& arr) { return arr[std::uniform_int_distribution<size_t>(0, std::size(arr) - 1)(rng)]; };
  int files = std::uniform_int_distribution<int>(1, 5)(rng);
  for (int i = 0; i < files; ++i) {
    fs::path f = dir / pick(kFileNames);
    // The same name may be drawn twice, and a directory grown a second time may already hold a
    // subdirectory of this name.
    if (!fs::exists(f)) write_file(f, "");
  }
  // Values 0 to 3 out of 0 to 9 pass, so about four directories in ten get their own rules.
  if (std::uniform_int_distribution<int>(0, 9)(rng) < 4) {
    std::string text;
    int lines = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int i = 0; i < lines; ++i) text += std::string(pick(kLines)) + "\n";
    write_file(dir / ".gitignore", text);
  }
  // The deepest level still gets files and rules, only no subdirectories. A call with depth 3
  // nests at most three levels below its start.
  if (depth <= 0) return;
  int dirs = std::uniform_int_distribution<int>(0, 3)(rng);
  for (int i = 0; i < dirs; ++i) {
    fs::path sub = dir / pick(kDirNames);
    // A file has already taken this name, as can happen with "x" or "lib". An existing directory
    // is accepted and simply grows further.
    if (fs::exists(sub) && !fs::is_directory(sub)) continue;
    fs::create_directories(sub);
    grow(rng, sub, depth - 1);
  }
}

// The count starts at zero, so the file made from this text may be empty.
std::string random_lines(std::mt19937& rng, int max) {
  std::string text;
  int n = std::uniform_int_distribution<int>(0, max)(rng);
  for (int i = 0; i < n; ++i) text += std::string(kLines[std::uniform_int_distribution<size_t>(0, std::size(kLines) - 1)(rng)]) + "\n";
  return text;
}

// Runs a shell command in `dir` and splits its NUL-separated output.
std::set<std::string> run_nul_list(const fs::path& dir, const std::string& cmd) {
  // The command goes to the shell as written, so redirections in it work. The directory is wrapped
  // in single quotes and so must not contain one.
  std::string full = "cd '" + dir.string() + "' && " + cmd;
  FILE* p = ::popen(full.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // EXPECT_NE records a failed start but does not end the function, so the null pointer is kept
  // away from pclose here.
  if (p) {
    EXPECT_EQ(::pclose(p), 0) << cmd;
  }
  std::set<std::string> items;
  size_t start = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    // An item ends at its NUL, so empty output gives an empty set.
    if (out[i] == 0) {
      items.insert(out.substr(start, i - start));
      start = i + 1;
    }
  }
  return items;
}

// Keeps regular files only, because git lists files and not the directories holding them.
std::set<std::string> walked_files(const fs::path& root, const base::WalkOptions& o) {
  std::set<std::string> out;
  base::walk(root, o, [&](const base::WalkEntry& e) {
    if (e.type == base::WalkType::File) out.insert(std::string(e.rel));
    return true;
  });
  return out;
}

// Nothing is ever added to the index, so the untracked files are exactly those that git does not
// ignore. With -z the names come raw, not quoted, and relative to the directory the command runs
// in.
std::set<std::string> git_untracked(const fs::path& dir) {
  return run_nul_list(dir, "git ls-files -z --others --exclude-standard");
}

// Lists the two set differences, the walker's result being the first argument and git's the
// second.
std::string describe(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::string s;
  for (const auto& x : a) {
    if (!b.count(x)) s += "  only walker: '" + x + "'\n";
  }
  for (const auto& x : b) {
    if (!a.count(x)) s += "  only git: '" + x + "'\n";
  }
  return s;
}

constexpr int kTrees = 120;
// Tree i uses this plus i, so a seed printed by a failure can be replayed alone.
constexpr unsigned kBaseSeed = 20261214;

TEST(WalkGitCrossCheck, FileTreeConfigurationAgreesWithGit) {
  REQUIRE_PEER("git");
  TempDir env;
  fs::create_directories(env / "empty");
  // Home and XDG point at an empty directory, so the ignore rules of whoever runs the test reach
  // neither side.
  testsupport::ScopedEnv home("HOME", (env / "empty").string());
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", (env / "empty").string());
  testsupport::ScopedEnv nosys("GIT_CONFIG_NOSYSTEM", "1");
  for (int i = 0; i < kTrees; ++i) {
    unsigned seed = kBaseSeed + static_cast<unsigned>(i);
    std::mt19937 rng(seed);
    TempDir t;
    run_nul_list(t.path(), "git init -q . >/dev/null 2>&1");
    // This draws from the same generator as grow, so changing the order of the two calls changes
    // the tree a seed gives.
    write_file(t / ".git/info/exclude", random_lines(rng, 2));
    grow(rng, t.path(), 3);
    auto ours = walked_files(t.path(), base::WalkOptions::file_tree());
    auto git = git_untracked(t.path());
    ASSERT_EQ(ours, git) << "seed " << seed << "\n" << describe(ours, git);
  }
}

TEST(WalkGitCrossCheck, SearchConfigurationInSubdirectoryAgreesWithGit) {
  REQUIRE_PEER("git");
  TempDir env;
  testsupport::ScopedEnv home("HOME", (env / "home").string());
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  testsupport::ScopedEnv nosys("GIT_CONFIG_NOSYSTEM", "1");
  int compared = 0;
  for (int i = 0; i < kTrees; ++i) {
    // The added 100000 keeps these seeds apart from the 120 of the test above.
    unsigned seed = kBaseSeed + 100000u + static_cast<unsigned>(i);
    std::mt19937 rng(seed);
    TempDir t;
    // Each round starts without the global rules of the round before.
    fs::remove_all(env / "home");
    write_file(env / "home/.config/git/ignore", random_lines(rng, 3));
    run_nul_list(t.path(), "git init -q . >/dev/null 2>&1");
    write_file(t / ".git/info/exclude", random_lines(rng, 2));
    // The walk starts two levels down; the levels above carry their own rules.
    fs::path sub = t / "pp" / "src";
    fs::create_directories(sub);
    write_file(t / ".gitignore", random_lines(rng, 4));
    write_file(t / "pp/.gitignore", random_lines(rng, 4));
    grow(rng, sub, 3);
    // A walk rooted inside an ignored directory still lists it; git lists nothing there.
    if (std::system(("cd '" + t.path().string() + "' && git check-ignore -q pp || git check-ignore -q pp/src").c_str()) == 0) continue;
    auto ours = walked_files(sub, base::WalkOptions::search());
    // Git runs inside the subdirectory, so its paths are relative to the same root as the
    // walker's.
    auto git = git_untracked(sub);
    ASSERT_EQ(ours, git) << "seed " << seed << "\n" << describe(ours, git);
    ++compared;
  }
  // Trees with an ignored starting directory are skipped, so more than 60 of the 120 must really
  // have been compared.
  EXPECT_GT(compared, kTrees / 2);
}

}  // namespace
