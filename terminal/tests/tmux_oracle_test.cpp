// The screen model against tmux: the same bytes through a pty on both sides give the
// same rows, cursor and (for the colour fixture) the same attributes.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "terminal/pty_terminal.h"
#include "terminal/screen_model.h"
#include "terminal/tests/pty_test_util.h"
#include "terminal/tests/tmux_oracle.h"
#include "testsupport/testsupport.h"

namespace terminal {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return testsupport::source_dir() / "terminal/tests/fixtures" / name; }

// Both the comparison with tmux and the byte-at-a-time test run over this list. The part before
// the dot becomes a test name, so it may hold only letters, digits and underscores.
const char* const kFixtures[] = {"colours.txt", "cursor.txt", "altscreen.txt", "wrap.txt",
                                 "regions.txt", "wide.txt",   "combining.txt", "tabs.txt"};

TermSnapshot ours_through_pty(const testsupport::TempDir& dir, const fs::path& file) {
  fs::path script = dir / "ours.sh";
  // Raw mode stops the pty from turning newlines into CR LF, so the terminal gets the fixture's
  // exact bytes. The tmux script does the same.
  testsupport::write_file(script, "#!/bin/sh\nstty raw -echo; cat \"$FIXTURE\"\n");
  ::chmod(script.c_str(), 0755);
  testsupport::ScopedEnv env("FIXTURE", file.string());
  auto term = PtyTerminal::spawn(script.string(), dir.path().string(), 24, 80);
  EXPECT_TRUE(term.ok());
  // EXPECT_TRUE does not end the function, so a failed spawn returns an empty snapshot here, and
  // the caller checks for 24 rows before going on.
  if (!term.ok()) return {};
  EXPECT_TRUE(term->wait_reader_finished(30s));
  return term->snapshot();
}

struct TmuxScreen {
  std::vector<std::string> rows;
  std::vector<std::string> escaped_rows;
  TermCursor cursor;
};

TmuxScreen tmux_through_pty(const testsupport::TempDir& dir, const fs::path& file) {
  testing::TmuxOracle tmux;
  fs::path script = dir / "tmux.sh";
  // The script first waits for go, so that cat writes at the final pane size. The closing sleep
  // keeps the pane open, since tmux would drop its screen once the command exits; the TmuxOracle
  // destructor ends it.
  testsupport::write_file(script, tmux.wait_go() + "\nstty raw -echo; cat \"$1\"\n" + tmux.signal_done() +
                                      "\nexec sleep 100000\n");
  tmux.start("sh " + testing::shell_quote(script.string()) + " " + testing::shell_quote(file.string()), 24, 80);
  tmux.go();
  tmux.wait_done();
  TmuxScreen screen;
  // The done signal can overtake output tmux has not yet drawn, so the capture has to settle
  // before the attributes and cursor are read.
  screen.rows = tmux.stable_rows();
  screen.escaped_rows = tmux.rows(true);
  screen.cursor = tmux.cursor();
  // After a character in the last column tmux reports column 80, while our cursor stays at 79.
  if (screen.cursor.col > 79) screen.cursor.col = 79;  // a pending wrap
  return screen;
}

class TmuxFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(TmuxFixture, SameScreenAsTmux) {
  REQUIRE_PEER("tmux");
  testsupport::TempDir dir;
  fs::path file = fixture(GetParam());
  TermSnapshot ours = ours_through_pty(dir, file);
  ASSERT_EQ(ours.rows, 24);
  TmuxScreen theirs = tmux_through_pty(dir, file);
  std::vector<std::string> our_rows = testing::display_rows(ours);
  // Pads a short capture with empty rows, which equal our blank rows after trimming.
  theirs.rows.resize(24);
  EXPECT_EQ(our_rows, theirs.rows);
  EXPECT_EQ(ours.cursor, theirs.cursor);

  if (std::string(GetParam()) != "colours.txt") return;
  for (uint16_t r = 0; r < 24 && r < theirs.escaped_rows.size(); ++r) {
    auto cells = testing::read_sgr_line(theirs.escaped_rows[r]);
    // tmux can leave out blank columns at the end of a row, so the row may have fewer than 80
    // cells.
    for (uint16_t c = 0; c < 80 && c < cells.size(); ++c) {
      const TermCell& cell = ours.at(r, c);
      // Skips blanks and the second columns of wide characters, so their colours are not compared.
      if (cell.contents == " ") continue;
      SCOPED_TRACE(::testing::Message() << "row " << r << " col " << c << " '" << cell.contents << "'");
      EXPECT_EQ(cell.contents, cells[c].text);
      EXPECT_EQ(cell.fg, cells[c].fg);
      EXPECT_EQ(cell.bg, cells[c].bg);
      EXPECT_EQ(cell.bold, cells[c].bold);
      EXPECT_EQ(cell.inverse, cells[c].inverse);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TmuxFixture, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

TEST(ScreenModelFeeding, ByteAtATimeEqualsWhole) {
  for (const char* name : kFixtures) {
    std::string bytes = testsupport::read_file(fixture(name));
    ScreenModel whole(24, 80), split(24, 80);
    whole.feed(bytes);
    // Every escape sequence and multi-byte character is cut at each byte, so the model must carry
    // its parsing state from one feed to the next.
    for (char c : bytes) split.feed(std::string_view(&c, 1));
    EXPECT_EQ(split.snapshot(), whole.snapshot()) << name;
    EXPECT_EQ(split.history_lines(), whole.history_lines()) << name;
  }
}

}  // namespace
}  // namespace terminal
