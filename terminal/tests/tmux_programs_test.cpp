// Real programs through our terminal and through tmux: the same keys give the same
// screens, and plain output gives the same scrollback.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "terminal/pty_terminal.h"
#include "terminal/tests/pty_test_util.h"
#include "terminal/tests/tmux_oracle.h"
#include "testsupport/testsupport.h"

namespace terminal {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::shell_quote;

// One program run on both sides at 24 × 80 with the same environment.
class Both {
 public:
  Both(const testsupport::TempDir& dir, const std::string& command) {
    fs::path ours = dir / "ours.sh";
    testsupport::write_file(ours, "#!/bin/sh\nexport LANG=C.UTF-8\ncd " + shell_quote(dir.path().string()) +
                                      "\n" + command + "\n");
    ::chmod(ours.c_str(), 0755);
    fs::path theirs = dir / "tmux.sh";
    // The lines after the command run only if it returns. A command that starts with exec replaces
    // the shell, so wait_done() would never be answered; the less and vim tests use exec and poll
    // the screens instead. TMUX is unset so that the program does not see that it runs inside
    // tmux.
    testsupport::write_file(theirs, tmux_.wait_go() + "\nexport TERM=xterm-256color LANG=C.UTF-8\nunset TMUX\ncd " +
                                        shell_quote(dir.path().string()) + "\n" + command + "\n" +
                                        tmux_.signal_done() + "\nexec sleep 100000\n");
    tmux_.start("sh " + shell_quote(theirs.string()), 24, 80);
    auto term = PtyTerminal::spawn(ours.string(), dir.path().string(), 24, 80);
    if (!term.ok()) {
      ADD_FAILURE() << term.error().chain();
      return;
    }
    term_.emplace(std::move(term).value());
    // The tmux side has been held at wait_go() until now, so its program starts only after ours
    // has been spawned.
    tmux_.go();
  }

  PtyTerminal& ours() { return *term_; }
  testing::TmuxOracle& tmux() { return tmux_; }

  void keys(const std::string& bytes) {
    term_->write(bytes);
    // The -l flag sends the text literally; without it tmux would take a word such as Enter as the
    // name of a key.
    tmux_.send_keys("-l " + shell_quote(bytes));
  }

  // Both screens reach the same drawn text; a screen that never agrees fails with both.
  void expect_same_screen(const std::string& step) {
    std::vector<std::string> ours, theirs;
    bool same = testing::eventually(
        [&] {
          ours = testing::display_rows(term_->snapshot());
          theirs = tmux_.rows();
          theirs.resize(ours.size());
          // Two screens that are still blank would agree at once, before either program has drawn,
          // so at least one row must hold text.
          bool drawn = std::any_of(ours.begin(), ours.end(), [](const auto& r) { return !r.empty(); });
          return drawn && ours == theirs;
        },
        20s);
    EXPECT_TRUE(same) << step << "\nours:   " << ::testing::PrintToString(ours)
                      << "\ntheirs: " << ::testing::PrintToString(theirs);
  }

 private:
  testing::TmuxOracle tmux_;
  std::optional<PtyTerminal> term_;
};

TEST(TmuxPrograms, Less) {
  REQUIRE_PEER("tmux");
  if (testsupport::find_program("less").empty()) GTEST_SKIP() << "less not installed";
  testsupport::TempDir dir;
  std::string text;
  for (int i = 1; i <= 200; ++i) {
    text += i % 37 == 0 ? fmt::format("{} see http://example.invalid/{}\n", i, i) : fmt::format("line {} of the file\n", i);
  }
  testsupport::write_file(dir / "file.txt", text);
  // An empty LESS drops options from the user's environment, and LESSHISTFILE=- keeps less from
  // using a history file.
  Both both(dir, "LESS= LESSHISTFILE=- exec less file.txt");
  both.expect_same_screen("start");
  both.keys(" ");
  both.expect_same_screen("space");
  both.keys("/http\r");
  both.expect_same_screen("search");
  both.keys("q");
}

TEST(TmuxPrograms, Vim) {
  REQUIRE_PEER("tmux");
  if (testsupport::find_program("vim").empty()) GTEST_SKIP() << "vim not installed";
  testsupport::TempDir dir;
  std::string text;
  for (int i = 1; i <= 120; ++i) text += fmt::format("vim line {} {}\n", i, std::string(size_t(i % 50), '='));
  testsupport::write_file(dir / "file.txt", text);
  // Both sides open the same file at the same time. With -n there is no swap file for the second
  // vim to warn about, and the two NONE settings keep out the user's vimrc and viminfo.
  Both both(dir, "exec vim -u NONE -N -n -R -i NONE file.txt");
  both.expect_same_screen("start");
  both.keys("50G");
  both.expect_same_screen("50G");
  both.keys(":set nu\r");
  both.expect_same_screen("set nu");
  both.keys(":q!\r");
}

TEST(TmuxPrograms, SeqScrollback) {
  REQUIRE_PEER("tmux");
  testsupport::TempDir dir;
  // Without exec the script goes on to signal_done() after seq, which the wait_done() below relies
  // on.
  Both both(dir, "seq 1 300");
  ASSERT_TRUE(both.ours().wait_reader_finished(30s));
  both.tmux().wait_done();
  auto ours = both.ours().history_lines();
  std::vector<std::string> theirs;
  testing::eventually([&] {
    theirs = both.tmux().rows(false, true);
    return theirs.size() >= 300;
  });
  while (!ours.empty() && ours.back().empty()) ours.pop_back();
  while (!theirs.empty() && theirs.back().empty()) theirs.pop_back();
  // Checking the count first rules out two scrollbacks that agree only because both lost lines.
  ASSERT_EQ(ours.size(), 300u);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace terminal
